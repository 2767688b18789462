#include "core/FixedString.h"
#include "core/ScopedPtr.h"
#include "core/SharedPtr.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct Counted
{
    static int s_live;
    Counted() { ++s_live; }
    ~Counted() { --s_live; }
};
int Counted::s_live = 0;
} // namespace

TEST(ScopedPtr, DeletesOnResetAndDestruction)
{
    {
        scoped_ptr<Counted> p(new Counted);
        EXPECT_EQ(Counted::s_live, 1);
        p.reset(new Counted);
        EXPECT_EQ(Counted::s_live, 1);
    }
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(ScopedPtr, DereferencingEmptyHolderAsserts)
{
    test::AssertCapture capture;
    scoped_ptr<int> p;
    (void)p.operator->();
    EXPECT_TRUE(capture.Saw("ptr != 0"));
}

TEST(SharedPtr, LastReleaseDeletesObject)
{
    {
        SharedPtr<Counted> a(new Counted);
        SharedPtr<Counted> b = a;
        EXPECT_EQ(a.use_count(), 2);
        a.reset();
        EXPECT_EQ(Counted::s_live, 1);
    }
    EXPECT_EQ(Counted::s_live, 0);
}

TEST(FixedString, LongerTextIsCutAndAsserts)
{
    test::AssertCapture capture;
    FixedString<4> s("abcdefg");
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(capture.Count(), 1u);
}
