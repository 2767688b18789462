#include "filesystem/OSFileInternal.h"

#include "core/Types.h"
#include "platform/Leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace OSFileDetail;

namespace OSFileDetail
{
constinit thread_local int t_wholeWrites = 0;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace OSFileDetail

namespace
{
// The name of a whole write's temporary, "<file>.~es-<stamp>-<serial>-<inode>.tmp", the inode being
// its own: no one else's file is ever taken for one, and once the names are exchanged, the file
// that stood, kept under it, tells which file its keeper put at <file>. Where that name would not fit
// the system's limits, <file> is cut short. An earlier version's had no inode.
constexpr std::string_view kTemporaryMark = ".~es-";
constexpr std::string_view kTemporaryEnd = ".tmp";
// The end of the name of a copy of the old content that an earlier version's write into another
// user's file kept beside it, "<file>.~es-<inode>.old": never read, and removed only where it is
// this user's, as the file it was kept for is replaced.
constexpr std::string_view kKeptEnd = ".old";

bool AllDigits(std::string_view text, size_t most)
{
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == text.npos;
}

// Where the stamp of a temporary's name begins; npos for any other name.
size_t TemporaryStampAt(std::string_view name)
{
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == name.npos || mark == 0 || !name.ends_with(kTemporaryEnd))
        return name.npos;
    const size_t stamp = mark + kTemporaryMark.size();
    const size_t serial = stamp + Leftovers::StampLength(name.substr(stamp));
    const size_t end = name.size() - kTemporaryEnd.size();
    if (serial == stamp || serial >= end || name[serial] != '-')
        return name.npos;
    const std::string_view numbers = name.substr(serial + 1, end - serial - 1);
    const size_t dash = numbers.find('-');
    if (!AllDigits(numbers.substr(0, dash), 10) ||
        (dash != numbers.npos && !AllDigits(numbers.substr(dash + 1), 20)))
        return name.npos;
    return stamp;
}

// The inode a temporary's name carries (its own, as it was made); 0 for an earlier version's.
ino_t TemporaryInode(std::string_view name)
{
    const size_t stamp = TemporaryStampAt(name);
    if (stamp == name.npos)
        return 0;
    const size_t serial = stamp + Leftovers::StampLength(name.substr(stamp));
    const std::string_view numbers = name.substr(serial + 1, name.size() - kTemporaryEnd.size() - serial - 1);
    const size_t dash = numbers.find('-');
    ino_t inode = 0;
    if (dash != numbers.npos)
        for (char c : numbers.substr(dash + 1))
            inode = inode * 10 + ino_t(c - '0');
    return inode;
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

std::atomic<u32> s_serial{0};

// A name for a temporary beside `final` that no file of this process's has had, carrying `inode`
// (the inode of the file this write puts at `final`) where it is known.
std::string TemporaryNameOf(const std::string& final, u32 serial, ino_t inode)
{
    return TemporaryName(final, std::string(kTemporaryMark) + Leftovers::Stamp() + "-" + std::to_string(serial) +
                                    (inode ? "-" + std::to_string(inode) : "") + std::string(kTemporaryEnd));
}

std::string NextTemporaryName(const std::string& final, ino_t inode = 0)
{
    return TemporaryNameOf(final, s_serial++, inode);
}

const char* NameIn(const std::string& path)
{
    return path.c_str() + (path.rfind('/') + 1);
}

// The name in the folder `folder` (open as `fd`) of the file a leftover named `leftover` was kept
// for, where that name holds the file `placed`: the leftover's name up to its mark, or (where that
// was cut short to fit) a longer name that begins so. Empty where none does.
std::string NameHolding(int fd, std::string_view leftover, const struct stat& placed)
{
    const std::string start(leftover.substr(0, leftover.rfind(kTemporaryMark)));
    const auto holds = [&](const char* name)
    {
        struct stat st;
        return fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == placed.st_dev && st.st_ino == placed.st_ino;
    };
    if (holds(start.c_str()))
        return start;
    const int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir)
    {
        if (listed >= 0)
            close(listed);
        return std::string();
    }
    std::string found;
    while (const dirent* entry = readdir(dir))
    {
        const std::string_view name = entry->d_name;
        if (name.size() > start.size() && name.starts_with(start) && TemporaryStampAt(name) == name.npos &&
            holds(entry->d_name))
        {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A file that stood at a name, kept by a writer that ended before its command was done without
// putting it back (killed outright, or its ending cut short): back at its name where the name still
// holds that writer's own file, as a journal whose transaction died is rolled back, said in one line;
// dropped, as any replaced file is, where the name holds another file since. Any user who may rename
// in the folder puts it back; only its owner drops it.
void PutBackOrDrop(const std::string& folder, int fd, const char* kept, const struct stat& entry, ino_t carried)
{
    struct stat placed = entry;
    placed.st_ino = carried;
    const std::string name = NameHolding(fd, kept, placed);
    if (name.empty())
    {
        if (S_ISREG(entry.st_mode) && entry.st_uid == geteuid())
            unlinkat(fd, kept, 0);
        return;
    }
    bool back = false;
    if (renameat2(fd, kept, fd, name.c_str(), RENAME_EXCHANGE) == 0)
    {
        // The ended writer's file, now under the kept name, goes; should another write have put a
        // file at the name in the instant between, that one takes its name back.
        struct stat swapped;
        if (fstatat(fd, kept, &swapped, AT_SYMLINK_NOFOLLOW) == 0 && swapped.st_ino == carried &&
            swapped.st_dev == entry.st_dev)
        {
            unlinkat(fd, kept, 0);
            back = true;
        }
        else
            renameat2(fd, kept, fd, name.c_str(), RENAME_EXCHANGE);
    }
    else if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS)
        back = renameat(fd, kept, fd, name.c_str()) == 0;
    if (back)
        std::fprintf(stderr,
                     "%s: '%s/%s' was put back as it stood: the command that replaced it ended before it "
                     "was done, keeping it as '%s'.\n",
                     program_invocation_short_name, folder.c_str(), name.c_str(), kept);
}

// Once per folder and process, before its first write there, what writers that ended left there:
// a temporary of this user's goes where its writer has ended beyond doubt, or, of elsewhere, was
// made long ago; a file one of them kept is put back or dropped (PutBackOrDrop) where its keeper has
// ended beyond doubt, and left where its keeper cannot be judged.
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
    Leftovers::ForEachLeftover(
        dir, TemporaryStampAt,
        [&](int fd, const char* name, const struct stat& entry, Leftovers::Maker maker, bool madeLongAgo)
        {
            const ino_t carried = TemporaryInode(name);
            const bool kept = carried != 0 && carried != entry.st_ino;
            if (kept)
            {
                if (maker == Leftovers::Maker::Ended)
                    PutBackOrDrop(folder, fd, name, entry, carried);
                return;
            }
            // An earlier version's name tells no kept file from a temporary: left where its writer
            // cannot be judged.
            const bool mayGo = maker == Leftovers::Maker::Ended || (carried != 0 && madeLongAgo);
            if (mayGo && S_ISREG(entry.st_mode) && entry.st_uid == geteuid())
                unlinkat(fd, name, 0);
        });
    closedir(dir);
}
} // namespace

namespace OSFileDetail
{
// Named as TemporaryName says, and renamed at once to carry its inode (within its folder, so that
// its descriptor names it still). Entered in the table of open temporaries before it is made, so
// that no ending leaves it outside the table.
int CreateTemporary(const std::string& final, int folder, mode_t mode, std::string& temporary, int& slot)
{
    const size_t nameAt = final.rfind('/') + 1;
    OSFileEndingSignalsHeld held;
    int fd = -1, error = 0;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const u32 serial = s_serial++;
        temporary = TemporaryNameOf(final, serial, 0);
        slot = ReserveTemporary(temporary, folder, nameAt);
        do
            fd = openat(folder, temporary.c_str() + nameAt, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        error = errno;
        struct stat made;
        if (fd >= 0)
        {
            const std::string named = fstat(fd, &made) == 0 ? TemporaryNameOf(final, serial, made.st_ino) : std::string();
            if (!named.empty() && renameat(folder, temporary.c_str() + nameAt, folder, named.c_str() + nameAt) == 0)
            {
                temporary = named;
                Rename(slot, temporary);
            }
            else
            {
                error = errno;
                unlinkat(folder, temporary.c_str() + nameAt, 0);
                close(std::exchange(fd, -1));
            }
        }
        if (fd >= 0)
            UnlockAsUsed(slot, fd);
        else
            ForgetEntry(std::exchange(slot, -1));
        if (fd >= 0 || error != EEXIST)
            break;
    }
    errno = error;
    return fd;
}
} // namespace OSFileDetail

namespace
{
std::string KeptCopyName(const std::string& final, ino_t inode)
{
    return TemporaryName(final, std::string(kTemporaryMark) + std::to_string(inode) + std::string(kKeptEnd));
}

// A copy of the old content that an earlier version's write into the file kept beside it, of the
// inode `replaced` that a new file has now replaced: removed where it is this user's, a regular file
// this user made; anyone else's name is left as it is.
void RemoveReplacedFilesCopy(const OSFile::HandleData& handle, ino_t replaced)
{
    const std::string kept = KeptCopyName(handle.final, replaced);
    struct stat st;
    if (fstatat(handle.folder, NameIn(kept), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
        unlinkat(handle.folder, NameIn(kept), 0);
}

// Renames the handle's temporary over the file `old` that stands at its name. Where a command entered
// the name (OSFile::PlacedAtEnd), the old file is kept under the temporary's name (the two names
// exchanged, the stamp naming this process as its keeper, so that no other write sweeps it while
// this one runs) until the command is done, and put back should it end first; with the ending
// signals held back and the name locked meanwhile, so that no ending comes between the rename and
// the table's knowing of it.
bool ReplaceStanding(const OSFile::HandleData& handle, const struct stat& old)
{
    const char* temporary = NameIn(handle.temporary);
    const char* final = handle.final.c_str();
    // The new file as this write made it: once renamed, the name may be another's a moment later.
    struct stat ours;
    const bool known = fstatat(handle.folder, temporary, &ours, AT_SYMLINK_NOFOLLOW) == 0;
    // Named before the name is locked: an ending on another thread waits for the lock, and nothing
    // held meanwhile may wait for what that thread holds (the allocator's locks).
    const std::string aside = NextTemporaryName(handle.final, known ? ours.st_ino : 0);
    OSFileEndingSignalsHeld held;
    const PlacedName claim = ClaimPlacedName(old, known ? &ours : nullptr, handle.folder, temporary);
    const auto settle =
        [&](bool put, int keptFolder = -1, const char* kept = nullptr, const struct stat* replaced = nullptr)
    {
        const int error = errno;
        if (claim.entry >= 0)
            SettlePlacedName(claim.entry, put && known ? &ours : nullptr, keptFolder, kept, replaced);
        return put || Failed(error);
    };
    const auto keep = [&](const char* kept)
    {
        // The file replaced as the exchange found it, which another write may have put there since
        // the name was looked at.
        struct stat replaced;
        if (fstatat(handle.folder, kept, &replaced, AT_SYMLINK_NOFOLLOW) != 0)
            replaced = old;
        const int folder = fcntl(handle.folder, F_DUPFD_CLOEXEC, 0);
        if (folder >= 0)
            return settle(true, folder, kept, &replaced);
        // Nothing could keep the file replaced: it takes its name back, the write failed.
        const int error = errno;
        renameat2(handle.folder, kept, AT_FDCWD, final, RENAME_EXCHANGE);
        errno = error;
        return settle(false);
    };
    // An ending has begun on another thread, which ends the process: nothing more is put in place,
    // and this thread does not end the process another way meanwhile.
    if (claim.ending)
    {
        settle(false);
        WaitForTheEnd();
    }
    // The command's own file, put there by an earlier write, is replaced as any write replaces a file.
    if (claim.entry < 0 || claim.keeps)
        return settle(renameat(handle.folder, temporary, AT_FDCWD, final) == 0);
    if (renameat2(handle.folder, temporary, AT_FDCWD, final, RENAME_EXCHANGE) == 0)
        return keep(temporary);
    // A disk that cannot exchange names (a FAT disk through FUSE, a share).
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        return settle(false);
    if (claim.mayStandFree)
    {
        FlightMovesAside(claim.entry, NameIn(aside));
        if (renameat(AT_FDCWD, final, handle.folder, NameIn(aside)) != 0)
            return settle(false);
        if (renameat(handle.folder, temporary, AT_FDCWD, final) == 0)
            return keep(NameIn(aside));
        const int error = errno;
        renameat(handle.folder, NameIn(aside), AT_FDCWD, final);
        errno = error;
        return settle(false);
    }
    // A reader must find a file at the name at every instant: the new file takes it in one rename,
    // past which the command is done.
    if (!DoneAtPlacing(handle.final))
    {
        // An ending has begun on another thread, which ends the process.
        settle(false);
        WaitForTheEnd();
    }
    const bool put = renameat(handle.folder, temporary, AT_FDCWD, final) == 0;
    if (!put)
    {
        const int error = errno;
        NotDoneAtPlacing();
        errno = error;
    }
    return settle(put);
}
} // namespace

namespace OSFileDetail
{
// Made with its writer's read and write alone: whatever the umask and the folder's default entries
// (whose mask the bits cut to nothing), nobody else opens it before it is given its rights as it is
// put in place. It is made in, and removed from, the folder that `folder` holds open.
int OpenTemporary(const std::string& final, bool replaces, std::string& temporary, int& slot, int& folder,
                  MadeFileRights& made)
{
    SweepEndedTemporaries(final);
    if (!replaces)
        made = PlanMadeFileRights(final);
    folder = open(FolderOf(final).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int fd = CreateTemporary(final, folder, 0600, temporary, slot);
    if (fd < 0)
    {
        const int error = errno;
        close(std::exchange(folder, -1));
        errno = error;
    }
    return fd;
}

bool PutInPlace(const OSFile::HandleData& handle)
{
    // Planned from the file as it stands now, so that an owner's change of its rights made while it
    // was written holds, and a file that came meanwhile is judged as the open would judge it.
    struct stat now;
    const bool stands = ::stat(handle.final.c_str(), &now) == 0;
    NewFileRights plan;
    bool placed = stands
                      ? MayReplace(handle.final, now, &plan) && GiveNewFileRights(handle.fd, now, plan)
                      : GiveMadeFileRights(handle.fd, handle.made.planned ? handle.made
                                                                          : PlanMadeFileRights(handle.final));
    // A share reports the failures of the writes as the file is closed: known before it takes the name.
    placed = (close(handle.fd) == 0 || Failed(errno)) && placed;
    if (placed && !stands)
    {
        // What takes the name in the instant since it was looked at is not replaced by a file given the
        // rights of none. A disk that refuses the flag (a FAT disk through FUSE, a share) renames plainly.
        placed = renameat2(AT_FDCWD, handle.temporary.c_str(), AT_FDCWD, handle.final.c_str(),
                           RENAME_NOREPLACE) == 0 ||
                 (errno != EEXIST && rename(handle.temporary.c_str(), handle.final.c_str()) == 0) ||
                 Failed(errno);
    }
    else if (placed)
    {
        placed = ReplaceStanding(handle, now);
        if (placed && S_ISREG(now.st_mode))
            RemoveReplacedFilesCopy(handle, now.st_ino);
    }
    if (!placed)
    {
        GiveWayToAnEnding();
        RemoveTemporary(handle);
    }
    ForgetEntry(handle.slot);
    close(handle.folder);
    return placed;
}

// Removes a whole write's temporary from its folder, whatever the folder is called now.
void RemoveTemporary(const OSFile::HandleData& handle)
{
    unlinkat(handle.folder, NameIn(handle.temporary), 0);
}
} // namespace OSFileDetail

bool OSFile::IsWriteLeftover(std::string_view name)
{
    if (TemporaryStampAt(name) != name.npos)
        return true;
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == name.npos || mark == 0 || !name.ends_with(kKeptEnd))
        return false;
    const std::string_view inode = name.substr(mark + kTemporaryMark.size(),
                                               name.size() - mark - kTemporaryMark.size() - kKeptEnd.size());
    return !inode.empty() && inode.find_first_not_of("0123456789") == inode.npos;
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
