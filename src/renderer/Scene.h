#pragma once
// One view of a scene: Begin sets the projection, view and viewport for drawing it through the
// facade, End restores them. Begin and End must pair: Begin pushes two matrices.
#include "math/Camera.h"
#include "math/Matrix4f.h"

namespace sp
{
class Scene
{
public:
    enum ProjectionMode : u32
    {
        PM_Ortho = 0,
        PM_Perspective = 1,
    };

    Scene();

    // The camera's view, field of view, clip distances, viewport and aspect, in perspective.
    void SetFromCamera(const Camera& camera);
    void SetViewMatrix(const Math::Matrix4f& view) { m_view = view; }
    const Math::Matrix4f& GetViewMatrix() const { return m_view; }
    void SetViewport(const Rect2f& viewport) { m_viewport = viewport; }
    const Rect2f& GetViewport() const { return m_viewport; }
    void SetFov(float fov);
    float GetFov() const { return m_fov; }
    void SetAspect(float aspect);
    float GetAspect() const { return m_aspect; }
    void SetProjectionMode(u32 mode);
    u32 GetProjectionMode() const { return m_projMode; }
    // Marks the projection dirty only when a value changes.
    void SetClipPlanes(float zNear, float zFar);
    void GetClipPlanes(float& zNear, float& zFar) const;

    // The projection Begin loads, computed when dirty: perspective with the far plane at infinity,
    // or the identity.
    const Math::Matrix4f& GetProjectionMatrix();
    bool IsDirty() const { return m_dirty; }

    void Begin();
    void End();

    // Process-wide: when set, Begin leaves the current projection in place.
    static void SetKeepProjection(bool keep);
    static bool GetKeepProjection();

private:
    Math::Matrix4f m_view;
    Rect2f m_viewport;
    Rect2f m_secondary;
    Rect2f m_savedViewport;
    u32 m_projMode = PM_Ortho;
    Math::Matrix4f m_projection;
    float m_fov;
    float m_aspect = 0.75f;
    float m_near = 1.0f;
    float m_far = 100.0f;
    bool m_dirty = true;
};
} // namespace sp
