#pragma once
// The 32-bit string hashes behind dictionary and inventory keys. Stored keys depend on them bit for
// bit, so they must never change.
#include "core/Types.h"

// Bob Jenkins' lookup2 hash of `length` bytes.
u32 HashBytes(const void* data, u32 length, u32 initval);

// HashBytes(s, strlen(s), 0).
u32 HashString(const char* s);

// HashString of the text with ASCII 'A'-'Z' lower-cased; any length, no copy.
u32 HashStringNoCase(const char* s);

// h = h * 31 + c over the bytes, each taken as a signed char.
u32 HashString31(const char* s);
u32 HashString31Seeded(u32 seed, const char* s);

// The bits of a key mixed (a bijection), for tables indexed by its low bits: keys that follow each
// other, as a dictionary's probe hands them out, land far apart.
inline u32 SpreadKey(u32 key)
{
    key ^= key >> 16;
    key *= 0x7FEB352Du;
    key ^= key >> 15;
    return key;
}

// Open addressing over a power-of-two table of entries with a u32 `key`, 0 marking a free entry,
// probed linearly from the spread key: the entry of that key, or null where the probe meets a free
// one first.
template <class Entry> Entry* FindKeyEntry(Entry* entries, u32 capacity, u32 key)
{
    if (key == 0 || capacity == 0)
        return nullptr;
    for (u32 at = SpreadKey(key) & (capacity - 1);; at = (at + 1) & (capacity - 1))
    {
        if (entries[at].key == key)
            return &entries[at];
        if (entries[at].key == 0)
            return nullptr;
    }
}

// Into the first free entry of the key's probe; the table has one.
template <class Entry> void PlaceKeyEntry(Entry* entries, u32 capacity, const Entry& entry)
{
    u32 at = SpreadKey(entry.key) & (capacity - 1);
    while (entries[at].key != 0)
        at = (at + 1) & (capacity - 1);
    entries[at] = entry;
}
