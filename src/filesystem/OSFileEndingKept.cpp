// The records of the files a command keeps. A file a command replaced is kept beside its name under a
// name that carries its keeper's stamp until the command is done; where the keeper ends without
// putting it back or dropping it (killed outright, cut short at the bound), a later write names it.
// But a name anyone can write proves nothing: so, before a file is kept, its keeper records it in a
// folder that only its own user can write (the "kept" folder of the user's state folder), under a
// name made of the keeper's stamp and the file's identity (device, inode, size, last write and birth)
// with the end ".kept", holding the number of the command in its process, the identity of the folder
// the file is kept in and the full name it is kept at. A command done with its files makes one mark,
// "<stamp>-<command>.done", before its first drop: every record of the command says done at once (its
// files stand; the kept file is to be removed once no longer needed) or none does (the file that
// stood is to be renamed back). A later write of the same user names a kept file only where such a
// record matches it; a planted name makes no line at all.
//
// Nothing here looks at a record's folder but the folder a write is looking at already: a folder on a
// disk that stopped answering holds no other write.
//
// Opening the folder and pruning it may not run in a signal handler; the rest may.
#include "filesystem/OSFileEnding.h"

#include "core/NameShown.h"
#include "core/UserStateFolder.h"
#include "platform/Leftovers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <vector>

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

// What a record holds: "<command> <device> <inode> <full name>", the number of its command in its
// process and the identity of the folder the file is kept in.
struct Held
{
    unsigned long command = 0;
    Identity folder;
    const char* name = nullptr; // the file's own name in that folder
};

// Reads the record (a regular file of this user's with no other name) into `text`; false where it is
// none or holds no record.
bool ReadRecord(int records, const char* record, char (&text)[PATH_MAX + 64], Held& held)
{
    const int fd = openat(records, record, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1)
        got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = 0;
    const char* at = text;
    const char* const end = text + got;
    unsigned long long device = 0, inode = 0;
    const auto number = [&](auto& value)
    {
        const auto read = std::from_chars(at, end, value);
        if (read.ec != std::errc() || read.ptr == end || *read.ptr != ' ')
            return false;
        at = read.ptr + 1;
        return true;
    };
    if (!number(held.command) || !number(device) || !number(inode))
        return false;
    const char* slash = strrchr(at, '/');
    if (!slash || !slash[1])
        return false;
    held.folder = {dev_t(device), ino_t(inode)};
    held.name = slash + 1;
    return true;
}

// The name of the done mark of the command `command` of the process of `stamp`: "<stamp>-<command>".
bool MarkName(char (&out)[kRecordName + kEndSize], std::string_view stamp, unsigned long command)
{
    char name[kRecordName];
    if (stamp.empty() || stamp.size() + 2 + std::numeric_limits<unsigned long>::digits10 >= kRecordName)
        return false;
    memcpy(name, stamp.data(), stamp.size());
    name[stamp.size()] = '-';
    *std::to_chars(name + stamp.size() + 1, name + kRecordName - 1, command).ptr = 0;
    return WithEnd(out, name, kDoneEnd);
}

// This process's records: the stamp they carry (that of the process that made the first), the
// number of its command now, and the command whose done mark stands (-1: none).
char s_stamp[kRecordName];
std::atomic<pid_t> s_stampOf{0};
std::atomic<unsigned long> s_command{0};
std::atomic<long> s_marked{-1};

std::string_view OwnStamp()
{
    return s_stampOf.load(std::memory_order_acquire) == Leftovers::ProcessId() ? std::string_view(s_stamp)
                                                                               : std::string_view();
}

// The names of ended keepers' records and marks in the records' folder, each passed to `found` with
// the record it holds (none for a mark, or for a name that holds no record).
void ForEachEndedRecord(
    int records, const std::function<void(int fd, const char* name, bool isMark, const Held* held)>& found)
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
        [&](int fd, const char* name, const struct stat& entry, Leftovers::Maker maker, bool)
        {
            if (maker != Leftovers::Maker::Ended || !S_ISREG(entry.st_mode) || entry.st_uid != geteuid())
                return;
            char text[PATH_MAX + 64];
            Held held;
            const bool isMark = std::string_view(name).ends_with(kDoneEnd);
            found(fd, name, isMark, !isMark && ReadRecord(fd, name, text, held) ? &held : nullptr);
        });
    closedir(folder);
}

