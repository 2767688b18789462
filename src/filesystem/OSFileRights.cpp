#include "filesystem/OSFileInternal.h"

#include "core/Types.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace OSFileDetail;

// Every rewrite is a new file renamed into place, so the new file must give every user exactly the
// access the old one gave. Root's write and the owner's (of the file's group) give it the old owner,
// group, entries and bits as they are. Anyone else's new file is the writer's own: it keeps the old
// group where the writer may give it, the others' bits and the named entries as they were in effect;
// the writer gets the access it had, the old owner keeps its own by a named entry where the bits would
// not give it, and the mask is the union of the group class. Where the writer cannot give the old
// group, the old group keeps its access by a named entry and the new group gets the others' bits.
namespace
{
constexpr const char* kAccessEntries = "system.posix_acl_access";
constexpr u32 kAccessEntriesVersion = 2;
constexpr u32 kNoId = u32(-1);

// One entry as the system lays it out in the attribute, after a version word.
struct AccessEntry
{
    u16 tag;
    u16 perm;
    u32 id;
};
static_assert(sizeof(AccessEntry) == 8 && std::endian::native == std::endian::little,
              "entries are kept as the system's attribute lays them out");
using Entries = std::vector<AccessEntry>;

enum : u16
{
    Entry_Owner = 0x01,
    Entry_User = 0x02,
    Entry_OwningGroup = 0x04,
    Entry_Group = 0x08,
    Entry_Mask = 0x10,
    Entry_Others = 0x20,
};

std::vector<char> AttributeOf(const std::string& path, int& error)
{
    std::vector<char> bytes;
    error = 0;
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
    if (size < 0)
        error = errno;
    return bytes;
}

u16 PermOf(const Entries& entries, u16 tag, u16 none, u32 id = kNoId)
{
    for (const AccessEntry& entry : entries)
        if (entry.tag == tag && (id == kNoId || entry.id == id))
            return entry.perm;
    return none;
}

bool Has(const Entries& entries, u16 tag, u32 id)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const AccessEntry& entry) { return entry.tag == tag && entry.id == id; });
}

// The old file's entries: its attribute where it has one the system laid out, else those its bits
// stand for. The owner's, the others' and the group class's bits are the mode's, which rules.
Entries EntriesOf(const std::vector<char>& bytes, mode_t mode)
{
    Entries entries;
    u32 version = 0;
    if (bytes.size() >= sizeof version && (bytes.size() - sizeof version) % sizeof(AccessEntry) == 0)
    {
        memcpy(&version, bytes.data(), sizeof version);
        if (version == kAccessEntriesVersion)
        {
            entries.resize((bytes.size() - sizeof version) / sizeof(AccessEntry));
            memcpy(entries.data(), bytes.data() + sizeof version, entries.size() * sizeof(AccessEntry));
        }
    }
    const auto set = [&](u16 tag, u16 perm)
    {
        std::erase_if(entries, [&](const AccessEntry& entry) { return entry.tag == tag; });
        entries.push_back({tag, perm, kNoId});
    };
    const bool masked = Has(entries, Entry_Mask, kNoId);
    set(Entry_Owner, u16((mode >> 6) & 7));
    set(masked ? Entry_Mask : Entry_OwningGroup, u16((mode >> 3) & 7));
    if (!Has(entries, Entry_OwningGroup, kNoId))
        set(Entry_OwningGroup, u16((mode >> 3) & 7));
    set(Entry_Others, u16(mode & 7));
    return entries;
}

