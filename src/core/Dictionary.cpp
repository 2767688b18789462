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
} // namespace

Dictionary::Dictionary(bool caseSensitive) : m_caseSensitive(caseSensitive ? 1 : 0)
{
    StringPool();
}

Dictionary::~Dictionary()
{
    for (u32 i = 0; i < m_count; ++i)
        MemPoolFree(StringPool(), m_entries[i].string);
    MemFreeSTL(m_entries);
}

const char* Dictionary::HashingText(const char* str, FoldBuffer& buffer) const
{
    if (m_caseSensitive)
        return str;
    u32 n = 0;
    for (; n < MaxFoldedLength && str[n]; ++n)
    {
        buffer[n] = FastString::ToLower(str[n]);
    }
    buffer[n] = 0;
    return buffer;
}

u32 Dictionary::LowerBound(u32 key) const
{
    u32 first = 0;
    u32 count = m_count;
    while (count > 0)
    {
        const u32 half = count / 2;
        if (m_entries[first + half].key < key)
        {
            first += half + 1;
            count -= half + 1;
        }
        else
        {
            count = half;
        }
    }
    return first;
}

// Walks the keys of the hashing text from its hash upwards until it finds the text or a free key.
Dictionary::ProbeResult Dictionary::Probe(const char* str, FoldBuffer& buffer) const
{
    ProbeResult probe{HashingText(str, buffer), 0, 0, nullptr, false};
    probe.key = UsableKey(HashString(probe.text));
    for (;;)
    {
        probe.index = LowerBound(probe.key);
        if (probe.index == m_count || m_entries[probe.index].key != probe.key)
            return probe;
        if (strcmp(m_entries[probe.index].string, probe.text) == 0)
        {
            probe.found = true;
            return probe;
        }
        if (!probe.collided)
            probe.collided = m_entries[probe.index].string;
        probe.key = NextKey(probe.key);
    }
}

void Dictionary::Insert(u32 index, u32 key, char* string)
{
    if (m_count == m_capacity)
    {
        const u32 capacity = m_capacity ? m_capacity * 2 : 64;
        Entry* entries = static_cast<Entry*>(MemAllocSTL(capacity, sizeof(Entry)));
        if (m_count)
            memcpy(entries, m_entries, m_count * sizeof(Entry));
        MemFreeSTL(m_entries);
        m_entries = entries;
        m_capacity = capacity;
    }
    memmove(m_entries + index + 1, m_entries + index, (m_count - index) * sizeof(Entry));
    m_entries[index] = {key, string};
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
        out.m_string = m_entries[probe.index].string;
        return;
    }
    const size_t size = strlen(probe.text) + 1;
    char* copy = static_cast<char*>(MemPoolAlloc(StringPool(), u32(size)));
    memcpy(copy, probe.text, size);
    Insert(probe.index, probe.key, copy);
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
        out.m_string = m_entries[probe.index].string;
    return probe.found;
}

const char* Dictionary::GetString(u32 key) const
{
    const u32 index = LowerBound(key);
    if (index == m_count || m_entries[index].key != key)
    {
        dbBreak();
        return "";
    }
    return m_entries[index].string;
}
