#pragma once
// A private heap: the block store behind each heap pool and behind the memory library's own
// records. Not serialised; its owner serialises it (the library lock or a single thread).
//
// Two sources of memory:
// - Arena: size-class spans mapped from the system, huge blocks mapped one by one. Each block has
//   a 16-byte header with its exact size, so Size() is what was asked for. A freed huge block's
//   mapping is kept, up to KeptLargeBytes in all, for the next request of its size class: mapping
//   and faulting in fresh pages costs far more than the request itself. Compact() gives every
//   kept mapping back. A huge block that grows takes its new size's mapping only: its pages move
//   with it, never copied, when the addresses after it are taken.
// - System: every block comes straight from the C runtime (with the same exact-size header), so
//   that the address sanitizer sees each one; used by sanitizer builds.
// Both keep every block reachable from the heap, so Release() drops them all at once.
//
// A header is read only where the heap knows the memory is there: a freed huge block may be
// unmapped, and a freed system block given back to the C runtime. So the heap keeps a set of the
// live blocks that could be such a block: every huge block and every system block. No small block
// sits at the offset in its page where huge blocks start (HugeFrontBytes), and a pointer at that
// offset (any pointer, for the system source) is looked up there before its header is touched.
// A span that Compact() gives back keeps its addresses, mapped to zero pages that cannot be
// written and cost no memory, so that the header of a block freed before stays readable (as no
// block) at no cost to the free path; the next span of its size takes those addresses again.
#include "core/Types.h"

#include <atomic>
#include <bit>
#include <cstddef>

#if !defined(ES_HEAP_ASAN)
#if defined(__SANITIZE_ADDRESS__)
#define ES_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ES_HEAP_ASAN 1
#endif
#endif
#endif

class MemHeap
{
public:
    enum class Source : u8
    {
        Arena,
        System,
    };

    // The source that pools of this build use: the C runtime under the sanitizers.
    static constexpr Source DefaultSource()
    {
#if defined(ES_SANITIZED)
        return Source::System;
#else
        return Source::Arena;
#endif
    }

    // Largest block any heap serves; larger requests fail.
    static constexpr u32 MaxBlockSize = 0xFFFFFF00u;

    explicit MemHeap(Source source = DefaultSource());
    ~MemHeap();
    MemHeap(const MemHeap&) = delete;
    MemHeap& operator=(const MemHeap&) = delete;

    // A block of exactly `size` bytes (at least 1), 16-byte aligned; null when the system refuses.
    void* Alloc(u32 size)
    {
        // The common case inline: a small block from the free slots of its class's current span.
        if (size - 1 < MaxSmallPayload && m_source == Source::Arena)
            if (Span* span = m_avail[ClassOf(size + HeaderBytes)]; span && span->freeCount)
            {
                Header* h = span->FreeSlot(--span->freeCount);
                if (++span->used == span->capacity)
                    UnlinkAvail(span);
                h->owner = span;
                h->size = size;
                h->tag = TagSmall;
                return h + 1;
            }
        return AllocSlow(size);
    }
    // Resizes in place or moves; null when refused, and `p` stays valid. `p` must be a live block.
    void* Realloc(void* p, u32 size);
    // False when `p` is not a live block of this heap (nothing is changed then).
    bool Free(void* p)
    {
        return FreeSized(p) != 0;
    }
    // Frees `p` and answers the size of the block that held it (of the enclosing block, for an
    // aligned block); 0 when `p` is not a live block of this heap.
    u32 FreeSized(void* p)
    {
#if !defined(ES_HEAP_ASAN)
        // The common case inline: a small block of this heap back among its span's free slots. (Under
        // the address sanitizer headers are read through the checked path.)
        if (p && m_source == Source::Arena && !AtHugeOffset(p))
        {
            Header* h = static_cast<Header*>(p) - 1;
            if (h->tag == TagSmall)
                if (auto* span = static_cast<Span*>(h->owner); span->heap == this)
                {
                    ReturnSlot(span, h);
                    return h->size;
                }
        }
#endif
        return FreeSlow(p);
    }
    // The bytes usable from `p` (the size asked for); 0 when `p` is not a live block of this heap.
    u32 Size(const void* p) const;
    // The block that holds `p`: the enclosing block of an aligned block, otherwise `p` itself.
    void* BlockOf(void* p) const;
    // Whether `p` is a live block of this heap (its header says so).
    bool Owns(const void* p) const;
    // Whether the header in front of `p` may be read: true unless `p` could be a block whose memory
    // went back to the system and is not a live block of this heap. Any thread may ask.
    bool Readable(const void* p) const
    {
        return (m_source == Source::Arena && !AtHugeOffset(p)) ||
               m_live.Contains(reinterpret_cast<uintptr_t>(p));
    }
    // Where a huge block's payload starts in its first page; no small block starts there.
    static constexpr u32 HugeFrontBytes = 80;
    static bool AtHugeOffset(const void* p)
    {
        return (reinterpret_cast<uintptr_t>(p) & (PageBytes - 1)) == HugeFrontBytes;
    }
    // Walks every span and block checking headers, free slots and links.
    bool Validate() const;
    // Returns spans that hold no block, and every kept huge mapping, to the system.
    void Compact();
    // Drops every block at once; the heap stays usable.
    void Release();

