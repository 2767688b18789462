#pragma once
// The weather emitter: fills a box around the viewer with particle effects (rain, snow, ash) moved
// by the weather dynamics. After its first update it takes, every update, the camera view that the
// last drawing pass left with its type, so the box travels with the camera. Draws nothing itself;
// rings and beams under it draw themselves once more at each of its type's ghost offsets.
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"
#include "fx/FXProperty.h"
#include "math/Matrix43f.h"

#include <vector>

namespace FXWeather
{
class Type : public FXManager::Type
{
public:
    Type(const char* name, FXManager::Type* parent) : FXManager::Type(name, parent) {}

    u32 GetStyle() const override { return FXManager::STYLE_WEATHER; }
    float GetDuration() const override;
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char* context) override;
    void ReleasePrecache() override;
    void BeginRender() override {}
    void EndRender(const Camera* camera, int, float, float) override;
    void GetSubTypes(FXManager::SubTypeList& out) override;
    void RegisterProperties() override;

    // count offsets ((r2 - 0.5) radius, r1 height 1.5, (r3 - 0.5) radius).
    void BuildGhostOffsets(int count, float radius, float height);
    // The normalised age at time; a zero duration is over at once (age 1).
    float AgeAt(float time) const;
    // A zero duration cannot loop: its wrap would never end.
    bool Loops() const { return m_loop && m_duration > 0.0f; }

    float m_duration = 5.0f;
    bool m_randomizeRate = true;
    bool m_randomizeSpeed = true;
    bool m_windRandomizeSpeed = false;
    bool m_loop = false;
    bool m_randomStart = false;
    float m_inheritVelocity = 0.0f;
    float m_drag = 1.0f;
    float m_buoyancy = 0.0f;
    int m_ghostsParticle = 0;
    float m_ghostsRadius = 30.0f;
    FXTimeArrayVector3 m_volume{{0.0f, Math::Vector3f(25, 10, 25)}, {1.0f, Math::Vector3f(25, 10, 25)}};
    FXTimeArrayVector3 m_direction{{0.0f, Math::Vector3f(0, -1, 0)}, {1.0f, Math::Vector3f(0, -1, 0)}};
    FXTimeArrayFloat m_rate{{0.0f, 50.0f}, {1.0f, 0.0f}};
    FXTimeArrayFloat m_rateLod{{0.0f, 0.0f}, {1.0f, 0.0f}};
    FXTimeArrayFloat m_deviation{{0.0f, 0.0f}, {1.0f, 180.0f}};
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayFloat m_speed{{0.0f, 10.0f}, {1.0f, 10.0f}};
    FXTimeArrayFloat m_rotRate{{0.0f, 0.0f}, {1.0f, 0.0f}};
    FXTimeArrayFloat m_particleScale{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayVector3 m_wind{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    scoped_ptr<FXManager::Type> m_particle;
    u32 m_particleDynamics = FXManager::Dynamics::BH_WEATHER_DYNAMICS;
    Math::Matrix43f m_frame = Math::Matrix43f::Identity();
    std::vector<Math::Vector3f> m_ghostParticles;
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    bool Update(float elapsed) override;
    void Render(float) override {}
    void GenerateParticles(float elapsed, float previousAge, float currentAge);

    float GetTime() const { return m_time; }
    float GetRemainder() const { return m_remainder; }
    const Math::Vector3f& GetEmitterPosition() const { return m_emitterPosition; }

private:
    const Type& T() const { return *static_cast<const Type*>(m_type); }
    Type& T() { return *static_cast<Type*>(m_type); }

    float m_time = 0.0f;
    float m_remainder = 0.0f;
    Math::Vector3f m_emitterPosition{0.0f, 0.0f, 0.0f};
    bool m_first = true;
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXWeather
