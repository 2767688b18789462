/*
 * Checks the camera's projection, window aspect, view matrix and picking, then the frustum planes
 * that picking produces. Expected values follow from a few conventions: the camera looks along +Z
 * with Y up, aspect is height over width, and depth runs linearly from 0 at the near distance to 1
 * at the far one. Picking is verified by a round trip, sending a screen point out as a ray and
 * projecting a point on it back. The window aspect source is global, so tests that change it
 * restore the previous one.
 */
#include "math/Camera.h"
#include "support/MathTestSupport.h"
#include "math/Intersection3D.h"

#include "support/TestSupport.h"

using namespace Math;

namespace
{
// TestAspect takes no arguments, so the wanted aspect reaches it through this variable.
float g_aspect = 1.0f;
float TestAspect()
{
    return g_aspect;
}

// Installs a window aspect for one test and restores the previous source afterwards.
class ScopedWindowAspect
{
public:
    // Installing a source returns the one it replaces, which the destructor puts back.
    explicit ScopedWindowAspect(float heightOverWidth) : m_previous(SetWindowAspectSource(TestAspect))
    {
        g_aspect = heightOverWidth;
    }
    ~ScopedWindowAspect() { SetWindowAspectSource(m_previous); }

private:
    WindowAspectSource m_previous;
};

// Half of the default 45 degree field of view: tan(22.5 degrees), about 0.4142. At depth d the
// visible half width is d times this, and the half height is 0.75 of that at the default aspect.
const float kTanHalfFov = std::tan(45.0f * TwoPi / 360.0f * 0.5f);

// The world-to-camera matrix of a camera placed like an object at eye, looking at target.
Matrix43f ViewLookingAt(const Vector3f& eye, const Vector3f& target)
{
    Matrix43f frame;
    // LookAt yields the camera's own placement in the world, with the target ahead along +Z. The
    // view matrix is its inverse.
    Matrix43f::LookAt(frame, eye, target, Vector3f::UnitY());
    return frame.Invert();
}
} // namespace

