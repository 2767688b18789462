#include "filesystem/OSFile.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "filesystem/FolderNames.h"
#include "platform/Leftovers.h"
#include "platform/WriteRight.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct OSFile::HandleData
{
    int fd;
    // A file opened for writing is written under a temporary name beside its own and renamed into
    // place when it is closed whole; both empty for the other modes.
    std::string temporary;
    std::string final;
    // Its place in the table of open temporaries; -1 when it has none.
    int slot;
    // Whether a file stood at the final name when the temporary was made.
    bool replaces;
    // The temporary's folder, whatever it is called by then: a folder renamed meanwhile no longer
    // lies under the temporary's full name. -1 for the other modes.
    int folder = -1;
};

namespace
{
std::string s_driveRoot = "/";
thread_local int t_lastError = 0;

// Records the reason of a failed call; always false, for the caller to return.
bool Failed(int error)
{
    t_lastError = error;
    return false;
}

inline bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

inline bool IsDrive(const char* path)
{
    const char upper = char(path[0] & 0xDF);
    return upper >= 'A' && upper <= 'Z' && path[1] == ':';
}

inline char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The order in which the Windows file system lists a folder.
bool UpperLess(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const char ca = Upper(a[i]);
        const char cb = Upper(b[i]);
        if (ca != cb)
            return u8(ca) < u8(cb);
    }
    return a.size() < b.size();
}

void AppendComponent(std::string& path, std::string_view component)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int NativeOpen(const char* name, int flags)
{
    const std::string native = OSFile::ToNativePath(name);
    int fd;
    do
        fd = open(native.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Failed(errno);
    return fd;
}

u32 ResultOf(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return OSFile::Result_NotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return OSFile::Result_AccessDenied;
    default:
        return OSFile::Result_Failed;
    }
}

// A target that cannot be reached: "not found" belongs to the source alone, so a missing folder of
// the target is a plain failure.
u32 TargetResultOf(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EEXIST ? OSFile::Result_Failed : ResultOf(error);
}

// Copies the rest of in to out within the kernel, with no pass through this process (and a shared
// copy where the file system offers one): 1 done, -1 failed, 0 when nothing was copied (refused, or
// a file that shows no contents this way), which is left to reads and writes.
int CopyInKernel(int in, int out)
{
    bool started = false;
    for (;;)
    {
        const ssize_t put = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return !started ? 0 : put == 0 ? 1 : -1;
        started = true;
    }
}

// Copies the rest of in to out through a buffer of this process.
bool CopyByReads(int in, int out)
{
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;)
    {
        const ssize_t got = read(in, buffer.get(), 1 << 16);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = write(out, buffer.get() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Copies the bytes and permission bits of an open file into a new one.
u32 CopyContents(int in, const char* to, bool failIfExists)
{
    struct stat st;
    if (fstat(in, &st) != 0)
        return OSFile::Result_Failed;
    if (S_ISDIR(st.st_mode))
        return OSFile::Result_AccessDenied;
    // Truncated only once it is known not to be the source under another spelling.
    const int out = NativeOpen(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0));
    if (out < 0)
        return TargetResultOf(errno);
    struct stat target;
    if (fstat(out, &target) != 0 || (target.st_dev == st.st_dev && target.st_ino == st.st_ino) ||
        ftruncate(out, 0) != 0)
    {
        close(out);
        return OSFile::Result_Failed;
    }
    const int inKernel = CopyInKernel(in, out);
    const bool ok = inKernel > 0 || (inKernel == 0 && CopyByReads(in, out));
    fchmod(out, st.st_mode & 07777);
    close(out);
    return ok ? OSFile::Result_Done : OSFile::Result_Failed;
}

// Windows pattern elements: '?' becomes QM, '*' before '.' becomes STAR_TO_DOT, '.' before '?' or
// '*' or at the end becomes DOT_OR_END.
enum : char
{
    QM = 1,
    STAR = 2,
    STAR_TO_DOT = 3,
    DOT_OR_END = 4,
};

std::string TranslatePattern(const char* pattern)
{
    if (strcmp(pattern, "*.*") == 0)
        return std::string(1, STAR);
    std::string out;
    for (const char* p = pattern; *p; ++p)
    {
        if (*p == '?')
            out += QM;
        else if (*p == '*')
            out += p[1] == '.' ? STAR_TO_DOT : STAR;
        else if (*p == '.' && (p[1] == '?' || p[1] == '*' || p[1] == 0))
            out += DOT_OR_END;
        else
            out += *p;
    }
    return out;
}
} // namespace

// --- the boundary ---------------------------------------------------------------------------------

void OSFile::SetDriveRoot(const char* folder)
{
    dbAssert(folder && folder[0]);
    s_driveRoot = folder && folder[0] ? folder : "/";
    if (s_driveRoot.back() != '/')
        s_driveRoot += '/';
}

const char* OSFile::GetDriveRoot()
{
    return s_driveRoot.c_str();
}