// Removes the done marks of ended keepers that no record of theirs names any more, and what holds no
// record this version reads: nothing here looks anywhere but the records' own folder, so that no disk
// that stops answering holds a write (a record of a file kept goes as its folder is next written,
// KeptRecords).
void Prune(int records)
{
    std::vector<std::string> marks, named;
    ForEachEndedRecord(records,
                       [&](int fd, const char* name, bool isMark, const Held* held)
                       {
                           char mark[kRecordName + kEndSize];
                           const std::string_view stamp(name, Leftovers::StampLength(name));
                           if (isMark)
                               marks.emplace_back(name);
                           else if (!held)
                               unlinkat(fd, name, 0);
                           else if (MarkName(mark, stamp, held->command))
                               named.emplace_back(mark);
                       });
    std::sort(named.begin(), named.end());
    for (const std::string& mark : marks)
        if (!std::binary_search(named.begin(), named.end(), mark))
            unlinkat(records, mark.c_str(), 0);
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
    entry.command = s_command.load();
    const int records = s_records.load();
    struct statx file;
    struct stat there;
    char record[kRecordName], full[kRecordName + kEndSize];
    if (records < 0 ||
        statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &file) != 0 ||
        !S_ISREG(file.stx_mode) || !RecordName(record, stamp, file) || !WithEnd(full, record, kKeptEnd) ||
        stat(keptFolder[0] ? keptFolder : "/", &there) != 0)
        return;
    // The stamp of this process's marks (the same in every record it makes).
    if (s_stampOf.load(std::memory_order_acquire) != Leftovers::ProcessId() && stamp.size() < sizeof s_stamp)
    {
        memcpy(s_stamp, stamp.data(), stamp.size());
        s_stamp[stamp.size()] = 0;
        s_stampOf.store(Leftovers::ProcessId(), std::memory_order_release);
    }
    const int fd = openat(records, full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char numbers[3 * 24];
    char* at = numbers;
    for (const unsigned long long number :
         {(unsigned long long)entry.command, (unsigned long long)there.st_dev,
          (unsigned long long)there.st_ino})
    {
        at = std::to_chars(at, numbers + sizeof numbers - 1, number).ptr;
        *at++ = ' ';
    }
    iovec parts[] = {{numbers, size_t(at - numbers)},
                     {const_cast<char*>(keptFolder), strlen(keptFolder)},
                     {const_cast<char*>("/"), 1},
                     {const_cast<char*>(kept), strlen(kept)}};
    const size_t size = parts[0].iov_len + parts[1].iov_len + parts[2].iov_len + parts[3].iov_len;
    const bool whole = writev(fd, parts, 4) == ssize_t(size);
    if (close(fd) == 0 && whole)
        memcpy(entry.record, record, strlen(record) + 1);
    else
        unlinkat(records, full, 0);
}

void MarkCommandDone(unsigned long command)
{
    char mark[kRecordName + kEndSize];
    const int records = s_records.load();
    if (long(command) == s_marked.load() || records < 0 || !MarkName(mark, OwnStamp(), command))
        return;
    const int fd = openat(records, mark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    close(fd);
    s_marked.store(long(command));
    s_command.compare_exchange_strong(command, command + 1);
}

void MarkKeptRecordDone(Entry& entry)
{
    if (entry.record[0])
        MarkCommandDone(entry.command);
}

void TakeTheDoneMarkBack()
{
    char mark[kRecordName + kEndSize];
    const long marked = s_marked.load();
    const int records = s_records.load();
    if (marked < 0 || records < 0 || !MarkName(mark, OwnStamp(), (unsigned long)marked) ||
        (unlinkat(records, mark, 0) != 0 && errno != ENOENT))
        return;
    s_marked.store(-1);
    unsigned long next = (unsigned long)marked + 1;
    s_command.compare_exchange_strong(next, (unsigned long)marked);
}

void DropKeptRecord(Entry& entry)
{
    char full[kRecordName + kEndSize];
    const int records = s_records.load();
    if (records < 0 || !WithEnd(full, entry.record, kKeptEnd))
        return;
    if (unlinkat(records, full, 0) == 0 || errno == ENOENT)
        entry.record[0] = 0;
}
} // namespace OSFileEnding

namespace OSFileDetail
{
KeptRecords::KeptRecords(int folder) : m_folder(folder)
{
    // This process's own, where it keeps files too; else opened for the look, never made.
    m_records = s_records.load();
    if (m_records < 0)
    {
        m_records = OpenRecords(false);
        m_own = m_records >= 0;
    }
    struct stat st;
    if (m_records < 0 || fstat(folder, &st) != 0)
        return;
    // The records of ended keepers that say their file is kept in this folder, judged before the
    // folder is listed: a keeper ended now has ended as its files are looked at too.
    ForEachEndedRecord(m_records,
                       [&](int, const char* name, bool, const Held* held)
                       {
                           if (held && IsSame(st, held->folder))
                               m_unmatched.emplace_back(name);
                       });
    std::sort(m_unmatched.begin(), m_unmatched.end());
}

KeptRecords::~KeptRecords()
{
    if (m_own)
        close(m_records);
}

void KeptRecords::DropUnmatched()
{
    // Their files are gone from this folder (the user put them back or removed them): nothing is kept.
    for (const std::string& record : m_unmatched)
        unlinkat(m_records, record.c_str(), 0);
    m_unmatched.clear();
}

KeptRecord KeptRecords::Find(std::string_view stamp, const char* name)
{
    struct statx file;
    struct stat here;
    char record[kRecordName], full[kRecordName + kEndSize], text[PATH_MAX + 64];
    Held held;
    if (m_records < 0 ||
        statx(m_folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &file) != 0 ||
        !RecordName(record, stamp, file) || !WithEnd(full, record, kKeptEnd) ||
        !ReadRecord(m_records, full, text, held) || strcmp(held.name, name) != 0 ||
        fstat(m_folder, &here) != 0 || !IsSame(here, held.folder))
        return KeptRecord::None;
    const auto unmatched = std::lower_bound(m_unmatched.begin(), m_unmatched.end(), full);
    if (unmatched != m_unmatched.end() && *unmatched == full)
        m_unmatched.erase(unmatched);
    char mark[kRecordName + kEndSize];
    struct stat done;
    return MarkName(mark, stamp, held.command) && fstatat(m_records, mark, &done, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(done.st_mode) && done.st_uid == geteuid()
               ? KeptRecord::Done
               : KeptRecord::Kept;
}
} // namespace OSFileDetail
