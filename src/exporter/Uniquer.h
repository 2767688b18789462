#pragma once
// Reduces an array to its distinct values, compared byte for byte as they lie in memory and kept in
// the byte order of memcmp, with the index of each input's value. No tolerance, and the result
// never depends on the hash, so it is the same everywhere.
#include "core/Debug.h"
#include "core/ThreadScratch.h"
#include "core/Types.h"
#include "core/WeldTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

// The first 8 bytes of a value (zeros past its end) as a number that orders as memcmp does.
template <typename T> u64 UniquerLead(const T& value)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, &value, std::min(sizeof(T), sizeof bytes));
    u64 word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

// The working arrays of Uniquer for values of type T, kept by each thread from call to call.
template <typename T> struct UniquerScratch
{
    struct Ordered
    {
        u64 lead;
        u32 distinct;
    };

    WeldTable table;
    std::vector<Ordered> order;
    std::vector<u32> rank;

    void Trim()
    {
        table.Trim();
        TrimScratch(order);
        TrimScratch(rank);
    }
};

template <typename T> void Uniquer(std::vector<T>& cArray, std::vector<u32>& cRemap)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are compared by their bytes");
    dbAssert(cArray.size() <= ULONG_MAX);
    if (cArray.empty())
        return;

    // Distinct values by first occurrence: a hash table finds equal bytes in one pass, so only
    // the distinct values are sorted. Each distinct value moves to the front of the array as it is
    // found: the d-th one is found at index d or later, and what lay at d has been read by then.
    // The front is dense, so comparing with it stays in cache better than the whole input would.
    UniquerScratch<T>& scratch = ThreadScratch<UniquerScratch<T>>();
    const size_t count = cArray.size();
    cRemap.resize(count);
    u32 distinct = 0;
    scratch.table.Reset(count / 4);
    for (size_t i = 0; i < count; ++i)
    {
        const T& value = cArray[i];
        const u32 d = scratch.table.FindOrAdd(WeldHash(&value, sizeof(T)), distinct,
                                              [&](u32 earlier)
                                              { return WeldSame(&cArray[earlier], &value, sizeof(T)); });
        if (d == distinct)
            cArray[distinct++] = value;
        cRemap[i] = d;
    }
    cArray.resize(distinct);

    auto& order = scratch.order;
    order.resize(distinct);
    for (u32 d = 0; d < distinct; ++d)
        order[d] = {UniquerLead(cArray[d]), d};
    // Distinct values never compare equal, so the order is total and any sort gives it.
    std::sort(order.begin(), order.end(),
              [&](const auto& a, const auto& b)
              {
                  if (a.lead != b.lead)
                      return a.lead < b.lead;
                  return std::memcmp(&cArray[a.distinct], &cArray[b.distinct], sizeof(T)) < 0;
              });

    std::vector<u32>& rank = scratch.rank;
    rank.resize(distinct);
    for (u32 r = 0; r < distinct; ++r)
        rank[order[r].distinct] = r;
    for (u32& index : cRemap)
        index = rank[index];
    // The distinct values move to their ranks in place, cycle by cycle.
    for (u32 d = 0; d < distinct; ++d)
        while (rank[d] != d)
        {
            const u32 to = rank[d];
            std::swap(cArray[d], cArray[to]);
            std::swap(rank[d], rank[to]);
        }
    scratch.Trim();
}
