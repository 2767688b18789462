#include "core/MemoryPools.h"

#include "core/MMPoolInfo.h"
#include "core/MMPoolRegion.h"
#include "core/MMPoolSmall.h"
#include "core/MMPoolVM.h"
#include "core/MemoryIni.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// MMPoolBase

MMPoolBase::MMPoolBase(u32 tag, const char* name, bool fillNew, bool noGlobalLock)
    : m_tag(tag), m_fillNew(fillNew ? 1 : 0), m_noGlobalLock(noGlobalLock ? 1 : 0)
{
    const size_t n = name ? strnlen(name, sizeof m_name - 1) : 0;
    if (n)
        memcpy(m_name, name, n);
    m_name[n] = 0;
}

MMPoolBase::~MMPoolBase()
{
    // A pool still in the created-pool list would leave the list dangling.
    if (m_next)
        MemTrap();
    m_tag = 0;
}

void MMPoolBase::DeleteThis()
{
    delete this;
}

void* MMPoolBase::operator new(size_t size) noexcept
{
    return MemPrivateAlloc(size);
}

void MMPoolBase::operator delete(void* p) noexcept
{
    MemPrivateFree(p);
}

// ---------------------------------------------------------------------------------------------
// MMPoolHeap

MMPoolHeap::MMPoolHeap(const char* name, u32 initialSize, u32 noLock, MemHeap::Source source)
    : MMPoolBase(MMPoolTag_Heap, name, true, noLock != 0), m_initialSize(initialSize), m_heap(source)
{
}

MMPoolHeap::~MMPoolHeap() = default;

MMPoolHeap* MMPoolHeap::Create(const char* name, u32 initialSize, u32 noLock, MemHeap::Source source)
{
    auto* pool = new MMPoolHeap(name, initialSize, noLock, source);
    if (pool)
        pool->m_exactHeap = 1;
    return pool;
}

void MMPoolHeap::Alloc(AllocRequest& request)
{
    request.result = AllocBlock(request.size);
}

void MMPoolHeap::Realloc(AllocRequest& request, void* p)
{
    MemHeap* heap = GetHeap();
    if (!heap || !heap->Owns(p) || request.size == 0 || request.size >= MMPoolHeap_MaxRequest)
    {
        MemTrap();
        return;
    }
    const u32 oldSize = heap->Size(heap->BlockOf(p));
    void* moved = heap->Realloc(p, request.size);
    if (!moved)
    {
        MemTrap();
        return;
    }
    request.result = moved;
    m_bytes = m_bytes - oldSize + request.size;
    m_maxBytes = std::max(m_maxBytes, m_bytes);
}

void MMPoolHeap::Free(void* p, u32)
{
    FreeBlock(p);
}

u32 MMPoolHeap::GetSize(void* p)
{
    return m_reset ? 0 : m_heap.Size(p);
}

bool MMPoolHeap::OwnsBlock(const BlockDescription&)
{
    return false;
}

void MMPoolHeap::Validate()
{
    if ((!m_reset && !m_heap.Validate()) || !MemValidatePrivateHeap())
        MemTrap();
}

void MMPoolHeap::Lock()
{
    ++m_lockCount;
}

void MMPoolHeap::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

void MMPoolHeap::Reset()
{
    m_heap.Release();
    m_reset = true;
    m_lockCount = 0;
    m_blocks = m_maxBlocks = 0;
    m_bytes = m_maxBytes = 0;
}

void MMPoolHeap::Compact()
{
    m_heap.Compact();
}

// ---------------------------------------------------------------------------------------------
// MMPoolTracking

MMPoolTracking::MMPoolTracking(const char* name, u32 noLock)
    : MMPoolBase(MMPoolTag_Tracking, name, false, noLock != 0)
{
}

void MMPoolTracking::Alloc(AllocRequest& request)
{
    if (request.size == 0 || m_lockCount > 0)
    {
        MemTrap();
        return;
    }
    request.result = reinterpret_cast<void*>(uintptr_t(request.serial));
    m_maxBlocks = std::max(m_maxBlocks, ++m_blocks);
}

void MMPoolTracking::Realloc(AllocRequest&, void*)
{
    MemTrap();
}

void MMPoolTracking::Free(void* p, u32)
{
    if (!p || m_lockCount > 0 || m_blocks == 0)
    {
        MemTrap();
        return;
    }
    --m_blocks;
}

void MMPoolTracking::Lock()
{
    ++m_lockCount;
}

void MMPoolTracking::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

void MMPoolTracking::Reset()
{
    MemTrap();
}

// ---------------------------------------------------------------------------------------------
// The factory

MMPoolBase* MemPoolFactory(const char* name, u32 sizeParam, u32 type, u32 noLock)
{
    const MemIniOverride overrides = MemIniLookup(name);
    MMPoolBase* pool;
    if (overrides.vmMode != MemVM_None)
        pool = new MMPoolVM(name, overrides.vmMode == MemVM_OverWrite);
    else
        switch (type)
        {
        case MemPool_Heap:
            pool = MMPoolHeap::Create(name, sizeParam, noLock);
            break;
        case MemPool_Small:
            pool = new MMPoolSmall(name, noLock);
            break;
        case MemPool_Region:
            pool = new MMPoolRegion(name, sizeParam, noLock);
            break;
        case MemPool_Tracking:
            pool = new MMPoolTracking(name, noLock);
            break;
        default:
            MemTrap();
            return nullptr;
        }
    if (pool && overrides.info && type != MemPool_Region)
    {
        MMPoolBase* wrapped = new MMPoolInfo(pool);
        if (!wrapped)
            pool->DeleteThis();
        pool = wrapped;
    }
    return pool;
}