    Source GetSource() const
    {
        return m_source;
    }
    // Bytes currently mapped or taken from the C runtime for blocks (headers, slack and kept huge
    // mappings included).
    u64 GetFootprint() const
    {
        return m_footprint;
    }
    // Bytes of freed huge blocks' mappings kept for reuse; never above KeptLargeBytes, nor above
    // the kept limit after a free.
    u64 GetKeptBytes() const
    {
        return m_keptBytes;
    }

    // An aligned block inside a block of this heap of at least size + align bytes: writes the
    // header that lets Free, Size and Realloc find the enclosing block. align is a power of two
    // above 16. Null when the system refuses memory to register it (the block stays the caller's).
    // A block of another pool kind (heapBlock false) has no header of ours to read.
    static void* PlaceAligned(void* block, u32 size, u32 align, bool heapBlock = true);

    // Size classes of the arena (slot sizes include the 16-byte header); exposed for tests.
    static constexpr u32 ClassCount = 43;
    static constexpr u32 MaxSlotSize = 32768;
    // Slot sizes step by 16 up to 256 bytes, then by a quarter of each power of two.
    static constexpr u32 ClassOf(u32 slotBytes)
    {
        if (slotBytes <= 256)
            return slotBytes <= 32 ? 0 : (slotBytes + 15) / 16 - 2;
        const u32 b = u32(std::bit_width(slotBytes - 1));
        return 15 + (b - 9) * 4 + ((slotBytes - 1) >> (b - 3)) - 4;
    }
    static u32 SlotSizeOf(u32 sizeClass);

    // Huge blocks' mappings come in classes of four steps per doubling of their page count, so
    // that a kept mapping serves any later request of its class.
    static constexpr size_t PageBytes = 4096;
    static constexpr u32 LargeClassCount = 72;
    // The class of the smallest mapping that holds `pages` pages (at least 5).
    static constexpr u32 LargeClassOf(size_t pages)
    {
        const u32 shift = u32(std::bit_width(pages - 1)) - 3;
        return shift * 4 + u32((pages + (size_t(1) << shift) - 1) >> shift) - 5;
    }
    static constexpr size_t LargeClassPages(u32 largeClass)
    {
        return size_t(largeClass % 4 + 5) << (largeClass / 4);
    }
    // Mappings of freed huge blocks kept at most, in all; a free past it gives the oldest back.
    static constexpr u64 KeptLargeBytes = u64(64) << 20;
    // The bound every heap of the process keeps to, KeptLargeBytes unless lowered: a process whose
    // peak memory counts for more than fast reuse keeps less. A free past it gives the oldest back.
    static void SetKeptLimit(u64 bytes);
    static u64 GetKeptLimit();
    // For an owner that writes every block as it hands it out (a pool's fill): the pages of a
    // fresh huge block, and of a fresh span, are faulted in by one call, not one fault a page.
    void PopulateNewMappings()
    {
        m_populate = true;
    }

