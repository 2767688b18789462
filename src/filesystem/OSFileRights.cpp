#include "filesystem/OSFileInternal.h"

#include "core/NameShown.h"
#include "core/Types.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace OSFileDetail;

// Every rewrite is a new file renamed into place, so the new file must give every user exactly the
// access the old one gave: planned from the old file as it stands just before the rename, one rule a
// step (PlanNewFileRights). Every user is judged by the groups the user database gives them, the
// writer too (by its process's groups only where the database does not know it).
namespace
{
constexpr const char* kAccessEntries = "system.posix_acl_access";
constexpr const char* kDefaultEntries = "system.posix_acl_default";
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

// The entries attribute `name` of the file at `path`; empty where it has none.
std::vector<char> AttributeOf(const std::string& path, const char* name)
{
    std::vector<char> bytes;
    ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    for (int tries = 0; size > 0 && tries < 4; ++tries)
    {
        bytes.resize(size_t(size));
        const ssize_t got = getxattr(path.c_str(), name, bytes.data(), bytes.size());
        if (got >= 0)
        {
            bytes.resize(size_t(got));
            return bytes;
        }
        bytes.clear();
        // Grown since it was measured: measured again.
        size = errno == ERANGE ? getxattr(path.c_str(), name, nullptr, 0) : -1;
    }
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

bool IsNamed(const AccessEntry& entry)
{
    return entry.tag == Entry_User || entry.tag == Entry_Group;
}

// The entries of an attribute as the system lays them out; none for any other bytes.
Entries ParsedEntries(const std::vector<char>& bytes)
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
    return entries;
}

// The old file's entries: its attribute where it has one the system laid out, else those its bits
// stand for. The owner's, the others' and the group class's bits are the mode's, which rules.
Entries EntriesOf(const std::vector<char>& bytes, mode_t mode)
{
    Entries entries = ParsedEntries(bytes);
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

// The groups this process acts with: what it may give a file it makes.
std::vector<gid_t> ProcessGroups()
{
    std::vector<gid_t> groups(size_t(std::max(getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(getgroups(int(groups.size()), groups.data()), 0)));
    groups.push_back(getegid());
    return groups;
}

// What a lookup in the user database answers, its buffer grown while the database says it is too small.
template <typename Lookup> int Looked(std::vector<char>& buffer, const Lookup& lookup)
{
    int error;
    while ((error = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    return error;
}

// The groups the user database gives the user of that entry: its primary group and those listing it.
bool GroupsOf(const passwd& user, std::vector<gid_t>& groups)
{
    int count = 64;
    groups.resize(size_t(count));
    if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0)
    {
        groups.resize(size_t(std::max(count, 0)));
        if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(std::max(count, 0)));
    return true;
}

// The groups of the user `uid` as the user database gives them; false where it does not know the user.
bool GroupsOfUser(uid_t uid, std::vector<gid_t>& groups)
{
    std::vector<char> buffer(16384);
    passwd entry, *found = nullptr;
    return Looked(buffer, [&](char* at, size_t size) { return getpwuid_r(uid, &entry, at, size, &found); }) ==
               0 &&
           found && GroupsOf(*found, groups);
}

// A user the user database holds, with the groups it gives that user.
struct KnownUser
{
    uid_t uid;
    std::vector<gid_t> groups;
};

// The users the user database holds in the group `gid`: those it lists as its members and those
// whose primary group it is.
std::vector<KnownUser> MembersOf(gid_t gid)
{
    std::vector<std::string> names;
    std::vector<char> buffer(16384);
    group entry, *found = nullptr;
    if (Looked(buffer, [&](char* at, size_t size) { return getgrgid_r(gid, &entry, at, size, &found); }) ==
            0 &&
        found)
        for (char** member = found->gr_mem; *member; ++member)
            names.emplace_back(*member);
    {
        // The database has one walk of its users per process: each walker in turn.
        static std::mutex s_walk;
        std::lock_guard<std::mutex> lock(s_walk);
        setpwent();
        passwd user, *next = nullptr;
        while (Looked(buffer, [&](char* at, size_t size) { return getpwent_r(&user, at, size, &next); }) ==
                   0 &&
               next)
            if (next->pw_gid == gid)
                names.emplace_back(next->pw_name);
        endpwent();
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<KnownUser> members;
    for (const std::string& name : names)
    {
        passwd user, *known = nullptr;
        std::vector<gid_t> groups;
        if (Looked(buffer, [&](char* at, size_t size)
                   { return getpwnam_r(name.c_str(), &user, at, size, &known); }) == 0 &&
            known && GroupsOf(*known, groups))
            members.push_back({known->pw_uid, std::move(groups)});
    }
    return members;
}

// "'name' (id)" as the user or group database names it, or the bare id.
template <typename Entry, typename Id, int (*Lookup)(Id, Entry*, char*, size_t, Entry**)>
std::string Named(Id id, char* Entry::*name)
{
    std::vector<char> buffer(16384);
    Entry entry, *found = nullptr;
    const std::string number = std::to_string(id);
    return Lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found
               ? "'" + NameWithEscapes(found->*name) + "' (" + number + ")"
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

// Whether a file this process made with its writer's read and write alone shows what its disk gives
// every file instead (another owner, or more bits: a FAT disk, a share): a disk that keeps no rights of
// a file's own, and gives every file what it gives them all.
bool ShowsTheDisksOwn(const struct stat& madePrivate)
{
    return madePrivate.st_uid != geteuid() || (madePrivate.st_mode & 07777 & ~mode_t(0600));
}

// The group a file this process makes beside `path` is given: a set-group-id folder's, else its own.
gid_t GroupMadeIn(const std::string& path)
{
    struct stat folder;
    return ::stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) ? folder.st_gid
                                                                                      : getegid();
}

// --- the plan of a new file in place of an old one, rule by rule --------------------------------------

// The new file's rights as they are planned (PlanNewFileRights).
struct Planning
{
    const struct stat& old;
    uid_t self;
    Entries was; // the old file's entries
    u16 mask;    // what its group class's entries were in effect under
    u16 others;  // its others' bits
    gid_t group; // the new file's
    Entries now; // the new file's, the mask last
};

// Root's write, and the owner's where it is of its file's group (and so may give it), keep
// everything: the old owner, group, entries and bits as they are.
bool KeepsEverything(const struct stat& old, uid_t self, const std::vector<gid_t>& processGroups)
{
    return self == 0 || (self == old.st_uid && InGroups(old.st_gid, processGroups));
}

// Anyone else's new file is the writer's own, and gives the writer the access it had: judged, as
// every other user is, by the groups the user database gives it, where it knows the writer.
void GiveTheWriterItsAccess(Planning& p)
{
    std::vector<gid_t> groups;
    if (!GroupsOfUser(p.self, groups))
        groups = ProcessGroups();
    p.now.push_back({Entry_Owner, AccessOf(p.was, p.old.st_uid, p.old.st_gid, p.self, groups), kNoId});
}

// The others' bits stay, and so does what each named user's entry gave under the old mask: the
// writer's becomes its own bits, the old owner's is planned with its access.
void KeepTheOthersAndNamedUsers(Planning& p)
{
    p.now.push_back({Entry_Others, p.others, kNoId});
    for (const AccessEntry& entry : p.was)
        if (entry.tag == Entry_User && entry.id != u32(p.self) && entry.id != u32(p.old.st_uid))
            p.now.push_back({Entry_User, u16(entry.perm & p.mask), entry.id});
}

// The new file's group: the old one where the writer may give it (it is of the group, or a
// set-group-id folder gives it), else the one a file it makes there takes.
gid_t NewFilesGroup(const std::string& path, const struct stat& old, const std::vector<gid_t>& processGroups)
{
    const gid_t made = GroupMadeIn(path);
    return InGroups(old.st_gid, processGroups) || made == old.st_gid ? old.st_gid : made;
}

// The old group kept: it and the named groups keep what their entries gave under the old mask.
void KeepTheGroups(Planning& p)
{
    p.now.push_back({Entry_OwningGroup, u16(PermOf(p.was, Entry_OwningGroup, 0) & p.mask), kNoId});
    for (const AccessEntry& entry : p.was)
        if (entry.tag == Entry_Group)
            p.now.push_back({Entry_Group, u16(entry.perm & p.mask), entry.id});
}

// The old group not kept: the new group's members that match no entry of their own had the others'
// bits, and keep them (or what the new group's own entry gave); the old group keeps its access by an
// entry (WhoWouldGain finds who of both would gain).
void GiveTheNewGroupTheOthersAccess(Planning& p)
{
    const bool newHasEntry = Has(p.was, Entry_Group, u32(p.group));
    p.now.push_back({Entry_OwningGroup,
                     u16(newHasEntry ? PermOf(p.was, Entry_Group, 0, u32(p.group)) & p.mask : p.others),
                     kNoId});
    u16 oldGroup = PermOf(p.was, Entry_OwningGroup, 0) & p.mask;
    bool named = false;
    for (const AccessEntry& entry : p.was)
        if (entry.tag == Entry_Group && entry.id != u32(p.group))
        {
            named = true;
            if (entry.id == u32(p.old.st_gid))
                oldGroup |= entry.perm & p.mask;
            else
                p.now.push_back({Entry_Group, u16(entry.perm & p.mask), entry.id});
        }
    // Without other group entries, the old group's members that the others' bits already serve
    // need no entry.
    if (oldGroup != p.others || named || newHasEntry)
        p.now.push_back({Entry_Group, oldGroup, u32(p.old.st_gid)});
}

// The union of the group class's entries: the mask they are in effect under.
u16 GroupClass(const Entries& entries)
{
    u16 union_ = 0;
    for (const AccessEntry& entry : entries)
        if (IsNamed(entry) || entry.tag == Entry_OwningGroup)
            union_ |= entry.perm;
    return union_;
}

// The old owner keeps its access by an entry where the rest would not give it that access, judged by
// the groups the user database gives it; an owner the database does not know always gets one.
void KeepTheOldOwnersAccess(Planning& p)
{
    if (p.self == p.old.st_uid)
        return;
    const u16 owner = PermOf(p.was, Entry_Owner, 0);
    std::vector<gid_t> ownersGroups;
    Entries probe = p.now;
    probe.push_back({Entry_Mask, GroupClass(p.now), kNoId});
    if (!GroupsOfUser(p.old.st_uid, ownersGroups) ||
        AccessOf(probe, p.self, p.group, p.old.st_uid, ownersGroups) != owner)
        p.now.push_back({Entry_User, owner, u32(p.old.st_uid)});
}

// The mask is the union of the group class, and the group's bits with it; where no named entry is
// needed, the bits say it all and the group's are the owning group's. The new file's bits.
mode_t SetTheMask(Planning& p)
{
    const bool extended = std::any_of(p.now.begin(), p.now.end(), IsNamed);
    const u16 groupBits = extended ? GroupClass(p.now) : PermOf(p.now, Entry_OwningGroup, 0);
    if (extended)
        p.now.push_back({Entry_Mask, groupBits, kNoId});
    return mode_t(PermOf(p.now, Entry_Owner, 0) << 6 | groupBits << 3 | p.others);
}

// Where the new group got the others' bits: a user the user database holds who would gain by it, one
// of the new group and of a group whose entry gave less than those bits; why, or empty where there is
// none. Only the database can say who is of both: a group no user shares with the new one harms none.
std::string WhoWouldGain(const Planning& p)
{
    const auto less = [&](const AccessEntry& entry)
    {
        return (entry.tag == Entry_OwningGroup || entry.tag == Entry_Group) &&
               (p.others & ~(entry.perm & p.mask));
    };
    if (p.group == p.old.st_gid || Has(p.was, Entry_Group, u32(p.group)) ||
        std::none_of(p.was.begin(), p.was.end(), less))
        return std::string();
    for (const KnownUser& user : MembersOf(p.group))
    {
        const u16 had = AccessOf(p.was, p.old.st_uid, p.old.st_gid, user.uid, user.groups);
        if (!(AccessOf(p.now, p.self, p.group, user.uid, user.groups) & ~had))
            continue;
        for (const AccessEntry& entry : p.was)
        {
            const gid_t of = entry.tag == Entry_OwningGroup ? p.old.st_gid : gid_t(entry.id);
            if (less(entry) && InGroups(of, user.groups))
                return "this user is not of its group " + GroupName(p.old.st_gid) +
                       ", and the new file's group " + GroupName(p.group) +
                       " would get the others' access (" + Rights(p.others) + ") where a group has less (" +
                       Rights(entry.perm & p.mask) + "): the user " + UserName(user.uid) + " is of both " +
                       GroupName(of) + " and " + GroupName(p.group);
        }
    }
    return std::string();
}

// What the disk of the folder of `final` keeps of a file's rights: its own owner and bits (a FAT
// disk, a share keeps none, and gives every file what it gives them all), and access entries. Asked
// once per disk and process, of a file made there with its maker's read and write alone and removed.
struct DiskKeeps
{
    bool owners = true;
    bool entries = true;
};
DiskKeeps WhatTheDiskKeeps(const std::string& final)
{
    DiskKeeps keeps;
    struct stat folderStatus;
    if (::stat(FolderOf(final).c_str(), &folderStatus) != 0)
        return keeps;
    static std::mutex s_lock;
    static std::map<dev_t, DiskKeeps> s_disks;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (const auto known = s_disks.find(folderStatus.st_dev); known != s_disks.end())
            return known->second;
    }
    const int folder = open(FolderOf(final).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return keeps;
    std::string probe;
    int slot = -1;
    const int fd = CreateTemporary(final, folder, 0600, 0, probe, slot);
    struct stat made;
    const bool known = fd >= 0 && fstat(fd, &made) == 0;
    if (known)
    {
        keeps.owners = !ShowsTheDisksOwn(made);
        // The entries its bits stand for, which a disk that keeps entries takes as those bits.
        const std::vector<char> bits =
            AttributeFrom({{Entry_Owner, 6, kNoId}, {Entry_OwningGroup, 0, kNoId}, {Entry_Others, 0, kNoId}});
        keeps.entries = fsetxattr(fd, kAccessEntries, bits.data(), bits.size(), 0) == 0;
    }
    if (fd >= 0)
    {
        close(fd);
        unlinkat(folder, probe.c_str() + (probe.rfind('/') + 1), 0);
        ForgetEntry(slot);
    }
    close(folder);
    if (known)
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_disks[folderStatus.st_dev] = keeps;
    }
    return keeps;
}

// The named entries the new file needs where its disk keeps none, and keeps owners (a disk that gives
// every file what it gives them all keeps no rights to plan); empty otherwise.
std::string EntriesTheDiskCannotKeep(const Planning& p, const std::string& path)
{
    std::string needs;
    for (const AccessEntry& entry : p.now)
        if (IsNamed(entry))
            needs += std::string(needs.empty() ? "" : ", ") +
                     (entry.tag == Entry_User ? "the user " + UserName(uid_t(entry.id))
                                              : "the group " + GroupName(gid_t(entry.id))) +
                     " (" + Rights(entry.perm) + ")";
    if (needs.empty())
        return std::string();
    const DiskKeeps keeps = WhatTheDiskKeeps(path);
    return keeps.owners && !keeps.entries
               ? needs + " would need an access entry, which its disk keeps none of"
               : std::string();
}

// The refusal, saying its cause and who can write the file: its owner (where the writer is not),
// where groupMayWrite a member of its group, or root.
int Refuse(const Planning& p, const std::string& cause, bool groupMayWrite, std::string* why)
{
    if (why)
    {
        std::vector<std::string> can;
        if (p.self != p.old.st_uid)
            can.push_back("its owner " + UserName(p.old.st_uid));
        if (groupMayWrite)
            can.push_back("a member of its group " + GroupName(p.old.st_gid));
        can.push_back("root");
        std::string who;
        for (size_t i = 0; i < can.size(); ++i)
            who += (i == 0 ? "" : i + 1 == can.size() ? " or " : ", ") + can[i];
        *why = "no file this user writes can give every user the access they have to it: " + cause + "; " +
               who + " can write it";
    }
    return int(OSFile::Error_NoExactRights);
}

// The process's umask, as the system shows it. Where it shows none, taken and set back: a file
// another thread makes in between is made with no access for anyone else, never with more.
mode_t ProcessUmask()
{
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        close(fd);
    text[got > 0 ? got : 0] = '\0';
    if (const char* line = strstr(text, "\nUmask:"))
        return mode_t(strtoul(line + 7, nullptr, 8)) & 0777;
    const mode_t mask = umask(0077);
    umask(mask);
    return mask;
}

// The entries a file made with the bits `mode` takes in a folder of these default entries, as the
// system gives them: each of the owner's, the others' and the group class's bits cut to the mode's,
// and the mode cut to them. False where the bits alone say it all.
bool MadeUnder(Entries& entries, mode_t& mode)
{
    AccessEntry* groupClass = nullptr;
    for (AccessEntry& entry : entries)
        if (entry.tag == Entry_Mask || (entry.tag == Entry_OwningGroup && !groupClass))
            groupClass = &entry;
    const auto cut = [&](AccessEntry& entry, int shift)
    {
        entry.perm &= u16((mode >> shift) & 7);
        mode = (mode & ~mode_t(7 << shift)) | mode_t(entry.perm << shift);
    };
    for (AccessEntry& entry : entries)
        if (entry.tag == Entry_Owner)
            cut(entry, 6);
        else if (entry.tag == Entry_Others)
            cut(entry, 0);
    if (groupClass)
        cut(*groupClass, 3);
    return std::any_of(entries.begin(), entries.end(),
                       [](const AccessEntry& entry) { return IsNamed(entry) || entry.tag == Entry_Mask; });
}
} // namespace

namespace OSFileDetail
{
std::string UserName(uid_t uid)
{
    return Named<passwd, uid_t, getpwuid_r>(uid, &passwd::pw_name);
}

bool DiskKeepsOwners(const std::string& final)
{
    return WhatTheDiskKeeps(final).owners;
}

int PlanNewFileRights(const std::string& path, const struct stat& old, NewFileRights& plan, std::string* why)
{
    plan = NewFileRights();
    std::vector<char> attribute = AttributeOf(path, kAccessEntries);
    const uid_t self = geteuid();
    const std::vector<gid_t> processGroups = ProcessGroups();
    if (KeepsEverything(old, self, processGroups))
    {
        plan.carry = true;
        plan.group = old.st_gid;
        plan.mode = old.st_mode & 07777;
        plan.entries = std::move(attribute);
        return 0;
    }
    Planning p{old, self, EntriesOf(attribute, old.st_mode), 0, 0, NewFilesGroup(path, old, processGroups),
               {}};
    p.mask = PermOf(p.was, Entry_Mask, 7);
    p.others = PermOf(p.was, Entry_Others, 0);
    GiveTheWriterItsAccess(p);
    KeepTheOthersAndNamedUsers(p);
    if (p.group == old.st_gid)
        KeepTheGroups(p);
    else
        GiveTheNewGroupTheOthersAccess(p);
    KeepTheOldOwnersAccess(p);
    const mode_t mode = SetTheMask(p);
    if (const std::string gains = WhoWouldGain(p); !gains.empty())
        return Refuse(p, gains, true, why);
    if (const std::string needs = EntriesTheDiskCannotKeep(p, path); !needs.empty())
        return Refuse(p, needs, false, why);
    plan.group = p.group;
    plan.mode = mode;
    if (Has(p.now, Entry_Mask, kNoId))
        plan.entries = AttributeFrom(p.now);
    return 0;
}

bool GiveNewFileRights(int fd, const struct stat& old, const NewFileRights& plan)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return Failed(errno);
    if (ShowsTheDisksOwn(now))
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

MadeFileRights PlanMadeFileRights(const std::string& final)
{
    MadeFileRights made;
    made.planned = true;
    Entries entries = ParsedEntries(AttributeOf(FolderOf(final), kDefaultEntries));
    made.folderHasEntries = !entries.empty();
    made.mode = 0666;
    if (!made.folderHasEntries)
        made.mode &= ~ProcessUmask();
    else if (MadeUnder(entries, made.mode))
        made.entries = AttributeFrom(entries);
    return made;
}

bool GiveMadeFileRights(int fd, const MadeFileRights& made)
{
    // The entries the temporary took from its folder's, under its private bits, are replaced, or
    // removed where the bits say it all.
    const bool given = (!made.entries.empty()
                            ? fsetxattr(fd, kAccessEntries, made.entries.data(), made.entries.size(), 0) == 0
                        : made.folderHasEntries ? fremovexattr(fd, kAccessEntries) == 0 || errno == ENODATA
                                                : true) &&
                       fchmod(fd, made.mode) == 0;
    if (given)
        return true;
    const int reason = errno;
    struct stat status;
    return (fstat(fd, &status) == 0 && ShowsTheDisksOwn(status)) || Failed(reason);
}
} // namespace OSFileDetail
