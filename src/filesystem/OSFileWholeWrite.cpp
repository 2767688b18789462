#include "filesystem/OSFileInternal.h"

#include "core/NameShown.h"
#include "core/Types.h"
#include "platform/Leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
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
// The name of a whole write's temporary, "<file>.~es-<stamp>-<serial>-r<inode>.tmp", the inode being
// that of the file it will replace (0 where none stood as it was made), known before it is made. Once
// the names are exchanged, the file that stood, kept under that name, carries its own inode: so a
// file kept is told from a temporary never put in place, which carries another's (or none), without
// a rename. Where that name would not fit the system's limits, <file> is cut short. An earlier
// version's carried the temporary's own inode without the letter (so a file it kept carried
// another's), and one before that none.
constexpr std::string_view kTemporaryMark = ".~es-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr char kReplacedMark = 'r';
// The end of the name of a copy of the old content that an earlier version's write into another
// user's file kept beside it, "<file>.~es-<inode>.old": never read, and removed only where it is
// this user's, as the file it was kept for is replaced.
constexpr std::string_view kKeptEnd = ".old";

bool AllDigits(std::string_view text, size_t most)
{
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == text.npos;
}

// What a temporary's name carries after its serial.
enum class Carries
{
    Nothing,   // an earlier version's, which tells no file kept from a temporary
    OwnInode,  // the last version's: the temporary's own inode, as it was made
    Replacing, // the inode of the file it replaces (0: none)
};

struct TemporaryParts
{
    size_t stamp = std::string_view::npos; // npos for any other name
    Carries carries = Carries::Nothing;
    ino_t inode = 0;
};

TemporaryParts PartsOf(std::string_view name)
{
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == name.npos || mark == 0 || !name.ends_with(kTemporaryEnd))
        return {};
    const size_t stamp = mark + kTemporaryMark.size();
    const size_t serial = stamp + Leftovers::StampLength(name.substr(stamp));
    const size_t end = name.size() - kTemporaryEnd.size();
    if (serial == stamp || serial >= end || name[serial] != '-')
        return {};
    const std::string_view numbers = name.substr(serial + 1, end - serial - 1);
    const size_t dash = numbers.find('-');
    if (!AllDigits(numbers.substr(0, dash), 10))
        return {};
    TemporaryParts parts{stamp};
    if (dash == numbers.npos)
        return parts;
    std::string_view inode = numbers.substr(dash + 1);
    parts.carries = Carries::OwnInode;
    if (!inode.empty() && inode[0] == kReplacedMark)
    {
        parts.carries = Carries::Replacing;
        inode.remove_prefix(1);
    }
    if (!AllDigits(inode, 20))
        return {};
    for (char c : inode)
        parts.inode = parts.inode * 10 + ino_t(c - '0');
    return parts;
}

