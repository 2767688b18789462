/*
 * Shakes the blended camera and moves a camera from pose to pose, with one input for each
 * registered at the camera manager. A shake starts in Shake, counts its time in Update and is
 * applied in ApplyPostBlend while that time is short of its duration; a duration of zero marks it
 * idle. A blend stores its start pose and the differences in Start, and Update then writes an
 * interpolated view matrix until the end pose is reached. Create must run once the camera manager
 * exists and before Instance or the getters are used.
 */
#include "anim/CameraResourceManager.h"

#include "core/Debug.h"
#include "math/Matrix43f.h"

#include <cmath>

namespace ra
{
// ---- CameraEventShake

const ra::Name& CameraEventShake::InputName()
{
    static const ra::Name s_name = ra::MakeName("CameraEventShake");
    return s_name;
}

CameraEventShake::CameraEventShake() : CameraInput(InputName(), Type_PostBlend, false) {}

void CameraEventShake::Shake(f32 duration, const Math::Vector3f& centre, f32 intensity, f32 radius,
                             f32 falloff)
{
    // A call during a running shake replaces it: the values are overwritten and the time goes back
    // to zero.
    m_duration = duration;
    m_centre = centre;
    m_intensity = intensity;
    m_radius = radius;
    m_falloff = falloff;
    m_time = 0.0f;
    // Active with no time to run, it would be applied outside its time every frame; one without
    // end, or with a value that is no number, would never let the camera rest.
    const bool finite = std::isfinite(duration) && Math::IsFinite(centre) && std::isfinite(intensity) &&
                        std::isfinite(radius) && std::isfinite(falloff);
    if (!finite)
        m_duration = 0.0f;
    // A zero or negative duration also switches off a shake that was running.
    SetActive(finite && duration > 0.0f);
}

void CameraEventShake::Stop()
{
    SetActive(false);
    // With no duration left the time test in Update fails, so later updates return at once.
    m_duration = 0.0f;
}

void CameraEventShake::Update(f32 elapsedSeconds)
{
    if (!(m_time < m_duration))
        return;
    m_time += elapsedSeconds;
    if (m_time >= m_duration)
    {
        SetActive(false);
        m_duration = 0.0f;
    }
}

void CameraEventShake::ApplyPostBlend(Camera& camera, f32 amount)
{
    dbAssert(m_time < m_duration);
    dbAssert(amount > 0.0f);
    dbAssert(amount <= 1.0f);
    if (!(m_time < m_duration))
        return;
    const f32 distance = (camera.GetPosition() - m_centre).Length();
    // A distance is not negative, so this passes only with a positive radius: the division below
    // is defined and the base of the power lies above 0 and at most at 1. The negated form also
    // turns away a distance that is no number.
    if (!(distance < m_radius))
        return;
    const f32 t = m_time / m_duration;
    // At distance 5 in a radius of 10 with falloff 2, halfway through the shake, this is 0.5
    // squared times 0.5, so 0.125.
    const f32 fade = std::pow(1.0f - distance / m_radius, m_falloff) * (1.0f - t);
    // The phase follows the share of the duration, not seconds: it covers 100 times 2 pi per
    // shake, so a swings 300 times and b 200 times, and a longer shake swings more slowly.
    const f32 phase = t * 628.31854f;
    const f32 a = std::sin(f32(3.0f * phase));
    const f32 b = std::sin(f32(2.0f * phase));
    const Math::Matrix43f& own = GetCamera().GetViewMatrix();
    // The directions come from the view matrix of this input's own camera, not from the camera
    // being moved.
    const Math::Vector3f offset = (own.row[1] * a + own.row[0] * b) * m_intensity * fade * amount;
    // An intensity near the float range would throw the camera out of it: the camera stays then.
    Camera moved = camera;
    moved.Translate(offset);
    if (Math::IsFinite(moved.GetViewMatrix()) && Math::IsFinite(moved.GetPosition()))
        camera = moved;
}

// ---- CameraBlend

const ra::Name& CameraBlend::InputName()
{
    static const ra::Name s_name = ra::MakeName("CameraBlend");
    return s_name;
}

CameraBlend::CameraBlend() : CameraInput(InputName(), Type_Exclusive, false) {}

f32 CameraBlend::WrapAngle(f32 a)
{
    if (a > 0.0f)
        return std::fmod(a, TwoPi);
    if (a < 0.0f)
        return TwoPi + std::fmod(a, TwoPi);
    return a;
}

f32 CameraBlend::AngleDelta(f32 from, f32 to)
{
    if (from == to)
        return 0.0f;
    // The plain difference can go the long way round: from 6.0 to 0.2 it is -5.8, which is below
    // -pi, so a full turn is added and the result is about 0.48.
    f32 d = WrapAngle(to) - WrapAngle(from);
    if (d > Pi)
        d -= TwoPi;
    else if (d <= -Pi)
        d += TwoPi;
    return d;
}

void CameraBlend::Start(const Pose& from, const Pose& to, f32 blendTime)
{
    dbAssert(blendTime >= 0.0f);
    m_start = from;
    m_delta.x = to.x - from.x;
    m_delta.y = to.y - from.y;
    m_delta.z = to.z - from.z;
    // Update adds the turn to the start angle as given, so the end angle may differ from the
    // target by full turns: 6.0 to 0.2 ends near 6.48, which is the same direction.
    m_delta.angleY = AngleDelta(from.angleY, to.angleY);
    m_delta.angleX = AngleDelta(from.angleX, to.angleX);
    m_delta.angleZ = AngleDelta(from.angleZ, to.angleZ);
    m_blendTime = blendTime;
    m_elapsed = 0.0f;
    SetCameraFromPose(m_start);
}

void CameraBlend::Update(f32 elapsedSeconds)
{
    m_elapsed += elapsedSeconds;
    // Reaching the end sets m_blendTime to zero, so later calls leave the camera on the end pose.
    if (!(m_blendTime > 0.0f))
        return;
    f32 f = m_elapsed / m_blendTime;
    // Holding f at 1 keeps a long frame from overshooting the end pose.
    if (f >= 1.0f)
    {
        f = 1.0f;
        m_blendTime = 0.0f;
    }
    m_current.x = m_start.x + m_delta.x * f;
    m_current.y = m_start.y + m_delta.y * f;
    m_current.z = m_start.z + m_delta.z * f;
    m_current.angleY = m_start.angleY + m_delta.angleY * f;
    m_current.angleX = m_start.angleX + m_delta.angleX * f;
    m_current.angleZ = m_start.angleZ + m_delta.angleZ * f;
    SetCameraFromPose(m_current);
}

void CameraBlend::SetCameraFromPose(const Pose& pose)
{
    // A view matrix takes world positions into camera space, so the camera's position enters
    // negated. Rotations do not commute: the order y, x, z is part of what the pose's angles mean.
    Math::Matrix43f view = Math::Matrix43f::MakeTranslation(Math::Vector3f(-pose.x, -pose.y, -pose.z));
    view.RotateY(pose.angleY);
    view.RotateX(-pose.angleX);
    view.RotateZ(pose.angleZ);
    GetCamera().SetViewMatrix(view);
}
} // namespace ra

