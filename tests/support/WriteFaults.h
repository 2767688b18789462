#pragma once
// The ways a whole write fails on a real system, for the tests of the writers and of the tools that
// report them: each case sets its fault up around the file to be written and names the reason the
// system gives. The faults met while the file is being written (a folder made at its name, its
// temporary removed, a full disk) are made by the system: the calls that meet them fail with the
// system's reason (CallFault), on a thread that runs the write or starts the tool that makes it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/ProcessInfo.h"
#include "support/Fork.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace test
{
enum class WriteFault
{
    FolderAtName,   // a folder made at the file's name while it is written
    TemporaryGone,  // the temporary removed before it takes the name
    DiskFull,       // the disk full
    FileForFolder,  // a plain file where the file's folder should be
    ReadOnlyFolder, // the file's folder read-only
    TooManyFiles,   // no file descriptor left to open the file with
};

struct WriteFaultCase
{
    WriteFault fault;
    const char* what;
    const char* reason; // the system's reason, as the messages give it
};

// The cases that can be shown here: permission bits do not stop root, so a read-only folder is left
// out when the tests run as root.
inline std::vector<WriteFaultCase> WriteFaults()
{
    std::vector<WriteFaultCase> cases = {
        {WriteFault::FolderAtName, "a folder made at the name while it is written", "Is a directory"},
        {WriteFault::TemporaryGone, "the temporary removed before the rename", "No such file or directory"},
        {WriteFault::DiskFull, "a full disk", "No space left on device"},
        {WriteFault::FileForFolder, "a plain file where a folder should be", "Not a directory"},
        {WriteFault::ReadOnlyFolder, "a read-only folder", "Permission denied"},
        {WriteFault::TooManyFiles, "too many open files", "Too many open files"},
    };
    if (::geteuid() == 0)
        cases.erase(cases.begin() + 4);
    return cases;
}

// The reason as a message that names the file written at `target` gives it: a folder that lets this
// user make no file in it is named (OSFile::DescribeErrorFor).
inline std::string ReasonFor(const WriteFaultCase& c, const std::string& target)
{
    if (c.fault != WriteFault::ReadOnlyFolder)
        return c.reason;
    const size_t slash = target.rfind('/');
    return "the folder '" + target.substr(0, slash) + "' does not let this user make '" +
           target.substr(slash + 1) + "' in it: " + c.reason;
}

// The names in a folder and its subfolders, relative to it.
inline std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a fault up for a file named `name` to be written in `folder` for the scope; Target() is the
// path to write. The faults met while writing reach only the writes that Run runs (and the tools
// they start), and the burner's test build started after Arm(), so that a test first writes its
// inputs. TooManyFiles is only named here: the write runs in RunWithoutFreeDescriptor.
class ScopedWriteFault
{
public:
    ScopedWriteFault(const WriteFaultCase& c, const std::string& folder, const std::string& name)
    {
        std::filesystem::create_directories(folder);
        m_target = folder + "/" + name;
        switch (c.fault)
        {
        // A folder that takes the name, or a temporary that is gone, is met by the rename alone.
        case WriteFault::FolderAtName:
            m_calls = FailedCalls::Renames;
            m_error = EISDIR;
            break;
        case WriteFault::TemporaryGone:
            m_calls = FailedCalls::Renames;
            m_error = ENOENT;
            break;
        case WriteFault::DiskFull:
            m_calls = FailedCalls::FileWrites;
            m_error = ENOSPC;
            break;
        case WriteFault::FileForFolder:
            WriteFile(folder + "/plain", "a file");
            m_target = folder + "/plain/" + name;
            break;
        case WriteFault::ReadOnlyFolder:
            m_locked = folder + "/locked";
            std::filesystem::create_directories(m_locked);
            ::chmod(m_locked.c_str(), 0555);
            m_target = m_locked + "/" + name;
            break;
        case WriteFault::TooManyFiles:
            break;
        }
        m_folder = folder;
        m_before = Entries(folder);
    }
    ~ScopedWriteFault()
    {
        ::unsetenv(kCallFaultVariable);
        if (!m_locked.empty())
            ::chmod(m_locked.c_str(), 0755);
    }
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

    // The burner's test build started from now on meets the fault.
    void Arm() const
    {
        if (m_error)
            ::setenv(kCallFaultVariable, CallFaultText(m_calls, m_error, m_folder).c_str(), 1);
    }
    // What fn returns, run on a thread of its own that meets the fault, as do the tools it starts.
    template <class Fn> auto Run(const Fn& fn) const -> decltype(fn())
    {
        decltype(fn()) result{};
        // Answered until the thread has ended: whatever it writes on its way out goes ahead.
        CallFault fault;
        std::thread(
            [&]
            {
                if (m_error && !fault.Set(m_calls, m_error, m_folder))
                    ADD_FAILURE() << "the system does not fail the calls of a thread as asked";
                else
                    result = fn();
            })
            .join();
        return result;
    }
    const std::string& Target() const { return m_target; }
    // What the folder holds that it did not hold before: what a failed write left behind.
    std::vector<std::string> LeftBehind() const
    {
        std::vector<std::string> added;
        const std::vector<std::string> now = Entries(m_folder);
        std::set_difference(now.begin(), now.end(), m_before.begin(), m_before.end(),
                            std::back_inserter(added));
        return added;
    }

private:
    FailedCalls m_calls = FailedCalls::Renames;
    int m_error = 0; // 0: no fault of the system's calls
    std::string m_target;
    std::string m_locked;
    std::string m_folder;
    std::vector<std::string> m_before;
};

// A user as a refusal names them: "'name' (uid)", or the bare uid where the user database knows none.
inline std::string UserNamed(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? "'" + std::string(entry->pw_name) + "' (" + std::to_string(uid) + ")"
                 : std::to_string(uid);
}

// Runs fn in a child process made ready by prepare (false: the child fails), and returns the text
// fn returned there; "(the child failed)" when it ended otherwise.
inline std::string RunInChild(const std::function<bool()>& prepare, const std::function<std::string()>& fn)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "(no pipe)";
    const pid_t child = test::Fork();
    if (child == 0)
    {
        ::close(channel[0]);
        if (!prepare())
            ::_exit(2);
        const std::string text = fn();
        const bool sent = ::write(channel[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child failed)";
    return text;
}

// Runs fn in a child process whose descriptors are all taken (RLIMIT_NOFILE lowered to its lowest
// free descriptor), as RunInChild. Under the sanitizers a type check of virtual calls that the
// process has not made before needs descriptors of its own (without, it reports an invalid vptr):
// the same failure of another cause is made in this process first.
inline std::string RunWithoutFreeDescriptor(const std::function<std::string()>& fn)
{
    return RunInChild(
        []
        {
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            rlimit limit;
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = rlim_t(lowest);
            return lowest >= 0 && ::close(lowest) == 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        fn);
}

// The user (and group) that a test run by root acts as to be another user than a file's owner.
constexpr uid_t kOtherUser = 65534;

// For a child about to act as `user`: the session of that user, not the runner's. Its temporary
// folder is one it may reach, and the runner's runtime folder is not its own (the tools it starts
// would be refused their pipes there): with `programs`, its runtime folder is one of theirs, where
// the burner's copies its tools make may run (ProgramsForOtherUsers::Enter); without, it has none,
// for a child that starts no program. The program's folder, where the tools it starts begin, is one
// that user may enter: the test program's own, in a build others may not pass to, would be no
// user's program folder. A runner that acts as itself (where no other user may be taken) keeps its
// own session, with the runtime folder its test gave it (ProgramRuntimeFolder). False when the
// system refuses a step.
inline bool LeaveTheRunnersSession(uid_t user = kOtherUser, const ProgramsForOtherUsers* programs = nullptr)
{
    if (user == ::geteuid())
        return true;
    ::setenv("TMPDIR", FolderOthersReach().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (!OthersPassTo(dbGetExecutableFolder()))
        dbSetExecutableFolderOverride(FolderOthersReach().c_str());
    return !programs || programs->Enter(user);
}

// Runs fn, as RunInChild, in a child process acting as kOtherUser (its real and effective ids),
// which keeps root as its saved id so that AsRoot can act for another user in its steps. Only
// where other users can be taken: a test asks ES_REQUIRE_OTHER_USERS() first. With `programs`, the
// child starts them as they are handed to it.
inline std::string RunAsOtherUser(const std::function<std::string()>& fn,
                                  const ProgramsForOtherUsers* programs = nullptr)
{
    return RunInChild(
        [programs]
        {
            return LeaveTheRunnersSession(kOtherUser, programs) &&
                   ::setresgid(kOtherUser, kOtherUser, 0) == 0 && ::setgroups(0, nullptr) == 0 &&
                   ::setresuid(kOtherUser, kOtherUser, 0) == 0;
        },
        fn);
}

// A colleague of kOtherUser's in a group they share (not the primary group of either), for the
// tests of a tree shared by a group; tests that need a second stranger to root take it too.
constexpr uid_t kColleague = 65533;
constexpr gid_t kSharedGroup = 65532;

// Why the tests that act as other users cannot run here; empty where they can. Asked once, of a
// child that takes each of the users and groups above in turn: only root may, and root only where
// its user namespace maps them. Such a test skips naming the reason (ES_REQUIRE_OTHER_USERS).
inline const std::string& WhyNoOtherUsers()
{
    static const std::string why = []() -> std::string
    {
        if (::geteuid() != 0)
            return "acting as another user needs root";
        const std::string taken = RunInChild(
            []
            {
                for (const uid_t id : {kOtherUser, kColleague, uid_t(kSharedGroup)})
                    if (::setresgid(id, id, 0) != 0 || ::setresuid(id, id, 0) != 0 ||
                        ::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)
                        return false;
                const gid_t groups[] = {kSharedGroup};
                return ::setgroups(1, groups) == 0;
            },
            [] { return std::string("taken"); });
        return taken == "taken"
                   ? std::string()
                   : "root here cannot act as users and groups " + std::to_string(kSharedGroup) + "-" +
                         std::to_string(kOtherUser) + " (a user namespace that does not map them)";
    }();
    return why;
}

#define ES_REQUIRE_OTHER_USERS()                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (const std::string& whyNoOtherUsers = test::WhyNoOtherUsers(); !whyNoOtherUsers.empty())          \
            GTEST_SKIP() << whyNoOtherUsers;                                                                 \
    } while (false)

// Skips a test that hands the placed programs (PlaceProgram) to the other users it acts as where it
// cannot, naming why: no other user can be taken, or none could follow the links.
#define ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS()                                                                \
    do                                                                                                       \
    {                                                                                                        \
        ES_REQUIRE_OTHER_USERS();                                                                            \
        if (const std::string& whyNoPlaced = test::WhyNoPlacedProgramsForOtherUsers(); !whyNoPlaced.empty()) \
            GTEST_SKIP() << "no placed program can be handed to another user here: " << whyNoPlaced;         \
    } while (false)

// Within RunAsOtherUser: fn run as root, then back to the other user.
inline void AsRoot(const std::function<void()>& fn)
{
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        ::_exit(4);
    fn();
    if (::setegid(kOtherUser) != 0 || ::seteuid(kOtherUser) != 0)
        ::_exit(4);
}

// What a write under a fault did: the text the write returned, whether a file stands at its name
// and what it left behind.
struct FaultedWrite
{
    std::string result;
    bool fileInPlace = false;
    std::vector<std::string> leftBehind;
};

// Writes a file named `name` in a fresh folder under the fault: write(path) runs here, or for
// TooManyFiles in a child without descriptors (last in the table, so that the writes before it have
// made here the checks a child without descriptors could not).
inline FaultedWrite WriteUnder(const WriteFaultCase& c, const std::string& name,
                               const std::function<std::string(const std::string& path)>& write)
{
    TempFolder folder;
    ScopedWriteFault fault(c, folder.File("out"), name);
    const auto attempt = [&] { return write(fault.Target()); };
    FaultedWrite done;
    done.result =
        c.fault == WriteFault::TooManyFiles ? RunWithoutFreeDescriptor(attempt) : fault.Run(attempt);
    done.fileInPlace = std::filesystem::is_regular_file(fault.Target());
    done.leftBehind = fault.LeftBehind();
    return done;
}
} // namespace test
