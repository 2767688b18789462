/*
 * Holds an index list in memory together with the settings a draw would need. SetIndexCount sizes
 * the list and makes the index range cover it; WriteIndices and ReadIndices then copy parts in and
 * out. The vertex set and shader are plain pointers that are stored and returned, so whoever binds
 * them must keep them alive.
 */
#pragma once
// The null device's primitive set: the indices in memory, bound objects by pointer.
#include "renderer/PrimSet.h"

#include <vector>

namespace sp
{
class NullPrimSet : public PrimSet
{
public:
    bool Create(VertexSet* vertexSet, Shader* shader, u32 word) override;
    bool CreateCopy(const PrimSet& source) override;
    void Free() override {}
    void SetIndexCount(u32 count) override;
    u32 GetIndexCount() const override { return u32(m_cIndex.size()); }
    void SetPrimitiveType(u32 type) override { m_primitiveType = type; }
    u32 GetPrimitiveType() const override { return m_primitiveType; }
    u32 GetWord() const override { return m_word; }
    // start + count must lie within the indices.
    void WriteIndices(u32 start, u32 count, const u16* source) override;
    // A range past the end is an assertion and leaves the target untouched, so callers cannot
    // count on it being filled.
    void ReadIndices(u32 start, u32 count, u16* target) const override;
    // Stored without a check against the index count. A later SetIndexCount overwrites it with 0
    // and the new count.
    void SetIndexRange(u32 start, u32 count) override
    {
        m_rangeStart = start;
        m_rangeCount = count;
    }
    void GetIndexRange(u32& start, u32& count) const override
    {
        start = m_rangeStart;
        count = m_rangeCount;
    }
    void SetVertexSet(VertexSet* vertexSet) override { m_vertexSet = vertexSet; }
    VertexSet* GetVertexSet() const override { return m_vertexSet; }
    void SetVertexRange(u32 id) override { m_vertexRange = id; }
    u32 GetVertexRange() const override { return m_vertexRange; }
    void SetShader(Shader* shader) override { m_shader = shader; }
    Shader* GetShader() const override { return m_shader; }

protected:
    ~NullPrimSet() override = default;

private:
    u32 m_primitiveType = 0;
    u32 m_word = 0;
    // Indices added by growing the list start as 0; those already there keep their values.
    std::vector<u16> m_cIndex;
    u32 m_rangeStart = 0;
    u32 m_rangeCount = 0;
    VertexSet* m_vertexSet = nullptr;
    // Create puts this back to 0, CreateCopy takes it from the source.
    u32 m_vertexRange = 0;
    Shader* m_shader = nullptr;
};
} // namespace sp
