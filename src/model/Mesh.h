#pragma once
// The geometry resource of the model library: one piece of a model drawn with one or more shaders
// at up to two detail levels. Per level it owns a renderer vertex set, and per (shader, level) a
// primitive set with the triangles of that shader. A skinned mesh lists the bones its skinning
// palette refers to. It also carries the records the stencil-shadow code extrudes, which only that
// code interprets, and its own bound volume.
#include "core/Inventory.h"
#include "model/BoundVolume.h"
#include "model/Name.h"

#include <vector>

class Shader;
class Texture;

namespace sp
{
class PrimSet;
class VertexSet;
} // namespace sp

namespace ra
{
class Mesh : public Inv::NamedResource
{
public:
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;
    // Level Poly_High is the full detail; level 0 the optional reduced one.
    static constexpr u32 Poly_Count = 2;
    static constexpr u32 Poly_High = 1;

    // One entry of the skinning palette: the bone that drives it.
    struct SkinnedTransform
    {
        ra::Name boneName;
        u32 boneIndex = 0;
    };

    struct PrimSetEntry
    {
        Inventory::Ref<Shader> shader;
        sp::PrimSet* primSets[Poly_Count] = {nullptr, nullptr};
    };

    // The shadow records, opaque here.
    struct ShadowVertex
    {
        u8 bytes[12];
    };
    struct ShadowFace
    {
        u8 bytes[24];
    };
    struct ShadowEdge
    {
        u8 bytes[40];
    };

    Mesh() = default;
    ~Mesh() override;

    void SetName(const char* name) override;
    const ra::Name& GetName() const { return m_name; }

    // 0 always drawn, 1 from medium detail up, 2 only at high detail; stored for the users.
    void SetMinDetail(s32 minDetail) { m_minDetail = minDetail; }
    s32 GetMinDetail() const { return m_minDetail; }
    void SetChildSelection(u8 childSelection) { m_childSelection = childSelection; }
    u8 GetChildSelection() const { return m_childSelection; }

    void SetPolyCount(u32 polyLevel, u32 count);
    u32 GetPolyCount(u32 polyLevel) const;

    void SetBoundVolume(const BoundVolume& boundVolume);
    const BoundVolume& GetBoundVolume() const;

    // Releases the level's previous vertex set and binds the new one to the level's primitive sets.
    void SetVertexSet(u32 level, sp::VertexSet* vertexSet);
    sp::VertexSet* GetVertexSet(u32 level) const;

    void SetSkinnedTransformCount(u32 count);
    u32 GetSkinnedTransformCount() const { return u32(m_skinnedTransforms.size()); }
    void SetSkinnedTransformName(u32 index, const ra::Name& name);
    const ra::Name& GetSkinnedTransformName(u32 index) const;
    void SetSkinnedTransformBoneIndex(u32 index, u32 bone);
    u32 GetSkinnedTransformBoneIndex(u32 index) const;

    void SetShaderCount(u32 count);
    u32 GetShaderCount() const { return u32(m_PrimSets.size()); }
    void SetShader(u32 index, const Inventory::Ref<Shader>& shader);
    Inventory::Ref<Shader>& GetShader(u32 index);
    const Inventory::Ref<Shader>& GetShader(u32 index) const;

    // The mesh owns the primitive set from here on; one it replaces is released.
    void SetPrimSet(u32 shaderIndex, u32 polyLevel, sp::PrimSet* primSet);
    sp::PrimSet* GetPrimSet(u32 shaderIndex, u32 polyLevel) const;

    void AddShadowVertex(const ShadowVertex& record) { m_shadowVertices.push_back(record); }
    void AddShadowEdge(const ShadowEdge& record) { m_shadowEdges.push_back(record); }
    void AddShadowFace(const ShadowFace& record) { m_shadowFaces.push_back(record); }
    const std::vector<ShadowVertex>& GetShadowVertices() const { return m_shadowVertices; }
    const std::vector<ShadowEdge>& GetShadowEdges() const { return m_shadowEdges; }
    const std::vector<ShadowFace>& GetShadowFaces() const { return m_shadowFaces; }

private:
    bool CheckShader(u32 shaderIndex) const;
    bool CheckSkinnedTransform(u32 index) const;

    ra::Name m_name;
    s32 m_minDetail = 0;
    u8 m_childSelection = 1;
    std::vector<SkinnedTransform> m_skinnedTransforms;
    sp::VertexSet* m_pVertexSets[Poly_Count] = {nullptr, nullptr};
    u32 m_polyCounts[Poly_Count] = {0, 0};
    std::vector<PrimSetEntry> m_PrimSets;
    std::vector<ShadowVertex> m_shadowVertices;
    std::vector<ShadowEdge> m_shadowEdges;
    std::vector<ShadowFace> m_shadowFaces;
    BoundVolume m_bv;
};

static_assert(sizeof(Mesh::ShadowVertex) == 12 && sizeof(Mesh::ShadowFace) == 24 &&
              sizeof(Mesh::ShadowEdge) == 40);
} // namespace ra

template <> struct Inventory::ResourceType<ra::Mesh>
{
    static Inv::ResourceTypeInfo* Info();
};
