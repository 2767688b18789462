#pragma once
// Streams for tests: a string-backed stream that can run out of room part-way through a write.
#include "filesystem/ByteStream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace test
{
class StringStream : public ByteStream
{
public:
    explicit StringStream(std::string data = {}, u32 mode = Mode_Both) : m_data(std::move(data))
    {
        SetMode(mode);
    }

    u32 Read(void* dest, u32 size) override
    {
        u32 n = std::min<u32>(size, u32(m_data.size()) - m_pos);
        memcpy(dest, m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    u32 Write(const void* src, u32 size) override
    {
        u32 n = std::min(size, m_budget);
        m_budget -= n;
        if (m_pos + n > m_data.size())
            m_data.resize(m_pos + n);
        memcpy(m_data.data() + m_pos, src, n);
        m_pos += n;
        return n;
    }
    void Flush() override {}
    bool Seek(u32 position) override
    {
        if (position > m_data.size())
            return false;
        m_pos = position;
        return true;
    }
    u32 GetPos() const override { return m_pos; }
    u32 GetSize() const override { return u32(m_data.size()); }

    // At most this many more bytes are written; a write beyond it is cut short.
    void SetWriteBudget(u32 bytes) { m_budget = bytes; }
    const std::string& Data() const { return m_data; }

private:
    std::string m_data;
    u32 m_pos = 0;
    u32 m_budget = 0xFFFFFFFFu;
};
} // namespace test
