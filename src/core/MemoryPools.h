#pragma once
// The pool interface of the memory library and its two everyday kinds: the heap pool and the
// counting tracking pool. Pool objects live in the library's private heap (their own operator
// new and delete), so they can be created directly, as tests do, as well as by the factory.
#include "core/MemCore.h"
#include "core/MemHeap.h"
#include "core/Memory.h"

#include <cstring>

// Pool kinds as four-character tags; the first field a handle is checked by.
constexpr u32 MMPoolTag_Heap = 'POOL';
constexpr u32 MMPoolTag_Small = 'PLSM';
constexpr u32 MMPoolTag_Region = 'PLRG';
constexpr u32 MMPoolTag_Tracking = 'TKPL';
constexpr u32 MMPoolTag_VM = 'VMEM';
constexpr u32 MMPoolTag_Info = 'PLNF';

// Heap pools refuse requests of this size and above.
constexpr u32 MMPoolHeap_MaxRequest = 0x20000000;

// What every allocation and reallocation hands to its pool.
struct AllocRequest
{
    void* result;
    u32 size;
    u32 serial;
    u32 kind;
    uintptr_t stack[32]; // filled by the statistics pool with the caller's call stack
};

// A block as a statistics snapshot describes it.
struct BlockDescription
{
    uintptr_t address;
    u32 size;
    u32 serial;
};

class MMPoolBase
{
public:
    MMPoolBase(u32 tag, const char* name, bool fillNew, bool noGlobalLock);
    virtual ~MMPoolBase();
    MMPoolBase(const MMPoolBase&) = delete;
    MMPoolBase& operator=(const MMPoolBase&) = delete;

    virtual void Alloc(AllocRequest& request) = 0;
    virtual void Realloc(AllocRequest& request, void* p) = 0;
    virtual void Free(void* p, u32 freeKind) = 0;
    virtual u32 GetSize(void* p) = 0;
    virtual bool OwnsBlock(const BlockDescription& block) = 0;
    virtual void Validate() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Reset() = 0;
    virtual void Compact() = 0;
    virtual u32 GetBytesInUse() = 0;
    virtual u32 GetMaxBytes() = 0;
    virtual u32 GetBlockCount() = 0;
    virtual u32 GetMaxBlockCount() = 0;
    virtual void DeleteThis();

    // Pool objects come from the library's private heap; null when it is exhausted.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    u32 GetTag() const { return m_tag; }
    bool GetFillNew() const { return m_fillNew != 0; }
    bool GetNoGlobalLock() const { return m_noGlobalLock != 0; }
    const char* GetName() const { return m_name; }
    MMPoolBase* GetNext() const { return m_next; }
    void SetNext(MMPoolBase* next) { m_next = next; }
    // Whether the pool is exactly a heap pool (made by MMPoolHeap::Create), whose allocation and
    // free the library calls directly rather than through the interface.
    bool IsExactHeap() const { return m_exactHeap != 0; }

    // Whether `tag` is one of the six pool kinds.
    static bool IsPoolTag(u32 tag)
    {
        return tag == MMPoolTag_Heap || tag == MMPoolTag_Small || tag == MMPoolTag_Region ||
               tag == MMPoolTag_Tracking || tag == MMPoolTag_VM || tag == MMPoolTag_Info;
    }
    // The tag word of whatever `handle` points at, read as raw bytes: a handle is checked before
    // it is trusted to be a pool. The tag follows the virtual-table pointer.
    static u32 PeekTag(const void* handle)
    {
        u32 tag;
        memcpy(&tag, static_cast<const unsigned char*>(handle) + TagOffset, sizeof tag);
        return tag;
    }
    static constexpr size_t TagOffset = sizeof(void*);

protected:
    u32 m_tag;
    u8 m_fillNew;
    u8 m_noGlobalLock;
    u8 m_exactHeap = 0;
    MMPoolBase* m_next = nullptr;
    char m_name[32];
};

// A pool over a private heap of its own.
class MMPoolHeap : public MMPoolBase
{
public:
    MMPoolHeap(const char* name, u32 initialSize, u32 noLock,
               MemHeap::Source source = MemHeap::DefaultSource());
    ~MMPoolHeap() override;

    // A heap pool known to be nothing else (no derived class), so the library may skip the
    // virtual calls; null when the private heap is exhausted.
    static MMPoolHeap* Create(const char* name, u32 initialSize, u32 noLock,
                              MemHeap::Source source = MemHeap::DefaultSource());
    static MMPoolHeap* AsExact(MMPoolBase* pool)
    {
        return pool->IsExactHeap() ? static_cast<MMPoolHeap*>(pool) : nullptr;
    }

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void* p) override;
    bool OwnsBlock(const BlockDescription& block) override;
    void Validate() override;
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override;
    u32 GetBytesInUse() override { return m_bytes; }
    u32 GetMaxBytes() override { return m_maxBytes; }
    u32 GetBlockCount() override { return m_blocks; }
    u32 GetMaxBlockCount() override { return m_maxBlocks; }

    // The pool's heap; null after Reset.
    MemHeap* GetHeap() { return m_reset ? nullptr : &m_heap; }
    u32 GetInitialSize() const { return m_initialSize; }

    // What Alloc and Free do, without the virtual call: the library calls these directly on a pool
    // whose type is exactly MMPoolHeap. Null (after a breakpoint trap) when the request is refused.
    void* AllocBlock(u32 size)
    {
        void* p = size != 0 && size < MMPoolHeap_MaxRequest && m_lockCount <= 0 && !m_reset
                      ? m_heap.Alloc(size)
                      : nullptr;
        if (!p)
        {
            MemTrap();
            return nullptr;
        }
        if (++m_blocks > m_maxBlocks)
            m_maxBlocks = m_blocks;
        m_bytes += size;
        if (m_bytes > m_maxBytes)
            m_maxBytes = m_bytes;
        return p;
    }
    void FreeBlock(void* p)
    {
        const u32 size = m_reset ? 0 : m_heap.FreeSized(p);
        if (!size)
        {
            MemTrap();
            return;
        }
        m_bytes -= size;
        --m_blocks;
    }

private:
    // The counters first, on the cache line of the pool's header.
    bool m_reset = false; // Reset dropped the heap: nothing more is allocated
    s32 m_lockCount = 0;
    u32 m_blocks = 0;
    u32 m_maxBlocks = 0;
    u32 m_bytes = 0;
    u32 m_maxBytes = 0;
    u32 m_initialSize; // a hint only: spans are mapped as blocks are asked for
    MemHeap m_heap;
};

// Hands out no memory: each "block" is the request's serial number, and only the count is kept.
class MMPoolTracking : public MMPoolBase
{
public:
    MMPoolTracking(const char* name, u32 noLock);

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void*) override { return 0; }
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

private:
    s32 m_lockCount = 0;
    u32 m_blocks = 0;
    u32 m_maxBlocks = 0;
};

// Builds the pool a component asks for, with the memory.ini overrides of its name applied.
MMPoolBase* MemPoolFactory(const char* name, u32 sizeParam, u32 type, u32 noLock);
