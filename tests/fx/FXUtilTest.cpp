/*
 * Checks the small helpers that effects are built on: lookup, interpolation and averaging of keyed
 * time curves, the flat ground plane, asset path building and the unit random number. Most cases
 * call a helper directly with values whose result can be worked out by hand, while the random test
 * runs on the effects fixture and judges a thousand draws by their extremes.
 */
#include "fx/FXUtil.h"
#include "FXTestFixture.h"

#include <gtest/gtest.h>

TEST(FXTimeArray, EvaluatesByLinearInterpolation)
{
    const FXTimeArrayFloat line{{0.0f, 50.0f}, {1.0f, 0.0f}};
    EXPECT_FLOAT_EQ(FXTimeArrayEvaluate(line, 0.5f), 25.0f);
    EXPECT_FLOAT_EQ(FXTimeArrayEvaluate(line, 0.0f), 50.0f);
    EXPECT_FLOAT_EQ(FXTimeArrayEvaluate(line, 1.0f), 0.0f);
    const FXTimeArrayFloat flat{{0.0f, 3.0f}, {0.5f, 3.0f}, {1.0f, 3.0f}};
    EXPECT_EQ(FXTimeArrayEvaluate(flat, 0.3f), 3.0f);
    // A time that falls on a key belongs to the segment ending there, so the index returned has a
    // key after it to interpolate towards.
    EXPECT_EQ(FXTimeArrayFindKey(flat, 0.5f), 0u);
    EXPECT_EQ(FXTimeArrayFindKey(flat, 1.0f), 1u);
    const FXTimeArrayColour colours{{0.0f, MathPrim::Colour(0x00000000)},
                                    {1.0f, MathPrim::Colour(0xFF0A0B0C)}};
    // Channels are blended separately and truncated: half of 0xFF is 127.5 and gives 0x7F, half of
    // 0x0B is 5.5 and gives 0x05.
    EXPECT_EQ(FXTimeArrayEvaluate(colours, 0.5f).value, 0x7F050506u);
}

TEST(FXTimeArray, AveragesAreaOverAnInterval)
{
    const FXTimeArrayFloat line{{0.0f, 50.0f}, {1.0f, 0.0f}};
    EXPECT_FLOAT_EQ(FXTimeArrayAverage(line, 0.25f, 0.75f), 25.0f);
    EXPECT_EQ(FXTimeArrayAverage(line, 0.6f, 0.6f), 0.0f);
    EXPECT_EQ(FXTimeArrayAverage(line, 0.9f, 0.1f), 0.0f);
    const FXTimeArrayFloat peak{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
    // The key inside the interval has to split it: each half runs between 0.5 and 1 and averages
    // 0.75, whereas the two end values alone would give 0.5.
    EXPECT_FLOAT_EQ(FXTimeArrayAverage(peak, 0.25f, 0.75f), 0.75f);
}

TEST(FXCollisionSurfPlanar, GroundPlaneHitsAndAboveTests)
{
    FXCollisionSurfPlanar ground;
    Math::Vector3f hit(9, 9, 9), normal(9, 9, 9);
    EXPECT_TRUE(ground.Intersect(Math::Vector3f(0, 1, 0), Math::Vector3f(0, -1, 0), hit, normal));
    EXPECT_EQ(hit, Math::Vector3f(0, 0, 0));
    EXPECT_EQ(normal, Math::Vector3f(0, 1, 0));
    Math::Vector3f untouched(9, 9, 9);
    // A ray running within the plane is a miss, and a miss must leave both outputs alone.
    EXPECT_FALSE(ground.Intersect(Math::Vector3f(0, 0, 0), Math::Vector3f(5, 0, 0), untouched, untouched));
    EXPECT_EQ(untouched, Math::Vector3f(9, 9, 9));
    EXPECT_TRUE(ground.IsAbove(Math::Vector3f(0, 0, 0)));
    EXPECT_FALSE(ground.IsAbove(Math::Vector3f(0, -1, 0)));
    ASSERT_NE(FXDefaultCollisionSurf, nullptr);
}

TEST(FXMakeAssetPath, PrefixesPlainNamesOnly)
{
    char out[260];
    EXPECT_TRUE(FXMakeAssetPath(out, "foo"));
    EXPECT_STREQ(out, "DATA:ART/FX/foo");
    EXPECT_TRUE(FXMakeAssetPath(out, "ART:tex/foo.tga"));
    EXPECT_STREQ(out, "ART:tex/foo.tga");
    EXPECT_FALSE(FXMakeAssetPath(out, std::string(300, 'a').c_str()));
}

class FXRandomTest : public fxtest::Fixture
{
};

TEST_F(FXRandomTest, UnitRandomStaysWithinZeroAndOne)
{
    float lo = 1, hi = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const float r = FXRandomUnit();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, 0.1f);
    EXPECT_GT(hi, 0.9f);
}
