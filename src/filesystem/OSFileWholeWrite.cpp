#include "filesystem/OSFileInternal.h"

#include "core/Types.h"
#include "platform/Leftovers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace OSFileDetail;

namespace
{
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
    Slot_InPlace, // its content being written into the file it replaces, by a thread that holds them back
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
    // The thread writing in place, and the mark by which another thread that caught an ending
    // signal asks it to put the old content back.
    pid_t thread = 0;
    std::atomic<bool> abort{false};
    char path[PATH_MAX] = {};
};
TemporarySlot s_temporarySlots[32];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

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
                // briefly. A file that another thread writes in place gets its old content back
                // first, told by the mark; the thread this handler interrupts cannot, and leaves
                // the old content kept beside the file for the next write.
                int state = slot.state.load(std::memory_order_acquire);
                if (state == Slot_InPlace && slot.owner == self && slot.thread != pid_t(gettid()))
                    slot.abort.store(true, std::memory_order_release);
                for (int wait = 0; (state == Slot_Creating && wait < 1000) ||
                                   (state == Slot_InPlace && slot.owner == self &&
                                    slot.thread != pid_t(gettid()) && wait < 60000);
                     ++wait)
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
} // namespace

namespace OSFileDetail
{
constinit thread_local int t_wholeWrites = 0;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void ReleaseTemporary(int slot)
{
    SetTemporaryState(slot, Slot_Free);
}
} // namespace OSFileDetail

namespace
{
// The name of a whole write's temporary, "<file>.~es-<stamp>-<serial>.tmp": no one else's file
// is ever taken for one. Where that name would not fit the system's limits, <file> is cut short.
constexpr std::string_view kTemporaryMark = ".~es-";
constexpr std::string_view kTemporaryEnd = ".tmp";
// The end of the name of a copy of the old content that a write in place keeps.
constexpr std::string_view kKeptEnd = ".old";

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

// A file's access entries as the system keeps them in its attribute, copied as they are: a new file
// that keeps the old one's owner and group gives everyone the same rights by the same entries.
constexpr const char* kAccessEntries = "system.posix_acl_access";

// The entries of the file at `path`, as bytes; none where it has none of its own or its file system
// keeps none.
std::vector<char> AccessEntriesOf(const std::string& path)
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
            return bytes;
        }
        bytes.clear();
        // Grown since it was measured: measured again.
        size = errno == ERANGE ? getxattr(path.c_str(), kAccessEntries, nullptr, 0) : -1;
    }
    return bytes;
}

// Gives the new file the owner, group, access entries and bits of the file it replaces (`old`);
// false where it cannot have them all, so that nobody would gain or lose a right by the rename.
// Only root and the old owner come here, the owner only where it is of the old group.
bool CarryOldRights(int fd, const struct stat& old, const std::vector<char>& entries)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    // The new file's group is the writer's or, in a set-group-id folder, the folder's.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (entries.empty())
    {
        // The folder's default entries, which the old file lacked.
        if (fremovexattr(fd, kAccessEntries) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
            return false;
    }
    else if (fsetxattr(fd, kAccessEntries, entries.data(), entries.size(), 0) != 0)
        return false;
    // Set last: a change of owner clears the set-id bits, and the group's bits are the entries' mask.
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Creates a file of this user's beside `final`, in the folder that `folder` holds open, under a
// temporary's name (see TemporaryName) with the permission bits `mode`; its path in `temporary`.
// Entered in the table of open temporaries (slot, -1 past its end) as it is created, with the ending
// signals held back in this thread, so that no such signal ends the process with it outside the table.
int CreateTemporary(const std::string& final, int folder, mode_t mode, std::string& temporary, int& slot)
{
    const size_t nameAt = final.rfind('/') + 1;
    const std::string stamp = std::string(kTemporaryMark) + Leftovers::Stamp() + "-";
    static std::atomic<u32> s_serial{0};
    OSFileEndingSignalsHeld held;
    WatchEndingSignals();
    int fd = -1, error = 0;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = TemporaryName(final, stamp + std::to_string(s_serial++) + std::string(kTemporaryEnd));
        slot = ReserveTemporary(temporary, folder, nameAt);
        do
            fd = openat(folder, temporary.c_str() + nameAt, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        error = errno;
        if (fd >= 0)
            SetTemporaryState(slot, Slot_Used);
        else
            ReleaseTemporary(std::exchange(slot, -1));
        if (fd >= 0 || error != EEXIST)
            break;
    }
    errno = error;
    return fd;
}

// --- writes in place ---------------------------------------------------------------------------------
//
// A file that a new one could not replace with every right kept (a colleague's: the new file would be
// the writer's) is written into, as editors write a file they cannot give its owner: it keeps its
// owner, group, entries and bits. Its old content is first kept whole beside it, under a name made of
// the file's own and its inode ("<file>.~es-<inode>.old", this user's alone to read), until the new
// content is whole on the disk; a failure or an ending signal puts the old content back. A copy that a
// writer killed outright left is put back by the next write of the file that may read it. Writers in
// place take turns by a lock on the file, so whoever holds it finds only copies of ended writers.

std::string KeptCopyName(const std::string& final, ino_t inode)
{
    return TemporaryName(final, std::string(kTemporaryMark) + std::to_string(inode) + std::string(kKeptEnd));
}

const char* NameIn(const std::string& path)
{
    return path.c_str() + (path.rfind('/') + 1);
}

// Whether an ending signal has come that is to end the process: held back in this thread, or told by
// the thread that caught it (the slot's abort mark). A signal a host handles itself ends nothing.
bool EndingSignalCame(int slot)
{
    if (slot >= 0 && s_temporarySlots[slot].abort.load(std::memory_order_acquire))
        return true;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signal : kEndingSignals)
    {
        struct sigaction current;
        if (sigismember(&pending, signal) == 1 && sigaction(signal, nullptr, &current) == 0 &&
            !(current.sa_flags & SA_SIGINFO) &&
            (current.sa_handler == SIG_DFL || current.sa_handler == &RemoveTemporariesAndEnd))
            return true;
    }
    return false;
}

