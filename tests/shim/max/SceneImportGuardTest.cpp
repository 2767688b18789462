// The isolated import in a host whose standard descriptors are closed (a host the library cannot
// count on to have opened them): the hand-over file and the reader's pipe would take their numbers,
// and the reader child points 1 and 2 at /dev/null, yet the scene comes back.
#include "max/SceneImportGuard.h"

#include "max/Interface.h"
#include "support/Descriptor.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The standard descriptors closed for the scope, then given back: the test program's own output
// goes on where it went.
class ClosedForAWhile
{
public:
    explicit ClosedForAWhile(const std::vector<int>& closed) : m_closed(closed)
    {
        for (int fd : m_closed)
        {
            m_kept.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
    }
    ~ClosedForAWhile()
    {
        for (size_t i = 0; i < m_closed.size(); ++i)
            ::dup2(m_kept[i].Get(), m_closed[i]);
    }
    ClosedForAWhile(const ClosedForAWhile&) = delete;
    ClosedForAWhile& operator=(const ClosedForAWhile&) = delete;

private:
    std::vector<int> m_closed;
    std::vector<test::Descriptor> m_kept;
};
} // namespace

TEST(SceneImportGuard, AHostWithItsStandardDescriptorsClosedGetsTheSceneBack)
{
    const test::TempFolder folder;
    folder.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string scene = folder.File("tri.obj");
    const std::vector<std::vector<int>> closings = {{1, 2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings)
    {
        std::string how = "closed:";
        for (int fd : closed)
            how += " " + std::to_string(fd);
        Interface host;
        SceneImport::Report report;
        bool loaded = false;
        {
            const ClosedForAWhile closing(closed);
            loaded = SceneImportGuard::ImportIsolated(host, scene.c_str(), 3600, report);
        }
        EXPECT_TRUE(loaded) << how << ": " << report.error;
        EXPECT_EQ(host.GetRootNode()->NumberOfChildren(), 1) << how;
    }
}
