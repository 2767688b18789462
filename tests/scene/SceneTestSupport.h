#pragma once
// Scene tests share: frustums that take in everything or a box of space, closed meshes with the
// shadow records a model file would carry, models made of them, and a fixture with the recording
// device (able to mask colour writes, with a stencil buffer), the Inventory and the light manager.
#include "anim/AnimList.h"
#include "anim/LightManager.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "anim/ShadowManager.h"
#include "core/Warehouse.h"
#include "math/Frustumf.h"
#include "math/Matrix4f.h"
#include "math/Vector4f.h"
#include "model/BoundVolume.h"
#include "model/Mesh.h"
#include "model/ModelTestSupport.h"
#include "model/Skeleton.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"
#include "renderer/VertexSet.h"
#include "scene/RenderModelInstance.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test
{
// Planes keep what lies in front: n . p + w >= 0.
inline Frustumf PlanesFrustum(const Math::Vector4f (&planes)[Frustumf::NUM_PLANES])
{
    Frustumf frustum;
    const float offsets[Frustumf::NUM_PLANES] = {};
    frustum.SetPlanes(planes, offsets);
    return frustum;
}

inline Frustumf WideFrustum()
{
    const Math::Vector4f planes[Frustumf::NUM_PLANES] = {
        {1, 0, 0, 1e6f}, {-1, 0, 0, 1e6f}, {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}, {0, -1, 0, 1e6f}};
    return PlanesFrustum(planes);
}

// Everything with minX <= x <= maxX (any y, z).
inline Frustumf SlabFrustum(float minX, float maxX)
{
    const Math::Vector4f planes[Frustumf::NUM_PLANES] = {
        {1, 0, 0, -minX}, {-1, 0, 0, maxX}, {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}, {0, -1, 0, 1e6f}};
    return PlanesFrustum(planes);
}

using Triangle = std::array<u32, 3>;

// A closed convex mesh: every triangle is turned to face away from the centroid; the shadow
// records are its vertices, its faces with their normals, and one edge per pair of faces sharing
// two vertices (its vertex the first end point).
inline Inventory::Ref<ra::Mesh> MakeClosedMesh(const char* name, const std::vector<Math::Vector3f>& vertices,
                                               std::vector<Triangle> triangles)
{
    Math::Vector3f centre(0, 0, 0);
    for (const Math::Vector3f& v : vertices)
        centre = centre + v;
    centre = centre * (1.0f / float(vertices.size()));
    auto* mesh = new ra::Mesh;
    mesh->SetName(name);
    for (const Math::Vector3f& v : vertices)
    {
        ra::Mesh::ShadowVertex record;
        std::memcpy(record.bytes, &v, sizeof v);
        mesh->AddShadowVertex(record);
    }
    std::map<std::pair<u32, u32>, std::vector<u32>> edgeFaces;
    for (u32 f = 0; f < triangles.size(); ++f)
    {
        Triangle& t = triangles[f];
        const Math::Vector3f& a = vertices[t[0]];
        Math::Vector3f n = Math::Cross(vertices[t[1]] - a, vertices[t[2]] - a);
        if (Math::Dot(n, a - centre) < 0.0f)
        {
            std::swap(t[1], t[2]);
            n = n * -1.0f;
        }
        ShadowFaceRecord face{n.GetNormalized(), {t[0], t[1], t[2]}};
        ra::Mesh::ShadowFace record;
        std::memcpy(record.bytes, &face, sizeof face);
        mesh->AddShadowFace(record);
        for (u32 k = 0; k < 3; ++k)
        {
            const u32 p = t[k], q = t[(k + 1) % 3];
            edgeFaces[{std::min(p, q), std::max(p, q)}].push_back(f);
        }
    }
    for (const auto& [ends, faces] : edgeFaces)
    {
        EXPECT_EQ(faces.size(), 2u) << "mesh " << name << " is not closed";
        if (faces.size() != 2)
            continue;
        ShadowEdgeRecord edge{
            ends.first, ends.second, {faces[0], faces[1]}, vertices[ends.first], vertices[ends.second]};
        ra::Mesh::ShadowEdge record;
        std::memcpy(record.bytes, &edge, sizeof edge);
        mesh->AddShadowEdge(record);
    }
    // Every real mesh carries its full-detail vertices; drawing one without them is a fault.
    sp::VertexSet* positions = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    EXPECT_TRUE(positions->Create(components, u32(vertices.size()), 0));
    EXPECT_TRUE(positions->WriteArray(sp::VC_Position, vertices.data(), 0, 0xFFFF));
    mesh->SetVertexSet(ra::Mesh::Poly_High, positions);
    BoundVolume bv;
    bv.SetFromPoints(vertices.data(), u32(vertices.size()));
    mesh->SetBoundVolume(bv);
    Inventory::Ref<ra::Mesh> ref;
    ref.Attach(mesh);
    return ref;
}

// The unit cube [0, 1]^3; vertex i is (i & 1, (i >> 1) & 1, (i >> 2) & 1).
inline Inventory::Ref<ra::Mesh> MakeCube(const char* name)
{
    std::vector<Math::Vector3f> v;
    for (u32 i = 0; i < 8; ++i)
        v.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    const u32 quads[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    std::vector<Triangle> t;
    for (const auto& q : quads)
    {
        t.push_back({q[0], q[1], q[2]});
        t.push_back({q[0], q[2], q[3]});
    }
    return MakeClosedMesh(name, v, t);
}

// Corner 0 at the origin, 1 on x, 2 on z, 3 on y.
inline Inventory::Ref<ra::Mesh> MakeTetrahedron(const char* name)
{
    const std::vector<Math::Vector3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    return MakeClosedMesh(name, v, {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}});
}

// A model of rigid meshes named after the model, with an empty animation list; without meshes its
// volume is the unit cube.
inline Inventory::Ref<RenderModel> MakeModel(const char* name,
                                             const std::vector<Inventory::Ref<ra::Mesh>>& meshes)
{
    auto* group = new ra::MeshGroup;
    group->SetMeshCount(u32(meshes.size()));
    BoundVolume bv;
    for (u32 i = 0; i < meshes.size(); ++i)
    {
        group->SetMesh(i, meshes[i]);
        group->SetMeshName(i, ra::MakeName((std::string(name) + "_" + std::to_string(i)).c_str()));
        bv.Merge(meshes[i].Get()->GetBoundVolume());
    }
    if (meshes.empty())
    {
        const Math::Vector3f corners[2] = {Math::Vector3f(0, 0, 0), Math::Vector3f(1, 1, 1)};
        bv.SetFromPoints(corners, 2);
    }
    group->SetBoundVolume(bv);
    auto* model = new RenderModel;
    model->SetName(name);
    model->SetMeshGroup(group);
    model->SetAnimList(new AnimListGeneric(*model));
    Inventory::Ref<RenderModel> ref;
    ref.Attach(model);
    return ref;
}

// The rig: the cube body and a tetrahedron arm (hidden from child selection) on bone 1, which
// stands at (0, 2, 0) in the reference pose, both boxes [0, 1]^3 there; the marker "hand" sits one
// to the right of the arm bone, "hip" at (0, -1, 0.5) on the root.
inline Inventory::Ref<RenderModel> MakeRig()
{
    Inventory::Ref<RenderModel> ref = MakeModel("rig", {MakeCube("body"), MakeTetrahedron("arm")});
    RenderModel* model = ref.Get();
    model->SetSkeleton(MakeSkeleton(
        {{"root", Bone::InvalidIndex, Math::Vector3f(0, 0, 0)}, {"arm", 0, Math::Vector3f(0, 2, 0)}}));
    model->GetMeshGroup()->SetSkeleton(model->GetSkeleton());
    model->GetMeshGroup()->SetMeshBoneIndex(1, 1);
    model->GetMeshGroup()->GetMesh(1).Get()->SetChildSelection(0);
    model->SetMarkerCount(2);
    const struct
    {
        const char* name;
        const char* bone;
        Math::Vector3f at;
    } markers[2] = {{"hand", "arm", {1, 0, 0}}, {"hip", "root", {0, -1, 0.5f}}};
    for (u32 i = 0; i < 2; ++i)
    {
        RenderModel::Marker marker;
        marker.name = ra::MakeName(markers[i].name);
        marker.parentName = ra::MakeName(markers[i].bone);
        marker.transform = Math::Matrix43f::MakeTranslation(markers[i].at);
        model->SetMarker(i, marker);
    }
    return ref;
}

inline sp::Light PointLight(const Math::Vector3f& position, float range)
{
    sp::Light light;
    light.type = sp::LT_Point;
    light.position = position;
    light.range = range;
    return light;
}

inline sp::Light DirectionalLight(const Math::Vector3f& direction)
{
    sp::Light light;
    light.type = sp::LT_Directional;
    light.direction = direction;
    return light;
}

inline void ResetRenderer()
{
    if (sp::Interface::GetDevice())
        sp::Interface::DestroyDevice();
    sp::RecordingDevice::UnregisterDriver();
    sp::Interface::ResetState();
}

class SceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetRenderer();
        m_device = sp::RecordingDevice::CreateActive(&m_calls);
        ASSERT_NE(m_device, nullptr);
        m_device->SetCaps(sp::DeviceInfo::Cap_ColourWriteMask);
        m_device->SetDisplayModeFlags(sp::DisplayMode::Flag_Stencil);
        Inv::Warehouse::Initialize();
        ra::LightManager::CreateInstance(4);
    }
    void TearDown() override
    {
        if (ra::ShadowManager::i())
            ra::ShadowManager::Destroy();
        if (ra::LightManager::i())
            ra::LightManager::DestroyInstance();
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Shutdown();
        ResetRenderer();
    }
    static ra::LightManager& Lights() { return *ra::LightManager::i(); }

    sp::RecordingDevice* m_device = nullptr;
    std::vector<std::string> m_calls;
};
} // namespace test