TEST(Camera, DefaultsAndProjectionOfTheNearAndFarDistances)
{
    const Camera camera;
    EXPECT_EQ(camera.GetViewMatrix(), Matrix43f::Identity());
    EXPECT_EQ(camera.GetPosition(), Vector3f(0, 0, 0));
    EXPECT_EQ(camera.GetDirection(), Vector3f(0, 0, 1));
    EXPECT_EQ(camera.GetUp(), Vector3f(0, 1, 0));
    EXPECT_EQ(camera.GetNear(), 0.1f);
    EXPECT_EQ(camera.GetFar(), 1000.0f);
    EXPECT_NEAR(camera.GetFov(), 0.78539816f, 1e-7f);
    EXPECT_NEAR(camera.GetTanHalfFov(), kTanHalfFov, 1e-7f);
    EXPECT_EQ(camera.GetViewport().xmin, 0.0f);
    EXPECT_EQ(camera.GetViewport().xmax, 1.0f);
    EXPECT_EQ(camera.GetViewport().ymax, 1.0f);
    EXPECT_EQ(camera.GetAspect(), 0.75f);

    struct Case
    {
        Vector3f world, ndc;
    };
    // Points on the edge of view land on 1 or -1: at depth 10 the half width is 10 * kTanHalfFov,
    // so x becomes 1. Depth is linear, (10 - 0.1) / (1000 - 0.1), about 0.0099, not the usual
    // hyperbolic z.
    const Case cases[] = {
        {{0, 0, 0.1f}, {0, 0, 0}},
        {{0, 0, 1000}, {0, 0, 1}},
        {{kTanHalfFov * 10, 0, 10}, {1, 0, (10 - 0.1f) / 999.9f}},
        {{0, -0.75f * kTanHalfFov * 4, 4}, {0, -1, (4 - 0.1f) / 999.9f}},
        // Nearer than the near distance, or behind the camera: divided by the near distance.
        {{1, 0, 0.05f}, {1 / kTanHalfFov / 0.1f, 0, -0.05f / 999.9f}},
        {{0, 1, -5}, {0, 1 / (0.75f * kTanHalfFov) / 0.1f, -5.1f / 999.9f}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(test::Near(camera.Project(c.world), c.ndc, 1e-4f)) << c.world;
}

TEST(Camera, WindowAspectComesFromTheInstalledSource)
{
    struct Case
    {
        float heightOverWidth, windowAspect;
    };
    // Height over width is capped at 0.75: 720 / 1280 = 0.5625 passes unchanged, while a square or
    // upright window counts as 4:3.
    const Case cases[] = {
        {720.0f / 1280.0f, 0.5625f}, // wider than 4:3 keeps its own shape
        {768.0f / 1024.0f, 0.75f},
        {1.0f, 0.75f},
        {2.0f, 0.75f},
    };
    for (const Case& c : cases)
    {
        ScopedWindowAspect aspect(c.heightOverWidth);
        const Camera camera;
        EXPECT_EQ(camera.GetWindowAspect(), c.windowAspect) << c.heightOverWidth;
        EXPECT_EQ(camera.GetAspect(), c.windowAspect);
    }
    // Without a window, and after the source is removed, the headless aspect of 1.0 applies.
    const WindowAspectSource previous = SetWindowAspectSource(nullptr);
    // The cap also applies to the headless 1.0, hence 0.75.
    EXPECT_EQ(Camera().GetWindowAspect(), 0.75f);
    SetWindowAspectSource(previous);

    Camera camera;
    camera.SetWindowAspect(0.5f);
    EXPECT_EQ(camera.GetAspect(), 0.5f);
}

TEST(Camera, ViewMatrixGivesPositionDirectionAndUp)
{
    Camera camera;
    camera.SetViewMatrix(ViewLookingAt({4, 5, 6}, {14, 5, 6}));
    EXPECT_TRUE(test::Near(camera.GetPosition(), Vector3f(4, 5, 6)));
    EXPECT_TRUE(test::Near(camera.GetDirection(), Vector3f(1, 0, 0)));
    EXPECT_TRUE(test::Near(camera.GetUp(), Vector3f(0, 1, 0)));
    // The target lies 10 units straight ahead, so it falls in the centre at depth (10 - 0.1) /
    // 999.9.
    EXPECT_TRUE(test::Near(camera.Project({14, 5, 6}), Vector3f(0, 0, 9.9f / 999.9f)));
    // Camera right is world -Z here.
    EXPECT_TRUE(
        test::Near(camera.Project({14, 5, 6 - 10 * kTanHalfFov}), Vector3f(1, 0, 9.9f / 999.9f), 1e-4f));

    // Translating the view shifts every view-space position: the camera moves the other way.
    Camera moved;
    moved.Translate({1, 2, 3});
    EXPECT_EQ(moved.GetViewMatrix().GetTranslation(), Vector3f(1, 2, 3));
    EXPECT_EQ(moved.GetPosition(), Vector3f(-1, -2, -3));
    // Moving view space by -10 in z brings everything 10 units nearer, as if the camera had gone
    // 10 forward. It faces world +X, so x goes from 4 to 14.
    camera.Translate({0, 0, -10});
    EXPECT_TRUE(test::Near(camera.GetPosition(), Vector3f(14, 5, 6), 1e-4f));
}

TEST(Camera, SettersAssertOnNonPositiveValues)
{
    // Collects failed assertions so that the test can continue and count them.
    test::AssertCapture capture;
    Camera camera;
    camera.SetFov(0.0f);
    EXPECT_TRUE(capture.Saw("f > 0.0f"));
    camera.SetNear(-1.0f);
    camera.SetFar(0.0f);
    EXPECT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Saw("n > 0.0f"));

    // Without clearing, the three failures above would still count against the valid values below.
    capture.Clear();
    camera.SetFov(1.0f);
    camera.SetNear(2.0f);
    camera.SetFar(50.0f);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_NEAR(camera.GetTanHalfFov(), std::tan(0.5f), 1e-7f);
    EXPECT_EQ(camera.GetNear(), 2.0f);
    EXPECT_EQ(camera.GetFar(), 50.0f);
}

TEST(Camera, PickRaysProjectBackToTheScreenPoint)
{
    Camera camera;
    camera.SetViewMatrix(ViewLookingAt({1, 2, 3}, {-4, 0, 8}));

    Ray3f centre = camera.GetPickRay({0.5f, 0.5f});
    EXPECT_EQ(centre.origin, camera.GetPosition());
    EXPECT_TRUE(test::Near(centre.direction, camera.GetDirection().GetNormalized()));

    // Screen y grows downward, projected y upward.
    const Vector2f screens[] = {{0, 0}, {1, 0}, {0.25f, 0.9f}, {1, 1}, {0.6f, 0.3f}};
    for (const Vector2f& s : screens)
    {
        const Ray3f ray = camera.GetPickRay(s);
        EXPECT_TRUE(ray.direction.IsNormalized());
        // The distance of 50 is arbitrary within the near and far range, since points along one
        // pick ray share the same screen position. Screen (0.25, 0.9), for example, must come back
        // as (-0.5, -0.8).
        const Vector3f ndc = camera.Project(ray.origin + ray.direction * 50.0f);
        EXPECT_TRUE(test::Near(Vector2f(ndc.x, ndc.y), Vector2f(2 * s.x - 1, 1 - 2 * s.y), 1e-4f)) << s;
    }

    // Through the top-left corner of a default camera: left (-X) and up (+Y).
    const Ray3f corner = Camera().GetPickRay({0, 0});
    EXPECT_TRUE(test::Near(corner.direction, Vector3f(-kTanHalfFov, 0.75f * kTanHalfFov, 1).GetNormalized()));
}

TEST(Camera, PickFrustumHoldsWhatTheRectangleShowsUpToTheFarDistance)
{
    Camera camera;
    camera.SetViewMatrix(ViewLookingAt({1, 2, 3}, {-4, 0, 8}));
    const Vector3f eye = camera.GetPosition();
    const Vector3f dir = camera.GetDirection().GetNormalized();

    // The rectangle takes its bounds in pairs, minimum and maximum for one axis and then the
    // other, so this is the whole screen.
    const Frustumf all = camera.GetPickFrustum(Rect2f(0, 1, 0, 1));
    for (float distance : {0.5f, 10.0f, 500.0f, 999.0f})
        EXPECT_TRUE(Intersection::TestFrustumPoint(all, eye + dir * distance)) << distance;
    // Together with 999 above, this brackets the far distance of 1000.
    EXPECT_FALSE(Intersection::TestFrustumPoint(all, eye + dir * 1001.0f));
    EXPECT_FALSE(Intersection::TestFrustumPoint(all, eye - dir * 1.0f));
    // Plane 4 is the far plane. Its normal points back to the eye because plane normals face the
    // inside.
    EXPECT_TRUE(test::Near(all.GetPlane(4).XYZ(), -dir));

    // A quarter of the screen: what lies through its middle, not what lies through another quarter.
    const Frustumf quarter = camera.GetPickFrustum(Rect2f(0.5f, 1, 0.5f, 1));
    // Gives a world point 20 units out behind a screen position, well within the far distance, so
    // that only the side planes decide the results below.
    auto through = [&](float x, float y)
    {
        const Ray3f ray = camera.GetPickRay({x, y});
        return ray.origin + ray.direction * 20.0f;
    };
    EXPECT_TRUE(Intersection::TestFrustumPoint(quarter, through(0.75f, 0.75f)));
    EXPECT_TRUE(Intersection::TestFrustumPoint(quarter, through(0.95f, 0.55f)));
    EXPECT_FALSE(Intersection::TestFrustumPoint(quarter, through(0.25f, 0.75f)));
    EXPECT_FALSE(Intersection::TestFrustumPoint(quarter, through(0.75f, 0.25f)));
    // Just past the right edge of the screen, which is also the right edge of the quarter.
    EXPECT_FALSE(Intersection::TestFrustumPoint(quarter, through(1.05f, 0.75f)));
}

TEST(Frustumf, DefaultPlanesAndPlaneAccess)
{
    Frustumf frustum;
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        EXPECT_EQ(frustum.GetPlane(i), Vector4f(0, 1, 0, 0));

    const Vector4f planes[5] = {{1, 0, 0, 1}, {-1, 0, 0, 2}, {0, 1, 0, 3}, {0, -1, 0, 4}, {0, 0, -1, 5}};
    // Each offset is added to the plane's fourth component and leaves the normal alone: 1 + 0.5 =
    // 1.5, 3 - 1 = 2 and 5 + 10 = 15.
    const float offsets[5] = {0.5f, 0, -1, 0, 10};
    frustum.SetPlanes(planes, offsets);
    EXPECT_EQ(frustum.GetPlane(0), Vector4f(1, 0, 0, 1.5f));
    EXPECT_EQ(frustum.GetPlane(2), Vector4f(0, 1, 0, 2));
    EXPECT_EQ(frustum.GetPlane(4), Vector4f(0, 0, -1, 15));

    test::AssertCapture capture;
    // Valid indices are 0 to 4, so 5 is the first one that must assert.
    frustum.GetPlane(5);
    EXPECT_TRUE(capture.Saw("planeIndex < Frustumf::NUM_PLANES"));
}

TEST(Frustumf, ParallelBuilderMakesAColumnClosedAtTheOrigin)
{
    // The corners go round the square from top left through top right and bottom right to bottom
    // left. The side planes come out as right, left, top and bottom, each facing inward.
    const Vector3f corners[4] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    const Frustumf column({0, 0, 0}, corners, 1.0f, 2.0f, true);
    EXPECT_TRUE(test::Near(column.GetPlane(0), Vector4f(-1, 0, 0, 1)));
    EXPECT_TRUE(test::Near(column.GetPlane(1), Vector4f(1, 0, 0, 1)));
    EXPECT_TRUE(test::Near(column.GetPlane(2), Vector4f(0, -1, 0, 1)));
    EXPECT_TRUE(test::Near(column.GetPlane(3), Vector4f(0, 1, 0, 1)));
    EXPECT_TRUE(test::Near(column.GetPlane(4), Vector4f(0, 0, -1, 0)));
    // Plane 4 keeps z at or below 0 and nothing bounds the other end, so a point 500 units down -Z
    // is still inside. At z = 0.5 the plane gives -0.5, which is outside.
    EXPECT_TRUE(Intersection::TestFrustumPoint(column, {0.9f, -0.9f, -500}));
    EXPECT_FALSE(Intersection::TestFrustumPoint(column, {0, 0, 0.5f}));
    EXPECT_FALSE(Intersection::TestFrustumPoint(column, {1.5f, 0, -1}));

    // Build on an existing frustum replaces the planes.
    Frustumf rebuilt;
    rebuilt.Build({0, 0, 0}, corners, 1.0f, 2.0f, true);
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        EXPECT_EQ(rebuilt.GetPlane(i), column.GetPlane(i));
}
