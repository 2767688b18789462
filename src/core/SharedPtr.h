#pragma once
// Reference-counted pointer whose count block comes from the memory library's "Default" pool.
#include "core/Memory.h"

#include <utility>

template <class T> class SharedPtr
{
public:
    SharedPtr() = default;
    explicit SharedPtr(T* p) : m_ptr(p)
    {
        if (p)
        {
            m_count = static_cast<long*>(MemAlloc(2 * sizeof(long), 2));
            m_count[0] = 1;
            m_count[1] = 0;
        }
    }
    SharedPtr(const SharedPtr& other) : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        if (m_count)
            ++m_count[0];
    }
    SharedPtr(SharedPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr)), m_count(std::exchange(other.m_count, nullptr))
    {
    }
    SharedPtr& operator=(SharedPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~SharedPtr() { reset(); }

    void reset()
    {
        if (m_count && --m_count[0] == 0)
        {
            delete m_ptr;
            MemFree(m_count, 12);
        }
        m_ptr = nullptr;
        m_count = nullptr;
    }
    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    long use_count() const { return m_count ? m_count[0] : 0; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator==(const SharedPtr& other) const { return m_ptr == other.m_ptr; }

private:
    T* m_ptr = nullptr;
    long* m_count = nullptr;
};