bool InGroups(gid_t group, const std::vector<gid_t>& groups)
{
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// What the system gives a user (its uid and every group it is of) on a file of that owner, group
// and entries, right by right: the owner's bits, a named entry, the union of the group class's entries
// the user matches, or the others' bits; entries past the owner's under the mask.
u16 AccessOf(const Entries& entries, uid_t owner, gid_t group, uid_t user, const std::vector<gid_t>& groups)
{
    if (user == owner)
        return PermOf(entries, Entry_Owner, 0);
    const u16 mask = PermOf(entries, Entry_Mask, 7);
    for (const AccessEntry& entry : entries)
        if (entry.tag == Entry_User && entry.id == u32(user))
            return entry.perm & mask;
    bool matched = false;
    u16 granted = 0;
    for (const AccessEntry& entry : entries)
        if ((entry.tag == Entry_OwningGroup && InGroups(group, groups)) ||
            (entry.tag == Entry_Group && InGroups(gid_t(entry.id), groups)))
        {
            matched = true;
            granted |= entry.perm & mask;
        }
    return matched ? granted : PermOf(entries, Entry_Others, 0);
}

std::vector<gid_t> OwnGroups()
{
    std::vector<gid_t> groups(size_t(std::max(getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(getgroups(int(groups.size()), groups.data()), 0)));
    groups.push_back(getegid());
    return groups;
}

// The groups of the user `uid` as the user database gives them; false where it does not know the user.
bool GroupsOfUser(uid_t uid, std::vector<gid_t>& groups)
{
    std::vector<char> buffer(16384);
    passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    groups.resize(size_t(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
    {
        groups.resize(size_t(std::max(count, 0)));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(std::max(count, 0)));
    return true;
}

// "'name' (id)" as the user or group database names it, or the bare id.
template <typename Entry, typename Id, int (*Lookup)(Id, Entry*, char*, size_t, Entry**)>
std::string Named(Id id, char* Entry::*name)
{
    std::vector<char> buffer(16384);
    Entry entry, *found = nullptr;
    const std::string number = std::to_string(id);
    return Lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found
               ? "'" + std::string(found->*name) + "' (" + number + ")"
               : number;
}

std::string GroupName(gid_t gid)
{
    return Named<group, gid_t, getgrgid_r>(gid, &group::gr_name);
}

std::string Rights(u16 perm)
{
    return std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
}

// The group a file this process makes beside `path` is given: a set-group-id folder's, else its own.
gid_t GroupMadeIn(const std::string& path)
{
    struct stat folder;
    return ::stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) ? folder.st_gid
                                                                                      : getegid();
}

std::vector<char> AttributeFrom(Entries entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const AccessEntry& a, const AccessEntry& b)
              { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::vector<char> bytes(sizeof(u32) + entries.size() * sizeof(AccessEntry));
    memcpy(bytes.data(), &kAccessEntriesVersion, sizeof(u32));
    memcpy(bytes.data() + sizeof(u32), entries.data(), entries.size() * sizeof(AccessEntry));
    return bytes;
}
} // namespace

namespace OSFileDetail
{
std::string UserName(uid_t uid)
{
    return Named<passwd, uid_t, getpwuid_r>(uid, &passwd::pw_name);
}

int PlanNewFileRights(const std::string& path, const struct stat& old, NewFileRights& plan, std::string* why)
{
    plan = NewFileRights();
    int attributeError = 0;
    std::vector<char> attribute = AttributeOf(path, attributeError);
    const uid_t self = geteuid();
    const std::vector<gid_t> ownGroups = OwnGroups();
    if (self == 0 || (self == old.st_uid && InGroups(old.st_gid, ownGroups)))
    {
        plan.carry = true;
        plan.group = old.st_gid;
        plan.mode = old.st_mode & 07777;
        plan.entries = std::move(attribute);
        return 0;
    }
    const bool diskKeepsEntries = attributeError != EOPNOTSUPP;
    const Entries was = EntriesOf(attribute, old.st_mode);
    const u16 mask = PermOf(was, Entry_Mask, 7);
    const u16 others = PermOf(was, Entry_Others, 0);
    const u16 owningGroup = PermOf(was, Entry_OwningGroup, 0) & mask;
    const gid_t made = GroupMadeIn(path);
    plan.group = InGroups(old.st_gid, ownGroups) || made == old.st_gid ? old.st_gid : made;

    Entries now;
    now.push_back({Entry_Owner, AccessOf(was, old.st_uid, old.st_gid, self, ownGroups), kNoId});
    now.push_back({Entry_Others, others, kNoId});
    for (const AccessEntry& entry : was)
        if (entry.tag == Entry_User && entry.id != u32(self) && entry.id != u32(old.st_uid))
            now.push_back({Entry_User, u16(entry.perm & mask), entry.id});
    const auto refuse = [&](const std::string& cause, bool groupMayWrite)
    {
        if (why)
            *why = "no file this user writes can give every user the access they have to it: " + cause +
                   "; its owner " + UserName(old.st_uid) +
                   (groupMayWrite ? ", a member of its group " + GroupName(old.st_gid) : std::string()) +
                   " or root can write it";
        return int(OSFile::Error_NoExactRights);
    };
    if (plan.group == old.st_gid)
    {
        now.push_back({Entry_OwningGroup, owningGroup, kNoId});
        for (const AccessEntry& entry : was)
            if (entry.tag == Entry_Group)
                now.push_back({Entry_Group, u16(entry.perm & mask), entry.id});
    }
    else
    {
        // The new group's members that match no entry of their own had the others' bits, and keep them;
        // one also of a group whose entry gives less than those bits would gain.
        const bool newHasEntry = Has(was, Entry_Group, u32(plan.group));
        if (!newHasEntry)
            for (const AccessEntry& entry : was)
                if ((entry.tag == Entry_OwningGroup || entry.tag == Entry_Group) &&
                    (others & ~(entry.perm & mask)))
                    return refuse("this user is not of its group " + GroupName(old.st_gid) +
                                      ", and the new file's group " + GroupName(plan.group) +
                                      " would get the others' access (" + Rights(others) +
                                      ") where a group has less (" + Rights(entry.perm & mask) + ")",
                                  true);
        now.push_back({Entry_OwningGroup,
                       u16(newHasEntry ? PermOf(was, Entry_Group, 0, u32(plan.group)) & mask : others),
                       kNoId});
        u16 oldGroup = owningGroup;
        bool named = false;
        for (const AccessEntry& entry : was)
            if (entry.tag == Entry_Group && entry.id != u32(plan.group))
            {
                named = true;
                if (entry.id == u32(old.st_gid))
                    oldGroup |= entry.perm & mask;
                else
                    now.push_back({Entry_Group, u16(entry.perm & mask), entry.id});
            }
        // Without other group entries, the old group's members that the others' bits already serve
        // need no entry.
        if (oldGroup != others || named || newHasEntry)
            now.push_back({Entry_Group, oldGroup, u32(old.st_gid)});
    }
    const auto groupClass = [&]
    {
        u16 union_ = 0;
        for (const AccessEntry& entry : now)
            if (entry.tag == Entry_User || entry.tag == Entry_OwningGroup || entry.tag == Entry_Group)
                union_ |= entry.perm;
        return union_;
    };
    if (self != old.st_uid)
    {
        const u16 owner = PermOf(was, Entry_Owner, 0);
        std::vector<gid_t> ownersGroups;
        Entries probe = now;
        probe.push_back({Entry_Mask, groupClass(), kNoId});
        if (!GroupsOfUser(old.st_uid, ownersGroups) ||
            AccessOf(probe, self, plan.group, old.st_uid, ownersGroups) != owner)
            now.push_back({Entry_User, owner, u32(old.st_uid)});
    }
    const bool extended = std::any_of(now.begin(), now.end(),
                                      [](const AccessEntry& entry)
                                      { return entry.tag == Entry_User || entry.tag == Entry_Group; });
    const u16 groupBits = extended ? groupClass() : PermOf(now, Entry_OwningGroup, 0);
    plan.mode = mode_t(PermOf(now, Entry_Owner, 0) << 6 | groupBits << 3 | others);
    if (extended)
    {
        now.push_back({Entry_Mask, groupBits, kNoId});
        plan.entries = AttributeFrom(now);
        if (!diskKeepsEntries && !DiskKeepsNoOwners(path))
        {
            std::string needs;
            for (const AccessEntry& entry : now)
                if (entry.tag == Entry_User || entry.tag == Entry_Group)
                    needs += std::string(needs.empty() ? "" : ", ") +
                             (entry.tag == Entry_User ? "the user " + UserName(uid_t(entry.id))
                                                      : "the group " + GroupName(gid_t(entry.id))) +
                             " (" + Rights(entry.perm) + ")";
            return refuse(needs + " would need an access entry, which its disk keeps none of", false);
        }
    }
    return 0;
}

bool GiveNewFileRights(int fd, const struct stat& old, const NewFileRights& plan)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return Failed(errno);
    // A disk that keeps no owners gives every file what it gives them all.
    if (now.st_uid != geteuid())
        return true;
    const uid_t owner = plan.carry ? old.st_uid : now.st_uid;
    if ((now.st_uid != owner || now.st_gid != plan.group) && fchown(fd, owner, plan.group) != 0)
        return Failed(errno);
    if (plan.entries.empty())
    {
        // The folder's default entries, which the old file lacked.
        if (fremovexattr(fd, kAccessEntries) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
            return Failed(errno);
    }
    else if (fsetxattr(fd, kAccessEntries, plan.entries.data(), plan.entries.size(), 0) != 0)
        return Failed(errno);
    // Set last: a change of owner clears the set-id bits, and the group's bits are the entries' mask.
    return fchmod(fd, plan.mode) == 0 || Failed(errno);
}
} // namespace OSFileDetail
