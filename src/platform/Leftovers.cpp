#include "platform/Leftovers.h"

#include "core/StringHash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
constexpr size_t kTagDigits = 12;

struct Tag
{
    char digits[kTagDigits + 1];
    // Whether the boot and the pid namespace could be read: without them no process id of a
    // stamp can be taken for one of this namespace.
    bool known;
};

// Up to `limit` bytes of a file of the system; empty when it cannot be read.
std::string ReadSystemFile(const char* path, size_t limit)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char block[4096];
    while (text.size() < limit)
    {
        const ssize_t got = read(fd, block, std::min(sizeof block, limit - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(block, size_t(got));
    }
    close(fd);
    return text;
}

// The first line of a small file of the system; empty when it cannot be read.
std::string FirstLine(const char* path)
{
    const std::string text = ReadSystemFile(path, 128);
    return text.substr(0, text.find('\n'));
}

Tag ReadTag()
{
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
    char pidSpace[64];
    const ssize_t pidSpaceLength = readlink("/proc/self/ns/pid", pidSpace, sizeof pidSpace);
    std::string id = std::string(host) + '\n' + boot + '\n';
    if (pidSpaceLength > 0)
        id.append(pidSpace, size_t(pidSpaceLength));
    const u32 low = HashBytes(id.data(), u32(id.size()), 0);
    const u32 high = HashBytes(id.data(), u32(id.size()), 0x9E3779B9u);
    Tag tag;
    std::snprintf(tag.digits, sizeof tag.digits, "%04x%08x", unsigned(high & 0xFFFF), unsigned(low));
    tag.known = !boot.empty() && pidSpaceLength > 0;
    return tag;
}

// What the stat file of a process tells: the moment it started, in clock ticks since the boot (0
// when it cannot be told), its state (0 when it cannot be told) and how many of its threads the
// system has not let go of yet (0 when it cannot be told).
struct ProcessStat
{
    unsigned long long start = 0;
    char state = 0;
    unsigned long threads = 0;
};

ProcessStat StatOf(const char* path)
{
    const std::string text = ReadSystemFile(path, 1023);
    // The fields after the command's name, which may hold anything but ends at the last ')': the
    // state is the first of them, the number of threads the 18th, the start time the 20th.
    ProcessStat stat;
    const char* field = strrchr(text.c_str(), ')');
    if (field && field[1] == ' ')
        stat.state = field[2];
    for (int i = 1; field && i <= 20; ++i)
    {
        field = strchr(field + 1, ' ');
        if (field && i == 18)
            stat.threads = strtoul(field + 1, nullptr, 10);
    }
    stat.start = field ? strtoull(field + 1, nullptr, 10) : 0;
    return stat;
}

unsigned long long StartTicks(const char* path)
{
    return StatOf(path).start;
}

bool Ended(char state)
{
    return state == 'Z' || state == 'X';
}

// What a sweep learnt of one process id, asked of the system once: whether the id runs a process,
// that process's start (0 where it cannot be read), and whether it has ended though its parent has
// not reaped it yet. Asking costs the same whatever the process holds or runs (one signal of no
// effect and one read of its stat file), and is done once however many names carry its id.
struct Process
{
    bool runs = false;
    unsigned long long start = 0;
    bool endedUnreaped = false;
};

Process Ask(pid_t pid)
{
    Process process;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return process;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const ProcessStat stat = StatOf(path);
    process.runs = true;
    process.start = stat.start;
    // A process ended and not reaped still answers kill(pid, 0) and keeps its stat file, in the
    // state Z (a zombie) or X (being reaped). One whose first thread has ended while others run shows
    // Z too: it has ended only where the system holds no thread of it but the first, as it does once
    // every other has ended (a thread ended under a tracer that has not reaped it yet is held too, and
    // keeps its process taken for running until it is).
    process.endedUnreaped = Ended(stat.state) && stat.threads == 1;
    return process;
}

// The processes a sweep has asked about, each asked once whatever number of names carry its id.
class Asked
{
public:
    const Process& Of(pid_t pid)
    {
        const auto found = m_processes.find(pid);
        return found != m_processes.end() ? found->second : m_processes.emplace(pid, Ask(pid)).first->second;
    }

private:
    std::unordered_map<pid_t, Process> m_processes;
};

// This process's tag and stamp, read once per process: a child made by fork (which may be the
// first of a new pid namespace) reads its own. A host name changed while the process runs leaves
// its stamps with the old tag, which other processes take for another host's: they are then only
// swept once abandoned, never while their writer might run.
struct Own
{
    Tag tag;
    std::string stamp;
    unsigned long long start;
};

// Cleared in a child made by fork; the parent's are kept, never freed, as the parent may use them.
std::atomic<const Own*> s_own{nullptr};
std::atomic<pid_t> s_pid{0};

void WatchForks()
{
    static const bool s_watching = []
    {
        pthread_atfork(nullptr, nullptr,
                       []
                       {
                           s_own.store(nullptr, std::memory_order_relaxed);
                           s_pid.store(0, std::memory_order_relaxed);
                       });
        return true;
    }();
    (void)s_watching;
}

const Own& OwnStamp()
{
    const Own* own = s_own.load(std::memory_order_acquire);
    if (own)
        return *own;
    WatchForks();
    const Tag tag = ReadTag();
    // The start names the process beyond its id, which the system gives again once it has ended.
    // Where it cannot be read, the stamp has none, and the process is judged as before it was added.
    const unsigned long long start = StartTicks("/proc/self/stat");
    Own* fresh = new Own{tag,
                         std::to_string(Leftovers::ProcessId()) +
                             (start ? "." + std::to_string(start) : std::string()) + '-' + tag.digits,
                         start};
    if (s_own.compare_exchange_strong(own, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh;
    return *own;
}

enum class Judged
{
    Runs, // or may
    Ended,
    Elsewhere,
};

// How the maker of a stamp is judged. A maker of this host, boot and pid namespace is asked: it has
// ended when its pid runs nothing, names a process that has ended and waits to be reaped (its parent
// may wait late or never), or runs a process that started at another moment than the stamp's (the pid
// was given again). A stamp without its maker's start (an earlier version's) whose pid runs a process
// is taken for that process's: its start weighed against the entry's making proves nothing (a clock
// stepped since moves one against the other), and asking that process whether it holds the entry
// would cost what any user who plants names can make it cost. A maker that cannot be asked
// (elsewhere, or unknown) is of elsewhere: never judged by the entry's age here, which is the
// caller's to weigh.
Judged Judge(std::string_view stamp, const Tag& own, Asked& asked)
{
    const size_t dash = stamp.find('-');
    if (!own.known || dash == stamp.npos || stamp.substr(dash + 1) != own.digits)
        return Judged::Elsewhere;
    const std::string_view process = stamp.substr(0, dash);
    const size_t dot = process.find('.');
    pid_t pid = 0;
    for (char c : process.substr(0, dot))
        pid = pid * 10 + (c - '0');
    const auto ended = [](bool yes) { return yes ? Judged::Ended : Judged::Runs; };
    const bool stampsStart = dot != process.npos;
    unsigned long long start = 0;
    if (stampsStart)
        for (char c : process.substr(dot + 1))
            start = start * 10 + unsigned(c - '0');
    if (pid == Leftovers::ProcessId())
        return ended(stampsStart && OwnStamp().start != 0 && OwnStamp().start != start);
    const Process& running = asked.Of(pid);
    if (!running.runs || running.endedUnreaped)
        return Judged::Ended;
    // A start that cannot be read keeps the entry.
    return ended(stampsStart && running.start != 0 && running.start != start);
}

// Whether the entry was made over AbandonedSeconds ago: its birth where the file system keeps one,
// else its last change of status (a rename, a change of rights), never the last write of its
// content, which a file kept for another carries from long before.
bool MadeLongAgo(const struct statx& entry)
{
    const time_t made = (entry.stx_mask & STATX_BTIME) && entry.stx_btime.tv_sec > 0
                            ? time_t(std::max(entry.stx_btime.tv_sec, entry.stx_ctime.tv_sec))
                            : time_t(entry.stx_ctime.tv_sec);
    const time_t now = time(nullptr);
    return made < now && now - made > Leftovers::AbandonedSeconds;
}
} // namespace

namespace Leftovers
{
pid_t ProcessId()
{
    WatchForks();
    pid_t pid = s_pid.load(std::memory_order_relaxed);
    if (pid == 0)
    {
        pid = getpid();
        s_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::string Stamp()
{
    return OwnStamp().stamp;
}

size_t StampLength(std::string_view text)
{
    // A process id as the system writes it (no leading zero, at most INT_MAX), then the tag.
    size_t digits = 0;
    long long pid = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        pid = pid * 10 + (text[digits++] - '0');
    if (digits == 0 || text[0] == '0' || pid > INT_MAX)
        return 0;
    // Its start, where stamped: a count of clock ticks as the system writes it.
    size_t at = digits;
    if (at < text.size() && text[at] == '.')
    {
        size_t startDigits = 0;
        while (at + 1 + startDigits < text.size() && startDigits < 20 && text[at + 1 + startDigits] >= '0' &&
               text[at + 1 + startDigits] <= '9')
            ++startDigits;
        if (startDigits == 0 || (text[at + 1] == '0' && startDigits > 1) ||
            (startDigits == 20 && text.substr(at + 1, 20) > "18446744073709551615"))
            return 0;
        at += 1 + startDigits;
    }
    if (text.size() < at + 1 + kTagDigits || text[at] != '-')
        return 0;
    for (char c : text.substr(at + 1, kTagDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
    return at + 1 + kTagDigits;
}

void ForEachLeftover(DIR* folder, const std::function<size_t(std::string_view name)>& stampAt,
                     const std::function<void(int folder, const char* name, const struct stat& entry,
                                              Maker maker, bool madeLongAgo)>& found)
{
    const Tag own = OwnStamp().tag;
    Asked asked;
    const int fd = dirfd(folder);
    while (const dirent* entry = readdir(folder))
    {
        const std::string_view name = entry->d_name;
        const size_t at = stampAt(name);
        const size_t length = at < name.size() ? StampLength(name.substr(at)) : 0;
        if (length == 0)
            continue;
        const Judged judged = Judge(name.substr(at, length), own, asked);
        struct statx info;
        if (judged == Judged::Runs ||
            statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
            continue;
        struct stat status = {};
        status.st_dev = makedev(info.stx_dev_major, info.stx_dev_minor);
        status.st_ino = info.stx_ino;
        status.st_mode = info.stx_mode;
        status.st_nlink = info.stx_nlink;
        status.st_uid = info.stx_uid;
        status.st_gid = info.stx_gid;
        status.st_size = off_t(info.stx_size);
        status.st_mtim = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
        status.st_ctim = {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
        status.st_atim = {info.stx_atime.tv_sec, info.stx_atime.tv_nsec};
        found(fd, entry->d_name, status, judged == Judged::Ended ? Maker::Ended : Maker::Elsewhere,
              MadeLongAgo(info));
    }
}

void ForEachEnded(DIR* folder, const std::function<size_t(std::string_view name)>& stampAt,
                  const std::function<void(int folder, const char* name, const struct stat& entry)>& remove)
{
    ForEachLeftover(folder, stampAt,
                    [&](int fd, const char* name, const struct stat& entry, Maker maker, bool madeLongAgo)
                    {
                        if (maker == Maker::Ended || madeLongAgo)
                            remove(fd, name, entry);
                    });
}

void RemoveOwnFolder(int parent, const char* name)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    DIR* dir = fstat(fd, &info) == 0 && info.st_uid == geteuid() ? fdopendir(fd) : nullptr;
    if (!dir)
    {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
    unlinkat(parent, name, AT_REMOVEDIR);
}
} // namespace Leftovers
