/*
 * Hands out blocks by moving a cursor through a chain of regions, while requests above the region
 * limit come from the default pool with a linking header. Free only counts; once frees equal
 * allocations, Reset returns the big blocks and rewinds the cursor. Regions stay mapped for reuse
 * until Compact or the destructor releases them. Space not handed out is kept poisoned, and a
 * positive lock count turns both Alloc and Free into traps.
 */
#include "core/MMPoolRegion.h"

#include "core/MemVirtual.h"

#include <algorithm>
#include <cstring>

// Precedes the payload of a large block and links it into m_big, so that Reset can find the block
// without the caller's pointer.
struct MMPoolRegion::BigBlock
{
    BigBlock* next;
    u64 size; // including this header
};
static_assert(sizeof(MMPoolRegion::BigBlock) == MMPoolRegion::BigHeaderBytes);
static_assert(sizeof(MMPoolRegion::Region) <= MMPoolRegion::HeaderBytes);

namespace
{
char* Start(MMPoolRegion::Region* region)
{
    return reinterpret_cast<char*>(region) + MMPoolRegion::HeaderBytes;
}
char* End(MMPoolRegion::Region* region)
{
    return reinterpret_cast<char*>(region) + MMPoolRegion::RegionBytes;
}
} // namespace

MMPoolRegion::MMPoolRegion(const char* name, u32 initialCapacity, u32 noLock)
    : MMPoolBase(MMPoolTag_Region, name, true, noLock != 0)
{
    u64 usable = 0;
    // At least one region is made even for a capacity of 0. A capacity of 100000 takes two, as
    // each adds 65520 usable bytes.
    do
    {
        if (!AppendRegion())
        {
            MemTrap();
            break;
        }
        usable += UsableBytes;
    } while (usable < initialCapacity);
    m_current = m_first;
    m_cursor = m_first ? Start(m_first) : nullptr;
}

MMPoolRegion::~MMPoolRegion()
{
    Reset();
    while (m_first)
    {
        Region* next = m_first->next;
        // Poison marks belong to the addresses, so they are lifted before the range is given back.
        MemUnpoisonBytes(m_first, RegionBytes);
        MemRelease(m_first, RegionBytes);
        m_first = next;
    }
}

MMPoolRegion::Region* MMPoolRegion::AppendRegion()
{
    auto* region = static_cast<Region*>(MemReserve(RegionBytes));
    if (!region || !MemCommit(region, RegionBytes))
    {
        MemRelease(region, RegionBytes);
        return nullptr;
    }
    region->prev = m_last;
    region->next = nullptr;
    if (m_last)
        m_last->next = region;
    else
        m_first = region;
    m_last = region;
    MemPoisonBytes(Start(region), UsableBytes);
    m_bytes += RegionBytes;
    m_maxBytes = std::max(m_maxBytes, m_bytes);
    return region;
}

void MMPoolRegion::Alloc(AllocRequest& request)
{
    if (m_lockCount > 0 || request.size == 0 || !m_current)
    {
        MemTrap();
        return;
    }
    if (request.size > MaxRegionRequest)
    {
        auto* big = static_cast<BigBlock*>(MemPoolAlloc(MemGetDefaultPool(), request.size + BigHeaderBytes));
        if (!big)
            return;
        big->next = m_big;
        big->size = u64(request.size) + BigHeaderBytes;
        m_big = big;
        m_bytes += request.size + BigHeaderBytes;
        // The payload starts right behind the 16-byte header.
        request.result = big + 1;
    }
    else
    {
        // Blocks keep 16-byte alignment: on this platform a pointer or a double in an unaligned
        // block is undefined behaviour.
        const u32 size = (request.size + 15) & ~15u;
        // A block does not span regions: the rest of this one lies idle until the next rewind. The
        // largest request here, 16384 bytes, fits any fresh region. After a rewind the next region
        // may exist already and is used again.
        if (m_cursor + size > End(m_current))
        {
            if (!m_current->next && !AppendRegion())
            {
                MemTrap();
                return;
            }
            m_current = m_current->next;
            m_cursor = Start(m_current);
        }
        request.result = m_cursor;
        // Only the requested bytes are opened. A request of 20 takes 32, and its last 12 stay
        // poisoned, so the sanitizer sees an overrun into them.
        MemUnpoisonBytes(m_cursor, request.size);
        m_cursor += size;
    }
    if (++m_allocations > m_maxAllocations)
        m_maxAllocations = m_allocations;
    m_maxBytes = std::max(m_maxBytes, m_bytes);
}

