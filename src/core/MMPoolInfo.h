#pragma once
// The statistics pool: wraps another pool and records every live block with its size, kind,
// serial number and call stack, checking that each free pairs with its allocation.
#include "core/MemoryPools.h"

struct MemSnapshotEntry;

class MMPoolInfo : public MMPoolBase
{
public:
    static constexpr u32 StackFrames = 32;
    static constexpr u32 StackTableSize = 150001;
    static constexpr u32 StackTableLimit = 127500;

    // One live block. Size and kind have fields of their own, so a block of any size is recorded.
    struct Record
    {
        uintptr_t address; // 0 marks an empty bucket head
        u32 stackIndex;
        u32 serial;
        u32 size;
        u32 kind;
        Record* next;
    };

    explicit MMPoolInfo(MMPoolBase* inner);
    ~MMPoolInfo() override;

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void* p) override { return m_inner->GetSize(p); }
    bool OwnsBlock(const BlockDescription& block) override;
    void Validate() override { m_inner->Validate(); }
    void Lock() override { m_inner->Lock(); }
    void Unlock() override { m_inner->Unlock(); }
    void Reset() override { m_inner->Reset(); }
    void Compact() override { m_inner->Compact(); }
    u32 GetBytesInUse() override;
    u32 GetMaxBytes() override;
    u32 GetBlockCount() override { return m_inner->GetBlockCount(); }
    u32 GetMaxBlockCount() override { return m_inner->GetMaxBlockCount(); }

    MMPoolBase* GetInner() const { return m_inner; }
    // The tracker: live records, their bytes and the bucket count in use.
    u32 GetRecordCount() const { return m_count; }
    u32 GetBucketCount() const { return m_bucketCount; }
    // The live record of address; null when there is none.
    const Record* Find(const void* address) const;
    // The frames of a recorded call-stack index (StackFrames entries).
    static const uintptr_t* GetStack(u32 index);
    // Releases the call-stack table of every statistics pool (MemShutdown).
    static void ShutdownStackTable();

    // The free kind that pairs with an allocation kind; 0 for a kind above 7.
    static u32 PairedFreeKind(u32 kind);
    // The bucket of an address: PJW hash over its bytes in memory order.
    static u32 Hash(const void* bytes, size_t count, u32 buckets);

    // Copies every live record into entries (room for GetRecordCount()), in allocation order.
    void CopyRecords(MemSnapshotEntry* entries) const;

private:
    bool Grow();
    void Record_(void* address, AllocRequest& request);
    bool Unrecord(void* address, u32 freeKind);
    static u32 StackIndex();

    MMPoolBase* m_inner;
    u32 m_bytes = 0;
    u32 m_maxBytes = 0;
    u32 m_count = 0;
    Record* m_buckets = nullptr;
    u32 m_bucketCount = 0;
    u32 m_sizeStep = 0;
    Record* m_spares = nullptr;
    Record* m_freeSpares = nullptr;
    u32 m_sparesLeft = 0;
};

// A copy of a statistics pool's live records at one moment, in allocation order, walked with
// iterators. Its first three entry fields are a BlockDescription, so that OwnsBlock can tell
// whether an entry's block is still live.
struct MemSnapshotEntry
{
    uintptr_t address;
    u32 size;
    u32 serial;
    u32 kind;
    uintptr_t frames[MMPoolInfo::StackFrames]; // zero when no call stack was recorded
};
struct MemSnapshot
{
    u32 tag; // MemSnapshotTag while the snapshot lives
    char poolName[32];
    u32 openIterators;
    u32 count;
    MemSnapshotEntry* entries;
    size_t mappedBytes;
};
struct MemSnapshotIterator
{
    u32 tag; // MemSnapshotIteratorTag while the iterator is open
    MemSnapshot* snapshot;
    u32 index;
};
constexpr u32 MemSnapshotTag = 'SHOT';
constexpr u32 MemSnapshotIteratorTag = 'ITER';

// The live records of a statistics pool; null for any other pool (or when memory is refused).
MemSnapshot* MemTakeSnapshot(MMPoolBase* pool);
// Frees the snapshot; a snapshot with an open iterator, or anything that is not a snapshot, is a
// breakpoint trap and stays (false).
bool MemFreeSnapshot(MemSnapshot* snapshot);
// An iterator at the snapshot's first entry; null (after a trap) for anything not a snapshot.
MemSnapshotIterator* MemSnapshotOpen(MemSnapshot* snapshot);
// The entry at the iterator, which then moves on; null past the last one.
const MemSnapshotEntry* MemSnapshotNext(MemSnapshotIterator* iterator);
void MemSnapshotClose(MemSnapshotIterator* iterator);
