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
    return key > DictionaryKey::InvalidValue ? key : DictionaryKey::InvalidValue + 1;
}
inline u32 NextKey(u32 key)
{
    return UsableKey(key + 1);
}

// Into the first free entry of the key's probe; the table has one.
template <class Entry> void Place(Entry* entries, u32 capacity, const Entry& entry)
{
    u32 at = SpreadKey(entry.key) & (capacity - 1);
    while (entries[at].key != 0)
        at = (at + 1) & (capacity - 1);
    entries[at] = entry;
}
} // namespace

Dictionary::Dictionary(bool caseSensitive) : m_caseSensitive(caseSensitive ? 1 : 0)
{
    StringPool();
}

Dictionary::~Dictionary()
{
    for (u32 i = 0; i < m_capacity; ++i)
        if (m_entries[i].key != 0)
            MemPoolFree(StringPool(), m_entries[i].string);
    MemFreeSTL(m_entries);
}

const char* Dictionary::HashingText(const char* str, FoldBuffer& buffer, u32& length) const
{
    if (m_caseSensitive)
    {
        length = u32(strlen(str));
        return str;
    }
    u32 n = 0;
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
    if (key == 0 || m_capacity == 0)
        return nullptr;
    for (u32 i = SpreadKey(key) & (m_capacity - 1);; i = (i + 1) & (m_capacity - 1))
    {
        if (m_entries[i].key == key)
            return &m_entries[i];
        if (m_entries[i].key == 0)
            return nullptr;
    }
}

// Walks the keys of the hashing text from its hash upwards until it finds the text or a free key.
Dictionary::ProbeResult Dictionary::Probe(const char* str, FoldBuffer& buffer) const
{
    ProbeResult probe{nullptr, 0, 0, nullptr, nullptr, false};
    probe.text = HashingText(str, buffer, probe.length);
    probe.key = UsableKey(HashBytes(probe.text, probe.length, 0));
    for (;;)
    {
        probe.entry = FindEntry(probe.key);
        if (!probe.entry)
            return probe;
        if (strcmp(probe.entry->string, probe.text) == 0)
        {
            probe.found = true;
            return probe;
        }
        if (!probe.collided)
            probe.collided = probe.entry->string;
        probe.key = NextKey(probe.key);
    }
}

void Dictionary::Insert(u32 key, char* string)
{
    if (2 * (m_count + 1) > m_capacity)
    {
        const u32 capacity = m_capacity ? m_capacity * 2 : 128;
        Entry* entries = static_cast<Entry*>(MemAllocSTL(capacity, sizeof(Entry)));
        memset(static_cast<void*>(entries), 0, capacity * sizeof(Entry));
        for (u32 i = 0; i < m_capacity; ++i)
            if (m_entries[i].key != 0)
                Place(entries, capacity, m_entries[i]);
        MemFreeSTL(m_entries);
        m_entries = entries;
        m_capacity = capacity;
    }
    Place(m_entries, m_capacity, Entry{key, string});
    ++m_count;
}

void Dictionary::Add(DictionaryKey& out, const char* str)
{
    dbAssert(str);
    FoldBuffer buffer;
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
        out.m_string = probe.entry->string;
        return;
    }
    const size_t size = size_t(probe.length) + 1;
    char* copy = static_cast<char*>(MemPoolAlloc(StringPool(), u32(size)));
    memcpy(copy, probe.text, size);
    Insert(probe.key, copy);
    out.m_string = copy;
}

bool Dictionary::Find(const char* str, DictionaryKey& out) const
{
    if (!dbVerify(str))
        return false;
    FoldBuffer buffer;
    const ProbeResult probe = Probe(str, buffer);
    out.m_value = probe.key;
    if (probe.found)
        out.m_string = probe.entry->string;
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
    return entry->string;
}
