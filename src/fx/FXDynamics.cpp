/*
 * Moves effect particles by interchangeable rules: free flight with collision, pull towards a
 * source, motion in a source's frame, or rest on a plane. FXInstallDefaultDynamics registers
 * prototypes with the manager under numbered behaviours. A Step advances the position and velocity
 * kept in the dynamics object, writes the result to the particle's transform, and returns true
 * when the particle must stop. Gravity and wind are shared by the Newton dynamics, which scale
 * them per instance. Newton's Step hands its proposed path to the virtual Collide, which is where
 * the length-limited variant differs.
 */
#include "fx/FXDynamics.h"

#include "core/Debug.h"
#include "fx/FXWeatherDynamics.h"

#include <cfloat>
#include <cmath>

FX_DYNAMICS_FITS(FXDynamicsNewton);
FX_DYNAMICS_FITS(FXDynamicsNewtonLength);
FX_DYNAMICS_FITS(FXDynamicsGravwell);
FX_DYNAMICS_FITS(FXDynamicsLocal);
FX_DYNAMICS_FITS(FXDynamicsPlanar);
FX_DYNAMICS_FITS(FXWeatherDynamics);

namespace
{
// Shared by the Newton dynamics; a change through SetGravity or SetWind reaches particles already
// in flight at their next step.
Math::Vector3f s_gravity(0.0f, -58.86f, 0.0f);
Math::Vector3f s_wind(0.0f, 0.0f, 0.0f);

constexpr const char* k_Source = "FX/FXDynamics";
// The step's bounds about the world origin, squared: inside the collision test's own.
constexpr float k_Bounds2 = 2000.0f * 2000.0f;

// Builds a placement whose Y axis follows dir. A dir of zero length gives no direction to build
// on, so Step tests the speed first.
Math::Matrix43f AlongY(const Math::Vector3f& dir, const Math::Vector3f& position)
{
    Math::Matrix43f m = Math::Matrix43f::Identity();
    Math::Matrix43f::BasisFromYAxis(m, dir);
    m.SetTranslation(position);
    return m;
}

// Moves the particle; a placement that is not finite (a source or an emitter far beyond the range
// of floats) stops it instead.
bool Place(FXManager::Object& particle, const Math::Matrix43f& m)
{
    if (!FXFinite(m))
        return true;
    particle.SetTransform(m);
    return false;
}

// Values go through the checked setters, so one out of range would leave the member's default in
// place.
FXDynamicsNewton* MakeNewton(float gravity, float wind, float drag, u32 collision)
{
    FXDynamicsNewton* d = new FXDynamicsNewton;
    d->SetGravityScale(gravity);
    d->SetWindScale(wind);
    d->SetDragChecked(drag);
    d->SetCollision(collision);
    return d;
}
} // namespace

float FXDragFactor(float drag, float seconds)
{
    // Drag is the share of velocity kept over 0.1 seconds, blended linearly for shorter steps:
    // drag 0.5 over 0.05 seconds keeps 1 - 0.5 * 0.5 = 0.75. Steps longer than 0.1 seconds lose no
    // more than one of 0.1, a drag of 1 loses nothing, and a drag above 1 speeds the particle up.
    float x = seconds / 0.1f;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    const float f = 1.0f - (1.0f - drag) * x;
    return f < 0.0f ? 0.0f : f;
}

