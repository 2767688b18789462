/*
 * Makes, shares and frees the counted blocks behind the strings: Assign creates a block with a
 * count of 1, and the holder that takes the count to 0 frees it.
 */
#include "filesystem/RefCountString.h"

#include "core/Debug.h"
#include "core/Memory.h"

#include <cstddef>
#include <cstring>

u32 RefCountString::StrLen(const char* text)
{
    return u32(strlen(text));
}

// Overwrites m_block without releasing it, so a caller that holds a block must save it first.
void RefCountString::Assign(const char* text, u32 length, bool valid)
{
    dbAssert(valid);
    m_block = nullptr;
    if (!valid || length == 0)
        return;
    // Header, characters and terminator: "abc" takes 8 + 3 + 1 = 12 bytes.
    u32 bytes = u32(offsetof(Block, text)) + length + 1;
    m_block = static_cast<Block*>(MemAllocString(bytes, 1));
    m_block->refCount = 1;
    m_block->length = length;
    memcpy(m_block->text, text, length);
    m_block->text[length] = 0;
}

void RefCountString::ReleaseBlock()
{
    if (--m_block->refCount == 0)
        MemFreeString(m_block);
    m_block = nullptr;
}

RefCountString& RefCountString::operator=(const RefCountString& other)
{
    // Also covers self-assignment, where Release would drop the text before it is taken over.
    if (other.m_block != m_block)
    {
        Release();
        m_block = other.m_block;
        AddRef();
    }
    return *this;
}

RefCountString& RefCountString::operator=(const char* text)
{
    // Kept until the copy is made, since text may point into this very block.
    Block* old = m_block;
    Assign(text, text ? StrLen(text) : 0, text != nullptr);
    if (old && --old->refCount == 0)
        MemFreeString(old);
    return *this;
}

const char* RefCountString::c_str() const
{
    return m_block ? m_block->text : "";
}
u32 RefCountString::length() const
{
    return m_block ? m_block->length : 0;
}
bool RefCountString::operator==(const char* text) const
{
    return text && strcmp(c_str(), text) == 0;
}