// Where the stamp of a temporary's name begins; npos for any other name.
size_t TemporaryStampAt(std::string_view name)
{
    return PartsOf(name).stamp;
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

// A name for a temporary beside `final` that no file of this process's has had, carrying `replaced`,
// the inode of the file it replaces (0 for none).
std::string NextTemporaryName(const std::string& final, ino_t replaced)
{
    return TemporaryName(final, std::string(kTemporaryMark) + Leftovers::Stamp() + "-" +
                                    std::to_string(s_serial++) + "-" + kReplacedMark +
                                    std::to_string(replaced) + std::string(kTemporaryEnd));
}

const char* NameIn(const std::string& path)
{
    return path.c_str() + (path.rfind('/') + 1);
}

// Whether the entry under a temporary's name is a file a command kept: the file that stood at the
// name, which took the temporary's name as the two were exchanged. An earlier version's name without
// an inode tells none.
bool IsKept(const TemporaryParts& parts, const struct stat& entry)
{
    return parts.carries == Carries::Replacing  ? parts.inode == entry.st_ino
           : parts.carries == Carries::OwnInode ? parts.inode != entry.st_ino
                                                : false;
}

// Names a file kept by a command that its own record proves kept (FindKeptRecord), which stays as
// it is: only its owner or the user knows whether the file at its name since is newer work. `done`:
// the command was done with it, its finished files stand, and the file kept is only to go.
void SayKept(const std::string& folder, std::string_view kept, const struct stat& entry, bool done)
{
    const std::string stood(kept.substr(0, kept.rfind(kTemporaryMark)));
    // Where the name might have been cut short to fit (at the end of a character of up to 4 bytes),
    // the file's own only begins so.
    const bool cut = kept.size() + 3 >= NAME_MAX || folder.size() + 1 + kept.size() + 3 >= PATH_MAX - 1;
    std::fprintf(
        stderr, "%s: '%s/%s', of the user %s, holds the file that stood at %s'%s/%s' before %s\n",
        NameWithEscapes(program_invocation_short_name).c_str(), NameWithEscapes(folder).c_str(),
        NameWithEscapes(kept).c_str(), NameWithEscapes(UserName(entry.st_uid)).c_str(),
        cut ? "a name beginning " : "", NameWithEscapes(folder).c_str(), NameWithEscapes(stood).c_str(),
        done ? "a finished command replaced it: remove it when no longer needed."
             : "a command that ended without putting it back replaced it: rename it back to restore it, "
               "or remove it.");
}

// Once per folder and process, before its first write there, what writers that ended left there. A
// file one of them kept is never moved, renamed or removed, by any user: named, where its keeper has
// ended beyond doubt, and left where its keeper cannot be judged. A temporary never put in place goes
// where its writer has ended beyond doubt, or, of elsewhere, made it long ago, and it is a regular
// file of this user's (of anyone's on a disk that keeps no owners) with no other name. Nothing goes
// on the word of its name alone: a link, a pipe, a device or a folder stays.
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
    KeptRecords records(dirfd(dir));
    const uid_t self = geteuid();
    std::optional<bool> keepsOwners;
    Leftovers::ForEachLeftover(
        dir, TemporaryStampAt,
        [&](int fd, const char* name, const struct stat& entry, Leftovers::Maker maker, bool madeLongAgo)
        {
            if (!S_ISREG(entry.st_mode))
                return;
            const TemporaryParts parts = PartsOf(name);
            if (IsKept(parts, entry))
            {
                // Named only where a record of this user's proves its keeper kept it: a name anyone
                // can write proves nothing (and an earlier version kept no record).
                const std::string_view stamp =
                    std::string_view(name).substr(parts.stamp, Leftovers::StampLength(name + parts.stamp));
                const KeptRecord record =
                    maker == Leftovers::Maker::Ended && parts.carries == Carries::Replacing
                        ? records.Find(stamp, name)
                        : KeptRecord::None;
                if (record != KeptRecord::None)
                    SayKept(folder, name, entry, record == KeptRecord::Done);
                return;
            }
            // An earlier version's name tells no kept file from a temporary: left where its writer
            // cannot be judged.
            const bool mayGo =
                maker == Leftovers::Maker::Ended || (parts.carries != Carries::Nothing && madeLongAgo);
            if (!mayGo || entry.st_nlink != 1)
                return;
            if (entry.st_uid != self && !keepsOwners)
                keepsOwners = DiskKeepsOwners(final);
            if (entry.st_uid == self || !*keepsOwners)
                unlinkat(fd, name, 0);
        });
    records.DropUnmatched();
    closedir(dir);
}
} // namespace

