#pragma once
// A fresh folder where programs may run, for the programs and the copies of programs a test starts:
// under the build tree, from which the build already runs its programs. The system's temporary
// folder, TMPDIR and the runtime folder may lie on a disk mounted noexec (a common hardening), so no
// program is started from there.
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

// Whether this process sees the mounts in a view of its own (TakeOwnViewOfMounts), where a mount it
// makes is seen by its threads and children and by nothing outside it.
inline bool& HasOwnViewOfMounts()
{
    static bool own = false;
    return own;
}

// Where the test program runs as root in a build others may not pass to (a checkout in root's
// private home), it leaves the machine's mounts for a view of its own, once, before any thread
// starts: a folder of the build can then be bound where other users reach it (PlaceProgram), and
// every thread and child of the process sees it. Called by the test main. Elsewhere, or where the
// system refuses, the process keeps the machine's view.
inline void TakeOwnViewOfMounts()
{
    if (::geteuid() != 0 || OthersPassTo(ES_BUILD_TREE))
        return;
    // A slave view: mounts of the machine still reach the process, none of its own leaves it.
    HasOwnViewOfMounts() =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

// The programs that the tests' trees hold for the product (PlaceProgram): one copy of each per test
// process in a ProgramFolder of the build, and the folder by which the trees name them. That is the
// ProgramFolder itself, except where the runner acts as other users (root) and others may not pass
// to the build: there it is bound at a folder others reach, in the process's own view of the mounts,
// so that other users' tools follow the trees' links to a copy on the build's disk and TMPDIR holds
// only an empty folder. Where the process has no view of its own, the trees name the ProgramFolder,
// which only the runner reaches.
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
        if (::geteuid() != 0 || OthersPassTo(m_copies.Path()) || !HasOwnViewOfMounts())
            return;
        std::string reached = OneForm(FolderOthersReach()) + "/es_programs_XXXXXX";
        if (!::mkdtemp(reached.data()))
        {
            m_why =
                "no folder others reach for the shared programs: " + CannotUse(FolderOthersReach(), errno);
            return;
        }
        m_reached = reached;
        ::chmod(m_reached.c_str(), 0755);
        if (::mount(m_copies.Path().c_str(), m_reached.c_str(), nullptr, MS_BIND, nullptr) != 0)
        {
            m_why = "the shared programs '" + m_copies.Path() + "' cannot be bound at '" + m_reached +
                    "', where others reach them: " + std::strerror(errno);
            return;
        }
        m_bound = true;
        m_seen = m_reached;
    }
    // Only in the process that bound it (a forked child that ends by exit shares its parent's view),
    // and before the folder is removed: through the mount, its removal would reach the copies.
    ~PlacedPrograms()
    {
        if (m_reached.empty() || ::getpid() != m_maker)
            return;
        if (!m_bound || ::umount2(m_reached.c_str(), MNT_DETACH) == 0)
            ::rmdir(m_reached.c_str());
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

private:
    ProgramFolder m_copies;
    std::string m_reached; // the empty folder the copies are bound at
    bool m_bound = false;
    pid_t m_maker = ::getpid();
    std::string m_seen;
    std::string m_why;
};

// A program of the build that a test's tree holds for the product only to read (the pipeline's
// "network" burner, which each session copies before it runs it), placed at `name`: a link to the
// process's one copy (PlacedPrograms), so that a tree in TMPDIR needs no room for a program (a small
// tmpfs holds no sanitizer build of the burner). A copy, not the build's own program: a test that
// writes or changes modes through the link spoils nothing of the build. Whatever stood at `name`
// goes first. Empty when placed, else why not.
inline std::string PlaceProgram(const std::string& program, const std::string& name)
{
    namespace fs = std::filesystem;
    static PlacedPrograms placed;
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
        if (::geteuid() != 0 || !BindsHere())
            m_why = "others may not pass to the build '" + ProgramFoldersRoot() +
                    "', and no folder of it can be bound where they pass (that needs root and a mount "
                    "namespace of a child's own)";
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
        if (m_reached && !Bind(m_copies.Path(), m_reached->Path()))
            return false;
        const std::string runtime = Seen() + "/runtime-" + std::to_string(user);
        if ((::mkdir(runtime.c_str(), 0700) != 0 && errno != EEXIST) ||
            ::chown(runtime.c_str(), user, user) != 0 || ::chmod(runtime.c_str(), 0700) != 0)
            return false;
        return ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) == 0;
    }

private:
    std::string Seen() const { return m_reached ? m_reached->Path() : m_copies.Path(); }

    // Leaves the machine's mounts, and binds `from` at `to` in the view of its own.
    static bool Bind(const std::string& from, const std::string& to)
    {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }

    // Whether a child may bind here.
    bool BindsHere() const
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(Bind(m_copies.Path(), m_reached->Path()) ? 0 : 1);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    ProgramFolder m_copies;
    std::unique_ptr<TempFolder> m_reached;
    std::string m_why;
    bool m_failed = false;
};
} // namespace test
