/*
 * Turns elapsed time into child effects. Update advances the emitter's clock, works out its age
 * from 0 to 1 before and after the step, and hands both to GenerateParticles, which reads the time
 * arrays, decides how many particles are due and creates them through the manager. The fraction of
 * a particle still owed, the last emission position and the accumulated spin carry over between
 * updates. The two free functions supply each particle's random start point and direction.
 */
#include "fx/FXSpray.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "core/ScopedPtr.h"
#include "fx/FXDynamics.h"
#include "fx/FXLoad.h"
#include "fx/FXMemory.h"
#include "fx/FXUtil.h"
#include "math/Matrix3f.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

Math::Vector3f FXRandomPointInVolume(const Math::Matrix43f& m, const Math::Vector3f& s, bool ellipsoidal,
                                     bool surface)
{
    Math::Vector3f p;
    if (!ellipsoidal)
    {
        const float rx = FXRandomUnit(), ry = FXRandomUnit(), rz = FXRandomUnit();
        p = Math::Vector3f((rx - 0.5f) * s.x, (ry - 0.5f) * s.y, (rz - 0.5f) * s.z);
        if (surface)
        {
            // A face pair is picked in proportion to its area, so that large faces are not sparser
            // than small ones. A size of (2, 1, 1) gives areas 1, 2 and 2 of 5: r = 0.5 fails 0.2,
            // passes 0.6 and picks y. With a zero size both quotients are NaN, both tests fail and
            // z becomes zero, leaving the centre.
            const float ax = s.y * s.z, ay = s.x * s.z, az = s.x * s.y;
            const float total = ax + ay + az;
            const float r = FXRandomUnit();
            const float sign = FXRandomUnit() < 0.5f ? 1.0f : -1.0f;
            if (ax / total > r)
                p.x = sign * s.x;
            else if ((ax + ay) / total > r)
                p.y = sign * s.y;
            else
                p.z = sign * s.z;
        }
    }
    else if (!surface)
    {
        // Five draws at most; the fifth is used even if it fails the test, which bounds the cost.
        for (int i = 0; i < 5; ++i)
        {
            const float rx = FXRandomUnit(), ry = FXRandomUnit(), rz = FXRandomUnit();
            p = Math::Vector3f(rx - 0.5f, ry - 0.5f, rz - 0.5f);
            if (p.LengthSquared() <= 0.5f)
                break;
        }
        p = Math::Vector3f(p.x * s.x, p.y * s.y, p.z * s.z);
    }
    else
    {
        // An even spread of height u and angle phi covers a sphere evenly, whereas two evenly
        // spread angles would crowd the poles. The max keeps rounding from handing sqrt a negative
        // number.
        const double u = 2.0 * FXRandomUnit() - 1.0;
        const double phi = FXRandomUnit() * 6.2831854820251465;
        const double w = std::sqrt(std::max(1.0 - u * u, 0.0));
        p = Math::Vector3f(float(0.5 * w * std::cos(phi)), float(0.5 * w * std::sin(phi)), float(0.5 * u));
    }
    p *= m;
    return p;
}

// Tilts axis by theta towards a random side phi, using the two basis rows perpendicular to it. The
// tilt is at most half of cone: 90 degrees, passed as 1.5708, gives up to 45. Theta is spread
// evenly by angle, so directions gather near the axis.
Math::Vector3f FXRandomDirectionInCone(const Math::Vector3f& axis, float cone, float speed)
{
    Math::Matrix3f basis;
    Math::Matrix3f::BasisFromYAxis(basis, axis);
    const float theta = FXRandomUnit() * cone * 0.5f;
    const float phi = FXRandomUnit() * 6.2831855f;
    Math::Vector3f v = axis * std::cos(theta) + basis.row[0] * (std::cos(phi) * std::sin(theta)) +
                       basis.row[2] * (std::sin(phi) * std::sin(theta));
    const float len = v.Length();
    if (len > 0.0f)
        v *= speed / len;
    return v;
}

