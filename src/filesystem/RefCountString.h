/*
 * Holds a single pointer to a counted block, null for the empty text. Building from characters
 * copies them into a new block, copying a string adds a holder, and moving hands the block over
 * without touching the count. The count is a plain integer, so strings that share a block must
 * stay on one thread.
 */
#pragma once
// An immutable text shared by reference count. Copies share one storage block; the empty text
// has no storage at all.
#include "core/Types.h"

class RefCountString
{
public:
    RefCountString() = default;
    RefCountString(const char* text) { Assign(text, text ? StrLen(text) : 0, text != nullptr); }
    // Null is accepted here with length 0, and the text needs no terminator.
    RefCountString(const char* text, u32 length) { Assign(text, length, text != nullptr || length == 0); }
    RefCountString(const RefCountString& other) : m_block(other.m_block) { AddRef(); }
    RefCountString(RefCountString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    RefCountString& operator=(const RefCountString& other);
    RefCountString& operator=(RefCountString&& other) noexcept
    {
        // On a self-move, Release would lose the text.
        if (&other != this)
        {
            Release();
            m_block = other.m_block;
            other.m_block = nullptr;
        }
        return *this;
    }
    RefCountString& operator=(const char* text);
    ~RefCountString() { Release(); }

    const char* c_str() const;
    operator const char*() const { return c_str(); }
    u32 length() const;
    bool empty() const { return m_block == nullptr; }
    bool operator==(const char* text) const;

private:
    struct Block
    {
        u32 refCount;
        u32 length;
        // The first of length + 1 characters; the allocation runs on past the end of the struct.
        char text[1];
    };
    static u32 StrLen(const char* text);
    void Assign(const char* text, u32 length, bool valid);
    void AddRef()
    {
        if (m_block)
            ++m_block->refCount;
    }
    void Release()
    {
        if (m_block)
            ReleaseBlock();
    }
    void ReleaseBlock();

    Block* m_block = nullptr;
};
