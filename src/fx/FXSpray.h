#pragma once
// The particle emitter: every particle is a child effect of the type named by "Particle_Fx",
// moved by a copy of a shared motion model. Draws nothing itself.
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"
#include "fx/FXProperty.h"
#include "math/Matrix43f.h"

// A point of the emitter volume (box or ellipsoid, inside or on the surface), placed by m.
Math::Vector3f FXRandomPointInVolume(const Math::Matrix43f& m, const Math::Vector3f& size, bool ellipsoidal,
                                     bool surface);
// A direction within a cone of the given full angle (radians) about axis, times speed.
Math::Vector3f FXRandomDirectionInCone(const Math::Vector3f& axis, float cone, float speed);

namespace FXSpray
{
class Type : public FXManager::Type
{
public:
    Type(const char* name, FXManager::Type* parent) : FXManager::Type(name, parent) {}

    u32 GetStyle() const override { return FXManager::STYLE_SPRAY; }
    bool IsRendered() const override { return false; }
    float GetDuration() const override;
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char* context) override;
    void ReleasePrecache() override;
    void BeginRender() override {}
    void EndRender(const Camera*, int, float, float) override {}
    void GetSubTypes(FXManager::SubTypeList& out) override;
    void RegisterProperties() override;

    // A zero duration cannot loop: its wrap would never end.
    bool Loops() const { return m_loop && m_duration > 0.0f; }

    float m_duration = 5.0f;
    bool m_loop = false;
    bool m_randomStart = false;
    bool m_scaleSpeed = false;
    int m_direction = 0;
    float m_inheritVelocity = 0.0f;
    float m_drag = 1.0f;
    bool m_ellipsoidal = false;
    bool m_surface = false;
    FXTimeArrayFloat m_rate{{0.0f, 50.0f}, {1.0f, 0.0f}};
    FXTimeArrayFloat m_rateLod{{0.0f, 0.0f}, {1.0f, 0.0f}};
    FXTimeArrayFloat m_deviation{{0.0f, 0.0f}, {1.0f, 180.0f}};
    FXTimeArrayVector3 m_volume{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayFloat m_speed{{0.0f, 10.0f}, {1.0f, 10.0f}};
    FXTimeArrayFloat m_rotRate{{0.0f, 0.0f}, {1.0f, 0.0f}};
    scoped_ptr<FXManager::Type> m_particle;
    int m_dynamics = 0;
    float m_gravity = 1.0f;
    FXTimeArrayFloat m_gravwell{{0.0f, 9.81f}, {1.0f, 9.81f}};
    FXTimeArrayFloat m_particleScale{{0.0f, 1.0f}, {1.0f, 1.0f}};
    float m_minCullRadius = 5.0f;
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    bool Update(float elapsed) override;
    float QueryFloat() override { return m_gravwell; }
    void Render(float) override {}
    void GenerateParticles(float elapsed, float previousAge, float currentAge);

    float GetTime() const { return m_time; }
    float GetRemainder() const { return m_remainder; }

private:
    const Type& T() const { return *static_cast<const Type*>(m_type); }
    float Age() const;

    float m_time = 0.0f;
    float m_remainder = 0.0f;
    float m_gravwell = 0.0f;
    Math::Vector3f m_lastPosition{0.0f, 0.0f, 0.0f};
    bool m_first = true;
    float m_spin = 0.0f;
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXSpray
