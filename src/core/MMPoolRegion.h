#pragma once
// The region pool: blocks handed out by advancing a cursor through 64 KB regions; a single free
// returns nothing, and the pool rewinds when every block is freed.
#include "core/MemoryPools.h"

struct RegionMapEntry
{
    char poolName[256];
    uintptr_t address; // the region's start
    u32 usedBytes;
    u32 size; // always 65,536
    u32 reserved;
};

class MMPoolRegion : public MMPoolBase
{
public:
    static constexpr u32 RegionBytes = 65536;
    // Requests above this become blocks of "Default" with a header of their own.
    static constexpr u32 MaxRegionRequest = 16384;
    static constexpr u32 BigHeaderBytes = 16;

    struct Region
    {
        Region* prev;
        Region* next;
    };
    // Blocks are 16-byte aligned: the region's header is padded to that.
    static constexpr u32 HeaderBytes = 16;
    static constexpr u32 UsableBytes = RegionBytes - HeaderBytes;

    MMPoolRegion(const char* name, u32 initialCapacity, u32 noLock);
    ~MMPoolRegion() override;

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void*) override { return 0; }
    bool OwnsBlock(const BlockDescription&) override { return false; }
    void Validate() override {}
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override;
    u32 GetBytesInUse() override { return m_bytes; }
    u32 GetMaxBytes() override { return m_maxBytes; }
    u32 GetBlockCount() override { return m_allocations - m_frees; }
    u32 GetMaxBlockCount() override { return m_maxAllocations; }

    // One entry per region from the first; writing the max-th entry is a trap and ends the list.
    u32 GetMemoryMap(RegionMapEntry* out, u32 max);

    // For tests: where the next block would start, and the regions held.
    const void* GetCursor() const { return m_cursor; }
    const void* GetFirstRegionStart() const;
    u32 GetRegionCount() const;

    struct BigBlock;

private:
    Region* AppendRegion();
    void ReleaseBigBlocks();

    Region* m_first = nullptr;
    Region* m_last = nullptr;
    Region* m_current = nullptr;
    char* m_cursor = nullptr;
    BigBlock* m_big = nullptr;
    u32 m_allocations = 0;
    u32 m_frees = 0;
    u32 m_maxAllocations = 0;
    u32 m_bytes = 0;
    u32 m_maxBytes = 0;
    s32 m_lockCount = 0;
};
