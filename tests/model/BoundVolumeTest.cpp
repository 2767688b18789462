/*
 * Tests BoundVolume, which pairs an oriented box with a sphere and a valid flag, and the "BVOL"
 * chunk that stores it. The first half builds volumes from boxes, spheres and points, then merges,
 * transforms, scales, queries and draws them. The second half compares written chunks byte by
 * byte, reads hand-made ones of several versions, and feeds in broken ones. Two rules run through
 * it all: an invalid volume must not be queried, and a read that yields no box leaves the target
 * volume untouched. The sphere is not stored, so reading rebuilds it from the box.
 */
#include "model/BoundVolume.h"

#include "filesystem/Chunky.h"
#include "math/DebugRender.h"
#include "support/ChunkyBuilder.h"
#include "support/MathTestSupport.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using Math::Matrix3f;
using Math::Matrix43f;
using Math::Vector3f;

namespace
{
// The sphere is listed apart from the box because it can't always be derived from it: a volume set
// from a sphere keeps that radius, not the larger one around its box.
struct Expected
{
    Vector3f centre;
    Vector3f scale;
    Matrix3f orientation;
    Vector3f sphereCentre;
    float radius;
};

// Exact comparison of every field of a valid volume.
::testing::AssertionResult Is(const BoundVolume& bv, const Expected& e)
{
    // Validity has to come first, since GetOBB and GetSphere assert on an invalid volume and would
    // add to the count of an active capture.
    if (!bv.IsValid())
        return ::testing::AssertionFailure() << "invalid volume";
    const OBBf& box = bv.GetOBB();
    const Spheref& sphere = bv.GetSphere();
    if (box.GetCentre() == e.centre && box.GetScale() == e.scale && box.GetOrientation() == e.orientation &&
        sphere.GetCentre() == e.sphereCentre && sphere.GetRadius() == e.radius)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "box " << box.GetCentre() << " " << box.GetScale() << " " << box.GetOrientation() << ", sphere "
           << sphere.GetCentre() << " " << sphere.GetRadius();
}

// The scale holds half extents, so {0.5, 0.5, 0.5} makes a cube with sides of 1.
BoundVolume FromOBB(const Vector3f& centre, const Vector3f& scale,
                    const Matrix3f& orientation = Matrix3f::Identity())
{
    BoundVolume bv;
    bv.SetFromOBB(OBBf(centre, scale, orientation));
    return bv;
}

BoundVolume FromSphere(const Vector3f& centre, float radius)
{
    BoundVolume bv;
    bv.SetFromSphere(Spheref(centre, radius));
    return bv;
}

// A quarter turn about Z: x to y, y to -x.
const Matrix3f kQuarterZ({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
} // namespace

TEST(BoundVolume, DefaultIsInvalidWithAZeroBox)
{
    test::AssertCapture capture;
    const BoundVolume bv;
    EXPECT_FALSE(bv.IsValid());
    const OBBf& box = bv.GetOBB();
    const Spheref& sphere = bv.GetSphere();
    // Each getter reports once, while IsValid above reports nothing, so it can be used freely as
    // the guard.
    EXPECT_EQ(capture.Count(), 2u);
    EXPECT_TRUE(capture.Saw("dbBreak"));
    EXPECT_EQ(box.GetCentre(), Vector3f(0, 0, 0));
    EXPECT_EQ(box.GetScale(), Vector3f(0, 0, 0));
    EXPECT_EQ(box.GetOrientation(), Matrix3f::Identity());
    EXPECT_EQ(sphere.GetCentre(), Vector3f(0, 0, 0));
    EXPECT_EQ(sphere.GetRadius(), 0.0f);
}

TEST(BoundVolume, ResetMakesAVolumeInvalidAgain)
{
    // The turned axes and the off-origin centre make sure that Reset clears every part, not just
    // the flag.
    BoundVolume bv = FromOBB({1, 2, 3}, {1, 1, 1}, kQuarterZ);
    bv.Reset();
    EXPECT_FALSE(bv.IsValid());
    test::AssertCapture capture;
    EXPECT_EQ(bv.GetOBB().GetOrientation(), Matrix3f::Identity());
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(0, 0, 0));
    EXPECT_EQ(bv.GetSphere().GetRadius(), 0.0f);
}

TEST(BoundVolume, SettersBuildTheBoxAndItsSphere)
{
    const Vector3f points[] = {{0, 0, 0}, {2, 4, -4}, {1, 1, 1}};
    const Vector3f single[] = {{5, -1, 2}};
    // A box of half extents (1, 2, 2) has a sphere of radius sqrt(1 + 4 + 4) = 3, turned or not. A
    // sphere of radius 2 gets a box of half extents 2 but keeps its own radius. The three points
    // span (0, 0, -4) to (2, 4, 1), giving centre (1, 2, -1.5), half extents (1, 2, 2.5) and
    // radius sqrt(11.25).
    const struct
    {
        const char* what;
        BoundVolume bv;
        Expected expected;
    } cases[] = {
        {"axis-aligned box",
         FromOBB({1, 2, 3}, {1, 2, 2}),
         {{1, 2, 3}, {1, 2, 2}, Matrix3f::Identity(), {1, 2, 3}, 3}},
        {"turned box",
         FromOBB({1, 2, 3}, {1, 2, 2}, kQuarterZ),
         {{1, 2, 3}, {1, 2, 2}, kQuarterZ, {1, 2, 3}, 3}},
        {"sphere", FromSphere({1, 1, 1}, 2), {{1, 1, 1}, {2, 2, 2}, Matrix3f::Identity(), {1, 1, 1}, 2}},
        {"points",
         [&]
         {
             BoundVolume bv;
             bv.SetFromPoints(points, 3);
             return bv;
         }(),
         {{1, 2, -1.5f}, {1, 2, 2.5f}, Matrix3f::Identity(), {1, 2, -1.5f}, std::sqrt(11.25f)}},
        {"one point",
         [&]
         {
             BoundVolume bv;
             // One point gives a box and sphere of size zero, which still counts as a valid
             // volume.
             bv.SetFromPoints(single, 1);
             return bv;
         }(),
         {{5, -1, 2}, {0, 0, 0}, Matrix3f::Identity(), {5, -1, 2}, 0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Is(c.bv, c.expected)) << c.what;
}

TEST(BoundVolume, NoPointsResetsTheVolume)
{
    BoundVolume bv = FromSphere({1, 1, 1}, 2);
    const Vector3f point(1, 2, 3);
    // A count of 0 is a legal call: it clears the earlier volume instead of keeping it.
    bv.SetFromPoints(&point, 0);
    EXPECT_FALSE(bv.IsValid());

    test::AssertCapture capture;
    bv = FromSphere({1, 1, 1}, 2);
    // A null array with a nonzero count asserts, and the volume must end up invalid as well, not
    // left with its old sphere.
    bv.SetFromPoints(nullptr, 4);
    EXPECT_TRUE(capture.Saw("points || count == 0"));
    EXPECT_FALSE(bv.IsValid());
}

TEST(BoundVolume, PointsThatAreNotFiniteAreLeftOut)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // One bad component drops the whole point: {inf, 1, 1} adds nothing through its finite y and
    // z. What remains is (-1, -2, -3) and (1, 2, 3), so the centre is 0 and the half extents are
    // (1, 2, 3).
    const std::vector<Vector3f> mixed = {{nan, 0, 0}, {-1, -2, -3}, {inf, 1, 1}, {1, 2, 3}, {0, -inf, 0}};
    test::AssertCapture capture;
    BoundVolume bv;
    bv.SetFromPoints(mixed.data(), u32(mixed.size()));
    EXPECT_EQ(capture.Count(), 0u);
    ASSERT_TRUE(bv.IsValid());
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(0, 0, 0));
    EXPECT_EQ(bv.GetOBB().GetScale(), Vector3f(1, 2, 3));

    const std::vector<Vector3f> none = {{nan, nan, nan}, {inf, -inf, 0}};
    // bv is still valid from the call above, so this also shows that a set with no usable point
    // clears it, again without an assertion.
    bv.SetFromPoints(none.data(), u32(none.size()));
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_FALSE(bv.IsValid());
}

TEST(BoundVolume, SphereOfASmallBoxFarFromTheOriginKeepsItsSize)
{
    // At 1e6 floats are 0.0625 apart: a radius taken from corner differences would be 0 here.
    const BoundVolume bv = FromOBB({1e6f, -1e6f, 0}, {0.01f, 0.01f, 0.01f});
    // The radius follows from the half extents alone, 0.01 * sqrt(3), and so does not depend on
    // where the centre is.
    EXPECT_NEAR(bv.GetSphere().GetRadius(), 0.01f * std::sqrt(3.0f), 1e-7f);
    EXPECT_EQ(bv.GetSphere().GetCentre(), Vector3f(1e6f, -1e6f, 0));
}

TEST(BoundVolume, MergeGrowsToTheAxisAlignedBoxAroundBoth)
{
    const BoundVolume invalid;
    const BoundVolume unitAtOrigin = FromOBB({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    const BoundVolume unitAtTwo = FromOBB({2, 0, 0}, {0.5f, 0.5f, 0.5f});
    const BoundVolume ball = FromSphere({0, 3, 0}, 1); // its sphere is not the one around its box
    // The two cubes span x from -0.5 to 2.5, hence centre 1, half extent 1.5 and radius sqrt(2.25
    // + 0.25 + 0.25). In the last row the quarter turn swaps the x and y extents of (1, 2, 0.5),
    // and the result takes the identity orientation. An invalid left side copies the ball whole,
    // so the radius stays 1 and is not rebuilt as sqrt(3).
    const struct
    {
        const char* what;
        BoundVolume lhs;
        BoundVolume rhs;
        bool valid;
        Expected expected;
    } cases[] = {
        {"both invalid", invalid, invalid, false, {}},
        {"invalid takes the other",
         invalid,
         ball,
         true,
         {{0, 3, 0}, {1, 1, 1}, Matrix3f::Identity(), {0, 3, 0}, 1}},
        {"invalid other changes nothing",
         unitAtTwo,
         invalid,
         true,
         {{2, 0, 0}, {0.5f, 0.5f, 0.5f}, Matrix3f::Identity(), {2, 0, 0}, std::sqrt(0.75f)}},
        {"two unit cubes",
         unitAtOrigin,
         unitAtTwo,
         true,
         {{1, 0, 0}, {1.5f, 0.5f, 0.5f}, Matrix3f::Identity(), {1, 0, 0}, std::sqrt(2.75f)}},
        {"turned boxes become axis-aligned",
         FromOBB({0, 0, 0}, {1, 2, 0.5f}, kQuarterZ),
         unitAtOrigin,
         true,
         {{0, 0, 0}, {2, 1, 0.5f}, Matrix3f::Identity(), {0, 0, 0}, std::sqrt(5.25f)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::AssertCapture capture;
        BoundVolume bv = c.lhs;
        bv.Merge(c.rhs);
        ASSERT_EQ(bv.IsValid(), c.valid);
        // The row with two invalid volumes has an empty expectation, and reading its box would
        // assert.
        if (c.valid)
        {
            EXPECT_TRUE(Is(bv, c.expected));
        }
        // Merging with an invalid volume is normal use, unlike querying one, so it must stay
        // silent.
        EXPECT_EQ(capture.Count(), 0u);
    }
}

TEST(BoundVolume, TransformMovesTheSphereButKeepsItsRadius)
{
    BoundVolume bv = FromSphere({1, 0, 0}, 1);
    Matrix43f m = Matrix43f::MakeScale({2, 2, 2});
    m.SetTranslation({0, 5, 0});
    bv.Transform(m);
    // The centre goes from (1, 0, 0) to (2, 0, 0) by the scale and then to (2, 5, 0) by the
    // translation. The factor 2 ends up in the axes while the half extents stay 1, and the sphere
    // keeps radius 1 although the box has doubled.
    EXPECT_TRUE(Is(bv, {{2, 5, 0}, {1, 1, 1}, Matrix3f::MakeScale({2, 2, 2}), {2, 5, 0}, 1}));

    BoundVolume invalid;
    invalid.Transform(m);
    invalid.Scale(3);
    EXPECT_FALSE(invalid.IsValid());
    test::AssertCapture capture;
    // The centre is still the origin, though the matrix would have moved it to y = 5, so Transform
    // did nothing to the invalid volume.
    EXPECT_EQ(invalid.GetOBB().GetCentre(), Vector3f(0, 0, 0));
    EXPECT_EQ(invalid.GetSphere().GetCentre(), Vector3f(0, 0, 0));
}

TEST(BoundVolume, ScaleGrowsTheBoxAboutItsCentre)
{
    // Half extents and radius grow by the factor; centre and axes stay. Zero collapses the box to
    // a point that is still valid. A negative factor asserts once and then acts by its size, so -2
    // gives the same volume as 2.
    const struct
    {
        float factor;
        size_t asserts;
        Expected expected;
    } cases[] = {
        {2, 0, {{1, 2, 3}, {2, 4, 4}, kQuarterZ, {1, 2, 3}, 6}},
        {0.5f, 0, {{1, 2, 3}, {0.5f, 1, 1}, kQuarterZ, {1, 2, 3}, 1.5f}},
        {0, 0, {{1, 2, 3}, {0, 0, 0}, kQuarterZ, {1, 2, 3}, 0}},
        {-2, 1, {{1, 2, 3}, {2, 4, 4}, kQuarterZ, {1, 2, 3}, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.factor);
        test::AssertCapture capture;
        BoundVolume bv = FromOBB({1, 2, 3}, {1, 2, 2}, kQuarterZ);
        bv.Scale(c.factor);
        EXPECT_TRUE(Is(bv, c.expected));
        EXPECT_EQ(capture.Count(), c.asserts);
        if (c.asserts)
        {
            EXPECT_TRUE(capture.Saw("factor >= 0.0f"));
        }
    }
}

TEST(BoundVolume, SphereStillEnclosesABoxWithShearedAxes)
{
    // A turn followed by an unequal scale leaves axes that are neither unit nor perpendicular.
    BoundVolume bv = FromOBB({1, 1, 1}, {1, 2, 3});
    Matrix43f turn;
    Math::Quatf q;
    Matrix43f::FromQuatf(turn, Math::Quatf::FromAxisAngle(q, Vector3f(0, 0.6f, 0.8f), 0.9f), {0, 0, 0});
    bv.Transform(turn * Matrix43f::MakeScale({3, 1, 0.25f}));
    // Transform moves the sphere without resizing it, so this scale by 1 is what fits the radius
    // to the sheared box.
    bv.Scale(1);

    Vector3f corners[8];
    bv.GetOBB().GetCorners(corners);
    float farthest = 0;
    // The distance is measured from the real corners, so it holds for axes of unequal length and
    // odd angles, where the length of the half extents would be wrong.
    for (const Vector3f& c : corners)
        farthest = std::fmax(farthest, (c - bv.GetSphere().GetCentre()).Length());
    EXPECT_NEAR(bv.GetSphere().GetRadius(), farthest, 1e-5f);
}

TEST(BoundVolume, QueriesUseTheSphereOrTheBox)
{
    const BoundVolume cube = FromOBB({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    const BoundVolume turned = FromOBB({10, 0, 0}, {4, 0.5f, 0.5f}, kQuarterZ); // long along y
    // The cube's sphere has radius sqrt(0.75), about 0.866. Added to 0.2 this reaches past 1 but
    // not to 1.5. The first pair counts as a hit although the cube itself ends at x = 0.5, well
    // short of the small ball.
    EXPECT_TRUE(cube.SpheresIntersect(FromSphere({1, 0, 0}, 0.2f)));
    EXPECT_FALSE(cube.SpheresIntersect(FromSphere({1.5f, 0, 0}, 0.2f)));

    // The point (13, 0, 0) is 3 from the centre of the turned box, inside its sphere of about 4.06
    // and inside the box if it were not turned. It must still be outside, so the test is against
    // the box with its axes.
    const struct
    {
        const BoundVolume* bv;
        Vector3f point;
        bool inside;
    } points[] = {
        {&cube, {0.4f, -0.4f, 0.4f}, true},
        {&cube, {0.6f, 0, 0}, false},
        {&turned, {10, 3.9f, 0}, true},
        {&turned, {13, 0, 0}, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(p.bv->ContainsPoint(p.point), p.inside) << p.point;

    // The last ray starts beyond the cube and points away: a hit behind the origin does not count.
    const struct
    {
        Ray3f ray;
        bool hit;
        Vector3f point;
    } rays[] = {
        {{{-5, 0, 0}, {1, 0, 0}}, true, {-0.5f, 0, 0}},
        {{{0, 0, 0}, {0, 1, 0}}, true, {0, 0.5f, 0}}, // from inside: the exit
        {{{-5, 2, 0}, {1, 0, 0}}, false, {}},
        {{{5, 0, 0}, {1, 0, 0}}, false, {}},
    };
    for (const auto& r : rays)
    {
        // The 99s are markers, as a miss must leave the output point unwritten.
        Vector3f hit(99, 99, 99);
        EXPECT_EQ(cube.IntersectRay(r.ray, hit), r.hit) << r.ray.origin;
        EXPECT_EQ(hit, r.hit ? r.point : Vector3f(99, 99, 99)) << r.ray.origin;
    }
}

TEST(BoundVolume, QueriesOfAnInvalidVolumeAreReported)
{
    const BoundVolume invalid;
    const BoundVolume valid = FromSphere({0, 0, 0}, 1);
    const struct
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; both volumes
        // come in as arguments.
        bool (*query)(const BoundVolume&, const BoundVolume&);
        const char* assertText;
    } cases[] = {
        {"spheres, this invalid",
         [](const BoundVolume& i, const BoundVolume& v) { return i.SpheresIntersect(v); }, "m_bIsValid"},
        {"spheres, other invalid",
         [](const BoundVolume& i, const BoundVolume& v) { return v.SpheresIntersect(i); }, "rhs.m_bIsValid"},
        {"point",
         [](const BoundVolume& i, const BoundVolume&) {
             return i.ContainsPoint({0, 0, 0});
         },
         "m_bIsValid"},
        {"ray",
         [](const BoundVolume& i, const BoundVolume&)
         {
             Vector3f point;
             return i.IntersectRay(Ray3f({-1, 0, 0}, {1, 0, 0}), point);
         },
         "dbBreak"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::AssertCapture capture;
        EXPECT_FALSE(c.query(invalid, valid));
        // One misuse gives one report: the query must return at once and not run into a second
        // assertion further down.
        EXPECT_EQ(capture.Count(), 1u);
        EXPECT_TRUE(capture.Saw(c.assertText));
    }
}

namespace
{
// Keeps the order of draw calls with their channel, plus the last box and sphere drawn. Text and
// lines are logged too, so an unexpected call breaks the comparison with the expected list.
class RecordingProxy : public DebugRenderProxy
{
public:
    void DrawText2D(const DebugRender::Text2D&, const char*) override { calls.push_back("text"); }
    void DrawSphere(const DebugRender::Sphere& s, const char* channel) override
    {
        calls.push_back(std::string("sphere @") + channel);
        sphere = s;
    }
    void DrawBox(const DebugRender::Box& b, const char* channel) override
    {
        calls.push_back(std::string("box @") + channel);
        box = b;
    }
    void DrawLine(const DebugRender::Line&, const char*) override { calls.push_back("line"); }

    std::vector<std::string> calls;
    DebugRender::Box box{};
    DebugRender::Sphere sphere{};
};
} // namespace

TEST(BoundVolume, DebugDrawShowsTheBoxAndTheSphere)
{
    RecordingProxy proxy;
    DebugRender::SetProxy(&proxy);
    // An invalid volume must draw nothing, and so must not reach the proxy.
    BoundVolume().DebugDraw();
    EXPECT_TRUE(proxy.calls.empty());

    const BoundVolume bv = FromOBB({1, 2, 3}, {1, 2, 2}, kQuarterZ);
    bv.DebugDraw();
    // The proxy lives on this test's stack, so it has to be unregistered before the test returns,
    // or later drawing would go through a dangling pointer.
    DebugRender::ClearProxy(&proxy);

    EXPECT_EQ(proxy.calls, (std::vector<std::string>{"box @Global", "sphere @Global"}));
    Vector3f corners[8];
    bv.GetOBB().GetCorners(corners);
    // Corners are compared index by index, so the drawn box must keep the order GetCorners uses.
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(proxy.box.corner[i], corners[i]) << i;
    EXPECT_EQ(proxy.box.colour, 0xFF0000FFu);
    EXPECT_EQ(proxy.sphere.centre, Vector3f(1, 2, 3));
    EXPECT_EQ(proxy.sphere.radius, 3.0f);
    EXPECT_EQ(proxy.sphere.colour, 0xFFFF0000u);
}

// ---- the "BVOL" chunk -------------------------------------------------------------------------

namespace
{
using test::B;
using test::Bytes;
using test::DataHeader;

const Bytes kFileHeader = test::ChunkyFileHeader();

// Little-endian IEEE singles.
const Bytes kZero = B({0x00, 0x00, 0x00, 0x00});
const Bytes kOne = B({0x00, 0x00, 0x80, 0x3F});
const Bytes kMinusOne = B({0x00, 0x00, 0x80, 0xBF});
const Bytes kHalf = B({0x00, 0x00, 0x00, 0x3F});
const Bytes kTwo = B({0x00, 0x00, 0x00, 0x40});
const Bytes kThree = B({0x00, 0x00, 0x40, 0x40});
const Bytes kMinusHalf = B({0x00, 0x00, 0x00, 0xBF});
const Bytes kNaN = B({0x00, 0x00, 0xC0, 0x7F});
const Bytes kHuge = B({0xFF, 0xFF, 0x7F, 0x7F}); // the largest finite float

// The size counts the bytes after the header. For a volume with a box that is 1 flag byte and 15
// floats, 1 + 60 = 61.
Bytes BvolHeader(u32 version, u32 size)
{
    return DataHeader("BVOL", version, size);
}

// Centre (1, 2, 3), half extents (0.5, 1, 2), axes of a quarter turn about Z.
const Bytes kTurnedBoxRecord = kOne + kTwo + kThree + kHalf + kOne + kTwo + kZero + kOne + kZero + kMinusOne +
                               kZero + kZero + kZero + kZero + kOne;
// Must stay equal to the record above, field by field, because the tests compare volumes read from
// one with values from the other.
const OBBf kTurnedBox({1, 2, 3}, {0.5f, 1, 2}, kQuarterZ);

using NewChunkyFile = test::ChunkyWriter;

struct ChunkyFile : test::ChunkyReader
{
    // The base class is built first and holds the bytes, so Open() can run in the member
    // initialiser. The reference is good as long as this object lives.
    explicit ChunkyFile(const Bytes& bytes) : ChunkyReader(bytes), chunky(Open()) {}
    Chunky& chunky;
};

::testing::AssertionResult Unchanged(const BoundVolume& bv)
{
    // Matches FromSphere({7, 7, 7}, 1), which the reading tests use as a marker. Its radius of 1
    // differs from the sqrt(3) of a sphere rebuilt around the box, so even a harmless-looking
    // rebuild would be noticed.
    return Is(bv, {{7, 7, 7}, {1, 1, 1}, Matrix3f::Identity(), {7, 7, 7}, 1});
}
} // namespace

TEST(BoundVolumeChunk, ValidVolumeIsWrittenAsItsBoxOnly)
{
    NewChunkyFile file;
    WriteBoundVolumeChunk(file.chunky, FromOBB({1, 2, 3}, {0.5f, 1, 2}, kQuarterZ));
    // The comparison covers the whole stream, so any extra field, such as the sphere, would fail
    // it.
    EXPECT_EQ(file.stream.Data(), kFileHeader + BvolHeader(2, 61) + B({0x01}) + kTurnedBoxRecord);
}

TEST(BoundVolumeChunk, InvalidVolumeIsWrittenAsOneZeroByte)
{
    NewChunkyFile file;
    WriteBoundVolumeChunk(file.chunky, BoundVolume());
    EXPECT_EQ(file.stream.Data(), kFileHeader + BvolHeader(2, 1) + B({0x00}));
}

TEST(BoundVolumeChunk, VolumesReadBackInOrder)
{
    BoundVolume turned;
    turned.SetFromOBB(kTurnedBox);
    const BoundVolume ball = FromSphere({-1, 0, 4}, 0.5f);
    NewChunkyFile written;
    WriteBoundVolumeChunk(written.chunky, turned);
    WriteBoundVolumeChunk(written.chunky, BoundVolume());
    WriteBoundVolumeChunk(written.chunky, ball);

    ChunkyFile file(written.stream.Data());
    // The second volume starts with the marker value because the chunk it reads holds an invalid
    // volume, which must not reset it.
    BoundVolume first, second = FromSphere({7, 7, 7}, 1), third;
    ReadBoundVolumeChunk(file.chunky, first);
    ReadBoundVolumeChunk(file.chunky, second);
    ReadBoundVolumeChunk(file.chunky, third);
    EXPECT_TRUE(Is(first, {{1, 2, 3}, {0.5f, 1, 2}, kQuarterZ, {1, 2, 3}, std::sqrt(5.25f)}));
    EXPECT_TRUE(Unchanged(second));
    // Only the box is stored: the cube's sphere is rebuilt around the box on reading.
    EXPECT_TRUE(
        Is(third, {{-1, 0, 4}, {0.5f, 0.5f, 0.5f}, Matrix3f::Identity(), {-1, 0, 4}, std::sqrt(0.75f)}));
}

TEST(BoundVolumeChunk, EveryVersionIsRead)
{
    const Bytes sphere = kThree + kThree + kThree + kMinusHalf; // never used, so never checked
    const Expected fromBox = {{1, 2, 3}, {0.5f, 1, 2}, kQuarterZ, {1, 2, 3}, std::sqrt(5.25f)};
    // Version 1 starts with two flags, sphere then box, followed by the parts they announce: 2 +
    // 16 = 18 bytes with the sphere, 2 + 60 = 62 with the box and 78 with both. Version 2 has a
    // single flag for the box. A sphere on its own is not used and changes nothing.
    const struct
    {
        const char* what;
        Bytes chunk;
        bool changed;
    } cases[] = {
        {"version 2 without box", BvolHeader(2, 1) + B({0x00}), false},
        {"version 2 with box", BvolHeader(2, 61) + B({0x01}) + kTurnedBoxRecord, true},
        {"version 2, any non-zero byte is valid", BvolHeader(2, 61) + B({0x02}) + kTurnedBoxRecord, true},
        {"version 0 reads as version 2", BvolHeader(0, 61) + B({0x01}) + kTurnedBoxRecord, true},
        {"version 1, neither", BvolHeader(1, 2) + B({0x00, 0x00}), false},
        {"version 1, sphere only", BvolHeader(1, 18) + B({0x01, 0x00}) + sphere, false},
        {"version 1, box only", BvolHeader(1, 62) + B({0x00, 0x01}) + kTurnedBoxRecord, true},
        {"version 1, both", BvolHeader(1, 78) + B({0x01, 0x01}) + sphere + kTurnedBoxRecord, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A second chunk follows each case, so that a reader stopping early or late would fail to
        // find it.
        ChunkyFile file(kFileHeader + c.chunk + BvolHeader(2, 1) + B({0x00}));
        BoundVolume bv = FromSphere({7, 7, 7}, 1);
        ReadBoundVolumeChunk(file.chunky, bv);
        EXPECT_TRUE(c.changed ? Is(bv, fromBox) : Unchanged(bv));
        // The stream must stand exactly at the end of the chunk, including when sphere bytes were
        // there but not used.
        EXPECT_EQ(file.stream.GetPos(), kFileHeader.size() + c.chunk.size());
        ReadBoundVolumeChunk(file.chunky, bv); // the next chunk is still found
    }
}

TEST(BoundVolumeChunk, BadChunksThrowAndLeaveTheVolumeAlone)
{
    // Offsets are in bytes, 4 to a float: the centre fills 0 to 11, so the half extents start at
    // 12 and the axes at 24. Byte 32 is therefore the third component of the first axis.
    const Bytes negative = Bytes(kTurnedBoxRecord).replace(12, 4, kMinusHalf); // half extent x
    const Bytes notANumber = Bytes(kTurnedBoxRecord).replace(32, 4, kNaN);     // an axis component
    // 40 bytes are ten of the fifteen floats; with the flag the chunk is 41 bytes long, and its
    // header says so.
    const Bytes shortBox = kTurnedBoxRecord.substr(0, 40);
    // Finite everywhere, but the farthest corner lies beyond float range.
    const Bytes hugeCorner = Bytes(kTurnedBoxRecord).replace(12, 4, kHuge).replace(24, 4, kHuge);
    // In the second case the flag promises a box that the chunk does not hold, while the following
    // chunk has plenty of bytes. The read must be stopped by the chunk's own size, not by the end
    // of the stream. The codes tell the causes apart: 6 for a short chunk, 2 for bad values, 5 for
    // a newer version and 4 for a missing type.
    const struct
    {
        const char* what;
        Bytes chunks;
        u32 code;
        const char* message;
    } cases[] = {
        {"box cut short", BvolHeader(2, 41) + B({0x01}) + shortBox, 6, "Read past the Chunk end!"},
        {"box missing, the next chunk follows",
         BvolHeader(2, 1) + B({0x01}) + BvolHeader(2, 61) + B({0x01}) + kTurnedBoxRecord, 6,
         "Read past the Chunk end!"},
        {"version 1 flags cut short", BvolHeader(1, 1) + B({0x01}), 6, "Read past the Chunk end!"},
        {"version 1 sphere cut short", BvolHeader(1, 10) + B({0x01, 0x01}) + Bytes(8, 0), 6,
         "Read past the Chunk end!"},
        {"empty chunk", BvolHeader(2, 0), 6, "Read past the Chunk end!"},
        {"negative half extent", BvolHeader(2, 61) + B({0x01}) + negative, 2, "Not a valid bound volume!"},
        {"not a number", BvolHeader(2, 61) + B({0x01}) + notANumber, 2, "Not a valid bound volume!"},
        {"corner beyond float range", BvolHeader(2, 61) + B({0x01}) + hugeCorner, 2,
         "Not a valid bound volume!"},
        {"newer version", BvolHeader(3, 1) + B({0x00}), 5, "Unsupported (newer) Chunk Version!"},
        {"no such chunk", DataHeader("OTHR", 1, 1) + B({0x00}), 4, "Missing Chunk Type!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChunkyFile file(kFileHeader + c.chunks);
        BoundVolume bv = FromSphere({7, 7, 7}, 1);
        try
        {
            ReadBoundVolumeChunk(file.chunky, bv);
            // Without this line a read that wrongly succeeds would skip the catch block and its
            // checks.
            ADD_FAILURE() << "no exception";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
        // The reader has to check the whole record before it assigns anything, so a failed read
        // leaves no half-filled volume.
        EXPECT_TRUE(Unchanged(bv));
        // Takes the payload size from bytes 12 and 13 of the first header, low byte first, which
        // is enough for the small chunks here. The u8 casts keep a signed char of 0x80 or more
        // from turning into a negative number.
        const u32 firstChunkSize = u8(c.chunks[12]) | u8(c.chunks[13]) << 8;
        EXPECT_LE(file.stream.GetPos(),
                  kFileHeader.size() + 20 + firstChunkSize); // never into the chunk after
    }
}

TEST(BoundVolumeChunk, StreamThatTakesTooLittleFailsTheWrite)
{
    // The complete chunk takes 20 + 61 = 81 bytes. The budgets stop the write before the flag,
    // right after the flag, and one byte short of the end.
    for (u32 budget : {20u, 20u + 1u, 20u + 1u + 59u}) // the chunk header always fits
    {
        SCOPED_TRACE(budget);
        NewChunkyFile file;
        file.stream.SetWriteBudget(budget);
        try
        {
            // A short write must surface as an exception, since a caller could not otherwise tell
            // that the stored chunk is incomplete.
            WriteBoundVolumeChunk(file.chunky, FromOBB({1, 2, 3}, {1, 1, 1}));
            ADD_FAILURE() << "no exception";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_EQ(e.GetCode(), 11u);
            EXPECT_STREQ(e.what(), "Failed to write bound volume!");
        }
    }
}

TEST(BoundVolumeChunk, EveryCutOfAFileIsRefused)
{
    NewChunkyFile written;
    WriteBoundVolumeChunk(written.chunky, FromOBB({1, 2, 3}, {0.5f, 1, 2}, kQuarterZ));
    // The callback both opens the bytes and reads the chunk, so cuts inside the file header are
    // covered as well as those inside the volume. It returns whether a valid volume came out.
    test::ExpectEveryCutRefused<Chunky::Exception>(written.Result(),
                                                   [](const Bytes& bytes)
                                                   {
                                                       ChunkyFile file(bytes);
                                                       BoundVolume bv;
                                                       ReadBoundVolumeChunk(file.chunky, bv);
                                                       return bv.IsValid();
                                                   });
}
