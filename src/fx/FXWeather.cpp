/*
 * Emits weather particles in a volume that follows the camera. Type stores the latest finite view
 * matrix in EndRender, and each emitter of that type takes it as its transform at its next Update,
 * so emission works from the last view captured. Update then advances the time, applies any
 * rotation and calls GenerateParticles, which turns the rate curve into a whole number of children
 * created through the manager, each primed with a weather dynamics object. The view and the ghost
 * offsets live in Type and are shared by its emitters.
 */
#include "fx/FXWeather.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXLoad.h"
#include "fx/FXMemory.h"
#include "fx/FXSpray.h"
#include "fx/FXUtil.h"
#include "fx/FXWeatherDynamics.h"
#include "math/Camera.h"
#include "math/MathLib.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

namespace FXWeather
{
FX_OBJECT_FITS(Obj);

// Type -------------------------------------------------------------------------------------------

float Type::GetDuration() const
{
    return m_loop ? FLT_MAX : m_duration;
}

// Maps time to the 0 to 1 range the curves are keyed on: 3 seconds of a 4 second emitter is 0.75,
// and 5 seconds is held at 1, since the curve lookup asserts an age of at most 1. A duration of 0
// gives 1 instead of a division by zero.
float Type::AgeAt(float time) const
{
    return m_duration > 0.0f ? std::min(time / m_duration, 1.0f) : 1.0f;
}

// Builds the emitter in place in memory the caller supplies, so nothing is allocated here; with
// null memory no object is made.
void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    if (memory)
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

void Type::EndRender(const Camera* camera, int, float, float)
{
    // The emitters take this frame as their transform: a view that is not finite is not taken.
    if (camera && FXFinite(camera->GetViewMatrix()))
        m_frame = camera->GetViewMatrix();
}

void Type::GetSubTypes(FXManager::SubTypeList& out)
{
    out.clear();
    // Listed whenever the property exists, even with no particle effect set, so the type pointer
    // in the record may be null.
    if (FindProperty("Particle_Fx"))
        out.emplace_back(FXSubFXRecord(*this, "Particle_Fx"), m_particle.get());
}

// Spreads ghosts over radius / 2 to each side in x and z, and from 0 up to 1.5 times the height in
// y: radius 20 and height 10 give -10 to 10 and 0 to 15.
void Type::BuildGhostOffsets(int count, float radius, float height)
{
    m_ghostParticles.clear();
    for (int i = 0; i < count; ++i)
    {
        // Drawn into locals because the evaluation order of call arguments is not fixed; this way
        // each draw goes to the same axis on every compiler.
        const float r1 = FXRandomUnit();
        const float r2 = FXRandomUnit();
        const float r3 = FXRandomUnit();
        m_ghostParticles.emplace_back((r2 - 0.5f) * radius, r1 * height * 1.5f, (r3 - 0.5f) * radius);
    }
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
    p.Add(FXMakeProp("Emitter_InheritVelocity",
                     "Percentage of parents velocity that is inherited by particles.  0.0 to 1.0",
                     &m_inheritVelocity, 0.0f, 1.0f));
    p.Add(FXMakeProp("Emitter_Drag", "Speed at which the velocity of a particle decays.  0.0 to 1.0", &m_drag,
                     0.0f, 1.0f));
    p.Add(FXMakeProp("Emitter_Rate", "Number of particles emitted in a second", &m_rate, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Emitter_Rate_LOD%", "Percentage of the rate that we can reduce emission to.",
                     &m_rateLod, 0.0f, 100.0f));
    p.Add(FXMakeProp("Emitter_Deviation", "Cone of emission, in degrees", &m_deviation, 0.0f, 360.0f));
    p.Add(FXMakePropVolume("Emitter_Volume", "", &m_volume));
    p.Add(FXMakeProp("Emitter_Direction", "Direction of emitter emission,by default is 0,-1,0 (down) ",
                     &m_direction));
    p.Add(FXMakeProp("Emitter_Offset", "", &m_offset));
    p.Add(FXMakeProp("Particle_Speed", "", &m_speed, 0.0f, 1000.0f));
    p.Add(FXMakeProp("Emitter_RandomizeRate", "Modulate particles emmitted at random during playback",
                     &m_randomizeRate));
    p.Add(FXMakeProp("Particle_RandomizeSpeed", "Modulate particles speed at random", &m_randomizeSpeed));
    p.Add(FXMakeProp("Emitter_RotRate", "Emitter rotation rate, in degrees / second", &m_rotRate, -720.0f,
                     720.0f));
    p.Add(new FXPropSubFX("Particle_Fx", "Name of fx to be used as a particle", this, m_particle));
    p.Add(FXMakeProp("Particle_Buoyancy",
                     "Set The buoyancy of particles (0 fall straight, 1 float and swirl a lot)", &m_buoyancy,
                     0.0f, 1.0f));
    p.Add(FXMakeProp("Particle_Ghosts", "Number of visual duplicates (ghosts) of this particle (between 0-30",
                     &m_ghostsParticle, 0, 40));
    p.Add(FXMakeProp("Particle_GhostsRadius",
                     "Maximum distance (0-100) to which ghosts of this particle will appear on the world "
                     "(randomly) ",
                     &m_ghostsRadius, 0.0f, 200.0f));
    p.Add(FXMakeProp("Particle_Scale",
                     "Multiplies the scale of spawned fx depending on the age of the emitter",
                     &m_particleScale, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Wind", "Wind factor affecting the weather particles", &m_wind));
    p.Add(FXMakeProp("Wind_RandomizeSpeed", "Change wind speed randomly", &m_windRandomizeSpeed));
    FXManager::Type::RegisterProperties();
    // A first set with a fixed height of 10. GenerateParticles rebuilds it with the volume's
    // height, but only once the count no longer matches, so a new radius alone keeps these
    // offsets.
    BuildGhostOffsets(m_ghostsParticle, m_ghostsRadius, 10.0f);
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

// Object -----------------------------------------------------------------------------------------

Obj::Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags)
{
    // After the first update the transform holds a view matrix, not a place in the world, so a
    // tight radius around it would have no meaning.
    SetCullRadius(1000000.0f);
    SetRadius2(1000000.0f);
}

bool Obj::Update(float elapsed)
{
    PROFILE_SCOPE("FXWeather::Obj::Update");
    dbAssert(elapsed >= 0.0f);
    // A killed emitter ends at its next update like a stopped one.
    if (m_stopped || m_killed)
        return true;
    const Type& t = T();
    // The first update works from the transform the emitter was given; later ones replace it with
    // the captured view.
    if (m_first)
    {
        m_first = false;
        m_emitterPosition = m_transform.GetTranslation();
    }
    else
    {
        SetTransform(t.m_frame);
        m_emitterPosition = t.m_frame.GetTranslation();
    }
    // Taken before the time moves on, so that the rate can be averaged over the stretch this
    // update covers.
    const float lastAge = t.AgeAt(m_time);
    m_time += elapsed;
    if (t.Loops())
        m_time = FXLoopTime(m_time, t.m_duration);
    const float age = t.AgeAt(m_time);
    const float rate = FXTimeArrayEvaluate(t.m_rotRate, age);
    if (rate != 0.0f)
        SetTransform(Math::Matrix43f::MakeRotationY(rate * elapsed) * m_transform);
    GenerateParticles(elapsed, lastAge, age);
    // With a positive duration a wrapped time stays below it, so a looping emitter does not end
    // here. With a duration of 0 nothing is wrapped and the emitter ends, looping or not.
    return m_time >= t.m_duration;
}

void Obj::GenerateParticles(float dt, float lastAge, float age)
{
    PROFILE_SCOPE("FXWeather::Obj::GenerateParticles");
    Type& t = T();
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    Math::Vector3f volume = FXTimeArrayEvaluate(t.m_volume, age);
    if (t.m_ghostsParticle != int(t.m_ghostParticles.size()))
        t.BuildGhostOffsets(t.m_ghostsParticle, t.m_ghostsRadius, volume.y);
    // When a loop wraps and age falls below lastAge, the average is 0 and only the carried
    // remainder counts for this update.
    float average = FXTimeArrayAverage(t.m_rate, lastAge, age);
    if (t.m_randomizeRate)
        average *= FXRandomUnit() * 0.8f + 0.2f;
    // Carries the fraction of a particle between updates so that low rates still emit. A rate of
    // 10 over 0.25 seconds gives 2.5: two now and 0.5 kept, then 3.0 and three next time. The
    // whole count is taken off here, so particles that cannot be created below are dropped, not
    // retried.
    const float amount = average * dt + m_remainder;
    const int n = int(amount);
    m_remainder = amount - float(n);
    if (n > 0 && manager)
    {
        float speed = FXTimeArrayEvaluate(t.m_speed, age);
        // One factor from 0.5 to 1.5 for the whole pass; the particles of one update share this
        // speed.
        if (t.m_randomizeSpeed)
            speed *= FXRandomUnit() + 0.5f;
        const float cone = FXTimeArrayEvaluate(t.m_deviation, age) * 6.2831855f / 360.0f;
        const float particleScale = FXTimeArrayEvaluate(t.m_particleScale, age);
        Math::Vector3f axis = FXTimeArrayEvaluate(t.m_direction, age);
        // The comparison below is negated so that a NaN length also ends up with the downward
        // default.
        const float axis2 = axis.LengthSquared();
        // A zero direction curve emits straight down, the property's default; one too long for its
        // square to be a float is shortened to unit length the slow way.
        if (!(axis2 > 0.0f))
            axis = Math::Vector3f(0.0f, -1.0f, 0.0f);
        else if (std::isfinite(axis2))
            axis *= FastInvSqrt(axis2);
        else
            axis = FXLimitLength(axis, 1.0f);
        volume *= m_scale;

        FXManager::Dynamics* shared = manager->GetDynamics(t.m_particleDynamics);
        dbAssert(t.m_particleDynamics == FXManager::Dynamics::BH_WEATHER_DYNAMICS && shared);
        // Primed in a copy, so the manager's prototype is exactly as it was when this returns.
        scoped_ptr<FXManager::Dynamics> work(shared ? shared->Clone() : nullptr);
        // d only points into work, which is freed at the end of this block. A missing prototype or
        // one of another class leaves d null, and the emission loop is skipped.
        FXWeatherDynamics* d = dynamic_cast<FXWeatherDynamics*>(work.get());
        if (d)
        {
            d->SetVelocity(axis);
            d->SetBuoyancy(t.m_buoyancy);
        }
        if (t.m_particle && d)
        {
            const Math::Matrix43f& m = m_transform;
            // Time step between particles. s starts at dt and goes down by this for each child, so
            // children of one update get staggered times: at 10 per second and dt 0.25 they are
            // 0.25 and 0.15. The carried remainder can add a particle beyond dt, which is why s is
            // held at 0.
            const float interval = average > 0.0f ? 1.0f / average : 0.0f;
            float s = dt;
            for (int i = 0; i < n; ++i)
            {
                Math::Vector3f box(0.0f, 0.0f, 0.0f);
                // A flat axis draws no random number, so the volume's shape affects how far the
                // shared generator advances.
                for (u32 k = 0; k < 3; ++k)
                    if (volume[k] != 0.0f)
                        box[k] = (FXRandomUnit() - 0.5f) * volume[k];
                const Math::Vector3f p = m_emitterPosition + box;
                // Carried by the transpose of the rotation: with the camera's view as the transform
                // this is the eye minus the box point taken into world space.
                const Math::Vector3f world(-Math::Dot(p, m.row[0]), -Math::Dot(p, m.row[1]),
                                           -Math::Dot(p, m.row[2]));
                // For a view matrix this is the eye in world space. Without rotation, a view
                // translation of (0, -5, 0) gives the eye (0, 5, 0), and a box point (1, 2, 3)
                // puts the particle at (-1, 3, -3).
                const Math::Vector3f t3 = m.row[3];
                const Math::Vector3f origin(-Math::Dot(t3, m.row[0]), -Math::Dot(t3, m.row[1]),
                                            -Math::Dot(t3, m.row[2]));
                // Limited after the inherited part is added, so a fast parent cannot push a
                // particle past 200. A sum that is not finite becomes zero.
                const Math::Vector3f velocity = FXLimitLength(
                    FXRandomDirectionInCone(axis, cone, speed) + m_velocity * t.m_inheritVelocity, 200.0f);
                // The one d is reused for the whole loop, so the values that differ per particle
                // have to be set before CreateChild receives it.
                d->SetVelocity(velocity);
                d->SetPosition(world);
                d->SetDrag(t.m_drag);
                d->SetOrigin(origin);
                d->SetLength(m_length);
                FXHandle child;
                manager->CreateChild(child, t.m_particle.get(), d, m_self, s);
                // What refuses one particle (the object limit, the detail range) refuses the rest
                // of this pass too.
                if (child == FXManager::InvalidHandle)
                    break;
                manager->SetScale(child, m_scale * particleScale);
                manager->SetVisible(child, true);
                manager->SetRadius2(child, 1000000.0f);
                Math::Matrix43f placed = Math::Matrix43f::Identity();
                // Below a speed of 0.001 there is no usable direction to align the y axis with, so
                // the child keeps the identity rotation.
                if (velocity.LengthSquared() >= 1e-6f)
                    Math::Matrix43f::BasisFromYAxis(placed, velocity);
                placed.SetTranslation(world);
                manager->SetTransform(child, placed);
                s -= interval;
                if (s < 0.0f)
                    s = 0.0f;
            }
        }
    }
    SetRadius1(0.0f);
}
} // namespace FXWeather
