#include "core/MemHeap.h"

#include "core/MemLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

#if defined(ES_HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace
{
using BlockHeader = MemHeap::Header;
static_assert(sizeof(BlockHeader) == 16);
constexpr u32 HeaderBytes = MemHeap::HeaderBytes;
constexpr size_t PageBytes = MemHeap::PageBytes;
// Spans start on 64 KB boundaries, so their records would all share one set of the cache. Each new
// span places its record one cache line further in than the last, over this many lines.
constexpr u32 SpanColours = 32;
std::atomic<u32> s_spanColour{0};

constexpr std::array<u32, MemHeap::ClassCount> MakeSlotSizes()
{
    std::array<u32, MemHeap::ClassCount> sizes{};
    u32 n = 0;
    for (u32 s = 32; s <= 256; s += 16)
        sizes[n++] = s;
    for (u32 base = 256; base < MemHeap::MaxSlotSize; base *= 2)
        for (u32 step = 1; step <= 4; ++step)
            sizes[n++] = base + step * (base / 4);
    return sizes;
}
constexpr std::array<u32, MemHeap::ClassCount> s_slotSizes = MakeSlotSizes();
static_assert(s_slotSizes[MemHeap::ClassCount - 1] == MemHeap::MaxSlotSize);

constexpr size_t RoundUp(size_t n, size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

void* MapMemory(size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Fresh memory at `at`, over what was mapped there: writable, or zero pages that cannot be written
// (these take no memory, nor any of the system's commit). False when refused; what was there may
// be gone then.
bool MapOver(void* at, size_t bytes, bool writable)
{
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | (writable ? 0 : MAP_NORESERVE);
    return mmap(at, bytes, protection, flags, -1, 0) != MAP_FAILED;
}

// Where the system cannot populate, the owner's fill faults the pages in as before.
inline void PopulateFilled([[maybe_unused]] void* mapping, [[maybe_unused]] size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    madvise(mapping, bytes, MADV_POPULATE_WRITE);
#endif
}

// System blocks keep their headers poisoned so that an underrun into them is reported.
inline void OpenBytes([[maybe_unused]] const void* p, [[maybe_unused]] size_t n)
{
#if defined(ES_HEAP_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}
inline void CloseBytes([[maybe_unused]] const void* p, [[maybe_unused]] size_t n)
{
#if defined(ES_HEAP_ASAN)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

// A copy of the header in front of p; the bytes are left as they were found.
inline BlockHeader ReadHeader(const void* p)
{
    const auto* h = reinterpret_cast<const BlockHeader*>(static_cast<const char*>(p) - HeaderBytes);
#if defined(ES_HEAP_ASAN)
    const bool poisoned = __asan_address_is_poisoned(h) != 0;
    OpenBytes(h, HeaderBytes);
    BlockHeader copy = *h;
    if (poisoned)
        CloseBytes(h, HeaderBytes);
    return copy;
#else
    return *h;
#endif
}

// Doubly linked lists of spans and huge blocks, newest first.
template <class T> void PushFront(T*& head, T* node)
{
    node->prev = nullptr;
    node->next = head;
    if (head)
        head->prev = node;
    head = node;
}

template <class T> void Unlink(T*& head, T* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
}

inline BlockHeader* HeaderOf(void* p)
{
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - HeaderBytes);
}
} // namespace

// At the start of a huge block's mapping. Live, it is on the heap's list of huge blocks; kept,
// on the list of its class (prev, next) and on the list by age (older, newer).
struct MemHeap::Huge
{
    MemHeap* heap;
    Huge* prev;
    Huge* next;
    Huge* older;
    Huge* newer;
    u64 mapBytes;
    u32 freer; // the thread that freed a kept block: its bytes are likely still in that core's cache
    u32 unused[3];
};
static_assert(sizeof(MemHeap::Huge) % 16 == 0);

struct MemHeap::SysBlock
{
    SysBlock* prev;
    SysBlock* next;
};
static_assert(sizeof(MemHeap::SysBlock) == 16);

namespace
{
constexpr size_t HugeFront = sizeof(MemHeap::Huge) + HeaderBytes;
static_assert(HugeFront == MemHeap::HugeFrontBytes);
// Aligned blocks (32 bytes and more) never sit where a huge block's payload starts.
static_assert(HugeFront % 32 != 0);

// The mapping of a huge block of `size` bytes: its class's size.
size_t HugeMapBytes(u32 size)
{
    const size_t pages = RoundUp(HugeFront + size, PageBytes) / PageBytes;
    return MemHeap::LargeClassPages(MemHeap::LargeClassOf(pages)) * PageBytes;
}

// The largest class a mapping of `bytes` holds whole.
u32 HeldLargeClass(u64 bytes)
{
    const size_t pages = size_t(bytes / PageBytes);
    const u32 c = MemHeap::LargeClassOf(pages);
    return MemHeap::LargeClassPages(c) > pages ? c - 1 : c;
}
// The smallest huge block takes the five pages that the classes start from.
static_assert(RoundUp(HugeFront + MemHeap::MaxSlotSize - HeaderBytes + 1, PageBytes) / PageBytes >= 5);
static_assert(MemHeap::LargeClassOf(RoundUp(HugeFront + MemHeap::MaxBlockSize, PageBytes) / PageBytes) <
              MemHeap::LargeClassCount);
constexpr size_t SysFront = sizeof(MemHeap::SysBlock) + HeaderBytes;

inline MemHeap::SysBlock* SysOf(void* p)
{
    return reinterpret_cast<MemHeap::SysBlock*>(static_cast<char*>(p) - SysFront);
}
inline void* SysPayload(MemHeap::SysBlock* b)
{
    return reinterpret_cast<char*>(b) + SysFront;
}
} // namespace

MemHeap::MemHeap(Source source) : m_source(source) {}

MemHeap::~MemHeap()
{
    Release();
}

u32 MemHeap::SlotSizeOf(u32 sizeClass)
{
    return sizeClass < ClassCount ? s_slotSizes[sizeClass] : 0;
}

void* MemHeap::AllocSlow(u32 size)
{
    if (size == 0)
        size = 1;
    if (size > MaxBlockSize)
        return nullptr;
    if (m_source == Source::System)
        return AllocSystem(size);
    const u64 slotBytes = u64(size) + HeaderBytes;
    if (slotBytes > MaxSlotSize)
        return AllocHuge(size);
    return AllocSmall(size, ClassOf(u32(slotBytes)));
}

void* MemHeap::AllocSmall(u32 size, u32 sizeClass)
{
    Span* span = m_avail[sizeClass];
    if (!span && !(span = NewSpan(sizeClass)))
        return nullptr;
    char* slot;
    if (span->freeCount)
        slot = reinterpret_cast<char*>(span->FreeSlot(--span->freeCount));
    else
    {
        slot = span->Slots() + size_t(span->bumped) * span->slotSize;
        ++span->bumped;
        // A slot where huge blocks start is never handed out (the next one never is such a slot).
        if (IsHole(slot))
        {
            slot += span->slotSize;
            ++span->bumped;
        }
    }
    if (++span->used == span->capacity)
        UnlinkAvail(span);
    auto* h = reinterpret_cast<BlockHeader*>(slot);
    h->owner = span;
    h->size = size;
    h->tag = TagSmall;
    return slot + HeaderBytes;
}

MemHeap::SpanLayout MemHeap::LayOut(size_t colour, u32 slotSize, size_t bytes)
{
    // The slots start on a cache line, as the record does: slots of a multiple of the line then fill
    // whole lines, and no block shares one with more neighbours than its size makes it (a start
    // off the line cost small-block pairs a tenth of their time).
    const size_t record = colour + sizeof(Span);
    size_t slots = (bytes - record) / (slotSize + sizeof(u16));
    while (record + RoundUp(slots * sizeof(u16), 64) + slots * slotSize > bytes)
        --slots;
    return {record + RoundUp(slots * sizeof(u16), 64), u32(slots)};
}

MemHeap::Span* MemHeap::NewSpan(u32 sizeClass)
{
    // At least eight slots, each with its place on the stack, whatever the record's place; and the
    // stack's offsets fit its entries.
    static_assert(RoundUp((SpanColours - 1) * 64 + sizeof(Span) + 64 + 8 * MaxSlotSize, SpanUnit) <=
                  SpanSizeCount * SpanUnit);
    static_assert(SpanSizeCount * SpanUnit / 16 <= 0x10000);
    const u32 slotSize = s_slotSizes[sizeClass];
    const size_t colour = size_t(s_spanColour.fetch_add(1, std::memory_order_relaxed) % SpanColours) * 64;
    const size_t bytes =
        std::max(SpanUnit, RoundUp(colour + sizeof(Span) + 64 + size_t(8) * slotSize, SpanUnit));
    // The addresses of a span given back come first, so that they are not held for nothing.
    char* mapping = nullptr;
    RetiredSpans& retired = m_retired[bytes / SpanUnit - 1];
    if (retired.count)
    {
        char* range = retired.ranges[--retired.count];
        if (MapOver(range, bytes, true))
            mapping = range;
        else
            munmap(range, bytes);
    }
    if (!mapping && !(mapping = static_cast<char*>(MapMemory(bytes))) && DropSpares())
        mapping = static_cast<char*>(MapMemory(bytes));
    if (!mapping)
        return nullptr;
    if (m_populate)
        PopulateFilled(mapping, bytes);
    auto* span = new (mapping + colour) Span;
    span->heap = this;
    span->mapping = mapping;
    PushFront(m_spans, span);
    span->availPrev = span->availNext = nullptr;
    span->freeCount = 0;
    span->bytes = bytes;
    span->slotSize = slotSize;
    const SpanLayout layout = LayOut(colour, slotSize, bytes);
    span->slots = mapping + layout.front;
    span->capacity = layout.slots - HolesBelow(span, layout.slots);
    span->used = 0;
    span->bumped = 0;
    span->sizeClass = sizeClass;
    span->inAvail = 0;
    PushAvail(span);
    m_footprint += bytes;
    return span;
}

u32 MemHeap::HolesBelow(const Span* span, u32 count)
{
    u32 holes = 0;
    for (u32 i = 0; i < count; ++i)
        holes += IsHole(span->Slots() + size_t(i) * span->slotSize);
    return holes;
}

void MemHeap::PushAvail(Span* span)
{
    Span*& head = m_avail[span->sizeClass];
    span->availPrev = nullptr;
    span->availNext = head;
    if (head)
        head->availPrev = span;
    head = span;
    span->inAvail = 1;
}

void MemHeap::UnlinkAvail(Span* span)
{
    if (!span->inAvail)
        return;
    if (span->availPrev)
        span->availPrev->availNext = span->availNext;
    else
        m_avail[span->sizeClass] = span->availNext;
    if (span->availNext)
        span->availNext->availPrev = span->availPrev;
    span->availPrev = span->availNext = nullptr;
    span->inAvail = 0;
}

bool MemHeap::RetireSpan(Span* span)
{
    RetiredSpans& retired = m_retired[span->bytes / SpanUnit - 1];
    if (retired.count == retired.capacity)
    {
        const size_t capacity = std::max<size_t>(PageBytes / sizeof(char*), retired.capacity * 2);
        auto* ranges = static_cast<char**>(MapMemory(capacity * sizeof(char*)));
        if (!ranges)
            return false;
        if (retired.ranges)
        {
            memcpy(ranges, retired.ranges, retired.count * sizeof(char*));
            munmap(retired.ranges, retired.capacity * sizeof(char*));
        }
        retired.ranges = ranges;
        retired.capacity = capacity;
    }
    UnlinkAvail(span);
    Unlink(m_spans, span);
    m_footprint -= span->bytes;
    char* mapping = span->mapping;
    if (MapOver(mapping, span->bytes, false))
        retired.ranges[retired.count++] = mapping;
    else
        munmap(mapping, span->bytes);
    return true;
}

bool MemHeap::DropSpares()
{
    bool dropped = m_keptOldest != nullptr;
    while (m_keptOldest)
        ReleaseKept(m_keptOldest);
    for (u32 i = 0; i < SpanSizeCount; ++i)
    {
        RetiredSpans& retired = m_retired[i];
        dropped |= retired.count != 0;
        for (size_t r = 0; r < retired.count; ++r)
            munmap(retired.ranges[r], (i + 1) * SpanUnit);
        retired.count = 0;
    }
    return dropped;
}

void* MemHeap::AllocHuge(u32 size)
{
    const size_t bytes = HugeMapBytes(size);
    const u32 largeClass = LargeClassOf(bytes / PageBytes);
    // A kept mapping of the class, or of the next (a quarter larger at most), before a new one.
    Huge* huge = TakeKept(largeClass);
    if (!huge && largeClass + 1 < LargeClassCount)
        huge = TakeKept(largeClass + 1);
    if (!huge)
    {
        if (!(huge = static_cast<Huge*>(MapMemory(bytes))) && DropSpares())
            huge = static_cast<Huge*>(MapMemory(bytes));
        if (!huge)
            return nullptr;
        if (m_populate)
            PopulateFilled(huge, HugeFront + size);
        huge->heap = this;
        huge->mapBytes = bytes;
        m_footprint += bytes;
    }
    return MakeLive(huge, size);
}

void* MemHeap::MakeLive(Huge* huge, u32 size)
{
    PushFront(m_huge, huge);
    auto* h = reinterpret_cast<BlockHeader*>(huge + 1);
    h->owner = huge;
    h->size = size;
    h->tag = TagHuge;
    char* payload = reinterpret_cast<char*>(huge) + HugeFront;
    if (!m_live.Insert(reinterpret_cast<uintptr_t>(payload)))
    {
        FreeHuge(huge);
        return nullptr;
    }
    return payload;
}

MemHeap::Huge* MemHeap::TakeKept(u32 largeClass)
{
    Huge* huge = m_kept[largeClass];
    if (!huge)
        return nullptr;
    // A block this thread freed, among the last few of the class, is written without first taking
    // its lines from another core.
    const u32 self = MemLock::CurrentThread();
    u32 looked = 0;
    for (Huge* g = huge; g && looked < 4; g = g->next, ++looked)
        if (g->freer == self)
        {
            huge = g;
            break;
        }
    UnlinkKept(huge, largeClass);
    return huge;
}

void MemHeap::UnlinkKept(Huge* huge, u32 largeClass)
{
    Unlink(m_kept[largeClass], huge);
    (huge->older ? huge->older->newer : m_keptOldest) = huge->newer;
    (huge->newer ? huge->newer->older : m_keptNewest) = huge->older;
    m_keptBytes -= huge->mapBytes;
}

void MemHeap::ReleaseKept(Huge* huge)
{
    UnlinkKept(huge, HeldLargeClass(huge->mapBytes));
    m_footprint -= huge->mapBytes;
    munmap(huge, huge->mapBytes);
}

bool MemHeap::IsLiveHuge(const void* p) const
{
    if (!Readable(p))
        return false;
    const BlockHeader h = ReadHeader(p);
    return h.tag == TagHuge && m_source == Source::Arena && static_cast<const Huge*>(h.owner)->heap == this;
}

bool MemHeap::HugeServes(const void* p, u32 size)
{
    const auto* huge = reinterpret_cast<const Huge*>(static_cast<const char*>(p) - HugeFront);
    const u32 wanted = LargeClassOf(HugeMapBytes(size) / PageBytes);
    const u32 held = HeldLargeClass(huge->mapBytes);
    return IsHugeSize(size) && (held == wanted || held == wanted + 1);
}

namespace
{
std::atomic<u64> s_keptLimit{MemHeap::KeptLargeBytes};
}

void MemHeap::SetKeptLimit(u64 bytes)
{
    s_keptLimit.store(std::min(bytes, KeptLargeBytes), std::memory_order_relaxed);
}

u64 MemHeap::GetKeptLimit()
{
    return s_keptLimit.load(std::memory_order_relaxed);
}

void MemHeap::FreeHuge(Huge* huge)
{
    Unlink(m_huge, huge);
    m_live.Erase(reinterpret_cast<uintptr_t>(reinterpret_cast<char*>(huge) + HugeFront));
    // The oldest go back until this block fits, or until the limit holds (it may have been lowered
    // since the last free) when the block itself is past it.
    const u64 limit = GetKeptLimit();
    const bool keep = huge->mapBytes <= limit;
    while (m_keptBytes + (keep ? huge->mapBytes : 0) > limit)
        ReleaseKept(m_keptOldest);
    if (!keep)
    {
        m_footprint -= huge->mapBytes;
        munmap(huge, huge->mapBytes);
        return;
    }
    // A second free of the block finds no live tag.
    reinterpret_cast<BlockHeader*>(huge + 1)->tag = TagFree;
    huge->freer = MemLock::CurrentThread();
    PushFront(m_kept[HeldLargeClass(huge->mapBytes)], huge);
    huge->older = m_keptNewest;
    huge->newer = nullptr;
    (m_keptNewest ? m_keptNewest->newer : m_keptOldest) = huge;
    m_keptNewest = huge;
    m_keptBytes += huge->mapBytes;
}

void* MemHeap::AllocSystem(u32 size)
{
    auto* block = static_cast<SysBlock*>(std::malloc(SysFront + size));
    if (!block)
        return nullptr;
    if (!m_live.Insert(reinterpret_cast<uintptr_t>(SysPayload(block))))
    {
        std::free(block);
        return nullptr;
    }
    block->prev = nullptr;
    block->next = m_system;
    if (m_system)
    {
        OpenBytes(m_system, SysFront);
        m_system->prev = block;
        CloseBytes(m_system, SysFront);
    }
    m_system = block;
    auto* h = reinterpret_cast<BlockHeader*>(block + 1);
    h->owner = this;
    h->size = size;
    h->tag = TagSystem;
    CloseBytes(block, SysFront);
    m_footprint += SysFront + size;
    return SysPayload(block);
}

void MemHeap::FreeSystem(SysBlock* block)
{
    m_live.Erase(reinterpret_cast<uintptr_t>(SysPayload(block)));
    OpenBytes(block, SysFront);
    const u32 size = reinterpret_cast<BlockHeader*>(block + 1)->size;
    if (block->prev)
    {
        OpenBytes(block->prev, SysFront);
        block->prev->next = block->next;
        CloseBytes(block->prev, SysFront);
    }
    else
        m_system = block->next;
    if (block->next)
    {
        OpenBytes(block->next, SysFront);
        block->next->prev = block->prev;
        CloseBytes(block->next, SysFront);
    }
    m_footprint -= SysFront + size;
    // A second free of the block then finds no live tag (the allocator below may reuse the
    // block's first words, but not the tag at the header's end).
    reinterpret_cast<BlockHeader*>(block + 1)->tag = TagFree;
    std::free(block);
}

void* MemHeap::PlaceAligned(void* block, u32 size, u32 align, bool heapBlock)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) + HeaderBytes;
    auto* aligned = reinterpret_cast<char*>((start + align - 1) & ~uintptr_t(align - 1));
    // Every pointer into system blocks is looked up before its header is read: this one too.
    const BlockHeader enclosing = heapBlock ? ReadHeader(block) : BlockHeader{};
    if (enclosing.tag == TagSystem &&
        !static_cast<MemHeap*>(enclosing.owner)->m_live.Insert(reinterpret_cast<uintptr_t>(aligned)))
        return nullptr;
    auto* h = HeaderOf(aligned);
    h->owner = block;
    h->size = size;
    h->tag = TagAligned;
    return aligned;
}

bool MemHeap::Owns(const void* p) const
{
    if (!p || !Readable(p))
        return false;
    BlockHeader h = ReadHeader(p);
    if (h.tag == TagAligned)
    {
        if (!h.owner || !Readable(h.owner))
            return false;
        h = ReadHeader(h.owner);
    }
    switch (h.tag)
    {
    case TagSmall:
        return m_source == Source::Arena && static_cast<const Span*>(h.owner)->heap == this;
    case TagHuge:
        return m_source == Source::Arena && static_cast<const Huge*>(h.owner)->heap == this;
    case TagSystem:
        return m_source == Source::System && h.owner == this;
    default:
        return false;
    }
}

u32 MemHeap::Size(const void* p) const
{
    return Owns(p) ? ReadHeader(p).size : 0;
}

void* MemHeap::BlockOf(void* p) const
{
    const BlockHeader h = ReadHeader(p);
    return h.tag == TagAligned ? h.owner : p;
}

u32 MemHeap::FreeSlow(void* p)
{
    if (!p || !Readable(p))
        return 0;
    BlockHeader h = ReadHeader(p);
    if (h.tag == TagAligned)
    {
        if (!h.owner || !Readable(h.owner))
            return 0;
        if (m_source == Source::System)
            m_live.Erase(reinterpret_cast<uintptr_t>(p));
        p = h.owner;
        h = ReadHeader(p);
    }
    switch (h.tag)
    {
    case TagSmall:
    {
        auto* span = static_cast<Span*>(h.owner);
        if (m_source != Source::Arena || span->heap != this)
            return 0;
        ReturnSlot(span, HeaderOf(p));
        return h.size;
    }
    case TagHuge:
        if (m_source != Source::Arena || static_cast<Huge*>(h.owner)->heap != this)
            return 0;
        FreeHuge(static_cast<Huge*>(h.owner));
        return h.size;
    case TagSystem:
        if (m_source != Source::System || h.owner != this)
            return 0;
        FreeSystem(SysOf(p));
        return h.size;
    default:
        return 0;
    }
}

void* MemHeap::Realloc(void* p, u32 size)
{
    if (size == 0)
        size = 1;
    if (size > MaxBlockSize || !Owns(p))
        return nullptr;
    const BlockHeader h = ReadHeader(p);
    if (h.tag == TagSmall)
    {
        const u64 slotBytes = u64(size) + HeaderBytes;
        if (slotBytes <= MaxSlotSize && ClassOf(u32(slotBytes)) == static_cast<Span*>(h.owner)->sizeClass)
        {
            HeaderOf(p)->size = size;
            return p;
        }
    }
    else if (h.tag == TagHuge && IsHugeSize(size))
        return ReallocHuge(static_cast<Huge*>(h.owner), size);
    // Moves: aligned blocks, system blocks and changes of size class.
    void* moved = Alloc(size);
    if (!moved)
        return nullptr;
    memcpy(moved, p, std::min(h.size, size));
    Free(p);
    return moved;
}

void* MemHeap::ReallocHuge(Huge* huge, u32 size)
{
    char* payload = reinterpret_cast<char*>(huge) + HugeFront;
    const u32 oldSize = HeaderOf(payload)->size;
    const size_t fit = HugeMapBytes(size);
    if (HugeFront + size <= huge->mapBytes)
    {
        // Shrunk to half its mapping or less: into a kept mapping of its size when there is one
        // (the large one is kept in turn, for the next block that grows: arrays shrink to fit when
        // they are done, and the next ones grow again), else the tail goes back where it is. A
        // block that grows within its mapping stays where it is.
        if (size < oldSize && fit <= huge->mapBytes / 2)
        {
            const u32 fitClass = LargeClassOf(fit / PageBytes);
            Huge* kept = TakeKept(fitClass);
            if (!kept && fitClass + 1 < LargeClassCount)
                kept = TakeKept(fitClass + 1);
            if (kept)
                return MoveInto(kept, huge, size);
            munmap(reinterpret_cast<char*>(huge) + fit, huge->mapBytes - fit);
            m_footprint -= huge->mapBytes - fit;
            huge->mapBytes = fit;
        }
        HeaderOf(payload)->size = size;
        return payload;
    }
    const size_t oldBytes = huge->mapBytes;
    // A kept mapping that holds it comes first: copying into pages already there costs less than
    // the faults of fresh ones.
    Huge* kept = nullptr;
    const u32 fitClass = LargeClassOf(fit / PageBytes);
    for (u32 c = fitClass; c < LargeClassCount && c <= fitClass + 4 && !kept; ++c)
        kept = TakeKept(c);
    if (kept)
        return MoveInto(kept, huge, size);
    // In place where the addresses after the mapping are free; otherwise the system moves its pages
    // (no copy), which takes no more address space than the growth. The set of live blocks has
    // room for the new address beforehand, so that nothing can fail once the pages have moved.
    if (!m_live.Reserve())
        return nullptr;
    void* grown = mremap(huge, oldBytes, fit, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED && DropSpares())
        grown = mremap(huge, oldBytes, fit, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        return nullptr;
    auto* moved = static_cast<Huge*>(grown);
    if (moved != huge)
    {
        m_live.Erase(reinterpret_cast<uintptr_t>(payload));
        payload = reinterpret_cast<char*>(moved) + HugeFront;
        m_live.Insert(reinterpret_cast<uintptr_t>(payload));
        if (moved->prev)
            moved->prev->next = moved;
        else
            m_huge = moved;
        if (moved->next)
            moved->next->prev = moved;
        HeaderOf(payload)->owner = moved;
    }
    moved->mapBytes = fit;
    m_footprint += fit - oldBytes;
    // The caller writes what it grew by: its pages come in by one call, not a fault each.
    const uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(payload) + oldSize, PageBytes);
    const uintptr_t to = RoundUp(reinterpret_cast<uintptr_t>(payload) + size, PageBytes);
    if (m_populate && to > from)
        PopulateFilled(reinterpret_cast<void*>(from), to - from);
    HeaderOf(payload)->size = size;
    return payload;
}

void* MemHeap::MoveInto(Huge* kept, Huge* huge, u32 size)
{
    const char* payload = reinterpret_cast<const char*>(huge) + HugeFront;
    const u32 oldSize = HeaderOf(const_cast<char*>(payload))->size;
    void* moved = MakeLive(kept, size);
    if (!moved)
        return nullptr;
    memcpy(moved, payload, std::min(oldSize, size));
    FreeHuge(huge);
    return moved;
}

bool MemHeap::ValidateSpan(const Span* span) const
{
    if (span->heap != this || span->sizeClass >= ClassCount || span->slotSize != s_slotSizes[span->sizeClass])
        return false;
    const size_t colour = size_t(reinterpret_cast<const char*>(span) - span->mapping);
    const SpanLayout layout = LayOut(colour, span->slotSize, span->bytes);
    const u32 physical = layout.slots;
    if (colour >= SpanColours * 64 || span->Slots() != span->mapping + layout.front ||
        span->capacity != physical - HolesBelow(span, physical) || span->bumped > physical ||
        span->used > span->bumped || span->freeCount > span->bumped)
        return false;
    if ((span->inAvail != 0) != (span->used < span->capacity))
        return false;
    const char* slots = span->Slots();
    const char* end = slots + size_t(span->bumped) * span->slotSize;
    // Each free slot once on the stack.
    std::bitset<SpanSizeCount * SpanUnit / 16> stacked;
    for (u32 i = 0; i < span->freeCount; ++i)
    {
        const u16 step = span->FreeStack()[i];
        const char* slot = slots + (size_t(step) << 4);
        if (slot >= end || size_t(slot - slots) % span->slotSize != 0 ||
            reinterpret_cast<const BlockHeader*>(slot)->tag != TagFree || stacked.test(step))
            return false;
        stacked.set(step);
    }
    if (span->freeCount + span->used + HolesBelow(span, span->bumped) != span->bumped)
        return false;
    u32 inUse = 0;
    for (const char* slot = slots; slot < end; slot += span->slotSize)
    {
        if (IsHole(slot))
            continue;
        const auto* h = reinterpret_cast<const BlockHeader*>(slot);
        if (h->tag == TagSmall || h->tag == TagCached)
        {
            if (h->owner != span || u64(h->size) + HeaderBytes > span->slotSize)
                return false;
            ++inUse;
        }
        else if (h->tag != TagFree)
            return false;
    }
    return inUse == span->used;
}

bool MemHeap::ValidateKept() const
{
    u64 bytes = 0, count = 0;
    const Huge* newer = nullptr;
    for (const Huge* g = m_keptOldest; g; newer = g, g = g->newer)
    {
        if (g->heap != this || g->older != newer ||
            reinterpret_cast<const BlockHeader*>(g + 1)->tag != TagFree || g->mapBytes % PageBytes != 0 ||
            (bytes += g->mapBytes) > KeptLargeBytes)
            return false;
        ++count;
    }
    if (newer != m_keptNewest || bytes != m_keptBytes)
        return false;
    for (u32 c = 0; c < LargeClassCount; ++c)
        for (const Huge* g = m_kept[c]; g; g = g->next)
            if ((g->next && g->next->prev != g) || (!g->prev && g != m_kept[c]) ||
                HeldLargeClass(g->mapBytes) != c || count-- == 0)
                return false;
    return count == 0;
}

bool MemHeap::Validate() const
{
    u64 spans = 0;
    for (const Span* s = m_spans; s; s = s->next)
    {
        if ((s->next && s->next->prev != s) || (!s->prev && s != m_spans) || !ValidateSpan(s))
            return false;
        ++spans;
    }
    for (u32 c = 0; c < ClassCount; ++c)
    {
        u64 n = 0;
        for (const Span* s = m_avail[c]; s; s = s->availNext)
            if (s->sizeClass != c || !s->inAvail || (s->availNext && s->availNext->availPrev != s) ||
                ++n > spans)
                return false;
    }
    for (const Huge* g = m_huge; g; g = g->next)
    {
        const auto* h = reinterpret_cast<const BlockHeader*>(g + 1);
        if (g->heap != this || (g->next && g->next->prev != g) || h->owner != g ||
            !m_live.Contains(reinterpret_cast<uintptr_t>(reinterpret_cast<const char*>(g) + HugeFront)) ||
            (h->tag != TagHuge && h->tag != TagCached) || HugeFront + h->size > g->mapBytes)
            return false;
    }
    if (!ValidateKept())
        return false;
    for (SysBlock* b = m_system; b;)
    {
        OpenBytes(b, SysFront);
        const auto* h = reinterpret_cast<const BlockHeader*>(b + 1);
        const bool ok = h->owner == this && h->tag == TagSystem;
        SysBlock* next = b->next;
        CloseBytes(b, SysFront);
        if (!ok)
            return false;
        if (next)
        {
            OpenBytes(next, SysFront);
            const bool linked = next->prev == b;
            CloseBytes(next, SysFront);
            if (!linked)
                return false;
        }
        b = next;
    }
    return true;
}

void MemHeap::Compact()
{
    for (Span* s = m_spans; s;)
    {
        Span* next = s->next;
        if (s->used == 0 && !RetireSpan(s))
            break;
        s = next;
    }
    while (m_keptOldest)
        ReleaseKept(m_keptOldest);
}

void MemHeap::Release()
{
    m_live.Clear();
    while (m_spans)
    {
        Span* next = m_spans->next;
        munmap(m_spans->mapping, m_spans->bytes);
        m_spans = next;
    }
    while (m_huge)
    {
        Huge* next = m_huge->next;
        munmap(m_huge, m_huge->mapBytes);
        m_huge = next;
    }
    while (m_keptOldest)
    {
        Huge* newer = m_keptOldest->newer;
        munmap(m_keptOldest, m_keptOldest->mapBytes);
        m_keptOldest = newer;
    }
    std::fill(std::begin(m_kept), std::end(m_kept), nullptr);
    m_keptNewest = nullptr;
    m_keptBytes = 0;
    DropSpares();
    for (RetiredSpans& retired : m_retired)
    {
        if (retired.ranges)
            munmap(retired.ranges, retired.capacity * sizeof(char*));
        retired = RetiredSpans{};
    }
    while (m_system)
    {
        OpenBytes(m_system, SysFront);
        SysBlock* next = m_system->next;
        std::free(m_system);
        m_system = next;
    }
    std::fill(std::begin(m_avail), std::end(m_avail), nullptr);
    m_footprint = 0;
}

// ---------------------------------------------------------------------------------------------
// The set of live blocks

void MemHeap::LiveSet::Shard::Lock() const
{
    for (;;)
    {
        if (lock.exchange(1, std::memory_order_acquire) == 0)
            return;
        while (lock.load(std::memory_order_relaxed) != 0)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
}

u64 MemHeap::LiveSet::HashOf(uintptr_t key)
{
    // Blocks are 16-byte aligned; the multiply spreads the rest over the top bits: the highest
    // four pick the shard, the next ones the slot.
    return (u64(key) >> 4) * 0x9E3779B97F4A7C15ull;
}

bool MemHeap::LiveSet::Contains(uintptr_t key) const
{
    const u64 hash = HashOf(key);
    const Shard& shard = m_shards[hash >> 60];
    bool found = false;
    shard.Lock();
    for (size_t i = size_t(hash >> 20) & (shard.capacity - 1); shard.capacity && shard.slots[i];
         i = (i + 1) & (shard.capacity - 1))
        if (shard.slots[i] == key)
        {
            found = true;
            break;
        }
    shard.Unlock();
    return found;
}

bool MemHeap::LiveSet::Insert(uintptr_t key)
{
    const u64 hash = HashOf(key);
    Shard& shard = m_shards[hash >> 60];
    for (;;)
    {
        shard.Lock();
        if ((shard.count + 1) * 2 <= shard.capacity)
        {
            size_t i = size_t(hash >> 20) & (shard.capacity - 1);
            while (shard.slots[i])
                i = (i + 1) & (shard.capacity - 1);
            shard.slots[i] = key;
            ++shard.count;
            shard.Unlock();
            return true;
        }
        shard.Unlock();
        if (!Grow(shard))
            return false;
    }
}

bool MemHeap::LiveSet::Reserve()
{
    for (Shard& shard : m_shards)
        for (;;)
        {
            shard.Lock();
            const bool room = (shard.count + 1) * 2 <= shard.capacity;
            shard.Unlock();
            if (room)
                break;
            if (!Grow(shard))
                return false;
        }
    return true;
}

bool MemHeap::LiveSet::Grow(Shard& shard)
{
    // At most half full: a table twice the size, mapped without the lock held.
    shard.Lock();
    const size_t want = std::max<size_t>(PageBytes / sizeof(uintptr_t), shard.capacity * 2);
    shard.Unlock();
    auto* grown = static_cast<uintptr_t*>(MapMemory(want * sizeof(uintptr_t)));
    if (!grown)
        return false;
    shard.Lock();
    uintptr_t* old = shard.slots;
    const size_t oldCapacity = shard.capacity;
    if (oldCapacity >= want)
    {
        // Another thread grew it meanwhile.
        shard.Unlock();
        munmap(grown, want * sizeof(uintptr_t));
        return true;
    }
    for (size_t i = 0; i < oldCapacity; ++i)
        if (const uintptr_t k = old[i])
        {
            size_t j = size_t(HashOf(k) >> 20) & (want - 1);
            while (grown[j])
                j = (j + 1) & (want - 1);
            grown[j] = k;
        }
    shard.slots = grown;
    shard.capacity = want;
    shard.Unlock();
    if (old)
        munmap(old, oldCapacity * sizeof(uintptr_t));
    return true;
}

void MemHeap::LiveSet::Erase(uintptr_t key)
{
    const u64 hash = HashOf(key);
    Shard& shard = m_shards[hash >> 60];
    shard.Lock();
    const size_t mask = shard.capacity - 1;
    size_t i = size_t(hash >> 20) & mask;
    while (shard.capacity && shard.slots[i] && shard.slots[i] != key)
        i = (i + 1) & mask;
    if (shard.capacity && shard.slots[i])
    {
        // Later keys of the run move back into the hole, so that every probe still ends at a gap.
        size_t hole = i;
        for (size_t j = (i + 1) & mask; shard.slots[j]; j = (j + 1) & mask)
        {
            const size_t home = size_t(HashOf(shard.slots[j]) >> 20) & mask;
            // The key stays when its home lies cyclically in (hole, j].
            if (((j - home) & mask) < ((j - hole) & mask))
                continue;
            shard.slots[hole] = shard.slots[j];
            hole = j;
        }
        shard.slots[hole] = 0;
        --shard.count;
    }
    shard.Unlock();
}

void MemHeap::LiveSet::Clear()
{
    for (Shard& shard : m_shards)
    {
        shard.Lock();
        uintptr_t* slots = shard.slots;
        const size_t capacity = shard.capacity;
        shard.slots = nullptr;
        shard.capacity = shard.count = 0;
        shard.Unlock();
        if (slots)
            munmap(slots, capacity * sizeof(uintptr_t));
    }
}
