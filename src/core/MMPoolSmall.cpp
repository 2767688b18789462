#include "core/MMPoolSmall.h"

#include "core/MemVirtual.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
using Page = MMPoolSmall::Page;
using SizeClass = MMPoolSmall::SizeClass;

// Which size class owns each 64 KB of address space, so that a free finds its page at once
// whatever the number of pages (and without touching memory that may not be a page). Two levels
// over 48-bit addresses; leaves are mapped on first use and never released.
constexpr u32 LeafBits = 16;
constexpr u32 LeafCount = 1u << LeafBits;
struct Leaf
{
    std::atomic<Page*> owner[LeafCount];
};
constinit std::atomic<Leaf*> s_pageMap[1u << (48 - 16 - LeafBits)] = {};

u64 ChunkOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) >> 16;
}

bool SetOwner(const void* reservation, Page* page)
{
    const u64 chunk = ChunkOf(reservation);
    if ((chunk >> LeafBits) >= std::size(s_pageMap))
        return false;
    std::atomic<Leaf*>& slot = s_pageMap[chunk >> LeafBits];
    Leaf* leaf = slot.load(std::memory_order_acquire);
    if (!leaf)
    {
        auto* fresh = static_cast<Leaf*>(MemReserve(sizeof(Leaf)));
        if (!fresh || !MemCommit(fresh, sizeof(Leaf)))
            return false;
        if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel))
            leaf = fresh;
        else
            MemRelease(fresh, sizeof(Leaf));
    }
    leaf->owner[chunk & (LeafCount - 1)].store(page, std::memory_order_release);
    return true;
}

Page* OwnerOf(const void* p)
{
    const u64 chunk = ChunkOf(p);
    if ((chunk >> LeafBits) >= std::size(s_pageMap))
        return nullptr;
    Leaf* leaf = s_pageMap[chunk >> LeafBits].load(std::memory_order_acquire);
    return leaf ? leaf->owner[chunk & (LeafCount - 1)].load(std::memory_order_acquire) : nullptr;
}

u16* Units(Page* page)
{
    return reinterpret_cast<u16*>(page->base + MemPageBytes);
}

// The link in a free block's first unit, read and written past the sanitizer's marks.
u16 ReadLink(const u16* unit)
{
    MemUnpoisonBytes(unit, 2);
    const u16 link = *unit;
    MemPoisonBytes(unit, 2);
    return link;
}
void WriteLink(u16* unit, u16 link)
{
    MemUnpoisonBytes(unit, 2);
    *unit = link;
    MemPoisonBytes(unit, 2);
}
} // namespace

MMPoolSmall::MMPoolSmall(const char* name, u32 noLock)
    : MMPoolBase(MMPoolTag_Small, name, true, noLock != 0), m_fallback(MMPoolHeap::Create(name, 0, noLock))
{
}

MMPoolSmall::~MMPoolSmall()
{
    for (u32 i = 0; i < m_activeCount; ++i)
    {
        SizeClass* cls = m_classes[m_active[i]];
        for (Page* page = cls->head; page;)
        {
            Page* next = page->next;
            // Pages that still hold blocks stay reserved, but no longer lead to this pool.
            if (page->freeCount == page->blockCount)
                ReleasePage(page);
            else
            {
                SetOwner(page->base, nullptr);
                MemPrivateFree(page);
            }
            page = next;
        }
        MemPrivateFree(cls);
    }
    if (m_fallback)
        m_fallback->DeleteThis();
}

void MMPoolSmall::ReleasePage(Page* page)
{
    SetOwner(page->base, nullptr);
    MemUnpoisonBytes(page->base, ReserveBytes);
    MemRelease(page->base, ReserveBytes);
    MemPrivateFree(page);
}

