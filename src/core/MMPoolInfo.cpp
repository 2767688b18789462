/*
 * Keeps a table of live blocks beside an inner pool. Alloc goes to the inner pool first and is
 * recorded afterwards; Free and Realloc remove the record first and reach the inner pool only when
 * the address is known and the free kind pairs with it. Records sit in hash buckets with overflow
 * chains, and each holds an index into one call-stack table shared by the statistics pools.
 * Snapshots copy the records into a mapping of their own, and an open-iterator count keeps a
 * snapshot from being freed while it is walked. The tables are mapped with MemReserve and
 * MemCommit, not allocated from a pool.
 */
#include "core/MMPoolInfo.h"

#include "core/CallStack.h"
#include "core/MemVirtual.h"
#include "core/ProcessInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace
{
using Record = MMPoolInfo::Record;
// Grow steps through these sizes. Each gives the number of bucket heads and also the number of
// spare records, so a table takes two arrays of that length. Past the last size Grow traps and
// fails.
constexpr u32 BucketCounts[] = {97151, 180503, 360007, 720007, 1290013, 2000003};

// The call stacks of every statistics pool, each distinct one stored once. Mapped on the first
// recorded block; untouched entries cost no memory.
struct StackTable
{
    // An entry whose frames are all zero is empty, which relies on a new mapping reading as zero.
    // Entries are not removed singly, so an index stays valid until ShutdownStackTable.
    uintptr_t frames[MMPoolInfo::StackTableSize][MMPoolInfo::StackFrames];
    u32 used;
    u32 longestProbe;
};
StackTable* s_stacks = nullptr;
u32 s_maxLiveRecords = 0;
u32 s_liveRecords = 0;

// Rounds up to whole pages, which needs MemPageBytes to be a power of two. Mapping and release
// both go through this function with the same count, so their sizes agree.
size_t ArrayBytes(u32 count)
{
    return (sizeof(Record) * count + MemPageBytes - 1) & ~(MemPageBytes - 1);
}

Record* MapRecords(u32 count)
{
    void* p = MemReserve(ArrayBytes(count));
    if (p && !MemCommit(p, ArrayBytes(count)))
    {
        MemRelease(p, ArrayBytes(count));
        return nullptr;
    }
    return static_cast<Record*>(p);
}
} // namespace

// Each byte is added below the hash shifted by four bits; whatever reaches the top four bits is
// folded back in and then cleared, so the hash stays below 2^28 between steps. The bytes 0x12,
// 0x34 give 0x12, then 0x120 + 0x34 = 0x154, which is 340 before the remainder is taken.
u32 MMPoolInfo::Hash(const void* bytes, size_t count, u32 buckets)
{
    u32 h = 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        h = (h << 4) + b[i];
        const u32 g = h & 0xF0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return h % buckets;
}

u32 MMPoolInfo::PairedFreeKind(u32 kind)
{
    // Kinds 2 and 3 share free kind 12, and kinds 5 and 6 share 14. Records may hold kinds up to
    // 15; those from 8 on pair with free kind 0.
    static constexpr u32 pairs[8] = {10, 11, 12, 12, 13, 14, 14, 15};
    return kind < 8 ? pairs[kind] : 0;
}

MMPoolInfo::MMPoolInfo(MMPoolBase* inner)
    : MMPoolBase(MMPoolTag_Info, inner ? inner->GetName() : "", inner && inner->GetFillNew(), false),
      m_inner(inner)
{
}

MMPoolInfo::~MMPoolInfo()
{
    char line[160];
    snprintf(line, sizeof line, "MemoryLib: (INFO) : Pool %s, max alloc %d, max memory %d\n", GetName(),
             int(m_inner->GetMaxBlockCount()), int(std::max(m_maxBytes, m_inner->GetMaxBytes())));
    MemOutput(line);
    // Blocks still recorded leave the total of all statistics pools together with this one.
    s_liveRecords -= m_count;
    if (m_buckets)
    {
        MemRelease(m_buckets, ArrayBytes(m_bucketCount));
        MemRelease(m_spares, ArrayBytes(m_bucketCount));
    }
    // The wrapper owns the inner pool. It goes last because its peaks are read for the line above.
    m_inner->DeleteThis();
}