namespace
{
// The folder an operating-system path starts from ("/", the drive root; empty for the working
// folder) and its parts.
std::string SplitPath(const char* path, std::vector<std::string_view>& components)
{
    std::string base;
    const char* rest = path;
    if (IsDrive(path))
    {
        base = s_driveRoot;
        rest = path + 2;
    }
    else if (IsSeparator(path[0]))
    {
        base = "/";
    }
    components.clear();
    for (const char* p = rest; *p;)
    {
        while (IsSeparator(*p))
            ++p;
        const char* end = p;
        while (*end && !IsSeparator(*end))
            ++end;
        if (end != p)
            components.emplace_back(p, size_t(end - p));
        p = end;
    }
    return base;
}

std::string Flipped(std::string_view name)
{
    std::string flipped(name);
    for (char& c : flipped)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return flipped;
}

// Whether the disk that holds `path` (an existing Linux path on `device`) finds a name in any letter
// case (a FAT card, a share of a Windows server, a folder that folds case): a stat there succeeds
// for a spelling that no entry has, so the spelling is read from the folders as it is where the
// spelling given is not found. Each disk is looked at once per process, by the first name on it
// with a letter: a name spelt with its letters' case flipped is found there, and the folder does
// not list both spellings.
bool IgnoresCase(const std::string& path, dev_t device)
{
    static std::mutex s_lock;
    static std::vector<std::pair<dev_t, bool>> s_disks;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        for (const auto& [disk, ignores] : s_disks)
            if (disk == device)
                return ignores;
    }
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    for (;;)
    {
        const size_t slash = rest.find_last_of('/');
        const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        const std::string folder = slash == std::string_view::npos ? std::string(".")
                                   : slash == 0                    ? std::string("/")
                                                                   : std::string(rest.substr(0, slash));
        if (Flipped(name) != name)
        {
            // A name whose folder lies on another disk (the disk's own top folder) tells nothing.
            struct stat st;
            if (stat(folder.c_str(), &st) != 0 || st.st_dev != device)
                return false;
            std::string flipped = folder;
            AppendComponent(flipped, Flipped(name));
            bool ignores = stat(flipped.c_str(), &st) == 0;
            if (ignores)
            {
                // Both spellings found: one file, or two on a disk that keeps case.
                const std::vector<std::string> listed = FolderNames::FindAll(folder, name);
                ignores = std::find(listed.begin(), listed.end(), name) == listed.end() ||
                          std::find(listed.begin(), listed.end(), Flipped(name)) == listed.end();
            }
            std::lock_guard<std::mutex> lock(s_lock);
            s_disks.emplace_back(device, ignores);
            return ignores;
        }
        if (slash == std::string_view::npos || slash == 0)
            return false;
        rest = rest.substr(0, slash);
    }
}

// The first `count` parts of a path that stands on disk, each spelt as its folder lists it.
std::string SpeltAsListed(const std::string& base, const std::vector<std::string_view>& components,
                          size_t count)
{
    std::string spelt = base;
    for (size_t i = 0; i < count; ++i)
    {
        std::string found;
        // A folder that may be entered but not read keeps the spelling given, which was found.
        AppendComponent(spelt, FolderNames::Find(spelt, components[i], found, nullptr, true)
                                   ? std::string_view(found)
                                   : components[i]);
    }
    return spelt.empty() ? std::string(".") : spelt;
}

// The Linux path of an operating-system path (see OSFile::ToNativePath). When `status` is given, it
// receives what the path leads to and `exists` whether it leads anywhere: a whole write learns in
// the same walk what it would replace.
std::string Resolve(const char* path, struct stat* status = nullptr, bool* exists = nullptr)
{
    std::vector<std::string_view> components;
    const std::string base = SplitPath(path, components);

    struct stat own;
    struct stat& st = status ? *status : own;
    if (exists)
        *exists = false;
    const auto join = [&](size_t count)
    {
        std::string joined = base;
        for (size_t i = 0; i < count; ++i)
            AppendComponent(joined, components[i]);
        return joined.empty() ? std::string(".") : joined;
    };
    std::string direct = join(components.size());
    if (stat(direct.c_str(), &st) == 0)
    {
        if (exists)
            *exists = true;
        return IgnoresCase(direct, st.st_dev) ? SpeltAsListed(base, components, components.size()) : direct;
    }

    // Every folder above an existing path exists: the longest existing start of the path is found
    // from its end, and the walk goes down from there, taking each existing part's spelling from
    // the disk; once a part is missing, the rest is taken as written.
    size_t known = components.size();
    struct stat folder;
    bool folderKnown = false;
    while (known > 0 && !folderKnown)
    {
        --known;
        folderKnown = stat(join(known).c_str(), &folder) == 0;
    }
    std::string resolved = join(known);
    if (folderKnown && IgnoresCase(resolved, folder.st_dev))
        resolved = SpeltAsListed(base, components, known);
    if (known == 0 && base.empty())
        resolved.clear();
    bool onDisk = true, changed = false;
    for (size_t i = known; i < components.size(); ++i)
    {
        const std::string_view component = components[i];
        // Below the folder just looked at, the exact spelling is looked for among its names; deeper,
        // on the disk first.
        const bool inKnown = i == known && folderKnown;
        std::string candidate = resolved;
        AppendComponent(candidate, component);
        if (onDisk && (inKnown || !Exists(candidate)))
        {
            std::string found;
            if (FolderNames::Find(resolved, component, found, inKnown ? &folder : nullptr, inKnown))
            {
                AppendComponent(resolved, found);
                changed = changed || found != component;
                continue;
            }
            onDisk = false;
        }
        resolved = std::move(candidate);
    }
    if (resolved.empty())
        resolved = ".";
    // Only a part spelled otherwise on disk can make the path lead somewhere now.
    if (exists && changed && onDisk)
        *exists = stat(resolved.c_str(), &st) == 0;
    return resolved;
}
} // namespace

std::string OSFile::ToNativePath(const char* path)
{
    return Resolve(path);
}

std::string OSFile::SpeltOnDisk(const char* path, bool& found)
{
    struct stat st;
    const std::string native = Resolve(path, &st, &found);
    return found ? native : std::string(path);
}

std::vector<std::string> OSFile::SpellingsOnDisk(const char* path)
{
    std::string_view text = path ? path : "";
    while (!text.empty() && IsSeparator(text.back()))
        text.remove_suffix(1);
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1]))
        --cut;
    const std::string_view name = text.substr(cut);
    if (name.empty() || name == "." || name == ".." || (cut == 0 && IsDrive(path) && text.size() == 2))
        return {};
    const std::string trimmed(text);
    std::vector<std::string_view> components;
    std::vector<std::string> found{SplitPath(trimmed.c_str(), components)};
    for (const std::string_view component : components)
    {
        found = SpellingsOnDisk(found, component);
        if (found.empty())
            break;
    }
    return found;
}

