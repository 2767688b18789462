#pragma once
// A test of the user's named events (and of the single-instance mark made of one) run in a child
// with a view of the mounts of its own: a fresh tmpfs over /tmp, and a /run/user that holds the
// user's runtime folder or none, as the test asks. What another user made in the machine's /tmp
// (a folder at the name fixed for the runner) decides no verdict, and nothing the test makes is
// left in the machine's folders. Where no such view can be had, the test skips naming why.
#include "support/Fork.h"
#include "support/PrivateMount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{
// Whether the view holds the runtime folder the system keeps for the user (/run/user/<uid>).
enum class RuntimeKept
{
    No,
    Yes,
};

// The runtime folder the system keeps for the user, by the user id.
inline std::string KeptRuntimeFolder()
{
    return "/run/user/" + std::to_string(::getuid());
}

// Writes a file of the system's (/proc); whether it took the text.
inline bool PutSystemFile(const std::string& file, const std::string& text)
{
    return static_cast<bool>(std::ofstream(file) << text << std::flush);
}

// In a child just come into a user namespace of its own: its one user and group ids outside stand
// as `user` and `group` in it. False where the system refused.
inline bool MapIds(uid_t user, gid_t group, uid_t outside, gid_t outsideGroup)
{
    return PutSystemFile("/proc/self/setgroups", "deny") &&
           PutSystemFile("/proc/self/uid_map",
                         std::to_string(user) + " " + std::to_string(outside) + " 1\n") &&
           PutSystemFile("/proc/self/gid_map",
                         std::to_string(group) + " " + std::to_string(outsideGroup) + " 1\n");
}

// In a child of a runner that is not root: a user namespace of its own, in which its ids stand for
// themselves and it may mount in a view of its own. Empty when taken (or not needed), else why not.
inline std::string WhyNoOwnUserNamespace()
{
    if (::geteuid() == 0)
        return std::string();
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0)
    {
        // The kernel's word for a machine that allows no more user namespaces: "no space left".
        const int error = errno;
        if (error == ENOSPC)
        {
            std::string limit;
            std::getline(std::ifstream("/proc/sys/user/max_user_namespaces"), limit);
            return limit == "0"
                       ? "the machine allows no user namespaces (user.max_user_namespaces is 0)"
                       : "the machine's limit of user namespaces is reached (user.max_user_namespaces is " +
                             limit + ")";
        }
        return std::string("a user namespace of its own is refused here (unshare: ") + std::strerror(error) +
               ")";
    }
    if (!MapIds(uid, gid, uid, gid))
        return "the ids of a user namespace of its own cannot be set here";
    return std::string();
}