void FXInstallDefaultDynamics(FXManager& manager)
{
    // The arguments are gravity scale, wind scale, drag and collision mode. The last argument of
    // SetDynamics is the behaviour number that effects refer to, so renumbering changes how they
    // move.
    manager.SetDynamics(MakeNewton(0.0f, 0.0f, 1.0f, FXDynamicsNewton::COLLIDE_NONE), 0);
    manager.SetDynamics(MakeNewton(1.0f, 0.5f, 1.0f, FXDynamicsNewton::COLLIDE_DIE), 1);
    manager.SetDynamics(MakeNewton(1.0f, 0.5f, 1.0f, FXDynamicsNewton::COLLIDE_BOUNCE), 2);
    manager.SetDynamics(MakeNewton(1.0f, 0.5f, 1.0f, FXDynamicsNewton::COLLIDE_STICK), 3);
    manager.SetDynamics(MakeNewton(0.0f, 1.0f, 1.0f, FXDynamicsNewton::COLLIDE_NONE), 4);
    manager.SetDynamics(new FXDynamicsPlanar, 5);
    manager.SetDynamics(new FXDynamicsLocal, 6);
    manager.SetDynamics(new FXDynamicsPlanar, 7);
    manager.SetDynamics(MakeNewton(1.0f, 1.0f, 1.0f, FXDynamicsNewton::COLLIDE_NONE), 8);
    manager.SetDynamics(new FXDynamicsGravwell, 10);
    // MakeNewton builds the base class, so the length-limited variant gets its settings one by
    // one.
    FXDynamicsNewtonLength* length = new FXDynamicsNewtonLength;
    length->SetGravityScale(0.0f);
    length->SetWindScale(0.0f);
    length->SetDragChecked(1.0f);
    length->SetCollision(FXDynamicsNewton::COLLIDE_NONE);
    manager.SetDynamics(length, 11);
    manager.SetDynamics(FXWeatherDynamics::MakePrototype(), FXManager::Dynamics::BH_WEATHER_DYNAMICS);
}

// Newton -----------------------------------------------------------------------------------------

FXDynamicsNewton::FXDynamicsNewton() : m_surface(FXDefaultCollisionSurf) {}

const Math::Vector3f& FXDynamicsNewton::GetGravity()
{
    return s_gravity;
}
void FXDynamicsNewton::SetGravity(const Math::Vector3f& g)
{
    s_gravity = g;
}
const Math::Vector3f& FXDynamicsNewton::GetWind()
{
    return s_wind;
}
void FXDynamicsNewton::SetWind(const Math::Vector3f& w)
{
    s_wind = w;
}

void FXDynamicsNewton::SetVelocity(const Math::Vector3f& vel)
{
    dbAssert(vel.LengthSquared() < 1024 * 1024);
    m_velocity = vel;
}

bool FXSetInRange(float& field, float value, float min, float max)
{
    // The negated test also refuses NaN, which fails both comparisons. Both limits are allowed
    // values, and a refused value leaves the field as it was.
    if (!(value >= min && value <= max))
    {
        dbBreak();
        return false;
    }
    field = value;
    return true;
}

void FXDynamicsNewton::SetGravityScale(float s)
{
    FXSetInRange(m_gravityScale, s, 0.0f, 5.0f);
}

void FXDynamicsNewton::SetWindScale(float s)
{
    FXSetInRange(m_windScale, s, 0.0f, 1.0f);
}

void FXDynamicsNewton::SetDragChecked(float drag)
{
    FXSetInRange(m_drag, drag, 0.0f, INFINITY);
}

void FXDynamicsNewton::SetDragBounce(float d)
{
    FXSetInRange(m_dragBounce, d, 0.0f, 1.0f);
}

void FXDynamicsNewton::SetCollision(u32 mode)
{
    if (mode >= 4)
    {
        dbBreak();
        return;
    }
    m_collision = mode;
}

void FXDynamicsNewton::TraceLimit(const FXManager::Object& particle, const char* what, float seconds) const
{
    const FXManager::Type* type = particle.GetType();
    const char* name = type ? type->GetName() : "";
    const FXManager::Type* parent = type ? type->GetParent() : nullptr;
    // The first letter of what picks the message, so callers have to pass a word starting with 's'
    // for the speed limit; other words report the bounds.
    const bool speed = what[0] == 's';
    if (parent)
    {
        if (speed)
            dbTracefAt(k_Source, __LINE__, "FxDynamics: Particle '%s' over the speed limit, parent fx '%s'",
                       name, parent->GetName());
        else
            dbTracefAt(k_Source, __LINE__, "FxDynamics: Particle '%s' outside of bounds. Parent fx '%s'",
                       name, parent->GetName());
        for (const FXManager::Type* g = parent->GetParent(); g; g = g->GetParent())
            dbTracefAt(k_Source, __LINE__, "FxDynamics: GrandParent FX '%s'", g->GetName());
    }
    else if (speed)
        dbTracefAt(k_Source, __LINE__, "FxDynamics: Particle '%s' over the speed limit. no parent fx ", name);
    else
        dbTracefAt(k_Source, __LINE__, "FxDynamics: Particle '%s' outside of bounds. No parent fx ", name);
    dbTracefAt(
        k_Source, __LINE__,
        "FxDynamics: Particle old pos '%f,%f,%f' speed: '%f,%f,%f' elapsedSeconds '%f' drag '%f' collision "
        "'%d' modWind '%f' modGrav '%f'",
        double(m_position.x), double(m_position.y), double(m_position.z), double(m_velocity.x),
        double(m_velocity.y), double(m_velocity.z), double(seconds), double(m_drag), int(m_collision),
        double(m_windScale), double(m_gravityScale));
    dbTracefAt(k_Source, __LINE__, "FXDynamics: Gravity: %f,%f,%f  Wind %f,%f,%f", double(s_gravity.x),
               double(s_gravity.y), double(s_gravity.z), double(s_wind.x), double(s_wind.y),
               double(s_wind.z));
}

