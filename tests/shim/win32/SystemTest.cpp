#include "MessageLog.h"

#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/HeldOpens.h"
#include "support/OwnRuntimeFolder.h"
#include "support/OwnView.h"
#include "support/PrivateMount.h"
#include "support/ScopedChild.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"
#include "win32/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Win32;
using test::Heard;
using test::MessageLog;

namespace
{
ES_OWN_RUNTIME_FOLDER();

std::string UniqueName(const char* what)
{
    return std::string("es-test-") + what + "-" + std::to_string(getpid());
}

// The folder of named events at the name fixed for the user in the system's temporary folder.
std::string FixedFolder()
{
    return "/tmp/EmberSiege-" + std::to_string(getuid());
}

// The file that holds a name made of safe characters alone.
std::string EventFile(const std::string& name)
{
    return FixedFolder() + "/event." + name;
}

// How a process that took a name ends normally, and what stands at the name's file afterwards.
enum class Copy
{
    None,
    Exits,          // a forked copy of the taker ends by exit while the taker runs on
    ClosesAndExits, // the same, closing its inherited handle first
};
struct ExitCase
{
    const char* what;
    Copy copy;
    bool replaced;    // another process puts a file of its own at the name before the taker ends
    bool closesFirst; // the taker closes its handle before its exit
};
constexpr ExitCase kExitCases[] = {
    {"the taker exits", Copy::None, false, false},
    {"a copy of the taker exits first", Copy::Exits, false, false},
    {"a copy of the taker closes its handle and exits first", Copy::ClosesAndExits, false, false},
    {"the taker exits after its file was replaced", Copy::None, true, false},
    {"the taker closes its handle after its file was replaced", Copy::None, true, true},
};

// In the child: takes the name, lets a forked copy of itself end as the case asks, tells the test
// what it saw, and ends by exit once told to go.
[[noreturn]] void TakeAndExit(const ExitCase& row, const std::string& name, test::Pipe& ready, test::Pipe& go)
{
    HANDLE held = CreateEvent(true, true, name.c_str());
    std::string seen = held && GetLastError() == ERROR_SUCCESS ? "taken" : "refused";
    if (row.copy != Copy::None)
    {
        const pid_t copy = test::Fork();
        if (copy == 0)
        {
            if (row.copy == Copy::ClosesAndExits)
                CloseHandle(held);
            std::exit(0);
        }
        int status = 0;
        if (copy < 0 || waitpid(copy, &status, 0) != copy || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            seen += ", its copy failed";
        else if (access(EventFile(name).c_str(), F_OK) != 0)
            seen += ", its copy removed the file";
    }
    seen += "\n";
    char byte;
    if (write(ready.write.Get(), seen.data(), seen.size()) != ssize_t(seen.size()) ||
        read(go.read.Get(), &byte, 1) != 1)
        _exit(2);
    if (row.closesFirst)
        CloseHandle(held);
    std::exit(0);
}

std::string ReadLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}
} // namespace