namespace OSFileDetail
{
// Named as TemporaryName says, carrying `replaced`. Entered in the table of open temporaries before
// it is made, so that no ending leaves it outside the table.
int CreateTemporary(const std::string& final, int folder, mode_t mode, ino_t replaced, std::string& temporary,
                    int& slot)
{
    const size_t nameAt = final.rfind('/') + 1;
    OSFileEndingSignalsHeld held;
    int fd = -1, error = 0;
    // A temporary the system gave the very inode its name carries (that of the file it replaces,
    // removed meanwhile) would look like a file kept: it is held open, so that the next one gets
    // another inode, and removed once that one is made.
    int mistaken = -1, mistakenSlot = -1;
    std::string mistakenName;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = NextTemporaryName(final, replaced);
        slot = ReserveTemporary(temporary, folder, nameAt);
        do
            fd = openat(folder, temporary.c_str() + nameAt, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        error = errno;
        if (fd >= 0)
            UnlockAsUsed(slot, fd);
        else
            ForgetEntry(std::exchange(slot, -1));
        struct stat made;
        if (fd >= 0 && replaced != 0 && mistaken < 0 && fstat(fd, &made) == 0 && made.st_ino == replaced)
        {
            mistaken = std::exchange(fd, -1);
            mistakenSlot = std::exchange(slot, -1);
            mistakenName = temporary;
            continue;
        }
        if (fd >= 0 || error != EEXIST)
            break;
    }
    if (mistaken >= 0)
    {
        unlinkat(folder, mistakenName.c_str() + nameAt, 0);
        close(mistaken);
        ForgetEntry(mistakenSlot);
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

// The start of a name for a file kept beside `final` whose inode is told only once the name is locked:
// all of it but the inode and the end, cut as for the longest inode.
std::string KeptNameStart(const std::string& final)
{
    const std::string longest = NextTemporaryName(final, std::numeric_limits<ino_t>::max());
    return longest.substr(0, longest.size() - kTemporaryEnd.size() -
                                 std::to_string(std::numeric_limits<ino_t>::max()).size());
}

// The name in its folder that `start` begins and that carries `inode`, put together in `name` without
// allocating (nothing held while a name is locked may wait for the allocator's locks); false where it
// would not fit.
bool KeptName(const std::string& start, ino_t inode, char (&name)[NAME_MAX + 1])
{
    const char* in = NameIn(start);
    const size_t length = start.size() - size_t(in - start.c_str());
    if (length + std::numeric_limits<ino_t>::digits10 + 1 + kTemporaryEnd.size() > NAME_MAX)
        return false;
    memcpy(name, in, length);
    char* end = std::to_chars(name + length, name + NAME_MAX, inode).ptr;
    memcpy(end, kTemporaryEnd.data(), kTemporaryEnd.size());
    end[kTemporaryEnd.size()] = 0;
    return true;
}

// Renames the handle's temporary over the file `old` that stands at its name. Where a command entered
// the name (OSFile::PlacedAtEnd), the old file is kept under the temporary's name (the two names
// exchanged, the stamp naming this process as its keeper, so that no other write sweeps it while
// this one runs) until the command is done, and put back should it end first; with the ending
// signals held back and the name locked meanwhile, so that no ending comes between the rename and
// the table's knowing of it. The name the file kept takes carries its own inode, in every race: where
// the file replaced is not the one its name was planned for (another write took the name since the
// open, or nothing stood there then), it is renamed to carry its own.
bool ReplaceStanding(const OSFile::HandleData& handle, const struct stat& old)
{
    const char* temporary = NameIn(handle.temporary);
    const char* final = handle.final.c_str();
    // The new file as this write made it: once renamed, the name may be another's a moment later.
    struct stat ours;
    const bool known = fstatat(handle.folder, temporary, &ours, AT_SYMLINK_NOFOLLOW) == 0;
    // Begun before the name is locked: an ending on another thread waits for the lock, and nothing
    // held meanwhile may wait for what that thread holds (the allocator's locks).
    const std::string start = KeptNameStart(handle.final);
    // What a file kept is recorded with, so that a later write of this user can prove it kept.
    const bool records = PrepareToKeep(old);
    const std::string stamp = records ? Leftovers::Stamp() : std::string();
    const std::string keptFolder = records ? FolderOf(handle.final) : std::string();
    char aside[NAME_MAX + 1], renamed[NAME_MAX + 1];
    OSFileEndingSignalsHeld held;
    const PlacedName claim = ClaimPlacedName(old, known ? &ours : nullptr, handle.folder, temporary);
    // Recorded before the rename that keeps it: a kill past the rename leaves the record to prove it.
    const auto record = [&](int folder, const char* name, const char* kept)
    {
        if (records)
            RecordKeptFile(claim.entry, stamp, folder, name, keptFolder.c_str(), kept);
    };
    const auto settle =
        [&](bool put, int keptFolder = -1, const char* kept = nullptr, const struct stat* replaced = nullptr)
    {
        const int error = errno;
        if (claim.entry >= 0)
            SettlePlacedName(claim.entry, put && known ? &ours : nullptr, keptFolder, kept, replaced);
        return put || Failed(error);
    };
    // The file replaced, under the name `kept` that carries the inode `carried`, is kept; where that
    // cannot be, it takes its name back (by an exchange where `exchanged`) and the write fails.
    const auto keep = [&](const char* kept, ino_t carried, bool exchanged)
    {
        const auto giveBack = [&]
        {
            const int error = errno;
            ForgetKeptRecord(claim.entry);
            if (exchanged)
                renameat2(handle.folder, kept, AT_FDCWD, final, RENAME_EXCHANGE);
            else
                renameat(handle.folder, kept, AT_FDCWD, final);
            errno = error;
            return settle(false);
        };
        // The file replaced as the rename found it, which another write may have put there since the
        // name was looked at.
        struct stat replaced;
        const bool seen = fstatat(handle.folder, kept, &replaced, AT_SYMLINK_NOFOLLOW) == 0;
        if (!seen)
            replaced = old;
        else if (replaced.st_ino != carried)
        {
            // Renamed first and told after: an ending that cannot wait meanwhile finds it under a
            // name that carries its own inode or under none it looks at, never under another's.
            if (!KeptName(start, replaced.st_ino, renamed))
            {
                errno = ENAMETOOLONG;
                return giveBack();
            }
            // Another file than the one recorded is kept: recorded in its place.
            ForgetKeptRecord(claim.entry);
            record(handle.folder, kept, renamed);
            // A disk that refuses the flag (a FAT disk through FUSE, a share) renames plainly.
            if (renameat2(handle.folder, kept, handle.folder, renamed, RENAME_NOREPLACE) != 0 &&
                ((errno != EINVAL && errno != ENOTSUP && errno != ENOSYS) ||
                 renameat(handle.folder, kept, handle.folder, renamed) != 0))
                return giveBack();
            kept = renamed;
            FlightMovesAside(claim.entry, kept);
        }
        const int folder = fcntl(handle.folder, F_DUPFD_CLOEXEC, 0);
        if (folder >= 0)
            return settle(true, folder, kept, &replaced);
        // Nothing could keep the file replaced.
        return giveBack();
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
    record(AT_FDCWD, final, temporary);
    if (renameat2(handle.folder, temporary, AT_FDCWD, final, RENAME_EXCHANGE) == 0)
        return keep(temporary, PartsOf(temporary).inode, true);
    {
        const int error = errno;
        ForgetKeptRecord(claim.entry);
        errno = error;
    }
    // A disk that cannot exchange names (a FAT disk through FUSE, a share).
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        return settle(false);
    if (claim.mayStandFree)
    {
        // Aside under a name that carries the inode of the file that stood, as an exchange's would.
        if (!KeptName(start, old.st_ino, aside))
        {
            errno = ENAMETOOLONG;
            return settle(false);
        }
        FlightMovesAside(claim.entry, aside);
        record(AT_FDCWD, final, aside);
        if (renameat(AT_FDCWD, final, handle.folder, aside) != 0)
        {
            const int error = errno;
            ForgetKeptRecord(claim.entry);
            errno = error;
            return settle(false);
        }
        if (renameat(handle.folder, temporary, AT_FDCWD, final) == 0)
            return keep(aside, old.st_ino, false);
        const int error = errno;
        renameat(handle.folder, aside, AT_FDCWD, final);
        ForgetKeptRecord(claim.entry);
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
int OpenTemporary(const std::string& final, const struct stat* replaced, std::string& temporary, int& slot,
                  int& folder, MadeFileRights& made)
{
    SweepEndedTemporaries(final);
    if (!replaced)
        made = PlanMadeFileRights(final);
    folder = open(FolderOf(final).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int fd = CreateTemporary(final, folder, 0600, replaced ? replaced->st_ino : 0, temporary, slot);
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