bool FXDynamicsNewton::Step(FXManager::Object& particle, float dt, bool& kill)
{
    // Gravity and wind are applied before drag, and the new velocity is then used for the move.
    m_velocity += s_gravity * m_gravityScale * dt;
    m_velocity += s_wind * m_windScale * dt;
    m_velocity *= FXDragFactor(m_drag, dt);
    // The limit is 600 units per second, squared. Written as a negated test, it also catches a
    // velocity that has become NaN.
    if (!(m_velocity.LengthSquared() <= 360000.0f))
    {
        // The trace comes before the clamp so that it reports the speed that broke the limit. A
        // velocity whose squared length is not finite cannot be normalised and is left alone;
        // either way the position does not advance.
        TraceLimit(particle, "speed", dt);
        if (m_velocity.LengthSquared() <= FLT_MAX)
            m_velocity = m_velocity.GetNormalized() * 600.0f;
        return true;
    }
    // The collision test holds both ends of the path inside its bounds: a particle placed outside
    // them (an emitter far out) stops where it is, even when it heads back in.
    const Math::Vector3f next = m_position + m_velocity * dt;
    if (!(m_position.LengthSquared() <= k_Bounds2) || !(next.LengthSquared() <= k_Bounds2))
    {
        TraceLimit(particle, "bounds", dt);
        return true;
    }
    // Collide writes straight into the members, so the old values are copied to keep its inputs
    // steady while it does.
    const Math::Vector3f oldPosition = m_position;
    const Math::Vector3f oldVelocity = m_velocity;
    const bool stop =
        Collide(m_position, m_velocity, oldPosition, next, oldVelocity, dt, particle.GetRadius1(), kill);
    // A nearly still particle has no dependable direction to point along, so at or below this
    // squared speed the object keeps its last transform.
    if (m_velocity.LengthSquared() > 0.05f)
        particle.SetTransform(AlongY(m_velocity, m_position));
    return stop;
}

