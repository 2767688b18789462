#include "core/MakeFolder.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The umask for the scope; the one before comes back afterwards.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_before(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_before); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_before;
};
} // namespace

// Whatever the umask takes, the owner may write and search a folder made, and the rest of its mode
// is the umask's; what stands at the name already is left as it is.
TEST(MakeFolder, TheOwnerMayWriteAndSearchAFolderMadeWhateverTheUmask)
{
    auto scratch = std::make_unique<test::TempFolder>();
    const test::TempFolder& tree = *scratch;
    int row = 0;
    for (const mode_t mask : {0277, 0077, 0022, 0002, 0777, 0})
        for (const mode_t mode : {0777, 0755, 0700, 0500})
        {
            const std::string folder = tree.File("made" + std::to_string(++row));
            int made = -1;
            {
                const ScopedUmask scoped(mask);
                made = MakeFolder(folder.c_str(), mode);
            }
            char expected[16];
            std::snprintf(expected, sizeof expected, "%04o", unsigned((mode & ~mask) | 0300));
            struct stat st;
            ASSERT_EQ(made, 0) << std::oct << mask << " " << mode;
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            char got[16];
            std::snprintf(got, sizeof got, "%04o", unsigned(st.st_mode & 07777));
            EXPECT_STREQ(got, expected) << std::oct << mask << " " << mode;
            // A file can be made in it by its owner.
            EXPECT_EQ(::access(folder.c_str(), W_OK | X_OK), 0) << std::oct << mask << " " << mode;
        }
    // What is there already stays: a folder of another mode, a file.
    const std::string kept = tree.File("kept");
    ASSERT_EQ(::mkdir(kept.c_str(), 0500), 0);
    EXPECT_EQ(MakeFolder(kept.c_str()), EEXIST);
    struct stat st;
    ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    tree.Write("file", "x");
    EXPECT_EQ(MakeFolder(tree.File("file").c_str()), EEXIST);
    EXPECT_EQ(MakeFolder(tree.File("missing/deeper").c_str()), ENOENT);
    // Folders of mode 0300 (umask 0777) leave their owner no listing, which only root passes: the
    // tree goes all the same.
    const std::string path = tree.Path();
    scratch.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
}
