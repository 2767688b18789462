#pragma once
// A file's access entries and status, set and read as the system keeps them, for tests of what keeps
// them.
#include "support/TempFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace test
{
// A file's access entries as the system keeps them in "system.posix_acl_access": a version word,
// then entries of a tag, permission bits and an id. Written out as "user:4242:rw-" and so on.
struct AccessEntry
{
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint32_t kNoId = uint32_t(-1);
namespace AccessEntryTags
{
enum : uint16_t
{
    Owner = 0x01,
    User = 0x02,
    OwningGroup = 0x04,
    Group = 0x08,
    Mask = 0x10,
    Others = 0x20,
};
} // namespace AccessEntryTags
using namespace AccessEntryTags;

inline bool SetAccessEntries(const std::string& path, const std::vector<AccessEntry>& entries,
                             const char* kind = "system.posix_acl_access")
{
    std::string bytes(4 + 8 * entries.size(), '\0');
    const uint32_t version = 2;
    memcpy(bytes.data(), &version, 4);
    memcpy(bytes.data() + 4, entries.data(), 8 * entries.size());
    return setxattr(path.c_str(), kind, bytes.data(), bytes.size(), 0) == 0;
}

inline std::string AccessEntriesOf(const std::string& path)
{
    char bytes[1024];
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    if (size < 0)
        return std::string("(none: ") + strerror(errno) + ")";
    std::string text;
    for (ssize_t at = 4; at + 8 <= size; at += 8)
    {
        AccessEntry entry;
        memcpy(&entry, bytes + at, 8);
        const char* kind = entry.tag & (Owner | User)          ? "user"
                           : entry.tag & (OwningGroup | Group) ? "group"
                           : entry.tag == Mask                 ? "mask"
                                                               : "other";
        text += (text.empty() ? "" : ",") + std::string(kind) + ":" +
                (entry.id == kNoId ? std::string() : std::to_string(entry.id)) + ":" +
                (entry.perm & 4 ? "r" : "-") + (entry.perm & 2 ? "w" : "-") + (entry.perm & 1 ? "x" : "-");
    }
    return text;
}

inline std::string StatusOf(const std::string& path)
{
    struct stat st
    {
    };
    stat(path.c_str(), &st);
    char mode[8];
    snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
}

// Why the folder's file system keeps no access entries (a skip), or why the probe could not be
// made there (a failure); empty where it keeps them.
inline Unmade WhyNoAccessEntries(const TempFolder& folder)
{
    const std::string probe = folder.File("probe");
    if (std::string why = WriteSetUpFile(probe, ""); !why.empty())
        return {why};
    const bool set = SetAccessEntries(
        probe,
        {{Owner, 6, kNoId}, {User, 6, 4242}, {OwningGroup, 4, kNoId}, {Mask, 6, kNoId}, {Others, 4, kNoId}});
    const int error = errno;
    unlink(probe.c_str());
    return set ? Unmade{}
               : UnmadeBy("access entries cannot be set on a file of '" + folder.Path() + "'", error);
}

// Makes the file a colleague's (owner 4242, group 4243) that grants a third user (4244) write by a
// named entry: empty, or why not (root alone gives a file away; a disk may keep no entries).
inline Unmade GiveToColleague(const std::string& path)
{
    if (::chown(path.c_str(), 4242, 4243) != 0)
        return UnmadeBy("'" + path + "' cannot be given to another user", errno);
    if (!SetAccessEntries(path, {{Owner, 6, kNoId},
                                 {User, 6, 4244},
                                 {OwningGroup, 4, kNoId},
                                 {Mask, 6, kNoId},
                                 {Others, 4, kNoId}}))
        return UnmadeBy("the access entries of '" + path + "' cannot be set", errno);
    return {};
}

// The very file at the name, as a reader and the system see it: its inode, owner, group, mode,
// access entries and content (its size and hash); "none" where the name is free.
inline std::string VeryFileAt(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "none";
    const std::string content = (std::stringstream() << std::ifstream(path, std::ios::binary).rdbuf()).str();
    return "inode " + std::to_string(st.st_ino) + ", " + StatusOf(path) + ", entries " +
           AccessEntriesOf(path) + ", " + std::to_string(content.size()) + " bytes hashed " +
           std::to_string(std::hash<std::string>()(content));
}
} // namespace test
