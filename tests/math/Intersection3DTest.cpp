/*
 * Checks the space intersection functions: plane sides, frustum culling, boxes, spheres, cones,
 * triangles, and the crossing points of rays and segments. Cases sit in tables with results worked
 * out by hand, many of them close to a limit, so that tolerances and the treatment of contact are
 * fixed. The box-shaped frustum and the unit and diamond boxes are shared, which makes expected
 * values easy to derive from coordinates. Several functions are deliberately pinned where they
 * differ from exact geometry, such as culling near a frustum corner or rays that start inside a
 * sphere.
 */
#include "math/Intersection3D.h"
#include "support/MathTestSupport.h"
#include "math/Camera.h"

#include <limits>

using namespace Math;
using namespace Intersection;

namespace
{
// The box |x| <= 1, |y| <= 1, z <= 10 as a frustum: sides x+, x-, y+, y-, then the far plane.
Frustumf BoxFrustum()
{
    // A point is inside a plane (n, d) when n.p + d is not negative, so the normals point inwards:
    // the first plane gives 1 - x >= 0, that is x <= 1. There is no near plane among the five, so
    // the shape is open towards negative z. The tests below rely on this order, with index 0 as x+
    // and index 2 as y+.
    const Vector4f planes[5] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, -1, 10}};
    const float offsets[5] = {};
    Frustumf f;
    f.SetPlanes(planes, offsets);
    return f;
}

const OBBf kUnitBox({0, 0, 0}, {1, 1, 1}, Matrix3f::Identity());
// Turned about z, this box reaches sqrt(2) along x and y but still 1 along z.
const OBBf kDiamond({0, 0, 0}, {1, 1, 1}, Matrix3f::MakeRotationZ(QuarterPi));
} // namespace

