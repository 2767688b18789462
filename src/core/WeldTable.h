#pragma once
// A hash table of the indices of distinct values, for welding: each value either finds the index
// under which an equal value was entered before or is entered under the next index, so indices
// follow first occurrence. The caller keeps the values and decides what equal means; the table
// keeps 32 bits of each hash beside its index, so it grows without the values and asks for a
// comparison only where those bits match.
#include "core/ThreadScratch.h"
#include "core/Types.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A hash of a value's bytes, 8 at a time; for a size known when compiling, the loop unrolls.
inline u64 WeldHash(const void* data, size_t size)
{
    constexpr u64 multiplier = 0xff51afd7ed558ccdull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    u64 h = 0x9e3779b97f4a7c15ull ^ size;
    for (; size >= 8; bytes += 8, size -= 8)
    {
        u64 word;
        std::memcpy(&word, bytes, 8);
        h = (h ^ word) * multiplier;
        h ^= h >> 32;
    }
    if (size > 0)
    {
        u64 word = 0;
        std::memcpy(&word, bytes, size);
        h = (h ^ word) * multiplier;
        h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// Whether two values have the same bytes; for a size known when compiling, a few word compares.
inline bool WeldSame(const void* a, const void* b, size_t size)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    u64 differ = 0;
    for (; size >= 8; x += 8, y += 8, size -= 8)
    {
        u64 u, v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        differ |= u ^ v;
    }
    if (size > 0)
    {
        u64 u = 0, v = 0;
        std::memcpy(&u, x, size);
        std::memcpy(&v, y, size);
        differ |= u ^ v;
    }
    return differ == 0;
}

class WeldTable
{
public:
    // Empties the table, sized for about `expected` distinct values; it grows past that.
    void Reset(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        m_slots.assign(capacity, Slot{0, 0});
        m_count = 0;
    }

    // The index entered for an earlier value with this hash that same(index) accepts; otherwise
    // `next` is entered for it and returned.
    template <class Same> u32 FindOrAdd(u64 hash, u32 next, Same&& same)
    {
        if (2 * (m_count + 1) > m_slots.size())
            Grow();
        const u32 tag = u32(hash >> 32) ^ u32(hash);
        const size_t mask = m_slots.size() - 1;
        for (size_t at = tag & mask;; at = (at + 1) & mask)
        {
            Slot& slot = m_slots[at];
            if (slot.entered == 0)
            {
                slot = Slot{tag, next + 1};
                ++m_count;
                return next;
            }
            if (slot.tag == tag && same(slot.entered - 1))
                return slot.entered - 1;
        }
    }

    size_t Size() const { return m_count; }
    // Frees the slots when they hold more than kScratchKeptBytes; the table must be Reset before use.
    void Trim()
    {
        TrimScratch(m_slots);
        TrimScratch(m_spare);
    }

private:
    struct Slot
    {
        u32 tag;
        u32 entered; // the index + 1; 0 for an empty slot
    };

    // The old slots move to m_spare and come back from it; both keep their storage, so a table
    // that is Reset and grown again and again allocates only while it reaches new sizes.
    void Grow()
    {
        m_spare.swap(m_slots);
        m_slots.assign(std::max<size_t>(2 * m_spare.size(), 16), Slot{0, 0});
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : m_spare)
            if (slot.entered != 0)
            {
                size_t at = slot.tag & mask;
                while (m_slots[at].entered != 0)
                    at = (at + 1) & mask;
                m_slots[at] = slot;
            }
    }

    std::vector<Slot> m_slots;
    std::vector<Slot> m_spare;
    size_t m_count = 0;
};
