#pragma once
// Node allocator of list and tree containers whose nodes come from a named pool: freed nodes are
// kept on a free list (linked through their first word) and handed out again; the pool gets them
// back when the allocator goes. Every container holds its own allocator, so its free list serves
// that container alone.
#include "core/Debug.h"
#include "core/Memory.h"

#include <algorithm>
#include <cstddef>
#include <new>

template <class Node> class MemoryNodeAlloc
{
public:
    using value_type = Node;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;

    explicit MemoryNodeAlloc(MMPoolBase* pool) noexcept : m_pool(pool) {}
    MemoryNodeAlloc(const MemoryNodeAlloc& other) noexcept : m_pool(other.m_pool) {}
    template <class U> MemoryNodeAlloc(const MemoryNodeAlloc<U>& other) noexcept : m_pool(other.GetPool()) {}
    MemoryNodeAlloc& operator=(const MemoryNodeAlloc& other) noexcept
    {
        if (&other != this)
        {
            ReleaseFreeList();
            m_pool = other.m_pool;
        }
        return *this;
    }
    ~MemoryNodeAlloc() { ReleaseFreeList(); }

    Node* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        dbAssert(n == 1);
        if (n == 1 && m_freeList)
        {
            FreeNode* node = m_freeList;
            m_freeList = node->next;
            return reinterpret_cast<Node*>(node);
        }
        void* p = n <= 0xFFFFFFFFu / NodeBytes ? MemPoolAlloc(m_pool, u32(n * NodeBytes)) : nullptr;
        if (!p)
            throw std::bad_alloc();
        return static_cast<Node*>(p);
    }
    void deallocate(Node* p, size_t) noexcept
    {
        if (!p)
            return;
        auto* node = reinterpret_cast<FreeNode*>(p);
        node->next = m_freeList;
        m_freeList = node;
    }

    MMPoolBase* GetPool() const { return m_pool; }
    template <class U> bool operator==(const MemoryNodeAlloc<U>& other) const noexcept
    {
        return m_pool == other.GetPool();
    }

private:
    void ReleaseFreeList() noexcept
    {
        while (m_freeList)
        {
            FreeNode* next = m_freeList->next;
            MemPoolFree(m_pool, m_freeList);
            m_freeList = next;
        }
    }

    struct FreeNode
    {
        FreeNode* next;
    };
    static constexpr size_t NodeBytes = std::max(sizeof(Node), sizeof(FreeNode));

    FreeNode* m_freeList = nullptr;
    MMPoolBase* m_pool;
};
