// Scene services per frame. Animated instances: 100 instances of a 60-bone model each update their
// action state, build their pose, fire their motion's events (a spray at a marker, a sound, a
// camera shake, twice a second) and are drawn on the Null device with their lights, beside the same
// instances building their poses alone. Items are instances. Shadow volumes: a closed
// 10 000-triangle sphere is extruded from a directional light through the shadow manager (caster
// record, transform check, ground box, edge silhouette test, sides and caps), beside a plain loop
// over float arrays doing the same silhouette test and extrusion. Items are mesh triangles. Light
// selection: 1 000 lights ranked and matched to 100 visible receivers by the light manager, beside
// a plain loop over a sorted array doing the same reach test. Items are receivers.
#include "anim/Action.h"
#include "anim/AnimList.h"
#include "anim/CameraResourceManager.h"
#include "anim/LightManager.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "anim/RenderModel.h"
#include "anim/ShadowManager.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "fx/FXManager.h"
#include "math/Frustumf.h"
#include "math/Intersection3D.h"
#include "math/Matrix4f.h"
#include "math/Vector4f.h"
#include "model/BoundVolume.h"
#include "model/Mesh.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "platform/Time.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/RecordingDevice.h"
#include "renderer/RenderState.h"
#include "renderer/VertexSet.h"
#include "scene/RenderModelInstance.h"
#include "sound/SoundManagerInterface.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <unistd.h>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
constexpr u32 kInstances = 100;
constexpr u32 kBones = 60;

// A sound service that plays nothing: every sound plays until it is stopped.
class SilentSounds : public se::SoundManagerInterface
{
public:
    // Constructing the object is enough to put it in place as the sound service.
    SilentSounds() { SetInstance(this); }
    ~SilentSounds() override = default;
    void Precache(const char*, const char*) override {}
    PatchRef GetPatch(const char*) override { return {}; }
    se::SoundHandle Play3D(PatchRef, const Math::Vector3f&, const Callback&) override
    {
        // The handle is the number just stored in the set, so IsPlaying and Stop can find the
        // sound by it. The first sound gets 0, the next 1. The callback is never called, so
        // nothing reports an end of playing.
        m_playing.insert(m_next);
        return se::SoundHandle(m_next++);
    }
    se::SoundHandle Play(PatchRef patch, const Callback& callback) override
    {
        return Play3D(patch, Vector3f(0, 0, 0), callback);
    }
    // The sound goes at once, whatever the second argument says. Stopping a handle that is not in
    // the set does nothing.
    void Stop(se::SoundHandle handle, f32) override { m_playing.erase(handle.GetValue()); }
    void Pause(se::SoundHandle, f32) override {}
    void SetPosition(se::SoundHandle, const Math::Vector3f&) override {}
    void Resume(se::SoundHandle, f32) override {}
    void SetVelocity(se::SoundHandle, const Math::Vector3f&) override {}
    void SetListenerPosition(const Math::Vector3f&) override {}
    void SetListenerOrientation(const Math::Vector3f&, const Math::Vector3f&) override {}
    void SetListenerVelocity(const Math::Vector3f&) override {}
    void SetVolume(se::SoundHandle, f32, f32) override {}
    void SetPitch(se::SoundHandle, f32) override {}
    void PauseAll(f32) override {}
    void ResumeAll(f32) override {}
    u32 GetNumActiveSounds() override { return u32(m_playing.size()); }
    void Update(f32) override {}
    bool IsPlaying(se::SoundHandle handle) override { return m_playing.count(handle.GetValue()) != 0; }

private:
    std::set<u32> m_playing;
    // Counts up and is not reset when sounds stop, so an old handle does not come to mean a newer
    // sound.
    u32 m_next = 0;
};

// The game's camera, still, letting the event shake act on it.
class StillCamera : public ra::CameraManager::CameraInput
{
public:
    StillCamera() : CameraInput("bench_still", Type_Exclusive, true)
    {
        AddAdditive(ra::CameraEventShake::InputName(), 1.0f);
    }
    void Update(f32) override {}
};

