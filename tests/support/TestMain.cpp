#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
std::string Describe(const test::UnseenAssertions& unseen)
{
    return std::to_string(unseen.count) + " failed assertion(s) that no capture took, the first " +
           unseen.first.file + "/" + std::to_string(unseen.first.line) + " (" + unseen.first.expression + ")";
}

// A failed assertion is a programming error: a test that meets one it does not capture fails,
// whatever else it checks. Reached before the result is printed (end events go in reverse order).
class UnseenAssertionCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (const test::UnseenAssertions unseen = test::TakeUnseenAssertions(); unseen.count)
            ADD_FAILURE() << Describe(unseen) << ", while this test ran or since the one before it ended";
    }
};

// Those after the last test.
class UnseenAssertionsAtTheEnd : public testing::Environment
{
    void TearDown() override
    {
        if (const test::UnseenAssertions unseen = test::TakeUnseenAssertions(); unseen.count)
            ADD_FAILURE() << Describe(unseen) << ", after the last test";
    }
};
} // namespace

int main(int argc, char** argv)
{
    test::PrepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new UnseenAssertionCheck);
    testing::AddGlobalTestEnvironment(new UnseenAssertionsAtTheEnd);
    return RUN_ALL_TESTS();
}