namespace FXSpray
{
FX_OBJECT_FITS(Obj);

float Type::GetDuration() const
{
    return m_loop ? FLT_MAX : m_duration;
}

void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) Obj(this, self, parent, flags);
}

void Type::Precache(const char* context)
{
    if (IsPrecacheWanted() && m_particle)
        m_particle->Precache(context);
}

void Type::ReleasePrecache()
{
    if (m_particle)
        m_particle->ReleasePrecache();
}

// The list is replaced, not extended. Its one entry holds a plain pointer that m_particle still
// owns and that may be null.
void Type::GetSubTypes(FXManager::SubTypeList& out)
{
    out.clear();
    out.emplace_back(FXSubFXRecord(*this, "Particle_Fx"), m_particle.get());
}

void Type::RegisterProperties()
{
    FXProperties& p = m_properties;
    p.Add(FXMakeProp("Emitter_Duration", "Emitter duration, in seconds", &m_duration, 0.0f, 30.0f));
    p.Add(FXMakeProp("Emitter_Loop", "", &m_loop));
    p.Add(FXMakeProp(
        "Emitter_RandomStartTime",
        "Randomizes the start time so that two instances of the same effect will be offset in time. "
        "ONLY works when looping the effect",
        &m_randomStart));
    p.Add(FXMakeProp("Emitter_ScaleSpeed", "Scale the speed of particles by the fx_scale parameter",
                     &m_scaleSpeed));
    p.Add(FXMakeProp("Emitter_Direction", "0: Normal, 1: World Up, 2: World Down", &m_direction, 0, 2));
    p.Add(FXMakeProp("Emitter_InheritVelocity",
                     "Percentage of parents velocity that is inherited by particles.  0.0 to 1.0",
                     &m_inheritVelocity, 0.0f, 1.0f));
    p.Add(FXMakeProp("Emitter_Drag", "Speed at which the velocity of a particle decays.  0.0 to 1.0", &m_drag,
                     0.0f, 1.0f));
    p.Add(FXMakeProp("Emitter_Ellipsoidal", "Set to true to use a rounded emitter volume.", &m_ellipsoidal));
    p.Add(FXMakeProp("Emitter_Surface",
                     "Set to true to emit particles only on the surface of the emitter volume.", &m_surface));
    p.Add(FXMakeProp("Emitter_Rate", "Number of particles emitted in a second", &m_rate, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Emitter_Rate_LOD%", "Percentage of the rate that we can reduce emission to.",
                     &m_rateLod, 0.0f, 100.0f));
    p.Add(FXMakeProp("Emitter_Deviation", "Cone of emission, in degrees", &m_deviation, 0.0f, 360.0f));
    p.Add(FXMakePropVolume("Emitter_Volume", "", &m_volume));
    p.Add(FXMakeProp("Emitter_Offset", "", &m_offset));
    p.Add(FXMakeProp("Particle_Speed", "", &m_speed, 0.0f, 1000.0f));
    p.Add(FXMakeProp("Emitter_RotRate", "Emitter rotation rate, in degrees / second", &m_rotRate, -720.0f,
                     720.0f));
    p.Add(new FXPropSubFX("Particle_Fx", "Name of fx to be used as a particle", this, m_particle));
    p.Add(FXMakeProp("Particle_Dynamics",
                     "0:Forw, 1:Grav(Die), 2:Grav(Bounce) 3:Grav(Stick), 4:Wind, 5:Water, 6:Local, 7:Land, "
                     "8:Grav(Ignore), 9:Surface, 10:Gravwell, 11:NewtonLength",
                     &m_dynamics, 0, 11));
    p.Add(FXMakeProp("Particle_Gravity",
                     "Modulate gravity applied to particles, 0.0 to 5.0 (default=1.0), "
                     "particlegravity=gravity*thisvalue",
                     &m_gravity, 0.0f, 5.0f));
    p.Add(FXMakeProp("Gravwell_Strength", "The strength at which a Gravwell dynamic is applied", &m_gravwell,
                     -10000.0f, 10000.0f));
    p.Add(FXMakeProp("Particle_Scale",
                     "Multiplies the scale of spawned fx depending on the age of the emitter",
                     &m_particleScale, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Minimum_Cull_Radius", "The smallest the culling sphere for the fx can be",
                     &m_minCullRadius, 0.0f, 10000.0f));
    FXManager::Type::RegisterProperties();
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

Obj::Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags)
{
    // Only a looping emitter may start part way in; a one-shot emitter would lose the skipped part
    // of its life.
    if (type->Loops() && type->m_randomStart)
        m_time = FXRandomUnit() * type->m_duration;
    SetRadius2(type->m_minCullRadius);
}