// A 60-bone chain with one mesh of two triangles on its middle bone and the marker "tip" on its
// last bone. Its looping one-second motion "wave" bends every bone; at 0.25 s it fires a spray at the
// tip and a sound cut off with the motion, at 0.75 s a camera shake.
Inventory::Ref<RenderModel> MakeWaveModel()
{
    auto* model = new RenderModel;
    model->SetName("bench/wave");
    auto* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        Bone& bone = skeleton->GetBone(b);
        bone.SetName(ra::MakeName(("bone" + std::to_string(b)).c_str()));
        // Bone 0 sits at the origin and each other bone is offset by 0.1 along y. The position
        // keys of the motion below repeat these offsets, so both places have to change together.
        bone.SetPosition(Vector3f(0.0f, b ? 0.1f : 0.0f, 0.0f));
        // The root is left out because b - 1 would wrap to the largest u32 for b = 0.
        if (b)
            (void)skeleton->SetParent(b, b - 1);
    }
    (void)skeleton->BuildRefPose();
    model->SetSkeleton(skeleton);

    auto* mesh = new ra::Mesh;
    mesh->SetName("wave_mesh");
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    vertices->Create(components, 4, 0);
    const f32 positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    vertices->WriteArray(sp::VC_Position, positions, 0, 0xFFFF);
    mesh->SetVertexSet(ra::Mesh::Poly_High, vertices);
    mesh->SetPolyCount(ra::Mesh::Poly_High, 2);
    Inventory::Ref<Shader> shader;
    ShaderImp* paint = ShaderImp::Create();
    paint->SetName("wave_paint");
    shader.Attach(paint);
    mesh->SetShaderCount(1);
    mesh->SetShader(0, shader);
    // Two triangles over the corners of a unit square, sharing the edge between vertices 1 and 2
    // and wound the same way round.
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    prims->Create(vertices, paint->GetSpShader(), 0);
    prims->SetIndexCount(6);
    prims->SetPrimitiveType(3);
    // The range takes in all four vertices, which the indices 0 to 3 refer to.
    prims->SetVertexRange(vertices->AddRange(0, 4));
    prims->WriteIndices(0, 6, indices);
    mesh->SetPrimSet(0, ra::Mesh::Poly_High, prims);
    BoundVolume bv;
    // The square is flat in z; the second corner gives the box a thickness of 0.1.
    const Vector3f corners[2] = {Vector3f(0, 0, 0), Vector3f(1, 1, 0.1f)};
    bv.SetFromPoints(corners, 2);
    mesh->SetBoundVolume(bv);
    Inventory::Ref<ra::Mesh> meshRef;
    meshRef.Attach(mesh);
    auto* group = new ra::MeshGroup;
    group->SetSkeleton(skeleton);
    group->SetMeshCount(1);
    group->SetMesh(0, meshRef);
    group->SetMeshName(0, ra::MakeName("wave_mesh"));
    group->SetMeshBoneIndex(0, s32(kBones / 2));
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
    model->SetAnimList(new AnimListGeneric(*model));
    model->CreateRefPose();
    RenderModel::Marker tip;
    tip.name = ra::MakeName("tip");
    // The marker hangs on its bone by name, so the bones have to be named before this point.
    tip.parentName = skeleton->GetBone(kBones - 1).GetName();
    tip.transform = Matrix43f::MakeTranslation({0, 0.1f, 0});
    model->SetMarkerCount(1);
    model->SetMarker(0, tip);

    auto* anim = new Anim;
    anim->SetName("bench/wave");
    // With both ends counted, 31 frames over one second make steps of 1/30 s.
    anim->SetFrameCount(31);
    anim->SetDuration(1.0f);
    anim->SetBoneCount(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        // The names are copied from the skeleton, so track b and bone b stay matched even if the
        // naming scheme changes.
        anim->SetBoneName(b, skeleton->GetBone(b).GetName());
        anim->SetBoneFlag(b, true);
        auto* positions = new ra::AnimStreamVector3f;
        positions->AddKey(0.0f, Vector3f(0, b ? 0.1f : 0.0f, 0));
        // The two keys differ by 0.01 in x, so a position between them has to be interpolated
        // rather than read off.
        positions->AddKey(1.0f, Vector3f(0.01f, b ? 0.1f : 0.0f, 0));
        anim->SetBonePositionStream(b, positions);
        auto* rotations = new ra::AnimStreamQuatf;
        rotations->AddKey(0.0f, Math::Quatf(0, 0, 0, 1));
        // A turn about z by 0.1 radian: the quaternion holds sin(0.05) and cos(0.05), the half
        // angle. The first and last keys are both the identity, so the rotation has no jump where
        // the motion loops.
        rotations->AddKey(0.5f, Math::Quatf(0, 0, 0.0499792f, 0.9987503f));
        rotations->AddKey(1.0f, Math::Quatf(0, 0, 0, 1));
        anim->SetBoneRotationStream(b, rotations);
    }
    anim->SetControlStreamCount(1);
    auto* visible = new ra::AnimStreamFloat;
    // A single key, so the control holds the value 1 throughout. Its target is found by name and
    // has to be spelled like the mesh name given to the group above.
    visible->AddKey(0.0f, 1.0f);
    Anim::ControlTarget visibility;
    visibility.type = Anim::Control_Mesh;
    anim->SetControlName(0, ra::MakeName("wave_mesh"));
    anim->SetControl(0, visibility, visible);
    Inventory::Ref<Anim> animRef;
    animRef.Attach(anim);
    auto* node = new AnimListNode(kBones, 0, 1);
    node->SetAnim(animRef);
    model->GetAnimList()->AddAnimNode(node, false);
    model->GetAnimList()->UpdateShaderAnimatedFlags();

    EventList::Ref shot, shake;
    model->GetEventList()->CreateEvent(shot, "bench_shot");
    // The list takes its element type from the entry that spells out std::pair; the other entries
    // are bare braces and would not compile without it.
    for (auto [param, value] :
         {std::pair{"fx", "spray"}, {"marker", "tip"}, {"sound", "step"}, {"sound_motion_cutoff", ""}})
        shot.Get()->AddParam(param, value);
    model->GetEventList()->CreateEvent(shake, "bench_shake");
    for (auto [param, value] : {std::pair{"cam_shake_duration", "0.2"},
                                {"cam_shake_intensity", "0.1"},
                                {"cam_shake_radius", "100"},
                                {"cam_shake_falloff", "1"}})
        shake.Get()->AddParam(param, value);
    Motion* motion = model->GetMotionList()->FindOrAddMotion(ra::MakeName("wave"));
    // Node 0 is the one added just above, since the list was created for this model and got no
    // other.
    motion->AddAnimNode(&model->GetAnimList()->GetAnimNode(0));
    motion->SetPlayMode(Motion::PLAYMODE_LOOPING);
    motion->AddEvent(shot, 0.25f);
    motion->AddEvent(shake, 0.75f);
    // The only action added to the model, which is why AnimatedScene can fetch it as GetAction(0).
    Action* action = model->GetActionTree()->AddAction();
    action->SetName(ra::MakeName("wave"));
    action->AddMotionByPointer(motion, ACTIONLINK_ALWAYS, nullptr);

    Inventory::Ref<RenderModel> ref;
    ref.Attach(model);
    return ref;
}

