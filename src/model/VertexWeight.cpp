#include "model/VertexWeight.h"
#include "core/Debug.h"

#include <algorithm>
#include <bit>

void VertexWeight::AddWeight(u8 boneIndex, f32 w)
{
    dbAssert((w >= 0) && (w <= 1));
    dbAssert(boneIndex != EmptyBone);
    if (!(w >= 0) || boneIndex == EmptyBone)
        return;

    // Bit masks instead of early-out loops: the four tests are independent.
    const u32 same = u32(bone[0] == boneIndex) | u32(bone[1] == boneIndex) << 1 |
                     u32(bone[2] == boneIndex) << 2 | u32(bone[3] == boneIndex) << 3;
    if (same)
    {
        weight[std::countr_zero(same)] += w;
        return;
    }
    const u32 weaker =
        u32(weight[0] < w) | u32(weight[1] < w) << 1 | u32(weight[2] < w) << 2 | u32(weight[3] < w) << 3;
    if (!weaker)
        return;
    // Entries before `at` stay, the new one takes `at`, the rest move down one place.
    const u32 at = std::countr_zero(weaker);
    const u8 b[4] = {bone[0], bone[1], bone[2], bone[3]};
    const f32 v[4] = {weight[0], weight[1], weight[2], weight[3]};
    for (u32 j = 1; j < 4; ++j)
    {
        bone[j] = j < at ? b[j] : (j == at ? boneIndex : b[j - 1]);
        weight[j] = j < at ? v[j] : (j == at ? w : v[j - 1]);
    }
    bone[0] = at == 0 ? boneIndex : b[0];
    weight[0] = at == 0 ? w : v[0];
}

void VertexWeight::GetNormalised(Packed& out) const
{
    dbAssert(weight[0] + weight[1] + weight[2] + weight[3] <= 1.001f);
    const f32 sum = weight[0] + weight[1] + weight[2] + weight[3];
    const f32 factor = sum > 0 ? 1.0f / sum : 0.0f;
    for (u32 i = 0; i < 3; ++i)
        out.weight[i] = factor * weight[i];
    for (u32 i = 0; i < 4; ++i)
        out.bone[i] = bone[i];
}

void VertexWeight::MergeAndPrune()
{
    for (u32 i = 0; i < 4; ++i)
    {
        const bool weak = weight[i] < PruneThreshold;
        if (weak && weight[i] > 0)
            dbTrace("Rejecting bone weight for strength %f\n", weight[i]);
        bone[i] = weak ? EmptyBone : bone[i];
        weight[i] = weak ? 0.0f : weight[i];
    }

    // Stable order by bone: the keys carry the entry's place, so no two are equal, and a fixed
    // network of compare-exchanges sorts four of them without branches.
    u32 key[4];
    for (u32 i = 0; i < 4; ++i)
        key[i] = u32(bone[i]) << 2 | i;
    auto order = [&key](u32 a, u32 b)
    {
        const u32 lo = std::min(key[a], key[b]);
        key[b] = std::max(key[a], key[b]);
        key[a] = lo;
    };
    order(0, 1);
    order(2, 3);
    order(0, 2);
    order(1, 3);
    order(1, 2);
    const f32 unsorted[4] = {weight[0], weight[1], weight[2], weight[3]};

    // Entries of one bone are now neighbours; merge them, and the empty ones at the end likewise.
    u32 count = 0;
    for (u32 i = 0; i < 4; ++i)
    {
        const u8 b = u8(key[i] >> 2);
        const f32 w = unsorted[key[i] & 3];
        if (count > 0 && bone[count - 1] == b)
        {
            weight[count - 1] += w;
            continue;
        }
        bone[count] = b;
        weight[count] = w;
        ++count;
    }
    for (u32 i = count; i < 4; ++i)
    {
        bone[i] = EmptyBone;
        weight[i] = 0.0f;
    }

    dbAssert(weight[0] + weight[1] + weight[2] + weight[3] < 1.0001f);
}