// A zero duration is over at once: its age is 1.
float Obj::Age() const
{
    const float d = T().m_duration;
    return d > 0.0f ? std::min(1.0f, m_time / d) : 1.0f;
}

// Returns true when the emitter is finished. A zero duration still gets one pass, at age 1,
// because the end is tested after the particles are made.
bool Obj::Update(float elapsed)
{
    PROFILE_SCOPE("FXSpray::Obj::Update");
    dbAssert(elapsed >= 0.0f);
    // A killed emitter ends at its next update like any other kind.
    if (m_stopped || m_killed)
        return true;
    const Type& t = T();
    // Taken before the clock moves, so that the rate can be averaged over the whole step instead
    // of sampled at its end. After a loop wraps it can be greater than currentAge.
    const float previousAge = Age();
    m_time += elapsed;
    if (t.Loops())
        m_time = FXLoopTime(m_time, t.m_duration);
    const float currentAge = Age();
    m_gravwell = FXTimeArrayEvaluate(t.m_gravwell, currentAge);
    GenerateParticles(elapsed, previousAge, currentAge);
    return t.m_duration <= m_time;
}

void Obj::GenerateParticles(float dt, float previousAge, float currentAge)
{
    PROFILE_SCOPE("FXSpray::Obj::GenerateParticles");
    const Type& t = T();
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    Math::Vector3f offset = FXTimeArrayEvaluate(t.m_offset, currentAge);
    const float rate = FXTimeArrayAverage(t.m_rate, previousAge, currentAge);
    // The fraction carries over so that slow rates still emit at short steps. At 50 per second and
    // dt 0.016, a is 0.8, giving no particle; the next pass reaches 1.6, emits one and keeps 0.6.
    const float a = rate * dt + m_remainder;
    const int n = int(a);
    m_remainder = a - float(n);

    Math::Matrix43f m = m_transform;
    if (m_first)
        m_spin = 0.0f;
    const float rot = FXTimeArrayEvaluate(t.m_rotRate, currentAge);
    if (rot != 0.0f)
    {
        m_spin += rot * dt;
        // Multiplying on the left turns the emitter about its own Y axis before m places it, so
        // its position stays put.
        m = Math::Matrix43f::MakeRotationY(m_spin) * m;
    }
    if (offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f)
    {
        offset *= m_scale + m_length;
        Math::Vector3f turned = offset;
        turned *= Math::Matrix3f(m.row[0], m.row[1], m.row[2]);
        m.row[3] = m.row[3] + turned;
    }
    // The first pass has no earlier position; without this its particles would be strung out from
    // the world origin, where m_lastPosition starts.
    if (m_first)
    {
        m_lastPosition = m.row[3];
        m_first = false;
    }
    const float cullRadius = std::max(5.0f, m_length);
    if (n > 0 && manager)
    {
        Math::Vector3f volume = FXTimeArrayEvaluate(t.m_volume, currentAge);
        float speed = FXTimeArrayEvaluate(t.m_speed, currentAge);
        const float cone = FXTimeArrayEvaluate(t.m_deviation, currentAge) * 6.2831855f / 360.0f;
        const float particleScale = FXTimeArrayEvaluate(t.m_particleScale, currentAge);
        if (t.m_scaleSpeed)
            speed *= m_scale;
        volume *= m_scale;
        const Math::Vector3f end = m.row[3];
        // Spreads the pass along the path travelled since the last one, so a fast emitter leaves
        // no clumps. A move of 10 units with n = 5 centres particles at 0, 2, 4, 6 and 8, and the
        // next pass starts at 10.
        const Math::Vector3f step = (end - m_lastPosition) * (1.0f / float(n));
        m.row[3] = m_lastPosition;
        const Math::Vector3f axis = t.m_direction == 1   ? Math::Vector3f(0.0f, 1.0f, 0.0f)
                                    : t.m_direction == 2 ? Math::Vector3f(0.0f, -1.0f, 0.0f)
                                                         : m.row[1];
        // The rate cannot be zero here: m_remainder stays below 1, so a positive n needs a
        // positive rate * dt.
        const float interval = 1.0f / rate;

        // The pass primes its own copy of the mode's shared prototype, so other emitters and
        // later passes find the prototype exactly as it was.
        FXManager::Dynamics* shared = manager->GetDynamics(u32(t.m_dynamics));
        scoped_ptr<FXManager::Dynamics> work(shared ? shared->Clone() : nullptr);
        FXManager::Dynamics* d = work.get();
        const int mode = t.m_dynamics;
        // The product is capped at 5: an m_gravity of 3 on a scale of 2 gives 6 and is cut to 5.
        // Modes 5, 6, 7 and 10 keep the gravity scale they came with.
        if (d && mode != 5 && mode != 6 && mode != 7 && mode != 10)
            if (auto* newton = dynamic_cast<FXDynamicsNewton*>(d))
                newton->SetGravityScale(std::min(5.0f, t.m_gravity * newton->GetGravityScale()));
        if (t.m_particle)
        {
            // The first particle is the oldest and gets the whole step as its time. At rate 50 and
            // dt 0.1 with no remainder, the five get 0.1, 0.08, 0.06, 0.04 and 0.02, matching
            // their places along the path.
            float time = dt;
            for (int i = 0; i < n; ++i)
            {
                const Math::Vector3f position =
                    FXRandomPointInVolume(m, volume, t.m_ellipsoidal, t.m_surface);
                Math::Vector3f velocity(0.0f, 0.0f, 0.0f);
                if (d)
                {
                    velocity = FXLimitLength(FXRandomDirectionInCone(axis, cone, speed) +
                                                 m_velocity * t.m_inheritVelocity,
                                             600.0f);
                    // One clone serves the whole pass, so its state must be set again before each
                    // CreateChild. The origin is the emitter's own position, without the offset.
                    d->SetVelocity(velocity);
                    d->SetPosition(position);
                    d->SetDrag(t.m_drag);
                    d->SetOrigin(m_transform.row[3]);
                    d->SetLength(m_length);
                }
                FXHandle child;
                manager->CreateChild(child, t.m_particle.get(), d, m_self, time);
                if (child == FXManager::InvalidHandle)
                {
                    // What refuses one particle (the object limit, the detail range, a parent
                    // gone) refuses the rest of this pass too.
                    m.row[3] = end;
                    // With m moved to the end of the path, the next pass does not spread its
                    // particles back over this stretch. Refused particles are not retried, since
                    // the remainder was settled above.
                    break;
                }
                manager->SetScale(child, m_scale * particleScale);
                manager->SetVisible(child, m_visible);
                manager->SetRadius2(child, cullRadius);
                Math::Matrix43f placed = m_transform;
                // Points the child's Y axis along its velocity. A speed below 0.001 gives no
                // usable direction, so the emitter's own orientation is kept.
                if (velocity.LengthSquared() >= 1e-6f)
                    Math::Matrix43f::BasisFromYAxis(placed, velocity);
                placed.row[3] = position;
                manager->SetTransform(child, placed);
                m.row[3] = m.row[3] + step;
                time -= interval;
                if (time < 0.0f)
                    time = 0.0f;
            }
        }
    }
    m_lastPosition = m.row[3];
    SetCullRadius(cullRadius);
    SetRadius1(0.0f);
}
} // namespace FXSpray