// Everything an animated scene needs, made for one benchmark run and taken down after it: the Null
// device, the Inventory, the light manager with four lights, the cameras with their event shake,
// the effects manager reading a spray from a temporary folder, a silent sound service, and the
// instances, each started at its own point of the motion.
struct AnimatedScene
{
    explicit AnimatedScene(bool events)
    {
        // The device and the Inventory come before all else because MakeWaveModel, further down,
        // creates vertex and primitive sets through sp::Interface. The destructor takes things
        // down in the reverse order.
        sp::DeviceInfo device;
        device.m_name = "Null";
        sp::Interface::CreateDevice(device);
        Inv::Warehouse::Initialize();
        Plat::InitTime();
        ra::LightManager::CreateInstance(4);
        for (u32 i = 0; i < 4; ++i)
        {
            sp::Light light;
            light.type = sp::LT_Point;
            // The lights stand at x = 0, 10, 20 and 30, above the instance grid, which spans 0 to
            // 27 in x and z. The first still reaches the far corner: (27, 0, 27) is about 38.5
            // away against a range of 40.
            light.position = Vector3f(f32(i) * 10.0f, 5.0f, 0.0f);
            light.range = 40.0f;
            ra::LightManager::i()->AddLight(light, "bench");
        }
        ra::CameraManager::Create();
        CameraResourceManager::Create();
        ra::CameraManager::Instance()->AddCamera(new StillCamera, 100);
        folder = temp.Path();
        std::filesystem::create_directories(folder + "/fx/ART/FX");
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before the effects manager is created. Its base name has to match the "fx"
        // parameter of the shot event.
        std::ofstream(folder + "/fx/ART/FX/spray.lua")
            << "fx = { style = 'STYLE_SPRAY', properties = { "
               "{ name = 'Emitter_Duration', type = 'VARTYPE_FLOAT', value = 0.5 }, } }";
        OSFile::SetDriveRoot(folder.c_str());
        // The alias leads FXBENCH: to c:\fx, and the drive root set above places that in the
        // temporary folder. So FXBENCH:ART/FX/ means the fx/ART/FX directory created above; the
        // three spellings have to agree.
        FilePath::AddAlias("fxbench", "bench", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
        FXManager::SetFolder("FXBENCH:ART/FX/");
        FXManager::CreateInstance(false, false);
        // Made before the instances, so the sound service is in place when one of them first
        // updates.
        sounds = std::make_unique<SilentSounds>();

        const Inventory::Ref<RenderModel> model = MakeWaveModel();
        Action* wave = model.Get()->GetActionTree()->GetAction(0);
        for (u32 i = 0; i < kInstances; ++i)
        {
            auto rmi = std::make_unique<RenderModelInstance>(model, nullptr, true);
            rmi->SetVisible(true);
            // The frame benchmark passes true and gets mode 2; the pose benchmark passes false and
            // gets mode 0.
            rmi->SetTriggerMode(events ? 2 : 0);
            rmi->GetActionState().PlayAction(wave);
            // Instance i starts i/100 s into the one-second motion, e.g. instance 25 at 0.25 s.
            // The action has to be playing before this update can advance it. Spread like this,
            // with steps of 1/60 s, between one and two instances on average reach a given event
            // in a frame, instead of all 100 in the same one.
            rmi->Update(f32(i) / f32(kInstances));
            instances.push_back(std::move(rmi));
            // A grid of ten by ten, 3 units apart: instance 37 stands at x = 21, z = 9. The entry
            // belongs to the instance of the same index, so both vectors must grow together.
            worlds.push_back(Matrix43f::MakeTranslation({f32(i % 10) * 3.0f, 0.0f, f32(i / 10) * 3.0f}));
        }
    }
    ~AnimatedScene()
    {
        // The instances go first, while the managers and the sound service they were running with
        // still exist.
        instances.clear();
        sounds.reset();
        FXManager::DestroyInstance();
        // The effects folder, the alias and the drive root outlast this object, so they are put
        // back by hand. The values are written out here, not saved from before the constructor
        // changed them.
        FXManager::SetFolder("DATA:ART/FX/");
        FilePath::RemoveAlias("fxbench", "bench");
        OSFile::SetDriveRoot("/");
        CameraResourceManager::Destroy();
        ra::CameraManager::Destroy();
        ra::LightManager::DestroyInstance();
        Plat::ShutdownTime();
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
    }

    std::vector<std::unique_ptr<RenderModelInstance>> instances;
    std::vector<Matrix43f> worlds;
    std::unique_ptr<SilentSounds> sounds;
    // Members are destroyed after the destructor body has run, so the temporary folder object is
    // still there while the effects manager is being destroyed.
    test::TempFolder temp;
    std::string folder;
};

constexpr f32 kFrame = 1.0f / 60.0f;

// Defined further down beside the light benchmarks, and needed here for the light manager's
// update.
Frustumf Everything();

// A whole frame: every instance updated, posed (its effects and sounds following), its events
// fired; the effects, cameras and lights updated; every instance drawn at its place.
void BM_AnimatedInstances_FrameWithEvents(benchmark::State& state)
{
    AnimatedScene scene(true);
    const Frustumf all = Everything();
    for (auto _ : state)
    {
        for (auto& rmi : scene.instances)
        {
            // The order matters: the time step moves the action on, the pose is built for the new
            // time, and then the events passed on the way are handled.
            rmi->Update(kFrame);
            rmi->BuildPose();
            rmi->UpdatePlayList();
        }
        // The managers run after the whole instance loop, so effects and shakes started in this
        // frame are already present when they update.
        FXManager::Instance()->Update(kFrame);
        ra::CameraManager::Instance()->Update(kFrame);
        ra::LightManager::i()->Update(kFrame, all);
        sp::Interface::BeginScene();
        for (u32 i = 0; i < scene.instances.size(); ++i)
        {
            // The push and pop keep one instance's placement from adding to the next one's, since
            // MultMatrix multiplies onto the current view matrix.
            sp::Interface::PushMatrix(sp::MK_View);
            sp::Interface::MultMatrix(sp::MK_View, Math::detail::Widen(scene.worlds[i]));
            scene.instances[i]->Display(1, nullptr, nullptr, 0.0f, 0.0f, false);
            sp::Interface::PopMatrix(sp::MK_View);
        }
        sp::Interface::EndScene();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kInstances));
    // A snapshot taken after the last frame, while the scene still exists. It shows whether
    // effects were alive, not how many were started.
    state.counters["effects"] = f64(FXManager::Instance()->GetObjectCount());
}
BENCHMARK(BM_AnimatedInstances_FrameWithEvents)->Unit(benchmark::kMicrosecond);

