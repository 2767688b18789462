// The effects core under load, each beside a plain reference in the same binary:
// - creating and destroying 10 000 effect objects (1 000 parents with 9 children each) through
//   handles, blocks and the cache, against malloc/free of blocks of the same sizes;
// - one manager Update of 10 000 objects of which 90 % are off-screen (throttled), against a
//   plain loop that updates every object of a vector;
// - the Grav(Bounce) motion model stepping 100 000 particles, against a struct-of-arrays loop
//   doing the same integration (gravity, drag, limits, ground bounce with 20 % loss, orientation);
// - 1 000 sprays of 100 live particles each (single-quad beams, or ring squares) updated and drawn
//   into a recording device, against a plain loop that moves 100 000 points and writes their quads
//   (particles/s);
// - 1 000 trails and 1 000 ten-segment beams updated and drawn into a recording device, against
//   plain loops writing the same strips (triangles/s);
// - loading a definition file of 250, 500, 1 000 and 2 000 chained sub-effects (each combo naming
//   the next) into types, against reading the same file into its records alone: both should grow
//   linearly, doubling the count costing about twice as much. The reference reads with Lua on the C
//   library's realloc, so that it tells Lua's own cost from the memory library's;
// - the same for 500, 1 000 and 2 000 links all named "root>s" among as many longer names that end
//   no link's path ("root>y>s", "root>y>s>s", ...): the file grows with the square of the count, and
//   the load should grow as its bytes do (the ratios printed last, each doubling's time beside its
//   bytes);
// - Lua running such a file of 250 to 16 000 definitions on the project's pool, against the same on
//   the C library's realloc.
#include "anim/ResourceTypes.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "filesystem/RamStream.h"
#include "fx/FXBeam.h"
#include "fx/FXDynamics.h"
#include "fx/FXKinds.h"
#include "fx/FXLoad.h"
#include "fx/FXManager.h"
#include "fx/FXRing.h"
#include "fx/FXSpray.h"
#include "fx/FXTrail.h"
#include "luaconfig/LuaConfigSave.h"
#include "luaconfig/LuaRuntime.h"
#include "math/Camera.h"
#include "math/Frustumf.h"
#include "math/Matrix3f.h"
#include "model/Texture.h"
#include "platform/Time.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"
#include "support/TempFolder.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class BenchType : public FXManager::Type
{
public:
    BenchType(const char* name) : Type(name, nullptr) {}
    u32 GetStyle() const override { return FXManager::STYLE_RING; }
    float GetDuration() const override { return 1000.0f; }
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char*) override {}
    void ReleasePrecache() override {}
    void BeginRender() override {}
    void EndRender(const Camera*, int, float, float) override {}
    void GetSubTypes(FXManager::SubTypeList& out) override { out.clear(); }
};

class BenchObject : public FXManager::Object
{
public:
    using Object::Object;
    bool Update(float elapsed) override
    {
        m_time += elapsed;
        m_phase = m_phase * 0.99f + elapsed;
        return m_killed;
    }
    void Render(float) override {}
    float m_time = 0.0f;
    float m_phase = 0.0f;
};
FX_OBJECT_FITS(BenchObject);

void BenchType::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) BenchObject(this, self, parent, flags);
}

struct Manager
{
    Manager()
    {
        Plat::InitTime();
        FXManager::CreateInstance(false, false);
        type = new BenchType("bench");
        type->RegisterProperties();
        FXManager::Instance()->RegisterType(type);
    }
    ~Manager()
    {
        FXManager::DestroyInstance();
        Plat::ShutdownTime();
    }
    FXManager& M() { return *FXManager::Instance(); }
    BenchType* type;
};

constexpr int k_Parents = 1000;
constexpr int k_Children = 9;

void CreateDestroy_FXManager(benchmark::State& state)
{
    Manager m;
    std::vector<FXHandle> parents(k_Parents);
    for (auto _ : state)
    {
        for (FXHandle& p : parents)
        {
            m.M().Create(p, "bench", nullptr, 0);
            for (int c = 0; c < k_Children; ++c)
            {
                FXHandle child;
                m.M().CreateChild(child, m.type, nullptr, p, 0.0f);
            }
        }
        for (FXHandle& p : parents)
            m.M().Kill(p);
        m.M().Update(0.0f); // children go
        m.M().Update(0.0f); // then their parents
        if (m.M().GetObjectCount() != 0)
            state.SkipWithError("objects left");
    }
    state.SetItemsProcessed(state.iterations() * k_Parents * (k_Children + 1));
}
BENCHMARK(CreateDestroy_FXManager)->Unit(benchmark::kMicrosecond);

