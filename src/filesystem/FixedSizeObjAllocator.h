#pragma once
// Storage for large objects of one type, PER_BLOCK slots to a block from the "Default" pool. Slots
// are reused last-in first-out; blocks stay until the allocator is destroyed. Not locked: the
// owner serialises Allocate and Free.
#include "core/Debug.h"
#include "core/Memory.h"

#include <vector>

template <class T, u32 PER_BLOCK> class FixedSizeObjAllocator
{
public:
    // The object size rounded up to a multiple of 8.
    static constexpr u32 SLOT_SIZE = u32((sizeof(T) + 7) & ~size_t(7));
    static constexpr u32 BLOCK_SIZE = SLOT_SIZE * PER_BLOCK;
    static_assert(alignof(T) <= 8, "slots are 8-byte aligned");

    // `leakSignature` names the allocator in the leak warning.
    explicit FixedSizeObjAllocator(const char* leakSignature)
        : m_pool(MemGetDefaultPool()), m_leakSignature(leakSignature)
    {
        AddBlock();
    }

    ~FixedSizeObjAllocator()
    {
        if (m_count != 0)
        {
            dbWarningf("Leaks detected in fixed size allocator (%d, signature %s)", int(m_count),
                       m_leakSignature);
            // Objects still out would be left in freed memory: their blocks stay.
            return;
        }
        for (void* block : m_blocks)
            MemPoolFree(m_pool, block);
    }

    FixedSizeObjAllocator(const FixedSizeObjAllocator&) = delete;
    FixedSizeObjAllocator& operator=(const FixedSizeObjAllocator&) = delete;

    void* Allocate()
    {
        if (m_free.empty() && !AddBlock())
            return nullptr;
        void* slot = m_free.back();
        m_free.pop_back();
        ++m_count;
        return slot;
    }

    void Free(void* slot)
    {
        dbAssert(m_count != 0);
        if (!slot || m_count == 0)
            return;
        --m_count;
        m_free.push_back(slot);
    }

    u32 GetCount() const { return m_count; }
    u32 GetFreeCount() const { return u32(m_free.size()); }
    u32 GetBlockCount() const { return u32(m_blocks.size()); }

private:
    // The slots go on the free list in address order, so the block's last slot is taken first.
    bool AddBlock()
    {
        char* block = static_cast<char*>(MemPoolAlloc(m_pool, BLOCK_SIZE));
        if (!dbVerify(block))
            return false;
        m_blocks.push_back(block);
        for (u32 i = 0; i < PER_BLOCK; ++i)
            m_free.push_back(block + i * SLOT_SIZE);
        return true;
    }

    MMPoolBase* m_pool;
    const char* m_leakSignature;
    std::vector<void*> m_blocks;
    std::vector<void*> m_free;
    u32 m_count = 0;
};