// ---- CameraResourceManager

CameraResourceManager* CameraResourceManager::s_pSingleton = nullptr;

void CameraResourceManager::Create()
{
    dbAssert(s_pSingleton == NULL);
    ra::CameraManager* cameras = ra::CameraManager::Instance();
    // A second call, or one without a camera manager, creates nothing.
    if (s_pSingleton || !cameras)
        return;
    s_pSingleton = new CameraResourceManager;
    s_pSingleton->m_pCameraEventShake = new ra::CameraEventShake;
    dbAssert(s_pSingleton->m_pCameraEventShake);
    cameras->AddCamera(s_pSingleton->m_pCameraEventShake, 0);
    s_pSingleton->m_pCameraBlend = new ra::CameraBlend;
    dbAssert(s_pSingleton->m_pCameraBlend);
    cameras->AddCamera(s_pSingleton->m_pCameraBlend, 500);
}

CameraResourceManager* CameraResourceManager::Instance()
{
    dbAssert(s_pSingleton);
    return s_pSingleton;
}

void CameraResourceManager::Destroy()
{
    dbAssert(s_pSingleton);
    if (!s_pSingleton)
        return;
    // The camera manager may have gone first, so the inputs are taken out only while it exists.
    if (ra::CameraManager::Exists())
    {
        ra::CameraManager::Instance()->RemoveCamera(s_pSingleton->m_pCameraEventShake);
        ra::CameraManager::Instance()->RemoveCamera(s_pSingleton->m_pCameraBlend);
    }
    delete s_pSingleton;
    s_pSingleton = nullptr;
}

ra::CameraEventShake* CameraResourceManager::GetCameraEventShake() const
{
    dbAssert(m_pCameraEventShake);
    return m_pCameraEventShake;
}

ra::CameraBlend* CameraResourceManager::GetCameraBlend() const
{
    dbAssert(m_pCameraBlend);
    return m_pCameraBlend;
}

void CameraResourceManager::SetCameraParams(f32 fov, f32 nearClip, f32 farClip)
{
    dbAssert(m_pCameraEventShake);
    dbAssert(m_pCameraBlend);
    if (!m_pCameraEventShake || !m_pCameraBlend)
        return;
    // The casts to the shared base are needed because a braced list in a range loop must have a
    // single element type.
    for (ra::CameraManager::CameraInput* input :
         {static_cast<ra::CameraManager::CameraInput*>(m_pCameraEventShake),
          static_cast<ra::CameraManager::CameraInput*>(m_pCameraBlend)})
    {
        input->GetCamera().SetFov(fov);
        input->GetCamera().SetNear(nearClip);
        input->GetCamera().SetFar(farClip);
    }
}