std::vector<std::string> OSFile::SpellingsOnDisk(const std::vector<std::string>& folders,
                                                 std::string_view name)
{
    std::vector<std::string> found;
    for (const std::string& folder : folders)
    {
        const size_t before = found.size();
        for (const std::string& entry : FolderNames::FindAll(folder, name))
        {
            found.push_back(folder);
            AppendComponent(found.back(), entry);
        }
        // A folder that may be entered but not read still holds the name as spelt.
        std::string spelt = folder;
        AppendComponent(spelt, name);
        if (found.size() == before && Exists(spelt))
            found.push_back(std::move(spelt));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string OSFile::WhyNotOneFile(const std::string& path)
{
    return WhyNotOneFile(path, SpellingsOnDisk(path.c_str()));
}

std::string OSFile::WhyNotOneFile(const std::string& path, const std::vector<std::string>& spellings)
{
    if (spellings.size() < 2)
        return std::string();
    std::vector<std::string_view> components;
    std::string asGiven = SplitPath(path.c_str(), components);
    for (const std::string_view component : components)
        AppendComponent(asGiven, component);
    if (std::find(spellings.begin(), spellings.end(), asGiven) != spellings.end())
        return std::string();
    std::string why = "'" + path + "' stands for " + (spellings.size() == 2 ? "both " : "");
    for (size_t i = 0; i < spellings.size(); ++i)
        why += (i == 0 ? "'" : i + 1 == spellings.size() ? "' and '" : "', '") + spellings[i];
    return why + "', whose names differ only in letter case";
}

// --- attributes and handles -------------------------------------------------------------------------

u32 OSFile::GetAttributes(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return 0;
    // The walk that finds the path's spelling on disk already learns what it leads to.
    struct stat st;
    bool exists = false;
    Resolve(name, &st, &exists);
    if (!exists)
        return 0;
    u32 attributes = Attr_Exists | (S_ISDIR(st.st_mode) ? Attr_Folder : Attr_File);
    if (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))
        attributes |= Attr_Writable;
    return attributes;
}

namespace
{
// Whether a whole write may put its file in place of what stands at `path` (whose status is `st`):
// nothing, or a regular file that this process may write over (Plat::WhyNotWritable). A folder,
// pipe or device is never replaced (reading or writing one can block for ever or never end). The
// reason of a refusal is recorded.
bool MayReplace(const std::string& path, const struct stat& st)
{
    if (S_ISREG(st.st_mode))
    {
        const int reason = Plat::WhyNotWritable(path.c_str(), st);
        return reason == 0 || Failed(reason);
    }
    // A folder is refused as the system refuses it; a pipe or device only by this layer.
    return Failed(S_ISDIR(st.st_mode) ? EISDIR : int(Plat::Error_NotRegular));
}

bool MayReplace(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) != 0 || MayReplace(path, st);
}
} // namespace

