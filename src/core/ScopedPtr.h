#pragma once
// Owning holder of one object: deletes it (its destructor, virtual where the class has one, then
// the class's own deallocation) on destruction or reset. Not copyable.
#include "core/Debug.h"

#include <utility>

template <class T> class scoped_ptr
{
public:
    explicit scoped_ptr(T* p = nullptr) : m_ptr(p) {}
    ~scoped_ptr() { Delete(m_ptr); }
    scoped_ptr(const scoped_ptr&) = delete;
    scoped_ptr& operator=(const scoped_ptr&) = delete;

    void reset(T* p = nullptr)
    {
        T* ptr = m_ptr;
        dbAssert(p == 0 || p != ptr);
        if (p && p == ptr)
            return; // deleting it would leave the holder dangling
        m_ptr = nullptr;
        Delete(ptr);
        m_ptr = p;
    }
    T& operator*() const
    {
        T* ptr = m_ptr;
        dbAssert(ptr != 0);
        return *ptr;
    }
    T* operator->() const
    {
        T* ptr = m_ptr;
        dbAssert(ptr != 0);
        return ptr;
    }
    T* get() const { return m_ptr; }
    T* release()
    {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    void swap(scoped_ptr& other) { std::swap(m_ptr, other.m_ptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    static void Delete(T* p)
    {
        static_assert(sizeof(T) > 0, "scoped_ptr deletes a complete type only");
        delete p;
    }

    T* m_ptr;
};

template <class T> void swap(scoped_ptr<T>& a, scoped_ptr<T>& b)
{
    a.swap(b);
}
