/*
 * Turns raw inotify records into a list of files whose writing has ended. GetChanges drives it:
 * ReadEvents drains the queue, OnEvent enters changed files in m_pending, and Scan moves the
 * finished ones to m_changed, which is handed out. m_folders and m_watchOf mirror each other and
 * must change together. A path in m_ignored no longer enters m_pending.
 */
#include "filesystem/HDNotification.h"

#include "core/Debug.h"
#include "filesystem/OSFile.h"
#include "platform/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// One record takes at most 16 + 256 = 272 bytes, so a read has room for at least fifteen. A buffer
// too small for the next record would make read fail.
constexpr u32 RecordBufferSize = 4160;
constexpr u32 WatchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR |
                          IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Times are compared by unsigned subtraction, which stays right when the counter wraps: from
// 0xFFFFFF00 to 0x00000100 gives 512.
u32 NowMs()
{
    return Plat::GetClock().TickCount();
}

enum class Writers
{
    None,
    Some,
    Unknown,
};

// Whether any process holds the file open for writing: a read lease is granted only when none does.
// Files we may not lease (another owner, a file system without leases) stay unknown.
Writers WritersOf(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Writers::Unknown;
    Writers result = Writers::Unknown;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
    {
        // Given back at once: while it is held, another process opening the file for writing is
        // stalled and this process is signalled.
        fcntl(fd, F_SETLEASE, F_UNLCK);
        result = Writers::None;
    }
    else if (errno == EAGAIN)
        result = Writers::Some;
    close(fd);
    return result;
}
} // namespace

