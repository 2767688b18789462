/*
 * Builds stencil shadow volumes on the CPU and draws them. Update marks the registered casters and
 * stores the frustum, UpdateShadow picks the caster that the current parent and child index select
 * and has BuildVolume rebuild its world-space triangles when it moved, and Display copies the
 * visible volumes into one vertex set, runs the stencil passes and draws the shadow quad. The
 * visible flag and the stored frustum tie these steps together, so they must run in that order
 * each frame. A shadow alpha of 0 turns all three into early returns.
 */
#include "anim/ShadowManager.h"

#include "anim/LightManager.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "math/Camera.h"
#include "math/Intersection3D.h"
#include "math/Matrix4f.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/RenderState.h"
#include "renderer/Scene.h"
#include "renderer/Shader.h"
#include "renderer/VertexSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The function-local static builds the pool on the first call, so a record can be allocated
// whatever the order of static initialisation.
MMPoolBase* ShadowCasterInfoPool()
{
    static MemNamedPool s_pool("ShadowCasterInfoMem", MemPool_Small, 0x40000);
    return s_pool;
}

ShadowCasterInfo::ShadowCasterInfo(ShadowCasterOwner* owner, u32 index) : pRMI(owner), meshIndex(index) {}

// Must draw on the same pool as operator delete below, since a plain new or delete of a record
// ends up in this pair.
void* ShadowCasterInfo::operator new(size_t size)
{
    return ra::PoolAllocate(ShadowCasterInfoPool(), size);
}

void ShadowCasterInfo::operator delete(void* p)
{
    ra::PoolFree(ShadowCasterInfoPool(), p);
}

namespace ra
{
ShadowManager* ShadowManager::s_instance = nullptr;

namespace
{
// The record's own mesh, or null when the instance's model no longer has it.
const ra::Mesh* CasterMesh(const ShadowCasterInfo& caster)
{
    if (!caster.pRMI)
        return nullptr;
    const ra::MeshGroup* group = caster.pRMI->GetCasterModel().GetMeshGroup();
    // The stored index is checked on each lookup, so a caster whose model now has fewer meshes
    // gives null instead of a read past the group.
    if (!group || caster.meshIndex >= group->GetMeshCount())
        return nullptr;
    return group->GetMesh(caster.meshIndex).Get();
}

// Exact and cheaper here than the iterated estimate: this runs twice per volume triangle.
Math::Vector3f Normalised(const Math::Vector3f& v)
{
    // The vector must not have zero length, or the division yields infinities. TriangleNormal
    // filters such input first, and UpdateShadow passes a direction whose z is never zero.
    return v * (1.0f / std::sqrt(v.LengthSquared()));
}

// (B - A) x (C - A) normalised, or up when the triangle is (nearly) degenerate.
Math::Vector3f TriangleNormal(const Math::Vector3f& a, const Math::Vector3f& b, const Math::Vector3f& c)
{
    Math::Vector3f n = Math::Cross(b - a, c - a);
    // The limit applies to the squared length of the cross product, so it depends on the
    // triangle's size as well as its shape. Legs of 0.2 and 0.2 at a right angle give 0.04 squared
    // = 0.0016 and fall back to up; legs of 0.3 give 0.0081 and keep their own normal.
    if (n.LengthSquared() <= 0.002f)
        n = Math::Vector3f(0.0f, 1.0f, 0.0f);
    else
        n = Normalised(n);
    return Normalised(n);
}

// For points: the whole matrix applies, translation included. Directions go through Rotated
// instead.
Math::Vector3f Transformed(const Math::Vector3f& v, const Math::Matrix43f& m)
{
    Math::Vector3f out = v;
    out *= m;
    return out;
}

// For directions: only the first three rows are used, so the translation in row 3 has no effect.
// Scale in the matrix stays in the result, which is why BuildVolume normalises it where length
// matters.
Math::Vector3f Rotated(const Math::Vector3f& v, const Math::Matrix43f& m)
{
    return Math::detail::RowTimes(v, m.row[0], m.row[1], m.row[2]);
}

// Compares against the transform of the last build, not of the last frame, so a slow drift adds up
// and triggers a rebuild once an element is 0.001 off.
bool SameTransform(const Math::Matrix43f& a, const Math::Matrix43f& b)
{
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 3; ++c)
            if (!(std::fabs(a.row[r][c] - b.row[r][c]) < 0.001f))
                return false;
    return true;
}

// The cast relies on the size checks in the header; ShadowFaceRecord must keep both the size and
// the member order of the mesh's own face data. Edges and Vertices rest on the same rule.
const ShadowFaceRecord* Faces(const ra::Mesh& mesh)
{
    return reinterpret_cast<const ShadowFaceRecord*>(mesh.GetShadowFaces().data());
}

const ShadowEdgeRecord* Edges(const ra::Mesh& mesh)
{
    return reinterpret_cast<const ShadowEdgeRecord*>(mesh.GetShadowEdges().data());
}

const Math::Vector3f* Vertices(const ra::Mesh& mesh)
{
    return reinterpret_cast<const Math::Vector3f*>(mesh.GetShadowVertices().data());
}

bool FaceValid(const ShadowFaceRecord& face, u32 vertexCount)
{
    return face.vertex[0] < vertexCount && face.vertex[1] < vertexCount && face.vertex[2] < vertexCount;
}

// The face indices are tested before faces[] is read with them; the short-circuit order of the
// conditions is what keeps those reads inside the array.
bool EdgeValid(const ShadowEdgeRecord& edge, const ShadowFaceRecord* faces, u32 faceCount, u32 vertexCount)
{
    return edge.vertex < vertexCount && edge.face[0] < faceCount && edge.face[1] < faceCount &&
           FaceValid(faces[edge.face[0]], vertexCount) && FaceValid(faces[edge.face[1]], vertexCount);
}

Math::Vector3f Centroid(const ShadowFaceRecord& face, const Math::Vector3f* vertices)
{
    return (vertices[face.vertex[0]] + vertices[face.vertex[1]] + vertices[face.vertex[2]]) * (1.0f / 3.0f);
}
} // namespace

