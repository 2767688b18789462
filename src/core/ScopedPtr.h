#pragma once
// Owning holder of one object; deletes it on destruction or reset. Not copyable.
#include "core/Debug.h"

template <class T> class scoped_ptr
{
public:
    explicit scoped_ptr(T* p = nullptr) : m_ptr(p) {}
    ~scoped_ptr() { delete m_ptr; }
    scoped_ptr(const scoped_ptr&) = delete;
    scoped_ptr& operator=(const scoped_ptr&) = delete;

    void reset(T* p = nullptr)
    {
        dbAssert(p == 0 || p != m_ptr);
        T* old = m_ptr;
        m_ptr = nullptr;
        delete old;
        m_ptr = p;
    }
    T& operator*() const
    {
        dbAssert(m_ptr != 0);
        return *m_ptr;
    }
    T* operator->() const
    {
        dbAssert(m_ptr != 0);
        return m_ptr;
    }
    T* get() const { return m_ptr; }
    T* release()
    {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr;
};
