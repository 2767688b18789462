#pragma once
// String interning: each distinct string is stored once and identified by a 32-bit key derived
// from its hash, so holders compare keys instead of strings. Strings stay until the dictionary is
// destroyed, so a key never changes meaning during its lifetime.
#include "core/Debug.h"

#include <cstddef>

class Dictionary;

// An interned string as handed to its holders: the stored text, the issuing dictionary and the key.
class DictionaryKey
{
public:
    // The key of "no string". Neither it nor 0 is ever handed out for a real text.
    static constexpr u32 InvalidValue = 1;

    constexpr DictionaryKey() = default;

    const char* GetString() const { return m_string; }
    const Dictionary* GetDictionary() const { return m_pDictionary; }
    u32 GetValue() const { return m_value; }

    // Keys of different dictionaries are not comparable.
    bool operator==(const DictionaryKey& rhs) const
    {
        dbAssert((m_pDictionary == NULL) || (rhs.m_pDictionary == NULL) ||
                 (m_pDictionary == rhs.m_pDictionary));
        return m_value == rhs.m_value;
    }
    bool operator!=(const DictionaryKey& rhs) const { return !(*this == rhs); }

protected:
    constexpr DictionaryKey(const char* string, const Dictionary* dictionary, u32 value)
        : m_string(string), m_pDictionary(dictionary), m_value(value)
    {
    }

private:
    friend class Dictionary;

    const char* m_string = "<uninitialized>";
    const Dictionary* m_pDictionary = nullptr;
    u32 m_value = InvalidValue;
};

class Dictionary
{
public:
    // Texts of a case-insensitive dictionary are keyed and stored by their first
    // MaxFoldedLength characters, ASCII lower-cased.
    static constexpr u32 MaxFoldedLength = 1023;

    explicit Dictionary(bool caseSensitive);
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // Interns `str` and fills all of `out` with the stored string and its key.
    void Add(DictionaryKey& out, const char* str);
    // Looks `str` up without adding it. On success sets the key and stored string of `out`; on
    // failure leaves its string as it was and its key at the key `str` would receive if added now.
    bool Find(const char* str, DictionaryKey& out) const;
    // The stored string of an existing key; "" for a key this dictionary never issued.
    const char* GetString(u32 key) const;

    u32 GetCount() const { return m_count; }
    bool IsCaseSensitive() const { return m_caseSensitive != 0; }

private:
    // Eight bytes, so that a large dictionary's table stays in the cache longer: the string is
    // named by its place in the chunks instead of by a pointer.
    struct Entry
    {
        u32 key;
        u32 string;
    };
    using FoldBuffer = char[MaxFoldedLength + 1];
    struct ProbeResult
    {
        const char* text;     // the hashing text: `str`, or its folded copy in the buffer
        u32 length;           // of the hashing text
        u32 key;              // where the text is stored, or the first free key of its probe
        const Entry* entry;   // the entry of `key`; null when the key is free
        const char* collided; // the first stored string met under another of the text's keys
        bool found;
    };

    const char* HashingText(const char* str, FoldBuffer& buffer, u32& length) const;
    ProbeResult Probe(const char* str, FoldBuffer& buffer) const;
    // The entry of the key, found in constant time; null when no string has it.
    const Entry* FindEntry(u32 key) const;
    void Insert(u32 key, u32 string);
    const char* StringAt(u32 string) const;
    // Stores a copy of `length` bytes and a terminator; answers its place in the chunks.
    u32 Store(const char* text, u32 length);
    void AddChunk(char* chunk);

    // Open addressing over a power-of-two table of m_capacity entries, at most half of them
    // used; key 0, never handed out, marks a free entry. Strings are never removed.
    Entry* m_entries = nullptr;
    u32 m_count = 0;
    u32 m_capacity = 0;
    // Strings are packed one after the other into chunks, in the order they were added (a long
    // one gets a chunk of its own); chunks never move, so a stored string keeps its address.
    char** m_chunks = nullptr;
    u32 m_chunkCount = 0;
    u32 m_chunkCapacity = 0;
    u32 m_packing = ~0u; // the chunk that short strings go into; none yet
    u32 m_packed = 0;    // bytes used of it
    u8 m_caseSensitive;
    u8 m_collisionReported = 0;
};