// Leaves the instance null when the device lacks a needed feature, so users of i() must expect
// null. A second call keeps the existing manager.
void ShadowManager::Create()
{
    dbAssert(s_instance == NULL);
    if (s_instance)
        return;
    bool refused = false;
    if (!(sp::Interface::GetDeviceInfo().m_caps & sp::DeviceInfo::Cap_ColourWriteMask))
    {
        dbWarningf("SVOL -- Shadow volumes can only be used when colour write masks are supported.");
        // Returning is put off so that a device missing both features gets both warnings.
        refused = true;
    }
    if (!(sp::Interface::GetDisplayMode().flags & sp::DisplayMode::Flag_Stencil))
    {
        dbWarningf(
            "SVOL -- Shadow volumes can only be used when there is a stencil buffer (and in 32bit mode).");
        return;
    }
    if (refused)
        return;
    s_instance = new ShadowManager;
}

void ShadowManager::Destroy()
{
    // The pointer is cleared only after the delete because the destructor asserts that it still
    // points to this object.
    delete s_instance;
    s_instance = nullptr;
}

// Failed creation of a set or the shader is tolerated here: the pointer stays null and Display
// checks all three before it draws.
ShadowManager::ShadowManager() : m_CurrentReceiver(LightManager::INVALID_RECEIVER)
{
    m_renderList.reserve(256);
    m_vertexSet = sp::Interface::CreateVertexSet();
    if (m_vertexSet)
    {
        sp::VertexComponents components;
        components.set(sp::VC_Position);
        components.set(sp::VC_Normal);
        m_vertexSet->Create(components, MaxVolumeVertices, 1);
    }
    m_primSet = sp::Interface::CreatePrimSet();
    if (m_primSet)
    {
        m_primSet->Create(m_vertexSet, nullptr, 0);
        m_primSet->SetIndexCount(MaxVolumeVertices);
        m_primSet->SetPrimitiveType(3);
        // The volumes share no vertices, so the index list is simply 0, 1, 2 and so on and is
        // written once. MaxVolumeVertices is 65535 = 3 * 21845, a whole number of triangles, and
        // its last index 65534 still fits in a u16.
        std::vector<u16> indices(MaxVolumeVertices);
        for (u32 k = 0; k < MaxVolumeVertices; ++k)
            indices[k] = u16(k);
        m_primSet->WriteIndices(0, MaxVolumeVertices, indices.data());
    }
    m_shader = sp::Interface::CreateShader();
    if (m_shader)
    {
        m_colourNode = m_shader->CreateNode(sp::Shader::NT_Colour);
        m_shader->SetColourSource(m_colourNode, sp::Shader::CS_Constant);
        m_shader->SetColour(m_colourNode, 0xFFFFFFFF);
        m_shader->SetRoot(m_colourNode);
        m_shader->SetBlend(6, 7);
    }
}

