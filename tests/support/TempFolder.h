#pragma once
// A fresh folder under the system's temporary folder (or /tmp, where its name is long), removed with
// everything in it at the end, or once the test program has ended where it ended first.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace test
{
// A folder in the one form the programs show names in: where its links lead, without "." steps,
// doubled separators or a separator at the end. TMPDIR may be spelt with any of them, and a name
// the test builds from it must compare with the name a program shows; a folder that is not there
// keeps its spelling, folded by the text.
inline std::string OneForm(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    std::string form = (error ? std::filesystem::path(folder).lexically_normal() : resolved).string();
    while (form.size() > 1 && form.back() == '/')
        form.pop_back();
    return form;
}

// The system's temporary folder in its one form: TMPDIR where it names a folder, else /tmp (a
// per-session folder since removed, say). Every test's folder is decided here, and alike.
inline std::string TemporaryFolder()
{
    const char* named = std::getenv("TMPDIR");
    struct stat st
    {
    };
    const bool folder = named && *named && ::stat(named, &st) == 0 && S_ISDIR(st.st_mode);
    return OneForm(folder ? named : "/tmp");
}

// Where a test makes its trees: the system's temporary folder where its name is short, else /tmp.
// The programs take no name longer than their limit (250 bytes), and a tree under a long TMPDIR would
// leave no room for the names a test makes in it: the verdict holds whatever TMPDIR's length.
inline std::string FolderForTrees()
{
    constexpr size_t kLongestParent = 64;
    const std::string temp = TemporaryFolder();
    return temp.size() <= kLongestParent ? temp : OneForm("/tmp");
}

// How many times the disk of the temporary folder was seen with no room left since the test program
// started: by a look every few milliseconds from a process of its own (the test main's, which
// outlives the program), and by a set-up write of the program or of a child it forked that met a
// full disk. A count in memory every such process shares; null where there is none (a program that
// only lists its tests). A test that fails is told of a full disk met while it ran, however briefly
// (the test main's note).
inline std::atomic<unsigned>*& FullDiskMoments()
{
    static std::atomic<unsigned>* s_moments = nullptr;
    return s_moments;
}

// Counts a write's refusal for want of room.
inline void CountIfFull(int error)
{
    if ((error == ENOSPC || error == EDQUOT) && FullDiskMoments())
        FullDiskMoments()->fetch_add(1);
}

// Writes `text` whole at the descriptor's position: 0 once written, else the system's reason (an
// errno).
inline int WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();)
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
        {
            CountIfFull(errno);
            return n == 0 ? EIO : errno;
        }
    }
    return 0;
}

// What a set-up that could not write the file at `path` says: the file and the system's reason.
inline std::string CouldNotWrite(const std::string& path, int error)
{
    return "the set-up could not write '" + path + "': " + std::strerror(error);
}

// Writes `text` whole as the file at `path` (made with 0666 under the umask); empty once written, else
// why not, naming the file and the system's reason (a full TMPDIR), for the set-up to fail there.
inline std::string WriteSetUpFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : WriteAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0 && !error)
        error = errno;
    CountIfFull(error);
    return error ? CouldNotWrite(path, error) : std::string();
}

// The one checked write of a set-up: writes `text` whole as the file at `path`, or throws naming the
// file and the system's reason (a full TMPDIR), so that the test fails there, never later on a file
// its set-up did not make (GoogleTest reports the exception). Not in a forked child, which says
// WriteSetUpFile's reason to its test instead.
inline void WriteFile(const std::string& path, const std::string& text)
{
    if (const std::string why = WriteSetUpFile(path, text); !why.empty())
        throw std::runtime_error(why);
}

// As WriteFile in a forked child, which may not throw into the test's frames: where the file cannot
// be written whole, says why on stderr and ends the child with `status`, for its test to fail on it.
inline void WriteFileInChild(const std::string& path, const std::string& text, int status)
{
    if (const std::string why = WriteSetUpFile(path, text); !why.empty())
    {
        const std::string line = why + "\n";
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(status);
    }
}

// A file a test writes in parts while it holds it open, as another program writing it does (made
// with 0666 under the umask, emptied): the open and each part either done whole, or an exception
// naming the file and the system's reason, as WriteFile.
class OpenWriter
{
public:
    explicit OpenWriter(const std::string& path)
        : m_path(path), m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
        if (m_fd < 0)
            throw std::runtime_error(CouldNotWrite(path, errno));
    }
    ~OpenWriter() { ::close(m_fd); }
    OpenWriter(const OpenWriter&) = delete;
    OpenWriter& operator=(const OpenWriter&) = delete;

    void Write(const std::string& text) const
    {
        if (const int error = WriteAll(m_fd, text))
            throw std::runtime_error(CouldNotWrite(m_path, error));
    }

private:
    std::string m_path;
    int m_fd;
};

// As WriteFile, for a file of another user's: written, then given to `user` (and the group of that
// id), or throws naming the file and the system's reason.
inline void WriteFileOf(uid_t user, const std::string& path, const std::string& text)
{
    WriteFile(path, text);
    if (::chown(path.c_str(), user, gid_t(user)) != 0)
        throw std::runtime_error("the set-up could not give '" + path + "' to the user " +
                                 std::to_string(user) + ": " + std::strerror(errno));
}