// The same instances' poses alone: action state, play-state timing and pose blending.
void BM_AnimatedInstances_PoseBuildingAlone(benchmark::State& state)
{
    AnimatedScene scene(false);
    for (auto _ : state)
        for (auto& rmi : scene.instances)
        {
            rmi->Update(kFrame);
            // Goes straight to the blender and writes into the instance's own pose, leaving out
            // whatever else the instance's BuildPose does in the frame benchmark. No events,
            // managers or drawing are run here.
            rmi->GetBlender().BuildPose(rmi->GetPose());
        }
    state.SetItemsProcessed(state.iterations() * int64_t(kInstances));
}
BENCHMARK(BM_AnimatedInstances_PoseBuildingAlone)->Unit(benchmark::kMicrosecond);

constexpr u32 kSlices = 100;
// 51 stacks leave 50 rings of 100 vertices between the two poles, so the sphere has 5002 vertices.
constexpr u32 kStacks = 51; // 2 x 100 cap triangles + 2 x 100 x 49 band triangles = 10 000
constexpr u32 kLights = 1000;
constexpr u32 kReceivers = 100;

// The edges refer to faces by index and the faces to vertices by index, so none of the three lists
// may be reordered alone.
struct SphereData
{
    std::vector<Vector3f> vertices;
    std::vector<ShadowFaceRecord> faces;
    std::vector<ShadowEdgeRecord> edges;
};

