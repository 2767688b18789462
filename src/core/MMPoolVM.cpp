/*
 * Puts every allocation on pages of its own, so that an access past one chosen end of the block
 * faults at once. Requests below SmallLimit take a two-page slot from slabs that all pools of this
 * class share, and larger ones get a reservation to themselves. A mode object chosen at
 * construction places the caller's bytes and the guard page and leads from a caller's pointer back
 * to the header. Free follows that header, then either releases the reservation or makes the slot
 * inaccessible and puts it back on its slab's list. Alloc and Free take no lock themselves, though
 * the slabs and totals are shared.
 */
#include "core/MMPoolVM.h"

#include "core/MemVirtual.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
using Header = MMPoolVM::Header;
constexpr size_t Page = MemPageBytes;

// Relies on the page size being a power of two. With 4096-byte pages 5000 becomes 8192, while 4096
// stays as it is.
size_t RoundPages(size_t n)
{
    return (n + Page - 1) & ~(Page - 1);
}
char* PageOf(const void* p)
{
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(Page - 1));
}

// The slabs every guard-page pool shares: 2 MB of address space in 256 slots of two pages, with
// the free slots of each slab on a list. Used under the library lock only.
struct Slot
{
    // Both links hold a slot number plus one, like freeHead, so 0 ends the list.
    u32 prev;
    u32 next;
    bool free;
};
struct Slab
{
    char* base;
    u32 freeHead; // slot number + 1, 0 for none
    u32 freeCount;
    Slot slots[MMPoolVM::SlotsPerSlab];
};

struct Manager
{
    // Small headers store an index into this array, so a slab keeps its position until
    // ShutdownManager. Growing the array moves only the pointers, not the slabs.
    Slab** slabs = nullptr;
    u32 slabCount = 0;
    u32 slabCapacity = 0;
    u32 front = 0; // the slab tried first
    MMPoolVM::Totals totals = {};
};
Manager s_manager;

// The unsigned addition wraps, so a negative delta subtracts; the peak is taken after the change.
void Count(u32& value, u32& max, int delta)
{
    value += u32(delta);
    max = std::max(max, value);
}

Slab* NewSlab()
{
    if (s_manager.slabCount == s_manager.slabCapacity)
    {
        const u32 capacity = std::max(16u, s_manager.slabCapacity * 2);
        auto** grown = static_cast<Slab**>(MemPrivateAlloc(sizeof(Slab*) * capacity));
        if (!grown)
            return nullptr;
        if (s_manager.slabs)
            memcpy(grown, s_manager.slabs, sizeof(Slab*) * s_manager.slabCount);
        MemPrivateFree(s_manager.slabs);
        s_manager.slabs = grown;
        s_manager.slabCapacity = capacity;
    }
    auto* base = static_cast<char*>(MemReserve(MMPoolVM::SlabBytes));
    auto* slab = static_cast<Slab*>(MemPrivateAlloc(sizeof(Slab)));
    if (!base || !slab)
    {
        MemRelease(base, MMPoolVM::SlabBytes);
        MemPrivateFree(slab);
        return nullptr;
    }
    slab->base = base;
    // Links are one-based: 1 here is slot 0. Slot 0 gets next 2, which is slot 1; slot 254 gets
    // 256, which is slot 255; slot 255 would get 257, past the 256 slots, and so gets 0.
    slab->freeHead = 1;
    slab->freeCount = MMPoolVM::SlotsPerSlab;
    for (u32 i = 0; i < MMPoolVM::SlotsPerSlab; ++i)
        slab->slots[i] = Slot{i, i + 2 <= MMPoolVM::SlotsPerSlab ? i + 2 : 0, true};
    s_manager.slabs[s_manager.slabCount++] = slab;
    ++s_manager.totals.slabs;
    return slab;
}

// A free slot: its slab's number and the slot's.
bool TakeSlot(u32& slabIndex, u32& slotIndex)
{
    // slabCount stands for "none found". If no slab has a free slot it is also the index at which
    // NewSlab appends, so found is valid afterwards without being changed.
    u32 found = s_manager.slabCount;
    if (s_manager.front < s_manager.slabCount && s_manager.slabs[s_manager.front]->freeCount)
        found = s_manager.front;
    for (u32 i = 0; found == s_manager.slabCount && i < s_manager.slabCount; ++i)
        if (s_manager.slabs[i]->freeCount)
            found = i;
    if (found == s_manager.slabCount && !NewSlab())
        return false;
    s_manager.front = found;
    Slab* slab = s_manager.slabs[found];
    const u32 slot = slab->freeHead - 1;
    slab->freeHead = slab->slots[slot].next;
    if (slab->freeHead)
        slab->slots[slab->freeHead - 1].prev = 0;
    slab->slots[slot].free = false;
    --slab->freeCount;
    slabIndex = found;
    slotIndex = slot;
    return true;
}