Page* MMPoolSmall::NewPage(SizeClass* cls)
{
    auto* reservation = static_cast<char*>(MemReserve(ReserveBytes, ReserveBytes));
    auto* page = static_cast<Page*>(MemPrivateAlloc(sizeof(Page)));
    if (!reservation || !page || !MemCommit(reservation + MemPageBytes, MemPageBytes) ||
        !SetOwner(reservation, page))
    {
        MemRelease(reservation, ReserveBytes);
        MemPrivateFree(page);
        return nullptr;
    }
    page->base = reservation;
    page->cls = cls;
    page->prev = nullptr;
    page->unitsPerBlock = cls->blockSize / 2;
    page->committedBytes = MemPageBytes;
    page->totalUnits = MemPageBytes / 2 / page->unitsPerBlock * page->unitsPerBlock;
    page->blockCount = page->totalUnits / page->unitsPerBlock;
    page->freeHead = 0;
    page->freeCount = u16(page->blockCount);
    u16* units = Units(page);
    MemPoisonBytes(units, size_t(page->totalUnits) * 2);
    for (u32 b = 0; b < page->blockCount; ++b)
        WriteLink(units + b * page->unitsPerBlock, u16((b + 1) * page->unitsPerBlock));
    page->next = cls->head;
    if (cls->head)
        cls->head->prev = page;
    cls->head = page;
    ++cls->pages;
    return page;
}

bool MMPoolSmall::Grow(Page* page)
{
    if (page->committedBytes + MemPageBytes > MaxCommittedBytes)
        return false;
    if (!MemCommit(page->base + MemPageBytes + page->committedBytes, MemPageBytes))
        return false;
    page->committedBytes += MemPageBytes;
    const u32 oldBlocks = page->blockCount;
    page->totalUnits = page->committedBytes / 2 / page->unitsPerBlock * page->unitsPerBlock;
    page->blockCount = page->totalUnits / page->unitsPerBlock;
    u16* units = Units(page);
    MemPoisonBytes(units + oldBlocks * page->unitsPerBlock,
                   size_t(page->blockCount - oldBlocks) * page->unitsPerBlock * 2);
    // Only a page without a free block grows: the new blocks are the whole list, in address order.
    for (u32 b = oldBlocks; b < page->blockCount; ++b)
        WriteLink(units + b * page->unitsPerBlock, u16((b + 1) * page->unitsPerBlock));
    page->freeHead = u16(oldBlocks * page->unitsPerBlock);
    page->freeCount = u16(page->blockCount - oldBlocks);
    return true;
}

void MMPoolSmall::Unlink(SizeClass* cls, Page* page)
{
    if (page->prev)
        page->prev->next = page->next;
    else
        cls->head = page->next;
    if (page->next)
        page->next->prev = page->prev;
    page->prev = page->next = nullptr;
}

void MMPoolSmall::MoveToFront(SizeClass* cls, Page* page)
{
    if (cls->head == page)
        return;
    Unlink(cls, page);
    page->next = cls->head;
    if (cls->head)
        cls->head->prev = page;
    cls->head = page;
}

void MMPoolSmall::Alloc(AllocRequest& request)
{
    if (request.size == 0 || m_lockCount > 0)
    {
        MemTrap();
        return;
    }
    if (request.size > MaxBlockSize)
    {
        if (m_fallback)
            m_fallback->Alloc(request);
        return;
    }
    const u32 index = (request.size + 3) / 4 - 1;
    SizeClass* cls = m_classes[index];
    if (!cls)
    {
        cls = static_cast<SizeClass*>(MemPrivateAlloc(sizeof(SizeClass)));
        if (!cls)
            return;
        *cls = SizeClass{this, index, (index + 1) * 4, 0, 0, 0, nullptr};
        m_classes[index] = cls;
        m_active[m_activeCount++] = u8(index);
    }
    Page* page = cls->head;
    while (page && page->freeCount == 0 && page->committedBytes + MemPageBytes > MaxCommittedBytes)
        page = page->next;
    if (!page && !(page = NewPage(cls)))
    {
        MemTrap();
        return;
    }
    MoveToFront(cls, page);
    if (page->freeCount == 0 && !Grow(page))
    {
        MemTrap();
        return;
    }
    u16* block = Units(page) + page->freeHead;
    page->freeHead = ReadLink(block);
    --page->freeCount;
    MemUnpoisonBytes(block, cls->blockSize);
    if (++cls->liveBlocks > cls->maxLiveBlocks)
        cls->maxLiveBlocks = cls->liveBlocks;
    request.result = block;
}