// A result of +0 counts as in front and -0 as behind, which a plain comparison with zero could not
// tell apart. In the second case each product is -0 and so is d, so the sum stays -0. With d = +0
// the sum becomes +0 and the same point is in front.
TEST(Intersection3D, PlaneSideIsDecidedByTheSignBit)
{
    struct Case
    {
        Vector4f plane;
        Vector3f point;
        bool inFront;
    };
    const Case cases[] = {
        {{0, 1, 0, 0}, {5, 0, 5}, true},         // n.p + d = +0
        {{-1, -1, -1, -0.0f}, {0, 0, 0}, false}, // every term -0: the sum is -0
        {{-1, -1, -1, 0.0f}, {0, 0, 0}, true},   {{0, 1, 0, -2}, {0, 1.999f, 0}, false},
        {{0, 1, 0, -2}, {0, 2.001f, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestPlanePoint(c.plane, c.point), c.inFront) << c.plane << " " << c.point;
}

TEST(Intersection3D, WhichSideReportsWhollyInFrontBehindOrTouching)
{
    const Vector4f plane(0, 1, 0, 0);
    struct Case
    {
        float y, r;
        int side;
    };
    // The sphere is on one side only when its distance exceeds the radius. At y = 1 and r = 1 it
    // touches, which gives 0, as does a sphere of radius 0 lying on the plane.
    const Case cases[] = {{5, 1, 1}, {-5, 1, -1}, {0.5f, 1, 0}, {-1, 1, 0}, {1, 1, 0}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        const Spheref sphere({3, c.y, -2}, c.r);
        EXPECT_EQ(WhichSide(plane, sphere), c.side) << c.y << " " << c.r;
        EXPECT_EQ(TestPlaneSphereSeparated(plane, sphere), c.side != 0) << c.y << " " << c.r;
    }
}

TEST(Intersection3D, FrustumCullingIsConservative)
{
    const Frustumf f = BoxFrustum();
    // This corner lies on three planes at once, so it passes only because the boundary belongs to
    // the frustum.
    EXPECT_TRUE(TestFrustumPoint(f, {1, -1, 10}));
    EXPECT_FALSE(TestFrustumPoint(f, {1.001f, 0, 0}));

    struct SphereCase
    {
        Vector3f centre;
        float r;
        bool visible;
    };
    // The last sphere is 0.6 beyond both x+ and y+, less than its radius of 0.8, so neither plane
    // rejects it. Its distance to the edge at (1, 1) is 0.6 * 1.414 = 0.85, so it is really
    // outside: culling may keep a hidden sphere.
    const SphereCase spheres[] = {
        {{0, 0, 0}, 0.5f, true},       {{-2, 0, 0}, 1.0f, true}, // touches the x- plane from behind
        {{-2.5f, 0, 0}, 1.0f, false},  {{0, 0, 11.5f}, 1.0f, false},
        {{1.6f, 1.6f, 0}, 0.8f, true}, // outside near a corner, yet in front of each plane on its own
    };
    for (const SphereCase& c : spheres)
        EXPECT_EQ(TestFrustumSphere(f, Spheref(c.centre, c.r)), c.visible) << c.centre;

    struct BoxCase
    {
        AABBf box;
        bool visible;
    };
    const BoxCase boxes[] = {
        {AABBf({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}), true},
        {AABBf({0.5f, -3, 0}, {4, 3, 1}), true},
        {AABBf({1, 0, 0}, {2, 1, 1}), true}, // touching
        {AABBf({1.5f, 0, 0}, {2, 1, 1}), false},
        {AABBf({0, 0, 10.5f}, {1, 1, 12}), false},
    };
    for (const BoxCase& c : boxes)
        EXPECT_EQ(TestFrustumAABB(f, c.box), c.visible) << c.box.min;

    struct OBBCase
    {
        Vector3f centre;
        bool visible;
    };
    // A unit box turned 45 degrees reaches sqrt(2) along x.
    const OBBCase obbs[] = {{{0, 0, 0}, true},     {{2.2f, 0, 0}, true},   {{2.5f, 0, 0}, false},
                            {{0, -2.3f, 0}, true}, {{0, -2.5f, 0}, false}, {{0, 0, 11.1f}, false}};
    // With the frustum side at 1, the limit for the centre is 1 + 1.414 = 2.414 in x and y, so 2.2
    // and 2.3 stay and 2.5 goes. Along z the reach is only 1, so 11.1 is beyond the limit of 11.
    for (const OBBCase& c : obbs)
        EXPECT_EQ(TestFrustumOBB(f, OBBf(c.centre, {1, 1, 1}, kDiamond.GetOrientation())), c.visible)
            << c.centre;
}

TEST(Intersection3D, FrustumBoxTestRejectsAnUnusableFirstPlane)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // The first plane is x >= -1 scaled by 2e7, which the unit box satisfies, so its rejection
    // comes from the size of the components and not from the geometry.
    const Vector4f badPlanes[] = {
        {2e7f, 0, 0, 2e7f}, {kNaN, 0, 0, 1}, {0, std::numeric_limits<float>::infinity(), 0, 1}};
    for (const Vector4f& bad : badPlanes)
    {
        // A fresh frustum for each pass keeps the other four planes usable, so only plane 0 can
        // cause the rejection.
        Frustumf f = BoxFrustum();
        f.GetPlane(0) = bad;
        EXPECT_FALSE(TestFrustumOBB(f, kUnitBox)) << bad;
    }
    // Large negative components are not screened.
    Frustumf f = BoxFrustum();
    // This is x <= 1 scaled by 2e7. It has the same magnitude as the rejected plane but a negative
    // x, and the box passes.
    f.GetPlane(0) = Vector4f(-2e7f, 0, 0, 2e7f);
    EXPECT_TRUE(TestFrustumOBB(f, kUnitBox));
}

TEST(Intersection3D, BoxesAgainstPointsBoxesAndSegments)
{
    // The boxes share only the corner (1, 1, 1), and that counts as an overlap.
    EXPECT_TRUE(TestAABBAABB(AABBf({0, 0, 0}, {1, 1, 1}), AABBf({1, 1, 1}, {2, 2, 2})));
    EXPECT_FALSE(TestAABBAABB(AABBf({0, 0, 0}, {1, 1, 1}), AABBf({1, 1, 1.01f}, {2, 2, 2})));

    EXPECT_TRUE(TestOBBPoint(kUnitBox, {1, -1, 1}));
    EXPECT_TRUE(TestOBBPoint(kDiamond, {1.4f, 0, 0}));
    // Along the diamond's diagonal axis the point is at 1.8 * 0.7071 = 1.27, beyond the half
    // extent of 1.
    EXPECT_FALSE(TestOBBPoint(kDiamond, {0.9f, 0.9f, 0}));

    struct SegmentCase
    {
        Vector3f start, end;
        bool hits;
    };
    const SegmentCase segments[] = {
        {{-0.5f, 0, 0}, {0.5f, 0.2f, 0}, true}, // wholly inside
        {{-3, 0, 0}, {3, 0.5f, 0}, true},       // through
        {{2, 0, 0}, {3, 1, 5}, false},          // both beyond x
        {{-2, 1.5f, 0}, {1.5f, -2, 0}, true},   // across a corner region, through the box
        {{0, 3, 0}, {3, 0, 0}, false},          // past the corner, outside
    };
    for (const SegmentCase& c : segments)
    {
        // Segment3f takes a start and a delta, not two end points. The same segment goes to the
        // AABB and to an unturned OBB of equal size, so the two tests must agree.
        const Segment3f s(c.start, c.end - c.start);
        EXPECT_EQ(TestAABBSegment(AABBf({-1, -1, -1}, {1, 1, 1}), s), c.hits) << c.start << c.end;
        EXPECT_EQ(TestOBBSegment(kUnitBox, s), c.hits) << c.start << c.end;
    }
    // The diamond reaches (1.41, 0, 0) but not (1, 1, 0).
    EXPECT_TRUE(TestOBBSegment(kDiamond, Segment3f({1.3f, -1, 0}, {0, 2, 0})));
    EXPECT_FALSE(TestOBBSegment(kDiamond, Segment3f({0.9f, 0.9f, -1}, {0, 0, 2})));
}

TEST(Intersection3D, OrientedBoxesSeparateAlongFaceAndEdgeAxes)
{
    // Along x the boxes reach 1 + 1.414 = 2.414 together, so a centre at 2.3 overlaps and one at
    // 2.5 does not.
    EXPECT_TRUE(TestOBBOBB(kUnitBox, OBBf({2.3f, 0, 0}, {1, 1, 1}, kDiamond.GetOrientation())));
    EXPECT_FALSE(TestOBBOBB(kUnitBox, OBBf({2.5f, 0, 0}, {1, 1, 1}, kDiamond.GetOrientation())));
    EXPECT_FALSE(TestOBBOBB(kUnitBox, OBBf({0, 0, 2.1f}, {1, 1, 1}, Matrix3f::Identity())));

    // Two thin rods with diamond sections, crossing at right angles: only their ridges, along x and
    // along y, can separate them, so the separating axis is x cross y.
    const OBBf rodX({0, 0, 0}, {10, 0.1f, 0.1f}, Matrix3f::MakeRotationX(QuarterPi));
    const float c = std::sqrt(0.5f);
    // A turn of 45 degrees about y, which leaves the long axis along y. Each rod then reaches 0.1
    // * 1.414 = 0.141 along z, 0.283 together, so 0.27 overlaps and 0.3 is clear.
    const Matrix3f turnedY({c, 0, -c}, {0, 1, 0}, {c, 0, c});
    EXPECT_TRUE(TestOBBOBB(rodX, OBBf({0, 0, 0.27f}, {0.1f, 10, 0.1f}, turnedY)));
    EXPECT_FALSE(TestOBBOBB(rodX, OBBf({0, 0, 0.3f}, {0.1f, 10, 0.1f}, turnedY)));
}

TEST(Intersection3D, SpheresRaysAndCones)
{
    EXPECT_TRUE(TestSphereSphere(Spheref({0, 0, 0}, 1), Spheref({3, 0, 0}, 2)));
    EXPECT_FALSE(TestSphereSphere(Spheref({0, 0, 0}, 1), Spheref({3.01f, 0, 0}, 2)));

    const AABBf cube({0, 0, 0}, {1, 1, 1});
    // The nearest cube point is (1, 1, 0.5), at distance 1.4142, between the radii 1.41 and 1.42.
    EXPECT_FALSE(TestAABBSphere(cube, Spheref({2, 2, 0.5f}, 1.41f)));
    EXPECT_TRUE(TestAABBSphere(cube, Spheref({2, 2, 0.5f}, 1.42f)));
    EXPECT_TRUE(TestAABBSphere(cube, Spheref({0.5f, 0.5f, 0.5f}, 0.1f)));
    // The sphere's centre is 1.414 along the diamond's diagonal axis, so it is 0.414 from the
    // face, between 0.4 and 0.42.
    EXPECT_FALSE(TestOBBSphere(kDiamond, Spheref({1, 1, 0}, 0.4f)));
    EXPECT_TRUE(TestOBBSphere(kDiamond, Spheref({1, 1, 0}, 0.42f)));

    const Spheref unit({0, 0, 0}, 1);
    // The direction has length 2, so the test must give the right answer without a unit direction.
    EXPECT_TRUE(TestRaySphere(Ray3f({-5, 0.9f, 0}, {2, 0, 0}), unit));
    EXPECT_FALSE(TestRaySphere(Ray3f({-5, 1.1f, 0}, {2, 0, 0}), unit));
    // A ray that heads away from the centre is a miss even from inside, unlike TestRay2fCircle in
    // the plane, which reports a hit.
    EXPECT_FALSE(TestRaySphere(Ray3f({0.5f, 0, 0}, {1, 0, 0}), unit)); // inside, pointing away
    EXPECT_TRUE(TestRaySphere(Ray3f({0.5f, 0, 0}, {-1, 0, 0}), unit));

    // The angle is measured from the axis to the surface, so at z = 10 the cone has radius 10 *
    // tan 30 = 5.77. A centre at x = 6.8127 is (6.8127 - 5.7735) * cos 30 = 0.9 from the surface,
    // which a radius of 1 still reaches.
    const Cone3f cone({0, 0, 0}, {0, 0, 1}, TwoPi / 12.0f, 100.0f); // 30 degrees
    struct Case
    {
        Vector3f centre;
        float r;
        bool hits;
    };
    const Case cases[] = {
        {{0, 0, 10}, 1, true},        {{10, 0, 1}, 1, false},
        {{6.8127f, 0, 10}, 1, true},  // 0.9 outside the surface
        {{7.0437f, 0, 10}, 1, false}, // 1.1 outside the surface
        {{0, 0, -5}, 1, false},       // behind the vertex
        {{0, 0, -0.5f}, 1, true},     // behind, but reaching the vertex
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestConeSphere(cone, Spheref(c.centre, c.r)), c.hits) << c.centre;
}

TEST(Intersection3D, RayOBBReportsTheEntryOrTheExitFromInside)
{
    struct Case
    {
        OBBf box;
        Ray3f ray;
        bool hits;
        Vector3f point;
    };
    const Case cases[] = {
        {kUnitBox, Ray3f({0, 0.5f, 0.25f}, {1, 0, 0}), true, {1, 0.5f, 0.25f}},
        {kUnitBox, Ray3f({-5, 0, 0}, {1, 0, 0}), true, {-1, 0, 0}},
        {kUnitBox, Ray3f({-5, 0.5f, 0}, {1, 0, 0}), true, {-1, 0.5f, 0}}, // parallel, inside two slabs
        {kUnitBox, Ray3f({-5, 0, 0}, {-1, 0, 0}), false, {}},
        // Parallel to a slab and outside it: a miss.
        {kUnitBox, Ray3f({0, 5, 0}, {1, 0, 0}), false, {}},
        {kUnitBox, Ray3f({-5, 0, 1.5f}, {1, 0, 0}), false, {}},
        {kDiamond, Ray3f({-5, 0, 0}, {1, 0, 0}), true, {-std::sqrt(2.0f), 0, 0}},
        {OBBf({10, 0, 0}, {1, 2, 3}, Matrix3f::Identity()), Ray3f({0, 0, 0}, {1, 0, 0}), true, {9, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // The marker value shows that a miss leaves the point untouched.
        Vector3f point(99, 99, 99);
        EXPECT_EQ(RayOBB(c.box, c.ray, point), c.hits) << c.ray.origin << c.ray.direction;
        if (c.hits)
            EXPECT_TRUE(test::Near(point, c.point)) << c.ray.origin;
        else
            EXPECT_EQ(point, Vector3f(99, 99, 99));
    }
}

TEST(Intersection3D, SegmentCrossingsOfAnOrientedBox)
{
    struct Case
    {
        Vector3f start, end;
        bool solid;
        bool result;
        int quantity;
        float t0, t1;
    };
    // The quantity counts crossings of the surface, while t0 and t1 bound the part of the segment
    // inside the box. From -3 to 3 the entry is at 2/6 = 1/3 and the exit at 4/6 = 2/3. A segment
    // wholly inside has no crossings and keeps 0 and 1. The solid flag then decides whether that
    // counts as a hit, so a true result does not promise a point.
    const Case cases[] = {
        {{-3, 0, 0}, {3, 0, 0}, false, true, 2, 1.0f / 3, 2.0f / 3},
        {{0, 0, 0}, {4, 0, 0}, false, true, 1, 0, 0.25f},     // exit only
        {{-3, 0, 0}, {0, 0, 0}, false, true, 1, 2.0f / 3, 1}, // entry only
        {{-0.5f, 0, 0}, {0.5f, 0, 0}, false, false, 0, 0, 1}, // inside the hollow box
        {{-0.5f, 0, 0}, {0.5f, 0, 0}, true, true, 0, 0, 1},   // inside the solid box
        {{-3, 2, 0}, {3, 2, 0}, false, false, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        const Segment3f segment(c.start, c.end - c.start);
        int quantity = -1;
        Vector3f points[2];
        float t0 = -1, t1 = -1;
        EXPECT_EQ(FindSegmentOBB(kUnitBox, segment, quantity, points, &t0, &t1, c.solid), c.result)
            << c.start;
        EXPECT_EQ(quantity, c.quantity) << c.start;
        if (c.result)
        {
            EXPECT_NEAR(t0, c.t0, 1e-6f);
            EXPECT_NEAR(t1, c.t1, 1e-6f);
        }
        if (c.quantity == 2)
        {
            EXPECT_TRUE(test::Near(points[0], c.start + (c.end - c.start) * c.t0));
            EXPECT_TRUE(test::Near(points[1], c.start + (c.end - c.start) * c.t1));
        }
        else if (c.quantity == 1)
        {
            // With one crossing, the point belongs to the end that was clipped: t0 if the segment
            // enters the box, otherwise t1. For the exit-only case t0 is 0, so t1 = 0.25 gives (1,
            // 0, 0).
            EXPECT_TRUE(test::Near(points[0], c.start + (c.end - c.start) * (c.t0 > 0 ? c.t0 : c.t1)));
        }
        // The form without the flag is the hollow box, true when there is a crossing.
        if (!c.solid)
        {
            EXPECT_EQ(FindSegmentOBB(kUnitBox, segment, quantity, points), c.quantity > 0);
        }
    }

    float distance = -1;
    EXPECT_TRUE(SegmentOBBDistance(kUnitBox, Segment3f({-5, 0, 0}, {10, 0, 0}), distance));
    // The result is a length, not a fraction of the segment: from x = -5 to the face at -1 is 4
    // units, which is 0.4 of the delta. A start inside the box gives 0.
    EXPECT_FLOAT_EQ(distance, 4.0f);
    EXPECT_TRUE(SegmentOBBDistance(kUnitBox, Segment3f({0, 0, 0}, {10, 0, 0}), distance));
    EXPECT_EQ(distance, 0.0f);
    EXPECT_FALSE(SegmentOBBDistance(kUnitBox, Segment3f({-5, 3, 0}, {10, 0, 0}), distance));
}

TEST(Intersection3D, RaysAndSegmentsAgainstPlanes)
{
    const Vector4f plane(0, 1, 0, -2); // y = 2
    Vector3f point;
    EXPECT_TRUE(RayPlane(plane, Ray3f({1, 0, 1}, {0, 2, 0}), point));
    EXPECT_EQ(point, Vector3f(1, 2, 1));
    EXPECT_FALSE(RayPlane(plane, Ray3f({1, 0, 1}, {0, -1, 0}), point));
    // This ray would meet y = 2 after about 50000 units but is treated as parallel, while the
    // slightly steeper one below is accepted. The limit on the slope lies between 4e-5 and 6e-5.
    EXPECT_FALSE(RayPlane(plane, Ray3f({0, 0, 0}, {1, 4e-5f, 0}), point));
    EXPECT_TRUE(RayPlane(plane, Ray3f({0, 0, 0}, {1, 6e-5f, 0}), point));

    const Vector4f ground(0, 1, 0, 0);
    EXPECT_TRUE(SegmentPlane(ground, Segment3f({0, -1e-6f, 0}, {1, 2e-6f, 0}), point));
    EXPECT_TRUE(test::Near(point, Vector3f(0.5f, 0, 0)));
    // The end points do lie on opposite sides, with a crossing at t = 0.2, but a change in height
    // of 5e-7 is taken as parallel. The 2e-6 above is enough.
    EXPECT_FALSE(SegmentPlane(ground, Segment3f({0, -1e-7f, 0}, {1, 5e-7f, 0}), point));
    EXPECT_FALSE(SegmentPlane(ground, Segment3f({0, 1, 0}, {0, 0.5f, 0}), point));
    // The segment ends exactly on the plane, at t = 1, and the end point belongs to it.
    EXPECT_TRUE(SegmentPlane(ground, Segment3f({0, 1, 0}, {2, -1, 0}), point));
    EXPECT_EQ(point, Vector3f(2, 0, 0));
    EXPECT_EQ(PlaneDistance(plane, {7, 5, 7}), 3.0f);
}

TEST(Intersection3D, RaysAndSegmentsAgainstTriangles)
{
    // A Triangle3f is a corner followed by two edge vectors, not three corners. A hit is origin +
    // u * e0 + v * e1 with u and v not negative and u + v at most 1.
    const Triangle3f tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case
    {
        Vector3f origin, direction;
        bool hits;
        float t;
    };
    const Case cases[] = {
        {{0.25f, 0.25f, 1}, {0, 0, -1}, true, 1},
        {{1, 0, 1}, {0, 0, -1}, true, 1},           // the vertex u = 1, v = 0
        {{0.5f, 0.5001f, 1}, {0, 0, -1}, false, 0}, // u + v just above 1
        {{0.25f, 0.25f, -1}, {0, 0, -1}, false, 0}, // behind the origin
        {{0.25f, 0.25f, 1}, {1, 0, 0}, false, 0},   // parallel
        {{0.25f, 0.25f, -2}, {0, 0, 1}, true, 2},   // from the back
    };
    for (const Case& c : cases)
    {
        Vector3f point;
        float t = -1;
        EXPECT_EQ(RayTriangle(Ray3f(c.origin, c.direction), tri, point, &t), c.hits) << c.origin;
        if (c.hits)
        {
            EXPECT_FLOAT_EQ(t, c.t);
            EXPECT_TRUE(test::Near(point, c.origin + c.direction * c.t));
        }
    }
    Vector3f point;
    float t;
    EXPECT_FALSE(SegmentTriangle(Segment3f({0.25f, 0.25f, 1}, {0, 0, -0.5f}), tri, point));
    // The reported t is a fraction of the delta: one unit down out of two gives 0.5.
    EXPECT_TRUE(SegmentTriangle(Segment3f({0.25f, 0.25f, 1}, {0, 0, -2}), tri, point, &t));
    EXPECT_FLOAT_EQ(t, 0.5f);
    // The normal of this triangle is +z, so a ray going down meets the front. The same spot
    // reached from below is refused here, though RayTriangle accepts it.
    EXPECT_TRUE(RayTriangleFrontFace(Ray3f({0.25f, 0.25f, 1}, {0, 0, -1}), tri, point));
    EXPECT_FALSE(RayTriangleFrontFace(Ray3f({0.25f, 0.25f, -2}, {0, 0, 1}), tri, point));
    // The edges crossed in order, (0, 0, 3) x (3, 0, 0) = (0, 9, 0), give +y at unit length.
    // Swapping the edges would flip the normal and with it the front face.
    EXPECT_EQ(TriangleNormal(Triangle3f{{5, 5, 5}, {0, 0, 3}, {3, 0, 0}}), Vector3f(0, 1, 0));
}

TEST(Intersection3D, RaySphereGivesTheEntryOrTheOriginWhenInside)
{
    const Spheref unit({0, 0, 0}, 1);
    struct Case
    {
        Vector3f origin, direction;
        bool hits;
        float t;
    };
    // The reported t is not one fixed root. From outside it is the entry, 5 - 1 = 4. From the
    // surface, heading inwards, it is the far side at 2. From the centre it is 0, and not the exit
    // at 1.
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 0}, true, 0},  // from the centre
        {{-5, 0, 0}, {1, 0, 0}, true, 4}, // entry
        {{-1, 0, 0}, {1, 0, 0}, true, 2}, // on the surface: the far side
        {{-5, 0, 0}, {-1, 0, 0}, false, 0},  {{-5, 1.01f, 0}, {1, 0, 0}, false, 0},
        {{0.5f, 0, 0}, {1, 0, 0}, false, 0}, // inside, but pointing away from the centre
    };
    for (const Case& c : cases)
    {
        Vector3f point;
        float t = -1;
        EXPECT_EQ(RaySphere(Ray3f(c.origin, c.direction), unit, point, &t), c.hits)
            << c.origin << c.direction;
        if (c.hits)
        {
            EXPECT_FLOAT_EQ(t, c.t);
            EXPECT_TRUE(test::Near(point, c.origin + c.direction * c.t));
        }
    }
}

TEST(Intersection3D, ClosestPointsOfSkewLinesAndParallelOnes)
{
    Vector3f a, b;
    float ta, tb;
    EXPECT_TRUE(
        ClosestPointsLines(Ray3f({0, 0, 0}, {1, 0, 0}), Ray3f({2, 3, -1}, {0, 0, 2}), a, b, &ta, &tb));
    EXPECT_TRUE(test::Near(a, Vector3f(2, 0, 0)));
    EXPECT_TRUE(test::Near(b, Vector3f(2, 3, 0)));
    EXPECT_FLOAT_EQ(ta, 2.0f);
    // The parameter is in units of the direction, whose length is 2, so moving one unit from z =
    // -1 to z = 0 gives 0.5.
    EXPECT_FLOAT_EQ(tb, 0.5f);
    EXPECT_FALSE(ClosestPointsLines(Ray3f({0, 0, 0}, {1, 1, 0}), Ray3f({0, 5, 0}, {-2, -2, 0}), a, b));
    // These lines are perpendicular, yet the call fails because the second direction is only 1e-7
    // long. Very short directions are turned away along with parallel ones.
    EXPECT_FALSE(ClosestPointsLines(Ray3f({0, 0, 0}, {1, 0, 0}), Ray3f({0, 5, 0}, {0, 1e-7f, 0}), a, b));
}

TEST(Intersection3D, FrustumSegmentTestsPlanesOneAtATime)
{
    const Frustumf f = BoxFrustum();
    struct Case
    {
        Vector3f start, end;
        bool passes;
    };
    // A segment is rejected only when both of its ends are behind the same plane. The fourth case
    // runs along x + y = 2.1, outside the corner at (1, 1), but has one end in front of each side
    // plane, so it passes.
    const Case cases[] = {
        {{0, 0, 0}, {0.5f, 0.5f, 5}, true},
        {{0, 0, 0}, {5, 0, 0}, true},
        {{2, 0, 0}, {3, 0, 5}, false},
        {{0.5f, 1.6f, 0}, {1.6f, 0.5f, 0}, true}, // passes outside a corner, crossing each plane
        {{1.5f, 3, 0}, {3, 1.5f, 0}, false},
        {{0, 0, 0}, {0, 0, 20}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestFrustumSegment(f, Segment3f(c.start, c.end - c.start)), c.passes) << c.start << c.end;
}

TEST(Intersection3D, FindFrustumSegmentFindsTheExitInsideTheFrustum)
{
    const Frustumf f = BoxFrustum();
    Vector3f point;
    // The segment meets x = 1 at t = 1/3, where y is 0.5 and still inside, so that crossing is the
    // exit.
    EXPECT_TRUE(FindFrustumSegment(f, Segment3f({0, 0, 0}, {3, 1.5f, 0}), point));
    EXPECT_TRUE(test::Near(point, Vector3f(1, 0.5f, 0)));
    // The crossing with plane 0 lies outside plane 2; the crossing with plane 2 is the answer.
    EXPECT_TRUE(FindFrustumSegment(f, Segment3f({0, 0, 0}, {1.5f, 3, 0}), point));
    // At x = 1 the segment is already at y = 2, which is outside, while at y = 1 it is at x = 0.5.
    EXPECT_TRUE(test::Near(point, Vector3f(0.5f, 1, 0)));
    EXPECT_FALSE(FindFrustumSegment(f, Segment3f({5, 5, 0}, {1, 1, 0}), point));
    // A segment that stays inside crosses no plane, so the result is false. A false result
    // therefore does not mean that the segment lies outside.
    EXPECT_FALSE(FindFrustumSegment(f, Segment3f({0, 0, 0}, {0.5f, 0, 0}), point));

    // Plane 0 cannot be crossed (too shallow), so its stale point must not count as a crossing.
    point = Vector3f(0, 0, 0);
    // The point was set to the origin because that lies inside the frustum: if a failed plane 0
    // test were taken as a crossing, the old value would pass the check against the other planes.
    // The real exit is at y = 1, with t = 0.5 / 2 = 0.25.
    EXPECT_TRUE(FindFrustumSegment(f, Segment3f({1 - 2e-7f, 0.5f, 0}, {5e-7f, 2, 0}), point));
    EXPECT_TRUE(test::Near(point, Vector3f(1, 1, 0)));

    // A crossing rounded just behind its own plane still counts: about a third of these are.
    Camera camera;
    const Frustumf view = camera.GetPickFrustum(Rect2f(0, 1, 0, 1));
    for (int i = 1; i <= 100; ++i)
    {
        // The starts have x from -0.99 to 0 and the ends from 40.7 to 110, so the segments leave
        // sideways towards +x, and the distance check below expects the exit on plane 0.
        const Vector3f start(0.01f * float(i) - 1, 0.3f, 5.0f + 0.1f * float(i));
        const Vector3f end(40.0f + 0.7f * float(i), -3.0f + 0.05f * float(i), 10.0f + 0.3f * float(i));
        EXPECT_TRUE(FindFrustumSegment(view, Segment3f(start, end - start), point)) << i;
        EXPECT_NEAR(PlaneDistance(view.GetPlane(0), point), 0.0f, 1e-5f);
    }
}
