#pragma once
// A user database of a test's own, for code that asks the system's (getpwuid, getgrouplist, the
// members of a group): passwd and group files the test writes, bound over /etc/passwd and /etc/group
// in a child's own view of the mounts, with an nsswitch.conf that asks those files alone. Root is
// always in it (its home /root, unless the test gives another); every other user and group is named
// after its id ("u4242", "g4243"), its home "/" unless the test gives one.
#include "support/TempFolder.h"
#include "support/WriteFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test
{
// A user of the database: its uid, primary group and further groups.
struct DatabaseUser
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::string home = "/";
};

class UserDatabase
{
public:
    explicit UserDatabase(const std::vector<DatabaseUser>& users, const std::string& rootHome = "/root")
        : m_users(users)
    {
        std::string passwd = "root:x:0:0:root:" + rootHome + ":/bin/sh\n";
        std::map<gid_t, std::set<std::string>> groups = {{0, {}}};
        for (const DatabaseUser& user : users)
        {
            passwd += Name(user.uid) + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                      "::" + user.home + ":/bin/sh\n";
            groups[user.gid];
            for (gid_t group : user.groups)
                groups[group].insert(Name(user.uid));
        }
        std::string group;
        for (const auto& [gid, members] : groups)
        {
            group += (gid == 0 ? std::string("root") : "g" + std::to_string(gid)) +
                     ":x:" + std::to_string(gid) + ":";
            std::string listed;
            for (const std::string& member : members)
                listed += (listed.empty() ? "" : ",") + member;
            group += listed + "\n";
        }
        for (const auto& [file, text] :
             {std::pair{"passwd", passwd}, std::pair{"group", group},
              std::pair{"nsswitch.conf",
                        std::string("passwd: files\ngroup: files\nshadow: files\ngshadow: files\n")}})
        {
            std::string why = WriteSetUpFile(m_folder.File(file), text);
            if (why.empty() && ::chmod(m_folder.File(file).c_str(), 0644) != 0)
                why = "the set-up could not set the rights of '" + m_folder.File(file) +
                      "': " + std::strerror(errno);
            if (!why.empty() && m_failure.empty())
                m_failure = why;
        }
    }
    UserDatabase(const UserDatabase&) = delete;
    UserDatabase& operator=(const UserDatabase&) = delete;

    // In a child (RunInChild's prepare), as root: leaves the machine's mounts and takes this database
    // as the system's, checked by asking it of every user as the code under test asks. False where a
    // step fails, or the system answers otherwise (a cache of names, another source of users).
    bool Enter() const { return WhyNotEntered().empty(); }

    // As Enter; empty where entered, else why not: the mount step the system refused, or that the
    // system answers otherwise.
    std::string WhyNotEntered() const
    {
        if (std::string why = LeaveTheMachinesMounts(MS_PRIVATE); !why.empty())
            return why;
        for (const char* file : {"passwd", "group", "nsswitch.conf"})
            if (::mount(m_folder.File(file).c_str(), ("/etc/" + std::string(file)).c_str(), nullptr, MS_BIND,
                        nullptr) != 0)
                return "the file '" + m_folder.File(file) + "' cannot be bound over '/etc/" + file +
                       "': " + std::strerror(errno);
        const std::string otherwise =
            "the system here does not answer from a passwd and group file bound over its own in a mount "
            "namespace (another source of users, or a cache of names)";
        for (const DatabaseUser& user : m_users)
        {
            const passwd* entry = ::getpwuid(user.uid);
            if (!entry || entry->pw_name != Name(user.uid) || entry->pw_gid != user.gid)
                return otherwise;
            std::vector<gid_t> groups(64);
            int count = int(groups.size());
            if (::getgrouplist(entry->pw_name, user.gid, groups.data(), &count) < 0)
                return otherwise;
            groups.resize(size_t(count));
            std::vector<gid_t> expected = user.groups;
            expected.push_back(user.gid);
            for (std::vector<gid_t>* list : {&groups, &expected})
            {
                std::sort(list->begin(), list->end());
                list->erase(std::unique(list->begin(), list->end()), list->end());
            }
            if (groups != expected)
                return otherwise;
        }
        // A user it does not hold is known to nobody.
        return ::getpwuid(kUnknown) ? otherwise : std::string();
    }

    // Why its files could not be written (no room in the temporary folder, say); empty where they were.
    const std::string& Failure() const { return m_failure; }

    // The name the database gives a user.
    static std::string Name(uid_t uid) { return uid == 0 ? "root" : "u" + std::to_string(uid); }
    // A uid that no test database holds.
    static constexpr uid_t kUnknown = 4242;

private:
    TempFolder m_folder;
    std::vector<DatabaseUser> m_users;
    std::string m_failure;
};

// Why a child cannot take a user database of its own here (the test skips naming it), or why its
// files could not be made (the test fails); empty where it can. Asked once
// (ES_REQUIRE_USER_DATABASE).
inline const Unmade& WhyNoUserDatabase()
{
    static const Unmade why = []() -> Unmade
    {
        if (::geteuid() != 0)
            return {"a user database of a test's own is bound over /etc/passwd in a mount namespace, which "
                    "needs root",
                    true};
        const UserDatabase database({{4243, 4244, {4245}}});
        if (!database.Failure().empty())
            return {database.Failure()};
        const std::string why = RunInChild([] { return true; },
                                           [&]
                                           {
                                               const std::string why = database.WhyNotEntered();
                                               return why.empty() ? std::string("entered") : why;
                                           });
        return why == "entered" ? Unmade{}
                                : Unmade{"no user database of a test's own can be taken here: " + why, true};
    }();
    return why;
}

#define ES_REQUIRE_USER_DATABASE() ES_SKIP_OR_FAIL(test::WhyNoUserDatabase())
} // namespace test