// In a child: the view of its own. Empty when made, else the step the system refused and why.
inline std::string WhyNoOwnView(RuntimeKept kept)
{
    if (std::string why = WhyNoOwnUserNamespace(); !why.empty())
        return why;
    // The tests' own runtime folder, where it lies in /tmp, stays where the test program has it.
    std::vector<std::string> keep;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::string(runtime).rfind("/tmp/", 0) == 0)
        keep.push_back(OneForm(runtime));
    if (std::string why = WhyNoFreshTmpfs("/tmp", 0, keep); !why.empty())
        return why;
    // The machine's /run/user, or where it has none, its /run: hidden by a fresh one either way.
    struct stat users;
    const bool hasUsers = ::stat("/run/user", &users) == 0;
    const char* over = hasUsers ? "/run/user" : "/run";
    if (::mount("tmpfs", over, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return "no tmpfs can be mounted on '" + std::string(over) + "': " + std::strerror(errno);
    if (!hasUsers && ::mkdir("/run/user", 0755) != 0)
        return std::string("no /run/user can be made in the view: ") + std::strerror(errno);
    const std::string runtime = KeptRuntimeFolder();
    if (kept == RuntimeKept::Yes &&
        (::mkdir(runtime.c_str(), 0700) != 0 || ::chmod(runtime.c_str(), 0700) != 0 ||
         ::chown(runtime.c_str(), ::getuid(), ::getgid()) != 0))
        return "no '" + runtime + "' can be made in the view: " + std::strerror(errno);
    return std::string();
}

// Why no view of its own can be had here; empty where it can. Asked once, of a child that makes one.
inline const std::string& WhyNoOwnViewHere()
{
    static const std::string why = []() -> std::string
    {
        const std::string said = RunInChild([] { return true; },
                                            []
                                            {
                                                const std::string why = WhyNoOwnView(RuntimeKept::Yes);
                                                return why.empty() ? std::string("made") : why;
                                            });
        return said == "made" ? std::string()
                              : "no view of the mounts of its own (a fresh /tmp and /run/user) here: " + said;
    }();
    return why;
}

// Runs the rest of a test's body in a forked child with a view of its own (ES_IN_OWN_VIEW): the
// child's failures and skip are said to the test in the parent, which waits for the child's end.
class OwnView
{
public:
    explicit OwnView(RuntimeKept kept)
    {
        m_why = WhyNoOwnViewHere();
        if (!m_why.empty())
            return;
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0)
        {
            m_failed = std::string("no pipe to the test's child: ") + std::strerror(errno);
            return;
        }
        m_pid = Fork();
        if (m_pid != 0)
        {
            ::close(channel[1]);
            m_said = channel[0];
            if (m_pid < 0)
                m_failed = std::string("the test's child cannot be forked: ") + std::strerror(errno);
            return;
        }
        ::close(channel[0]);
        m_said = channel[1];
        m_child = true;
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new Teller(m_said));
        if (const std::string why = WhyNoOwnView(kept); !why.empty())
            ADD_FAILURE() << "no view of its own for the test, where one could be had: " << why;
    }
    ~OwnView()
    {
        if (!m_child)
            return;
        if (std::uncaught_exceptions() > 0)
            ADD_FAILURE() << "an exception left the test's body";
        ::_exit(0);
    }
    OwnView(const OwnView&) = delete;
    OwnView& operator=(const OwnView&) = delete;

    bool InChild() const { return m_child; }

    // In the parent: says each failure of the child as the test's, once the child ended; why the
    // test skips, or empty.
    std::string Relay()
    {
        if (!m_why.empty())
            return m_why;
        if (!m_failed.empty())
        {
            ADD_FAILURE() << m_failed;
            return std::string();
        }
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_said, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                text.append(buffer, size_t(n));
        ::close(m_said);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        std::string skip;
        for (size_t at = 0; at + 1 + 3 * sizeof(uint32_t) <= text.size();)
        {
            const char kind = text[at++];
            uint32_t sizes[3];
            std::memcpy(sizes, text.data() + at, sizeof sizes);
            at += sizeof sizes;
            const std::string file = text.substr(at, sizes[0]);
            const std::string message = text.substr(at + sizes[0], sizes[2]);
            at += sizes[0] + sizes[2];
            if (kind == 'S')
                skip = message;
            else
                ADD_FAILURE_AT(file.c_str(), int(sizes[1])) << message;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "the test's child in its own view ended with status " << status;
        return skip;
    }

private:
    // In the child: each failure and skip, sent to the parent as a kind, the sizes and line, the
    // file and the message.
    class Teller : public testing::EmptyTestEventListener
    {
    public:
        explicit Teller(int fd) : m_fd(fd) {}
        void OnTestPartResult(const testing::TestPartResult& result) override
        {
            if (!result.failed() && !result.skipped())
                return;
            const std::string file = result.file_name() ? result.file_name() : "";
            const std::string message = result.message();
            const uint32_t sizes[3] = {uint32_t(file.size()), uint32_t(result.line_number()),
                                       uint32_t(message.size())};
            std::string record(1, result.skipped() ? 'S' : 'F');
            record.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
            record += file + message;
            for (size_t done = 0; done < record.size();)
            {
                const ssize_t n = ::write(m_fd, record.data() + done, record.size() - done);
                if (n <= 0 && errno != EINTR)
                    ::_exit(4);
                done += n > 0 ? size_t(n) : 0;
            }
        }

    private:
        int m_fd;
    };

    std::string m_why;
    std::string m_failed;
    pid_t m_pid = -1;
    int m_said = -1;
    bool m_child = false;
};

// Runs the rest of the test's body in a child with a view of its own whose /run/user holds the
// user's runtime folder or not (`kept`), or skips naming why none can be had here.
#define ES_IN_OWN_VIEW(kept)                                                                                 \
    ::test::OwnView esOwnView(kept);                                                                         \
    if (!esOwnView.InChild())                                                                                \
    {                                                                                                        \
        if (const std::string esSkip = esOwnView.Relay(); !esSkip.empty())                                  \
            GTEST_SKIP() << esSkip;                                                                          \
        return;                                                                                              \
    }
} // namespace test