const SphereData& Sphere()
{
    // Built once, on the first call, and then shared, so the manager and the plain loop work on
    // the same mesh. Both make that first call before their timed loops start.
    static const SphereData s_sphere = []
    {
        SphereData s;
        s.vertices.emplace_back(0.0f, 1.0f, 0.0f);
        // Starts at 1 and stops short of kStacks because the poles are single vertices, added
        // before and after the rings.
        for (u32 t = 1; t < kStacks; ++t)
        {
            const float phi = 3.14159265f * float(t) / float(kStacks);
            for (u32 i = 0; i < kSlices; ++i)
            {
                const float theta = 6.2831853f * float(i) / float(kSlices);
                s.vertices.emplace_back(std::sin(phi) * std::cos(theta), std::cos(phi),
                                        std::sin(phi) * std::sin(theta));
            }
        }
        s.vertices.emplace_back(0.0f, -1.0f, 0.0f);
        const u32 bottom = u32(s.vertices.size()) - 1;
        // Index 0 is the top pole, so ring 1 starts at 1. The remainder closes the ring: ring(2,
        // 100) gives 101, the same vertex as ring(2, 0).
        auto ring = [](u32 t, u32 i) { return 1 + (t - 1) * kSlices + i % kSlices; };
        std::vector<std::array<u32, 3>> tris;
        for (u32 i = 0; i < kSlices; ++i)
        {
            tris.push_back({0, ring(1, i + 1), ring(1, i)});
            // Runs over the 49 gaps between neighbouring rings. With two triangles in each gap and
            // one at each pole, a slice has 100 triangles.
            for (u32 t = 1; t + 1 < kStacks; ++t)
            {
                tris.push_back({ring(t, i), ring(t, i + 1), ring(t + 1, i + 1)});
                tris.push_back({ring(t, i), ring(t + 1, i + 1), ring(t + 1, i)});
            }
            tris.push_back({bottom, ring(kStacks - 1, i), ring(kStacks - 1, i + 1)});
        }
        // Keyed by the smaller vertex index first, so the two faces that run along an edge in
        // opposite directions end up in the same entry.
        std::map<std::pair<u32, u32>, std::vector<u32>> shared;
        for (u32 f = 0; f < tris.size(); ++f)
        {
            auto& t = tris[f];
            const Vector3f& a = s.vertices[t[0]];
            Vector3f n = Math::Cross(s.vertices[t[1]] - a, s.vertices[t[2]] - a);
            // The sphere is centred on the origin, so an outward normal points the same way as any
            // of the face's vertices. Otherwise the winding and the normal are turned round
            // together; vertex 0 stays in place, so the reference a still holds.
            if (Math::Dot(n, a) < 0.0f)
            {
                std::swap(t[1], t[2]);
                n = n * -1.0f;
            }
            s.faces.push_back({n.GetNormalized(), {t[0], t[1], t[2]}});
            for (u32 k = 0; k < 3; ++k)
                shared[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}].push_back(f);
        }
        // Taking faces[0] and faces[1] relies on the surface being closed, with each edge shared
        // by exactly two triangles: 10 000 x 3 / 2 = 15 000 edges. An open mesh would read past
        // the end of a one-entry list.
        for (const auto& [ends, faces] : shared)
            s.edges.push_back({ends.first,
                               ends.second,
                               {faces[0], faces[1]},
                               s.vertices[ends.first],
                               s.vertices[ends.second]});
        return s;
    }();
    return s_sphere;
}