    // For a cache in front of the heap that holds freed huge blocks itself (marked TagCached, as
    // they stay on the heap's list of live huge blocks): whether a request of `size` bytes is a
    // huge block; whether `p` is a live huge block of this heap; whether the held huge block `p`
    // serves a request of `size` bytes as a kept mapping would.
    static constexpr bool IsHugeSize(u32 size)
    {
        return u64(size) + HeaderBytes > MaxSlotSize;
    }
    bool IsLiveHuge(const void* p) const;
    static bool HugeServes(const void* p, u32 size);

    // The 16 bytes directly in front of every block the heap hands out.
    struct Header
    {
        void* owner; // Span, Huge, the heap (system blocks) or, for aligned blocks, the enclosing block
        u32 size;
        u32 tag;
    };
    static constexpr u32 HeaderBytes = sizeof(Header);
    static_assert(offsetof(Header, tag) == offsetof(Header, size) + 4); // one store writes both
    static constexpr u32 TagSmall = 'HBLK';
    static constexpr u32 TagHuge = 'HHUG';
    static constexpr u32 TagSystem = 'HSYS';
    static constexpr u32 TagFree = 'HFRE';
    static constexpr u32 TagAligned = 'HALN';
    // A block a pool keeps in a thread's cache: taken from the heap, but no one's.
    static constexpr u32 TagCached = 'HCAC';

    // The record at the front of a span of slots of one size class. What every allocation and free
    // reads comes first, in one cache line. The free slots follow the record, as a stack of their
    // offsets (in 16-byte steps from the first slot): a block is handed out again without reading
    // anything from its own memory, which the cache has likely lost since it was freed.
    struct alignas(64) Span
    {
        MemHeap* heap;
        char* slots; // the first slot, after the stack
        u32 slotSize;
        u32 capacity;
        u32 used;
        u32 bumped; // slots handed out at least once, from the front
        u32 freeCount;
        u32 sizeClass;
        u32 inAvail;
        Span* availPrev;
        Span* availNext;
        Span* prev;
        Span* next;
        char* mapping; // the start of the span's memory: the record is placed a little way in
        u64 bytes;

        char* Slots() { return slots; }
        const char* Slots() const { return slots; }
        u16* FreeStack() { return reinterpret_cast<u16*>(this + 1); }
        const u16* FreeStack() const { return reinterpret_cast<const u16*>(this + 1); }
        Header* FreeSlot(u32 index)
        {
            return reinterpret_cast<Header*>(slots + (size_t(FreeStack()[index]) << 4));
        }
        void PushFree(Header* h)
        {
            FreeStack()[freeCount++] = u16((reinterpret_cast<char*>(h) - slots) >> 4);
        }
    };
    struct Huge;
    struct SysBlock;

private:
    static constexpr u32 MaxSmallPayload = MaxSlotSize - HeaderBytes;