bool FXDynamicsNewton::Collide(Math::Vector3f& outpos, Math::Vector3f& outvel, const Math::Vector3f& posold,
                               const Math::Vector3f& posnew, const Math::Vector3f& velold, float dt, float r,
                               bool& /*kill*/)
{
    dbAssert(velold.LengthSquared() < 1024 * 1024);
    dbAssert(posold.LengthSquared() < 2048 * 2048);
    dbAssert(posnew.LengthSquared() < 2048 * 2048);
    // Without movement there is no direction, and the division by the path's length below would
    // fail. The outputs are left as they were.
    if (posold.x == posnew.x && posold.y == posnew.y && posold.z == posnew.z)
        return false;
    const Math::Vector3f path = posnew - posold;
    const Math::Vector3f d = path / path.Length();
    Math::Vector3f hit, normal;
    // The tested path is longer than the move by the radius, so a surface is found when the
    // particle's front edge would reach it, not its centre.
    if (m_collision == COLLIDE_NONE || !m_surface ||
        !m_surface->Intersect(posold, posnew + d * r, hit, normal))
    {
        outpos = posnew;
        outvel = velold;
        return false;
    }
    // Backing off by the radius turns the contact point into a centre. With radius 1, a start at
    // 0, a target at 4.5 and a surface at 5, the path is tested to 5.5 and the centre ends at 4. A
    // start already within the radius is not pushed back behind itself: it moves on freely if
    // leaving the surface, and otherwise is held where it is.
    const float reach = (hit - posold).LengthSquared();
    if (reach >= 1.1920929e-07f && reach >= r * r)
        hit = hit - d * r;
    else if (Dot(d, normal) > 0.0f)
    {
        outpos = posnew; // touching, but moving away
        outvel = velold;
        return false;
    }
    else
        hit = posold;

    bool result = false;
    switch (m_collision)
    {
    case COLLIDE_BOUNCE:
    {
        const Math::Vector3f back = posold - posnew;
        const Math::Vector3f u = back / back.Length();
        // Mirrors the reversed direction about the normal. The speed is then restored less the
        // bounce loss, so a speed of 40 with a loss of 0.25 leaves at 30.
        const Math::Vector3f w = normal * (2.0f * Dot(u, normal)) - u;
        dbAssert(m_dragBounce <= 1.0f);
        const Math::Vector3f velocity = w / w.Length() * velold.Length() * (1.0f - m_dragBounce);
        const float a = std::fabs(Dot(hit - posold, normal));
        const float b = std::fabs(Dot(hit - posnew, normal));
        // Estimates the part of the step left after the contact from the distances to the surface
        // before and behind it. With a = 3 and b = 1, a quarter of the step is spent on the
        // rebound.
        const float f = a + b > 0.0f ? b / (a + b) : 0.0f;
        const Math::Vector3f position = hit + velocity * f * dt;
        // A particle backed off by a large radius can rebound past the bounds: it stops where it
        // was, as at the bounds of the step.
        if (!(position.LengthSquared() <= k_Bounds2))
        {
            result = true;
            break;
        }
        outpos = position;
        outvel = velocity;
        break;
    }
    case COLLIDE_STICK:
        outpos = hit;
        // The result stays false, so a stuck particle goes on being stepped, and gravity and wind
        // act on it again next time.
        outvel = Math::Vector3f(0.0f, 0.0f, 0.0f);
        break;
    case COLLIDE_DIE:
        // The outputs are not written, so the particle stops at its position from before the
        // contact.
        result = true;
        break;
    default:
        break;
    }
    dbAssert(outpos.LengthSquared() < 2048 * 2048);
    dbAssert(outvel.LengthSquared() < 2048 * 2048);
    return result;
}

bool FXDynamicsNewtonLength::Collide(Math::Vector3f& outpos, Math::Vector3f& outvel,
                                     const Math::Vector3f& posold, const Math::Vector3f& posnew,
                                     const Math::Vector3f& velold, float dt, float r, bool& kill)
{
    const Math::Vector3f e = posnew - m_anchor;
    const float length = e.Length();
    // Within the allowed length the usual surface test applies. Beyond it the particle is put on
    // the sphere around the anchor and killed, without a surface test: with a limit of 10, a move
    // to 12 units away ends at 10.
    if (length <= m_maxLength)
        return FXDynamicsNewton::Collide(outpos, outvel, posold, posnew, velold, dt, r, kill);
    outpos = length > 1e-6f ? m_anchor + e / length * m_maxLength : m_anchor;
    outvel = velold;
    kill = true;
    return true;
}

// Following a source -----------------------------------------------------------------------------

bool FXDynamicsGravwell::Step(FXManager::Object& particle, float dt, bool& /*kill*/)
{
    // Unless a source was set earlier, the particle's parent becomes the source at the first step.
    if (m_source == FXManager::InvalidHandle)
        m_source = particle.GetParent();
    // The cap bounds both the pull and the move of a long frame, so the particle covers less than
    // the full time then.
    if (dt > 0.125f)
        dt = 0.125f;
    FXManager* manager = FXManager::Instance();
    if (manager && !manager->IsDead(m_source))
    {
        Math::Matrix43f source;
        manager->GetTransform(m_source, &source);
        const Math::Vector3f d = source.GetTranslation() - m_position;
        const float lengthSq = d.LengthSquared();
        // The direction is normalised, so the pull does not depend on distance: a strength of 8
        // over 0.125 seconds adds 1 unit per second. At the source itself there is no direction
        // and no pull. With a dead source the particle coasts on.
        if (lengthSq > 0.0f)
            m_velocity += d / std::sqrt(lengthSq) * manager->QueryFloat(m_source) * dt;
    }
    m_velocity *= FXDragFactor(m_drag, dt);
    m_position += m_velocity * dt;
    Math::Matrix43f m = particle.GetTransform();
    m.SetTranslation(m_position);
    return Place(particle, m);
}

