#pragma once
// The decoded coefficients of one block: frame a is centred on the block's start, frame b covers
// the block itself. Coefficient k of either stands for k x 86.1328125 Hz at every sample rate.
#include "core/Types.h"

struct FDACoefPair
{
    static constexpr u32 Capacity = 256;

    FDACoefPair() { Clear(); }
    void Clear()
    {
        for (u32 i = 0; i < Capacity; ++i)
            a[i] = b[i] = 0.0f;
    }
    static constexpr u32 GetCapacity() { return Capacity; }

    f32 a[Capacity];
    f32 b[Capacity];
};

// The working coefficient count of every coefficient operation: min(n, 256); 256 until set.
bool FDASetCoefCount(u32 n);
u32 FDAGetCoefCount();
