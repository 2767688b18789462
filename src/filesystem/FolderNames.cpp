#include "filesystem/FolderNames.h"

#include "core/CaseFold.h"
#include "core/Types.h"
#include "platform/Leftovers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
// Names that are one name (CaseFold) hash alike.
struct NoCaseHash
{
    size_t operator()(const std::string& name) const { return CaseFold::Hash(name); }
};

struct NoCaseEqual
{
    bool operator()(const std::string& a, const std::string& b) const { return CaseFold::Equal(a, b); }
};

using Names = std::unordered_multiset<std::string, NoCaseHash, NoCaseEqual>;

// Of names that are one, the first in byte order is found.
bool IsEarlier(const char* a, const std::string& b)
{
    return strcmp(a, b.c_str()) < 0;
}

// Visits the entries of an open folder, taking the descriptor over; false when it cannot be read
// whole.
template <class Visit> bool ForEachName(int fd, Visit visit)
{
    DIR* dir = fdopendir(fd);
    if (!dir)
    {
        close(fd);
        return false;
    }
    bool whole;
    for (;;)
    {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry)
        {
            whole = errno == 0;
            break;
        }
        visit(entry->d_name);
    }
    closedir(dir);
    return whole;
}

// File systems whose every change, by any process of this machine, the kernel reports; others may
// be changed by other machines without a word.
bool ReportsEveryChange(long type)
{
    static const unsigned long s_local[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0x01021994, // tmpfs
        0x858458F6, // ramfs
        0xF2F52010, // f2fs
        0x2FC12FC1, // zfs
        0xCA451A4E, // bcachefs
        0x794C7630, // overlay
    };
    return std::find(std::begin(s_local), std::end(s_local),
                     static_cast<unsigned long>(type) & 0xFFFFFFFFul) != std::end(s_local);
}

class Cache
{
public:
    bool Find(const std::string& folder, std::string_view name, std::string& found, const struct stat* status,
              bool exactFirst)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return FindLocked(folder, std::string(name), found, status, exactFirst, nullptr);
    }

    bool SpeltFolder(const std::string& base, const std::vector<std::string_view>& parts, std::string& spelt,
                     struct stat& status)
    {
        std::string given = base;
        for (const std::string_view part : parts)
            Append(given, part);
        std::lock_guard<std::mutex> lock(m_lock);
        // A name relative to the working folder means another folder once the process moves.
        const bool keep = !base.empty() && !parts.empty() && Watching();
        if (keep)
        {
            ReadReports();
            const auto known = m_spelt.find(given);
            if (known != m_spelt.end())
            {
                Spelling& spelling = known->second;
                struct stat st;
                if (StillSpelt(spelling) && stat(spelling.spelt.c_str(), &st) == 0 &&
                    st.st_dev == spelling.device && st.st_ino == spelling.inode)
                {
                    spelling.used = ++m_clock;
                    spelt = spelling.spelt;
                    status = st;
                    return true;
                }
                m_spelt.erase(known);
            }
        }
        Spelling spelling;
        spelling.spelt = base;
        bool kept = keep;
        for (const std::string_view part : parts)
        {
            std::string found;
            int key = 0;
            const std::string wanted(part);
            const bool listed = FindLocked(spelling.spelt.empty() ? std::string(".") : spelling.spelt, wanted,
                                           found, nullptr, true, &key);
            // A folder that may be entered but not read keeps the spelling given, which was found.
            Append(spelling.spelt, listed ? std::string_view(found) : part);
            const auto folder = m_folders.find(key);
            // Only what the kernel reports changes of is kept.
            kept = kept && listed && key >= 0 && folder != m_folders.end();
            if (kept)
                spelling.ways.push_back({key, folder->second.serial, folder->second.version, wanted});
        }
        spelt = spelling.spelt.empty() ? std::string(".") : spelling.spelt;
        // The folder it leads to is what confirms it later.
        struct stat st;
        if (!kept || stat(spelt.c_str(), &st) != 0)
            return false;
        status = st;
        if (m_spelt.size() >= MaxSpellings)
            m_spelt.erase(std::min_element(m_spelt.begin(), m_spelt.end(),
                                           [](const auto& a, const auto& b)
                                           { return a.second.used < b.second.used; }));
        spelling.device = status.st_dev;
        spelling.inode = status.st_ino;
        spelling.used = ++m_clock;
        m_spelt.insert_or_assign(given, std::move(spelling));
        return true;
    }

    std::vector<std::string> FindAll(const std::string& folder, std::string_view name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> matches;
        Matches(folder, std::string(name), nullptr, matches);
        std::sort(matches.begin(), matches.end());
        return matches;
    }

