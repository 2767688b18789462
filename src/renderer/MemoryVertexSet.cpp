/*
 * Keeps vertices in one interleaved block from a named pool and hands out strided pointers into
 * it. Create works out the stride, allocates the block and resets the locks and range 0; LockArray
 * then adds a component's offset and the start vertex to the block's address. Stride and offsets
 * are summed from the same component sizes, so the two sums must change together. Ranges are start
 * and count pairs kept beside the block and addressed by index.
 */
#include "renderer/MemoryVertexSet.h"

#include "core/Memory.h"
#include "renderer/Verify.h"

#include <cstring>

namespace sp
{
namespace
{
MMPoolBase* VertexPool()
{
    // Built on first use and shared by the sets. A block has to go back to the pool it came from,
    // so Create and Free both fetch it here.
    static MemNamedPool s_pool("sp::MemoryVertexSet");
    return s_pool;
}

// The four bytes that stand in front of the weights.
constexpr u32 WeightsLead = 4;
} // namespace

// Range 0 exists from the start, so Create can write m_cRange[0] and the first AddRange returns 1.
MemoryVertexSet::MemoryVertexSet() : m_cRange{{0, 0}} {}

MemoryVertexSet::~MemoryVertexSet()
{
    Free();
}

u32 MemoryVertexSet::ComputeStride(const VertexComponents& components)
{
    u32 stride = components.test(VC_Weights) ? WeightsLead : 0;
    for (u32 c = 0; c < VC_Count; ++c)
        if (components.test(c))
            stride += GetComponentSize(c);
    return stride;
}

u32 MemoryVertexSet::ComputeOffset(const VertexComponents& components, u32 component)
{
    // With weights present, component 0 stays at offset 0 and the lead is counted for the
    // components after it. If component 0 takes 12 bytes, the next one present starts at 12 + 4 =
    // 16.
    u32 offset = component > 0 && components.test(VC_Weights) ? WeightsLead : 0;
    for (u32 c = 0; c < component && c < VC_Count; ++c)
        if (components.test(c))
            offset += GetComponentSize(c);
    return offset;
}

bool MemoryVertexSet::Create(const VertexComponents& components, u32 size, u32 flags)
{
    // Must come before the casts to u16 below, which would cut a larger size short.
    if (size > MaxVertices)
    {
        dbTrace("Size too large for VertexSet::Create()");
        return false;
    }
    // A set created again must not keep its old block.
    Free();
    m_stride = ComputeStride(components);
    const u32 bytes = m_stride * size;
    // Zero vertices or no components make a valid set without a block; m_data is still null from
    // Free.
    if (bytes)
    {
        m_data = static_cast<u8*>(MemPoolAlloc(VertexPool(), bytes));
        if (!m_data)
            return false;
    }
    m_components = components;
    m_locked.reset();
    m_Size = u16(size);
    m_flags = flags;
    m_cRange[0] = {0, u16(size)};
    return true;
}

bool MemoryVertexSet::CreateCopy(const VertexSet& source, u32 flags)
{
    if (!Create(source.GetComponents(), source.GetSize(), flags))
        return false;
    if (!m_data)
        return true;
    if (auto* memorySource = dynamic_cast<const MemoryVertexSet*>(&source))
    {
        // Equal components give equal strides and offsets, so the whole block can be copied at
        // once.
        if (memorySource->m_data)
            std::memcpy(m_data, memorySource->m_data, size_t(m_stride) * m_Size);
        return true;
    }
    // Another kind of set: component by component through its own locks.
    auto& other = const_cast<VertexSet&>(source);
    for (u32 c = 0; c < VC_Count; ++c)
    {
        if (!m_components.test(c))
            continue;
        u32 sourceStride = 0;
        const u8* from = static_cast<const u8*>(other.LockArray(c, sourceStride, 0, u16(MaxVertices)));
        if (!from)
            continue;
        const u32 size = GetComponentSize(c);
        u8* to = m_data + ComputeOffset(m_components, c);
        for (u32 i = 0; i < m_Size; ++i, from += sourceStride, to += m_stride)
            std::memcpy(to, from, size);
        other.UnlockArray(c);
    }
    return true;
}

void MemoryVertexSet::Free()
{
    if (m_data)
        MemPoolFree(VertexPool(), m_data);
    m_data = nullptr;
}

void* MemoryVertexSet::LockArray(u32 component, u32& stride, u16 start, u16 count)
{
    if (!HasComponent(component))
    {
        stride = 0;
        return nullptr;
    }
    // MaxVertices as the count stands for the whole set. It is replaced before the range check, so
    // it fits only with a start of 0.
    if (count == MaxVertices)
        count = m_Size;
    if (u32(start) + count > m_Size)
    {
        dbTrace("LockArray range exceeds size of VertexSet");
        stride = 0;
        return nullptr;
    }
    dbAssert(count);
    // A freed or empty set has no vertices to point at.
    if (!m_data)
    {
        stride = 0;
        return nullptr;
    }
    // A second lock is only traced and still gets its pointer. Locks are one bit per component,
    // not a count, so a single unlock ends them.
    if (m_locked.test(component))
        dbTrace("VertexComponent already locked.");
    m_locked.set(component);
    stride = m_stride;
    return m_data + ComputeOffset(m_components, component) + size_t(m_stride) * start;
}

void MemoryVertexSet::UnlockArray(u32 component)
{
    if (!m_locked.test(component))
        dbTrace("VertexComponent not locked.");
    m_locked.reset(component);
}

// Vertices are not carried over: the new block has the old components and flags, and range 0
// covers the new size.
void MemoryVertexSet::Resize(u32 size)
{
    Free();
    Create(m_components, size, m_flags);
}

u32 MemoryVertexSet::AddRange(u16 start, u16 count)
{
    dbAssert(start < m_Size);
    dbAssert(count > 0);
    dbAssert(count <= m_Size);
    // clang-format off
    dbAssert(unsigned( start + count ) <= m_Size);
    // clang-format on
    m_cRange.push_back({start, count});
    return u32(m_cRange.size() - 1);
}

void MemoryVertexSet::ClearRange(u32 id)
{
    if (!spVerify(id < m_cRange.size(), "id < m_cRange.size()"))
        return;
    // The entry is emptied, not erased, so that the ids of later ranges stay valid.
    m_cRange[id] = {0, 0};
}

void MemoryVertexSet::SetRange(u32 id, u16 start, u16 count)
{
    if (!spVerify(id < m_cRange.size(), "id < m_cRange.size()"))
        return;
    dbAssert(count > 0);
    // clang-format off
    dbAssert(unsigned( start + count ) <= m_Size);
    // clang-format on
    m_cRange[id] = {start, count};
}

void MemoryVertexSet::GetRange(u32 id, u16& start, u16& count) const
{
    // Cleared first, so that a bad id reads as an empty range.
    start = count = 0;
    if (!spVerify(id < m_cRange.size(), "id < m_cRange.size()"))
        return;
    start = m_cRange[id].start;
    count = m_cRange[id].count;
}
} // namespace sp