ShadowManager::~ShadowManager()
{
    dbAssert((s_instance != NULL) && (s_instance == this));
    // The primitive set was created on the vertex set, so it is released first.
    sp::Release(m_primSet);
    sp::Release(m_vertexSet);
    if (m_shader)
        m_shader->DestroyTree();
    sp::Release(m_shader);
    // The manager owns the records; pointers handed out by AddShadowCaster are dead after this.
    for (ShadowCasterInfo* caster : m_casters)
        delete caster;
}

// Registers a record that the manager owns until RemoveShadowCaster or its own destruction. Its
// kind is still KIND_NONE, so UpdateShadow and the render list pass it over until the caller sets
// the kind.
ShadowCasterInfo* ShadowManager::AddShadowCaster(ShadowCasterOwner* pRMI, u32 meshIndex)
{
    dbAssert(pRMI);
    if (!pRMI)
        return nullptr;
    auto* caster = new ShadowCasterInfo(pRMI, meshIndex);
    const ra::Mesh* mesh = CasterMesh(*caster);
    // Without a mesh or a valid bound the box keeps its default value.
    if (mesh && mesh->GetBoundVolume().IsValid())
        caster->box = mesh->GetBoundVolume().GetOBB();
    m_casters.push_back(caster);
    return caster;
}

// Only compares pointers until a match is found, so null or an already removed caster is ignored.
// Node trees that refer to the record are not touched; their owner has to clear SCNode::shadow.
void ShadowManager::RemoveShadowCaster(ShadowCasterInfo* caster)
{
    auto found = std::find(m_casters.begin(), m_casters.end(), caster);
    if (found == m_casters.end())
        return;
    // The last entry fills the gap, which avoids shifting the list but changes its order. It also
    // works when the removed caster is itself the last one.
    delete caster;
    *found = m_casters.back();
    m_casters.pop_back();
}

// A colour without alpha gets the default: 0x00102030 becomes 0xA0102030, as 160 is 0xA0. It never
// touches m_shadowAlpha, so only SetShadowAlpha(0) switches shadows off.
void ShadowManager::SetShadowColour(u32 colour)
{
    if ((colour >> 24) == 0)
        colour |= u32(DefaultShadowAlpha) << 24;
    m_shadowColour = colour;
}

void ShadowManager::SetShadowAlpha(u8 alpha)
{
    m_shadowAlpha = alpha;
    // 255 is treated as "use the default" and puts 160 in the colour, while GetShadowAlpha still
    // reports 255. Other values go in as they are, 128 as 0x80.
    const u32 colourAlpha = alpha == 255 ? DefaultShadowAlpha : alpha;
    m_shadowColour = (m_shadowColour & 0x00FFFFFF) | (colourAlpha << 24);
}

void ShadowManager::Update(u32, const Frustumf& frustum)
{
    PROFILE_SCOPE("ra::ShadowManager::Update");
    if (m_shadowAlpha == 0)
        return;
    // Kept because UpdateShadow tests rebuilt boxes against the same frustum later in the frame.
    m_frustum = frustum;
    for (ShadowCasterInfo* caster : m_casters)
    {
        const bool considered = caster->pRMI->CastsShadow(caster->meshIndex);
        // A first verdict, made with the box as it stands now. UpdateShadow replaces it when it
        // gets through to its own frustum test.
        caster->visible = considered && Intersection::TestFrustumOBB(frustum, caster->box);
    }
}

