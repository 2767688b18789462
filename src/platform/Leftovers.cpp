#include "platform/Leftovers.h"

#include "core/StringHash.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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

// The first line of a small file of the system; empty when it cannot be read.
std::string FirstLine(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char text[128];
    ssize_t got;
    do
        got = read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    close(fd);
    std::string line(text, size_t(got > 0 ? got : 0));
    return line.substr(0, line.find('\n'));
}

// Read afresh each time: a process may change its host name, or fork into another pid namespace.
Tag OwnTag()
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

bool HasEnded(std::string_view stamp, time_t modified, const Tag& own)
{
    const time_t now = time(nullptr);
    if (modified < now && now - modified > Leftovers::AbandonedSeconds)
        return true;
    const size_t dash = stamp.find('-');
    if (!own.known || dash == stamp.npos || stamp.substr(dash + 1) != own.digits)
        return false;
    pid_t pid = 0;
    for (char c : stamp.substr(0, dash))
        pid = pid * 10 + (c - '0');
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}
} // namespace

namespace Leftovers
{
std::string Stamp()
{
    return std::to_string(getpid()) + '-' + OwnTag().digits;
}

size_t StampLength(std::string_view text)
{
    // A process id as the system writes it (no leading zero, at most INT_MAX), then the tag.
    size_t digits = 0;
    long long pid = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        pid = pid * 10 + (text[digits++] - '0');
    if (digits == 0 || text[0] == '0' || pid > INT_MAX || text.size() < digits + 1 + kTagDigits ||
        text[digits] != '-')
        return 0;
    for (char c : text.substr(digits + 1, kTagDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
    return digits + 1 + kTagDigits;
}

void ForEachEnded(DIR* folder, const std::function<size_t(std::string_view name)>& stampAt,
                  const std::function<void(int folder, const char* name, const struct stat& entry)>& remove)
{
    const Tag own = OwnTag();
    const int fd = dirfd(folder);
    while (const dirent* entry = readdir(folder))
    {
        const std::string_view name = entry->d_name;
        const size_t at = stampAt(name);
        const size_t length = at < name.size() ? StampLength(name.substr(at)) : 0;
        struct stat info;
        if (length != 0 && fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            HasEnded(name.substr(at, length), info.st_mtime, own))
            remove(fd, entry->d_name, info);
    }
}
} // namespace Leftovers
