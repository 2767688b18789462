#pragma once
// Reduces an array to its distinct values, compared byte for byte as they lie in memory, with the
// index of each input's value. No tolerance and no hashing, so the result is the same everywhere.
#include "core/Debug.h"
#include "core/Types.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

template <typename T> void Uniquer(std::vector<T>& cArray, std::vector<u32>& cRemap)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are compared by their bytes");
    dbAssert(cArray.size() <= ULONG_MAX);
    if (cArray.empty())
        return;

    struct Pair
    {
        T value;
        u32 index;
    };
    std::vector<Pair> pairs(cArray.size());
    for (size_t i = 0; i < cArray.size(); ++i)
        pairs[i] = {cArray[i], u32(i)};
    // Equal values keep input order (the index breaks ties), so the result never depends on the
    // sort's own order of equal elements.
    std::sort(pairs.begin(), pairs.end(),
              [](const Pair& a, const Pair& b)
              {
                  const int order = std::memcmp(&a.value, &b.value, sizeof(T));
                  return order < 0 || (order == 0 && a.index < b.index);
              });

    cRemap.resize(cArray.size());
    cArray.clear();
    cArray.push_back(pairs.front().value);
    u32 running = 0;
    for (const Pair& pair : pairs)
    {
        if (std::memcmp(&pair.value, &cArray.back(), sizeof(T)) != 0)
        {
            cArray.push_back(pair.value);
            ++running;
        }
        cRemap[pair.index] = running;
    }
}
