#pragma once
// The identifier of one started sound: a 32-bit value issued by the audio device; all bits set is
// the one invalid handle.
#include "core/Types.h"

namespace se
{
class SoundHandle
{
public:
    static const SoundHandle INVALID;

    constexpr SoundHandle() = default;
    constexpr explicit SoundHandle(u32 value) : m_value(value) {}

    u32 GetValue() const { return m_value; }
    bool IsValid() const { return m_value != 0xFFFFFFFFu; }

    bool operator==(const SoundHandle& other) const { return m_value == other.m_value; }
    bool operator!=(const SoundHandle& other) const { return m_value != other.m_value; }

private:
    u32 m_value = 0xFFFFFFFFu;
};
static_assert(sizeof(SoundHandle) == 4);
} // namespace se
