/*
 * Keeps renderer objects and plain records in slots addressed by detail level, shader index or
 * palette index. Each indexed accessor asserts on a bad index and then still tests it, so that
 * without assertions a write is ignored and a read gives a neutral value. Vertex and primitive
 * sets are owned raw pointers, released when their slot is replaced, dropped or destroyed. The
 * shader and skinned transform counts must be set before their slots are filled, because the
 * setters do not grow the lists.
 */
#include "model/Mesh.h"

#include "core/Debug.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

namespace ra
{
// Primitive sets go before the vertex sets, since SetVertexSet has bound them to those and none
// should outlive what it draws from.
Mesh::~Mesh()
{
    for (PrimSetEntry& entry : m_PrimSets)
    {
        for (sp::PrimSet*& primSet : entry.primSets)
        {
            sp::Release(primSet);
            primSet = nullptr;
        }
        entry.shader.Reset();
    }
    for (sp::VertexSet*& vertexSet : m_pVertexSets)
    {
        sp::Release(vertexSet);
        vertexSet = nullptr;
    }
}

void Mesh::SetName(const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    m_name = ra::MakeName(name);
    Inv::NamedResource::SetName(name);
}

void Mesh::SetPolyCount(u32 polyLevel, u32 count)
{
    dbAssert(polyLevel < Poly_Count);
    if (polyLevel < Poly_Count)
        m_polyCounts[polyLevel] = count;
}

u32 Mesh::GetPolyCount(u32 polyLevel) const
{
    dbAssert(polyLevel < Poly_Count);
    return polyLevel < Poly_Count ? m_polyCounts[polyLevel] : 0;
}

void Mesh::SetBoundVolume(const BoundVolume& boundVolume)
{
    dbAssert(boundVolume.IsValid());
    m_bv = boundVolume;
}

const BoundVolume& Mesh::GetBoundVolume() const
{
    dbAssert(m_bv.IsValid());
    return m_bv;
}

// Takes ownership of the vertex set. Only primitive sets already present are bound, and SetPrimSet
// does no binding itself, so one added later needs another call here; passing the held set again
// rebinds without releasing it.
void Mesh::SetVertexSet(u32 level, sp::VertexSet* vertexSet)
{
    dbAssert(level < Poly_Count);
    if (level >= Poly_Count)
        return;
    // Setting the held set again must not release it.
    if (m_pVertexSets[level] != vertexSet)
        sp::Release(m_pVertexSets[level]);
    m_pVertexSets[level] = vertexSet;
    for (PrimSetEntry& entry : m_PrimSets)
        if (entry.primSets[level])
            entry.primSets[level]->SetVertexSet(vertexSet);
}

sp::VertexSet* Mesh::GetVertexSet(u32 level) const
{
    dbAssert(level < Poly_Count);
    return level < Poly_Count ? m_pVertexSets[level] : nullptr;
}

bool Mesh::CheckSkinnedTransform(u32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < m_skinnedTransforms.size());
    return index < m_skinnedTransforms.size();
}

void Mesh::SetSkinnedTransformCount(u32 count)
{
    m_skinnedTransforms.resize(count);
}

void Mesh::SetSkinnedTransformName(u32 index, const ra::Name& name)
{
    if (CheckSkinnedTransform(index))
        m_skinnedTransforms[index].boneName = name;
}

const ra::Name& Mesh::GetSkinnedTransformName(u32 index) const
{
    return CheckSkinnedTransform(index) ? m_skinnedTransforms[index].boneName : ra::Name::INVALID;
}

void Mesh::SetSkinnedTransformBoneIndex(u32 index, u32 bone)
{
    if (CheckSkinnedTransform(index))
        m_skinnedTransforms[index].boneIndex = bone;
}

// A bad index gives InvalidIndex, while an entry whose bone was never set gives 0, so the two can
// be told apart.
u32 Mesh::GetSkinnedTransformBoneIndex(u32 index) const
{
    return CheckSkinnedTransform(index) ? m_skinnedTransforms[index].boneIndex : InvalidIndex;
}

bool Mesh::CheckShader(u32 shaderIndex) const
{
    dbAssert(shaderIndex < m_PrimSets.size());
    return shaderIndex < m_PrimSets.size();
}

// PrimSetEntry has no destructor that frees its raw pointers, so they are released before the
// resize. Going from 3 to 1 releases entries 1 and 2; going from 1 to 3 skips the loop and adds
// empty entries.
void Mesh::SetShaderCount(u32 count)
{
    // Entries that go release what they hold.
    for (u32 i = count; i < m_PrimSets.size(); ++i)
        for (sp::PrimSet*& primSet : m_PrimSets[i].primSets)
        {
            sp::Release(primSet);
            primSet = nullptr;
        }
    m_PrimSets.resize(count);
}

void Mesh::SetShader(u32 index, const Inventory::Ref<Shader>& shader)
{
    if (CheckShader(index))
        m_PrimSets[index].shader = shader;
}

Inventory::Ref<Shader>& Mesh::GetShader(u32 index)
{
    static Inventory::Ref<Shader> s_none;
    if (!CheckShader(index))
    {
        // Callers get a writable reference and may have assigned to the fallback, so it is emptied
        // again on each bad index.
        s_none.Reset();
        return s_none;
    }
    return m_PrimSets[index].shader;
}

const Inventory::Ref<Shader>& Mesh::GetShader(u32 index) const
{
    return const_cast<Mesh*>(this)->GetShader(index);
}

void Mesh::SetPrimSet(u32 shaderIndex, u32 polyLevel, sp::PrimSet* primSet)
{
    dbAssert(polyLevel < Poly_Count);
    if (!CheckShader(shaderIndex) || polyLevel >= Poly_Count)
        return;
    sp::PrimSet*& held = m_PrimSets[shaderIndex].primSets[polyLevel];
    if (held != primSet)
        sp::Release(held);
    held = primSet;
}

sp::PrimSet* Mesh::GetPrimSet(u32 shaderIndex, u32 polyLevel) const
{
    dbAssert(polyLevel < Poly_Count);
    if (!CheckShader(shaderIndex) || polyLevel >= Poly_Count)
        return nullptr;
    return m_PrimSets[shaderIndex].primSets[polyLevel];
}
} // namespace ra
