#pragma once
// A runtime folder (XDG_RUNTIME_DIR) of the test program's own for all its tests: what lies in the
// machine's runtime or temporary folder (another user's folder at a name the program would use, say)
// decides no verdict. A program the tests start from themselves keeps the one it is handed.
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace test
{
class OwnRuntimeFolder : public testing::Environment
{
public:
    // The runtime folder a test program was handed by the test that started it, when it equals
    // XDG_RUNTIME_DIR (both empty: none).
    static constexpr const char* kHanded = "ES_TEST_OWN_RUNTIME_DIR";

    void SetUp() override
    {
        const char* handed = std::getenv(kHanded);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (handed && runtime && std::string(handed) == runtime)
            return;
        std::string made = FolderForTrees() + "/es_runtime_XXXXXX";
        if (!::mkdtemp(made.data()))
            GTEST_FAIL() << "no runtime folder of the tests' own: " << CannotUse(FolderForTrees(), errno);
        m_path = made;
        m_made = EnterMadeFolder(m_path);
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        ::setenv(kHanded, m_path.c_str(), 1);
    }
    // Removed by the process that made it alone: a forked child that ends by exit leaves it.
    void TearDown() override
    {
        if (m_path.empty() || ::getpid() != m_maker)
            return;
        RemoveTree(m_path);
        ForgetMadeFolder(m_made);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv(kHanded);
    }

private:
    std::string m_path;
    int m_made = -1;
    pid_t m_maker = ::getpid();
};

// Registers it for the program; in one test file of each program whose tests use named events.
#define ES_OWN_RUNTIME_FOLDER()                                                                              \
    [[maybe_unused]] const testing::Environment* const kOwnRuntimeFolder =                                   \
        testing::AddGlobalTestEnvironment(new test::OwnRuntimeFolder)
} // namespace test
