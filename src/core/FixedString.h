#pragma once
// Text of at most LEN characters, stored with its terminator inside the object.
#include "core/Debug.h"

#include <cstring>
#include <string>

template <u32 LEN> class FixedString
{
public:
    FixedString() { m_text[0] = 0; }
    FixedString(const char* text) { Assign(text); }
    FixedString(const FixedString& other) { memcpy(m_text, other.m_text, strlen(other.m_text) + 1); }

    FixedString& operator=(const char* text)
    {
        if (text != m_text)
            Assign(text);
        return *this;
    }
    FixedString& operator=(const FixedString& other)
    {
        if (&other != this)
            memcpy(m_text, other.m_text, strlen(other.m_text) + 1);
        return *this;
    }

    const char* c_str() const { return m_text; }
    operator const char*() const { return m_text; }
    u32 length() const { return u32(strlen(m_text)); }
    bool empty() const { return m_text[0] == 0; }
    static constexpr u32 capacity() { return LEN; }
    char* data() { return m_text; }

    bool operator==(const char* text) const { return text && strcmp(m_text, text) == 0; }
    bool operator==(const FixedString& other) const { return strcmp(m_text, other.m_text) == 0; }
    bool operator<(const FixedString& other) const { return strcmp(m_text, other.m_text) < 0; }

private:
    // A null or longer text is a programming error; the first LEN characters are kept.
    void Assign(const char* rhs)
    {
        using T = std::char_traits<char>;
        if (!dbVerify(rhs))
        {
            m_text[0] = 0;
            return;
        }
        // clang-format off
        dbAssert(T::length( rhs ) <= LEN);
        // clang-format on
        const size_t n = strnlen(rhs, LEN);
        memmove(m_text, rhs, n); // the source may lie inside this object
        m_text[n] = 0;
    }

    char m_text[LEN + 1];
};
