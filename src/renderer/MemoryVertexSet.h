#pragma once
// A vertex set whose vertices lie interleaved in system memory: each vertex holds its components in
// component order, with four bytes in front of the weights, so that a component is a strided view
// into one block.
#include "renderer/VertexSet.h"

#include <vector>

namespace sp
{
class MemoryVertexSet : public VertexSet
{
public:
    MemoryVertexSet();

    // Sizes of 65536 or more are refused with "Size too large for VertexSet::Create()".
    bool Create(const VertexComponents& components, u32 size, u32 flags) override;
    bool CreateCopy(const VertexSet& source, u32 flags) override;
    void Free() override;
    void* LockArray(u32 component, u32& stride, u16 start, u16 count) override;
    using VertexSet::LockArray;
    void UnlockArray(u32 component) override;
    void Resize(u32 size) override;
    u16 GetSize() const override { return m_Size; }
    bool HasComponent(u32 component) const override { return m_components.test(component); }
    VertexComponents GetComponents() const override { return m_components; }
    u32 GetFlags() const override { return m_flags; }
    u32 AddRange(u16 start, u16 count) override;
    void ClearRange(u32 id) override;
    void SetRange(u32 id, u16 start, u16 count) override;
    void GetRange(u32 id, u16& start, u16& count) const override;

    u32 GetStride() const { return m_stride; }
    u32 GetRangeCount() const { return u32(m_cRange.size()); }
    // Stride of a vertex with these components, and the offset of a component within it.
    static u32 ComputeStride(const VertexComponents& components);
    static u32 ComputeOffset(const VertexComponents& components, u32 component);

protected:
    ~MemoryVertexSet() override;

private:
    struct Range
    {
        u16 start;
        u16 count;
    };

    u16 m_Size = 0;
    u32 m_stride = 0;
    u32 m_flags = 3;
    VertexComponents m_components;
    VertexComponents m_locked;
    u8* m_data = nullptr;
    std::vector<Range> m_cRange;
};
} // namespace sp