// Copies the whole of `in` over `out` from their starts (within the kernel where it can), `out` cut to
// what was copied; false with the reason recorded, or EINTR once stop says so between pieces.
bool CopyWhole(
    int in, int out, const std::function<bool()>& stop = [] { return false; })
{
    constexpr size_t kPiece = size_t(1) << 20;
    if (ftruncate(out, 0) != 0)
        return Failed(errno);
    loff_t from = 0, to = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    for (;;)
    {
        if (stop())
            return Failed(EINTR);
        ssize_t put;
        if (inKernel)
        {
            put = copy_file_range(in, &from, out, &to, kPiece, 0);
            if (put < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            {
                inKernel = false;
                continue;
            }
        }
        else
        {
            buffer.resize(kPiece);
            put = pread(in, buffer.data(), buffer.size(), from);
            for (ssize_t done = 0; put > 0 && done < put;)
            {
                const ssize_t wrote = pwrite(out, buffer.data() + done, size_t(put - done), to);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    return Failed(wrote < 0 ? errno : EIO);
                done += wrote;
                to += wrote;
            }
            if (put > 0)
                from += put;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return Failed(errno);
        if (put == 0)
            return true;
    }
}

bool Synced(int fd)
{
    return fsync(fd) == 0 || Failed(errno);
}

// Forces the names in the folder that `folder` holds (by O_PATH) to the disk; a folder this user
// may not list keeps them as the system does.
bool FolderSynced(int folder)
{
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return true;
    const bool synced = fsync(listed) == 0 || errno == EINVAL || Failed(errno);
    close(listed);
    return synced;
}

// Puts back the old content of the file open as `target` (whose status is `st`) that a writer in
// place left beside it when it ended, and removes the copy; true where none was left. The caller
// holds the file's lock.
bool PutBackKeptCopy(int target, const struct stat& st, const std::string& final, int folder)
{
    const std::string kept = KeptCopyName(final, st.st_ino);
    int copy;
    do
        copy = openat(folder, NameIn(kept), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (copy < 0 && errno == EINTR);
    if (copy < 0)
        return errno == ENOENT || Failed(errno == EACCES ? OSFile::Error_OldContentKept : errno);
    struct stat held;
    const bool put = fstat(copy, &held) == 0 && S_ISREG(held.st_mode) && CopyWhole(copy, target) &&
                     Synced(target) && (unlinkat(folder, NameIn(kept), 0) == 0 || Failed(errno)) &&
                     FolderSynced(folder);
    close(copy);
    return put;
}

// Opens the file at `final` to be written in place, locked for this writer: the file that stands
// there now, which this user may write in place (MayReplace); -1 with the reason recorded otherwise.
int OpenInPlace(const std::string& final, struct stat& st)
{
    int fd;
    do
        fd = open(final.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        Failed(errno);
        return -1;
    }
    bool locked = false;
    if (fstat(fd, &st) != 0)
        Failed(errno);
    else if (MayReplace(final, st))
    {
        int done;
        while ((done = flock(fd, LOCK_EX)) != 0 && errno == EINTR)
            ;
        locked = done == 0 || Failed(errno);
    }
    if (locked)
        return fd;
    close(fd);
    return -1;
}
} // namespace

namespace OSFileDetail
{
// A new file beside `final`, named after it and this process, for writing before the rename or the
// write in place (see CreateTemporary). Where a file stands there (`old`, null when there is none),
// the new one carries its rights where it can (CarryOldRights), or is written in place at the close
// (inPlace); then it is this user's alone to read, and what a killed writer in place left of the old
// file is put back first. It is made in, and removed from, the folder that `folder` holds open.
int OpenTemporary(const std::string& final, const struct stat* old, std::string& temporary, int& slot,
                  int& folder, bool& inPlace, mode_t& setIdMode)
{
    SweepEndedTemporaries(final);
    inPlace = false;
    setIdMode = 0;
    folder = open(FolderOf(final).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const std::vector<char> entries = old ? AccessEntriesOf(final) : std::vector<char>();
    int fd = CreateTemporary(final, folder, 0666, temporary, slot);
    int error = errno;
    if (fd >= 0 && old)
    {
        inPlace = WritesInPlace(*old) || !CarryOldRights(fd, *old, entries);
        if (inPlace)
        {
            (void)!fremovexattr(fd, kAccessEntries);
            (void)!fchmod(fd, 0600);
        }
        else if (old->st_mode & (S_ISUID | S_ISGID))
            setIdMode = old->st_mode & 07777;
        // The old content comes back before anything else is written; a writer that replaces the
        // file whole needs no copy it may not read.
        struct stat st;
        const int target =
            inPlace || faccessat(AT_FDCWD, KeptCopyName(final, old->st_ino).c_str(), R_OK, AT_EACCESS) == 0
                ? OpenInPlace(final, st)
                : -2;
        const bool ready = target == -2 || (target >= 0 && PutBackKeptCopy(target, st, final, folder));
        if (target >= 0)
            close(target);
        if (!ready && inPlace)
        {
            error = t_lastError;
            close(std::exchange(fd, -1));
            unlinkat(folder, NameIn(temporary), 0);
            ReleaseTemporary(std::exchange(slot, -1));
        }
    }
    if (fd < 0)
        close(std::exchange(folder, -1));
    errno = error;
    return fd;
}

bool WhyNotInPlace(const std::string& path, const struct stat& st, int& reason)
{
    // The old content is read to be kept, and a copy left by another user's killed write is put back.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        reason = errno;
    else if (faccessat(AT_FDCWD, KeptCopyName(path, st.st_ino).c_str(), R_OK, AT_EACCESS) != 0 &&
             errno == EACCES)
        reason = OSFile::Error_OldContentKept;
    else
        reason = 0;
    return reason != 0;
}

// Writes the temporary's content into the file at the handle's final name (see "writes in place"),
// with the ending signals held back in this thread: one that comes, or one another thread caught,
// puts the old content back and fails the write, to end the process as the hold ends.
bool PutInPlace(const OSFile::HandleData& handle)
{
    OSFileEndingSignalsHeld held;
    struct stat st;
    const int target = OpenInPlace(handle.final, st);
    if (target < 0)
        return false;
    const int slot = handle.slot;
    if (slot >= 0)
    {
        s_temporarySlots[slot].thread = pid_t(gettid());
        s_temporarySlots[slot].abort.store(false, std::memory_order_relaxed);
        SetTemporaryState(slot, Slot_InPlace);
    }
    const std::string kept = KeptCopyName(handle.final, st.st_ino);
    const auto stop = [slot] { return EndingSignalCame(slot); };
    bool written = PutBackKeptCopy(target, st, handle.final, handle.folder);
    // The copy is made under a temporary's name and takes its own only once whole on the disk.
    if (written)
    {
        std::string making;
        int makingSlot = -1;
        const int copy = CreateTemporary(handle.final, handle.folder, 0600, making, makingSlot);
        written =
            (copy >= 0 || Failed(errno)) && CopyWhole(target, copy) && Synced(copy) &&
            (renameat2(handle.folder, NameIn(making), handle.folder, NameIn(kept), RENAME_NOREPLACE) == 0 ||
             Failed(errno)) &&
            FolderSynced(handle.folder);
        if (copy >= 0)
            close(copy);
        if (!written)
            unlinkat(handle.folder, NameIn(making), 0);
        ReleaseTemporary(makingSlot);
        if (written && stop())
        {
            unlinkat(handle.folder, NameIn(kept), 0);
            written = Failed(EINTR);
        }
        else if (written)
        {
            written = CopyWhole(handle.fd, target, stop) && !(stop() && Failed(EINTR)) && Synced(target);
            // The old content back, the copy kept where it could not be put back.
            const int reason = t_lastError;
            if (!written)
            {
                PutBackKeptCopy(target, st, handle.final, handle.folder);
                t_lastError = reason;
            }
            else if (unlinkat(handle.folder, NameIn(kept), 0) == 0)
                FolderSynced(handle.folder);
        }
    }
    SetTemporaryState(slot, Slot_Used);
    close(target);
    return written;
}

// A copy of the old content that a writer in place killed outright left beside the file, of the
// inode `replaced` that a whole new file has now replaced: with that content gone, it is of no use.
void RemoveReplacedFilesCopy(const OSFile::HandleData& handle, ino_t replaced)
{
    unlinkat(handle.folder, NameIn(KeptCopyName(handle.final, replaced)), 0);
}

// Removes a whole write's temporary from its folder, whatever the folder is called now.
void RemoveTemporary(const OSFile::HandleData& handle)
{
    unlinkat(handle.folder, handle.temporary.c_str() + (handle.temporary.rfind('/') + 1), 0);
}
} // namespace OSFileDetail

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

OSFileWholeWrite::OSFileWholeWrite()
{
    ++t_wholeWrites;
    t_lastError = 0;
}

OSFileWholeWrite::~OSFileWholeWrite()
{
    --t_wholeWrites;
}