// Pushes at the head, so the slot freed last is the first reused in its slab. Its pages must
// already be inaccessible.
void GiveSlot(u32 slabIndex, u32 slotIndex)
{
    Slab* slab = s_manager.slabs[slabIndex];
    Slot& slot = slab->slots[slotIndex];
    slot.free = true;
    slot.prev = 0;
    slot.next = slab->freeHead;
    if (slab->freeHead)
        slab->slots[slab->freeHead - 1].prev = slotIndex + 1;
    slab->freeHead = slotIndex + 1;
    ++slab->freeCount;
}

char* SlotAddress(u32 slabIndex, u32 slotIndex)
{
    return s_manager.slabs[slabIndex]->base + size_t(slotIndex) * MMPoolVM::SlotBytes;
}

bool ValidHeader(const Header* h)
{
    return h->tag == MMPoolVM::TagHeader && (h->state == MMPoolVM::TagLarge ||
                                             h->state == MMPoolVM::TagSmall || h->state == MMPoolVM::TagFree);
}

// Over-write: the caller's bytes end where an inaccessible page starts.
class OverWritePoolMode final : public MMPoolVM::PoolMode
{
public:
    Header* FindHeader(void* p) override
    {
        // The header is on the pointer's own page or the one before. For 5000 bytes the total is
        // 12288 and the caller starts at offset 3192, on the header's page; for 4090 bytes it
        // starts at 4102, one page on. The offset is tested first, because nearer the page start
        // the words read could be the caller's own data, which might look like a header.
        char* page = PageOf(p);
        auto* h = reinterpret_cast<Header*>(page);
        if (static_cast<char*>(p) - page >= ptrdiff_t(MMPoolVM::LargeHeaderBytes) && ValidHeader(h) &&
            page + h->offset == p)
            return h;
        return reinterpret_cast<Header*>(page - Page);
    }
    void ReleaseLarge(Header* header) override { MemRelease(header, header->total); }
    bool ProtectLarge(char* base, u32 total) override { return MemProtectNone(base + total - Page, Page); }
    bool AllocLarge(u32 size, u32& total, char*& base, void*& caller) override
    {
        // Room for the header, the bytes and the guard page. The slack from rounding falls between
        // header and caller, so the block's end touches the guard.
        total = u32(RoundPages(size_t(size) + MMPoolVM::LargeHeaderBytes + Page));
        base = static_cast<char*>(MemReserve(total));
        if (!base || !MemCommit(base, total - Page))
            return false;
        caller = base + total - Page - size;
        return true;
    }
    bool OpenSlot(char* slot, u32 size, Header*& header, void*& caller) override
    {
        // Commits the first page only; the second stays inaccessible and is the guard.
        if (!MemCommit(slot, Page))
            return false;
        header = reinterpret_cast<Header*>(slot);
        caller = slot + Page - size;
        return true;
    }
    // Closes the whole slot, the caller's bytes included, so Alloc must not call it in this mode.
    bool ProtectSlot(char* slot) override { return MemProtectNone(slot, 2 * Page); }
    bool ReopenSlotHeader(char*) override { return true; }
};

// Under-write: the caller's bytes start after a read-only page that holds the header.
class UnderWritePoolMode final : public MMPoolVM::PoolMode
{
public:
    // The caller starts exactly one page after the header, so a pointer into the block's first
    // page finds it. Reads just before the block succeed; writes fault.
    Header* FindHeader(void* p) override { return reinterpret_cast<Header*>(PageOf(p) - Page); }
    void ReleaseLarge(Header* header) override { MemRelease(header, header->total); }
    bool ProtectLarge(char* base, u32) override { return MemProtectReadOnly(base, Page); }
    bool AllocLarge(u32 size, u32& total, char*& base, void*& caller) override
    {
        total = u32(RoundPages(size_t(size) + Page));
        base = static_cast<char*>(MemReserve(total));
        if (!base || !MemCommit(base, total))
            return false;
        caller = base + Page;
        return true;
    }
    bool OpenSlot(char* slot, u32, Header*& header, void*& caller) override
    {
        if (!MemCommit(slot, 2 * Page))
            return false;
        header = reinterpret_cast<Header*>(slot);
        caller = slot + Page;
        return true;
    }
    bool ProtectSlot(char* slot) override { return MemProtectReadOnly(slot, Page); }
    // Makes the read-only header page writable again, so that Free can change the state in it.
    bool ReopenSlotHeader(char* slot) override { return MemCommit(slot, Page); }
};
} // namespace

MMPoolVM::MMPoolVM(const char* name, bool overWrite)
    : MMPoolBase(MMPoolTag_VM, name, true, false), m_overWrite(overWrite)
{
    // If this fails m_mode stays null: Alloc and Free then trap, and GetSize returns 0.
    void* storage = MemPrivateAlloc(overWrite ? sizeof(OverWritePoolMode) : sizeof(UnderWritePoolMode));
    if (!storage)
        m_mode = nullptr;
    else if (overWrite)
        m_mode = new (storage) OverWritePoolMode;
    else
        m_mode = new (storage) UnderWritePoolMode;
}

MMPoolVM::~MMPoolVM()
{
    if (m_mode)
    {
        m_mode->~PoolMode();
        MemPrivateFree(m_mode);
    }
}

