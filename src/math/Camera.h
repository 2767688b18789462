#pragma once
// A view of the scene: the world-to-camera matrix with the derived position, direction and up, the
// clip distances, the horizontal field of view and a viewport in normalised window units. Camera
// space: +Z forward, +Y up, +X right (right = up x direction).
#include "math/Frustumf.h"
#include "math/MathPrimitives.h"

namespace Math
{
// The window's client height over width. The window layer installs its own source; until then a
// camera sees what the window layer reports without a window (1.0). Null restores that default.
// Returns the previous source.
using WindowAspectSource = float (*)();
WindowAspectSource SetWindowAspectSource(WindowAspectSource source);
} // namespace Math

class Camera
{
public:
    Camera();

    // Derives position, direction (camera +Z in world space) and up (camera +Y) from the matrix.
    void SetViewMatrix(const Math::Matrix43f& view);
    const Math::Matrix43f& GetViewMatrix() const { return m_view; }
    // Adds the offset to the view matrix's translation row: every view-space position shifts by it.
    void Translate(const Math::Vector3f& offset);

    const Math::Vector3f& GetPosition() const { return m_position; }
    const Math::Vector3f& GetDirection() const { return m_direction; }
    const Math::Vector3f& GetUp() const { return m_up; }

    void SetFov(float f)
    {
        dbAssert(f > 0.0f);
        m_fov = f;
        m_tanHalfFov = std::tan(f * 0.5f);
    }
    float GetFov() const { return m_fov; }
    float GetTanHalfFov() const { return m_tanHalfFov; }
    void SetNear(float n)
    {
        dbAssert(n > 0.0f);
        m_near = n;
    }
    float GetNear() const { return m_near; }
    void SetFar(float n)
    {
        dbAssert(n > 0.0f);
        m_far = n;
    }
    float GetFar() const { return m_far; }

    const Rect2f& GetViewport() const { return m_viewport; }
    // Vertical-to-horizontal ratio used by projection and picking.
    float GetAspect() const { return m_aspect; }
    float GetWindowAspect() const { return m_windowAspect; }
    void SetWindowAspect(float a)
    {
        m_windowAspect = a;
        ComputeAspect();
    }

    // Normalised device coordinates: x and y in -1..1 over the visible area (y up), z the linear
    // depth from 0 at the near distance to 1 at the far distance.
    Math::Vector3f Project(const Math::Vector3f& world) const;
    // Through a point in the viewport's units, y growing downward.
    Ray3f GetPickRay(const Math::Vector2f& screen) const;
    // What a screen rectangle shows, out to the far distance.
    Frustumf GetPickFrustum(const Rect2f& screen) const;

private:
    void ComputeAspect();

    Math::Matrix43f m_view;
    Math::Vector3f m_position;
    Math::Vector3f m_direction;
    Math::Vector3f m_up;
    float m_near;
    float m_far;
    float m_fov;
    float m_tanHalfFov;
    Rect2f m_viewport;
    float m_aspect;
    float m_windowAspect;
};