HDNotification::HDNotification(const char* root) : m_lastScanMs(NowMs())
{
    dbAssert(root != nullptr);
    m_root[0] = 0;
    if (!root)
        return;
    snprintf(m_root, sizeof m_root, "%s", root);
    m_nativeRoot = OSFile::ToNativePath(m_root);
    // The closing slash lets Native append a relative path directly.
    if (m_nativeRoot.empty() || m_nativeRoot.back() != '/')
        m_nativeRoot += '/';

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
    {
        dbWarningf("NOTIFIER - Unable to create handle for directory %s, error code: %#x.", m_root,
                   unsigned(errno));
        return;
    }
    struct stat info;
    const int error = stat(m_nativeRoot.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (error != 0)
    {
        dbWarningf("NOTIFIER - Unable to create handle for directory %s, error code: %#x.", m_root,
                   unsigned(error));
        // The reset to -1 makes IsWatching false and keeps the destructor from closing the
        // descriptor twice.
        close(m_fd);
        m_fd = -1;
        return;
    }
    dbTracef("NOTIFIER - Handle created for directory %s - %#x", m_root, unsigned(m_fd));
    // Files already there at the start are not changes, hence false.
    AddWatchTree("", false);
}

HDNotification::~HDNotification()
{
    if (m_fd < 0)
        return;
    const u32 start = NowMs();
    close(m_fd);
    dbTracef("NOTIFIER - Notification terminated for directory %s - HANDLE: %#x - after %i milliseconds",
             m_root, unsigned(m_fd), int(NowMs() - start));
}

std::string HDNotification::Native(const std::string& relative) const
{
    std::string path = m_nativeRoot + relative;
    // Only the part after the root is converted, so a backslash in the root's own name survives.
    std::replace(path.begin() + std::ptrdiff_t(m_nativeRoot.size()), path.end(), '\\', '/');
    return path;
}

// Watches one folder and, by recursion, those beneath it. relativeFolder is "" or ends in '\'.
// With reportFiles the files found count as changed.
bool HDNotification::AddWatchTree(const std::string& relativeFolder, bool reportFiles)
{
    const std::string native = Native(relativeFolder);
    int wd = inotify_add_watch(m_fd, native.c_str(), WatchMask);
    if (wd < 0)
    {
        dbWarningf("NOTIFIER - Error requesting notifications for %s, error code: %#x.", native.c_str(),
                   unsigned(errno));
        return false;
    }
    // The watch stands before the listing is read, so a file arriving in between is caught by one
    // or both; the key in m_pending merges the two.
    m_folders[wd] = relativeFolder;
    m_watchOf[relativeFolder] = wd;

    // Whatever the folder held before its watch began, it would otherwise never be heard of.
    DIR* listing = opendir(native.c_str());
    if (!listing)
        return true;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = readdir(listing))
    {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        struct stat info;
        // lstat does not follow links, so a symbolic link is neither folder nor file here and is
        // skipped.
        if (lstat((native + entry->d_name).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            entries.emplace_back(entry->d_name, true);
        else if (S_ISREG(info.st_mode))
            entries.emplace_back(entry->d_name, false);
    }
    closedir(listing);
    for (const auto& [name, folder] : entries)
    {
        const std::string relative = relativeFolder + name;
        if (m_root[0] && strlen(m_root) + relative.size() + 1 >= MAXPATH)
            continue;
        if (folder)
        {
            m_ignored.insert(relative);
            AddWatchTree(relative + "\\", reportFiles);
        }
        else if (reportFiles && !m_ignored.count(relative))
            m_pending.emplace(relative, Pending{NowMs(), false});
    }
    return true;
}

void HDNotification::RemoveWatchTree(const std::string& relativeFolder)
{
    // The maps are sorted, so a folder and all beneath it form one run starting at lower_bound.
    // The trailing '\' keeps "sub\" from matching "sub2\".
    for (auto it = m_watchOf.lower_bound(relativeFolder);
         it != m_watchOf.end() && it->first.compare(0, relativeFolder.size(), relativeFolder) == 0;)
    {
        inotify_rm_watch(m_fd, it->second);
        m_folders.erase(it->second);
        it = m_watchOf.erase(it);
    }
    for (auto it = m_pending.lower_bound(relativeFolder);
         it != m_pending.end() && it->first.compare(0, relativeFolder.size(), relativeFolder) == 0;)
        it = m_pending.erase(it);
}

void HDNotification::ReadEvents()
{
    if (m_fd < 0)
        return;
    alignas(inotify_event) char records[RecordBufferSize];
    for (;;)
    {
        ssize_t length = read(m_fd, records, sizeof records);
        if (length < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                dbWarningf("NOTIFIER - Error code in callback: %#x", unsigned(errno));
            return;
        }
        if (length == 0)
            return;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;)
        {
            inotify_event event;
            memcpy(&event, records + offset, sizeof event);
            const ssize_t next = offset + ssize_t(sizeof event) + ssize_t(event.len);
            if (next > length)
                break;
            char name[NAME_MAX + 1] = {};
            // The array is zeroed and at most NAME_MAX bytes are copied, so the name always ends
            // in a null.
            if (event.len)
                memcpy(name, records + offset + sizeof event, std::min<size_t>(event.len, NAME_MAX));
            OnEvent(event.wd, event.mask, name);
            offset = next;
        }
    }
}

void HDNotification::OnEvent(int wd, u32 mask, const char* name)
{
    // Tested before the lookup, since an overflow record carries descriptor -1, which no folder
    // has.
    if (mask & IN_Q_OVERFLOW)
    {
        // A burst of changes outran the queue. It is no fault of the program, so it is only logged.
        dbWarningf(
            "NOTIFIER - Data discarded by system due to overflow - files have been modified but which ones "
            "are unknown");
        return;
    }
    // Records still queued for a watch that RemoveWatchTree took away find no folder and are
    // dropped.
    auto folder = m_folders.find(wd);
    if (folder == m_folders.end())
        return;
    if (mask & IN_IGNORED)
    {
        // This erase must come first, as it reads the name out of the entry erased next.
        m_watchOf.erase(folder->second);
        m_folders.erase(folder);
        return;
    }
    if (!name[0])
        return;
    const std::string relative = folder->second + name;
    if (strlen(m_root) + relative.size() + 1 >= MAXPATH)
    {
        dbWarningf("NOTIFIER - Name too long in directory %s: %s", m_root, relative.c_str());
        return;
    }

    if (mask & IN_ISDIR)
    {
        if (mask & (IN_CREATE | IN_MOVED_TO))
        {
            m_ignored.insert(relative);
            // Files may have been put in the new folder before its watch began, so they are
            // reported.
            AddWatchTree(relative + "\\", true);
        }
        else if (mask & IN_MOVED_FROM)
            RemoveWatchTree(relative + "\\");
        return;
    }

    struct stat info;
    if (lstat(Native(relative).c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
    {
        m_ignored.insert(relative);
        return;
    }
    if (!S_ISREG(info.st_mode) || m_ignored.count(relative))
        return;

    const bool closed = (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
    if (!closed && !(mask & (IN_MODIFY | IN_CREATE)))
        return;
    auto pending = m_pending.find(relative);
    // The latest event decides closed, so a modification after a close clears it. seenMs keeps the
    // first event's time, from which GiveUpMs runs.
    if (pending == m_pending.end())
        m_pending.emplace(relative, Pending{NowMs(), closed});
    else
        pending->second.closed = closed;
}

void HDNotification::Scan()
{
    const u32 now = NowMs();
    if (now - m_lastScanMs <= ScanIntervalMs)
        return;
    m_lastScanMs = now;
    for (auto it = m_pending.begin(); it != m_pending.end();)
    {
        const std::string native = Native(it->first);
        struct stat info;
        if (lstat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        {
            it = m_pending.erase(it);
            continue;
        }
        Writers writers = WritersOf(native);
        // The lease outranks the events; the closed flag counts only where the lease gave no
        // answer.
        const bool complete = writers == Writers::None || (writers == Writers::Unknown && it->second.closed);
        if (complete)
        {
            Name name(it->first.c_str());
            if (std::find(m_changed.begin(), m_changed.end(), name) == m_changed.end())
                m_changed.push_back(name);
            it = m_pending.erase(it);
        }
        else if (now - it->second.seenMs >= GiveUpMs)
        {
            // A file first seen at 1000 and still incomplete at 61001 is given up, and its later
            // events are ignored.
            m_ignored.insert(it->first);
            it = m_pending.erase(it);
        }
        else
            ++it;
    }
}

bool HDNotification::GetChanges(std::vector<Name>& out)
{
    out.clear();
    // Read before the scan, so that Scan judges each file by its newest events. When Scan returns
    // early, pending files wait for a later call.
    ReadEvents();
    Scan();
    out.swap(m_changed);
    m_changed.clear();
    return !out.empty();
}