void MMPoolSmall::Realloc(AllocRequest&, void*)
{
    MemTrap();
}

void MMPoolSmall::Free(void* p, u32 freeKind)
{
    if (m_lockCount > 0)
    {
        MemTrap();
        return;
    }
    Page* page = OwnerOf(p);
    if (!page || page->cls->pool != this)
    {
        if (m_fallback)
            m_fallback->Free(p, freeKind);
        else
            MemTrap();
        return;
    }
    SizeClass* cls = page->cls;
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(Units(page));
    const uintptr_t unit = (address - first) / 2;
    if (address < first || (address - first) % 2 != 0 || unit >= page->totalUnits ||
        unit % page->unitsPerBlock != 0 || page->freeCount >= page->blockCount ||
        (page->freeCount > 0 && page->freeHead % page->unitsPerBlock != 0))
    {
        MemTrap();
        return;
    }
    MoveToFront(cls, page);
    u16* block = Units(page) + unit;
    MemPoisonBytes(block, cls->blockSize);
    WriteLink(block, page->freeHead);
    page->freeHead = u16(unit);
    ++page->freeCount;
    --cls->liveBlocks;
}

u32 MMPoolSmall::GetSize(void* p)
{
    Page* page = OwnerOf(p);
    if (page && page->cls->pool == this)
        return page->cls->blockSize;
    return m_fallback ? m_fallback->GetSize(p) : 0;
}

void MMPoolSmall::Lock()
{
    ++m_lockCount;
}

void MMPoolSmall::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

void MMPoolSmall::Reset()
{
    MemTrap();
}

void MMPoolSmall::Compact()
{
    for (u32 i = 0; i < m_activeCount; ++i)
    {
        SizeClass* cls = m_classes[m_active[i]];
        for (Page* page = cls->head; page;)
        {
            Page* next = page->next;
            if (page->freeCount == page->blockCount)
            {
                Unlink(cls, page);
                --cls->pages;
                ReleasePage(page);
            }
            page = next;
        }
    }
    if (m_fallback)
        m_fallback->Compact();
}

u32 MMPoolSmall::GetBytesInUse()
{
    u64 bytes = 0;
    for (u32 i = 0; i < m_activeCount; ++i)
        for (Page* page = m_classes[m_active[i]]->head; page; page = page->next)
            bytes += page->committedBytes;
    const u32 committed = u32(std::min<u64>(bytes, 0xFFFFFFFFu));
    m_maxCommitted = std::max(m_maxCommitted, committed);
    return committed;
}

u32 MMPoolSmall::GetMaxBytes()
{
    // Pages never shrink while they live: the most ever committed is what is committed now, or
    // more when all-free pages were released since.
    return std::max(m_maxCommitted, GetBytesInUse());
}

u32 MMPoolSmall::GetBlockCount()
{
    u32 blocks = 0;
    for (u32 i = 0; i < m_activeCount; ++i)
        blocks += m_classes[m_active[i]]->liveBlocks;
    return blocks + (m_fallback ? m_fallback->GetBlockCount() : 0);
}

u32 MMPoolSmall::GetMaxBlockCount()
{
    u32 blocks = 0;
    for (u32 i = 0; i < m_activeCount; ++i)
        blocks += m_classes[m_active[i]]->maxLiveBlocks;
    return blocks;
}

u32 MMPoolSmall::GetMemoryMap(PageMapEntry* out, u32 max)
{
    u32 n = 0;
    for (u32 i = 0; i < m_activeCount && n < max; ++i)
    {
        const SizeClass* cls = m_classes[m_active[i]];
        for (Page* page = cls->head; page && n < max; page = page->next)
        {
            PageMapEntry& e = out[n++];
            memset(e.poolName, 0, sizeof e.poolName);
            strncpy(e.poolName, GetName(), sizeof e.poolName - 1);
            e.blockSize = cls->blockSize;
            e.address = reinterpret_cast<uintptr_t>(page->base);
            e.size = ReserveBytes;
            e.committedBytes = page->committedBytes;
            e.blocksInUse = page->blockCount - page->freeCount;
            e.freeBlocks = page->freeCount;
        }
    }
    return n;
}
