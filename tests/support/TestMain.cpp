#include "core/CrashReport.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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

// Report information, once set, stays for the process and makes it start the report tool at its
// exit: a test that sets it does so in a child of its own. The test that left it fails, once.
class ReportInformationCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (!m_said && CrashReportGetInfo(nullptr, nullptr, nullptr))
        {
            m_said = true;
            ADD_FAILURE() << "report information was set in this process: it would start the report tool at exit";
        }
    }
    bool m_said = false;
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
    // Listing the tests (as the build does) writes nothing; a run whose tests could make no folder
    // stops before the first, with one message.
    if (!GTEST_FLAG_GET(list_tests))
        if (const std::string why = test::WhyNoTemporaryFolder(); !why.empty())
        {
            std::fprintf(stderr, "%s: %s\n", std::filesystem::path(argv[0]).filename().c_str(), why.c_str());
            return 1;
        }
    testing::UnitTest::GetInstance()->listeners().Append(new UnseenAssertionCheck);
    testing::UnitTest::GetInstance()->listeners().Append(new ReportInformationCheck);
    testing::AddGlobalTestEnvironment(new UnseenAssertionsAtTheEnd);
    return RUN_ALL_TESTS();
}
