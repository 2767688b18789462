#pragma once
// A device's matrix stack: 16 entries, the top at the current depth.
#include "math/Matrix4f.h"

namespace sp
{
class MatrixStack
{
public:
    static constexpr u32 Capacity = 16;

    // Every entry starts as the identity, so a top read before any load is defined.
    MatrixStack();

    // Copies the top one entry up; at the capacity a fatal "MATH -- Matrix stack overflow." and the
    // depth stays at the last entry.
    void Push();
    // Below the first entry a fatal "MATH -- Matrix stack underflow." and the depth stays 0.
    void Pop();
    Math::Matrix4f& Load(const Math::Matrix4f& m)
    {
        m_entries[m_depth] = m;
        return m_entries[m_depth];
    }
    Math::Matrix4f& Top() { return m_entries[m_depth]; }
    const Math::Matrix4f& Top() const { return m_entries[m_depth]; }
    u32 GetDepth() const { return m_depth; }

private:
    u32 m_depth = 0;
    Math::Matrix4f m_entries[Capacity];
};
} // namespace sp
