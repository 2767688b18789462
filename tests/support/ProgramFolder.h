#pragma once
// A fresh folder where programs may run, for the programs and the copies of programs a test starts:
// under the build tree, from which the build already runs its programs. The system's temporary
// folder, TMPDIR and the runtime folder may lie on a disk mounted noexec (a common hardening), so no
// program is started from there.
#include "support/Fork.h"
#include "support/TempFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{
// The build's folder of program folders (ES_TEST_PROGRAMS, set by the build).
inline std::string ProgramFoldersRoot()
{
    return ES_TEST_PROGRAMS;
}

// Each folder is held by its process through a lock on it, so test programs run side by side
// (ctest -j) each make and remove their own; a process killed before it removed its folder frees the
// lock with its end, and the next folder made here removes what it left. The folders' lock keeps a
// folder from being taken for a left one between its making and its lock.
class ProgramFolder
{
public:
    ProgramFolder()
    {
        const std::string root = ProgramFoldersRoot();
        std::error_code error;
        std::filesystem::create_directories(root, error);
        const int all = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (all < 0 || ::flock(all, LOCK_EX) != 0)
        {
            m_why = "the build's folder for programs '" + root + "' cannot be used: " + std::strerror(errno);
            if (all >= 0)
                ::close(all);
            return;
        }
        RemoveLeftFolders(root);
        std::string pattern = root + "/run-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            m_why = "no folder for programs can be made in '" + root + "': " + std::strerror(errno);
        else if (m_lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                 m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
            m_why = "the folder for programs '" + pattern + "' cannot be held: " + std::strerror(errno);
        else
            m_path = pattern;
        ::close(all);
    }
    // Only by the process that made it: a forked child that ends by exit leaves its parent's folder.
    ~ProgramFolder()
    {
        if (!m_path.empty() && ::getpid() == m_maker)
            RemoveTree(m_path);
        if (m_lock >= 0)
            ::close(m_lock);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // Empty when the folder could not be made; WhyNot() then says why.
    const std::string& Path() const { return m_path; }
    const std::string& WhyNot() const { return m_why; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    // The folders whose processes have ended: nobody holds their lock. Called with the folders' lock.
    static void RemoveLeftFolders(const std::string& root)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
             it.increment(error))
        {
            if (it->path().filename().string().rfind("run-", 0) != 0)
                continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                RemoveTree(it->path());
            ::close(fd);
        }
    }

    std::string m_path;
    std::string m_why;
    int m_lock = -1;
    pid_t m_maker = ::getpid();
};

// The runtime folder (XDG_RUNTIME_DIR) for the scope: a ProgramFolder, so that the copies of the
// burner that the programs a test starts make there may run, whatever runtime folder the machine
// gives (none, or one on a noexec disk).
class ProgramRuntimeFolder
{
public:
    ProgramRuntimeFolder() : m_variable("XDG_RUNTIME_DIR", m_folder.Path().c_str()) {}
    const std::string& Path() const { return m_folder.Path(); }
    const std::string& WhyNot() const { return m_folder.WhyNot(); }

private:
    ProgramFolder m_folder;
    ScopedVariable m_variable;
};

// Leaves the machine's mounts for a view of this process's own, whose mounts propagate as
// `propagation` (MS_SLAVE, MS_PRIVATE) says. Empty when it did; else the step the system refused and
// its reason (a container's profile refuses new mount namespaces to root without CAP_SYS_ADMIN).
inline std::string LeaveTheMachinesMounts(unsigned long propagation)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("a mount namespace of its own is refused here (unshare: ") + std::strerror(errno) +
               ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | propagation, nullptr) != 0)
        return std::string(
                   "the mounts of a namespace of its own cannot be kept from the machine's (mount: ") +
               std::strerror(errno) + ")";
    return std::string();
}

// Whether this process sees the mounts in a view of its own (TakeOwnViewOfMounts), where a mount it
// makes is seen by its threads and children and by nothing outside it.
inline bool& HasOwnViewOfMounts()
{
    static bool own = false;
    return own;
}

// Why the process took no view of its own where it needed one (TakeOwnViewOfMounts); empty where it
// took one or needed none.
inline std::string& WhyNoOwnViewOfMounts()
{
    static std::string why;
    return why;
}