int OSFile::WhyNotWritable(const char* name)
{
    if (!name || !name[0])
        return ENOENT;
    struct stat st;
    bool exists;
    const std::string path = Resolve(name, &st, &exists);
    if (exists)
        return MayReplace(path, st) ? 0 : GetLastError();
    std::string folder = path;
    for (;;)
    {
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (stat(folder.c_str(), &st) == 0)
            break;
        if (errno != ENOENT || folder == "." || folder == "/")
            return errno;
    }
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

namespace
{

thread_local int t_wholeWrites = 0;

// The signals that end a process by default and that a writer survives long enough to remove its
// temporaries: an interrupt, a termination, a closed terminal, a quit.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals)
        sigaddset(&set, signal);
    return set;
}

// The open temporaries of this process, for an ending signal to remove before the process ends: a
// fixed table that the handler reads with unlink alone. A temporary past the table, or left by a
// process that was killed outright, is swept by a later write into its folder.
enum SlotState : int
{
    Slot_Free,
    Slot_Creating, // named, and being created by a thread that holds the ending signals back
    Slot_Used,
};
// Every member starts as zero bytes, so that the table is zero storage the system gives, with no
// code at start that writes each slot (and so brings in each of its pages).
struct TemporarySlot
{
    std::atomic<int> state{Slot_Free};
    // A forked child inherits the table, but not the temporaries in it.
    pid_t owner = 0;
    // Removed relative to the folder's descriptor (AT_FDCWD for a name removed as it is spelt),
    // by the name from nameAt on; a folder, once what the table holds in it is gone.
    int folder = 0;
    size_t nameAt = 0;
    bool isFolder = false;
    bool withFiles = false; // a folder removed with the files in it
    char path[PATH_MAX] = {};
};
TemporarySlot s_temporarySlots[32];
static_assert(std::atomic<int>::is_always_lock_free);

// Unlinks the files in the folder, with calls safe in a signal handler. The listing is read again
// from its start until it yields nothing more to remove, as removing may move what is not yet read.
void UnlinkFilesIn(int at, const char* path)
{
    const int folder = openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    alignas(dirent64) char entries[4096];
    for (bool removed = true; removed;)
    {
        removed = false;
        lseek(folder, 0, SEEK_SET);
        for (ssize_t got; (got = getdents64(folder, entries, sizeof entries)) > 0;)
            for (ssize_t at = 0; at < got;)
            {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                if (entry->d_type != DT_DIR && unlinkat(folder, entry->d_name, 0) == 0)
                    removed = true;
            }
    }
    close(folder);
}

void UnlinkOpenTemporaries()
{
    const int saved = errno;
    const pid_t self = getpid();
    // The files first, then the folders they emptied; a folder entered before one made in it goes
    // once that one is gone.
    for (bool folders : {false, true})
        for (bool removed = true; removed;)
        {
            removed = false;
            for (TemporarySlot& slot : s_temporarySlots)
            {
                // A temporary that another thread is creating exists a moment later: waited for,
                // briefly.
                int state = slot.state.load(std::memory_order_acquire);
                for (int wait = 0; state == Slot_Creating && wait < 1000; ++wait)
                {
                    const timespec millisecond = {0, 1000000};
                    nanosleep(&millisecond, nullptr);
                    state = slot.state.load(std::memory_order_acquire);
                }
                if (state == Slot_Free || slot.owner != self)
                    continue;
                if (!folders && slot.withFiles)
                    UnlinkFilesIn(slot.folder, slot.path + slot.nameAt);
                if (slot.isFolder == folders &&
                    unlinkat(slot.folder, slot.path + slot.nameAt, folders ? AT_REMOVEDIR : 0) == 0 &&
                    folders)
                    removed = true;
            }
        }
    errno = saved;
}

void RemoveTemporariesAndEnd(int signal)
{
    UnlinkOpenTemporaries();
    // The handler ran once (SA_RESETHAND): the signal, pending until it returns, ends the process
    // as it would have without it.
    raise(signal);
}

// Only where the signal would end the process anyway: a host's own handler or an ignored signal
// is left as it is. Looked at once per process, a child made by fork looking again: a host that
// sets its own handler later replaces this one, and should the host's handler end the process,
// its temporaries are swept by a later write, as any killed writer's.
std::atomic<bool> s_signalsWatched{false};

void WatchEndingSignals()
{
    static const bool s_forksWatched = []
    {
        pthread_atfork(nullptr, nullptr, [] { s_signalsWatched.store(false, std::memory_order_relaxed); });
        return true;
    }();
    (void)s_forksWatched;
    if (s_signalsWatched.exchange(true, std::memory_order_acq_rel))
        return;
    for (int signal : kEndingSignals)
    {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = &RemoveTemporariesAndEnd;
        action.sa_mask = EndingSignals();
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

// A free slot marked as being created under that name, removed relative to the folder's descriptor
// from nameAt on; -1 when there is none.
int ReserveTemporary(const std::string& temporary, int folder = AT_FDCWD, size_t nameAt = 0,
                     bool isFolder = false, bool withFiles = false)
{
    if (temporary.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(std::size(s_temporarySlots)); ++i)
    {
        TemporarySlot& slot = s_temporarySlots[i];
        int expected = Slot_Free;
        if (!slot.state.compare_exchange_strong(expected, Slot_Creating, std::memory_order_acquire))
            continue;
        slot.owner = Leftovers::ProcessId();
        slot.folder = folder;
        slot.nameAt = nameAt;
        slot.isFolder = isFolder;
        slot.withFiles = withFiles;
        memcpy(slot.path, temporary.c_str(), temporary.size() + 1);
        return i;
    }
    return -1;
}

void SetTemporaryState(int slot, SlotState state)
{
    if (slot >= 0)
        s_temporarySlots[slot].state.store(state, std::memory_order_release);
}

void ReleaseTemporary(int slot)
{
    SetTemporaryState(slot, Slot_Free);
}

// The name of a whole write's temporary, "<file>.~es-<stamp>-<serial>.tmp": no one else's file
// is ever taken for one. Where that name would not fit the system's limits, <file> is cut short.
constexpr std::string_view kTemporaryMark = ".~es-";
constexpr std::string_view kTemporaryEnd = ".tmp";

// Where the stamp of a temporary's name begins; npos for any other name.
size_t TemporaryStampAt(std::string_view name)
{
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == name.npos || mark == 0 || !name.ends_with(kTemporaryEnd))
        return name.npos;
    const size_t stamp = mark + kTemporaryMark.size();
    const size_t serial = stamp + Leftovers::StampLength(name.substr(stamp));
    const size_t end = name.size() - kTemporaryEnd.size();
    if (serial == stamp || serial >= end || name[serial] != '-' || end - serial < 2 || end - serial > 11 ||
        name.substr(serial + 1, end - serial - 1).find_first_not_of("0123456789") != name.npos)
        return name.npos;
    return stamp;
}

// The folder a file's path names it in.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Removes, once per folder and process, the temporaries there of this user's writers that have
// ended beyond doubt: a writer killed outright cannot remove its own.
void SweepEndedTemporaries(const std::string& final)
{
    const std::string folder = FolderOf(final);
    static std::mutex s_lock;
    static std::set<std::string> s_swept;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_swept.insert(folder).second)
            return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    Leftovers::ForEachEnded(dir, TemporaryStampAt,
                            [](int fd, const char* name, const struct stat& entry)
                            {
                                if (S_ISREG(entry.st_mode) && entry.st_uid == geteuid())
                                    unlinkat(fd, name, 0);
                            });
    closedir(dir);
}

// The temporary's name: the file's own, cut short at the end of a character where the stamp would
// take its last part past the system's limit of a name (255 bytes) or the whole past a path's.
std::string TemporaryName(const std::string& final, const std::string& suffix)
{
    const size_t slash = final.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t name = final.size() - nameAt;
    // A file whose own name does not fit fails as the system says, at the open.
    if (name > NAME_MAX || final.size() >= PATH_MAX)
        return final + suffix;
    size_t kept = std::min(name, size_t(NAME_MAX) > suffix.size() ? size_t(NAME_MAX) - suffix.size() : 0);
    if (nameAt + kept + suffix.size() >= PATH_MAX)
        kept = PATH_MAX - 1 > nameAt + suffix.size() ? PATH_MAX - 1 - nameAt - suffix.size() : 0;
    if (kept < name)
        while (kept > 1 && (u8(final[nameAt + kept]) & 0xC0) == 0x80)
            --kept;
    return final.substr(0, nameAt + std::max<size_t>(kept, 1)) + suffix;
}

// A file's access entries as the system keeps them in its attribute: a version word, then entries
// of a tag, permission bits and an id, in order of tag and id. A file's group bits are its mask
// where it has entries beyond its owner, group and others.
constexpr const char* kAccessEntries = "system.posix_acl_access";
constexpr u32 kAccessEntriesVersion = 2;
constexpr u32 kNoId = u32(-1);

struct AccessEntry
{
    u16 tag;
    u16 perm;
    u32 id;
};
static_assert(sizeof(AccessEntry) == 8 && std::endian::native == std::endian::little,
              "entries are kept as the system's attribute lays them out");

enum : u16
{
    Entry_Owner = 0x01,
    Entry_User = 0x02,
    Entry_OwningGroup = 0x04,
    Entry_Group = 0x08,
    Entry_Mask = 0x10,
    Entry_Others = 0x20,
};

// The entries of the file at `path`; none where it has none of its own or its file system keeps none.
std::vector<AccessEntry> AccessEntriesOf(const std::string& path)
{
    std::vector<char> bytes;
    ssize_t size = getxattr(path.c_str(), kAccessEntries, nullptr, 0);
    for (int tries = 0; size > 0 && tries < 4; ++tries)
    {
        bytes.resize(size_t(size));
        const ssize_t got = getxattr(path.c_str(), kAccessEntries, bytes.data(), bytes.size());
        if (got >= 0)
        {
            bytes.resize(size_t(got));
            break;
        }
        bytes.clear();
        // Grown since it was measured: measured again.
        size = errno == ERANGE ? getxattr(path.c_str(), kAccessEntries, nullptr, 0) : -1;
    }
    std::vector<AccessEntry> entries;
    u32 version = 0;
    if (bytes.size() < sizeof version || (bytes.size() - sizeof version) % sizeof(AccessEntry) != 0)
        return entries;
    memcpy(&version, bytes.data(), sizeof version);
    if (version != kAccessEntriesVersion)
        return entries;
    entries.resize((bytes.size() - sizeof version) / sizeof(AccessEntry));
    memcpy(entries.data(), bytes.data() + sizeof version, entries.size() * sizeof(AccessEntry));
    return entries;
}

u16 PermOf(const std::vector<AccessEntry>& entries, u16 tag, u16 none)
{
    for (const AccessEntry& entry : entries)
        if (entry.tag == tag)
            return entry.perm;
    return none;
}

// The replaced file's entries for the new file, which belongs to `now` where the old one belonged
// to `old`: the old owner or owning group the new file no longer has keeps its rights as an entry of
// its own, and the mask widens to let it use them without widening what any other entry gives.
std::vector<AccessEntry> EntriesForNewFile(std::vector<AccessEntry> entries, const struct stat& old,
                                           const struct stat& now)
{
    const u16 mask = PermOf(entries, Entry_Mask, PermOf(entries, Entry_OwningGroup, 0));
    u16 widened = mask;
    const auto keep = [&](u16 tag, u32 id, u16 perm)
    {
        if (perm == 0)
            return;
        widened |= perm;
        for (AccessEntry& entry : entries)
            if (entry.tag == tag && entry.id == id)
            {
                entry.perm |= perm;
                return;
            }
        entries.push_back({tag, perm, id});
    };
    const bool ownerGone = now.st_uid != old.st_uid, groupGone = now.st_gid != old.st_gid;
    if (!ownerGone && !groupGone)
        return entries;
    for (AccessEntry& entry : entries)
        if (entry.tag == Entry_User || entry.tag == Entry_OwningGroup || entry.tag == Entry_Group)
            entry.perm &= mask;
    if (ownerGone)
        keep(Entry_User, u32(old.st_uid), PermOf(entries, Entry_Owner, 0));
    if (groupGone)
        keep(Entry_Group, u32(old.st_gid), PermOf(entries, Entry_OwningGroup, 0));
    std::erase_if(entries, [](const AccessEntry& entry) { return entry.tag == Entry_Mask; });
    entries.push_back({Entry_Mask, widened, kNoId});
    std::sort(entries.begin(), entries.end(),
              [](const AccessEntry& a, const AccessEntry& b)
              { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    return entries;
}

bool SetAccessEntries(int fd, const std::vector<AccessEntry>& entries)
{
    std::vector<char> bytes(sizeof kAccessEntriesVersion + entries.size() * sizeof(AccessEntry));
    memcpy(bytes.data(), &kAccessEntriesVersion, sizeof kAccessEntriesVersion);
    memcpy(bytes.data() + sizeof kAccessEntriesVersion, entries.data(), entries.size() * sizeof(AccessEntry));
    return fsetxattr(fd, kAccessEntries, bytes.data(), bytes.size(), 0) == 0;
}

// The new file that replaces `old` keeps its group where this process may give it that group (it
// is a member), so that a colleague of the group can write it again; root keeps its owner as well,
// as a write in place would. Otherwise it is the writer's, as a new file. It keeps the access
// entries set on the old file (`entries`), and with them everyone they let write. The bits are set
// last: a change of owner clears the set-id bits; the group's are the entries' mask.
void TakeOldFilesPlace(int fd, const struct stat& old, const std::vector<AccessEntry>& entries)
{
    if (geteuid() == 0)
        (void)!fchown(fd, old.st_uid, old.st_gid);
    else if (old.st_gid != getegid())
        (void)!fchown(fd, uid_t(-1), old.st_gid); // refused where it is not a member
    mode_t mode = old.st_mode & 07777;
    struct stat now;
    if (!entries.empty() && fstat(fd, &now) == 0)
    {
        const std::vector<AccessEntry> kept = EntriesForNewFile(entries, old, now);
        // Where the entries cannot be kept, the group has its own entry's rights, not the mask's.
        const u16 group = SetAccessEntries(fd, kept)
                              ? PermOf(kept, Entry_Mask, PermOf(kept, Entry_OwningGroup, 0))
                              : PermOf(entries, Entry_OwningGroup, 0) & PermOf(entries, Entry_Mask, 7);
        mode = (mode & ~mode_t(S_IRWXG)) | mode_t((group & 7) << 3);
    }
    (void)!fchmod(fd, mode);
}

// A new file beside `final`, named after it and this process, for writing before the rename; it
// takes the permission bits of the file it will replace (`old`, null when there is none). The file
// is entered in the table of open temporaries (slot, -1 past its end) as it is created, with the
// ending signals held back in this thread, so that no such signal ends the process with the
// temporary outside the table. It is made in, and removed from, the folder that `folder` holds open.
int OpenTemporary(const std::string& final, const struct stat* old, std::string& temporary, int& slot,
                  int& folder)
{
    SweepEndedTemporaries(final);
    folder = open(FolderOf(final).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const std::vector<AccessEntry> entries = old ? AccessEntriesOf(final) : std::vector<AccessEntry>();
    const size_t nameAt = final.rfind('/') + 1;
    const std::string stamp = std::string(kTemporaryMark) + Leftovers::Stamp() + "-";
    static std::atomic<u32> s_serial{0};
    static const sigset_t s_ending = EndingSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &s_ending, &previous);
    WatchEndingSignals();
    int fd = -1, error = 0;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = TemporaryName(final, stamp + std::to_string(s_serial++) + std::string(kTemporaryEnd));
        slot = ReserveTemporary(temporary, folder, nameAt);
        do
            fd = openat(folder, temporary.c_str() + nameAt, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        error = errno;
        if (fd >= 0)
            SetTemporaryState(slot, Slot_Used);
        else
            ReleaseTemporary(std::exchange(slot, -1));
        if (fd >= 0 && old)
            TakeOldFilesPlace(fd, *old, entries);
        if (fd >= 0 || error != EEXIST)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0)
        close(std::exchange(folder, -1));
    errno = error;
    return fd;
}

// Removes a whole write's temporary from its folder, whatever the folder is called now.
void RemoveTemporary(const OSFile::HandleData& handle)
{
    unlinkat(handle.folder, handle.temporary.c_str() + (handle.temporary.rfind('/') + 1), 0);
}
} // namespace

void OSFile::RemoveOpenTemporaries()
{
    UnlinkOpenTemporaries();
}

int OSFile::RemoveAtEnd(const std::string& name, bool folder, bool withFiles)
{
    WatchEndingSignals();
    const int slot = ReserveTemporary(name, AT_FDCWD, 0, folder || withFiles, withFiles);
    SetTemporaryState(slot, Slot_Used);
    return slot;
}

void OSFile::ForgetAtEnd(int entry)
{
    ReleaseTemporary(entry);
}

OSFileEndingSignalsHeld::OSFileEndingSignalsHeld()
{
    static const sigset_t s_ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &s_ending, &m_previous);
}

OSFileEndingSignalsHeld::~OSFileEndingSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

OSFile::Handle OSFile::Open(const char* name, u32 openMode, bool /*share*/, bool randomAccess)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return nullptr;
    int fd;
    std::string temporary, final;
    int slot = -1;
    // Not blocking while opening: a pipe without a writer or reader would block the open itself.
    switch (openMode)
    {
    case Open_Read:
        fd = NativeOpen(name, O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            posix_fadvise(fd, 0, 0, randomAccess ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
        break;
    case Open_ReadWrite:
        fd = NativeOpen(name, O_RDWR | O_CREAT | O_NONBLOCK);
        if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0)
        {
            close(fd);
            fd = -1;
        }
        break;
    case Open_Write:
        if (t_wholeWrites == 0)
        {
            fd = NativeOpen(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
            break;
        }
        {
            // A new file costs three calls beside the temporary's open, write, close and rename, each
            // a check: the stat of the name (what stands there: its kind, bits and owner, for the
            // permission check and the temporary's bits; for a file that exists, the only call), the
            // stat of its folder (that the path still leads to the folder whose names are kept, and
            // who may read it: a rename of it or of a folder above it reaches no watch of it), and
            // the read of the name cache's queue (names made meanwhile by any process, so that no
            // twin in another letter case is made). The ending signals are held back around the
            // temporary's creation (two calls) so that none ends the process with it untracked. The
            // temporary's folder is held open (an open and a close) for the temporary to be made in
            // and removed from, whatever the folder is called by then.
            struct stat old;
            bool replaces;
            final = Resolve(name, &old, &replaces);
            if (replaces && !MayReplace(final, old))
                return nullptr;
            int folder;
            fd = OpenTemporary(final, replaces ? &old : nullptr, temporary, slot, folder);
            if (fd < 0)
            {
                Failed(errno);
                return nullptr;
            }
            // Made here as a new regular file, and opened blocking.
            return new HandleData{fd, std::move(temporary), std::move(final), slot, replaces, folder};
        }
    default:
        dbBreak();
        return nullptr;
    }
    if (fd < 0)
        return nullptr;
    // Regular files only (a folder opens for reading on Linux but not as a Windows file).
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    const bool regular = error == 0 && S_ISREG(st.st_mode);
    if (!regular || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        // A pipe or device is refused by this layer alone, without a reason of the system.
        if (regular)
            error = errno;
        if (error)
            Failed(error);
        close(fd);
        return nullptr;
    }
    return new HandleData{fd, std::move(temporary), std::move(final), slot, false};
}

bool OSFile::Close(Handle handle)
{
    if (!dbVerify(handle))
        return false;
    bool placed = close(handle->fd) == 0 || Failed(errno);
    if (!handle->temporary.empty())
    {
        // What took the name meanwhile and may not be replaced stays. Where nothing stood, nothing
        // needs looking at unless something came.
        const auto put = [&]
        {
            if (!handle->replaces && renameat2(AT_FDCWD, handle->temporary.c_str(), AT_FDCWD,
                                               handle->final.c_str(), RENAME_NOREPLACE) == 0)
                return true;
            return MayReplace(handle->final) &&
                   (rename(handle->temporary.c_str(), handle->final.c_str()) == 0 || Failed(errno));
        };
        placed = placed && put();
        if (!placed)
            RemoveTemporary(*handle);
        ReleaseTemporary(handle->slot);
        close(handle->folder);
    }
    delete handle;
    return placed;
}

void OSFile::Discard(Handle handle)
{
    if (!dbVerify(handle))
        return;
    close(handle->fd);
    if (!handle->temporary.empty())
    {
        RemoveTemporary(*handle);
        ReleaseTemporary(handle->slot);
        close(handle->folder);
    }
    delete handle;
}

u32 OSFile::Tell(Handle handle)
{
    if (!dbVerify(handle))
        return 0;
    const off_t position = lseek(handle->fd, 0, SEEK_CUR);
    if (position < 0)
    {
        dbBreak();
        return 0;
    }
    return position > off_t(UINT32_MAX) ? UINT32_MAX : u32(position);
}

bool OSFile::Seek(Handle handle, u32 position)
{
    if (!dbVerify(handle))
        return false;
    return lseek(handle->fd, off_t(position), SEEK_SET) >= 0;
}

u32 OSFile::GetSize(Handle handle)
{
    if (!dbVerify(handle))
        return 0;
    struct stat st;
    if (fstat(handle->fd, &st) != 0)
    {
        dbBreak();
        return 0;
    }
    return st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : u32(st.st_size);
}

bool OSFile::IsWritingWhole(Handle handle)
{
    return handle && !handle->temporary.empty();
}

u32 OSFile::Read(Handle handle, void* dest, u32 size)
{
    dbAssert(handle);
    dbAssert(dest);
    if (!handle || !dest)
        return 0;
    u32 done = 0;
    while (done < size)
    {
        const ssize_t got = read(handle->fd, static_cast<char*>(dest) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Failed(errno);
        if (got <= 0)
            break;
        done += u32(got);
    }
    return done;
}

namespace
{
// Writes at the position, or at the handle's own one when it is negative.
u32 Put(OSFile::Handle handle, const void* src, u32 size, off_t position)
{
    dbAssert(handle);
    dbAssert(src);
    dbAssert(size != 0);
    if (!handle || !src || size == 0)
        return 0;
    u32 done = 0;
    while (done < size)
    {
        const char* from = static_cast<const char*>(src) + done;
        const ssize_t put = position < 0 ? write(handle->fd, from, size - done)
                                         : pwrite(handle->fd, from, size - done, position + off_t(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            Failed(errno);
        if (put <= 0)
            break;
        done += u32(put);
    }
    return done;
}
} // namespace

u32 OSFile::Write(Handle handle, const void* src, u32 size)
{
    return Put(handle, src, size, -1);
}

u32 OSFile::WriteAt(Handle handle, u32 position, const void* src, u32 size)
{
    return Put(handle, src, size, off_t(position));
}

void OSFile::Flush(Handle handle)
{
    dbAssert(handle);
    if (handle && fsync(handle->fd) != 0)
        dbBreak();
}

// --- whole files ------------------------------------------------------------------------------------

u32 OSFile::Delete(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return Result_Failed;
    if (unlink(ToNativePath(name).c_str()) == 0)
        return Result_Done;
    Failed(errno);
    return ResultOf(errno);
}

u32 OSFile::Move(const char* from, const char* to)
{
    dbAssert(from && from[0]);
    dbAssert(to && to[0]);
    if (!from || !from[0] || !to || !to[0])
        return Result_Failed;
    const std::string source = ToNativePath(from);
    const std::string target = ToNativePath(to);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Result_Done;
    const int error = errno;
    if (error != EXDEV)
        return Exists(source) ? TargetResultOf(error) : ResultOf(error);

    // Another file system: a file is copied and then deleted, as Windows moves it between volumes.
    const int in = NativeOpen(from, O_RDONLY);
    if (in < 0)
        return ResultOf(errno);
    const u32 copied = CopyContents(in, to, true);
    close(in);
    if (copied != Result_Done)
        return copied;
    return unlink(source.c_str()) == 0 ? Result_Done : ResultOf(errno);
}

u32 OSFile::Copy(const char* from, const char* to, bool failIfExists)
{
    dbAssert(from && from[0]);
    dbAssert(to && to[0]);
    if (!from || !from[0] || !to || !to[0])
        return Result_Failed;
    const int in = NativeOpen(from, O_RDONLY);
    if (in < 0)
        return ResultOf(errno);
    const u32 result = CopyContents(in, to, failIfExists);
    close(in);
    return result;
}

u32 OSFile::GetModifiedTime(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return 0;
    struct stat st;
    if (stat(ToNativePath(name).c_str(), &st) != 0 || st.st_mtime < 0 || st.st_mtime > time_t(UINT32_MAX))
        return 0;
    return u32(st.st_mtime);
}

bool OSFile::CreateFolder(const char* path)
{
    dbAssert(path && path[0]);
    if (!path || !path[0])
        return false;
    const std::string native = ToNativePath(path);
    if (mkdir(native.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    struct stat st;
    if (error != EEXIST)
        return Failed(error);
    // A dangling link or a link loop stands at the name: the reason is where it leads.
    if (stat(native.c_str(), &st) != 0)
        return Failed(errno);
    // What stands at the name is no folder, as the system says of a path through a file.
    return S_ISDIR(st.st_mode) || Failed(ENOTDIR);
}

int OSFile::GetLastError()
{
    return t_lastError;
}

void OSFile::SetLastError(int error)
{
    t_lastError = error;
}

const char* OSFile::GetLastErrorText()
{
    return DescribeError(t_lastError);
}

const char* OSFile::DescribeError(int error)
{
    if (error == 0)
        return "";
    switch (error)
    {
    case Error_ReadOnly:
        return "File is read-only";
    case Plat::Error_NotRegular:
        return "Not a regular file";
    case Plat::Error_Link:
        return "File is a link";
    default:
        break;
    }
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}

std::string OSFile::GetLastErrorSuffix()
{
    return t_lastError ? std::string(": ") + GetLastErrorText() : std::string();
}

namespace
{
// Why the folder of the file at `path` lets this user make no file there, or empty. A whole write
// makes a new file there even to replace one; a file that stands there and that this user may not
// write is refused for itself, which the system's reason says.
std::string NoNewFileIn(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return std::string();
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::string();
    const int error = errno;
    struct stat st;
    if (error == ENOENT || error == ENOTDIR ||
        (::stat(path.c_str(), &st) == 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0))
        return std::string();
    return "the folder '" + folder + "' does not let this user make '" + path.substr(slash + 1) +
           "' in it: " + OSFile::DescribeError(error);
}
} // namespace

std::string OSFile::WhyNotReached(const char* name)
{
    const std::string native = name ? ToNativePath(name) : std::string();
    const size_t end = native.find_last_of('/');
    if (native.empty() || native[0] != '/' || end == std::string::npos || end == 0)
        return std::string();
    std::string above = "/";
    for (size_t at = native.find('/', 1);; at = native.find('/', at + 1))
    {
        const std::string folder = native.substr(0, std::min(at, end));
        if (folder.size() > above.size() && folder.back() != '/')
        {
            struct stat st;
            if (::lstat(folder.c_str(), &st) != 0)
            {
                // The first folder not there: made in the one above, if this user may.
                if (errno != ENOENT || ::access(above.c_str(), W_OK | X_OK) == 0)
                    return std::string();
                const int error = errno;
                return "the folder '" + above + "' does not let this user make '" +
                       folder.substr(folder.find_last_of('/') + 1) + "' in it: " + DescribeError(error);
            }
            if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0)
            {
                const int error = errno;
                char target[PATH_MAX];
                const ssize_t n = ::readlink(folder.c_str(), target, sizeof target - 1);
                return "'" + folder + "' is a link to '" + std::string(target, n > 0 ? size_t(n) : 0) +
                       "', which leads nowhere: " + DescribeError(error);
            }
            // A file where a folder should be is said well enough by the system's reason.
            if (!S_ISDIR(st.st_mode))
                return std::string();
            if (::access(folder.c_str(), X_OK) != 0)
            {
                const int error = errno;
                return "the folder '" + folder + "' may not be entered by this user: " + DescribeError(error);
            }
            above = folder;
        }
        if (at == std::string::npos || at >= end)
            return std::string();
    }
}

std::string OSFile::DescribeErrorFor(const char* name, int error)
{
    const bool onTheWay = error == 0 || error == ENOENT || error == EACCES || error == EPERM ||
                          error == ENOTDIR || error == EEXIST;
    std::string why = onTheWay ? WhyNotReached(name) : std::string();
    if (why.empty() && (error == EACCES || error == EPERM) && name)
        why = NoNewFileIn(ToNativePath(name));
    return why.empty() ? DescribeError(error) : why;
}

std::string OSFile::WithReason(const char* message, int error)
{
    return error ? std::string(message) + " (" + DescribeError(error) + ")" : std::string(message);
}

// --- listings -------------------------------------------------------------------------------------

bool OSFile::FindEntries(const char* searchPath, const std::function<void(const FindEntry&)>& visit)
{
    dbAssert(searchPath && searchPath[0]);
    if (!searchPath || !searchPath[0])
        return false;
    const char* pattern = searchPath;
    for (const char* p = searchPath; *p; ++p)
        if (IsSeparator(*p) || (p == searchPath + 1 && IsDrive(searchPath)))
            pattern = p + 1;
    const std::string folderPart(searchPath, size_t(pattern - searchPath));
    const std::string folder = folderPart.empty() ? std::string(".") : ToNativePath(folderPart.c_str());

    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (MatchWildcard(pattern, entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), UpperLess);

    for (const std::string& name : names)
    {
        std::string full = folder;
        AppendComponent(full, name);
        struct stat linkStat;
        struct stat targetStat;
        if (lstat(full.c_str(), &linkStat) != 0)
            continue;
        const bool isLink = S_ISLNK(linkStat.st_mode);
        const bool targetIsFolder = stat(full.c_str(), &targetStat) == 0 && S_ISDIR(targetStat.st_mode);
        FindEntry entry;
        entry.name = name.c_str();
        entry.folder = targetIsFolder;
        entry.hidden = name[0] == '.';
        entry.linkToFolder = isLink && targetIsFolder;
        visit(entry);
    }
    return true;
}

bool OSFile::MatchWildcard(const char* pattern, const char* name)
{
    dbAssert(pattern && name);
    if (!pattern || !name)
        return false;
    const std::string p = TranslatePattern(pattern);
    const size_t plen = p.size();
    const size_t nlen = strlen(name);
    const char* lastDot = strrchr(name, '.');
    const size_t lastDotIndex = lastDot ? size_t(lastDot - name) : nlen;

    // can[j] after step i: the first i pattern elements can match the first j characters.
    std::vector<u8> can(nlen + 1, 0);
    std::vector<u8> next(nlen + 1, 0);
    can[0] = 1;
    for (size_t i = 0; i < plen; ++i)
    {
        std::fill(next.begin(), next.end(), u8(0));
        const char element = p[i];
        for (size_t j = 0; j <= nlen; ++j)
        {
            if (!can[j])
                continue;
            switch (element)
            {
            case STAR:
                for (size_t k = j; k <= nlen; ++k)
                    next[k] = 1;
                break;
            case STAR_TO_DOT:
            {
                // Up to the last '.' of the name, never past it.
                const size_t limit = lastDotIndex >= j ? lastDotIndex : nlen;
                for (size_t k = j; k <= limit; ++k)
                    next[k] = 1;
                break;
            }
            case QM:
                if (j < nlen && name[j] != '.')
                    next[j + 1] = 1;
                else
                    next[j] = 1; // at a '.' or the end, '?' matches nothing
                break;
            case DOT_OR_END:
                if (j < nlen && name[j] == '.')
                    next[j + 1] = 1;
                else if (j == nlen)
                    next[j] = 1;
                break;
            default:
                if (j < nlen && FastString::CharEqualNoCase(name[j], element))
                    next[j + 1] = 1;
                break;
            }
        }
        can.swap(next);
    }
    return can[nlen] != 0;
}

OSFileWholeWrite::OSFileWholeWrite()
{
    ++t_wholeWrites;
    t_lastError = 0;
}

OSFileWholeWrite::~OSFileWholeWrite()
{
    --t_wholeWrites;
}
