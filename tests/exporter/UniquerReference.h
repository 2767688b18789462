#pragma once
// The weld as it was first written, for tests and benchmarks to hold the hashed one against: pairs
// of value and index sorted by their bytes, ties by index, then one pass that keeps each first.
#include "core/Types.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace test
{
template <typename T> void SortingUniquer(std::vector<T>& cArray, std::vector<u32>& cRemap)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are compared by their bytes");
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
} // namespace test
