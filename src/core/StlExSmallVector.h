/*
 * Stores a contiguous sequence whose m_data points either at the object's own m_inline bytes or at
 * a heap block; OnHeap tells them apart by address. Slots below m_count hold live elements and the
 * rest is raw memory, so additions construct in place and removals destroy. Grow, FreeStorage and
 * Take switch the storage. Growth invalidates iterators and references, which is why a new value
 * is made before Grow runs.
 */
#pragma once
// A vector that keeps up to N elements inside the object and moves them to allocator storage when
// it must grow, to the next power of two at least as large as needed.
#include "core/Debug.h"
#include "core/MemSTLAllocator.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

template <class T, u32 N, class Alloc = MemSTLAllocator<T>> class StlExSmallVector
{
    static_assert(N > 0, "a small vector keeps at least one element inside");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using size_type = u32;

    StlExSmallVector() = default;
    explicit StlExSmallVector(const Alloc& alloc) : m_alloc(alloc) {}
    StlExSmallVector(const StlExSmallVector& other) : m_alloc(other.m_alloc)
    {
        Append(other.begin(), other.end());
    }
    StlExSmallVector(StlExSmallVector&& other) noexcept : m_alloc(other.m_alloc) { Take(other); }
    ~StlExSmallVector()
    {
        clear();
        FreeStorage();
    }

    StlExSmallVector& operator=(const StlExSmallVector& other)
    {
        if (&other != this)
        {
            clear();
            Append(other.begin(), other.end());
        }
        return *this;
    }
    StlExSmallVector& operator=(StlExSmallVector&& other) noexcept
    {
        if (&other != this)
        {
            clear();
            // Take expects an empty target on its inline buffer. Since m_alloc is not assigned, an
            // adopted block is later freed through this object's allocator, which must be able to
            // do that.
            FreeStorage();
            Take(other);
        }
        return *this;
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

    T& operator[](u32 index)
    {
        // Index 0 passes on an empty vector too, where it names the first slot's storage and no
        // element.
        dbAssert((index < m_count) || (index == 0 && m_count == 0));
        return m_data[index];
    }
    const T& operator[](u32 index) const
    {
        dbAssert((index < m_count) || (index == 0 && m_count == 0));
        return m_data[index];
    }
    T& back()
    {
        dbAssert(m_count > 0);
        return m_data[m_count - 1];
    }
    const T& back() const
    {
        dbAssert(m_count > 0);
        return m_data[m_count - 1];
    }

    void reserve(u32 count)
    {
        if (count > m_capacity)
            Grow(count);
    }

    void push_back(const T& value)
    {
        if (m_count == m_capacity)
        {
            T copy(value); // the value may live in the storage that is about to move
            Grow(m_count + 1u);
            new (m_data + m_count) T(std::move(copy));
        }
        else
            new (m_data + m_count) T(value);
        ++m_count;
    }

    template <class... Args> T& emplace_back(Args&&... args)
    {
        if (m_count == m_capacity) [[unlikely]]
            return GrowAndEmplace(std::forward<Args>(args)...);
        new (m_data + m_count) T(std::forward<Args>(args)...);
        return m_data[m_count++];
    }

    void pop_back()
    {
        dbAssert(m_count > 0);
        if (m_count > 0)
            std::destroy_at(m_data + --m_count);
    }

    iterator insert(iterator it, const T& value)
    {
        dbAssert(it >= begin() && it <= end());
        // Kept as an index because Grow invalidates `it`; the clamp pulls a stray iterator back to
        // the nearer end.
        const u32 index = u32(std::clamp(it, begin(), end()) - begin());
        // `value` may be an element that the growth or the shift below moves.
        T copy(value);
        if (m_count == m_capacity)
            Grow(m_count + 1u);
        if (index == m_count)
            new (m_data + m_count) T(std::move(copy));
        else
        {
            dbAssert(m_count > 0);
            // The slot at m_count is raw, so the last element is constructed there and the others
            // are move-assigned. Inserting at 1 in {a, b, c}: c is constructed in slot 3, b is
            // assigned to slot 2, and slot 1 receives the copy.
            new (m_data + m_count) T(std::move(m_data[m_count - 1]));
            std::move_backward(m_data + index, m_data + m_count - 1, m_data + m_count);
            m_data[index] = std::move(copy);
        }
        ++m_count;
        return m_data + index;
    }

    iterator erase(iterator it)
    {
        if (!dbVerify(it >= begin() && it < end()))
            return end();
        std::move(it + 1, end(), it);
        std::destroy_at(m_data + --m_count);
        return it;
    }

    iterator erase(iterator first, iterator last)
    {
        if (!dbVerify(first >= begin() && first <= last && last <= end()))
            return end();
        // Erasing slots 1 and 2 of five moves slots 3 and 4 down to 1 and 2; newEnd is then slot
        // 3, and the moved-from slots 3 and 4 are destroyed.
        iterator newEnd = std::move(last, end(), first);
        std::destroy(newEnd, end());
        m_count = u32(newEnd - m_data);
        return first;
    }

    void resize(u32 count) { resize(count, T()); }
    void resize(u32 count, const T& value)
    {
        if (count < m_count)
        {
            std::destroy(m_data + count, end());
            m_count = count;
            return;
        }
        if (count > m_capacity)
        {
            T copy(value);
            Grow(count);
            std::uninitialized_fill(end(), m_data + count, copy);
        }
        else
            std::uninitialized_fill(end(), m_data + count, value);
        m_count = count;
    }

    void clear()
    {
        std::destroy(begin(), end());
        m_count = 0;
    }

private:
    // Kept out of line so that the common emplace_back inlines.
    template <class... Args> [[gnu::noinline]] T& GrowAndEmplace(Args&&... args)
    {
        T made(std::forward<Args>(args)...); // the arguments may live in the storage that moves
        Grow(m_count + 1u);
        new (m_data + m_count) T(std::move(made));
        return m_data[m_count++];
    }
    using Traits = std::allocator_traits<Alloc>;

    T* Inline() { return std::launder(reinterpret_cast<T*>(m_inline)); }
    bool OnHeap() const { return m_data != reinterpret_cast<const T*>(m_inline); }

    void Grow(u64 needed)
    {
        // Starts from 1, not from the current capacity: with N = 6, a seventh element gives 8. The
        // u64 lets the doubling pass 2^31 without wrapping, and the check then throws before
        // anything has changed.
        u64 capacity = 1;
        while (capacity < needed)
            capacity *= 2;
        if (capacity > 0x80000000u)
            throw std::bad_alloc();
        T* storage = Traits::allocate(m_alloc, size_t(capacity));
        std::uninitialized_move(begin(), end(), storage);
        std::destroy(begin(), end());
        // Resets m_data and m_capacity to the inline buffer, so the new values must be stored
        // afterwards.
        FreeStorage();
        m_data = storage;
        m_capacity = u32(capacity);
    }

    // Releases memory only: the caller must have destroyed the elements already, and m_count is
    // left alone.
    void FreeStorage()
    {
        if (OnHeap())
            Traits::deallocate(m_alloc, m_data, m_capacity);
        m_data = Inline();
        m_capacity = N;
    }

    void Append(const T* first, const T* last)
    {
        const u32 count = u32(last - first);
        reserve(m_count + count);
        std::uninitialized_copy(first, last, end());
        m_count += count;
    }

    // Requires this vector to be empty and inline. A heap block changes hands by pointer, keeping
    // element addresses; inline elements must be moved one by one, since they live inside `other`.
    // Either way `other` ends empty and inline.
    void Take(StlExSmallVector& other)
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
        std::uninitialized_move(other.begin(), other.end(), m_data);
        m_count = other.m_count;
        other.clear();
    }

    // Points into the object itself while inline, so a vector must not be relocated by copying its
    // bytes.
    T* m_data = Inline();
    u32 m_count = 0;
    u32 m_capacity = N;
    alignas(T) unsigned char m_inline[N * sizeof(T)];
    [[no_unique_address]] Alloc m_alloc;
};
