/*
 * Holds a view and a lazily computed projection, and loads both into the facade around the drawing
 * of a scene. Setters that affect the projection only mark it dirty; GetProjectionMatrix, which
 * Begin calls, rebuilds it when needed. The flag that keeps the current projection is shared by
 * all scenes.
 */
#include "renderer/Scene.h"

#include "renderer/Interface.h"

#include <cmath>
#include <numbers>

namespace sp
{
namespace
{
bool s_keepProjection = false;
}

Scene::Scene()
    : m_view(Math::Matrix4f::Identity()), m_viewport(0.0f, 1.0f, 0.0f, 1.0f),
      m_secondary(0.0f, 1.0f, 0.0f, 1.0f), m_savedViewport(0.0f, 1.0f, 0.0f, 1.0f),
      m_projection(Math::Matrix4f::Identity()), m_fov(std::numbers::pi_v<float> / 2.0f)
{
}

void Scene::SetFromCamera(const Camera& camera)
{
    const Math::Matrix43f& view = camera.GetViewMatrix();
    // The camera's three rotation rows and its translation row are widened to a 4x4 matrix.
    m_view = Math::Matrix4f(Math::Matrix3f(view.row[0], view.row[1], view.row[2]), view.row[3]);
    m_fov = camera.GetFov();
    m_near = camera.GetNear();
    m_far = camera.GetFar();
    m_viewport = camera.GetViewport();
    m_aspect = camera.GetAspect();
    m_projMode = PM_Perspective;
    m_dirty = true;
}

void Scene::SetFov(float fov)
{
    m_fov = fov;
    m_dirty = true;
}

void Scene::SetAspect(float aspect)
{
    m_aspect = aspect;
    m_dirty = true;
}

void Scene::SetProjectionMode(u32 mode)
{
    m_projMode = mode;
    m_dirty = true;
}

void Scene::SetClipPlanes(float zNear, float zFar)
{
    if (zNear != m_near || zFar != m_far)
        m_dirty = true;
    m_near = zNear;
    m_far = zFar;
}

void Scene::GetClipPlanes(float& zNear, float& zFar) const
{
    zNear = m_near;
    zFar = m_far;
}

const Math::Matrix4f& Scene::GetProjectionMatrix()
{
    if (!m_dirty)
        return m_projection;
    m_projection = Math::Matrix4f::Identity();
    if (m_projMode == PM_Perspective)
    {
        // The far distance is not used: the far plane lies at infinity.
        const float t = std::tan(m_fov / 2.0f);
        // For a row vector, depth is z - near and w is z, so depth after the division is 0 at the
        // near plane and nears 1 far away: near 1 and z 2 give 0.5. A field of view of 90 degrees
        // makes t 1, and aspect 0.75 then scales y by 1.33.
        m_projection = Math::Matrix4f({1.0f / t, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f / (m_aspect * t), 0.0f, 0.0f},
                                      {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, -m_near, 0.0f});
    }
    else
    {
        dbAssert(m_projMode == PM_Ortho);
    }
    m_dirty = false;
    return m_projection;
}

void Scene::Begin()
{
    Interface::PushMatrix(MK_Projection);
    Interface::PushMatrix(MK_View);
    // Must be read before SetViewport below replaces it. There is one slot, so Begin must not nest
    // on the same scene.
    m_savedViewport = Interface::GetViewport();
    const Math::Matrix4f& projection = GetProjectionMatrix();
    Interface::SetViewport(m_viewport);
    Interface::SetSecondaryRect(m_secondary);
    if (!s_keepProjection)
        Interface::SetMatrix(MK_Projection, projection);
    Interface::SetMatrix(MK_View, m_view);
}

void Scene::End()
{
    Interface::SetViewport(m_savedViewport);
    Interface::PopMatrix(MK_Projection);
    Interface::PopMatrix(MK_View);
}

void Scene::SetKeepProjection(bool keep)
{
    s_keepProjection = keep;
}

bool Scene::GetKeepProjection()
{
    return s_keepProjection;
}
} // namespace sp
