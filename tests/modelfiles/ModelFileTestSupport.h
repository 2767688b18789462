/*
 * Builds the test objects bottom-up: MakeArmModel calls the skeleton, mesh group and animation
 * builders, and the mesh group builder in turn calls those for textures, shaders and meshes. The
 * parts are tied together by bone numbers and names, so 0 "hand", 1 "root" and 2 "arm" must agree
 * between the skeleton, the animation tracks and the transform table of the mesh group. Textures,
 * shaders and meshes come back as Inventory references, while the skeleton, animation, mesh group
 * and model come back as raw pointers for the caller to hand on. The mesh group also depends on a
 * second model that has to be registered before it is looked up by name.
 */
#pragma once
// A model as the exporter builds it, for the model file tests and the benchmark: a skeleton whose
// child bone is listed before its parent, markers, cameras and a sampled animation.
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <cstring>
#include <memory>
#include <vector>

namespace test
{
inline Math::Matrix43f Posed(f32 angle, const Math::Vector3f& t)
{
    // The rotation fills the whole matrix, so the translation in row 3 has to be written
    // afterwards.
    Math::Matrix43f m = Math::Matrix43f::MakeRotationY(angle);
    m.row[3] = t;
    return m;
}

// Bones: 0 "hand" (child of 2), 1 "root", 2 "arm" (child of 1).
inline Skeleton* MakeArmSkeleton()
{
    // Bone 0 has parent 2, so a reader that walks the bones by rising index meets "hand" before
    // the bone it hangs from.
    Skeleton* skeleton = new Skeleton(3);
    const char* names[] = {"hand", "root", "arm"};
    for (u32 i = 0; i < 3; ++i)
        skeleton->GetBone(i).SetName(ra::MakeName(names[i]));
    (void)skeleton->SetParent(0, 2);
    (void)skeleton->SetParent(2, 1);
    skeleton->GetBone(1).SetRefTransform(Posed(0.0f, {0, 0, 0}));
    skeleton->GetBone(2).SetRefTransform(Posed(0.5f, {0, 1, 0}));
    skeleton->GetBone(0).SetRefTransform(Posed(1.0f, {0, 2, 1}));
    return skeleton;
}

// An animation of the arm over keyCount keys, with a camera track for "cam" and a control track.
inline AnimInterm* MakeArmAnim(const char* name, u32 keyCount)
{
    AnimInterm* anim = new AnimInterm;
    anim->SetName(name);
    // The frame count follows keyCount, but the duration stays 2.5 however many keys there are.
    anim->SetFrameCount(s32(keyCount));
    anim->SetDuration(2.5f);
    anim->SetBoneCount(3);
    // Same order as in MakeArmSkeleton, so track b belongs to bone b of the skeleton.
    const char* names[] = {"hand", "root", "arm"};
    for (u32 b = 0; b < 3; ++b)
    {
        anim->SetBoneName(b, ra::MakeName(names[b]));
        anim->SetBoneFlag(b, 1);
        auto* stream = new ra::AnimStreamMatrix43f;
        for (u32 k = 0; k < keyCount; ++k)
        {
            // Key times are spread evenly from 0 to 1: four keys give 0, 1/3, 2/3 and 1. A single
            // key sits at 0, which also avoids dividing by zero.
            const f32 t = keyCount > 1 ? f32(k) / f32(keyCount - 1) : 0.0f;
            // Every bone and key gets its own pose. Bone 2 at key 3 of 4 has t = 1, hence the
            // angle 0.3 + 1 = 1.3 and the translation (2, 2, 3).
            stream->AddKey(t, Posed(0.1f * f32(b + 1) + t, {f32(b), 1.0f + t, f32(k)}));
        }
        anim->SetBoneMatrixStream(b, stream);
    }
    anim->SetCameraCount(1);
    // Matches the first camera of MakeArmModel; its second camera, "overview", has no track here.
    anim->SetCameraName(0, ra::MakeName("cam"));
    auto* position = new ra::AnimCameraStreamVector3f;
    position->AddKey(0.0f, {1, 2, 3});
    position->AddKey(1.0f, {4, 5, 6});
    anim->SetCameraPositionStream(0, position);
    auto* rotation = new ra::AnimCameraStreamQuatf;
    rotation->AddKey(0.0f, Math::Quatf(0, 0, 0, 1));
    // A unit quaternion, as 0.36 + 0.64 = 1, equal to the orientation of the cameras in
    // MakeArmModel.
    rotation->AddKey(1.0f, Math::Quatf(0, 0.6f, 0, 0.8f));
    anim->SetCameraRotationStream(0, rotation);
    // A control of a kind nothing checks, the visibility of both meshes and the colour of the
    // shader "skin", whose channel 0 has the green 0x20.
    const struct
    {
        const char* name;
        u32 type, channel, field;
        f32 first, last;
    } controls[] = {{"glow", 5, 3, 1, 0.25f, 0.75f},
                    {"body", 2, 0, 0, 1.0f, 1.0f},
                    {"wheel", 2, 0, 0, 1.0f, 0.0f},
                    {"skin", 0, 0, 0, 0.5f, 1.0f}};
    // This count and the loop bound below must both equal the number of rows in the table above.
    anim->SetControlStreamCount(4);
    for (u32 c = 0; c < 4; ++c)
    {
        anim->SetControlName(c, ra::MakeName(controls[c].name));
        auto* control = new ra::AnimStreamFloat;
        control->AddKey(0.0f, controls[c].first);
        control->AddKey(1.0f, controls[c].last);
        Anim::ControlTarget target;
        target.type = controls[c].type;
        target.channel = controls[c].channel;
        target.field = controls[c].field;
        anim->SetControl(c, target, control);
    }
    return anim;
}

// The name is set before Attach, so the object already carries it when the reference takes it
// over. The other builders keep the same order.
inline Inventory::Ref<Texture> MakeTexture(const char* name, u32 colour)
{
    Inventory::Ref<Texture> ref;
    Texture* texture = Texture::CreateFlat(colour);
    texture->SetName(name);
    ref.Attach(texture);
    return ref;
}

// Texture a goes to channel 0 and b to channel 3. An invalid reference is allowed and leaves its
// channel without a texture; all six channels still get their other settings.
inline Inventory::Ref<Shader> MakeShader(const char* name, const Inventory::Ref<Texture>& a,
                                         const Inventory::Ref<Texture>& b, bool shared = false)
{
    ShaderImp* shader = ShaderImp::Create();
    shader->SetName(name);
    shader->SetShared(shared);
    shader->SetBlend(2, 5);
    shader->SetParamFloat(0.5f);
    shader->SetParamInt(7);
    shader->SetParamByte(9);
    for (u32 n = 0; n < 6; ++n)
    {
        shader->SetChannelOp(n, n % 3);
        // Only the lowest byte varies, from 0x30 for channel 0 to 0x35 for channel 5, so the green
        // 0x20 is the same in all six.
        shader->SetChannelColour(n, 0xFF102030u + n);
        shader->SetChannelColour2(n, 0xFF102030u + n);
        shader->SetChannelAddress(n, n % 2);
        shader->SetChannelFilter(n, 1);
        shader->SetChannelTexCoord(n, 0);
        Math::Matrix4f m = Math::Matrix4f::Identity();
        m.row[3].x = 0.25f * f32(n);
        shader->SetChannelMatrix(n, m);
        shader->SetChannelMatrix1(n, m);
        // Changed only after the first two matrix calls: for channel 2 those are passed the offset
        // (0.5, 0), and the third is passed (0.5, 0.5).
        m.row[3].y = 0.5f;
        shader->SetChannelMatrix2(n, m);
    }
    if (a.IsValid())
        shader->SetChannelTexture(0, a);
    if (b.IsValid())
        shader->SetChannelTexture(3, b);
    Inventory::Ref<Shader> ref;
    ref.Attach(shader);
    return ref;
}

// A mesh of vertexCount vertices with positions, weights, normals and texture coordinates, skinned
// to the bones named, one triangle list per shader.
inline Inventory::Ref<ra::Mesh> MakeMesh(const char* name, const std::vector<Inventory::Ref<Shader>>& shaders,
                                         const std::vector<const char*>& bones, u32 vertexCount = 6)
{
    ra::Mesh* mesh = new ra::Mesh;
    mesh->SetName(name);
    mesh->SetMinDetail(1);
    mesh->SetChildSelection(0);
    mesh->SetPolyCount(ra::Mesh::Poly_High, vertexCount / 3);
    mesh->SetSkinnedTransformCount(u32(bones.size()));
    for (u32 t = 0; t < bones.size(); ++t)
    {
        mesh->SetSkinnedTransformName(t, ra::MakeName(bones[t]));
        // The number stored is the position in the bones list, not the bone number in the
        // skeleton: "root" gets 0 for "body" although it is bone 1. MakeArmMeshGroup gives the
        // skeleton numbers separately.
        mesh->SetSkinnedTransformBoneIndex(t, t);
    }
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    // These numbers are the array numbers passed to WriteArray below. Array 1, the weights, exists
    // only with bones, so it is added and written under the same condition.
    for (u32 c : {0u, 2u, 5u})
        components.set(c);
    if (!bones.empty())
        components.set(1);
    vertices->Create(components, vertexCount, 0);
    // The vectors start at zero and the loop relies on it: normals come out as (0, 1, 0), and
    // words 1 and 2 of each weight entry stay 0.
    std::vector<f32> positions(vertexCount * 3), normals(vertexCount * 3), uvs(vertexCount * 2);
    std::vector<u32> weights(vertexCount * 4);
    for (u32 v = 0; v < vertexCount; ++v)
    {
        positions[v * 3] = f32(v);
        positions[v * 3 + 1] = f32(v % 3);
        positions[v * 3 + 2] = 0.5f * f32(v);
        normals[v * 3 + 1] = 1.0f;
        uvs[v * 2] = 0.1f * f32(v);
        uvs[v * 2 + 1] = 0.2f;
        const f32 w = 0.75f;
        // Copies the bit pattern of the float, 0x3F400000, into the integer array; an assignment
        // would convert 0.75 to 0.
        std::memcpy(&weights[v * 4], &w, 4);
        weights[v * 4 + 3] = 0xFFFF0100u;
    }
    vertices->WriteArray(0, positions.data(), 0, 0xFFFF);
    if (!bones.empty())
        vertices->WriteArray(1, weights.data(), 0, 0xFFFF);
    vertices->WriteArray(2, normals.data(), 0, 0xFFFF);
    vertices->WriteArray(5, uvs.data(), 0, 0xFFFF);
    mesh->SetVertexSet(ra::Mesh::Poly_High, vertices);
    mesh->SetShaderCount(u32(shaders.size()));
    for (u32 s = 0; s < shaders.size(); ++s)
    {
        mesh->SetShader(s, shaders[s]);
        // Even shaders draw vertices 0 to 2 and odd ones 3 to 5, so a third shader reuses the
        // triangle of the first. One shader therefore needs at least 3 vertices, two or more need
        // 6.
        const u32 first = s % 2 == 0 ? 0 : 3;
        const u16 indices[] = {u16(first), u16(first + 1), u16(first + 2)};
        sp::PrimSet* prims = sp::Interface::CreatePrimSet();
        prims->Create(vertices, shaders[s].Get()->GetSpShader(), bones.empty() ? 0 : 2);
        prims->SetIndexCount(3);
        prims->SetPrimitiveType(3);
        // The range covers just the three vertices used, while the indices still count from the
        // start of the vertex set (3, 4, 5 for an odd shader).
        prims->SetVertexRange(vertices->AddRange(u16(first), 3));
        prims->WriteIndices(0, 3, indices);
        mesh->SetPrimSet(s, ra::Mesh::Poly_High, prims);
    }
    BoundVolume bv;
    std::vector<Math::Vector3f> points;
    for (u32 v = 0; v < vertexCount; ++v)
        points.emplace_back(positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]);
    bv.SetFromPoints(points.data(), u32(points.size()));
    mesh->SetBoundVolume(bv);
    Inventory::Ref<ra::Mesh> ref;
    ref.Attach(mesh);
    return ref;
}