// The scene the manager side runs in: a device that allows shadow volumes, the Inventory, the two
// managers and one instance of a sphere model; made for one benchmark run and taken down after it,
// so that no run depends on another having run before it.
struct ShadowScene
{
    ShadowScene()
    {
        sp::RecordingDevice* device = sp::RecordingDevice::CreateActive();
        device->SetCaps(sp::DeviceInfo::Cap_ColourWriteMask);
        device->SetDisplayModeFlags(sp::DisplayMode::Flag_Stencil);
        Inv::Warehouse::Initialize();
        ra::LightManager::CreateInstance(4);
        ra::ShadowManager::Create();
        // Light here is the static helper of this struct, which returns an sp::Light.
        const u32 sun = ra::LightManager::i()->AddLight(Light({1, -2, 0}), "sun");
        ra::LightManager::i()->SetLightCastsShadow(sun, true);

        const SphereData& data = Sphere();
        auto* mesh = new ra::Mesh;
        mesh->SetName("sphere");
        for (const Vector3f& v : data.vertices)
        {
            ra::Mesh::ShadowVertex r;
            // The mesh takes its shadow data as raw bytes, so the copied type has to be plain
            // data, no larger than the byte array.
            std::memcpy(r.bytes, &v, sizeof v);
            mesh->AddShadowVertex(r);
        }
        // Vertices and faces are added in the order of the source lists, because the face and edge
        // records hold indices into them.
        for (const ShadowFaceRecord& f : data.faces)
        {
            ra::Mesh::ShadowFace r;
            std::memcpy(r.bytes, &f, sizeof f);
            mesh->AddShadowFace(r);
        }
        for (const ShadowEdgeRecord& e : data.edges)
        {
            ra::Mesh::ShadowEdge r;
            std::memcpy(r.bytes, &e, sizeof e);
            mesh->AddShadowEdge(r);
        }
        BoundVolume bv;
        bv.SetFromPoints(data.vertices.data(), u32(data.vertices.size()));
        mesh->SetBoundVolume(bv);
        Inventory::Ref<ra::Mesh> meshRef;
        meshRef.Attach(mesh);
        auto* group = new ra::MeshGroup;
        group->SetMeshCount(1);
        group->SetMesh(0, meshRef);
        group->SetMeshName(0, ra::MakeName("sphere"));
        group->SetBoundVolume(bv);
        auto* model = new RenderModel;
        model->SetName("sphere");
        model->SetMeshGroup(group);
        Inventory::Ref<RenderModel> modelRef;
        modelRef.Attach(model);
        instance = std::make_unique<RenderModelInstance>(modelRef, nullptr, true);
    }
    ~ShadowScene()
    {
        // The instance goes before the managers and the Inventory, and the driver is unregistered
        // only once its device is gone. The next scene calls CreateActive again.
        instance.reset();
        ra::ShadowManager::Destroy();
        ra::LightManager::DestroyInstance();
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
    }
    static sp::Light Light(const Vector3f& direction)
    {
        sp::Light light;
        light.type = sp::LT_Directional;
        light.direction = direction;
        return light;
    }
    std::unique_ptr<RenderModelInstance> instance;
};

void BM_ShadowVolume_Manager(benchmark::State& state)
{
    ShadowScene scene;
    ra::ShadowManager& shadows = *ra::ShadowManager::i();
    u32 frame = 0;
    for (auto _ : state)
    {
        // Every frame moves the sphere, so every frame rebuilds its volume.
        const Matrix43f world = Matrix43f::MakeTranslation({0.0f, (frame++ & 1) ? 0.01f : 0.0f, 0.0f});
        // SetMatrix replaces the view matrix, so the offset does not build up; it alternates
        // between 0 and 0.01 in y.
        sp::Interface::SetMatrix(sp::MK_View, Math::detail::Widen(world));
        // Receiver and caster parent are handed over as current state, so both have to be set
        // before UpdateShadow. The parent is cleared again afterwards, so it does not stay set
        // between passes.
        shadows.SetCurrentReceiver(scene.instance->GetReceiverID());
        shadows.SetCurrentSCParent(scene.instance->GetShadowCasterTree());
        shadows.UpdateShadow(nullptr);
        shadows.SetCurrentSCParent(nullptr);
        // The group has one mesh, so the first child of the caster tree is the one that holds the
        // volume.
        benchmark::DoNotOptimize(scene.instance->GetShadowCasterTree()->children[0]->shadow->vertices.data());
    }
    // A run that extruded nothing measured nothing worth comparing.
    const size_t extruded = scene.instance->GetShadowCasterTree()->children[0]->shadow->vertices.size();
    if (extruded == 0)
        state.SkipWithError("no shadow volume was extruded");
    state.counters["volume_vertices"] = f64(extruded);
    state.SetItemsProcessed(state.iterations() * int64_t(Sphere().faces.size()));
}
BENCHMARK(BM_ShadowVolume_Manager);

