#pragma once
// A folder of the test program's own for all its tests, named by an environment variable: the
// runtime folder (XDG_RUNTIME_DIR), so that what lies in the machine's runtime or temporary folder
// (another user's folder at a name the program would use, say) decides no verdict; the state folder
// (XDG_STATE_HOME), so that what the programs keep there never lands in the home of whoever runs the
// tests. A program the tests start from themselves keeps the one it is handed.
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace test
{
class OwnFolderOf : public testing::Environment
{
public:
    // `variable` names the folder; `handed` is set to it too, so that a test program started with
    // the two alike keeps it; the folder is made as `prefix` with a unique end.
    OwnFolderOf(const char* variable, const char* handed, const char* prefix)
        : m_variable(variable), m_handed(handed), m_prefix(prefix)
    {
    }

    void SetUp() override
    {
        const char* handed = std::getenv(m_handed);
        const char* now = std::getenv(m_variable);
        if (handed && now && std::string(handed) == now)
            return;
        std::string made = FolderForTrees() + "/" + m_prefix + "_XXXXXX";
        if (!::mkdtemp(made.data()))
            GTEST_FAIL() << "no " << m_variable
                         << " of the tests' own: " << CannotUse(FolderForTrees(), errno);
        m_path = made;
        m_made = EnterMadeFolder(m_path);
        ::setenv(m_variable, m_path.c_str(), 1);
        ::setenv(m_handed, m_path.c_str(), 1);
    }
    // Removed by the process that made it alone: a forked child that ends by exit leaves it.
    void TearDown() override
    {
        if (m_path.empty() || ::getpid() != m_maker)
            return;
        RemoveTree(m_path);
        ForgetMadeFolder(m_made);
        ::unsetenv(m_variable);
        ::unsetenv(m_handed);
    }

private:
    const char* m_variable;
    const char* m_handed;
    const char* m_prefix;
    std::string m_path;
    int m_made = -1;
    pid_t m_maker = ::getpid();
};

class OwnRuntimeFolder : public OwnFolderOf
{
public:
    // The runtime folder a test program was handed by the test that started it, when it equals
    // XDG_RUNTIME_DIR (both empty: none).
    static constexpr const char* kHanded = "ES_TEST_OWN_RUNTIME_DIR";
    OwnRuntimeFolder() : OwnFolderOf("XDG_RUNTIME_DIR", kHanded, "es_runtime") {}
};

class OwnStateFolder : public OwnFolderOf
{
public:
    static constexpr const char* kHanded = "ES_TEST_OWN_STATE_HOME";
    OwnStateFolder() : OwnFolderOf("XDG_STATE_HOME", kHanded, "es_state") {}
};

// Registers it for the program; in one test file of each program whose tests use named events.
#define ES_OWN_RUNTIME_FOLDER()                                                                              \
    [[maybe_unused]] const testing::Environment* const kOwnRuntimeFolder =                                   \
        testing::AddGlobalTestEnvironment(new test::OwnRuntimeFolder)
} // namespace test