// What a test's set-up could not make: empty where it made all it needs. Where the machine lacks
// the means (a file system that keeps no access entries, a user that may not give a file away) the
// test skips naming it; where a step the machine offers failed (a full disk, an error of the disk) it
// fails naming what and why (ES_SKIP_OR_FAIL).
struct Unmade
{
    std::string why;
    bool lacking = false; // the machine lacks the means: a skip
    explicit operator bool() const { return !why.empty(); }
};

// Why the call that set errno `error` failed, as a lack of the machine's (it refuses or does not
// offer the call) or a failure of the set-up (anything else: no room, an error of the disk).
inline Unmade UnmadeBy(const std::string& what, int error)
{
    return {what + ": " + std::strerror(error), error == EPERM || error == EOPNOTSUPP || error == ENOSYS};
}

// Ends the test where its set-up could not make all it needs: a skip where the machine lacks the
// means, else a failure.
#define ES_SKIP_OR_FAIL(unmade)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        if (const ::test::Unmade& esUnmade = (unmade); esUnmade.lacking)                                     \
            GTEST_SKIP() << esUnmade.why;                                                                    \
        else if (esUnmade)                                                                                   \
            GTEST_FAIL() << "the set-up failed: " << esUnmade.why;                                           \
    } while (false)

// Why no folder of a test's own can be made in `parent` (errno `error`), naming TMPDIR where the
// parent is the temporary folder the tests take.
inline std::string CannotUse(const std::string& parent, int error)
{
    const char* named = std::getenv("TMPDIR");
    std::string what = "the folder '" + parent + "'";
    if (parent == TemporaryFolder() || parent == FolderForTrees())
    {
        what = "the temporary folder '" + parent + "'";
        if (!named)
            what += " (TMPDIR is not set)";
        else if (OneForm(named) != parent)
            what += " (TMPDIR is '" + std::string(named) + "')";
    }
    return what + " cannot be used: " + std::strerror(error);
}

// Why the tests cannot make their folders where they make them (a folder made there and removed);
// empty where they can. The test main asks it once, before any test runs: a temporary folder the
// runner may not write fails the program at once, naming it, and nothing is written elsewhere.
inline std::string WhyNoTemporaryFolder()
{
    for (const std::string& parent : {TemporaryFolder(), FolderForTrees()})
    {
        std::string probe = (parent == "/" ? "" : parent) + "/es_probe_XXXXXX";
        if (!::mkdtemp(probe.data()) || ::rmdir(probe.c_str()) != 0)
            return CannotUse(parent, errno);
    }
    return std::string();
}

// Gives the runner read, write and search on every folder of the tree it owns: a umask that takes
// the owner's bits (0777) makes folders its owner can neither list nor empty, which only root passes.
inline void OpenFoldersToOwner(const std::filesystem::path& folder)
{
    struct stat st
    {
    };
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        OpenFoldersToOwner(it->path());
}

// Removes a tree a test made, whatever modes the programs it ran gave the folders in it.
inline void RemoveTree(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error)
        return;
    OpenFoldersToOwner(path);
    std::filesystem::remove_all(path, error);
}

// The folders a test program makes for its tests, as made (device and inode), in memory it shares with
// the process that removes each one still standing once the program has ended, however it ended (an
// ending signal, SIGKILL): the test main forks that process before any test runs
// (RemoveMadeFoldersAfterTheEnd). A folder its maker removes is taken out once it is gone. Null
// where there is no such process (a program that only lists its tests).
struct MadeFolder
{
    std::atomic<int> state; // kFree, kEntering or kEntered
    dev_t device;
    ino_t inode;
    char path[PATH_MAX];
    static constexpr int kFree = 0, kEntering = 1, kEntered = 2;
};
static_assert(std::atomic<int>::is_always_lock_free);
inline constexpr size_t kMadeFolders = 1024;
inline MadeFolder*& MadeFolders()
{
    static MadeFolder* s_made = nullptr;
    return s_made;
}

// Enters the folder at `path` that this process (or one forked from the test program) just made, as
// it stands: the record, or -1 where none is kept (no room, no such process).
inline int EnterMadeFolder(const std::string& path)
{
    MadeFolder* made = MadeFolders();
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    struct stat st
    {
    };
    if (!made || error || absolute.size() >= PATH_MAX || ::lstat(absolute.c_str(), &st) != 0)
        return -1;
    for (size_t i = 0; i < kMadeFolders; ++i)
    {
        int free = MadeFolder::kFree;
        if (!made[i].state.compare_exchange_strong(free, MadeFolder::kEntering))
            continue;
        made[i].device = st.st_dev;
        made[i].inode = st.st_ino;
        std::memcpy(made[i].path, absolute.c_str(), absolute.size() + 1);
        made[i].state.store(MadeFolder::kEntered, std::memory_order_release);
        return int(i);
    }
    return -1;
}