void CreateDestroy_Malloc(benchmark::State& state)
{
    std::vector<void*> blocks(k_Parents * (k_Children + 1));
    std::vector<void*> nodes(k_Parents * k_Children);
    for (auto _ : state)
    {
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            blocks[i] = malloc(FXMemory::BlockSize);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i] = malloc(sizeof(FXHandle) + 2 * sizeof(void*));
        for (void* p : nodes)
            free(p);
        for (void* p : blocks)
            free(p);
    }
    state.SetItemsProcessed(state.iterations() * k_Parents * (k_Children + 1));
}
BENCHMARK(CreateDestroy_Malloc)->Unit(benchmark::kMicrosecond);

constexpr int k_UpdateObjects = 10000;

void Update_FXManager90OffScreen(benchmark::State& state)
{
    Manager m;
    std::vector<FXHandle> handles(k_UpdateObjects);
    for (int i = 0; i < k_UpdateObjects; ++i)
    {
        m.M().Create(handles[size_t(i)], "bench", nullptr, 0);
        // Visible ones sit at the origin, the others far outside the view.
        const float x = i % 10 == 0 ? 0.0f : 5000.0f;
        m.M().SetTransform(handles[size_t(i)], Math::Matrix43f::MakeTranslation(Math::Vector3f(x, 0, 0)));
    }
    Frustumf view;
    for (u32 p = 0; p < Frustumf::NUM_PLANES; ++p)
        view.GetPlane(p) = Math::Vector4f(-1.0f, 0.0f, 0.0f, 100.0f); // x < 100
    Camera camera;
    m.M().Update(0.0f);
    m.M().Display(&view, &camera, 0, 0, 0, false);
    for (auto _ : state)
        m.M().Update(1.0f / 60.0f);
    state.SetItemsProcessed(state.iterations() * k_UpdateObjects);
}
BENCHMARK(Update_FXManager90OffScreen)->Unit(benchmark::kMicrosecond);