// Checks faces first and edges only if all faces passed, stopping at the first bad record. The
// result is kept in the caster, so the scan and the warning happen once per caster. On false,
// BuildVolume tests each record itself and leaves out the bad ones.
bool ShadowManager::CheckShadowData(ShadowCasterInfo& caster, const ra::Mesh& mesh)
{
    if (caster.shadowDataState != 0)
        return caster.shadowDataState == 1;
    const u32 vertexCount = u32(mesh.GetShadowVertices().size());
    const u32 faceCount = u32(mesh.GetShadowFaces().size());
    const ShadowFaceRecord* faces = Faces(mesh);
    const char* what = nullptr;
    u32 index = 0;
    for (u32 f = 0; f < faceCount && !what; ++f)
        if (!FaceValid(faces[f], vertexCount))
            what = "face", index = f;
    const u32 edgeCount = u32(mesh.GetShadowEdges().size());
    const ShadowEdgeRecord* edges = Edges(mesh);
    for (u32 e = 0; e < edgeCount && !what; ++e)
        if (!EdgeValid(edges[e], faces, faceCount, vertexCount))
            what = "edge", index = e;
    caster.shadowDataState = what ? 2 : 1;
    if (what)
        dbWarningf("SHADOWS -- Shadow %s %u of stencil shadowed object %s refers past the shadow arrays; "
                   "bad records are left out of its volume.",
                   what, index, mesh.GetName().GetString());
    return !what;
}

// Works on the node chosen by SetCurrentSCParent and NextSCChild, so the display path must advance
// the child index in step with the meshes it shows. Each early return leaves the caster's volume,
// box and visible flag as they were.
void ShadowManager::UpdateShadow(const Math::Matrix43f* view)
{
    PROFILE_SCOPE("ra::ShadowManager::UpdateShadow");
    if (!m_CurrentSCParent || m_shadowAlpha == 0)
        return;
    const SCNode* node = m_CurrentSCParent;
    // A parent node stands for one of its children; a node of the other type is used directly.
    if (node->type == SCNode::SCNODE_PARENT)
    {
        if (node->children.empty())
            return;
        dbAssert(m_CurrentSCChild < m_CurrentSCParent->children.size());
        if (m_CurrentSCChild >= node->children.size())
            return;
        node = node->children[m_CurrentSCChild];
    }
    if (!node)
        return;
    ShadowCasterInfo* shadow = node->shadow;
    dbAssert(shadow != nullptr);
    if (!shadow || shadow->kind == ShadowCasterInfo::KIND_NONE)
        return;
    const ra::Mesh* mesh = CasterMesh(*shadow);
    if (!mesh)
        return;
    if (shadow->kind == ShadowCasterInfo::KIND_STENCIL_VOLUME &&
        (mesh->GetShadowFaces().empty() || mesh->GetShadowEdges().empty()))
        return;
    const sp::VertexSet* vertexSet = mesh->GetVertexSet(ra::Mesh::Poly_High);
    // A volume is placed with a single matrix for the whole mesh, so it could not follow vertices
    // moved by several weighted bones.
    if (vertexSet && vertexSet->HasComponent(sp::VC_Weights))
    {
        dbWarningf("SHADOWS -- Geometry with vertex weights found in stencil shadowed object %s!",
                   mesh->GetName().GetString());
        return;
    }

    Math::Matrix4f top;
    // The view slot holds the mesh's placement combined with the view handed down. Multiplying by
    // the inverse of that view on the right cancels it: world * view * inverse(view) = world. With
    // a null view the matrix is taken as it is.
    sp::Interface::GetMatrix(sp::MK_View, top);
    Math::Matrix43f world = Math::Matrix43f::FromMatrix4f(top);
    if (view)
    {
        Math::Matrix43f inverse = *view;
        inverse.Invert();
        world = world * inverse;
    }

    // The built flag is needed because a new record's transform is the identity: a mesh standing
    // exactly there would compare equal and never get a volume.
    if (!shadow->built || !SameTransform(world, shadow->transform))
    {
        dbAssert(m_CurrentReceiver != ra::LightManager::INVALID_RECEIVER);
        LightManager* lights = LightManager::i();
        const u32 light = lights && m_CurrentReceiver != LightManager::INVALID_RECEIVER
                              ? lights->GetShadowLight(m_CurrentReceiver)
                              : LightManager::INVALID_LIGHT;
        if (light == LightManager::INVALID_LIGHT)
            return;
        Math::Vector3f direction = lights->GetLightDirection(light);
        // The light's own z is replaced by a fixed non-zero value, so the vector cannot have zero
        // length when it is normalised.
        direction.z = 0.0174533f;
        BuildVolume(*shadow, *mesh, world, Normalised(direction));
    }
    // Tested after the rebuild, since BuildVolume moves the box to the new place of the mesh and
    // its shadow.
    shadow->visible = Intersection::TestFrustumOBB(m_frustum, shadow->box);
}

