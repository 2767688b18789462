#pragma once
// The bone influences of one skinned vertex: at most the four strongest, packed into the skinning
// component of a vertex (three weights, the fourth implied, and four palette slots).
#include "core/Types.h"

#include <type_traits>

struct VertexWeight
{
    static constexpr u8 EmptyBone = 255;
    // Weights below this are noise from the skin modifier.
    static constexpr f32 PruneThreshold = 0.003f;

    // The skinning data of one vertex as a skinned mesh stores it: 16 bytes.
    struct Packed
    {
        f32 weight[3];
        u8 bone[4];
    };

    // Palette slot per entry, EmptyBone for none.
    u8 bone[4] = {EmptyBone, EmptyBone, EmptyBone, EmptyBone};
    // Descending, as AddWeight keeps them.
    f32 weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // Merges into the entry of the same bone, else takes the place of the first weaker entry and
    // pushes the weakest out; an influence no stronger than all four is dropped. The empty slot
    // number is not a bone, and a negative or NaN weight is never added.
    void AddWeight(u8 boneIndex, f32 w);
    // Weights scaled so that the four sum to 1 (all 0 when they sum to 0), with all four bones.
    void GetNormalised(Packed& out) const;
    // Clears entries weaker than PruneThreshold, orders the entries by bone and merges entries of
    // the same bone. The weights are not rescaled.
    void MergeAndPrune();
};
static_assert(sizeof(VertexWeight::Packed) == 16 && std::is_trivially_copyable_v<VertexWeight::Packed>);
