/*
 * Interns texts by open hashing on 32-bit keys: Add and Find both run Probe, which hashes the text
 * and steps from key to key until it meets the same text or a key no entry has. Add then copies a
 * new text into a chunk with Store and records its key and place with Insert. Entries are never
 * removed, so a probe path once walked stays unbroken and a text keeps its key. Nothing here takes
 * a lock.
 */
#include "core/Dictionary.h"
#include "core/FastString.h"

#include "core/Memory.h"
#include "core/StringHash.h"

#include <cstring>

namespace
{
MMPoolBase* StringPool()
{
    static MemNamedPool s_pool("DictionaryStrings", MemPool_Heap);
    return s_pool;
}

// Keys 0 and DictionaryKey::InvalidValue mean "no string"; a probe steps over them.
inline u32 UsableKey(u32 key)
{
    // Keys 0 and 1 both become 2. NextKey relies on this at the top of the range: 0xFFFFFFFF + 1
    // wraps to 0, and the walk goes on at 2.
    return key > DictionaryKey::InvalidValue ? key : DictionaryKey::InvalidValue + 1;
}
inline u32 NextKey(u32 key)
{
    return UsableKey(key + 1);
}

// A string's place: its chunk in the high bits, its offset in the low ones.
constexpr u32 OffsetBits = 14;
constexpr u32 ChunkBytes = (1u << OffsetBits) - 256; // a pool block, far below those mapped alone
// 16128 / 8 = 2016 bytes, terminator included.
constexpr u32 MaxPackedBytes = ChunkBytes / 8;       // longer strings get a chunk of their own
constexpr u32 MaxChunks = 1u << (32 - OffsetBits);

} // namespace

Dictionary::Dictionary(bool caseSensitive) : m_caseSensitive(caseSensitive ? 1 : 0)
{
    // Constructs the pool before this constructor finishes, so a dictionary with static lifetime
    // is destroyed before the pool its destructor frees into.
    StringPool();
}

Dictionary::~Dictionary()
{
    for (u32 i = 0; i < m_chunkCount; ++i)
        MemPoolFree(StringPool(), m_chunks[i]);
    MemFreeSTL(m_chunks);
    MemFreeSTL(m_entries);
}

const char* Dictionary::StringAt(u32 string) const
{
    // Place 0x8005 is chunk 2, offset 5.
    return m_chunks[string >> OffsetBits] + (string & ((1u << OffsetBits) - 1));
}

void Dictionary::AddChunk(char* chunk)
{
    if (m_chunkCount == m_chunkCapacity)
    {
        // Only the array of chunk pointers is reallocated; the chunks stay put, so strings already
        // handed out remain valid.
        const u32 capacity = m_chunkCapacity ? m_chunkCapacity * 2 : 16;
        auto** chunks = static_cast<char**>(MemAllocSTL(capacity, sizeof(char*)));
        if (m_chunkCount)
            memcpy(static_cast<void*>(chunks), m_chunks, m_chunkCount * sizeof(char*));
        MemFreeSTL(m_chunks);
        m_chunks = chunks;
        m_chunkCapacity = capacity;
    }
    m_chunks[m_chunkCount++] = chunk;
}

u32 Dictionary::Store(const char* text, u32 length)
{
    const u32 size = length + 1;
    // Places run out only past MaxChunks chunks, hundreds of mebibytes of texts at the least, which
    // no dictionary comes near; the process ends there as when memory runs out.
    dbVerify(m_chunkCount < MaxChunks);
    if (size > MaxPackedBytes)
    {
        char* own = static_cast<char*>(MemPoolAlloc(StringPool(), size));
        memcpy(own, text, length);
        own[length] = 0;
        AddChunk(own);
        // Offset 0 of the new chunk. m_packing is left alone, so short strings go on filling their
        // current chunk.
        return (m_chunkCount - 1) << OffsetBits;
    }
    // Strings never span chunks: when the next one does not fit, the rest of the current chunk
    // stays unused.
    if (m_packing == ~0u || m_packed + size > ChunkBytes)
    {
        AddChunk(static_cast<char*>(MemPoolAlloc(StringPool(), ChunkBytes)));
        m_packing = m_chunkCount - 1;
        m_packed = 0;
    }
    const u32 string = (m_packing << OffsetBits) | m_packed;
    char* copy = m_chunks[m_packing] + m_packed;
    memcpy(copy, text, length);
    copy[length] = 0;
    m_packed += size;
    return string;
}

