/*
 * Turns a world-to-camera matrix and a field of view into projected points, pick rays and pick
 * frustums. SetViewMatrix is the one place where position, direction and up are derived, and
 * Translate goes through it so they stay in step with the matrix. Project and GetPickRay share the
 * half-angle tangent and m_aspect, which makes them opposites in x and y, apart from the pick
 * ray's viewport units.
 */
#include "math/Camera.h"

using Math::Matrix43f;
using Math::Vector2f;
using Math::Vector3f;

namespace
{
// What the window layer reports when there is no window: a client of zero size gives 1.0.
float HeadlessWindowAspect()
{
    return 1.0f;
}

Math::WindowAspectSource s_windowAspectSource = HeadlessWindowAspect;
} // namespace

Math::WindowAspectSource Math::SetWindowAspectSource(WindowAspectSource source)
{
    const WindowAspectSource previous = s_windowAspectSource;
    s_windowAspectSource = source ? source : HeadlessWindowAspect;
    return previous;
}

Camera::Camera()
    : m_view(Matrix43f::Identity()), m_position(0.0f, 0.0f, 0.0f), m_direction(0.0f, 0.0f, 1.0f),
      m_up(0.0f, 1.0f, 0.0f), m_near(0.1f), m_far(1000.0f), m_viewport(0.0f, 1.0f, 0.0f, 1.0f)
{
    SetFov(45.0f * Math::TwoPi / 360.0f);
    // Windows up to 4:3 are projected as 4:3; wider ones keep their own shape.
    const float heightOverWidth = s_windowAspectSource();
    dbAssert(heightOverWidth > 0.0f);
    // A 1920 by 1080 window reports 0.5625, which is 1.78 wide and is kept; the default source's
    // 1.0 becomes 0.75.
    m_windowAspect = 1.0f / heightOverWidth <= 1.3333334f ? 0.75f : heightOverWidth;
    ComputeAspect();
}

// Must run again whenever the viewport or window aspect changes. A viewport of half the width and
// full height with 0.75 gives 1.5.
void Camera::ComputeAspect()
{
    dbAssert((m_viewport.ymax - m_viewport.ymin) != 0.0f);
    dbAssert((m_viewport.xmax - m_viewport.xmin) != 0.0f);
    m_aspect = (m_viewport.ymax - m_viewport.ymin) * m_windowAspect / (m_viewport.xmax - m_viewport.xmin);
}

// Points are row vectors, so the camera axes are the columns of the rotation part. Using the
// transpose as the inverse requires that part to be orthonormal.
void Camera::SetViewMatrix(const Matrix43f& view)
{
    m_view = view;
    const Vector3f& t = view.row[3];
    // (-t) x R^T: the camera origin in world space.
    m_position = Vector3f(Dot(-t, view.row[0]), Dot(-t, view.row[1]), Dot(-t, view.row[2]));
    m_direction = Vector3f(view.row[0].z, view.row[1].z, view.row[2].z);
    m_up = Vector3f(view.row[0].y, view.row[1].y, view.row[2].y);
}

// The offset is in camera space: (0, 0, 5) pushes the scene 5 ahead, which moves the camera 5
// back.
void Camera::Translate(const Vector3f& offset)
{
    Matrix43f view = m_view;
    view.row[3] += offset;
    SetViewMatrix(view);
}

Vector3f Camera::Project(const Vector3f& world) const
{
    Vector3f p = world;
    p *= m_view;
    // Points nearer than the near distance, or behind the camera, are divided by the near distance.
    const float w = p.z >= m_near ? p.z : m_near;
    // With a tangent of 1 and an aspect of 0.75, the camera-space point (5, 3, 10) gives x = 0.5
    // and y = 0.4. Depth is not clamped, so it is negative before the near distance.
    return {(p.x / m_tanHalfFov) / w, (p.y / (m_aspect * m_tanHalfFov)) / w,
            (p.z - m_near) / (m_far - m_near)};
}

Ray3f Camera::GetPickRay(const Vector2f& screen) const
{
    const Vector3f d = m_direction.GetNormalized();
    const Vector3f u = m_up.GetNormalized();
    const Vector3f r = Cross(u, d);
    const Rect2f& v = m_viewport;
    const float sx = 2.0f * (screen.x - v.xmin) / (v.xmax - v.xmin) - 1.0f;
    // Negated because screen y grows downward while up points up. In a 0..1 viewport, (0.75, 0.25)
    // gives sx = 0.5 and sy = 0.5.
    const float sy = -(2.0f * (screen.y - v.ymin) / (v.ymax - v.ymin) - 1.0f);
    return {m_position, (d + r * (m_tanHalfFov * sx) + u * (m_tanHalfFov * m_aspect * sy)).GetNormalized()};
}

Frustumf Camera::GetPickFrustum(const Rect2f& screen) const
{
    const Vector2f points[4] = {{screen.xmin, screen.ymin},
                                {screen.xmax, screen.ymin},
                                {screen.xmax, screen.ymax},
                                {screen.xmin, screen.ymax}};
    Vector3f corners[4];
    for (u32 i = 0; i < 4; ++i)
    {
        const Ray3f ray = GetPickRay(points[i]);
        // A point one unit from the camera along the ray, not one on the near or far plane. The
        // corners run in order round the rectangle.
        corners[i] = ray.origin + ray.direction;
    }
    return Frustumf(m_position, corners, m_near, m_far, false);
}
