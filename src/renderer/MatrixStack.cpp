/*
 * Moves the depth up or down within 0 to 15, so the top stays a valid entry.
 */
#include "renderer/MatrixStack.h"

#include "core/Debug.h"

namespace sp
{
MatrixStack::MatrixStack()
{
    for (Math::Matrix4f& entry : m_entries)
        entry = Math::Matrix4f::Identity();
}

void MatrixStack::Push()
{
    if (++m_depth >= Capacity)
    {
        dbFatal("MATH -- Matrix stack overflow.");
        // Without this, the copy below would write past the last entry.
        m_depth = Capacity - 1;
    }
    m_entries[m_depth] = m_entries[m_depth - 1];
}

void MatrixStack::Pop()
{
    if (m_depth == 0)
    {
        dbFatal("MATH -- Matrix stack underflow.");
        return;
    }
    --m_depth;
}
} // namespace sp