void Update_PlainLoopAll(benchmark::State& state)
{
    struct Plain
    {
        float time = 0.0f, phase = 0.0f;
        bool killed = false;
    };
    std::vector<Plain> objects(k_UpdateObjects);
    for (auto _ : state)
    {
        for (Plain& o : objects)
        {
            o.time += 1.0f / 60.0f;
            o.phase = o.phase * 0.99f + 1.0f / 60.0f;
            benchmark::DoNotOptimize(o.killed);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_UpdateObjects);
}
BENCHMARK(Update_PlainLoopAll)->Unit(benchmark::kMicrosecond);

constexpr int k_Particles = 100000;

void Step_FXDynamicsBounce(benchmark::State& state)
{
    Manager m;
    FXHandle h;
    m.M().Create(h, "bench", nullptr, 0);
    FXManager::Object& particle = *m.M().GetObject(h);
    std::vector<std::unique_ptr<FXManager::Dynamics>> dynamics;
    const FXManager::Dynamics* proto = m.M().GetDynamics(2);
    for (int i = 0; i < k_Particles; ++i)
    {
        FXManager::Dynamics* d = proto->Clone();
        d->SetPosition(Math::Vector3f(float(i % 100), 5.0f + float(i % 7), float(i / 100 % 100)));
        d->SetVelocity(Math::Vector3f(1.0f, 10.0f, -1.0f));
        dynamics.emplace_back(d);
    }
    for (auto _ : state)
    {
        bool kill = false;
        for (auto& d : dynamics)
            benchmark::DoNotOptimize(d->Step(particle, 1.0f / 60.0f, kill));
    }
    state.SetItemsProcessed(state.iterations() * k_Particles);
}
BENCHMARK(Step_FXDynamicsBounce)->Unit(benchmark::kMicrosecond);

// The same integration as the Grav(Bounce) model on arrays: gravity and wind, drag, the speed
// and bounds limits, the ground test of the path lengthened by the particle's radius with the
// reflected, damped velocity, and the orientation along the velocity written as a transform.
void Step_PlainSoABounce(benchmark::State& state)
{
    const size_t n = k_Particles;
    std::vector<float> px(n), py(n), pz(n), vx(n, 1.0f), vy(n, 10.0f), vz(n, -1.0f), out(n * 12);
    for (size_t i = 0; i < n; ++i)
    {
        px[i] = float(i % 100);
        py[i] = 5.0f + float(i % 7);
        pz[i] = float(i / 100 % 100);
    }
    const float dt = 1.0f / 60.0f;
    const Math::Vector3f gravity = FXDynamicsNewton::GetGravity();
    const Math::Vector3f wind = FXDynamicsNewton::GetWind();
    const float drag = FXDragFactor(1.0f, dt);
    const float radius = 0.1f;
    for (auto _ : state)
    {
        u32 stopped = 0;
        for (size_t i = 0; i < n; ++i)
        {
            Math::Vector3f v(vx[i] + gravity.x * dt + wind.x * 0.5f * dt,
                             vy[i] + gravity.y * dt + wind.y * 0.5f * dt,
                             vz[i] + gravity.z * dt + wind.z * 0.5f * dt);
            v *= drag;
            if (v.LengthSquared() > 360000.0f)
            {
                ++stopped;
                continue;
            }
            const Math::Vector3f p0(px[i], py[i], pz[i]);
            Math::Vector3f p1 = p0 + v * dt;
            if (p1.LengthSquared() > 4000000.0f)
            {
                ++stopped;
                continue;
            }
            const Math::Vector3f path = p1 - p0;
            const float length = path.Length();
            if (length > 0.0f)
            {
                const Math::Vector3f d = path / length;
                const Math::Vector3f end = p1 + d * radius;
                if (p0.y >= 0.0f && end.y < 0.0f)
                {
                    const float t = p0.y / (p0.y - end.y);
                    Math::Vector3f hit = p0 + (end - p0) * t;
                    if ((hit - p0).LengthSquared() >= radius * radius)
                        hit = hit - d * radius;
                    else
                        hit = p0;
                    const Math::Vector3f u = (p0 - p1) / length;
                    const Math::Vector3f w = Math::Vector3f(0, 2.0f * u.y, 0) - u;
                    const float speed = v.Length();
                    v = w / w.Length() * speed * 0.8f;
                    const float a = std::fabs(hit.y - p0.y), b = std::fabs(hit.y - p1.y);
                    p1 = hit + v * (a + b > 0.0f ? b / (a + b) : 0.0f) * dt;
                }
            }
            px[i] = p1.x;
            py[i] = p1.y;
            pz[i] = p1.z;
            vx[i] = v.x;
            vy[i] = v.y;
            vz[i] = v.z;
            if (v.LengthSquared() > 0.05f)
            {
                Math::Matrix3f basis;
                Math::Matrix3f::BasisFromYAxis(basis, v);
                float* m = &out[i * 12];
                for (int r = 0; r < 3; ++r)
                {
                    m[r * 3 + 0] = basis.row[r].x;
                    m[r * 3 + 1] = basis.row[r].y;
                    m[r * 3 + 2] = basis.row[r].z;
                }
                m[9] = p1.x;
                m[10] = p1.y;
                m[11] = p1.z;
            }
        }
        benchmark::DoNotOptimize(stopped);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_Particles);
}
BENCHMARK(Step_PlainSoABounce)->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
// Drawn kinds ------------------------------------------------------------------------------------

Texture* AnyTexture(const char*, u32)
{
    return Texture::CreateFlat(0xFFFFFFFF);
}

// A manager with the built kinds and a recording device whose draws are dropped every frame.
struct DrawingManager
{
    DrawingManager()
    {
        Plat::InitTime();
        FXRegisterBuiltKinds();
        device = sp::RecordingDevice::CreateActive();
        Inv::Warehouse::Initialize();
        TextureTypeInfo::Loaders loaders;
        loaders.loadFinal = AnyTexture;
        TextureTypeInfo::Instance().SetLoaders(loaders);
        FXManager::CreateInstance(false, false);
        // The sprays below keep about 100 000 particles alive, past the default object limit.
        M().SetMaxObjects(1u << 20);
        for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
            all.GetPlane(i) = Math::Vector4f(0.0f, 1.0f, 0.0f, 1.0e6f);
    }
    ~DrawingManager()
    {
        FXManager::DestroyInstance();
        TextureTypeInfo::Instance().SetLoaders({});
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
        Plat::ShutdownTime();
    }
    FXManager& M() { return *FXManager::Instance(); }
    template <class T> T* Make(const char* name, u32 style)
    {
        T* t = static_cast<T*>(FXLoad::CreateType(name, nullptr, style));
        return t;
    }
    // One frame: update and draw; the device forgets what it recorded. The vertices drawn.
    u32 Frame(float dt)
    {
        M().Update(dt);
        sp::Interface::BeginScene();
        M().Display(&all, &camera, 0, 0, 0, true);
        sp::Interface::EndScene();
        u32 vertices = 0;
        for (const auto& d : device->GetDraws())
            vertices += d.count;
        device->ClearCalls();
        return vertices;
    }
    sp::RecordingDevice* device;
    Frustumf all;
    Camera camera;
};

FXBeam::Type* StraightBeam(DrawingManager& m, const char* name, float segments, float duration)
{
    auto* beam = m.Make<FXBeam::Type>(name, FXManager::STYLE_BEAM);
    beam->m_duration = duration;
    beam->m_segments = {{0.0f, segments}, {1.0f, segments}};
    beam->m_length = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    beam->m_noise = {{0.0f, 0.1f}, {1.0f, 0.1f}};
    return beam;
}

// The recording device alone, for the plain loops.
struct ActiveDevice
{
    ActiveDevice() : device(sp::RecordingDevice::CreateActive()) {}
    ~ActiveDevice()
    {
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
    }
    sp::RecordingDevice* operator->() const { return device; }
    sp::RecordingDevice* device;
};

constexpr int k_Sprays = 1000;
constexpr int k_ParticlesPerSpray = 100;
constexpr float k_Frame = 1.0f / 30.0f;

void Sprays_FXManager(benchmark::State& state)
{
    DrawingManager m;
    auto* spray = m.Make<FXSpray::Type>("bench_spray", FXManager::STYLE_SPRAY);
    spray->m_loop = true;
    spray->m_duration = 1.0f;
    spray->m_rate = {{0.0f, float(k_ParticlesPerSpray)}, {1.0f, float(k_ParticlesPerSpray)}};
    spray->m_particle.reset(StraightBeam(m, "bench_spark", 1.0f, 1.0f));
    m.M().RegisterType(spray);
    for (int i = 0; i < k_Sprays; ++i)
    {
        FXHandle h;
        m.M().Create(h, "bench_spray", nullptr, 2);
        m.M().SetTransform(
            h, Math::Matrix43f::MakeTranslation(Math::Vector3f(float(i % 40), 0.0f, float(i / 40))));
    }
    for (int i = 0; i < 40; ++i) // a second and a bit: the particle count is steady
        m.Frame(k_Frame);
    const u32 particles = m.M().GetObjectCount() - k_Sprays;
    for (auto _ : state)
        m.Frame(k_Frame);
    state.SetItemsProcessed(state.iterations() * particles);
    state.counters["particles"] = particles;
}
BENCHMARK(Sprays_FXManager)->Unit(benchmark::kMillisecond);

// The same with ring particles: each a square in the rings' shared 6144-vertex buffer.
void Sprays_FXManagerRings(benchmark::State& state)
{
    DrawingManager m;
    auto* ring = m.Make<FXRing::Type>("bench_ring", FXManager::STYLE_RING);
    ring->m_duration = 1.0f;
    ring->m_radius = {{0.0f, 0.5f}, {1.0f, 0.5f}};
    auto* spray = m.Make<FXSpray::Type>("bench_ring_spray", FXManager::STYLE_SPRAY);
    spray->m_loop = true;
    spray->m_duration = 1.0f;
    spray->m_rate = {{0.0f, float(k_ParticlesPerSpray)}, {1.0f, float(k_ParticlesPerSpray)}};
    spray->m_particle.reset(ring);
    m.M().RegisterType(spray);
    for (int i = 0; i < k_Sprays; ++i)
    {
        FXHandle h;
        m.M().Create(h, "bench_ring_spray", nullptr, 2);
        m.M().SetTransform(
            h, Math::Matrix43f::MakeTranslation(Math::Vector3f(float(i % 40), 0.0f, float(i / 40))));
    }
    for (int i = 0; i < 40; ++i)
        m.Frame(k_Frame);
    const u32 particles = m.M().GetObjectCount() - k_Sprays;
    u64 drawn = 0;
    for (auto _ : state)
        drawn += m.Frame(k_Frame) / 6;
    if (drawn == 0)
        state.SkipWithError("no squares drawn");
    state.SetItemsProcessed(state.iterations() * particles);
    state.counters["particles"] = particles;
}
BENCHMARK(Sprays_FXManagerRings)->Unit(benchmark::kMillisecond);

// The reference: points that move and age, respawned at their emitter, each written as a quad.
void Sprays_PlainLoop(benchmark::State& state)
{
    ActiveDevice device;
    const size_t n = size_t(k_Sprays) * k_ParticlesPerSpray;
    std::vector<Math::Vector3f> position(n), velocity(n);
    std::vector<float> age(n);
    for (size_t i = 0; i < n; ++i)
    {
        velocity[i] = Math::Vector3f(0.0f, 10.0f, float(i % 7) - 3.0f);
        age[i] = float(i % k_ParticlesPerSpray) / k_ParticlesPerSpray;
    }
    std::vector<sp::SimpleVertex> buffer(2048);
    for (auto _ : state)
    {
        size_t waiting = 0;
        for (size_t i = 0; i < n; ++i)
        {
            age[i] += k_Frame;
            if (age[i] >= 1.0f)
            {
                age[i] -= 1.0f;
                position[i] = Math::Vector3f(float((i / k_ParticlesPerSpray) % 40), 0.0f, float(i / 4000));
            }
            position[i] = position[i] + velocity[i] * k_Frame;
            if (waiting + 6 > buffer.size())
            {
                device->RenderSimple(nullptr, 4, buffer.data(), u32(waiting));
                waiting = 0;
            }
            for (int k = 0; k < 5; ++k)
            {
                sp::SimpleVertex& v = buffer[waiting++];
                v.position[0] = position[i].x + (k & 1 ? 0.5f : -0.5f);
                v.position[1] = position[i].y + (k & 2 ? 1.0f : 0.0f);
                v.position[2] = position[i].z;
                v.diffuse = 0xFFFF0000u;
                v.u = age[i];
            }
        }
        device->RenderSimple(nullptr, 4, buffer.data(), u32(waiting));
        device->ClearCalls();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(Sprays_PlainLoop)->Unit(benchmark::kMillisecond);

constexpr int k_Ribbons = 1000;

void Trails_FXManager(benchmark::State& state)
{
    DrawingManager m;
    auto* trail = m.Make<FXTrail::Type>("bench_trail", FXManager::STYLE_TRAIL);
    trail->m_billboard = true;
    m.M().RegisterType(trail);
    std::vector<FXHandle> trails(k_Ribbons);
    for (FXHandle& h : trails)
        m.M().Create(h, "bench_trail", nullptr, 2);
    float t = 0.0f;
    auto move = [&]()
    {
        t += k_Frame;
        for (size_t i = 0; i < trails.size(); ++i)
            m.M().SetTransform(trails[i],
                               Math::Matrix43f::MakeTranslation(Math::Vector3f(
                                   float(i % 40) + std::sin(t * 3.0f), std::cos(t * 3.0f), float(i / 40))));
    };
    for (int i = 0; i < 40; ++i)
    {
        move();
        m.Frame(k_Frame);
    }
    u64 triangles = 0;
    for (auto _ : state)
    {
        move();
        // One strip per trail: two triangles fewer than its vertices.
        triangles += m.Frame(k_Frame) - 2 * k_Ribbons;
    }
    state.counters["triangles/s"] = benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(Trails_FXManager)->Unit(benchmark::kMillisecond);

void Beams_FXManager(benchmark::State& state)
{
    DrawingManager m;
    m.M().RegisterType(StraightBeam(m, "bench_beam", 10.0f, 30.0f));
    for (int i = 0; i < k_Ribbons; ++i)
    {
        FXHandle h;
        m.M().Create(h, "bench_beam", nullptr, 2);
        m.M().SetTransform(
            h, Math::Matrix43f::MakeTranslation(Math::Vector3f(float(i % 40), 0.0f, float(i / 40))));
        m.M().SetLength(h, 10.0f);
    }
    m.Frame(k_Frame);
    for (auto _ : state)
        m.Frame(k_Frame);
    state.counters["triangles/s"] =
        benchmark::Counter(double(state.iterations()) * k_Ribbons * 20.0, benchmark::Counter::kIsRate);
}
BENCHMARK(Beams_FXManager)->Unit(benchmark::kMillisecond);

// The reference for both ribbons: strips of 11 vertex pairs written from point arrays, joined by
// degenerate triangles and drawn in 2048-vertex batches.
void Ribbons_PlainLoop(benchmark::State& state)
{
    ActiveDevice device;
    constexpr int pairs = 11;
    std::vector<Math::Vector3f> points(size_t(k_Ribbons) * pairs);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = Math::Vector3f(float((i / pairs) % 40), float(i % pairs), float(i / pairs / 40));
    std::vector<sp::SimpleVertex> buffer(2048);
    const Math::Vector3f side(0.5f, 0.0f, 0.0f);
    for (auto _ : state)
    {
        size_t waiting = 0;
        for (int r = 0; r < k_Ribbons; ++r)
        {
            if (waiting + 2 * pairs + 2 > buffer.size())
            {
                device->RenderSimple(nullptr, 4, buffer.data(), u32(waiting));
                waiting = 0;
            }
            const bool bridge = waiting > 0;
            const size_t first = waiting + (bridge ? 1 : 0);
            for (int k = 0; k < pairs; ++k)
            {
                const Math::Vector3f& p = points[size_t(r) * pairs + size_t(k)];
                for (int s = 0; s < 2; ++s)
                {
                    sp::SimpleVertex& v = buffer[first + size_t(2 * k + s)];
                    const Math::Vector3f q = s ? p - side : p + side;
                    v.position[0] = q.x;
                    v.position[1] = q.y;
                    v.position[2] = q.z;
                    v.diffuse = 0xFFFF0000u;
                    v.u = float(k) / (pairs - 1);
                    v.v = float(s);
                }
            }
            if (bridge)
                buffer[waiting] = buffer[first];
            waiting = first + 2 * pairs;
            buffer[waiting] = buffer[waiting - 1];
            ++waiting;
        }
        device->RenderSimple(nullptr, 4, buffer.data(), u32(waiting));
        device->ClearCalls();
    }
    state.counters["triangles/s"] =
        benchmark::Counter(double(state.iterations()) * k_Ribbons * 20.0, benchmark::Counter::kIsRate);
}
BENCHMARK(Ribbons_PlainLoop)->Unit(benchmark::kMillisecond);

// Loading ----------------------------------------------------------------------------------------

// How the records of a chain are named.
enum class Shape
{
    // Each combo names the next under its shortest name ("root>c<k>").
    Chained,
    // Each names its child "s" and the records nest by name as a writer saves them: "root",
    // "root>s", "root>s>s", ...
    Nested,
    // Each names its child "s" and every link is "root>s", each followed by a longer record that
    // ends no link's path: "root>y>s", then "root>y>s>s", ...
    RepeatedNames,
};

// A manager with the built kinds reading definition files from a temporary folder, which holds
// "chain<N>": N types in one file, each a combo naming the next, the last a light.
struct ChainFiles
{
    explicit ChainFiles(int count, Shape shape = Shape::Chained)
    {
        Plat::InitTime();
        FXRegisterBuiltKinds();
        folder = temp.Path();
        std::filesystem::create_directories(folder + "/fx");
        name = "chain" + std::to_string(count);
        std::ofstream file(folder + "/fx/" + name + ".lua");
        const std::string text = Text(count, shape);
        bytes = text.size();
        file << text;
        file.close();
        OSFile::SetDriveRoot(folder.c_str());
        FilePath::AddAlias("fxbench", "bench", 1, FilePathHD::Create("c:\\fx", ByteStream::Mode_Both));
        FXManager::SetFolder("FXBENCH:");
        FXManager::CreateInstance(false, false);
    }
    ~ChainFiles()
    {
        FXManager::DestroyInstance();
        FXManager::SetFolder("DATA:ART/FX/");
        FilePath::RemoveAlias("fxbench", "bench");
        OSFile::SetDriveRoot("/");
        Plat::ShutdownTime();
    }
    static std::string Text(int count, Shape shape = Shape::Chained)
    {
        std::string nestedName = "root";
        std::string decoy = "root>y";
        auto record = [](const std::string& name, const std::string& child)
        {
            if (child.empty())
                return "{ effect = '" + name + "', fx = { style = 'STYLE_LIGHT', properties = { } } },\n";
            return "{ effect = '" + name +
                   "', fx = { style = 'STYLE_COMBO', properties = { { name = 'Fx1', type = " +
                   "'VARTYPE_STRING', value = '" + child + "' } } } },\n";
        };
        std::string text = "fxtypes = {\n";
        for (int k = 0; k < count; ++k)
        {
            const bool last = k + 1 == count;
            switch (shape)
            {
            case Shape::Chained:
                text += record(k == 0 ? "root" : "root>c" + std::to_string(k),
                               last ? "" : "c" + std::to_string(k + 1));
                break;
            case Shape::Nested:
                if (k > 0)
                    nestedName += ">s";
                text += record(nestedName, last ? "" : "s");
                break;
            case Shape::RepeatedNames:
                text += record(k == 0 ? "root" : "root>s", last ? "" : "s");
                if (k > 0)
                {
                    decoy += ">s";
                    text += record(decoy, "");
                }
                break;
            }
        }
        return text + "}\n";
    }
    static size_t Records(int count, Shape shape)
    {
        return shape == Shape::RepeatedNames ? size_t(2 * count - 1) : size_t(count);
    }
    test::TempFolder temp;
    std::string folder;
    std::string name;
    size_t bytes = 0;
};

// The load is fitted against the file's bytes, which grow with the count for chains and with its
// square for names that nest or repeat.
void CountBytes(benchmark::State& state, const ChainFiles& files)
{
    state.counters["bytes"] = double(files.bytes);
    state.SetComplexityN(benchmark::IterationCount(files.bytes));
}

void LoadChain(benchmark::State& state, Shape shape)
{
    const int count = int(state.range(0));
    ChainFiles files(count, shape);
    FXManager& m = *FXManager::Instance();
    for (auto _ : state)
    {
        const u32 before = FXManager::Type::GetLiveCount();
        if (!m.FindType(files.name.c_str()) || FXManager::Type::GetLiveCount() - before != u32(count))
            state.SkipWithError("the chain did not load whole");
        state.PauseTiming();
        m.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    CountBytes(state, files);
}
void LoadChain_FXManager(benchmark::State& state)
{
    LoadChain(state, Shape::Chained);
}
BENCHMARK(LoadChain_FXManager)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Records nested by name: a lookup costs about the same however deep it is.
void LoadNestedChain_FXManager(benchmark::State& state)
{
    LoadChain(state, Shape::Nested);
}
BENCHMARK(LoadNestedChain_FXManager)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Repeated names among longer ones that end no path: a lookup costs about the same however many
// records share its name's last part.
void LoadRepeatedNames_FXManager(benchmark::State& state)
{
    LoadChain(state, Shape::RepeatedNames);
}
BENCHMARK(LoadRepeatedNames_FXManager)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// What Lua allocates with while it reads the records: the pool the loaders give it ("Lua"), or the
// C library's realloc, which tells Lua's own cost from the pool's.
MMPoolBase* LuaPool()
{
    static MMPoolBase* const s_pool = []
    {
        std::vector<MMPoolBase*> pools(MemGetPoolCount());
        pools.resize(MemGetPools(pools.data(), u32(pools.size())));
        for (MMPoolBase* pool : pools)
            if (std::strcmp(MemGetPoolName(pool), "Lua") == 0)
                return pool;
        return static_cast<MMPoolBase*>(nullptr);
    }();
    return s_pool;
}
void* PoolRealloc(void* p, size_t size)
{
    return size > 0xFFFFFFFFu ? nullptr : MemPoolRealloc(LuaPool(), p, u32(size));
}
void PoolFree(void* p)
{
    MemPoolFree(LuaPool(), p);
}
void* CRealloc(void* p, size_t size)
{
    return std::realloc(p, size);
}
void CFree(void* p)
{
    std::free(p);
}

// The reference: the same file run as Lua and read into its records, without building types.
void RecordsOnly(benchmark::State& state, Shape shape)
{
    const int count = int(state.range(0));
    ChainFiles files(count, shape);
    // The first read sets the loaders up (and makes their pool); the hooks chosen after it hold.
    FXLoad::TypeDefs first;
    if (!FXLoad::ReadFile(first, files.name.c_str()) || !LuaPool())
        state.SkipWithError("the records did not read");
    SetLuaAllocHooks(CRealloc, CFree);
    for (auto _ : state)
    {
        FXLoad::TypeDefs defs;
        if (!FXLoad::ReadFile(defs, files.name.c_str()) || defs.size() != ChainFiles::Records(count, shape))
            state.SkipWithError("the records did not read");
        benchmark::DoNotOptimize(defs.data());
    }
    SetLuaAllocHooks(PoolRealloc, PoolFree);
    state.SetItemsProcessed(state.iterations() * count);
    CountBytes(state, files);
}
void LoadChain_RecordsOnly(benchmark::State& state)
{
    RecordsOnly(state, Shape::Chained);
}
BENCHMARK(LoadChain_RecordsOnly)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void LoadNestedChain_RecordsOnly(benchmark::State& state)
{
    RecordsOnly(state, Shape::Nested);
}
BENCHMARK(LoadNestedChain_RecordsOnly)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void LoadRepeatedNames_RecordsOnly(benchmark::State& state)
{
    RecordsOnly(state, Shape::RepeatedNames);
}
BENCHMARK(LoadRepeatedNames_RecordsOnly)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Lua runs a definition file of N chained types (more than one file may hold for the reader).
template <bool OnPool> void ReadDefinition(benchmark::State& state)
{
    const int count = int(state.range(0));
    const std::string text = ChainFiles::Text(count);
    auto run = [&text]
    {
        LuaConfig config("fx");
        RamStream in;
        in.Attach(const_cast<char*>(text.data()), u32(text.size()), false, ByteStream::Mode_Read);
        return LuaConfigSave::LoadFromStream(&config, in);
    };
    // The first run sets the configuration layer up (and makes its pool); the hooks chosen after
    // it hold.
    if (!run() || !LuaPool())
        state.SkipWithError("the definition did not run");
    if (OnPool)
        SetLuaAllocHooks(PoolRealloc, PoolFree);
    else
        SetLuaAllocHooks(CRealloc, CFree);
    for (auto _ : state)
        if (!run())
            state.SkipWithError("the definition did not run");
    SetLuaAllocHooks(PoolRealloc, PoolFree);
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
void ReadDefinition_OnPool(benchmark::State& state)
{
    ReadDefinition<true>(state);
}
// The reference.
void ReadDefinition_OnCRealloc(benchmark::State& state)
{
    ReadDefinition<false>(state);
}
void DefinitionCounts(benchmark::internal::Benchmark* b)
{
    for (int count = 250; count <= 16000; count *= 2)
        b->Arg(count);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}
BENCHMARK(ReadDefinition_OnPool)->Apply(DefinitionCounts);
BENCHMARK(ReadDefinition_OnCRealloc)->Apply(DefinitionCounts);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<BenchRatios::Pair> pairs;
    for (int count : {1000, 2000})
    {
        const std::string run = "LoadRepeatedNames_FXManager/";
        const f64 bytes = f64(ChainFiles::Text(count, Shape::RepeatedNames).size()) /
                          f64(ChainFiles::Text(count / 2, Shape::RepeatedNames).size());
        pairs.push_back({"repeated names, load " + std::to_string(count) + " / " + std::to_string(count / 2),
                         run + std::to_string(count), run + std::to_string(count / 2), bytes});
    }
    pairs.push_back({"repeated names 2000, load / records only", "LoadRepeatedNames_FXManager/2000",
                     "LoadRepeatedNames_RecordsOnly/2000"});
    BenchRatios::RunAndPrint(pairs, "bytes x");
    benchmark::Shutdown();
    return 0;
}