private:
    static void Append(std::string& path, std::string_view part)
    {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += part;
    }

    // keyOut, when given, receives the key of the kept folder the name was looked for in (0 when none).
    bool FindLocked(const std::string& folder, const std::string& wanted, std::string& found,
                    const struct stat* status, bool exactFirst, int* keyOut)
    {
        m_exactFirst = exactFirst;
        std::vector<std::string> matches;
        if (!Matches(folder, wanted, status, matches, keyOut))
            return false;
        found = matches.front();
        for (const std::string& match : matches)
            if (Better(match.c_str(), found, wanted))
                found = match;
        return true;
    }

    // Every entry of the folder equal to the wanted name ignoring case; false when there is none.
    bool Matches(const std::string& folder, const std::string& wanted, const struct stat* status,
                 std::vector<std::string>& matches, int* keyOut = nullptr)
    {
        const std::string path = folder.empty() ? std::string(".") : folder;
        if (!Watching())
            return ReadAndFind(path, wanted, matches, false);
        ReadReports();
        struct stat st;
        if (status)
            st = *status;
        else if (stat(path.c_str(), &st) != 0)
            return false;
        const auto known = m_watchOf.find({st.st_dev, st.st_ino});
        if (known != m_watchOf.end())
        {
            Folder& cached = m_folders.at(known->second);
            // Who may read it could have changed without a report.
            if (cached.mode == st.st_mode && cached.owner == st.st_uid && cached.group == st.st_gid)
            {
                cached.used = ++m_clock;
                if (cached.path != path)
                    cached.path = path; // where it is looked at when its names change
                if (keyOut)
                    *keyOut = known->second;
                if (cached.unreported)
                {
                    // A name reported changed here may now be listed in another case, which only
                    // the listing tells on this disk: it is read again.
                    const auto [first, last] = cached.unsure.equal_range(wanted);
                    if (first == last)
                        if (const std::optional<bool> found = AskDisk(cached, wanted, matches))
                            return *found;
                }
                else if (LookAt(cached, wanted))
                    return Collect(cached.names, wanted, matches);
            }
            Forget(known->second);
        }
        return ReadAndFind(path, wanted, matches, true, keyOut);
    }

    static constexpr size_t MaxFolders = 64;
    static constexpr size_t MaxSpellings = 1024;
    // Names reported but not looked at yet, beyond which a folder is read again whole.
    static constexpr size_t MaxUnsure = 4096;
    static constexpr u32 WatchMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

    struct Folder
    {
        std::string path; // as it was read
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        u64 used = 0;
        // Which reading of the folder this is, and how often its names changed since: what a
        // spelling found through it holds to.
        u64 serial = 0;
        u64 version = 0;
        // On a disk that reports no change but finds a name in any case: kept for the run, the
        // disk itself saying whether a name stands (see AskDisk).
        bool unreported = false;
        Names names;
        // Names reported changed since they were last looked at: whether they stand now is seen
        // only when a name equal to one of them is wanted.
        Names unsure;
    };

    // The folder as it stands now: what tells whether it is still the one that was read.
    void Seen(Folder& folder, const std::string& path, const struct stat& st)
    {
        folder.path = path;
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
        folder.mode = st.st_mode;
        folder.owner = st.st_uid;
        folder.group = st.st_gid;
        folder.used = ++m_clock;
        folder.serial = ++m_serials;
    }

    static void Add(Names& names, const std::string& entry)
    {
        const auto [first, last] = names.equal_range(entry);
        if (std::find(first, last, entry) == last)
            names.insert(entry);
    }

    static void Remove(Names& names, const std::string& entry)
    {
        const auto [first, last] = names.equal_range(entry);
        const auto kept = std::find(first, last, entry);
        if (kept != last)
            names.erase(kept);
    }

    static bool Collect(const Names& names, const std::string& wanted, std::vector<std::string>& matches)
    {
        const auto [first, last] = names.equal_range(wanted);
        matches.assign(first, last);
        return first != last;
    }

    // The process's queue of reports, opened when first needed. A process made by fork shares its
    // parent's queue, and what it read there the parent would never see: it starts its own.
    bool Watching()
    {
        if (m_owner != Leftovers::ProcessId())
        {
            // Left open: the copied descriptor's number may be the child's own file by now.
            m_reports = -1;
            m_folders.clear();
            m_watchOf.clear();
            m_spelt.clear();
            m_owner = Leftovers::ProcessId();
        }
        if (m_reports < 0)
            m_reports = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return m_reports >= 0;
    }

    // Reads the folder at path and finds the name there; with keep, also keeps its names while its
    // changes are reported.
    bool ReadAndFind(const std::string& path, const std::string& wanted, std::vector<std::string>& matches,
                     bool keep, int* keyOut = nullptr)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        struct statfs fs;
        int watch = -1;
        const bool known = keep && fstat(fd, &st) == 0 && fstatfs(fd, &fs) == 0;
        const bool reported = known && ReportsEveryChange(long(fs.f_type));
        const bool mayBeBlind = known && !reported && FindsAnyCase(st.st_dev) != false;
        if (reported || mayBeBlind)
        {
            if (m_folders.size() >= MaxFolders)
                ForgetLeastUsed();
            // Through the open descriptor, the watch is on the very folder read below, whatever
            // the path names by now; set before the reading, so that no change falls between.
            // On a disk that does not report every change, it still reports those made on this
            // machine, such as a folder renamed in another case.
            char self[32];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            watch = m_reports < 0 ? -1 : inotify_add_watch(m_reports, self, WatchMask);
            // A watch the folder had already (its path changed since the look above) starts afresh.
            Drop(watch);
        }
        if (mayBeBlind)
        {
            // Read whole, to be kept where the disk is found to find names in any case.
            Names names;
            const bool read = ForEachName(fd, [&](const char* entry) { Add(names, entry); });
            const std::optional<bool> blind = read ? FindsAnyCase(path, st.st_dev, names) : std::nullopt;
            Collect(names, wanted, matches);
            if (blind != true)
            {
                if (watch >= 0)
                    inotify_rm_watch(m_reports, watch);
                return read && !matches.empty();
            }
            const int key = watch >= 0 ? watch : --m_unreportedKeys;
            Folder& folder = m_folders[key];
            Seen(folder, path, st);
            folder.unreported = true;
            folder.names = std::move(names);
            m_watchOf[{st.st_dev, st.st_ino}] = key;
            if (keyOut)
                *keyOut = key;
            return !matches.empty();
        }
        if (watch < 0)
        {
            const std::string folded = CaseFold::Folded(wanted);
            const bool read = ForEachName(fd,
                                          [&](const char* entry)
                                          {
                                              if (CaseFold::Folded(entry) == folded)
                                                  matches.push_back(entry);
                                          });
            return read && !matches.empty();
        }
        Folder& folder = m_folders[watch];
        Seen(folder, path, st);
        m_watchOf[{st.st_dev, st.st_ino}] = watch;
        if (keyOut)
            *keyOut = watch;
        // A name renamed while the folder is read may be listed twice.
        if (!ForEachName(fd, [&](const char* entry) { Add(folder.names, entry); }))
        {
            Forget(watch);
            return false;
        }
        return Collect(folder.names, wanted, matches);
    }

    void ForgetLeastUsed()
    {
        const auto oldest =
            std::min_element(m_folders.begin(), m_folders.end(),
                             [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        if (oldest != m_folders.end())
            Forget(oldest->first);
    }

    // Reports of the folder still queued only make names be looked at again; were its number given
    // to another watch, they would be looked at in that folder, as any other.
    void Forget(int watch)
    {
        Drop(watch);
        if (watch >= 0)
            inotify_rm_watch(m_reports, watch);
    }

    // Whether the disk finds a name in any letter case, once known: a name with a letter, spelt
    // with its case flipped, stands there but is not listed.
    std::optional<bool> FindsAnyCase(dev_t device) const
    {
        const auto known = m_findsAnyCase.find(device);
        return known == m_findsAnyCase.end() ? std::nullopt : std::optional<bool>(known->second);
    }

    std::optional<bool> FindsAnyCase(const std::string& path, dev_t device, const Names& names)
    {
        if (const std::optional<bool> known = FindsAnyCase(device))
            return known;
        for (const std::string& name : names)
        {
            const std::string flipped = FolderNames::AsciiCaseFlipped(name);
            if (flipped == name)
                continue;
            const auto [first, last] = names.equal_range(name);
            if (std::find(first, last, flipped) != last)
                return std::nullopt; // both listed: a disk that keeps case, or the question is open
            struct stat st;
            const bool blind =
                fstatat(AT_FDCWD, (path + "/" + flipped).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            m_findsAnyCase[device] = blind;
            return blind;
        }
        return std::nullopt;
    }

    // The names of a kept folder on a disk that finds names in any case, which reports no change:
    // whether a name stands is the disk's to say, in one look; a name that stands and is not kept
    // was made since the folder was read, which is then read again (nullopt).
    std::optional<bool> AskDisk(Folder& folder, const std::string& wanted, std::vector<std::string>& matches)
    {
        struct stat st;
        const bool stands =
            fstatat(AT_FDCWD, (folder.path + "/" + wanted).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!stands && errno != ENOENT)
            return std::nullopt;
        const auto [first, last] = folder.names.equal_range(wanted);
        if (!stands)
        {
            // Gone, in every spelling.
            if (first != last)
                ++folder.version;
            folder.names.erase(first, last);
            return false;
        }
        if (first == last)
            return std::nullopt;
        matches.assign(first, last);
        return true;
    }

    void Drop(int watch)
    {
        const auto folder = m_folders.find(watch);
        if (folder == m_folders.end())
            return;
        m_watchOf.erase({folder->second.device, folder->second.inode});
        m_folders.erase(folder);
    }

    void ForgetAll()
    {
        close(m_reports);
        m_reports = -1;
        m_folders.clear();
        m_watchOf.clear();
    }

    // Brings the folders up to date with the reports queued since the last look.
    void ReadReports()
    {
        m_changed.clear();
        while (m_reports >= 0)
        {
            const ssize_t length = read(m_reports, m_buffer.data(), m_buffer.size());
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                break;
            // Room was left for another report: the queue was read to its end.
            const bool drained = size_t(length) + sizeof(inotify_event) + NAME_MAX + 1 <= m_buffer.size();
            for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;)
            {
                inotify_event event;
                memcpy(&event, m_buffer.data() + offset, sizeof event);
                const char* name = m_buffer.data() + offset + sizeof event;
                offset += ssize_t(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW)
                {
                    // Changes went unreported: every folder is read again when next needed.
                    ForgetAll();
                    return;
                }
                if (event.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT))
                    Drop(event.wd);
                else if (event.len && m_folders.count(event.wd))
                {
                    Add(m_folders.at(event.wd).unsure, std::string(name, strnlen(name, event.len)));
                    m_changed.push_back(event.wd);
                }
            }
            if (drained)
                break;
        }
        for (int watch : m_changed)
        {
            const auto folder = m_folders.find(watch);
            if (folder != m_folders.end() && folder->second.unsure.size() > MaxUnsure)
                Forget(watch);
        }
    }

    // Looks whether each reported name equal to the wanted one stands in the folder now: a report
    // tells which name changed, not how it stands (the reports of one change can read as another:
    // two names exchanged read as two renames, each over the other). False when the folder can no
    // longer be found where it was read: it is to be read again.
    bool LookAt(Folder& folder, const std::string& wanted)
    {
        const auto [first, last] = folder.unsure.equal_range(wanted);
        if (first == last)
            return true;
        const int fd = open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        bool same = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == folder.device && st.st_ino == folder.inode;
        for (auto it = first; same && it != last; ++it)
        {
            const bool stands = fstatat(fd, it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            same = stands || errno == ENOENT;
            if (stands)
                Add(folder.names, *it);
            else
                Remove(folder.names, *it);
        }
        if (fd >= 0)
            close(fd);
        if (same)
        {
            folder.unsure.erase(first, last);
            ++folder.version;
        }
        return same;
    }

    // Whether an entry is a better match for the wanted name than the one found so far.
    bool Better(const char* entry, const std::string& so_far, const std::string& wanted) const
    {
        if (m_exactFirst && so_far == wanted)
            return false;
        return (m_exactFirst && wanted == entry) || IsEarlier(entry, so_far);
    }

    // A folder's spelling as each folder on the way lists its part, and what it holds to: each of
    // those folders as read (kept, reporting its changes) with no change reported to a name equal
    // to its part, and the folder it led to.
    struct Way
    {
        int key;
        u64 serial;
        u64 version;
        std::string part;
    };
    struct Spelling
    {
        std::string spelt;
        std::vector<Way> ways;
        dev_t device = 0;
        ino_t inode = 0;
        u64 used = 0;
    };

    // Each folder on the way counts as used, so that the folders last looked in are not kept in its
    // stead.
    bool StillSpelt(const Spelling& spelling)
    {
        for (const Way& way : spelling.ways)
        {
            const auto folder = m_folders.find(way.key);
            if (folder == m_folders.end() || folder->second.serial != way.serial ||
                folder->second.version != way.version || folder->second.unsure.count(way.part) != 0)
                return false;
        }
        for (const Way& way : spelling.ways)
            m_folders.at(way.key).used = ++m_clock;
        return true;
    }

    std::mutex m_lock;
    bool m_exactFirst = false; // of the lookup under way
    pid_t m_owner = 0;
    int m_reports = -1;
    u64 m_clock = 0;
    std::unordered_map<int, Folder> m_folders;        // by watch
    std::map<std::pair<dev_t, ino_t>, int> m_watchOf; // watch by folder
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);
    std::vector<int> m_changed; // watches with names reported
    int m_unreportedKeys = -1;  // the keys of kept folders that no watch reports on, from -2 down
    std::map<dev_t, bool> m_findsAnyCase;
    u64 m_serials = 0;
    std::unordered_map<std::string, Spelling> m_spelt; // by the folder as given
};
} // namespace

namespace
{
Cache& TheCache()
{
    // Never destroyed: other objects' destructors may still look names up at exit.
    static Cache* s_cache = new Cache;
    return *s_cache;
}
} // namespace

bool FolderNames::Find(const std::string& folder, std::string_view name, std::string& found,
                       const struct stat* folderStatus, bool exactFirst)
{
    return TheCache().Find(folder, name, found, folderStatus, exactFirst);
}

bool FolderNames::SpeltFolder(const std::string& base, const std::vector<std::string_view>& parts,
                              std::string& spelt, struct stat& status)
{
    return TheCache().SpeltFolder(base, parts, spelt, status);
}

std::vector<std::string> FolderNames::FindAll(const std::string& folder, std::string_view name)
{
    return TheCache().FindAll(folder, name);
}

std::string FolderNames::AsciiCaseFlipped(std::string_view name)
{
    std::string flipped(name);
    for (char& c : flipped)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return flipped;
}