TEST(System, DisplayModesAreListedAndChangesAnnouncedToTopLevelWindows)
{
    std::vector<std::pair<u32, u32>> sizes;
    DisplayMode mode{};
    for (u32 i = 0; EnumDisplaySettings(i, &mode); ++i)
    {
        EXPECT_EQ(mode.bitsPerPixel, 32u);
        sizes.emplace_back(mode.width, mode.height);
    }
    EXPECT_EQ(
        sizes,
        (std::vector<std::pair<u32, u32>>{
            {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1600, 900}, {1920, 1080}}));
    ASSERT_TRUE(EnumDisplaySettings(ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.width, 1920u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);

    MessageLog log;
    HWND top = log.Create(WS_POPUP, 0, 0, 1, 1);
    log.Create(WS_CHILD, 0, 0, 1, 1, top);
    log.Take();
    DisplayMode wide{1280, 720, 32, 60};
    EXPECT_EQ(ChangeDisplaySettings(&wide), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(log.Take({WM_DISPLAYCHANGE}),
              (std::vector<Heard>{{top, WM_DISPLAYCHANGE, 32, MakeLParam(1280, 720)}}));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    EXPECT_EQ(ChangeDisplaySettings(&wide), DISP_CHANGE_SUCCESSFUL);
    EXPECT_TRUE(log.Take({WM_DISPLAYCHANGE}).empty());

    DisplayMode odd{1280, 721, 32, 60};
    EXPECT_EQ(ChangeDisplaySettings(&odd), DISP_CHANGE_BADMODE);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    EXPECT_EQ(ChangeDisplaySettings(nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(log.Take({WM_DISPLAYCHANGE}),
              (std::vector<Heard>{{top, WM_DISPLAYCHANGE, 32, MakeLParam(1920, 1080)}}));
}

TEST(System, SuspendIsGrantedUnlessAWindowRefuses)
{
    MessageLog log;
    log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND refusing = log.Create(WS_POPUP, 0, 0, 1, 1);
    EXPECT_TRUE(RequestSuspend());
    log.answers[WM_POWERBROADCAST] = [refusing](HWND w, WPARAM wp, LPARAM) -> LRESULT
    { return w == refusing && wp == PBT_APMQUERYSUSPEND ? BROADCAST_QUERY_DENY : 1; };
    EXPECT_FALSE(RequestSuspend());
    DestroyWindow(refusing);
    EXPECT_TRUE(RequestSuspend());
}

TEST(System, ANamedEventLivesWhileAHandleToItIsOpen)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    std::string name = UniqueName("lifetime");
    HANDLE first = CreateEvent(true, true, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEvent(true, true, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(first));
    HANDLE third = CreateEvent(true, true, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_FALSE(CloseHandle(third));
    HANDLE again = CreateEvent(true, true, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // The name's file in the user's private folder goes with the last handle.
    std::string file = EventFile(name);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    CloseHandle(again);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// The user's private folder of event names is made where none stood, whatever the umask, at the name
// fixed for the user whether XDG_RUNTIME_DIR names a folder or not: in the runtime folder the system
// keeps for the user where it stands, else in the temporary folder. The owner may enter it and make
// names there, nobody else may do anything with it.
TEST(System, TheFolderOfEventNamesIsMadeTheOwnersAloneUnderAnyUmask)
{
    for (const test::RuntimeKept kept : {test::RuntimeKept::No, test::RuntimeKept::Yes})
        for (const bool runtime : {true, false})
            for (mode_t mask : {0777, 0477, 0077, 0})
            {
                const std::string path = kept == test::RuntimeKept::Yes
                                             ? test::KeptRuntimeFolder() + "/EmberSiege"
                                             : FixedFolder();
                test::OwnView view(kept);
                if (!view.InChild())
                {
                    if (const std::string skip = view.Relay(); !skip.empty())
                        GTEST_SKIP() << skip;
                    continue;
                }
                SCOPED_TRACE(path + " " + (std::ostringstream() << std::oct << mask).str() +
                             (runtime ? ", XDG_RUNTIME_DIR set" : ", no XDG_RUNTIME_DIR"));
                if (runtime)
                {
                    ASSERT_EQ(mkdir("/tmp/runtime", 0700), 0) << strerror(errno);
                    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", "/tmp/runtime", 1), 0);
                }
                else
                    ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
                umask(mask);
                HANDLE event = CreateEvent(true, true, UniqueName("umask").c_str());
                struct stat folder;
                const char* mode = lstat(path.c_str(), &folder) != 0 ? "none"
                                   : (folder.st_mode & 077) != 0     ? "open to others"
                                   : (folder.st_mode & 0300) != 0300 ? "closed to its owner"
                                   : !S_ISDIR(folder.st_mode) || folder.st_uid != getuid()
                                       ? "not the owner's"
                                       : "the owner's alone";
                EXPECT_EQ(std::string(event ? "made " : "refused ") + mode, "made the owner's alone");
                if (event)
                    CloseHandle(event);
            }
}

// Another user's folder at the name fixed for the user in the temporary folder (which anyone may make
// before the user's first run), whatever XDG_RUNTIME_DIR says: where the system keeps no runtime
// folder of the user's own, it is refused, and the refusal names the folder and its owner (a mark
// elsewhere would not meet an instance of the user's that looks there); where it keeps one, the
// names live there and the planted folder is not in the way.
TEST(System, AnotherUsersFolderAtTheFixedNameIsRefusedOrNotInTheWay)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    const std::string kept = test::KeptRuntimeFolder();
    const struct
    {
        const char* what;
        test::RuntimeKept runtime;
        std::function<bool()> spoil; // what stands at the user's runtime folder instead
        bool refused;
    } cases[] = {
        {"no runtime folder kept", test::RuntimeKept::No, [] { return true; }, true},
        {"the runtime folder kept", test::RuntimeKept::Yes, [] { return true; }, false},
        {"a runtime folder that lets others in", test::RuntimeKept::Yes,
         [&] { return chmod(kept.c_str(), 0755) == 0; }, true},
        {"another user's runtime folder", test::RuntimeKept::Yes,
         [&] { return chown(kept.c_str(), test::kOtherUser, test::kOtherUser) == 0; }, true},
        {"a link to a folder of the user's at the runtime folder", test::RuntimeKept::Yes,
         [&]
         {
             return mkdir("/tmp/own", 0700) == 0 && rmdir(kept.c_str()) == 0 &&
                    symlink("/tmp/own", kept.c_str()) == 0;
         },
         true},
    };
    for (const auto& c : cases)
        for (const bool runtime : {false, true})
        {
            const std::string seen = test::RunInChild(
                [&]
                {
                    return test::WhyNoOwnView(c.runtime).empty() && c.spoil() &&
                           mkdir(FixedFolder().c_str(), 0755) == 0 &&
                           chown(FixedFolder().c_str(), test::kOtherUser, test::kOtherUser) == 0 &&
                           (runtime ? mkdir("/tmp/runtime", 0700) == 0 &&
                                          setenv("XDG_RUNTIME_DIR", "/tmp/runtime", 1) == 0
                                    : unsetenv("XDG_RUNTIME_DIR") == 0);
                },
                [&]
                {
                    const std::string name = UniqueName("planted");
                    HANDLE event = CreateEvent(true, true, name.c_str());
                    const std::string said =
                        !event ? (GetLastError() == ERROR_ACCESS_DENIED ? NamedEventRefusal() : "refused otherwise")
                        : access((kept + "/EmberSiege/event." + name).c_str(), F_OK) == 0
                            ? "taken in the runtime folder"
                            : "taken elsewhere";
                    if (event)
                        CloseHandle(event);
                    return said;
                });
            SCOPED_TRACE(std::string(c.what) + (runtime ? ", XDG_RUNTIME_DIR set" : ", no XDG_RUNTIME_DIR"));
            if (!c.refused)
            {
                EXPECT_EQ(seen, "taken in the runtime folder");
                continue;
            }
            EXPECT_EQ(
                seen.rfind("the folder of named events '" + FixedFolder() + "' belongs to another user, ", 0),
                0u)
                << seen;
            EXPECT_NE(seen.find("uid " + std::to_string(test::kOtherUser)), std::string::npos) << seen;
        }
}

// A link planted at the name fixed for the user, even to a folder of the user's own, is refused: the
// folder there must be the user's own folder itself.
TEST(System, ALinkAtTheFixedNameIsRefused)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    ASSERT_EQ(mkdir("/tmp/own", 0700), 0) << strerror(errno);
    ASSERT_EQ(symlink("/tmp/own", FixedFolder().c_str()), 0) << strerror(errno);
    HANDLE event = CreateEvent(true, true, UniqueName("link").c_str());
    EXPECT_EQ(event ? "taken" : NamedEventRefusal(),
              "the folder of named events '" + FixedFolder() + "' is not a folder");
    if (event)
        CloseHandle(event);
}

TEST(System, ANamedEventIsSeenFromAnotherProcess)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    std::string name = UniqueName("process");
    test::Pipe ready;
    ASSERT_TRUE(ready.Open());
    // The child is forked before the name exists, so only the system can tell it about it.
    pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        char go;
        if (read(ready.read.Get(), &go, 1) != 1)
            _exit(2);
        HANDLE other = CreateEvent(true, true, (name + "-other").c_str());
        u32 otherError = GetLastError();
        HANDLE same = CreateEvent(true, true, name.c_str());
        u32 sameError = GetLastError();
        CloseHandle(other);
        CloseHandle(same);
        _exit(otherError == ERROR_SUCCESS && sameError == ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    test::ScopedChild ownChild(child);
    HANDLE held = CreateEvent(true, true, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(write(ready.write.Get(), "g", 1), 1);
    int status = 0;
    ASSERT_TRUE(ownChild.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(held);
    ready.read.Close();
    ready.write.Close();
}

TEST(System, EventNamesNeverMeetUnlessEqual)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    std::string base = UniqueName("names");
    // Cut at the same byte and told apart by the hash of the whole name; this process's alone.
    std::string longName = std::string(300, 'n') + base;
    std::vector<std::string> names{base + "/../x",   base + "%2F..%2Fx", base + "%252F..%252Fx",
                                   ".hidden" + base, "%2Ehidden" + base, longName + "a",
                                   longName + "b",   base + "\n"};
    std::vector<HANDLE> handles;
    for (const std::string& n : names)
    {
        handles.push_back(CreateEvent(true, true, n.c_str()));
        EXPECT_NE(handles.back(), nullptr) << n;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << n;
    }
    for (HANDLE h : handles)
        CloseHandle(h);

    HANDLE a = CreateEvent(false, false, nullptr);
    HANDLE b = CreateEvent(false, false, "");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_NE(a, b);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(System, TheLastErrorBelongsToItsThread)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    u32 seen = 1;
    std::thread other(
        [&]
        {
            seen = GetLastError();
            SetLastError(ERROR_ACCESS_DENIED);
        });
    other.join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A name's file goes with a taker that ends normally holding it, as its lock does; never with a
// forked copy of the taker (a second instance could take the name while the first runs), and never
// where a file another process put at the name stands in its place.
TEST(System, ATakerEndingNormallyTakesItsNamesFileWithItAlone)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    for (size_t i = 0; i < std::size(kExitCases); ++i)
    {
        const ExitCase& row = kExitCases[i];
        SCOPED_TRACE(row.what);
        const std::string name = UniqueName(("exit-" + std::to_string(i)).c_str());
        const std::string file = EventFile(name);
        test::Pipe ready, go;
        const pid_t pid = test::ForkTalking(ready, go, {});
        ASSERT_GE(pid, 0);
        if (pid == 0)
            TakeAndExit(row, name, ready, go);
        test::ScopedChild child(pid);
        EXPECT_EQ(ReadLine(ready.read.Get()), "taken");
        // Still held, seen from a process that inherited nothing of it.
        HANDLE other = CreateEvent(true, true, name.c_str());
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        CloseHandle(other);
        struct stat put
        {
        };
        if (row.replaced)
        {
            ASSERT_EQ(unlink(file.c_str()), 0);
            test::Descriptor made(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            ASSERT_TRUE(made);
            ASSERT_EQ(fstat(made.Get(), &put), 0);
        }
        ASSERT_EQ(write(go.write.Get(), "g", 1), 1);
        int status = 0;
        ASSERT_TRUE(child.Wait(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        struct stat after;
        const bool stands = lstat(file.c_str(), &after) == 0;
        const bool ours = stands && after.st_dev == put.st_dev && after.st_ino == put.st_ino;
        EXPECT_EQ(stands, row.replaced);
        EXPECT_EQ(ours, row.replaced);
        // What this test and its child made, under a name of this process alone.
        if (stands && (ours || !row.replaced))
            unlink(file.c_str());
    }
}

// A copy of the process forked while another of its threads is inside the named-event table (its
// lock taken, the copy's for ever) ends by exit at once: the exit never waits for the table.
TEST(System, ACopyForkedWhileAThreadHoldsTheTableEndsWithoutWaitingForIt)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    const std::string name = UniqueName("held");
    // A name taken first: the exit of the process and of its copies lets go of the names.
    HANDLE taken = CreateEvent(true, true, (name + "-taken").c_str());
    ASSERT_NE(taken, nullptr) << NamedEventRefusal();
    // The file of the name the thread takes stands before: its open, inside the table, is held.
    const std::string file = EventFile(name);
    ASSERT_TRUE(test::Descriptor(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)))
        << strerror(errno);
    test::HeldOpens opens;
    if (!opens.Watch(file, FAN_OPEN_PERM))
    {
        CloseHandle(taken);
        unlink(file.c_str());
        GTEST_SKIP() << "holding an open needs the right to watch the file system: " << strerror(errno);
    }
    std::thread inside([&] { CloseHandle(CreateEvent(true, true, name.c_str())); });
    test::Descriptor opened;
    if (const pid_t opener = opens.Next(opened); opener != getpid())
    {
        ADD_FAILURE() << "the thread's open of '" << file << "' was not held (" << opener << ")";
        if (opener > 0)
            opens.Allow(opened);
        inside.join();
        CloseHandle(taken);
        return;
    }
    const pid_t copy = test::Fork();
    ASSERT_GE(copy, 0);
    if (copy == 0)
    {
        // What the leak check says of the memory of the thread the copy has no copy of is no matter.
        dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), 2);
        std::exit(0);
    }
    // The copy ends, or sleeps for good on a lock that no thread of it will ever give back. Its sleep
    // alone tells nothing: a sanitizer build's leak check at its exit waits on a futex too, for the
    // thread that stops the others.
    int status = 0;
    pid_t ended = 0;
    const bool waits = !test::WaitFor([&] { return (ended = waitpid(copy, &status, WNOHANG)) != 0; });
    if (ended != copy)
    {
        kill(copy, SIGKILL);
        waitpid(copy, &status, 0);
    }
    EXPECT_FALSE(waits) << "the exit of the copy waits for the named-event table";
    // Ended by its exit; not its status: a sanitizer build's leak check at the copy's exit finds the
    // memory of the thread it has no copy of.
    EXPECT_TRUE(ended == copy && WIFEXITED(status)) << status;
    opens.Allow(opened);
    inside.join();
    CloseHandle(taken);
}
