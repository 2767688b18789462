/*
 * Advances a weather particle by one step. The velocity takes up the parent effect's wind curve
 * and one process-wide wind, is scaled by drag, and then carries the position; with buoyancy on, a
 * slowly turning swirl is added to the position as well. The curve is found through the particle's
 * parent, so it counts only while that parent is a live weather effect. A true result from Step
 * means that the particle was refused its move.
 */
#include "fx/FXWeatherDynamics.h"

#include "core/Debug.h"
#include "fx/FXDynamics.h"
#include "fx/FXRibbon.h"
#include "fx/FXUtil.h"
#include "fx/FXWeather.h"
#include "math/MathLib.h"
#include "math/Matrix3f.h"

#include <algorithm>
#include <cmath>

namespace
{
// One wind for the whole process; a particle scales it by its own wind factor.
Math::Vector3f s_weatherWind(0.0f, 0.0f, 0.0f);
} // namespace

const Math::Vector3f& FXWeatherDynamics::GetWind()
{
    return s_weatherWind;
}

void FXWeatherDynamics::SetWind(const Math::Vector3f& w)
{
    s_weatherWind = w;
}

FXWeatherDynamics* FXWeatherDynamics::MakePrototype()
{
    FXWeatherDynamics* d = new FXWeatherDynamics;
    d->SetWindFactor(0.0f);
    d->SetDragChecked(1.0f);
    d->SetBuoyancy(0.0f);
    d->SetWindFactor(1.0f);
    return d;
}

void FXWeatherDynamics::SetVelocity(const Math::Vector3f& vel)
{
    dbAssert(vel.LengthSquared() < 1024 * 1024);
    m_velocity = vel;
}

void FXWeatherDynamics::SetBuoyancy(float b)
{
    // The swirl is aimed by the velocity held at this moment, so the velocity has to be set first;
    // SetVelocity does not turn it later. With velocity (0, -10, 0) and b 0.5 it becomes about (0,
    // -0.5, 0).
    if (!FXSetInRange(m_buoyancy, b, 0.0f, 1.0f) || b <= 1e-6f)
        return;
    const float speed2 = m_velocity.LengthSquared();
    m_swirl = speed2 > 1e-6f ? m_velocity * (FastInvSqrt(speed2) * b) : Math::Vector3f(0.0f, -b, 0.0f);
}

void FXWeatherDynamics::SetWindFactor(float f)
{
    FXSetInRange(m_windFactor, f, 0.0f, 1.0f);
}

void FXWeatherDynamics::SetDragChecked(float drag)
{
    FXSetInRange(m_drag, drag, 0.0f, INFINITY);
}

void FXWeatherDynamics::SetDragBounce(float d)
{
    FXSetInRange(m_dragBounce, d, 0.0f, 1.0f);
}

bool FXWeatherDynamics::Step(FXManager::Object& particle, float dt, bool& /*kill*/)
{
    if (dt == 0.0f)
        return false;
    const float b = m_buoyancy;
    if (b > 1e-6f)
    {
        // Without a device the view is the identity, so the eye is at the origin.
        const Math::Vector3f eye = FXRibbon::ReadView().position;
        const Math::Vector3f toEye = eye - m_position;
        const float r = FXRandomUnit();
        const float d2 = toEye.LengthSquared();
        if (d2 > 0.0f)
        {
            const Math::Vector3f axis = toEye * FastInvSqrt(d2);
            // At b = 1 and r = 1 the angle is 0.5 * 3.1415927 * 0.5, about 0.785 radians; r = 0.5
            // gives no turn.
            m_swirl *= Math::Matrix3f::MakeRotationAxis(axis, 0.5f * b * 3.1415927f * (r - 0.5f));
        }
        const float s2 = m_swirl.LengthSquared();
        // Bringing the length back to b stops the small errors of repeated rotations from adding
        // up.
        if (s2 > 0.0f)
            m_swirl *= b * FastInvSqrt(s2);
    }

    FXManager* manager = FXManager::Instance();
    FXManager::Object* parent = manager ? manager->GetObject(particle.GetParent()) : nullptr;
    dbAssert(parent != NULL);
    const bool weather = parent && parent->GetType()->GetStyle() == FXManager::STYLE_WEATHER;
    dbAssert(weather);
    Math::Vector3f wind(0.0f, 0.0f, 0.0f);
    if (weather)
    {
        const auto& type = *static_cast<const FXWeather::Type*>(parent->GetType());
        const float age = type.AgeAt(static_cast<const FXWeather::Obj*>(parent)->GetTime());
        wind = FXTimeArrayEvaluate(type.m_wind, age);
        if (type.m_windRandomizeSpeed)
            wind *= FXRandomUnit() * 0.9f + 0.1f;
    }

    // A refused step keeps the particle as it was, its velocity too, so that the next step (a
    // stopped particle is still moved) starts from a velocity that passed the limits. The tests
    // are written to stop on a number that is not finite as well as on one past the limit.
    const Math::Vector3f oldVelocity = m_velocity;
    Math::Vector3f velocity = m_velocity + wind * dt + s_weatherWind * m_windFactor * dt;
    velocity *= FXDragFactor(m_drag, dt);
    // The limits are squares: a speed of 200 here, a distance of 2000 from the origin below.
    if (!(velocity.LengthSquared() <= 40000.0f))
        return true;
    Math::Vector3f next = m_position + velocity * dt;
    // The swirl goes into the position and not into the velocity, so drag does not act on it.
    if (b > 1e-6f)
        next += m_swirl;
    if (!(next.LengthSquared() <= 4000000.0f))
        return true;
    dbAssert(velocity.LengthSquared() < 1024 * 1024);
    dbAssert(oldVelocity.LengthSquared() < 2048 * 2048);
    dbAssert(next.LengthSquared() < 2048 * 2048);
    if (next.y < -150.0f)
        return true;
    m_velocity = velocity;
    m_position = next;
    // A velocity near zero gives no direction for the Y axis. The cut is at a speed of about 0.22,
    // the root of 0.05.
    if (m_velocity.LengthSquared() > 0.05f)
    {
        Math::Matrix43f m = Math::Matrix43f::Identity();
        Math::Matrix43f::BasisFromYAxis(m, m_velocity);
        m.SetTranslation(m_position);
        particle.SetTransform(m);
    }
    return false;
}
