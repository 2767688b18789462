#pragma once
// A vector that keeps up to N elements inside the object and moves to the standard-container
// allocator of the memory library when it must grow, doubling its capacity.
#include "core/Debug.h"
#include "core/Memory.h"

#include <new>
#include <utility>

template <class T, u32 N> class StlExSmallVector
{
    static_assert(N > 0, "a small vector needs inline room");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    StlExSmallVector() : m_data(Inline()), m_count(0), m_capacity(N) {}
    StlExSmallVector(const StlExSmallVector& other) : StlExSmallVector()
    {
        reserve(other.m_count);
        for (u32 i = 0; i < other.m_count; ++i)
            new (m_data + i) T(other.m_data[i]);
        m_count = other.m_count;
    }
    StlExSmallVector(StlExSmallVector&& other) noexcept : StlExSmallVector() { TakeFrom(other); }
    StlExSmallVector& operator=(const StlExSmallVector& other)
    {
        if (&other != this)
        {
            clear();
            reserve(other.m_count);
            for (u32 i = 0; i < other.m_count; ++i)
                new (m_data + i) T(other.m_data[i]);
            m_count = other.m_count;
        }
        return *this;
    }
    StlExSmallVector& operator=(StlExSmallVector&& other) noexcept
    {
        if (&other != this)
        {
            clear();
            FreeHeap();
            TakeFrom(other);
        }
        return *this;
    }
    ~StlExSmallVector()
    {
        clear();
        FreeHeap();
    }

    T& operator[](u32 index)
    {
        dbAssert((index < m_count) || (index == 0 && m_count == 0));
        return m_data[index];
    }
    const T& operator[](u32 index) const
    {
        dbAssert((index < m_count) || (index == 0 && m_count == 0));
        return m_data[index];
    }

    u32 size() const { return m_count; }
    u32 capacity() const { return m_capacity; }
    bool empty() const { return m_count == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_count; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_count; }
    T& back() { return (*this)[m_count - 1]; }
    const T& back() const { return (*this)[m_count - 1]; }

    void push_back(const T& value)
    {
        if (m_count == m_capacity)
        {
            T copy(value); // value may live inside the storage that Grow moves away
            Grow(m_capacity * 2);
            new (m_data + m_count) T(std::move(copy));
        }
        else
        {
            new (m_data + m_count) T(value);
        }
        ++m_count;
    }
    void push_back(T&& value)
    {
        if (m_count == m_capacity)
        {
            T moved(std::move(value));
            Grow(m_capacity * 2);
            new (m_data + m_count) T(std::move(moved));
        }
        else
        {
            new (m_data + m_count) T(std::move(value));
        }
        ++m_count;
    }
    template <class... Args> T& emplace_back(Args&&... args)
    {
        if (m_count == m_capacity)
            Grow(m_capacity * 2); // arguments must not refer into the vector
        T* slot = new (m_data + m_count) T(std::forward<Args>(args)...);
        ++m_count;
        return *slot;
    }
    void pop_back()
    {
        dbAssert(m_count > 0);
        if (m_count > 0)
            m_data[--m_count].~T();
    }

    iterator erase(iterator first, iterator last)
    {
        dbAssert(first >= begin() && first <= last && last <= end());
        if (!(first >= begin() && first <= last && last <= end()))
            return end();
        iterator out = first;
        for (iterator in = last; in != end(); ++in, ++out)
            *out = std::move(*in);
        for (iterator dead = out; dead != end(); ++dead)
            dead->~T();
        m_count = u32(out - m_data);
        return first;
    }
    iterator erase(iterator at) { return erase(at, at + 1); }

    void resize(u32 count) { resize(count, T()); }
    void resize(u32 count, const T& fill)
    {
        if (count > m_capacity)
        {
            T copy(fill);
            Grow(GrownCapacity(count));
            for (u32 i = m_count; i < count; ++i)
                new (m_data + i) T(copy);
        }
        else
        {
            for (u32 i = m_count; i < count; ++i)
                new (m_data + i) T(fill);
        }
        for (u32 i = count; i < m_count; ++i)
            m_data[i].~T();
        m_count = count;
    }
    void reserve(u32 count)
    {
        if (count > m_capacity)
            Grow(GrownCapacity(count));
    }
    void clear()
    {
        for (u32 i = 0; i < m_count; ++i)
            m_data[i].~T();
        m_count = 0;
    }

private:
    T* Inline() { return reinterpret_cast<T*>(m_inline); }
    bool OnHeap() const { return m_data != reinterpret_cast<const T*>(m_inline); }

    u32 GrownCapacity(u32 needed) const
    {
        u32 capacity = m_capacity;
        while (capacity < needed)
            capacity *= 2;
        return capacity;
    }
    void Grow(u32 capacity)
    {
        T* grown = static_cast<T*>(MemAllocSTL(capacity, u32(sizeof(T))));
        for (u32 i = 0; i < m_count; ++i)
        {
            new (grown + i) T(std::move(m_data[i]));
            m_data[i].~T();
        }
        FreeHeap();
        m_data = grown;
        m_capacity = capacity;
    }
    void FreeHeap()
    {
        if (OnHeap())
            MemFreeSTL(m_data);
        m_data = Inline();
        m_capacity = N;
    }
    void TakeFrom(StlExSmallVector& other)
    {
        if (other.OnHeap())
        {
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            m_count = other.m_count;
            other.m_data = other.Inline();
            other.m_capacity = N;
            other.m_count = 0;
            return;
        }
        for (u32 i = 0; i < other.m_count; ++i)
            new (m_data + i) T(std::move(other.m_data[i]));
        m_count = other.m_count;
        other.clear();
    }

    T* m_data;
    u32 m_count;
    u32 m_capacity;
    alignas(T) unsigned char m_inline[N * sizeof(T)];
};
