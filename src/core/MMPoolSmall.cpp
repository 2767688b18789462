/*
 * Serves small blocks from pages that each belong to one size class, in steps of 4 bytes, and
 * passes larger requests to a fallback heap. A page map shared by the pools leads from an address
 * to its page, which is how Free and GetSize recognise their blocks. Within a page, free blocks
 * form a list of 16-bit unit indices stored in the blocks themselves. Threads keep bins of blocks
 * in caches; Refill and Flush move batches between bins and pages under m_poolLock, which also
 * covers the page lists and class counts. Locking the pool takes the caches out of use.
 */
#include "core/MMPoolSmall.h"

#include "core/MemVirtual.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Enters page as owner of the 64 KB chunk at reservation, or clears the entry when page is null.
// The chunk number's upper bits choose a leaf and its low LeafBits the slot in it. False means
// that the address lies beyond the map or no leaf could be mapped, and then nothing was stored.
bool MMPoolSmall::SetOwner(const void* reservation, Page* page)
{
    const u64 chunk = reinterpret_cast<uintptr_t>(reservation) >> 16;
    if ((chunk >> LeafBits) >= std::size(s_pageMap))
        return false;
    std::atomic<PageLeaf*>& slot = s_pageMap[chunk >> LeafBits];
    PageLeaf* leaf = slot.load(std::memory_order_acquire);
    if (!leaf)
    {
        auto* fresh = static_cast<PageLeaf*>(MemReserve(sizeof(PageLeaf)));
        if (!fresh || !MemCommit(fresh, sizeof(PageLeaf)))
            return false;
        // Two threads may map the same leaf at once. The loser finds the winner's leaf in the
        // variable, where the failed exchange put it, and releases its own.
        if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel))
            leaf = fresh;
        else
            MemRelease(fresh, sizeof(PageLeaf));
    }
    leaf->owner[chunk & (LeafCount - 1)].store(page, std::memory_order_release);
    return true;
}

void MMPoolSmall::ShutdownPageMap()
{
    MemLibraryScope library;
    for (std::atomic<PageLeaf*>& slot : s_pageMap)
        if (PageLeaf* leaf = slot.exchange(nullptr))
            MemRelease(leaf, sizeof(PageLeaf));
}