// Where the test program runs as root in a build others may not pass to (a checkout in root's
// private home), it leaves the machine's mounts for a view of its own, once, before any thread
// starts: a folder of the build can then be bound where other users reach it (PlaceProgram), and
// every thread and child of the process sees it. Called by the test main, which says a refusal.
// Elsewhere, or where the system refuses, the process keeps the machine's view.
inline void TakeOwnViewOfMounts()
{
    if (::geteuid() != 0 || OthersPassTo(ES_BUILD_TREE))
        return;
    // A slave view: mounts of the machine still reach the process, none of its own leaves it.
    WhyNoOwnViewOfMounts() = LeaveTheMachinesMounts(MS_SLAVE);
    HasOwnViewOfMounts() = WhyNoOwnViewOfMounts().empty();
}

// The folder the links to the placed programs lead to (PlacedPrograms), once the process (or the
// one it was forked from) placed one; empty before. No mount a test makes may hide it (WhatTestsRun).
inline std::string& PlacedProgramsFolder()
{
    static std::string folder;
    return folder;
}

// The programs that the tests' trees hold for the product (PlaceProgram): one copy of each per test
// process in a ProgramFolder of the build, and the folder by which the trees name them. That is the
// ProgramFolder itself, except where the runner acts as other users (root) and others may not pass
// to the build: there it is bound at a folder others reach, in the process's own view of the mounts,
// so that other users' tools follow the trees' links to a copy on the build's disk and TMPDIR holds
// only an empty folder. Where the process has no view of its own, the trees name the ProgramFolder,
// which only the runner reaches, and no link is handed out for other users to follow.
class PlacedPrograms
{
public:
    PlacedPrograms()
    {
        if (m_copies.Path().empty())
        {
            m_why = "no folder for the shared programs: " + m_copies.WhyNot();
            return;
        }
        ::chmod(m_copies.Path().c_str(), 0755);
        m_seen = m_copies.Path();
        PlacedProgramsFolder() = m_seen;
        if (::geteuid() != 0 || OthersPassTo(m_copies.Path()))
            return;
        if (!HasOwnViewOfMounts())
        {
            m_whyNotForOthers =
                "others may not pass to the build '" + ProgramFoldersRoot() +
                "', and the test program has no view of the mounts of its own in which a "
                "folder of it is bound where they pass: " +
                (WhyNoOwnViewOfMounts().empty() ? std::string("it took none") : WhyNoOwnViewOfMounts());
            return;
        }
        std::string reached = OneForm(FolderOthersReach()) + "/es_programs_XXXXXX";
        if (!::mkdtemp(reached.data()))
        {
            m_why =
                "no folder others reach for the shared programs: " + CannotUse(FolderOthersReach(), errno);
            return;
        }
        m_reached = reached;
        m_made = EnterMadeFolder(m_reached);
        ::chmod(m_reached.c_str(), 0755);
        if (::mount(m_copies.Path().c_str(), m_reached.c_str(), nullptr, MS_BIND, nullptr) != 0)
        {
            m_why = "the shared programs '" + m_copies.Path() + "' cannot be bound at '" + m_reached +
                    "', where others reach them: " + std::strerror(errno);
            return;
        }
        m_bound = true;
        m_seen = m_reached;
        PlacedProgramsFolder() = m_seen;
    }
    // Only in the process that bound it (a forked child that ends by exit shares its parent's view),
    // and before the folder is removed: through the mount, its removal would reach the copies.
    ~PlacedPrograms()
    {
        if (::getpid() != m_maker)
            return;
        PlacedProgramsFolder().clear();
        if (!m_reached.empty() && (!m_bound || ::umount2(m_reached.c_str(), MNT_DETACH) == 0) &&
            ::rmdir(m_reached.c_str()) == 0)
            ForgetMadeFolder(m_made);
    }
    PlacedPrograms(const PlacedPrograms&) = delete;
    PlacedPrograms& operator=(const PlacedPrograms&) = delete;

