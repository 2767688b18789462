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
// to `old`; `writer` holds the rights the writer had on the old file. No one gains a right the old
// file did not give, and no one who could write loses write: the writer owns the new file with the
// rights it had; the old owner and the old owning group keep theirs by named entries; the new owning
// group keeps its named entry, else the others' rights. A member of the new group may also be of a
// group whose entry gives less than the others: there no gain comes first, and the new group gets
// no more than that entry gives, though its other members lose what the others' rights gave them.
// Every entry gives what it gave through the old mask; the mask widens only for the entries above.
std::vector<AccessEntry> EntriesForNewFile(std::vector<AccessEntry> entries, const struct stat& old,
                                           const struct stat& now, u16 writer)
{
    const bool ownerGone = now.st_uid != old.st_uid, groupGone = now.st_gid != old.st_gid;
    if (!ownerGone && !groupGone)
        return entries;
    const u16 mask = PermOf(entries, Entry_Mask, PermOf(entries, Entry_OwningGroup, 0));
    const auto masked = [](u16 tag)
    { return tag == Entry_User || tag == Entry_OwningGroup || tag == Entry_Group; };
    for (AccessEntry& entry : entries)
        if (masked(entry.tag))
            entry.perm &= mask;
    // The entry of that tag and id, made (giving nothing) where there is none.
    const auto at = [&](u16 tag, u32 id) -> u16&
    {
        for (AccessEntry& entry : entries)
            if (entry.tag == tag && entry.id == id)
                return entry.perm;
        return entries.emplace_back(AccessEntry{tag, 0, id}).perm;
    };
    if (ownerGone)
    {
        const u16 owner = std::exchange(at(Entry_Owner, kNoId), writer);
        // A named entry of the old owner's own gave it nothing while it owned the file.
        at(Entry_User, u32(old.st_uid)) = owner;
    }
    if (groupGone)
    {
        const u16 group = PermOf(entries, Entry_OwningGroup, 0);
        const auto isNew = [&](const AccessEntry& entry)
        { return entry.tag == Entry_Group && entry.id == u32(now.st_gid); };
        u16 kept = PermOf(entries, Entry_Others, 0);
        if (const auto entry = std::find_if(entries.begin(), entries.end(), isNew); entry != entries.end())
            kept = entry->perm;
        else
            for (const AccessEntry& other : entries)
                if (other.tag == Entry_OwningGroup || other.tag == Entry_Group)
                    kept &= other.perm;
        std::erase_if(entries, isNew);
        at(Entry_OwningGroup, kNoId) = kept;
        // The old group's members matched both its entries, as they match this one alone now.
        at(Entry_Group, u32(old.st_gid)) |= group;
    }
    u16 widened = mask;
    for (const AccessEntry& entry : entries)
        if (masked(entry.tag))
            widened |= entry.perm;
    at(Entry_Mask, kNoId) = widened;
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

// The rights (read 4, write 2, search 1) this process has on the file at `path`, as the system
// grants them.
u16 RightsOn(const std::string& path)
{
    static_assert(R_OK == 4 && W_OK == 2 && X_OK == 1);
    u16 rights = 0;
    for (const int right : {R_OK, W_OK, X_OK})
        if (faccessat(AT_FDCWD, path.c_str(), right, AT_EACCESS) == 0)
            rights |= u16(right);
    return rights;
}

// The new file that replaces `old` (at `final`) keeps its group where this process may give it that
// group (it is a member), so that a colleague of the group can write it again; root keeps its owner
// as well, as a write in place would. Otherwise it is the writer's, as a new file, with the writer's
// group or the set-group-id folder's. It keeps the access the old file gave (EntriesForNewFile):
// its access entries (`entries`), or its bits, which become entries where the owner or group
// changes; a file without entries takes none of its folder's default ones. The bits are set last:
// a change of owner clears the set-id bits; the group's are the entries' mask.
void TakeOldFilesPlace(int fd, const std::string& final, const struct stat& old,
                       std::vector<AccessEntry> entries)
{
    // The new file's group is the writer's or, in a set-group-id folder, the folder's.
    struct stat now;
    if (fstat(fd, &now) != 0)
        now = old;
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) == 0)
    {
        now.st_uid = old.st_uid;
        now.st_gid = old.st_gid;
    }
    else if (now.st_gid != old.st_gid &&
             fchown(fd, uid_t(-1), old.st_gid) == 0) // refused where it is not a member
        now.st_gid = old.st_gid;
    mode_t mode = old.st_mode & 07777;
    const bool hadEntries = !entries.empty();
    if (!hadEntries && now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        (void)!fremovexattr(fd, kAccessEntries); // the folder's default entries, which the old file lacked
    else
    {
        if (!hadEntries)
            entries = {{Entry_Owner, u16((mode >> 6) & 7), kNoId},
                       {Entry_OwningGroup, u16((mode >> 3) & 7), kNoId},
                       {Entry_Others, u16(mode & 7), kNoId}};
        const std::vector<AccessEntry> kept =
            EntriesForNewFile(entries, old, now, now.st_uid != old.st_uid ? RightsOn(final) : 0);
        if (SetAccessEntries(fd, kept))
            mode = (mode & ~mode_t(0777)) | mode_t(PermOf(kept, Entry_Owner, 0) << 6) |
                   mode_t(PermOf(kept, Entry_Mask, 0) << 3) | mode_t(PermOf(kept, Entry_Others, 0));
        // Where the entries cannot be kept, the group has its own entry's rights, not the mask's.
        else if (hadEntries)
            mode =
                (mode & ~mode_t(S_IRWXG)) |
                mode_t(((PermOf(entries, Entry_OwningGroup, 0) & PermOf(entries, Entry_Mask, 7)) & 7) << 3);
    }
    (void)!fchmod(fd, mode);
}
} // namespace

namespace OSFileDetail
{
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
            TakeOldFilesPlace(fd, final, *old, entries);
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