u32 MMPoolInfo::GetBytesInUse()
{
    // The bytes recorded here are requested sizes, and the inner pool keeps a figure by its own
    // rules; the larger one is reported.
    return std::max(m_bytes, m_inner->GetBytesInUse());
}

u32 MMPoolInfo::GetMaxBytes()
{
    return std::max(m_maxBytes, m_inner->GetMaxBytes());
}

const uintptr_t* MMPoolInfo::GetStack(u32 index)
{
    // Index 0 yields the frames of entry 0, although a record uses 0 for "no stack". Callers
    // therefore test the index as well as the pointer.
    return s_stacks && index < StackTableSize ? s_stacks->frames[index] : nullptr;
}

void MMPoolInfo::ShutdownStackTable()
{
    // Indices held by records refer to the table being released, so this belongs after their last
    // use. A later recorded stack maps a new table.
    MemLibraryScope lock;
    MemRelease(s_stacks, sizeof(StackTable));
    s_stacks = nullptr;
}

// Finds or adds the current call stack by open addressing with linear probing and returns its
// entry index. 0 is returned when there is nothing to record or no room for it.
u32 MMPoolInfo::StackIndex()
{
    // Cleared first, so that a short stack is padded with zeros. The hash and the comparison run
    // over all 32 frames, and equal stacks must match in the unused ones too.
    uintptr_t frames[StackFrames] = {};
    if (dbCommandLineHas(dbGetCommandLine(), "notrace") || !dbCaptureStack(frames, StackFrames, 5))
        return 0;
    if (!s_stacks)
    {
        s_stacks = static_cast<StackTable*>(MemReserve(sizeof(StackTable)));
        if (!s_stacks || !MemCommit(s_stacks, sizeof(StackTable)))
        {
            MemTrap();
            s_stacks = nullptr;
            return 0;
        }
    }
    u32 index = Hash(frames, sizeof frames, StackTableSize);
    for (u32 probe = 0; probe < StackTableSize; ++probe)
    {
        uintptr_t* entry = s_stacks->frames[index];
        if (memcmp(entry, frames, sizeof frames) == 0)
            return index;
        bool empty = true;
        for (u32 i = 0; i < StackFrames && empty; ++i)
            empty = entry[i] == 0;
        if (empty)
        {
            // A stack already stored was matched above, so a full table still serves known stacks.
            // The limit of 127500 out of 150001 entries keeps empty ones around, which is what
            // ends the probe for a new stack.
            if (s_stacks->used >= StackTableLimit)
            {
                MemTrap();
                return 0;
            }
            memcpy(entry, frames, sizeof frames);
            ++s_stacks->used;
            s_stacks->longestProbe = std::max(s_stacks->longestProbe, probe);
            return index;
        }
        // Probing wraps at the end of the table: after entry 150000 comes entry 0.
        index = (index + 1) % StackTableSize;
    }
    MemTrap();
    return 0;
}

