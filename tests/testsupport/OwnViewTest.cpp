#include "support/OwnView.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>

// Where the machine allows no user namespaces (user.max_user_namespaces 0, for which the kernel says
// "no space left on device"), a view of a test's own is refused naming that limit. Shown in a user
// namespace whose own limit is 0, as a user other than root in it, as the views of a runner that is
// not root are asked for.
TEST(OwnView, AMachineThatAllowsNoUserNamespacesIsNamedInTheRefusal)
{
    const std::string said = test::RunInChild(
        [] { return true; },
        []() -> std::string
        {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER) != 0)
                return std::string("skip: no user namespace can be had here: ") + std::strerror(errno);
            if (!test::MapIds(1000, 1000, uid, gid))
                return "the set-up could not map its ids in a user namespace of its own";
            if (!test::PutSystemFile("/proc/sys/user/max_user_namespaces", "0"))
                return "the set-up could not limit its user namespace to none";
            return test::WhyNoOwnUserNamespace();
        });
    if (said.starts_with("skip: "))
        GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "the machine allows no user namespaces (user.max_user_namespaces is 0)");
}
