#pragma once
// Text of at most LEN characters stored inside the object.
#include "core/Debug.h"

#include <cstring>

template <u32 LEN> class FixedString
{
public:
    FixedString() { m_text[0] = 0; }
    FixedString(const char* text) { Assign(text); }
    FixedString(const FixedString& other) { Assign(other.m_text); }

    FixedString& operator=(const char* text)
    {
        if (text != m_text)
            Assign(text);
        return *this;
    }
    FixedString& operator=(const FixedString& other)
    {
        if (&other != this)
            Assign(other.m_text);
        return *this;
    }

    const char* c_str() const { return m_text; }
    operator const char*() const { return m_text; }
    u32 length() const { return u32(strlen(m_text)); }
    bool empty() const { return m_text[0] == 0; }
    static constexpr u32 capacity() { return LEN; }
    char* data() { return m_text; }

    bool operator==(const char* text) const { return text && strcmp(m_text, text) == 0; }

private:
    void Assign(const char* text)
    {
        dbAssert(text != nullptr && strlen(text) <= LEN);
        if (!text)
        {
            m_text[0] = 0;
            return;
        }
        size_t n = strnlen(text, LEN);
        memmove(m_text, text, n);
        m_text[n] = 0;
    }

    char m_text[LEN + 1];
};