void MMPoolRegion::Realloc(AllocRequest&, void*)
{
    MemTrap();
}

void MMPoolRegion::Free(void*, u32)
{
    if (m_lockCount > 0)
    {
        MemTrap();
        return;
    }
    // The pointer is not looked at, so the counts have to balance: after three allocations the
    // third free rewinds the pool and ends the life of all its blocks.
    if (++m_frees == m_allocations)
        Reset();
}

void MMPoolRegion::ReleaseBigBlocks()
{
    while (m_big)
    {
        // Size and link live in the block itself and must be read before it is freed.
        BigBlock* next = m_big->next;
        m_bytes -= u32(m_big->size);
        MemPoolFree(MemGetDefaultPool(), m_big);
        m_big = next;
    }
}

void MMPoolRegion::Reset()
{
    ReleaseBigBlocks();
    // Regions after the current one have not been handed out since they were last poisoned, so the
    // walk ends there.
    Region* end = m_current ? m_current->next : nullptr;
    for (Region* r = m_first; r && r != end; r = r->next)
        MemPoisonBytes(Start(r), UsableBytes);
    m_current = m_first;
    m_cursor = m_first ? Start(m_first) : nullptr;
    m_allocations = m_frees = 0;
    m_bytes = 0;
}

void MMPoolRegion::Compact()
{
    // Releases from the tail back to the current region, which stays. That region lies before the
    // one being released, so prev is not null.
    while (m_last && m_last != m_current)
    {
        Region* region = m_last;
        m_last = region->prev;
        m_last->next = nullptr;
        MemUnpoisonBytes(region, RegionBytes);
        MemRelease(region, RegionBytes);
        // Reset sets the count to zero while the regions stay mapped, so the subtraction stops at
        // zero instead of wrapping.
        m_bytes = m_bytes > RegionBytes ? m_bytes - RegionBytes : 0;
    }
}

void MMPoolRegion::Lock()
{
    ++m_lockCount;
}

void MMPoolRegion::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

u32 MMPoolRegion::GetMemoryMap(RegionMapEntry* out, u32 max)
{
    u32 n = 0;
    bool pastCurrent = false;
    for (Region* r = m_first; r; r = r->next)
    {
        if (n >= max)
        {
            MemTrap();
            break;
        }
        RegionMapEntry& e = out[n++];
        memset(e.poolName, 0, sizeof e.poolName);
        // The cleared field and the limit of 255 keep a long name terminated.
        strncpy(e.poolName, GetName(), 255);
        e.address = reinterpret_cast<uintptr_t>(r);
        e.size = RegionBytes;
        if (pastCurrent)
            e.usedBytes = 0;
        else if (r == m_current)
        {
            // The figure includes the 16-byte region header, so a rewound pool shows 16. Earlier
            // regions are reported as full, including any tail they left idle.
            e.usedBytes = u32(m_cursor - reinterpret_cast<char*>(r));
            pastCurrent = true;
        }
        else
            e.usedBytes = RegionBytes;
    }
    return n;
}

const void* MMPoolRegion::GetFirstRegionStart() const
{
    return m_first ? Start(m_first) : nullptr;
}

u32 MMPoolRegion::GetRegionCount() const
{
    u32 n = 0;
    for (const Region* r = m_first; r; r = r->next)
        ++n;
    return n;
}