// Expects d to be a unit vector in world space, pointing the way the light travels. Silhouette
// edges become the sides of the volume and light-facing faces its cap, all written to the caster
// in world space.
void ShadowManager::BuildVolume(ShadowCasterInfo& caster, const ra::Mesh& mesh, const Math::Matrix43f& world,
                                const Math::Vector3f& d)
{
    caster.transform = world;
    caster.built = 1;

    // The box around the mesh and where its shadow falls on the ground (y = 0). A direction
    // without a vertical part never reaches the ground: the box then reaches the far point.
    const Math::Vector3f far = d * 16777215.0f;
    if (mesh.GetBoundVolume().IsValid())
    {
        OBBf box = mesh.GetBoundVolume().GetOBB();
        box.Transform(world);
        Math::Vector3f points[16];
        box.GetCorners(points);
        const bool reachesGround = std::fabs(d.y) > 1e-6f;
        // Slides each corner along d until y is 0. With d = (0.6, -0.8, 0) the corner (2, 4, 0)
        // travels 4 / 0.8 = 5 units and lands at (5, 0, 0).
        for (u32 i = 0; i < 8; ++i)
            points[8 + i] = reachesGround ? points[i] + d * (points[i].y / -d.y) : far;
        Math::Vector3f lo = points[0], hi = points[0];
        for (const Math::Vector3f& p : points)
        {
            lo = Math::Vector3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Math::Vector3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        caster.box.ConstructFromMinMax(lo, hi);
    }

    Math::Matrix43f inverse = world;
    inverse.Invert();
    // The light direction is taken into object space so that the stored face normals can be tested
    // without transforming each one. Normalising removes any scale in the matrix, which keeps the
    // epsilon below meaningful.
    const Math::Vector3f l = Normalised(Rotated(d, inverse));
    caster.vertices.clear();
    caster.normals.clear();

    const u32 vertexCount = u32(mesh.GetShadowVertices().size());
    const u32 faceCount = u32(mesh.GetShadowFaces().size());
    const u32 edgeCount = u32(mesh.GetShadowEdges().size());
    const Math::Vector3f* vertices = Vertices(mesh);
    const ShadowFaceRecord* faces = Faces(mesh);
    const ShadowEdgeRecord* edges = Edges(mesh);
    const bool allValid = CheckShadowData(caster, mesh);
    {
        PROFILE_SCOPE("ra::ShadowManager::UpdateShadow:SV Extrusion");
        constexpr f32 epsilon = 1e-6f;
        for (u32 e = 0; e < edgeCount; ++e)
        {
            const ShadowEdgeRecord& edge = edges[e];
            if (!allValid && !EdgeValid(edge, faces, faceCount, vertexCount))
                continue;
            const ShadowFaceRecord& f1 = faces[edge.face[0]];
            const ShadowFaceRecord& f2 = faces[edge.face[1]];
            const f32 d1 = Math::Dot(f1.normal, l);
            const f32 d2 = Math::Dot(f2.normal, l);
            // Skips an edge whose two faces clearly look the same way. Dots of 0.5 and 0.3 are
            // skipped, 0.5 and -0.3 form a silhouette, and 0.5 and 0 are kept too, since a face
            // seen edge-on could belong to either side.
            if ((d1 >= epsilon && d2 >= epsilon) || (d1 <= -epsilon && d2 <= -epsilon))
                continue;
            Math::Vector3f a = Transformed(edge.endPointA, world);
            Math::Vector3f b = Transformed(edge.endPointB, world);
            // u points from between the two face centres towards the edge's vertex and serves as
            // the outward direction for the winding test.
            const Math::Vector3f m = (Centroid(f1, vertices) + Centroid(f2, vertices)) * 0.5f;
            const Math::Vector3f u = Rotated(vertices[edge.vertex] - m, world);
            // Orders the edge so that the side (a, b, far) faces along u. With d = (0, -1, 0), b -
            // a = (1, 0, 0) and u = (0, 0, 1) the cross product is (0, 0, 1) and the dot is 1, so
            // the ends swap; the side's normal (b - a) x d is then (0, 0, 1), the same as u. The
            // culled stencil passes depend on this winding.
            if (Math::Dot(Math::Cross(d, b - a), u) > 0.0f)
                std::swap(a, b);
            caster.vertices.push_back(a);
            caster.vertices.push_back(b);
            caster.vertices.push_back(far);
            // One normal for each three vertices: Display drops a caster whose two lists do not
            // match in that ratio.
            caster.normals.push_back(TriangleNormal(a, b, far));
            ++m_trianglesBuilt;
        }
    }
    {
        PROFILE_SCOPE("ra::ShadowManager::UpdateShadow:Capping");
        for (u32 f = 0; f < faceCount; ++f)
        {
            const ShadowFaceRecord& face = faces[f];
            if (!allValid && !FaceValid(face, vertexCount))
                continue;
            // Keeps the faces turned towards the light, plus those exactly edge-on. They close the
            // volume at the caster's end, which depth-fail counting needs.
            if (Math::Dot(face.normal, l) > 0.0f)
                continue;
            const Math::Vector3f v0 = Transformed(vertices[face.vertex[0]], world);
            const Math::Vector3f v1 = Transformed(vertices[face.vertex[1]], world);
            const Math::Vector3f v2 = Transformed(vertices[face.vertex[2]], world);
            caster.vertices.push_back(v0);
            caster.vertices.push_back(v1);
            caster.vertices.push_back(v2);
            // The normal of the cap is taken towards the far point, as the sides' are.
            caster.normals.push_back(TriangleNormal(v0, v1, far));
            ++m_trianglesBuilt;
        }
    }
}

// Returns a pointer to the manager's own statistics array, which the next drawing call overwrites.
// With alpha 0 it comes back untouched from the last call that ran. Both statistics are counted
// before the vertex set is filled, so a caster left out there is still counted as rendered.
const u32* ShadowManager::Display(const Camera& camera)
{
    PROFILE_SCOPE("ra::ShadowManager::Display");
    if (m_shadowAlpha == 0)
        return m_statistics;
    // GetTrianglesBuilt therefore reports what was built since the latest call that got this far.
    m_trianglesBuilt = 0;
    std::fill(std::begin(m_statistics), std::end(m_statistics), 0u);
    {
        PROFILE_SCOPE("ra::ShadowManager::Display:Create and Sort Render List");
        m_renderList.clear();
        for (ShadowCasterInfo* caster : m_casters)
        {
            if (caster->kind == ShadowCasterInfo::KIND_STENCIL_VOLUME)
            {
                ++m_statistics[STAT_STENCIL_CASTERS];
                if (caster->visible)
                {
                    // The squared distance orders casters just as the true one would and saves the
                    // root.
                    caster->sortKey =
                        (caster->transform.GetTranslation() - camera.GetPosition()).LengthSquared();
                    ++m_statistics[STAT_RENDERED_CASTERS];
                    m_renderList.push_back(caster);
                }
            }
            // Cleared for every kind of caster, so a volume must be marked again in the next frame
            // to be drawn.
            caster->visible = 0;
        }
        if (m_renderList.empty())
            return m_statistics;
        // Nearest first, so that when the vertex set runs short the space goes to close casters
        // before distant ones.
        std::stable_sort(m_renderList.begin(), m_renderList.end(),
                         [](const ShadowCasterInfo* a, const ShadowCasterInfo* b)
                         { return a->sortKey < b->sortKey; });
    }
    if (!m_vertexSet || !m_primSet || !m_shader)
        return m_statistics;

    auto positions = m_vertexSet->LockArray<Math::Vector3f>(sp::VC_Position);
    if (!positions)
    {
        dbWarningf("Could not lock shadow volume vertex positions, no stencil shadows will be displayed.");
        return m_statistics;
    }
    auto normals = m_vertexSet->LockArray<Math::Vector3f>(sp::VC_Normal);
    if (!normals)
    {
        // The position array is already locked here and has to be released before leaving.
        m_vertexSet->UnlockArray(sp::VC_Position);
        dbWarningf("Could not lock shadow volume vertex normals, no stencil shadows will be displayed.");
        return m_statistics;
    }
    u32 total = 0;
    {
        PROFILE_SCOPE("ra::ShadowManager::Display:Dyn Vert Update");
        for (const ShadowCasterInfo* caster : m_renderList)
        {
            const u32 n = u32(caster->vertices.size());
            // Takes whole volumes only. With 60000 vertices used, a volume of 9000 would pass
            // 65535 and is left out, but a later one of 3000 still fits.
            if (n == 0 || n % 3 != 0 || caster->normals.size() != n / 3 || total + n > MaxVolumeVertices)
                continue;
            for (u32 j = 0; j < n; ++j)
            {
                positions[total + j] = caster->vertices[j];
                // Repeats the triangle's normal for its three corners: vertices 3, 4 and 5 all
                // take normal 1.
                normals[total + j] = caster->normals[j / 3];
            }
            total += n;
        }
    }
    m_vertexSet->UnlockArray(sp::VC_Normal);
    m_vertexSet->UnlockArray(sp::VC_Position);
    if (total == 0)
        return m_statistics;
    DrawVolumes(camera, total);
    DrawShadowQuad();
    return m_statistics;
}

// Needs total above 0 and at most MaxVolumeVertices, which Display ensures and which lets it fit
// the u16 cast. Touches depth only for testing; its result is left in the stencil buffer for
// DrawShadowQuad.
void ShadowManager::DrawVolumes(const Camera& camera, u32 total)
{
    PROFILE_SCOPE("ra::ShadowManager::Display:SV Rendering");
    const u32 range = m_vertexSet->AddRange(0, u16(total));
    m_primSet->SetVertexSet(m_vertexSet);
    m_primSet->SetVertexRange(range);
    m_primSet->SetIndexRange(0, total);

    PROFILE_SCOPE("ra::ShadowManager::Display:Stencil Passes");
    const bool zWrite = sp::Interface::GetZWrite();
    // The volumes must not write depth, or they would hide each other and upset the depth test
    // that the counting relies on.
    sp::Interface::SetZWrite(false);
    const bool stencil = sp::Interface::GetStencilEnable();
    sp::Interface::SetStencilEnable(true);
    sp::Interface::SetStencilWriteMask(0xFFFFFFFF);
    sp::Interface::SetStencilFunc(7, 1, 0xFFFFFFFF);
    const u32 cull = sp::Interface::GetCullMode();
    sp::Scene scene;
    scene.SetFromCamera(camera);
    scene.SetClipPlanes(camera.GetNear() - 0.002f, camera.GetFar());
    scene.Begin();
    m_shader->SetBlend(0, 1);
    m_shader->SetColour(m_colourNode, 0xFFFFFFFF);
    m_primSet->SetShader(m_shader);
    // The same triangles are drawn twice, each time with another cull mode and stencil operation.
    // Depth-fail counting sets one side of the volumes against the other this way, leaving a
    // difference where a surface lies inside a volume.
    sp::Interface::SetCullMode(2);
    sp::Interface::SetStencilOp(0, 6, 0);
    sp::Interface::Render(m_primSet);
    sp::Interface::SetCullMode(1);
    sp::Interface::SetStencilOp(0, 7, 0);
    sp::Interface::Render(m_primSet);
    scene.End();
    sp::Interface::SetCullMode(cull);
    sp::Interface::SetStencilEnable(stencil);
    sp::Interface::SetZWrite(zWrite);
    // The primitive set goes back to range 0 before the range made for this frame is cleared, so
    // it does not keep referring to it.
    m_primSet->SetVertexRange(0);
    m_vertexSet->ClearRange(range);
}

// Must follow DrawVolumes, whose stencil values decide which pixels are darkened. Saves depth,
// cull, stencil-enable and colour-mask settings and puts them back at the end.
void ShadowManager::DrawShadowQuad()
{
    PROFILE_SCOPE("ra::ShadowManager::Display:Full Screen Quad");
    sp::Interface::PushMatrix(sp::MK_Projection);
    sp::Interface::PushMatrix(sp::MK_View);
    // With both matrices set to identity the corners from -1 to 1 are already clip-space
    // positions, so the two triangles cover the whole viewport wherever the camera is.
    sp::Interface::SetMatrix(sp::MK_Projection, Math::Matrix4f::Identity());
    sp::Interface::SetMatrix(sp::MK_View, Math::Matrix4f::Identity());
    const u32 zFunc = sp::Interface::GetZFunc();
    sp::Interface::SetZFunc(7);
    const bool zWrite = sp::Interface::GetZWrite();
    sp::Interface::SetZWrite(false);
    const u32 cull = sp::Interface::GetCullMode();
    sp::Interface::SetCullMode(0);
    const bool stencil = sp::Interface::GetStencilEnable();
    sp::Interface::SetStencilEnable(true);
    sp::Interface::SetStencilWriteMask(0xFFFFFFFF);
    sp::Interface::SetStencilFunc(2, 1, 0xFFFFFFFF);
    // The stencil values have to survive the first draw, because the second one tests them again.
    sp::Interface::SetStencilOp(0, 0, 0);

    static constexpr f32 corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    sp::SimpleVertex quad[6];
    for (u32 i = 0; i < 6; ++i)
    {
        quad[i].position[0] = corners[i][0];
        quad[i].position[1] = corners[i][1];
        quad[i].position[2] = 1.0f;
        quad[i].diffuse = m_shadowColour;
    }
    // DrawVolumes left this constant white, so the shadow colour has to be set before the quad is
    // drawn.
    m_shader->SetColour(m_colourNode, m_shadowColour);
    const u32 colourMask = sp::Interface::GetColourWriteMask();
    // Write mask 8 applies to the first of the two draws only; the second runs under the caller's
    // mask and with its own blend.
    sp::Interface::SetColourWriteMask(8);
    m_shader->SetBlend(0, 6);
    sp::Interface::RenderSimple(m_shader, 3, quad, 6);
    sp::Interface::SetColourWriteMask(colourMask);
    m_shader->SetBlend(8, 9);
    sp::Interface::RenderSimple(m_shader, 3, quad, 6);

    sp::Interface::SetStencilFunc(7, 0, 0xFFFFFFFF);
    sp::Interface::SetStencilWriteMask(0xFFFFFFFF);
    sp::Interface::SetStencilEnable(stencil);
    sp::Interface::SetCullMode(cull);
    sp::Interface::SetZWrite(zWrite);
    sp::Interface::SetZFunc(zFunc);
    // Popped in the reverse order of the pushes above.
    sp::Interface::PopMatrix(sp::MK_View);
    sp::Interface::PopMatrix(sp::MK_Projection);
}
} // namespace ra
