#pragma once
// The only way the rest of the program refers to a live effect: 8 bytes copied by value, a block
// index and a check word, never an address. A handle outlives its object safely; every operation
// on a stale one does nothing.
#include "core/Types.h"

enum : u16
{
    SIGNATURE_FREED = 220,
    SIGNATURE_ALLOCATED = 222,
};

struct FXHandle
{
    u32 block = 0;  // index of the effect block plus one; 0 in the invalid handle
    u16 r1 = 0;     // SIGNATURE_ALLOCATED in every handle that was ever valid
    u16 serial = 0; // the block's serial when the handle was made

    u32 CheckWord() const { return u32(r1) | (u32(serial) << 16); }
    bool operator==(const FXHandle& other) const
    {
        return block == other.block && CheckWord() == other.CheckWord();
    }
    bool operator!=(const FXHandle& other) const { return !(*this == other); }
};
static_assert(sizeof(FXHandle) == 8, "an effect handle is 8 bytes");
