// The records of the files a command keeps. A file a command replaced is kept beside its name under a
// name that carries its keeper's stamp until the command is done; where the keeper ends without
// putting it back or dropping it (killed outright, cut short at the bound), a later write names it.
// But a name anyone can write proves nothing: so, before a file is kept, its keeper records it in a
// folder that only its own user can write (the "kept" folder of the user's state folder), under a
// name made of the keeper's stamp and the file's identity (device, inode, size, last write and birth),
// holding the full name it is kept at. A later write of the same user names a kept file only where
// such a record matches it, and says by the record's end whether the command that kept it was done
// with it (".done": its files stand; the kept file is to be removed once no longer needed) or not
// (".kept": the file that stood is to be renamed back). A planted name makes no line at all.
//
// Opening the folder and pruning it may not run in a signal handler; the rest may.
#include "filesystem/OSFileEnding.h"

#include "core/NameShown.h"
#include "core/UserStateFolder.h"
#include "platform/Leftovers.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/sysmacros.h>
#include <sys/uio.h>

using namespace OSFileEnding;

namespace
{
constexpr const char kKeptEnd[] = ".kept";
constexpr const char kDoneEnd[] = ".done";
constexpr size_t kEndSize = sizeof kKeptEnd - 1;
static_assert(sizeof kDoneEnd == sizeof kKeptEnd);

// The records' folder, open as a path; -1 where it is not open yet, -2 where none can be had.
std::atomic<int> s_records{-1};
std::mutex s_opening;

// Whether the open folder is one of this user's alone.
bool OwnAlone(int folder)
{
    struct stat st;
    return fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The record's name without its end: "<stamp>-<device>-<inode>-<size>-<written>-<born>", the times in
// nanoseconds (born 0 where the disk keeps no birth); false where it does not fit.
bool RecordName(char (&name)[kRecordName], std::string_view stamp, const struct statx& file)
{
    char* at = name;
    char* const end = name + kRecordName - 1;
    if (stamp.empty() || stamp.size() >= size_t(end - at))
        return false;
    memcpy(at, stamp.data(), stamp.size());
    at += stamp.size();
    const auto nanoseconds = [](const statx_timestamp& time)
    { return (unsigned long long)(time.tv_sec) * 1000000000ull + time.tv_nsec; };
    const unsigned long long parts[] = {
        (unsigned long long)makedev(file.stx_dev_major, file.stx_dev_minor),
        (unsigned long long)file.stx_ino,
        (unsigned long long)file.stx_size,
        nanoseconds(file.stx_mtime),
        (file.stx_mask & STATX_BTIME) ? nanoseconds(file.stx_btime) : 0ull,
    };
    for (const unsigned long long part : parts)
    {
        if (at >= end)
            return false;
        *at++ = '-';
        const auto written = std::to_chars(at, end, part);
        if (written.ec != std::errc())
            return false;
        at = written.ptr;
    }
    *at = 0;
    return true;
}

// The record's full name with its end.
bool WithEnd(char (&out)[kRecordName + kEndSize], const char* name, const char* end)
{
    const size_t length = strnlen(name, kRecordName);
    if (length == 0 || length >= kRecordName)
        return false;
    memcpy(out, name, length);
    memcpy(out + length, end, kEndSize + 1);
    return true;
}

// Why a folder on the records' way, `folder`, refused them (the errno `error`): made where it could
// not be, another user's where the system says so of a folder that stands.
std::string Refusal(const char* folder, int error)
{
    struct stat st;
    const std::string named = "'" + NameWithEscapes(folder) + "'";
    if (lstat(folder, &st) != 0)
        return named + " could not be made: " + strerror(error);
    if (error == EPERM && st.st_uid != geteuid())
        return named + " is another user's";
    return named + ": " + strerror(error);
}

// Opens the records' folder, making it where `make`; -1 where it cannot be had, with why in `why`
// (where given): " in '<the records' folder>' (<the folder on its way that refused it>: <why>)",
// names shown escaped.
int OpenRecords(bool make, std::string* why = nullptr)
{
    char state[PATH_MAX], unmade[PATH_MAX];
    UserStateFolder(state, sizeof state);
    const auto refused = [why, &state](const std::string& text)
    {
        if (why)
            *why =
                (state[0] ? " in '" + NameWithEscapes(std::string(state) + "/kept") + "'" : std::string()) +
                " (" + text + ")";
        return -1;
    };
    if (!state[0])
        return refused("no home is known for the user");
    if (strlen(state) + sizeof "/kept" > sizeof state)
        return refused(Refusal(state, ENAMETOOLONG));
    if (make)
        if (const int made = MakeUserStateFolder(state, unmade, sizeof unmade))
            return refused(Refusal(unmade, made));
    char records[PATH_MAX];
    memcpy(records, state, strlen(state) + 1);
    strcat(records, "/kept");
    if (make && mkdir(records, 0700) != 0 && errno != EEXIST)
        return refused(Refusal(records, errno));
    const int folder = open(records, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return refused(Refusal(records, errno));
    if (!OwnAlone(folder))
    {
        close(folder);
        return refused("'" + NameWithEscapes(records) + "' is not this user's alone");
    }
    // One this user may not write (a read-only disk, its rights taken) would keep no record: known
    // now, before the command keeps anything.
    if (make && faccessat(folder, ".", W_OK, AT_EACCESS) != 0)
    {
        const int error = errno;
        close(folder);
        return refused(Refusal(records, error));
    }
    return folder;
}

// Whether the record in the folder says its file is kept as `name` in the open folder `folder`: the
// full name it holds ends in that name, in a folder that is that very folder, however spelt.
bool RecordHolds(int records, const char* record, int folder, const char* name)
{
    const int fd = openat(records, record, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    char held[PATH_MAX + 1];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1)
        got = read(fd, held, sizeof held - 1);
    close(fd);
    if (got <= 0)
        return false;
    held[got] = 0;
    char* slash = strrchr(held, '/');
    if (!slash || strcmp(slash + 1, name) != 0)
        return false;
    *slash = 0;
    struct stat there, here;
    return stat(held[0] ? held : "/", &there) == 0 && fstat(folder, &here) == 0 &&
           there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

// Removes the records of keepers that have ended whose file no longer stands where it was kept: the
// user put it back or removed it.
void Prune(int records)
{
    const int listed = openat(records, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!folder)
    {
        if (listed >= 0)
            close(listed);
        return;
    }
    Leftovers::ForEachLeftover(
        folder,
        [](std::string_view name)
        { return name.ends_with(kKeptEnd) || name.ends_with(kDoneEnd) ? size_t(0) : std::string_view::npos; },
        [&](int fd, const char* name, const struct stat& entry, Leftovers::Maker, bool)
        {
            if (!S_ISREG(entry.st_mode) || entry.st_uid != geteuid())
                return;
            char path[PATH_MAX + 1];
            const int record = openat(fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            const ssize_t got = record >= 0 ? read(record, path, sizeof path - 1) : -1;
            if (record >= 0)
                close(record);
            if (got <= 0)
                return;
            path[got] = 0;
            struct statx kept;
            char again[kRecordName];
            const std::string_view stamp(name, Leftovers::StampLength(name));
            const bool stands =
                statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &kept) == 0 &&
                RecordName(again, stamp, kept) && strncmp(again, name, strlen(again)) == 0 &&
                strlen(name) == strlen(again) + kEndSize;
            if (!stands)
                unlinkat(fd, name, 0);
        });
    closedir(folder);
}
} // namespace

namespace OSFileEnding
{
bool OpenKeptRecords()
{
    if (const int open = s_records.load(); open != -1)
        return open >= 0;
    std::lock_guard<std::mutex> lock(s_opening);
    if (const int open = s_records.load(); open != -1)
        return open >= 0;
    std::string why;
    const int folder = OpenRecords(true, &why);
    if (folder >= 0)
        Prune(folder);
    else
    {
        // Said once, as the first file is about to be kept: what a later write does for a command
        // killed outright does not hold for this one.
        std::fprintf(stderr,
                     "%s: the files this command replaces cannot be recorded%s: where the command is killed "
                     "outright, a file it kept stays beside its name and no later write names it.\n",
                     NameWithEscapes(program_invocation_short_name).c_str(), why.c_str());
    }
    s_records.store(folder >= 0 ? folder : -2);
    return folder >= 0;
}

void RecordKept(Entry& entry, std::string_view stamp, int folder, const char* name, const char* keptFolder,
                const char* kept)
{
    entry.record[0] = 0;
    entry.recordDone.store(false);
    const int records = s_records.load();
    struct statx file;
    char record[kRecordName], full[kRecordName + kEndSize];
    if (records < 0 ||
        statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &file) != 0 ||
        !S_ISREG(file.stx_mode) || !RecordName(record, stamp, file) || !WithEnd(full, record, kKeptEnd))
        return;
    const int fd = openat(records, full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    iovec parts[] = {{const_cast<char*>(keptFolder), strlen(keptFolder)},
                     {const_cast<char*>("/"), 1},
                     {const_cast<char*>(kept), strlen(kept)}};
    const size_t size = parts[0].iov_len + parts[1].iov_len + parts[2].iov_len;
    const bool whole = writev(fd, parts, 3) == ssize_t(size);
    if (close(fd) == 0 && whole)
        memcpy(entry.record, record, strlen(record) + 1);
    else
        unlinkat(records, full, 0);
}

void MarkKeptRecordDone(Entry& entry)
{
    char kept[kRecordName + kEndSize], done[kRecordName + kEndSize];
    const int records = s_records.load();
    if (records < 0 || entry.recordDone.load() || !WithEnd(kept, entry.record, kKeptEnd) ||
        !WithEnd(done, entry.record, kDoneEnd))
        return;
    if (renameat(records, kept, records, done) == 0)
        entry.recordDone.store(true);
}

void DropKeptRecord(Entry& entry)
{
    char full[kRecordName + kEndSize];
    const int records = s_records.load();
    if (records < 0 || !WithEnd(full, entry.record, entry.recordDone.load() ? kDoneEnd : kKeptEnd))
        return;
    if (unlinkat(records, full, 0) == 0 || errno == ENOENT)
        entry.record[0] = 0;
}
} // namespace OSFileEnding

namespace OSFileDetail
{
KeptRecords::~KeptRecords()
{
    if (m_own)
        close(m_records);
}

KeptRecord KeptRecords::Find(std::string_view stamp, int folder, const char* name)
{
    if (m_records == -1)
    {
        // This process's own, where it keeps files too; else opened for the look, never made.
        m_records = s_records.load();
        if (m_records < 0)
        {
            m_records = OpenRecords(false);
            m_own = m_records >= 0;
        }
        if (m_records < 0)
            m_records = -2;
    }
    struct statx file;
    char record[kRecordName], full[kRecordName + kEndSize];
    if (m_records < 0 ||
        statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &file) != 0 ||
        !RecordName(record, stamp, file))
        return KeptRecord::None;
    if (WithEnd(full, record, kKeptEnd) && RecordHolds(m_records, full, folder, name))
        return KeptRecord::Kept;
    if (WithEnd(full, record, kDoneEnd) && RecordHolds(m_records, full, folder, name))
        return KeptRecord::Done;
    return KeptRecord::None;
}
} // namespace OSFileDetail
