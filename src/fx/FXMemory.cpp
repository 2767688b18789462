#include "fx/FXMemory.h"

#include "core/Debug.h"

#include <new>

MMPoolBase* FXChildrenPool()
{
    static MemNamedPool s_pool("FXChildren");
    return s_pool;
}

FXMemory::FXMemory() : m_pool("FXObject", MemPool_Heap, 0, 0)
{
    m_blocks.reserve(1024);
}

FXMemory::~FXMemory()
{
    if (m_inUse != 0)
    {
        dbSetLocation(__FILE__, __LINE__);
        dbTracef("FXMemory leaks: %d", int(m_inUse));
    }
    // Blocks still in use go back too (their objects are not destroyed): only the memory of an
    // object that the manager failed to destroy is returned, never walked.
    for (FXBlock* block : m_blocks)
        MemPoolFree(m_pool, block);
    m_blocks.clear();
}

void FXMemory::Alloc(FXHandle& out)
{
    FXBlock* block;
    u32 index;
    if (m_freeHead != 0)
    {
        index = m_freeHead;
        block = m_blocks[index - 1];
        dbAssert(block->signature == SIGNATURE_FREED);
        m_freeHead = block->nextFree;
    }
    else
    {
        void* memory = MemPoolAlloc(m_pool, BlockSize);
        if (!memory)
            dbFatal("FX -- out of effect blocks");
        block = new (memory) FXBlock;
        block->serial = 0;
        m_blocks.push_back(block);
        index = u32(m_blocks.size());
    }
    ++block->serial;
    block->signature = SIGNATURE_ALLOCATED;
    block->nextFree = 0;
    ++m_inUse;
    out.block = index;
    out.r1 = SIGNATURE_ALLOCATED;
    out.serial = block->serial;
}

void FXMemory::Free(const FXHandle& h)
{
    if (!dbVerify(HandleInUse(h) != 0))
        return; // a block that is free already or holds another object is left alone
    FXBlock* block = Block(h);
    block->signature = SIGNATURE_FREED;
    block->nextFree = m_freeHead;
    m_freeHead = h.block;
    --m_inUse;
}

bool FXMemory::HandleInUse(const FXHandle& h) const
{
    if (h.block == 0 && h.r1 == 0 && h.serial == 0)
        return false;
    dbAssert(h.r1 == SIGNATURE_ALLOCATED);
    if (h.block == 0 || h.block > m_blocks.size())
        return false;
    const FXBlock* block = m_blocks[h.block - 1];
    return block->signature == SIGNATURE_ALLOCATED && block->serial == h.serial;
}

FXObjectHead* FXHandle2Head(const FXHandle& h, const FXMemory& memory)
{
    return memory.HandleInUse(h) ? FXHandle2HeadUnchecked(h, memory) : nullptr;
}