namespace
{
using Page = MMPoolSmall::Page;
using SizeClass = MMPoolSmall::SizeClass;

// Blocks start one MemPageBytes into the reservation; the part before them is not committed. A
// unit is 2 bytes.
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

namespace
{
using PoolScope = MemLockScope;
} // namespace

MMPoolSmall::MMPoolSmall(const char* name, u32 noLock)
    : MMPoolBase(MMPoolTag_Small, name, true, noLock != 0), m_fallback(MMPoolHeap::Create(name, 0, noLock))
{
#if !defined(ES_HEAP_ASAN)
    m_cacheSlot = MemClaimCacheSlot();
    // m_fastSlot follows m_cacheSlot only while the pool is unlocked; Lock replaces it with
    // MemNoCacheSlot.
    m_fastSlot.store(m_cacheSlot);
#endif
}

MMPoolSmall::ThreadCache* MMPoolSmall::AttachCache()
{
    return static_cast<ThreadCache*>(
        m_caches.Attach(m_cacheSlot, this, sizeof(ThreadCache), m_poolLock, &GiveBack));
}

void MMPoolSmall::GiveBack(MemThreadCache* c)
{
    auto* cache = static_cast<ThreadCache*>(c);
    auto* pool = static_cast<MMPoolSmall*>(cache->pool);
    // Flush takes the same lock again inside this scope, so the lock has to allow re-entry by its
    // holder.
    PoolScope lock(pool->m_poolLock);
    for (u32 i = 0; i < ClassCount; ++i)
        pool->Flush(cache, i, cache->counts[i]);
    pool->m_caches.Unlink(cache);
}

// Returns the oldest count blocks of a bin to their pages. Allocation pops from the other end, so
// the most recently freed blocks stay cached.
void MMPoolSmall::Flush(ThreadCache* cache, u32 index, u32 count)
{
    MemOwnedCount& held = cache->counts[index];
    void** bin = cache->bins[index];
    count = std::min<u32>(count, held);
    if (!count)
        return;
    PoolScope lock(m_poolLock);
    for (u32 i = 0; i < count; ++i)
    {
        Page* page = OwnerOf(bin[i]);
        u32 unit;
        // A pointer that fails the check is dropped from the bin without touching a page.
        if (page && BlockOf(page, bin[i], unit))
            GiveBlock(page, unit);
    }
    held -= count;
    // With 5 held and 2 flushed, entries 2 to 4 move down to 0 to 2.
    memmove(bin, bin + count, held * sizeof bin[0]);
}

// Fills an empty bin with up to CacheBatch blocks. A partial batch is a success; running out of
// memory does not trap here, since TakeBlock is told not to.
bool MMPoolSmall::Refill(ThreadCache* cache, u32 index)
{
    MemOwnedCount& count = cache->counts[index];
    PoolScope lock(m_poolLock);
    while (count < CacheBatch)
    {
        void* p = TakeBlock(index, false);
        if (!p)
            break;
        cache->bins[index][count++] = p;
    }
    return count > 0;
}

void* MMPoolSmall::AllocCachedSlow(u32 size)
{
    // For size 0 the subtraction wraps to the largest value, so the same comparison also turns
    // zero away.
    if (m_cacheSlot == MemNoCacheSlot || size - 1 >= MaxBlockSize ||
        m_lockCount.load(std::memory_order_relaxed) > 0)
        return nullptr;
    ThreadCache* cache = OwnCache();
    if (!cache && !(cache = AttachCache()))
        return nullptr;
    // The same class as Alloc computes: size 10 gives 9 >> 2 = 2, and there 13 / 4 - 1 = 2, the
    // class of 12-byte blocks.
    const u32 index = (size - 1) >> 2;
    MemOwnedCount& count = cache->counts[index];
    if (!count && !Refill(cache, index))
        return nullptr;
    return cache->bins[index][--count];
}

bool MMPoolSmall::FreeCachedSlow(void* p)
{
    if (m_cacheSlot == MemNoCacheSlot)
        return false;
    Page* page = OwnerOf(p);
    // False leaves p untouched. A block of the fallback heap has no page of this pool and ends
    // here.
    if (!page || page->pool != this)
        return false;
    return FreeCachedSlow(p, page);
}

// Puts a block into this thread's bin. A misuse that trapped also returns true, meaning the
// pointer has been dealt with and must not be freed another way.
bool MMPoolSmall::FreeCachedSlow(void* p, Page* page)
{
    ThreadCache* cache = OwnCache();
    if (!cache && !(cache = AttachCache()))
        return false;
    const u32 index = page->cls->index;
    MemOwnedCount& count = cache->counts[index];
    void** bin = cache->bins[index];
    const u64 offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(Units(page));
    // An address before the first block wraps to a huge offset and fails the range test. The
    // multiplication replaces a remainder: divisor is 2^64 / blockSize rounded up, and the wrapped
    // product stays below it only for multiples of the size. For 4-byte blocks divisor is 2^62:
    // offset 8 wraps to 0 and passes, offset 6 gives 2^63 and fails.
    bool misuse = m_lockCount.load(std::memory_order_relaxed) > 0 || offset >= u64(TotalUnits(page)) * 2 ||
                  offset * page->cls->divisor > page->cls->divisor - 1;
    // A cached block carries this mark, derived from its own address, in its first 4 bytes; the
    // smallest block is just large enough. Live data may equal the mark by chance, so a match only
    // starts a search of the bin, and finding the pointer there proves a double free.
    const u32 mark = u32(reinterpret_cast<uintptr_t>(p) >> 2) ^ 0x5EEDF00Du;
    u32 word;
    memcpy(&word, p, sizeof word);
    bool twice = false;
    if (!misuse && word == mark)
        for (u32 i = 0; i < count; ++i)
            twice |= bin[i] == p;
    if (misuse || twice)
    {
        MemTrap();
        return true;
    }
    // Room has to be made before the push, since the bin has no slot beyond CacheCapacity.
    if (count == CacheCapacity)
        Flush(cache, index, CacheBatch);
    memcpy(p, &mark, sizeof mark);
    bin[count++] = p;
    return true;
}

MMPoolSmall::~MMPoolSmall()
{
    // The library lock is taken before the pool lock.
    MemLibraryScope library;
    PoolScope lock(m_poolLock);
    // Threads' caches leave with the pool; what they hold goes with its pages.
    m_caches.DetachAll([](MemThreadCache*) {});
    MemReleaseCacheSlot(m_cacheSlot);
    for (u32 i = 0; i < m_activeCount; ++i)
    {
        SizeClass* cls = m_classes[m_active[i]];
        for (Page* page = cls->head; page;)
        {
            // The link is read first, because both branches free the page's record.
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

// The map entry is cleared before the range is released, so that whatever is mapped there next
// does not lead to this page. Taking the page off its class list is left to the caller.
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
    // SetOwner comes last, so a failure anywhere in this chain leaves no map entry to undo.
    if (!reservation || !page || !MemCommit(reservation + MemPageBytes, MemPageBytes) ||
        !SetOwner(reservation, page))
    {
        MemRelease(reservation, ReserveBytes);
        MemPrivateFree(page);
        return nullptr;
    }
    page->base = reservation;
    page->pool = this;
    page->blocks = reservation + MemPageBytes;
    page->divisor = cls->divisor;
    page->classIndex = cls->index;
    page->cls = cls;
    page->prev = nullptr;
    page->unitsPerBlock = cls->blockSize / 2;
    page->committedBytes = MemPageBytes;
    // Rounded down to whole blocks. With 4096-byte pages and 12-byte blocks, 2048 units of 6 per
    // block give 341 blocks and 2046 units.
    page->totalUnits = MemPageBytes / 2 / page->unitsPerBlock * page->unitsPerBlock;
    page->blockCount = page->totalUnits / page->unitsPerBlock;
    page->freeHead = 0;
    page->freeCount = u16(page->blockCount);
    u16* units = Units(page);
    MemPoisonBytes(units, size_t(page->totalUnits) * 2);
    // Each block links to its neighbour. The last one's link points just past the end and is not
    // followed, because freeCount reaches zero first.
    for (u32 b = 0; b < page->blockCount; ++b)
        WriteLink(units + b * page->unitsPerBlock, u16((b + 1) * page->unitsPerBlock));
    page->next = cls->head;
    if (cls->head)
        cls->head->prev = page;
    cls->head = page;
    ++cls->pages;
    return page;
}

// Commits one more page of memory behind the blocks. False means the page is at its limit or
// memory was refused, and its fields are unchanged.
bool MMPoolSmall::Grow(Page* page)
{
    if (page->committedBytes + MemPageBytes > MaxCommittedBytes)
        return false;
    if (!MemCommit(page->base + MemPageBytes + page->committedBytes, MemPageBytes))
        return false;
    page->committedBytes += MemPageBytes;
    const u32 oldBlocks = page->blockCount;
    // Computed from the whole committed size, so a block may straddle two commits: with 4096-byte
    // pages and 12-byte blocks, three pages hold 1024 blocks, not three times 341.
    const u32 totalUnits = page->committedBytes / 2 / page->unitsPerBlock * page->unitsPerBlock;
    // FreeCachedSlow tests an address against this bound without holding the pool lock, hence the
    // atomic store.
    std::atomic_ref<u32>(page->totalUnits).store(totalUnits, std::memory_order_relaxed);
    page->blockCount = totalUnits / page->unitsPerBlock;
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

// A page without a predecessor is the list head. The class's page count is not changed here.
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
    // Unlink also clears prev, which the new head needs to be null.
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
        // Without a fallback heap the request's result stays as the caller set it.
        if (m_fallback)
            m_fallback->Alloc(request);
        return;
    }
    PoolScope lock(m_poolLock);
    request.result = TakeBlock((request.size + 3) / 4 - 1, true);
}

// Takes a block of class index from a page, making the class and the page on first need. The
// caller holds m_poolLock; trap says whether running out is reported or just returned as null.
void* MMPoolSmall::TakeBlock(u32 index, bool trap)
{
    SizeClass* cls = m_classes[index];
    if (!cls)
    {
        cls = static_cast<SizeClass*>(MemPrivateAlloc(sizeof(SizeClass)));
        if (!cls)
            return nullptr;
        *cls = SizeClass{this, index, (index + 1) * 4, 0, 0, 0, nullptr, ~u64(0) / ((index + 1) * 4) + 1};
        m_classes[index] = cls;
        // m_active lists the classes in use, so that walks over the pool skip the empty slots of
        // m_classes.
        m_active[m_activeCount++] = u8(index);
    }
    Page* page = cls->head;
    // Passes over pages that have neither a free block nor room to grow. A full page that can
    // still grow ends the search, so growing is preferred to a new reservation.
    while (page && page->freeCount == 0 && page->committedBytes + MemPageBytes > MaxCommittedBytes)
        page = page->next;
    // The order matters: a page is found or made, moved to the front so the next call meets it
    // first, and grown only if it has no free block.
    if ((!page && !(page = NewPage(cls))) || (MoveToFront(cls, page), page->freeCount == 0 && !Grow(page)))
    {
        if (trap)
            MemTrap();
        return nullptr;
    }
    u16* block = Units(page) + page->freeHead;
    // The link has to be read before the block goes to its user, whose data will overwrite it.
    page->freeHead = ReadLink(block);
    --page->freeCount;
    MemUnpoisonBytes(block, cls->blockSize);
    if (++cls->liveBlocks > cls->maxLiveBlocks)
        cls->maxLiveBlocks = cls->liveBlocks;
    return block;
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
    // Blocks above the size limit came from the fallback heap and have no page of this pool, so
    // they are freed there with their kind.
    if (!page || page->pool != this)
    {
        if (m_fallback)
            m_fallback->Free(p, freeKind);
        else
            MemTrap();
        return;
    }
    PoolScope lock(m_poolLock);
    u32 unit;
    if (!BlockOf(page, p, unit))
    {
        MemTrap();
        return;
    }
    GiveBlock(page, unit);
}

// Accepts p only as the start of a block on a page that has some block taken; if all are free, the
// free must be a repeat. For 12-byte blocks, offset 24 is unit 12, a multiple of 6, while offset
// 20 is unit 10 and is refused. The free-list head is checked too, since overwritten links could
// have damaged it. unit is written even on false.
bool MMPoolSmall::BlockOf(Page* page, void* p, u32& unit)
{
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(Units(page));
    unit = u32((address - first) / 2);
    return address >= first && (address - first) % 2 == 0 && unit < page->totalUnits &&
           unit % page->unitsPerBlock == 0 && page->freeCount < page->blockCount &&
           (page->freeCount == 0 || page->freeHead % page->unitsPerBlock == 0);
}

// Pushes the block onto its page's free list and brings the page forward, so this block is the
// next one taken from the class. The caller holds m_poolLock and has checked unit with BlockOf.
void MMPoolSmall::GiveBlock(Page* page, u32 unit)
{
    SizeClass* cls = page->cls;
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
    // The class size is returned, not the requested one: a 10-byte request reports 12.
    if (page && page->pool == this)
        return page->cls->blockSize;
    return m_fallback ? m_fallback->GetSize(p) : 0;
}

void MMPoolSmall::Lock()
{
    ++m_lockCount;
    // Withdrawing the slot sends threads to the slower routes, which look at m_lockCount.
    m_fastSlot.store(MemNoCacheSlot);
}

void MMPoolSmall::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    // Locks nest, so only the outermost unlock brings the caches back.
    if (--m_lockCount == 0)
        m_fastSlot.store(m_cacheSlot);
}

void MMPoolSmall::Reset()
{
    MemTrap();
}

void MMPoolSmall::Compact()
{
    PoolScope lock(m_poolLock);
    for (u32 i = 0; i < m_activeCount; ++i)
    {
        SizeClass* cls = m_classes[m_active[i]];
        for (Page* page = cls->head; page;)
        {
            Page* next = page->next;
            // Blocks waiting in a thread's cache count as taken and keep their page alive.
            if (page->freeCount == page->blockCount)
            {
                // Unlinking comes first, because ReleasePage frees the record that holds the
                // links.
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

// Counts committed page memory, not block sizes, and leaves out the fallback heap. It also updates
// the peak that GetMaxBytes reads.
u32 MMPoolSmall::GetBytesInUse()
{
    PoolScope lock(m_poolLock);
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
    PoolScope lock(m_poolLock);
    // Signed, because threads change their cache counts without the pool lock; a sum taken
    // meanwhile can dip below zero and is then reported as zero.
    s64 blocks = 0;
    for (u32 i = 0; i < m_activeCount; ++i)
        blocks += m_classes[m_active[i]]->liveBlocks;
    // Blocks in the threads' caches are taken from pages but in use by no one.
    for (const MemThreadCache* cache = m_caches.Head(); cache; cache = cache->next)
        for (const MemOwnedCount& count : static_cast<const ThreadCache*>(cache)->counts)
            blocks -= count;
    return u32(std::max<s64>(blocks, 0)) + (m_fallback ? m_fallback->GetBlockCount() : 0);
}

// Adds the peak of each class. These may have occurred at different times, so the sum can exceed
// the most blocks ever taken at once. Cached blocks are included, those of the fallback heap are
// not.
u32 MMPoolSmall::GetMaxBlockCount()
{
    PoolScope lock(m_poolLock);
    u32 blocks = 0;
    for (u32 i = 0; i < m_activeCount; ++i)
        blocks += m_classes[m_active[i]]->maxLiveBlocks;
    return blocks;
}

u32 MMPoolSmall::GetMemoryMap(PageMapEntry* out, u32 max)
{
    PoolScope lock(m_poolLock);
    u32 n = 0;
    // The list ends quietly when out is full, so a result equal to max may be incomplete.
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
            // Includes blocks that sit in thread caches, unlike GetBlockCount.
            e.blocksInUse = page->blockCount - page->freeCount;
            e.freeBlocks = page->freeCount;
        }
    }
    return n;
}