// The model "art/other" that holds the mesh "wheel", registered in the current frame.
inline void RegisterOtherModel()
{
    RenderModel* other = new RenderModel;
    other->SetName("art/other");
    ra::MeshGroup* group = new ra::MeshGroup;
    group->SetMeshCount(1);
    group->SetMeshName(0, ra::MakeName("wheel"));
    // No bones are named, so this mesh has no weights, and its three vertices are enough for the
    // one shader.
    Inventory::Ref<ra::Mesh> wheel = MakeMesh(
        "wheel", {MakeShader("rubber", Inventory::Ref<Texture>(), Inventory::Ref<Texture>())}, {}, 3);
    group->SetMesh(0, wheel);
    group->SetBoundVolume(wheel.Get()->GetBoundVolume());
    other->SetMeshGroup(group);
    // The local reference ends with this function, so the later lookup by name relies on the
    // Inventory still holding the model.
    Inventory::Ref<RenderModel> ref;
    ref.Attach(other);
}

// A skinned mesh "body" with the shaders "skin" (textures "tex_a", "tex_b"), "metal" (again
// "tex_a") and the shared "glass", and the external mesh "wheel" of "art/other" on bone 1.
inline ra::MeshGroup* MakeArmMeshGroup(const Skeleton* skeleton)
{
    // Must come before the Find below, whose result is used without a check.
    RegisterOtherModel();
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    Inventory::Ref<Texture> b = MakeTexture("tex_b", 0x80FFFFFFu);
    Inventory::Ref<Texture> glassTexture = MakeTexture("tex_glass", 0xFF0000FFu);
    std::vector<Inventory::Ref<Shader>> shaders = {
        MakeShader("skin", a, b), MakeShader("metal", a, Inventory::Ref<Texture>()),
        MakeShader("glass", glassTexture, Inventory::Ref<Texture>(), true)};
    Inventory::Ref<ra::Mesh> body = MakeMesh("body", shaders, {"root", "arm", "hand"});
    ra::MeshGroup* group = new ra::MeshGroup;
    group->SetSkeleton(skeleton);
    group->SetMeshCount(2);
    group->SetMeshName(0, ra::MakeName("body"));
    group->SetMesh(0, body);
    // The slots follow the bones list given to MakeMesh, and the last argument below is the
    // skeleton number: "root" 1, "arm" 2, "hand" 0.
    group->SetMeshSkinnedTransformCount(0, 3);
    for (u32 t = 0; t < 3; ++t)
        group->SetMeshSkinnedTransform(0, t, t, t == 0 ? 1 : (t == 1 ? 2 : 0));
    group->SetMeshName(1, ra::MakeName("wheel"));
    // For the external mesh this field carries the name of the model that holds it, not a bone
    // name; the bone is given by index below.
    group->SetMeshBoneName(1, ra::MakeName("art/other"));
    Inventory::Ref<RenderModel> other;
    Inventory::Find(other, "art/other");
    group->SetMesh(1, other.Get()->GetMeshGroup()->GetMesh(0));
    group->SetMeshBoneIndex(1, 1);
    group->SetBoundVolume(body.Get()->GetBoundVolume());
    return group;
}