    // The copy of `program`, made on first use, by the name the trees give it; empty where WhyNot()
    // then says why.
    std::string Copy(const std::string& program)
    {
        namespace fs = std::filesystem;
        if (!m_why.empty())
            return std::string();
        const std::string name = fs::path(program).filename().string();
        const std::string copy = m_copies.File(name);
        std::error_code error;
        if (!fs::exists(copy))
        {
            const std::string part = copy + ".part";
            if (fs::copy_file(program, part, fs::copy_options::overwrite_existing, error) &&
                ::chmod(part.c_str(), 0755) != 0)
                error.assign(errno, std::generic_category());
            if (!error)
                fs::rename(part, copy, error);
            if (error)
            {
                std::error_code ignored;
                fs::remove(part, ignored);
                m_why = "'" + program + "' could not be copied into '" + m_copies.Path() +
                        "': " + error.message();
                return std::string();
            }
        }
        return m_seen + "/" + name;
    }
    const std::string& WhyNot() const { return m_why; }
    // Why the other users the runner acts as cannot follow the links (the machine lacks a means);
    // empty where they can.
    const std::string& WhyNotForOtherUsers() const { return m_whyNotForOthers; }

private:
    ProgramFolder m_copies;
    std::string m_reached; // the empty folder the copies are bound at
    int m_made = -1;
    bool m_bound = false;
    pid_t m_maker = ::getpid();
    std::string m_seen;
    std::string m_why;
    std::string m_whyNotForOthers;
};

// The process's one set of placed programs.
inline PlacedPrograms& ThePlacedPrograms()
{
    static PlacedPrograms placed;
    return placed;
}

// Why the other users the runner acts as cannot follow a placed program's link here; empty where
// they can. A test that hands placed programs over skips naming it
// (ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS).
inline const std::string& WhyNoPlacedProgramsForOtherUsers()
{
    return ThePlacedPrograms().WhyNotForOtherUsers();
}

// Who follows the link to a placed program: the runner alone, or the other users it acts as too.
enum class FollowedBy
{
    Runner,
    OtherUsers,
};

// A program of the build that a test's tree holds for the product only to read (the pipeline's
// "network" burner, which each session copies before it runs it), placed at `name`: a link to the
// process's one copy (PlacedPrograms), so that a tree in TMPDIR needs no room for a program (a small
// tmpfs holds no sanitizer build of the burner). A copy, not the build's own program: a test that
// writes or changes modes through the link spoils nothing of the build. Whatever stood at `name`
// goes first. For other users, a link they could not follow is not placed. Empty when placed, else
// why not.
inline std::string PlaceProgram(const std::string& program, const std::string& name,
                                FollowedBy followers = FollowedBy::Runner)
{
    namespace fs = std::filesystem;
    PlacedPrograms& placed = ThePlacedPrograms();
    if (followers == FollowedBy::OtherUsers && !placed.WhyNotForOtherUsers().empty())
        return "'" + program + "' is not placed at '" + name +
               "' for other users: " + placed.WhyNotForOtherUsers();
    const std::string copy = placed.Copy(program);
    if (copy.empty())
        return placed.WhyNot();
    std::error_code error;
    fs::remove(name, error);
    fs::create_symlink(copy, name, error);
    return error ? "'" + program + "' could not be placed at '" + name + "': " + error.message()
                 : std::string();
}

// The programs of the build as another user that the test acts as may start them, with the files
// each reads beside itself, copied into a ProgramFolder. Where others may not pass to the build (one
// made under a umask that keeps them out, or in a private home), the folder is bound, in the child
// that takes the other user's ids (Enter), to a folder others reach: a mount of the build's disk,
// where programs may run, whatever the disk of that folder allows. The other user's runtime folder
// lies there too, so that the burner's copies its tools make may run. Made before the test takes the
// other user's ids; lives as long as the object.
class ProgramsForOtherUsers
{
public:
    ProgramsForOtherUsers()
    {
        if (m_copies.Path().empty())
        {
            m_why = m_copies.WhyNot();
            m_failed = true;
            return;
        }
        ::chmod(m_copies.Path().c_str(), 0755);
        if (OthersPassTo(m_copies.Path()))
            return;
        m_reached = std::make_unique<TempFolder>(FolderOthersReach());
        ::chmod(m_reached->Path().c_str(), 0755);
        const std::string why = ::geteuid() != 0 ? "that needs root" : WhyNoBindHere();
        if (!why.empty())
            m_why =
                "others may not pass to the build '" + ProgramFoldersRoot() +
                "', and no folder of it can be bound where they pass in a child's view of the mounts: " + why;
    }
    ProgramsForOtherUsers(const ProgramsForOtherUsers&) = delete;
    ProgramsForOtherUsers& operator=(const ProgramsForOtherUsers&) = delete;