namespace
{
// The source's transform and the origin its particles hang from.
bool ReadSource(FXManager& manager, const FXHandle& source, Math::Matrix43f& m, Math::Vector3f& origin)
{
    if (manager.IsDead(source))
        return false;
    manager.GetTransform(source, &m);
    // The translation serves as the origin when the source offers no world point of its own.
    if (!FXQueryWorldPoint(source, origin))
        origin = m.GetTranslation();
    return true;
}

// Into the frame of the rotation rows R (orthogonal up to scale): the components along each axis.
Math::Vector3f IntoFrame(const Math::Matrix43f& m, const Math::Vector3f& v)
{
    Math::Vector3f out;
    for (int i = 0; i < 3; ++i)
    {
        const float lengthSq = m.row[i].LengthSquared();
        // Dividing by the squared length undoes the scale of the row, so OutOfFrame reverses this.
        // For a row of length 2 and a vector 6 long along it, 12 / 4 = 3 comes out, and 3 * 2
        // gives 6 again. A zero row yields 0 in place of a division by zero.
        out[u32(i)] = lengthSq > 0.0f ? Dot(v, m.row[i]) / lengthSq : 0.0f;
    }
    return out;
}

Math::Vector3f OutOfFrame(const Math::Matrix43f& m, const Math::Vector3f& v)
{
    return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z;
}
} // namespace

bool FXDynamicsLocal::Step(FXManager::Object& particle, float dt, bool& /*kill*/)
{
    FXManager* manager = FXManager::Instance();
    if (!manager)
        return true;
    Math::Matrix43f m;
    Math::Vector3f origin;
    // The missing source marks the first step, when world values are converted once; from then on
    // position and velocity are in the source's frame. If a source was set beforehand, no
    // conversion takes place and the values are taken as already local.
    if (m_source == FXManager::InvalidHandle)
    {
        m_source = particle.GetParent();
        if (!ReadSource(*manager, m_source, m, origin))
            return true;
        // The emitter gave position and velocity in world space.
        m_position = IntoFrame(m, m_position - origin);
        m_velocity = IntoFrame(m, m_velocity);
    }
    else if (!ReadSource(*manager, m_source, m, origin))
        return true;
    m_velocity *= FXDragFactor(m_drag, dt);
    m_position += m_velocity * dt;
    // The particle takes on the source's rotation and scale, and moves with it even when its own
    // velocity is zero. Once the source is dead, the particle stops.
    Math::Matrix43f out = m;
    out.SetTranslation(origin + OutOfFrame(m, m_position));
    return Place(particle, out);
}

// Planar -----------------------------------------------------------------------------------------

void FXDynamicsPlanar::SetPosition(const Math::Vector3f& p)
{
    // Drops the point onto the plane along the normal, which must have unit length. With normal
    // (0, 1, 0) and m_d = -2, the point (3, 5, 1) is 3 above the plane and lands on (3, 2, 1). The
    // plane has to be set before the position.
    m_position = p + m_normal * -(Dot(m_normal, p) + m_d);
}

void FXDynamicsPlanar::SetVelocity(const Math::Vector3f& v)
{
    // Removing the part along the normal keeps the velocity within the plane.
    m_velocity = m_keepVelocity ? v - m_normal * Dot(v, m_normal) : Math::Vector3f(0.0f, 0.0f, 0.0f);
}

bool FXDynamicsPlanar::Step(FXManager::Object& particle, float /*seconds*/, bool& /*kill*/)
{
    // Time and velocity play no part here: the particle is set at its projected position with its
    // Y axis along the normal.
    return Place(particle, AlongY(m_normal, m_position));
}