// Moves the records to the next table size, or maps the first table. Both arrays are mapped before
// any member changes, so a failure leaves the present table as it was.
bool MMPoolInfo::Grow()
{
    const u32 step = m_buckets ? m_sizeStep + 1 : 0;
    if (step >= std::size(BucketCounts))
    {
        MemTrap();
        return false;
    }
    const u32 count = BucketCounts[step];
    Record* buckets = MapRecords(count);
    Record* spares = MapRecords(count);
    if (!buckets || !spares)
    {
        MemRelease(buckets, ArrayBytes(count));
        MemRelease(spares, ArrayBytes(count));
        MemTrap();
        return false;
    }
    Record* oldBuckets = m_buckets;
    Record* oldSpares = m_spares;
    const u32 oldCount = m_bucketCount;
    m_buckets = buckets;
    m_spares = spares;
    m_bucketCount = count;
    m_sizeStep = step;
    m_freeSpares = nullptr;
    // Threaded from the back, so that the list hands out spares from the lowest address upwards.
    for (u32 i = count; i-- > 0;)
    {
        spares[i].next = m_freeSpares;
        m_freeSpares = &spares[i];
    }
    m_sparesLeft = count;
    // Every live record moves to the new table.
    auto insert = [this](const Record& r)
    {
        Record* head = &m_buckets[Hash(&r.address, sizeof r.address, m_bucketCount)];
        if (!head->address)
        {
            // The copy brings along a link into the old table, so the new head's own link is saved
            // first and put back afterwards.
            Record* keep = head->next;
            *head = r;
            head->next = keep;
            return;
        }
        Record* spare = m_freeSpares;
        m_freeSpares = spare->next;
        --m_sparesLeft;
        *spare = r;
        // The link copied from the old table has to go before the spare becomes the end of a
        // chain.
        spare->next = nullptr;
        Record* tail = head;
        while (tail->next)
            tail = tail->next;
        tail->next = spare;
    };
    // Old records are only read here, so their links still lead through the old chains. An emptied
    // head can have live records behind it, hence the address test on each record instead of
    // stopping at the head.
    for (u32 b = 0; b < oldCount; ++b)
        for (Record* r = &oldBuckets[b]; r; r = r->next)
            if (r->address)
                insert(*r);
    if (oldBuckets)
    {
        MemRelease(oldBuckets, ArrayBytes(oldCount));
        MemRelease(oldSpares, ArrayBytes(oldCount));
    }
    return true;
}

// Adds the record of a new block: in its bucket head when that is empty, otherwise in a spare
// appended to the chain. A trap or a failed Grow leaves the block unrecorded.
void MMPoolInfo::Record_(void* address, AllocRequest& request)
{
    if (!address || request.size == 0 || request.kind >= 16)
    {
        MemTrap();
        return;
    }
    // Grows as soon as no spare is left, even if this block's head happens to be empty, so the
    // chain branch below can take a spare without checking.
    if ((!m_buckets || m_sparesLeft == 0) && !Grow())
        return;
    Record* head = &m_buckets[Hash(&address, sizeof address, m_bucketCount)];
    Record* record = head;
    // An empty head is filled in place and its link is left alone, because records may still hang
    // behind it.
    if (head->address)
    {
        record = m_freeSpares;
        m_freeSpares = record->next;
        --m_sparesLeft;
        record->next = nullptr;
        Record* tail = head;
        while (tail->next)
            tail = tail->next;
        tail->next = record;
    }
    record->address = reinterpret_cast<uintptr_t>(address);
    record->size = request.size;
    record->kind = request.kind;
    record->serial = request.serial;
    record->stackIndex = StackIndex();
    ++m_count;
    s_maxLiveRecords = std::max(s_maxLiveRecords, ++s_liveRecords);
    m_bytes += request.size;
    m_maxBytes = std::max(m_maxBytes, m_bytes);
    // The stored frames are also handed back in the request. With stack index 0 request.stack
    // stays untouched.
    if (const uintptr_t* frames = GetStack(record->stackIndex); frames && record->stackIndex)
        memcpy(request.stack, frames, sizeof(uintptr_t) * StackFrames);
}