// On failure request.result is left as it came in.
void MMPoolVM::Alloc(AllocRequest& request)
{
    if (m_lockCount > 0 || !m_mode)
    {
        MemTrap();
        return;
    }
    Count(m_blocks, m_maxBlocks, 1);
    Totals& t = s_manager.totals;
    if (request.size < SmallLimit)
    {
        u32 slab, slot;
        Header* header;
        void* caller;
        if (!TakeSlot(slab, slot))
        {
            MemTrap();
            return;
        }
        char* address = SlotAddress(slab, slot);
        if (!m_mode->OpenSlot(address, request.size, header, caller))
        {
            GiveSlot(slab, slot);
            MemTrap();
            return;
        }
        *header = Header{TagHeader,    TagSmall,
                         request.size, u32(static_cast<char*>(caller) - reinterpret_cast<char*>(header)),
                         slab,         slot};
        // Must follow the header write, since the page is read-only from here on.
        if (!m_overWrite && !m_mode->ProtectSlot(address))
            MemTrap();
        Count(t.small, t.maxSmall, 1);
        request.result = caller;
    }
    else
    {
        u32 total;
        char* base;
        void* caller;
        if (!m_mode->AllocLarge(request.size, total, base, caller))
        {
            MemRelease(base, total);
            MemTrap();
            return;
        }
        // Only the five words a large block's header has: the caller's bytes may follow at once.
        const u32 words[5] = {TagHeader, TagLarge, request.size, u32(static_cast<char*>(caller) - base),
                              total};
        // FindHeader uses the same size as its lower bound. An over-write block of 8172 bytes
        // starts at offset 20, right behind these words, so a large header has no slot field to
        // read.
        static_assert(sizeof words == LargeHeaderBytes);
        memcpy(base, words, sizeof words);
        if (!m_mode->ProtectLarge(base, total))
            MemTrap();
        Count(t.large, t.maxLarge, 1);
        request.result = caller;
    }
    Count(t.live, t.maxLive, 1);
}

void MMPoolVM::Free(void* p, u32)
{
    if (m_lockCount > 0 || !m_mode || !p)
    {
        MemTrap();
        return;
    }
    // Freeing a small block again while its slot is still on the list faults on reading the
    // header, before the checks below can trap.
    Header* h = m_mode->FindHeader(p);
    // The offset test rejects pointers into the middle of a block.
    if (h->tag != TagHeader || (h->state != TagLarge && h->state != TagSmall) ||
        reinterpret_cast<char*>(h) + h->offset != p)
    {
        MemTrap();
        return;
    }
    --m_blocks;
    Totals& t = s_manager.totals;
    --t.live;
    if (h->state == TagLarge)
    {
        m_mode->ReleaseLarge(h);
        --t.large;
        return;
    }
    // For a small block the total field holds the slab's index. Both values are read now because
    // the header is inaccessible after the protection below.
    const u32 slab = h->total, slot = h->slot;
    auto* address = reinterpret_cast<char*>(h);
    if (!m_mode->ReopenSlotHeader(address))
    {
        MemTrap();
        return;
    }
    h->state = TagFree;
    // Both pages are closed whichever mode used them. The slot may next go to an over-write pool,
    // which opens only the first page and needs the second to fault.
    if (!MemProtectNone(address, 2 * Page))
        MemTrap();
    GiveSlot(slab, slot);
    --t.small;
}

// Moves the block even when it shrinks: going from 100 bytes to 40 copies 40. If Alloc fails the
// old block is left intact, but the test sees that only when the request arrived with a null
// result.
void MMPoolVM::Realloc(AllocRequest& request, void* p)
{
    const u32 oldSize = GetSize(p);
    Alloc(request);
    if (!request.result)
        return;
    memcpy(request.result, p, std::min(oldSize, request.size));
    Free(p, MemFreeKind_Free);
}

// Gives the size requested, not the pages used.
u32 MMPoolVM::GetSize(void* p)
{
    if (!p || !m_mode)
        return 0;
    const Header* h = m_mode->FindHeader(p);
    if (h->tag != TagHeader || (h->state != TagLarge && h->state != TagSmall))
    {
        MemTrap();
        return 0;
    }
    return h->size;
}

// A nesting count, not mutual exclusion: while it is above zero, Alloc and Free trap.
void MMPoolVM::Lock()
{
    ++m_lockCount;
}

void MMPoolVM::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

void MMPoolVM::Reset()
{
    MemTrap();
}

MMPoolVM::Totals MMPoolVM::GetTotals()
{
    MemLibraryScope lock;
    return s_manager.totals;
}

// Every small block of every pool of this class becomes invalid here; large blocks have their own
// reservations and are not touched. The manager ends up empty, so a later small allocation would
// start a new slab.
void MMPoolVM::ShutdownManager()
{
    MemLibraryScope lock;
    for (u32 i = 0; i < s_manager.slabCount; ++i)
    {
        MemRelease(s_manager.slabs[i]->base, SlabBytes);
        MemPrivateFree(s_manager.slabs[i]);
    }
    MemPrivateFree(s_manager.slabs);
    s_manager = Manager{};
}
