#pragma once
// Two ready-made camera inputs and the singleton that owns them: the event camera shake, a
// post-blend input that shakes the blended camera, fading over its duration and with the camera's
// distance from the shake centre; and the camera blend, an exclusive input that moves a camera from
// one pose to another over a time, turning each angle the shorter way.
#include "anim/CameraManager.h"
#include "math/Vector3f.h"

namespace ra
{
class CameraEventShake : public CameraManager::CameraInput
{
public:
    static const ra::Name& InputName();

    CameraEventShake();

    // Starts (or restarts) a shake; a shake of no duration does not start.
    void Shake(f32 duration, const Math::Vector3f& centre, f32 intensity, f32 radius, f32 falloff);
    void Stop();
    void Update(f32 elapsedSeconds) override;
    void ApplyPostBlend(Camera& camera, f32 amount) override;

    f32 GetDuration() const { return m_duration; }
    f32 GetTime() const { return m_time; }

private:
    f32 m_duration = 0.0f;
    Math::Vector3f m_centre = Math::Vector3f(0.0f, 0.0f, 0.0f);
    f32 m_intensity = 0.0f;
    f32 m_radius = 0.0f;
    f32 m_falloff = 0.0f;
    f32 m_time = 0.0f;
};

class CameraBlend : public CameraManager::CameraInput
{
public:
    // Position, then the angles about y, x and z (radians).
    struct Pose
    {
        f32 x = 0.0f, y = 0.0f, z = 0.0f;
        f32 angleY = 0.0f, angleX = 0.0f, angleZ = 0.0f;
    };

    static constexpr f32 Pi = 3.1415927f;
    static constexpr f32 TwoPi = 6.2831855f;

    static const ra::Name& InputName();

    CameraBlend();

    // The camera is put on the start pose at once; the caller activates the input.
    void Start(const Pose& from, const Pose& to, f32 blendTime);
    void Update(f32 elapsedSeconds) override;
    // The next update lands on the end pose.
    void Finish() { m_elapsed = m_blendTime; }
    bool IsDone() const { return !(m_elapsed < m_blendTime); }
    const Pose& GetPose() const { return m_current; }

    // The shortest turn from one angle to another, in (-pi, pi].
    static f32 AngleDelta(f32 from, f32 to);
    // Into (0, 2 pi]; 0 stays 0.
    static f32 WrapAngle(f32 a);
    void SetCameraFromPose(const Pose& pose);

private:
    Pose m_current;
    Pose m_start;
    Pose m_delta;
    f32 m_blendTime = 0.0f;
    f32 m_elapsed = 0.0f;
};
} // namespace ra

// Creates the shake and the blend, registers them with the camera manager (which must exist) and
// hands them out.
class CameraResourceManager
{
public:
    static void Create();
    static CameraResourceManager* Instance();
    // Null when none was created; for callers that may run without cameras.
    static CameraResourceManager* Find() { return s_pSingleton; }
    static void Destroy();

    ra::CameraEventShake* GetCameraEventShake() const;
    ra::CameraBlend* GetCameraBlend() const;
    // On both inputs' cameras.
    void SetCameraParams(f32 fov, f32 nearClip, f32 farClip);

private:
    CameraResourceManager() = default;

    ra::CameraEventShake* m_pCameraEventShake = nullptr;
    ra::CameraBlend* m_pCameraBlend = nullptr;

    static CameraResourceManager* s_pSingleton;
};