// Removes the record of address if freeKind pairs with the kind it was allocated with. On false
// nothing has changed, and the callers then leave the inner pool alone.
bool MMPoolInfo::Unrecord(void* address, u32 freeKind)
{
    if (!m_buckets || !address)
    {
        MemTrap();
        return false;
    }
    // The address is not null here, so an emptied head, whose address is 0, cannot match.
    const auto key = reinterpret_cast<uintptr_t>(address);
    Record* head = &m_buckets[Hash(&address, sizeof address, m_bucketCount)];
    Record* prev = nullptr;
    Record* r = head;
    while (r && r->address != key)
    {
        prev = r;
        r = r->next;
    }
    if (!r)
    {
        MemTrap();
        return false;
    }
    // A block recorded with kind 2, for example, must come back with free kind 12. Any other
    // leaves it recorded and live.
    if (PairedFreeKind(r->kind) != freeKind)
    {
        MemTrap();
        return false;
    }
    --m_count;
    --s_liveRecords;
    m_bytes -= r->size;
    // A head is a slot of the bucket array and cannot join the spare list; clearing its address is
    // enough to mark it free. A chained record is unlinked and becomes available again.
    if (r == head)
        head->address = 0; // emptied in place; its link stays
    else
    {
        prev->next = r->next;
        r->next = m_freeSpares;
        m_freeSpares = r;
        ++m_sparesLeft;
    }
    return true;
}

const MMPoolInfo::Record* MMPoolInfo::Find(const void* address) const
{
    if (!m_buckets || !address)
        return nullptr;
    for (const Record* r = &m_buckets[Hash(&address, sizeof address, m_bucketCount)]; r; r = r->next)
        if (r->address == reinterpret_cast<uintptr_t>(address))
            return r;
    return nullptr;
}

void MMPoolInfo::Alloc(AllocRequest& request)
{
    m_inner->Alloc(request);
    Record_(request.result, request);
}

void MMPoolInfo::Realloc(AllocRequest& request, void* p)
{
    // The request's kind tells which family of calls is reallocating, and the old block's own kind
    // has to pair with that family's free kind.
    u32 freeKind = 0;
    if (request.kind == MemKind_Realloc)
        freeKind = MemFreeKind_Free;
    else if (request.kind == MemKind_PoolRealloc)
        freeKind = MemFreeKind_Pool;
    else
    {
        MemTrap();
        return;
    }
    if (!Unrecord(p, freeKind))
        return;
    m_inner->Realloc(request, p);
    Record_(request.result, request);
}

void MMPoolInfo::Free(void* p, u32 freeKind)
{
    if (Unrecord(p, freeKind))
        m_inner->Free(p, freeKind);
}

// The serial number identifies the block; the address only selects the bucket. A newer block at
// the same address carries another serial and does not count as this one.
bool MMPoolInfo::OwnsBlock(const BlockDescription& block)
{
    if (!m_buckets)
        return false;
    const void* address = reinterpret_cast<const void*>(block.address);
    for (const Record* r = &m_buckets[Hash(&address, sizeof address, m_bucketCount)]; r; r = r->next)
        if (r->address && r->serial == block.serial)
        {
            // The same serial with another address or size contradicts the record. It traps, yet
            // the block still counts as owned.
            if (r->address != block.address || r->size != block.size)
                MemTrap();
            return true;
        }
    return false;
}

void MMPoolInfo::CopyRecords(MemSnapshotEntry* entries) const
{
    u32 n = 0;
    // Both loops also stop at m_count, the number of entries the caller made room for, and this
    // ends the walk as soon as the last live record is copied.
    for (u32 b = 0; b < m_bucketCount && n < m_count; ++b)
        for (const Record* r = &m_buckets[b]; r && n < m_count; r = r->next)
            if (r->address)
            {
                MemSnapshotEntry& e = entries[n++];
                e.address = r->address;
                e.size = r->size;
                e.serial = r->serial;
                e.kind = r->kind;
                const uintptr_t* frames = r->stackIndex ? GetStack(r->stackIndex) : nullptr;
                if (frames)
                    memcpy(e.frames, frames, sizeof e.frames);
                else
                    memset(e.frames, 0, sizeof e.frames);
            }
    // The walk above yields hash order; serial numbers restore the order of allocation.
    std::sort(entries, entries + n,
              [](const MemSnapshotEntry& a, const MemSnapshotEntry& b) { return a.serial < b.serial; });
}

// ---------------------------------------------------------------------------------------------
// Snapshots