    // Why no program can be handed over here; empty where it can. The test then skips naming it,
    // unless it is a Failure().
    const std::string& WhyNot() const { return m_why; }
    // What the set-up could not make where the machine gives all it needs (the build's folder for
    // programs, or a copy in it): a failure of the test, never a skip. Empty where none.
    std::string Failure() const { return m_failed ? m_why : std::string(); }

    // `program`, as the other user starts it; empty where WhyNot() says why.
    std::string Program(const std::string& program)
    {
        namespace fs = std::filesystem;
        if (!m_why.empty())
            return std::string();
        const fs::path path(program);
        const std::string name = path.filename().string();
        const std::string folder = m_copies.File(name);
        std::error_code error;
        if (!fs::exists(folder) && fs::create_directory(folder, error))
        {
            ::chmod(folder.c_str(), 0755);
            for (const char* beside : {"runoptions.cfg", "memory.ini", "bugreport.ini", "PlatHook.so"})
                if (fs::exists(path.parent_path() / beside))
                {
                    fs::copy_file(path.parent_path() / beside, folder + "/" + beside, error);
                    ::chmod((folder + "/" + beside).c_str(), 0644);
                }
            fs::copy_file(path, folder + "/" + name, error);
            ::chmod((folder + "/" + name).c_str(), 0755);
        }
        if (error)
        {
            m_why = "'" + program + "' could not be copied into '" + folder + "': " + error.message();
            m_failed = true;
            return std::string();
        }
        return Seen() + "/" + name + "/" + name;
    }

    // In the child about to take the ids of `user` (RunInChild's prepare), as root: the bound folder,
    // where one is needed, and the user's runtime folder in it. False when the system refuses a step.
    bool Enter(uid_t user) const
    {
        if (!m_why.empty())
            return false;
        if (m_reached && !Bind(m_copies.Path(), m_reached->Path()).empty())
            return false;
        const std::string runtime = Seen() + "/runtime-" + std::to_string(user);
        if ((::mkdir(runtime.c_str(), 0700) != 0 && errno != EEXIST) ||
            ::chown(runtime.c_str(), user, user) != 0 || ::chmod(runtime.c_str(), 0700) != 0)
            return false;
        return ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) == 0;
    }

private:
    std::string Seen() const { return m_reached ? m_reached->Path() : m_copies.Path(); }

    // Leaves the machine's mounts, and binds `from` at `to` in the view of its own. Empty when bound,
    // else the step refused and why.
    static std::string Bind(const std::string& from, const std::string& to)
    {
        if (std::string why = LeaveTheMachinesMounts(MS_PRIVATE); !why.empty())
            return why;
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "'" + from + "' cannot be bound at '" + to + "': " + std::strerror(errno);
        return std::string();
    }

    // Why a child may not bind here; empty where it may.
    std::string WhyNoBindHere() const
    {
        int said[2];
        if (::pipe2(said, O_CLOEXEC) != 0)
            return std::string("no pipe to a child: ") + std::strerror(errno);
        const pid_t child = test::Fork();
        if (child == 0)
        {
            const std::string why = Bind(m_copies.Path(), m_reached->Path());
            ::_exit(::write(said[1], why.data(), why.size()) == ssize_t(why.size()) ? 0 : 1);
        }
        ::close(said[1]);
        std::string why;
        char buffer[512];
        for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;)
            why.append(buffer, size_t(got));
        ::close(said[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return "a child that tried could not say why";
        return why;
    }

    ProgramFolder m_copies;
    std::unique_ptr<TempFolder> m_reached;
    std::string m_why;
    bool m_failed = false;
};
} // namespace test
