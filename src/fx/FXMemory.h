#pragma once
// The fixed-size blocks that live effect objects sit in, recycled through a free list and
// validated by handle: each block carries a signature and a serial that changes each time the
// block is handed out again, so a handle to a destroyed object reads as stale.
#include "core/Memory.h"
#include "core/MemoryNodeAlloc.h"
#include "fx/FXHandle.h"

#include <cstddef>
#include <list>
#include <vector>

// Room for the largest effect object kind; each kind checks itself against it with
// FX_OBJECT_FITS.
constexpr size_t k_FXObjectBytes = 256;
#define FX_OBJECT_FITS(T)                                                                                    \
    static_assert(sizeof(T) <= k_FXObjectBytes, #T " is larger than an effect block allows");                \
    static_assert(alignof(T) <= alignof(std::max_align_t), #T " needs more alignment than a block gives")

MMPoolBase* FXChildrenPool();
using FXChildList = std::list<FXHandle, MemoryNodeAlloc<FXHandle>>;

// The head of a block in use: the manager's bookkeeping in front of the object.
struct FXObjectHead
{
    FXObjectHead() : children(MemoryNodeAlloc<FXHandle>(FXChildrenPool())) {}

    u32 cacheId = 0;
    float created = 0.0f;
    FXChildList children;
    bool hasObject = false;
    alignas(std::max_align_t) unsigned char object[k_FXObjectBytes];

    void* ObjectMemory() { return object; }
    template <class O> O* ObjectPtr() { return hasObject ? reinterpret_cast<O*>(object) : nullptr; }
};

struct FXBlock
{
    u16 signature = 0;
    u16 serial = 0;
    u32 nextFree = 0; // index + 1 of the next free block, while free
    alignas(std::max_align_t) unsigned char headMemory[sizeof(FXObjectHead)];

    FXObjectHead* Head() { return reinterpret_cast<FXObjectHead*>(headMemory); }
};

class FXMemory
{
public:
    FXMemory();
    ~FXMemory();
    FXMemory(const FXMemory&) = delete;
    FXMemory& operator=(const FXMemory&) = delete;

    static constexpr u32 BlockSize = u32(sizeof(FXBlock));

    // Takes a block (free list first) and writes its new handle; the head is not constructed.
    void Alloc(FXHandle& out);
    // The block goes to the front of the free list; its serial is kept.
    void Free(const FXHandle& h);

    bool HandleInUse(const FXHandle& h) const;
    // The block of a handle that was validated just before.
    FXBlock* Block(const FXHandle& h) const { return m_blocks[h.block - 1]; }

    u32 GetBlocksTaken() const { return u32(m_blocks.size()); }
    u32 GetBlocksInUse() const { return m_inUse; }

private:
    MemNamedPool m_pool;
    std::vector<FXBlock*> m_blocks; // every block taken from the pool, by index
    u32 m_freeHead = 0;             // index + 1; 0 when the free list is empty
    u32 m_inUse = 0;
};

// The head of a block in use, or null when the handle is stale or invalid.
FXObjectHead* FXHandle2Head(const FXHandle& h, const FXMemory& memory);
// Without the check: only right after the handle was validated.
inline FXObjectHead* FXHandle2HeadUnchecked(const FXHandle& h, const FXMemory& memory)
{
    return memory.Block(h)->Head();
}
