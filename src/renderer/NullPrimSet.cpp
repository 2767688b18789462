#include "renderer/NullPrimSet.h"

#include "core/Debug.h"

#include <cstring>

namespace sp
{
bool NullPrimSet::Create(VertexSet* vertexSet, Shader* shader, u32 word)
{
    m_vertexSet = vertexSet;
    m_shader = shader;
    m_word = word;
    m_vertexRange = 0;
    return true;
}

bool NullPrimSet::CreateCopy(const PrimSet& source)
{
    m_vertexSet = source.GetVertexSet();
    m_vertexRange = source.GetVertexRange();
    m_shader = source.GetShader();
    return true;
}

void NullPrimSet::SetIndexCount(u32 count)
{
    m_cIndex.resize(count, 0);
    m_rangeStart = 0;
    m_rangeCount = count;
}

// The sums are taken in 64 bits so that no start and count can wrap past the check.
void NullPrimSet::WriteIndices(u32 first, u32 number, const u16* source)
{
    const u64 start = first, count = number;
    // clang-format off
    dbAssert(start+count <= m_cIndex.size());
    // clang-format on
    if (start + count > m_cIndex.size() || count == 0)
        return;
    dbAssert(source);
    if (source)
        std::memcpy(m_cIndex.data() + start, source, count * sizeof(u16));
}

void NullPrimSet::ReadIndices(u32 first, u32 number, u16* target) const
{
    const u64 start = first, count = number;
    // clang-format off
    dbAssert(start+count <= m_cIndex.size());
    // clang-format on
    if (start + count > m_cIndex.size() || count == 0)
        return;
    dbAssert(target);
    if (target)
        std::memcpy(target, m_cIndex.data() + start, count * sizeof(u16));
}
} // namespace sp
