#pragma once
// Stencil shadow volumes of model meshes that carry shadow data. Each such mesh of a model instance
// is a caster record; per frame the manager marks the casters whose shadows can be seen, rebuilds a
// volume when its caster moved, draws all volumes from one dynamic vertex set with the depth-fail
// stencil passes and darkens the stencilled pixels with one full-screen quad. The shadow light of
// the instance's light receiver gives the direction. An optional singleton: it exists only when the
// device can mask colour writes and has a stencil buffer. One thread only.
#include "core/Memory.h"
#include "math/Frustumf.h"
#include "math/MathPrimitives.h"
#include "math/Matrix43f.h"
#include "math/Vector3f.h"
#include "model/Mesh.h"

#include <cstdint>
#include <vector>

class Camera;
class RenderModel;

namespace sp
{
class PrimSet;
class Shader;
class VertexSet;
} // namespace sp

MMPoolBase* ShadowCasterInfoPool();

// The instance whose meshes cast, as the shadow manager asks about it; the model instance answers
// from the folder above.
class ShadowCasterOwner
{
public:
    // Whether the mesh's shadow counts this frame, before the frustum test.
    virtual bool CastsShadow(u32 meshIndex) const = 0;
    virtual const RenderModel& GetCasterModel() const = 0;

protected:
    virtual ~ShadowCasterOwner() = default;
};

// One registered shadow-casting mesh of a model instance.
struct ShadowCasterInfo
{
    enum : u32
    {
        KIND_NONE = 0,
        KIND_STENCIL_VOLUME = 4,
    };

    ShadowCasterInfo(ShadowCasterOwner* owner, u32 meshIndex);

    u32 kind = KIND_NONE;
    // Object space at registration; after a build, world-space and axis-aligned around the mesh
    // and its shadow.
    OBBf box;
    // The transform the volume was last built for.
    Math::Matrix43f transform = Math::Matrix43f::Identity();
    // The volume's triangles in world space, three vertices and one normal per triangle.
    std::vector<Math::Vector3f> vertices;
    std::vector<Math::Vector3f> normals;
    ShadowCasterOwner* pRMI;
    u32 meshIndex;
    f32 sortKey = 0.0f; // squared distance from the camera
    u8 visible = 0;
    // The mesh's shadow records, checked once (a mesh does not change once in a mesh group):
    // 0 not yet, 1 every index inside its array, 2 some records bad (reported then).
    u8 shadowDataState = 0;
    // A volume has been built: until then the transform above is no placement to compare with.
    u8 built = 0;

    static void* operator new(size_t size);
    static void operator delete(void* p);
};

// The records of a mesh's shadow arrays as the volume builder reads them.
struct ShadowFaceRecord
{
    Math::Vector3f normal;
    u32 vertex[3];
};
struct ShadowEdgeRecord
{
    u32 vertex;
    u32 second; // not read by the builder
    u32 face[2];
    Math::Vector3f endPointA;
    Math::Vector3f endPointB;
};
static_assert(sizeof(ShadowFaceRecord) == sizeof(ra::Mesh::ShadowFace));
static_assert(sizeof(ShadowEdgeRecord) == sizeof(ra::Mesh::ShadowEdge));
static_assert(sizeof(Math::Vector3f) == sizeof(ra::Mesh::ShadowVertex));

namespace ra
{
class ShadowManager
{
public:
    // The tree of caster nodes of one model instance: a parent with one child per mesh.
    struct SCNode
    {
        enum : u32
        {
            SCNODE_PARENT = 0,
            SCNODE_CHILD = 1,
        };
        explicit SCNode(u32 nodeType) : type(nodeType) {}
        u32 type;
        std::vector<SCNode*> children;      // parent only
        ShadowCasterInfo* shadow = nullptr; // child only
    };

    static constexpr u32 StatisticsCount = 10;
    static constexpr u32 STAT_STENCIL_CASTERS = 6;  // casters of kind 4 seen by Display
    static constexpr u32 STAT_RENDERED_CASTERS = 7; // casters put in the render list
    static constexpr u32 MaxVolumeVertices = 65535;
    static constexpr u8 DefaultShadowAlpha = 160;

    static void Create();
    static void Destroy();
    static ShadowManager* i() { return s_instance; }

    ShadowCasterInfo* AddShadowCaster(ShadowCasterOwner* pRMI, u32 meshIndex);
    void RemoveShadowCaster(ShadowCasterInfo* caster);
    u32 GetShadowCasterCount() const { return u32(m_casters.size()); }

    void SetCurrentReceiver(u32 receiver) { m_CurrentReceiver = receiver; }
    u32 GetCurrentReceiver() const { return m_CurrentReceiver; }
    SCNode* GetCurrentSCParent() const { return m_CurrentSCParent; }
    void SetCurrentSCParent(SCNode* parent)
    {
        m_CurrentSCParent = parent;
        m_CurrentSCChild = 0;
    }
    void ResetCurrentSCChild() { m_CurrentSCChild = 0; }
    void NextSCChild() { ++m_CurrentSCChild; }
    u32 GetCurrentSCChild() const { return m_CurrentSCChild; }

    // Once per frame before the scene is displayed (the first argument is not used).
    void Update(u32 unused, const Frustumf& frustum);
    // For the mesh being displayed, with the matrix handed down the display path (null: identity).
    void UpdateShadow(const Math::Matrix43f* view);
    // Once per frame after the scene; returns the statistics block.
    const u32* Display(const Camera& camera);

    void SetShadowColour(u32 colour);
    u32 GetShadowColour() const { return m_shadowColour; }
    void SetShadowAlpha(u8 alpha);
    u8 GetShadowAlpha() const { return m_shadowAlpha; }
    u32 GetTrianglesBuilt() const { return m_trianglesBuilt; }

private:
    ShadowManager();
    ~ShadowManager();
    ShadowManager(const ShadowManager&) = delete;
    ShadowManager& operator=(const ShadowManager&) = delete;

    // Whether every index of the mesh's shadow records lies inside its arrays; the first check of a
    // caster reports the first bad record.
    static bool CheckShadowData(ShadowCasterInfo& caster, const ra::Mesh& mesh);
    void BuildVolume(ShadowCasterInfo& caster, const ra::Mesh& mesh, const Math::Matrix43f& world,
                     const Math::Vector3f& lightDirection);
    void DrawVolumes(const Camera& camera, u32 total);
    void DrawShadowQuad();

    std::vector<ShadowCasterInfo*> m_casters;
    std::vector<ShadowCasterInfo*> m_renderList;
    Frustumf m_frustum;
    u32 m_CurrentReceiver;
    SCNode* m_CurrentSCParent = nullptr;
    u32 m_CurrentSCChild = 0;
    sp::PrimSet* m_primSet = nullptr;
    sp::VertexSet* m_vertexSet = nullptr;
    sp::Shader* m_shader = nullptr;
    std::uintptr_t m_colourNode = 0;
    u32 m_trianglesBuilt = 0;
    u32 m_shadowColour = u32(DefaultShadowAlpha) << 24;
    u32 m_statistics[StatisticsCount] = {};
    u8 m_shadowAlpha = DefaultShadowAlpha;

    static ShadowManager* s_instance;
};
} // namespace ra
