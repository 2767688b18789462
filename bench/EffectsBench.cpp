// The effects core under load, each beside a plain reference in the same binary:
// - creating and destroying 10 000 effect objects (1 000 parents with 9 children each) through
//   handles, blocks and the cache, against malloc/free of blocks of the same sizes;
// - one manager Update of 10 000 objects of which 90 % are off-screen (throttled), against a
//   plain loop that updates every object of a vector;
// - the Grav(Bounce) motion model stepping 100 000 particles, against a struct-of-arrays loop
//   doing the same integration (gravity, drag, limits, ground bounce with 20 % loss, orientation).
#include "fx/FXDynamics.h"
#include "fx/FXManager.h"
#include "math/Camera.h"
#include "math/Frustumf.h"
#include "math/Matrix3f.h"
#include "platform/Time.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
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

BENCHMARK_MAIN();
