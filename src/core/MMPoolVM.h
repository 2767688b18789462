#pragma once
// The guard-page pool: every block lies against an inaccessible page (over-write mode) or after a
// read-only one (under-write mode), so that an overrun, an underrun or a use after free faults at
// once. Blocks below 4,073 bytes take a two-page slot of a shared slab; larger ones pages of
// their own.
#include "core/MemoryPools.h"

class MMPoolVM : public MMPoolBase
{
public:
    static constexpr u32 SmallLimit = 4073;
    static constexpr u32 SlabBytes = 2 * 1024 * 1024;
    static constexpr u32 SlotBytes = 8192;
    static constexpr u32 SlotsPerSlab = SlabBytes / SlotBytes;
    static constexpr u32 LargeHeaderBytes = 20;

    static constexpr u32 TagHeader = 'VMPH';
    static constexpr u32 TagLarge = 'VMLG';
    static constexpr u32 TagSmall = 'VMSM';
    static constexpr u32 TagFree = 'VMFR';

    // At the start of a block's pages (large) or slot (small). Slabs and slots are numbered rather
    // than pointed at, so that the header of a small block and the block fit one page.
    struct Header
    {
        u32 tag;
        u32 state;
        u32 size;
        u32 offset; // of the caller's bytes from the header
        u32 total;  // large: the bytes of the allocation; small: the slab's number
        u32 slot;   // small: the slot's number in its slab
    };
    static_assert(sizeof(Header) + SmallLimit - 1 == 4096);

    // Where a block's header lies and how its pages are guarded, for one of the two modes.
    class PoolMode
    {
    public:
        virtual ~PoolMode() = default;
        virtual Header* FindHeader(void* p) = 0;
        virtual void ReleaseLarge(Header* header) = 0;
        virtual bool ProtectLarge(char* base, u32 total) = 0;
        virtual bool AllocLarge(u32 size, u32& total, char*& base, void*& caller) = 0;
        virtual bool OpenSlot(char* slot, u32 size, Header*& header, void*& caller) = 0;
        virtual bool ProtectSlot(char* slot) = 0;
        virtual bool ReopenSlotHeader(char* slot) = 0;
    };

    MMPoolVM(const char* name, bool overWrite);
    ~MMPoolVM() override;

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void* p) override;
    bool OwnsBlock(const BlockDescription&) override { return false; }
    void Validate() override {}
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override {}
    u32 GetBytesInUse() override { return 0; }
    u32 GetMaxBytes() override { return 0; }
    u32 GetBlockCount() override { return m_blocks; }
    u32 GetMaxBlockCount() override { return m_maxBlocks; }

    bool IsOverWrite() const { return m_overWrite; }

    // The process's guard manager: live, large and small blocks and their maxima.
    struct Totals
    {
        u32 live, maxLive, large, maxLarge, small, maxSmall, slabs;
    };
    static Totals GetTotals();
    // Releases every slab of the guard manager (MemShutdown); blocks still in them fault after.
    static void ShutdownManager();

private:
    s32 m_lockCount = 0;
    u32 m_blocks = 0;
    u32 m_maxBlocks = 0;
    bool m_overWrite;
    PoolMode* m_mode;
};