// The same silhouette test and extrusion straight over the arrays.
void BM_ShadowVolume_PlainLoop(benchmark::State& state)
{
    const SphereData& s = Sphere();
    // The same x and y as the sun in ShadowScene, with a small z added.
    Vector3f d(1, -2, 0.0174533f);
    d = d.GetNormalized();
    // One point far along the light stands in for the end of the volume, so each silhouette edge
    // needs a single side triangle.
    const Vector3f far = d * 16777215.0f;
    std::vector<Vector3f> out;
    std::vector<Vector3f> normals;
    u32 frame = 0;
    auto place = [](const Vector3f& v, const Matrix43f& m)
    { return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z + m.row[3]; };
    for (auto _ : state)
    {
        const Matrix43f world = Matrix43f::MakeTranslation({0.0f, (frame++ & 1) ? 0.01f : 0.0f, 0.0f});
        Matrix43f inverse = world;
        inverse.Invert();
        // Brings the light into the space of the mesh, where the stored face normals can be used
        // as they are. The translation row is left out because a direction has no place.
        const Vector3f l =
            (inverse.row[0] * d.x + inverse.row[1] * d.y + inverse.row[2] * d.z).GetNormalized();
        // clear keeps the capacity, so later passes seldom need to allocate.
        out.clear();
        normals.clear();
        for (const ShadowEdgeRecord& e : s.edges)
        {
            const ShadowFaceRecord& f1 = s.faces[e.face[0]];
            const ShadowFaceRecord& f2 = s.faces[e.face[1]];
            const float d1 = Math::Dot(f1.normal, l), d2 = Math::Dot(f2.normal, l);
            // Skips an edge whose faces are both clearly on the same side of the light. Dots of
            // 0.3 and 0.2 are skipped, 0.3 and -0.1 kept; a dot within 1e-6 of zero also keeps the
            // edge.
            if ((d1 >= 1e-6f && d2 >= 1e-6f) || (d1 <= -1e-6f && d2 <= -1e-6f))
                continue;
            Vector3f a = place(e.endPointA, world), b = place(e.endPointB, world);
            const Vector3f c1 =
                (s.vertices[f1.vertex[0]] + s.vertices[f1.vertex[1]] + s.vertices[f1.vertex[2]]) * (1.0f / 3);
            const Vector3f c2 =
                (s.vertices[f2.vertex[0]] + s.vertices[f2.vertex[1]] + s.vertices[f2.vertex[2]]) * (1.0f / 3);
            // Points from the middle between the two face centres to the edge, so roughly out of
            // the mesh. Taking off the translation row leaves a pure direction.
            const Vector3f u = place(s.vertices[e.vertex] - (c1 + c2) * 0.5f, world) - world.row[3];
            // Orders the ends so that the side triangle's normal, the cross product of b - a and
            // far - a, points along u, away from the volume. The stored order cannot tell, as it
            // only puts the smaller vertex index first.
            if (Math::Dot(Math::Cross(d, b - a), u) > 0.0f)
                std::swap(a, b);
            out.push_back(a);
            out.push_back(b);
            out.push_back(far);
            normals.push_back(Math::Cross(b - a, far - a).GetNormalized());
        }
        for (const ShadowFaceRecord& f : s.faces)
        {
            // A positive dot means the face is turned away from the light, so the cap is made of
            // the faces towards it.
            if (Math::Dot(f.normal, l) > 0.0f)
                continue;
            const Vector3f v0 = place(s.vertices[f.vertex[0]], world);
            const Vector3f v1 = place(s.vertices[f.vertex[1]], world);
            out.push_back(v0);
            out.push_back(v1);
            out.push_back(place(s.vertices[f.vertex[2]], world));
            normals.push_back(Math::Cross(v1 - v0, far - v0).GetNormalized());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(normals.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.faces.size()));
}
BENCHMARK(BM_ShadowVolume_PlainLoop);

// positions, ranges and priorities run in parallel, one entry per light.
struct LightSet
{
    std::vector<Vector3f> positions;
    std::vector<float> ranges;
    std::vector<float> priorities;
    std::vector<Vector3f> receivers;
};

const LightSet& Lights()
{
    static const LightSet s_set = []
    {
        LightSet set;
        // The fixed seed gives both benchmarks the same lights and receivers, and repeats them
        // from run to run.
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> coord(-100.0f, 100.0f), range(2.0f, 20.0f),
            priority(0.0f, 4.0f);
        for (u32 i = 0; i < kLights; ++i)
        {
            set.positions.emplace_back(coord(rng), 0.0f, coord(rng));
            set.ranges.push_back(range(rng));
            // Rounding down leaves the priorities 0 to 3, so among 1 000 lights ties are common
            // and the sort needs a second key.
            set.priorities.push_back(std::floor(priority(rng)));
        }
        for (u32 i = 0; i < kReceivers; ++i)
            set.receivers.emplace_back(coord(rng), 0.0f, coord(rng));
        return set;
    }();
    return s_set;
}

Frustumf Everything()
{
    // Opposed planes in x and z and one in y, each a million units from the origin. Positions stay
    // within about 100 units and ranges within 40, so no light comes near a plane.
    const Math::Vector4f planes[Frustumf::NUM_PLANES] = {
        {1, 0, 0, 1e6f}, {-1, 0, 0, 1e6f}, {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}, {0, -1, 0, 1e6f}};
    const float offsets[Frustumf::NUM_PLANES] = {};
    Frustumf frustum;
    frustum.SetPlanes(planes, offsets);
    return frustum;
}

// The light manager with its own device and Inventory for one benchmark run.
struct LightScene
{
    LightScene()
    {
        sp::RecordingDevice::CreateActive();
        Inv::Warehouse::Initialize();
        // The seven here goes with the seven slots per receiver in the plain loop; change both or
        // the two measure different work.
        ra::LightManager::CreateInstance(7);
    }
    ~LightScene()
    {
        ra::LightManager::DestroyInstance();
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
    }
};

void BM_LightSelection_Manager(benchmark::State& state)
{
    LightScene scene;
    ra::LightManager& lights = *ra::LightManager::i();
    const LightSet& set = Lights();
    for (u32 i = 0; i < kLights; ++i)
    {
        sp::Light light;
        light.type = sp::LT_Point;
        light.position = set.positions[i];
        light.range = set.ranges[i];
        lights.SetLightPriority(lights.AddLight(light, "bench"), set.priorities[i]);
    }
    // The radius of 1 is the 1.0f that the plain loop adds to each light's range.
    for (const Vector3f& p : set.receivers)
        lights.SetReceiverVisible(lights.AddReceiver(p, 1.0f, "bench"), true);
    const Frustumf frustum = Everything();
    for (auto _ : state)
    {
        lights.Update(1.0f / 60.0f, frustum);
        // The results stay inside the manager, so the compiler is told that memory may be read,
        // which keeps the writes from being dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_LightSelection_Manager);

// The same: lights sorted by priority then index, aged and culled by the frustum; each receiver
// takes the first seven in reach.
void BM_LightSelection_PlainLoop(benchmark::State& state)
{
    const LightSet& set = Lights();
    std::vector<u32> order(kLights);
    for (u32 i = 0; i < kLights; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](u32 a, u32 b) {
                  // Higher priority first, then lower index. std::sort does not keep equal
                  // elements in order, so the index is what makes ties come out the same each
                  // time.
                  return set.priorities[a] != set.priorities[b] ? set.priorities[a] > set.priorities[b]
                                                                : a < b;
              });
    // Seven slots per receiver in one block: receiver 3 starts at 21. Only the first counts[r]
    // slots of a receiver are filled by the current pass.
    std::vector<u32> lists(kReceivers * 7);
    std::vector<u32> counts(kReceivers);
    std::vector<float> ages(kLights);
    std::vector<u32> visible;
    visible.reserve(kLights);
    const Frustumf frustum = Everything();
    for (auto _ : state)
    {
        visible.clear();
        // Going through the lights in ranked order keeps the visible list ranked too, which is why
        // the first seven hits below are the best seven.
        for (u32 l : order)
        {
            ages[l] += 1.0f / 60.0f;
            if (Intersection::TestFrustumSphere(frustum, Spheref(set.positions[l], set.ranges[l])))
                visible.push_back(l);
        }
        for (u32 r = 0; r < kReceivers; ++r)
        {
            u32 count = 0;
            for (u32 l : visible)
            {
                // Compares squares to save a root. With a range of 5 the reach is 6: a squared
                // distance of 35 counts, while exactly 36 does not.
                const float reach = set.ranges[l] + 1.0f;
                if ((set.receivers[r] - set.positions[l]).LengthSquared() < reach * reach)
                {
                    lists[r * 7 + count++] = l;
                    if (count == 7)
                        break;
                }
            }
            counts[r] = count;
        }
        benchmark::DoNotOptimize(lists.data());
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_LightSelection_PlainLoop);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the arguments it knows, so whatever is left is reported and ends
    // the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