// Takes the record (-1: none) out, once its folder is gone.
inline void ForgetMadeFolder(int record)
{
    if (record >= 0 && MadeFolders())
        MadeFolders()[record].state.store(MadeFolder::kFree, std::memory_order_release);
}

// Lets the runner read, for the scope, a file or folder of its own that a umask left without the
// owner's read bit (a log of mode 0000); its mode comes back afterwards.
class OwnerReads
{
public:
    explicit OwnerReads(const std::string& path)
    {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IRUSR) &&
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRUSR) == 0)
        {
            m_path = path;
            m_mode = st.st_mode & 07777;
        }
    }
    ~OwnerReads()
    {
        if (!m_path.empty())
            ::chmod(m_path.c_str(), m_mode);
    }
    OwnerReads(const OwnerReads&) = delete;
    OwnerReads& operator=(const OwnerReads&) = delete;

private:
    std::string m_path;
    mode_t m_mode = 0;
};

class TempFolder
{
public:
    TempFolder() : TempFolder(FolderForTrees()) {}
    // Under `parent` instead, for a test whose names must stay short whatever TMPDIR names. A folder
    // that cannot be made fails the test at once (an exception, naming the parent and the reason): no
    // name of the test's may then lead outside a folder it made.
    explicit TempFolder(const std::string& parent)
    {
        const std::string folder = OneForm(parent);
        std::string pattern = (folder == "/" ? "" : folder) + "/es_platform_XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error(CannotUse(folder, errno));
        m_path = pattern;
        m_made = EnterMadeFolder(m_path);
    }
    ~TempFolder()
    {
        RemoveTree(m_path);
        ForgetMadeFolder(m_made);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes `text` whole as the file `name` (WriteFile).
    void Write(const std::string& name, const std::string& text) const { WriteFile(File(name), text); }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
    int m_made = -1;
};

// Whether every folder on the way to `path` (itself included) lets others search it.
inline bool OthersPassTo(const std::filesystem::path& path)
{
    for (std::filesystem::path folder = path;; folder = folder.parent_path())
    {
        struct stat st
        {
        };
        if (::stat(folder.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (folder == folder.parent_path())
            return true;
    }
}

// Whether the disk that holds `folder` has no room left (a full TMPDIR): a test whose files came out
// short says so.
inline bool HasNoRoomLeft(const std::string& folder)
{
    struct statvfs disk
    {
    };
    return ::statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail == 0;
}

// Replaces the first `what` in `text`, read from `file`, by `with`. Empty when replaced; else why
// not, naming the file and, where its disk has no room left, that: a set-up whose file could not
// be written whole (a full TMPDIR) fails saying so, never by an exception from the text.
inline std::string ReplaceFirst(std::string& text, const std::string& what, const std::string& with,
                                const std::string& file)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
    {
        text.replace(at, what.size(), with);
        return std::string();
    }
    return "no '" + what + "' in '" + file + "' (" + std::to_string(text.size()) + " bytes read)" +
           (HasNoRoomLeft(std::filesystem::path(file).parent_path()) ? ": its disk has no room left" : "");
}

// Where a test that acts as another user makes its tree: the folder for trees where every folder on
// its way lets others search it, else /tmp (a TMPDIR private to the runner would keep the other user
// out, and the test's verdict would hang on where TMPDIR lies).
inline std::string FolderOthersReach()
{
    const std::string temp = FolderForTrees();
    return OthersPassTo(temp) ? temp : "/tmp";
}

// Sets an environment variable for the scope; its value (or its absence) comes back afterwards.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        const char* previous = getenv(name);
        m_had = previous != nullptr;
        m_previous = previous ? previous : "";
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (m_had)
            setenv(m_name.c_str(), m_previous.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::string m_previous;
    bool m_had;
};

// Changes into a folder for the scope.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const std::string& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

// A private folder (mode 0700) whose full name is exactly `length` bytes, made in a fresh folder of
// `parent` and removed with it: a runtime or temporary folder of a given length, whatever TMPDIR
// names. Its parts are at most 200 bytes. Path() is empty when it could not be made (a length
// shorter than the fresh folder's name, or a refusal of the system).
class FolderOfLength
{
public:
    explicit FolderOfLength(size_t length, const std::string& parent = "/tmp") : m_root(parent)
    {
        std::string path = m_root.Path();
        while (!path.empty() && path.size() < length)
        {
            // A part takes its bytes and a separator; one byte alone after it cannot make a part.
            const size_t rest = length - path.size() - 1;
            const size_t part = rest <= 200 ? rest : rest == 201 ? 199 : 200;
            path += "/" + std::string(part, 'r');
            std::error_code error;
            if (!std::filesystem::create_directory(path, error))
                path.clear();
            else
                std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
        }
        m_path = path.size() == length ? path : std::string();
    }
    FolderOfLength(const FolderOfLength&) = delete;
    FolderOfLength& operator=(const FolderOfLength&) = delete;

    const std::string& Path() const { return m_path; }

private:
    TempFolder m_root;
    std::string m_path;
};
// The names in a folder (not its subfolders), sorted.
inline std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace test
