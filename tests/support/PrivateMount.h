#pragma once
// A child's own view of the mounts: a fresh tmpfs in place of a folder (the system's temporary
// folder, a hardened one mounted noexec), for a test whose subject is that folder. Nothing the test
// makes there reaches the machine's folder, and the mount goes with the last process that sees it.
#include "support/WriteFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
// What a test runs, which no mount of its may hide: the checkout, the build tree, the test
// program's own folder (where the burner starts) and the folder the placed programs' links lead to
// (bound in the system's temporary folder where others may not pass to the build), wherever they
// lie (the checkout of a quick try may lie under the system's temporary folder).
inline std::vector<std::string> WhatTestsRun()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::string> folders;
    for (const std::string& folder :
         {std::string(ES_SOURCE_TREE), std::string(ES_BUILD_TREE),
          error ? std::string() : self.parent_path().string(), PlacedProgramsFolder()})
        if (!folder.empty() && std::filesystem::is_directory(folder, error))
            folders.push_back(OneForm(folder));
    return folders;
}

// In a child (RunInChild's prepare): leaves the machine's mounts and mounts a fresh tmpfs with the
// flags (MS_NOEXEC...) and the tmpfs's `options` (a size) on `folder`. Each folder of `keep`, and of what
// tests run, that the new mount hides (the test's tree, when it lies under `folder`) is put back at its name
// with what is mounted within it, so the test's paths stay as they were and its programs still start. Empty
// when done, else the step the system refused and why.
inline std::string WhyNoFreshTmpfs(const std::string& folder, unsigned long flags,
                                   std::vector<std::string> keep = {},
                                   const std::string& options = "mode=1777")
{
    if (std::string why = LeaveTheMachinesMounts(MS_PRIVATE); !why.empty())
        return why;
    for (const std::string& run : WhatTestsRun())
        keep.push_back(run);
    // A folder before those within it: one put back brings back what lies inside it.
    std::sort(keep.begin(), keep.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    // Opened in the child's own view: a folder of the machine's view cannot be mounted in it.
    std::vector<int> kept;
    for (const std::string& path : keep)
        kept.push_back(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folders on the way to each kept one, as they stand before the mount hides them: made
    // again with their own modes and owners, not the runner's umask, so whoever reached the tree
    // still does.
    std::vector<std::pair<std::string, struct stat>> onTheWay;
    for (const std::string& path : keep)
        for (std::filesystem::path part = std::filesystem::path(path).parent_path();
             part.string().size() > folder.size() && part.string().rfind(folder + "/", 0) == 0;
             part = part.parent_path())
        {
            struct stat info;
            if (::stat(part.c_str(), &info) == 0)
                onTheWay.emplace_back(part.string(), info);
        }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
        return "no tmpfs can be mounted on '" + folder + "': " + std::strerror(errno);
    for (size_t i = 0; i < keep.size(); ++i)
    {
        struct stat named, held;
        if (kept[i] < 0 || ::fstat(kept[i], &held) != 0)
            return "'" + keep[i] + "' could not be held before the mount hid it";
        if (::stat(keep[i].c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            continue;
        std::error_code error;
        std::filesystem::create_directories(keep[i], error);
        for (const auto& [path, info] : onTheWay)
            if (keep[i].rfind(path + "/", 0) == 0 && (::chmod(path.c_str(), info.st_mode & 07777) != 0 ||
                                                      ::chown(path.c_str(), info.st_uid, info.st_gid) != 0))
                return "the folder '" + path + "' on the way to '" + keep[i] +
                       "' could not be made as it was: " + std::strerror(errno);
        const std::string source = "/proc/self/fd/" + std::to_string(kept[i]);
        if (error)
            return "'" + keep[i] + "' could not be made again: " + error.message();
        if (::mount(source.c_str(), keep[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return "'" + keep[i] + "' cannot be put back: " + std::strerror(errno);
    }
    for (int fd : kept)
        ::close(fd);
    return std::string();
}

// As WhyNoFreshTmpfs; false where a step was refused.
inline bool MountFreshTmpfs(const std::string& folder, unsigned long flags,
                            std::vector<std::string> keep = {})
{
    return WhyNoFreshTmpfs(folder, flags, std::move(keep)).empty();
}

// Why a child cannot have mounts of its own here; empty where it can. Asked once, of a child that
// mounts a tmpfs on the system's temporary folder in its own view. Such a test skips naming the
// reason (ES_REQUIRE_PRIVATE_MOUNTS).
inline const std::string& WhyNoPrivateMounts()
{
    static const std::string why = []() -> std::string
    {
        if (::geteuid() != 0)
            return "a mount namespace of its own, with a tmpfs on /tmp, needs root";
        const std::string why = RunInChild([] { return true; },
                                           []
                                           {
                                               const std::string why = WhyNoFreshTmpfs("/tmp", MS_NOEXEC);
                                               return why.empty() ? std::string("mounted") : why;
                                           });
        return why == "mounted"
                   ? std::string()
                   : "root here cannot mount a tmpfs on /tmp in a mount namespace of its own: " + why;
    }();
    return why;
}

#define ES_REQUIRE_PRIVATE_MOUNTS()                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (const std::string& whyNoPrivateMounts = test::WhyNoPrivateMounts(); !whyNoPrivateMounts.empty()) \
            GTEST_SKIP() << whyNoPrivateMounts;                                                              \
    } while (false)
} // namespace test