static_assert(offsetof(MemSnapshotEntry, address) == offsetof(BlockDescription, address) &&
              offsetof(MemSnapshotEntry, size) == offsetof(BlockDescription, size) &&
              offsetof(MemSnapshotEntry, serial) == offsetof(BlockDescription, serial));

MemSnapshot* MemTakeSnapshot(MMPoolBase* pool)
{
    MemInit();
    MemLibraryScope lock;
    // The tag is checked before the cast, because only a statistics pool has records to copy.
    if (!pool || MMPoolBase::PeekTag(pool) != MMPoolTag_Info)
        return nullptr;
    const auto* stats = static_cast<const MMPoolInfo*>(pool);
    const u32 count = stats->GetRecordCount();
    // Entries are large (a call stack each) and may be many: the snapshot is mapped, not heaped.
    const size_t bytes =
        (sizeof(MemSnapshot) + 15 + sizeof(MemSnapshotEntry) * size_t(count) + MemPageBytes - 1) &
        ~(MemPageBytes - 1);
    void* mapped = MemReserve(bytes);
    if (!mapped || !MemCommit(mapped, bytes))
    {
        MemRelease(mapped, bytes);
        return nullptr;
    }
    auto* snapshot = static_cast<MemSnapshot*>(mapped);
    snapshot->tag = MemSnapshotTag;
    memcpy(snapshot->poolName, pool->GetName(), sizeof snapshot->poolName);
    snapshot->openIterators = 0;
    snapshot->count = count;
    // Entries begin at the first 16-byte boundary after the header. The 15 extra bytes in the
    // mapped size pay for this shift.
    snapshot->entries = reinterpret_cast<MemSnapshotEntry*>((reinterpret_cast<uintptr_t>(snapshot + 1) + 15) &
                                                            ~uintptr_t(15));
    snapshot->mappedBytes = bytes;
    stats->CopyRecords(snapshot->entries);
    return snapshot;
}

bool MemFreeSnapshot(MemSnapshot* snapshot)
{
    MemLibraryScope lock;
    // An iterator holds a bare pointer to its snapshot, so the mapping has to outlive every open
    // one.
    if (!snapshot || snapshot->tag != MemSnapshotTag || snapshot->openIterators != 0)
    {
        MemTrap();
        return false;
    }
    snapshot->tag = 0;
    MemRelease(snapshot, snapshot->mappedBytes);
    return true;
}

MemSnapshotIterator* MemSnapshotOpen(MemSnapshot* snapshot)
{
    MemLibraryScope lock;
    if (!snapshot || snapshot->tag != MemSnapshotTag)
    {
        MemTrap();
        return nullptr;
    }
    auto* iterator = static_cast<MemSnapshotIterator*>(MemPrivateAlloc(sizeof(MemSnapshotIterator)));
    if (!iterator)
        return nullptr;
    *iterator = MemSnapshotIterator{MemSnapshotIteratorTag, snapshot, 0};
    // Counted only once the iterator exists, so a failed allocation does not keep the snapshot
    // from being freed.
    ++snapshot->openIterators;
    return iterator;
}

const MemSnapshotEntry* MemSnapshotNext(MemSnapshotIterator* iterator)
{
    MemLibraryScope lock;
    if (!iterator || iterator->tag != MemSnapshotIteratorTag)
    {
        MemTrap();
        return nullptr;
    }
    const MemSnapshot* snapshot = iterator->snapshot;
    // The index stops at the count, so further calls after the end keep returning null.
    return iterator->index < snapshot->count ? &snapshot->entries[iterator->index++] : nullptr;
}

void MemSnapshotClose(MemSnapshotIterator* iterator)
{
    MemLibraryScope lock;
    if (!iterator || iterator->tag != MemSnapshotIteratorTag)
    {
        MemTrap();
        return;
    }
    // Must happen before the iterator is freed; the last close makes the snapshot freeable again.
    --iterator->snapshot->openIterators;
    iterator->tag = 0;
    MemPrivateFree(iterator);
}
