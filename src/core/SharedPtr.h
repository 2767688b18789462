/*
 * Shares ownership of an object through a count block that its holders point to. Copying raises
 * the count, moving hands over pointer and block without touching it, and the reset that brings it
 * to 0 deletes the object, then frees the block. An empty holder has neither pointer nor block.
 * Assignment and reset(p) swap with a temporary, whose destructor lets go of the old object.
 */
#pragma once
// Reference-counted pointer whose two-word count block ({count, spare}, count starting at 1) comes
// from the memory library's "Default" pool. The count is not atomic: one thread at a time.
#include "core/Memory.h"

#include <new>
#include <utility>

template <class T> class SharedPtr
{
public:
    SharedPtr() = default;
    explicit SharedPtr(T* p) : m_ptr(p)
    {
        if (!p)
            return;
        m_count = static_cast<long*>(MemPoolAlloc(MemGetDefaultPool(), 2 * sizeof(long)));
        if (!m_count)
        {
            // The destructor does not run for a holder whose constructor throws, so p, already
            // owned, is deleted here.
            delete p;
            throw std::bad_alloc();
        }
        m_count[0] = 1;
        m_count[1] = 0;
    }
    SharedPtr(const SharedPtr& other) : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        if (m_count)
            ++m_count[0];
    }
    template <class U> SharedPtr(const SharedPtr<U>& other) : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        if (m_count)
            ++m_count[0];
    }
    SharedPtr(SharedPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr)), m_count(std::exchange(other.m_count, nullptr))
    {
    }
    // The parameter is already a copy or a moved-in value, so assigning a holder to itself only
    // raises and lowers the count.
    SharedPtr& operator=(SharedPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~SharedPtr() { reset(); }

    void reset()
    {
        // Emptied before the object goes: its destructor may release the very holder being reset.
        T* ptr = std::exchange(m_ptr, nullptr);
        long* count = std::exchange(m_count, nullptr);
        if (count && --count[0] == 0)
        {
            delete ptr;
            MemPoolFree(MemGetDefaultPool(), count);
        }
    }
    // The new block is allocated before the swap, so a failed allocation leaves the current object
    // held.
    void reset(T* p) { SharedPtr(p).swap(*this); }
    void swap(SharedPtr& other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_count, other.m_count);
    }
    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    long use_count() const { return m_count ? m_count[0] : 0; }
    bool unique() const { return use_count() == 1; }
    explicit operator bool() const { return m_ptr != nullptr; }
    template <class U> bool operator==(const SharedPtr<U>& other) const { return m_ptr == other.m_ptr; }

private:
    template <class U> friend class SharedPtr;

    T* m_ptr = nullptr;
    long* m_count = nullptr;
};