const char* Dictionary::HashingText(const char* str, FoldBuffer& buffer, u32& length) const
{
    if (m_caseSensitive)
    {
        length = u32(strlen(str));
        return str;
    }
    u32 n = 0;
    // Texts that differ only after the first 1023 characters end up as one string with one key.
    for (; n < MaxFoldedLength && str[n]; ++n)
    {
        buffer[n] = FastString::ToLower(str[n]);
    }
    buffer[n] = 0;
    length = n;
    return buffer;
}

const Dictionary::Entry* Dictionary::FindEntry(u32 key) const
{
    return FindKeyEntry(m_entries, m_capacity, key);
}

// Walks the keys of the hashing text from its hash upwards until it finds the text or a free key.
Dictionary::ProbeResult Dictionary::Probe(const char* str, FoldBuffer& buffer) const
{
    ProbeResult probe{nullptr, 0, 0, nullptr, nullptr, false};
    probe.text = HashingText(str, buffer, probe.length);
    // The hash only picks the starting key; if 50 is held by another text, 51 is tried next.
    probe.key = UsableKey(HashBytes(probe.text, probe.length, 0));
    for (;;)
    {
        probe.entry = FindEntry(probe.key);
        if (!probe.entry)
            return probe;
        if (strcmp(StringAt(probe.entry->string), probe.text) == 0)
        {
            probe.found = true;
            return probe;
        }
        if (!probe.collided)
            probe.collided = StringAt(probe.entry->string);
        probe.key = NextKey(probe.key);
    }
}

void Dictionary::Insert(u32 key, u32 string)
{
    // With 128 slots the 64th entry still fits (2 * 64 = 128), while the 65th doubles the table to
    // 256. Growing frees the old table, so Entry pointers from FindEntry do not survive an Insert.
    if (2 * (m_count + 1) > m_capacity)
    {
        const u32 capacity = m_capacity ? m_capacity * 2 : 128;
        Entry* entries = static_cast<Entry*>(MemAllocSTL(capacity, sizeof(Entry)));
        memset(static_cast<void*>(entries), 0, capacity * sizeof(Entry));
        for (u32 i = 0; i < m_capacity; ++i)
            if (m_entries[i].key != 0)
                PlaceKeyEntry(entries, capacity, m_entries[i]);
        MemFreeSTL(m_entries);
        m_entries = entries;
        m_capacity = capacity;
    }
    PlaceKeyEntry(m_entries, m_capacity, Entry{key, string});
    ++m_count;
}

void Dictionary::Add(DictionaryKey& out, const char* str)
{
    dbAssert(str);
    FoldBuffer buffer;
    // A null text is interned as the empty string after the assertion.
    const ProbeResult probe = Probe(str ? str : "", buffer);
    if (probe.collided && !m_collisionReported)
    {
        dbSetLocation(__FILE__, __LINE__);
        dbTracef("Dictionary hash collision '%s'<->'%s'", probe.collided, probe.text);
        m_collisionReported = 1;
    }
    out.m_pDictionary = nullptr;
    out.m_value = probe.key;
    if (probe.found)
    {
        out.m_string = StringAt(probe.entry->string);
        return;
    }
    const u32 string = Store(probe.text, probe.length);
    Insert(probe.key, string);
    // Must be the stored copy, since probe.text may point into the local buffer or the caller's
    // memory.
    out.m_string = StringAt(string);
}

bool Dictionary::Find(const char* str, DictionaryKey& out) const
{
    // A null text leaves `out` entirely untouched.
    if (!dbVerify(str))
        return false;
    FoldBuffer buffer;
    const ProbeResult probe = Probe(str, buffer);
    out.m_value = probe.key;
    if (probe.found)
        out.m_string = StringAt(probe.entry->string);
    return probe.found;
}

const char* Dictionary::GetString(u32 key) const
{
    const Entry* entry = FindEntry(key);
    if (!entry)
    {
        dbBreak();
        return "";
    }
    return StringAt(entry->string);
}