    void* AllocSlow(u32 size);
    u32 FreeSlow(void* p);
    void* AllocSmall(u32 size, u32 sizeClass);
    void* AllocHuge(u32 size);
    void* AllocSystem(u32 size);
    Span* NewSpan(u32 sizeClass);
    // Where a span's slots start in its mapping (past its record and the stack of its free slots)
    // and how many fit, for a record `colour` bytes in.
    struct SpanLayout
    {
        size_t front;
        u32 slots;
    };
    static SpanLayout LayOut(size_t colour, u32 slotSize, size_t bytes);
    // Puts a small block back on its span. A span left with no block is handed out from the front
    // again, as a new one: its next blocks follow each other in memory instead of in the order of
    // the frees, so that a large structure built again lies in order. Its slots keep the tag of a
    // freed block.
    void ReturnSlot(Span* span, Header* h)
    {
        h->tag = TagFree;
        if (span->used == span->capacity)
            PushAvail(span);
        if (--span->used == 0)
        {
            span->freeCount = 0;
            span->bumped = 0;
            return;
        }
        span->PushFree(h);
    }
    void UnlinkAvail(Span* span);
    void PushAvail(Span* span);
    // Slots whose payload would sit where huge blocks start are holes, never handed out, so that a
    // pointer there is a huge block or none at all.
    static bool IsHole(const char* slot)
    {
        return AtHugeOffset(slot + HeaderBytes);
    }
    static u32 HolesBelow(const Span* span, u32 count);
    void FreeHuge(Huge* huge);
    // A mapping made a live block of `size` bytes; null, and the mapping kept or given back, when
    // the system refuses memory to register it.
    void* MakeLive(Huge* huge, u32 size);
    // A live huge block moved into a kept mapping, resized to `size`; the old mapping is freed.
    void* MoveInto(Huge* kept, Huge* huge, u32 size);
    // Resizes a live huge block to a huge size: in place, or by moving its pages; null when the
    // system refuses (the block is as it was).
    void* ReallocHuge(Huge* huge, u32 size);
    Huge* TakeKept(u32 largeClass);
    void UnlinkKept(Huge* huge, u32 largeClass);
    void ReleaseKept(Huge* huge);
    void FreeSystem(SysBlock* block);
    // Memory the system refused: the mappings kept only for speed (freed huge blocks, the
    // addresses of spans given back) go back to it; false when there were none.
    bool DropSpares();
    // Gives an empty span's memory back, keeping its addresses unwritable; false (the span stays)
    // when the system refuses the record of them.
    bool RetireSpan(Span* span);
    bool ValidateSpan(const Span* span) const;
    bool ValidateKept() const;

    // Addresses of live blocks, in shards that each take a lock of their own for a few probes, so
    // that threads freeing through their caches without the owner's lock may ask at once. Changed
    // only under the owner's serialisation (and the shard's lock).
    class LiveSet
    {
    public:
        LiveSet() = default;
        ~LiveSet() { Clear(); }
        LiveSet(const LiveSet&) = delete;
        LiveSet& operator=(const LiveSet&) = delete;
        bool Contains(uintptr_t key) const;
        // False when the system refuses memory for a larger table (nothing is added then).
        bool Insert(uintptr_t key);
        // Room for one more key in every shard, so that the next Insert cannot fail; false when
        // the system refuses the memory.
        bool Reserve();
        void Erase(uintptr_t key);
        void Clear();

    private:
        // A cache line each (by size: the heap lives where only 16-byte alignment is promised).
        struct Shard
        {
            mutable std::atomic<u32> lock{0};
            uintptr_t* slots = nullptr; // open addressing; 0 is an empty slot
            size_t capacity = 0;        // a power of two, or 0 before the first insert
            size_t count = 0;
            char pad[64 - 4 * sizeof(size_t)];
            void Lock() const;
            void Unlock() const { lock.store(0, std::memory_order_release); }
        };
        static constexpr u32 ShardCount = 16;
        static u64 HashOf(uintptr_t key);
        // The shard's table at twice its size (or another thread's larger one); false when the
        // system refuses.
        static bool Grow(Shard& shard);
        Shard m_shards[ShardCount];
    };

    // The addresses of spans given back, by their size in SpanUnit steps: a stack each, in memory
    // mapped for it.
    struct RetiredSpans
    {
        char** ranges = nullptr;
        size_t count = 0;
        size_t capacity = 0;
    };
    static constexpr size_t SpanUnit = 64 * 1024;
    static constexpr u32 SpanSizeCount = 5;

    Source m_source;
    Span* m_avail[ClassCount] = {};
    Span* m_spans = nullptr;
    Huge* m_huge = nullptr;
    // Kept mappings by the largest class they hold, and all of them from the oldest freed.
    Huge* m_kept[LargeClassCount] = {};
    Huge* m_keptOldest = nullptr;
    Huge* m_keptNewest = nullptr;
    u64 m_keptBytes = 0;
    bool m_populate = false;
    SysBlock* m_system = nullptr;
    u64 m_footprint = 0;
    RetiredSpans m_retired[SpanSizeCount];
    LiveSet m_live;
};