// Skeleton, mesh group, two markers (one on a bone), two cameras and one animation node per name. The
// animations are registered in the Inventory.
inline RenderModel* MakeArmModel(std::initializer_list<const char*> animNames, u32 keyCount = 4,
                                 bool withMeshes = true)
{
    RenderModel* model = new RenderModel;
    model->SetName("arm_model");
    // Has to precede the mesh group, which is built from the skeleton read back from the model.
    model->SetSkeleton(MakeArmSkeleton());
    if (withMeshes)
        model->SetMeshGroup(MakeArmMeshGroup(model->GetSkeleton()));
    // The list must be in place before the loop at the end adds its nodes to it.
    model->SetAnimList(new AnimListGeneric(*model));
    RenderModel::Marker marker;
    marker.name = ra::MakeName("muzzle");
    marker.parentName = ra::MakeName("hand");
    marker.transform = Posed(0.25f, {0, 0, 2});
    model->SetMarkerCount(2);
    model->SetMarker(0, marker);
    marker.name = ra::MakeName("free");
    // Marker is one reused variable, so the parent must be reset here or "free" would also hang on
    // "hand".
    marker.parentName = ra::Name::INVALID;
    marker.transform = Posed(0.0f, {5, 0, 0});
    model->SetMarker(1, marker);
    RenderModel::Camera camera;
    camera.name = ra::MakeName("cam");
    camera.position = {1, 2, 3};
    camera.second = {4, 5, 6};
    camera.orientation = Math::Quatf(0, 0.6f, 0, 0.8f);
    camera.fov = 0.9f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 500.0f;
    model->SetCameraCount(2);
    model->SetCamera(0, camera);
    // The second camera differs from the first only in its name.
    camera.name = ra::MakeName("overview");
    model->SetCamera(1, camera);
    for (const char* name : animNames)
    {
        Inventory::Ref<Anim> ref;
        // The reference takes over the raw pointer and is passed to the node before it goes out of
        // scope. An empty name list leaves the model with an animation list but no nodes.
        ref.Attach(MakeArmAnim(name, keyCount));
        AnimListNode* node = new AnimListNode(3, 2, 4);
        node->SetAnim(ref);
        model->GetAnimList()->AddAnimNode(node, false);
    }
    return model;
}
} // namespace test
