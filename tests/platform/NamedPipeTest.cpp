/*
 * Tests a message pipe that runs over a Unix socket inside a folder private to the user, below the
 * folder named by XDG_RUNTIME_DIR. A server opens the pipe and accepts, a client opens and
 * connects, and then either side may write; a message is four bytes of type followed by its body,
 * read raw in pieces or whole through NamedPipeMsg. Tests that choose their own runtime folder set
 * the variable before asking for the socket's folder or opening a side, since both depend on it.
 * The rest covers refused folders and peers, clean-up at close, waiting, and what each side sees
 * when the other leaves.
 */
#include "platform/NamedPipe.h"
#include "core/NameShown.h"
#include "core/StlExString.h"
#include "support/Descriptor.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The process number keeps test programs running side by side apart, and the counter keeps calls
// in one process apart: process 4711 might get es_test_busy_4711_3. The counter is a plain static,
// so calls must not overlap between threads.
std::string UniqueName(const char* what)
{
    static int counter = 0;
    return std::string("es_test_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Builds a message as it goes over the pipe: the type in the machine's own byte order, then a body
// counting 1, 8, 15 and so on, wrapping at 256, so that shifted bytes show up in a comparison.
std::vector<u8> Message(u32 type, size_t bodySize)
{
    std::vector<u8> bytes(4 + bodySize);
    memcpy(bytes.data(), &type, 4);
    for (size_t i = 0; i < bodySize; ++i)
        bytes[4 + i] = u8(i * 7 + 1);
    return bytes;
}

// A server that is open, and a client connected to it; both connected afterwards.
struct ConnectedPair
{
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // does not allow.
    explicit ConnectedPair(const std::string& name)
        : server(name.c_str(), NamedPipe::Mode_Server), client(name.c_str(), NamedPipe::Mode_Client)
    {
        EXPECT_TRUE(server.Open());
        // The server accepts on a thread of its own while this one opens the client, so neither
        // call has to return before the other starts.
        auto accepted = std::async(std::launch::async, [this] { return server.Connect(); });
        EXPECT_TRUE(client.Open());
        EXPECT_TRUE(client.Connect());
        EXPECT_TRUE(accepted.get());
        EXPECT_TRUE(server.IsConnected());
    }
    NamedPipe server;
    NamedPipe client;
};

// A raw peer connected to the socket of a pipe by its full name, as programs of the other side
// before the folder's descriptor stood in for a long one do; -1 when it does not connect or the
// name does not fit a socket's address.
int ConnectByFullName(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Refusing an equal size keeps a byte for the closing zero, which the copy below includes:
    // with the 108 bytes Linux has here, a path of 107 passes and one of 108 does not.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps the bounds between messages, so one send by a raw peer is one message
    // to the server.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        // A failed connect leaves no descriptor behind. One that is returned belongs to the
        // caller, who has to close it.
        close(fd);
        return -1;
    }
    return fd;
}

// For user 1000 and the pipe "p" this gives "es-pipe-1000-p". The number is the effective user's,
// as this process sees it.
std::string UserFolderName(const std::string& name)
{
    return "es-pipe-" + std::to_string(geteuid()) + "-" + name;
}

// A body of two u32, 8 bytes. NamedPipeMsg matches it by MSG_TYPE and by its exact size.
struct TypedRecord
{
    static constexpr u32 MSG_TYPE = 'TEXR';
    u32 width;
    u32 height;
};
} // namespace

TEST(NamedPipe, PathsNameTheLocalOrRemoteForm)
{
    // The machine's name shows only in a client's path; a server given one still gets the local
    // form. Nothing is opened here.
    EXPECT_STREQ(NamedPipe("BurnerPipe", NamedPipe::Mode_Server).GetPath(), "\\\\.\\pipe\\BurnerPipe");
    EXPECT_STREQ(NamedPipe("BurnerPipe", NamedPipe::Mode_Server, "farm01").GetPath(),
                 "\\\\.\\pipe\\BurnerPipe");
    EXPECT_STREQ(NamedPipe("BurnerPipe", NamedPipe::Mode_Client, "farm01").GetPath(),
                 "\\\\farm01\\pipe\\BurnerPipe");
    EXPECT_STREQ(NamedPipe("BurnerPipe", NamedPipe::Mode_Client).GetPath(), "\\\\.\\pipe\\BurnerPipe");
}

TEST(NamedPipe, RemoteClientFailsWithAClearMessage)
{
    test::DebugOutputCapture output;
    NamedPipe client("BurnerPipe", NamedPipe::Mode_Client, "farm01");
    // The constructor takes a remote name without complaint; it is Open that refuses it.
    EXPECT_FALSE(client.Open());
    EXPECT_TRUE(
        output.Contains("pipes on another machine are not supported: '\\\\farm01\\pipe\\BurnerPipe'"));
}

TEST(NamedPipe, SocketLiesInAFolderPrivateToTheUser)
{
    // The slash and the odd characters are there to see how a pipe's name becomes a folder's name.
    std::string name = UniqueName("private") + "/with:odd*chars";
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(server.Open());
    std::string folder = NamedPipe::GetSocketFolder(name.c_str());
    ASSERT_FALSE(folder.empty());
    // The search starts at the last "es-pipe-", thus in the pipe's own folder name. A slash let
    // through from the pipe's name would have made a folder within a folder.
    EXPECT_EQ(folder.find('/', folder.rfind("es-pipe-")), std::string::npos);
    struct stat info;
    // lstat does not follow links, so a link at this name would fail the folder check below
    // instead of passing as its target.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    server.Close();
    // The server made the folder when it opened, so closing has to take it away again.
    EXPECT_NE(lstat(folder.c_str(), &info), 0);
}

TEST(NamedPipe, FolderOthersCouldChangeIsRefusedByBothSides)
{
    std::string name = UniqueName("shared");
    std::string folder = NamedPipe::GetSocketFolder(name.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The umask may have taken bits from the mode given to mkdir; chmod sets exactly 0755. Others
    // can only read and enter such a folder, yet that is enough for both sides to refuse it.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    test::DebugOutputCapture output;
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    EXPECT_FALSE(server.Open());
    NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
    EXPECT_FALSE(client.Open());
    EXPECT_TRUE(output.Contains("is not private to this user"));
    rmdir(folder.c_str());
}

// A folder at the pipe's name that another user holds is refused by both sides, however private
// its rights: its owner could put a server of their own behind the pipe's name. The stranger's
// server waiting there is never reached and its socket stays. The stranger is this process itself,
// as a thread to which the system names another user sees it, so that the test runs for any user.
TEST(NamedPipe, FolderOfAnotherUserIsRefusedByBothSides)
{
    const uid_t stranger = geteuid();
    // Any number other than the real one will do, since no such user has to exist: only the answer
    // to geteuid changes.
    const uid_t user = stranger + 1;
    const test::TempFolder runtime;
    const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const std::string name = UniqueName("stranger");
    // Spelled out by hand because UserFolderName would put in the real user's number, while the
    // code under test will see the other one.
    const std::string folder = runtime.File("es-pipe-" + std::to_string(user) + "-" + name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    // The stranger's server, bound through its folder's descriptor whatever the folder's length.
    const test::Descriptor folderFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd);
    // Non-blocking, so that the accept4 further down returns at once when no client has come,
    // instead of hanging the test.
    const test::Descriptor listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path through the descriptor is short however long the folder's own name is, so it fits
    // the socket's address.
    snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folderFd.Get(),
             NamedPipe::SocketName);
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << strerror(errno);
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    // The inode is kept for the end of the test: a socket removed and made anew would have the
    // same name but could be told by its number.
    struct stat socketBefore;
    ASSERT_EQ(fstatat(folderFd.Get(), NamedPipe::SocketName, &socketBefore, AT_SYMLINK_NOFOLLOW), 0);

    const std::string why = "the folder '" + NameWithEscapes(folder) +
                            "' is not private to this user: it belongs to user " + std::to_string(stranger);
    test::DebugOutputCapture output;
    const bool seen = test::RunSeenAsUser(
        user,
        [&]
        {
            // Confirms first that the changed user is seen and that the pipe would look in the
            // prepared folder; otherwise the refusals below could have another cause. A failed
            // ASSERT leaves only this lambda, not the test.
            ASSERT_EQ(geteuid(), user);
            ASSERT_EQ(NamedPipe::GetSocketFolder(name.c_str()), folder);
            NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
            EXPECT_FALSE(client.Open());
            EXPECT_EQ(client.GetErrorText(), "cannot open the pipe '" + name + "': " + why);
            NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
            EXPECT_FALSE(server.Open());
            EXPECT_EQ(server.GetErrorText(), "cannot create the pipe '" + name + "': " + why);
        });
    // Without the changed user the lambda's checks mean nothing, so these are left out and the
    // test is reported as skipped.
    if (seen)
    {
        EXPECT_LT(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC), 0)
            << "no client reached the stranger";
        struct stat socketAfter;
        ASSERT_EQ(fstatat(folderFd.Get(), NamedPipe::SocketName, &socketAfter, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(socketAfter.st_ino, socketBefore.st_ino) << "the stranger's socket stays in place";
        EXPECT_EQ(test::Entries(folder), std::vector<std::string>{NamedPipe::SocketName});
    }
    if (!seen)
        GTEST_SKIP()
            << "the system does not let a test answer a thread's geteuid (seccomp user notification)";
}

TEST(NamedPipe, UnusableNamesAreRefused)
{
    EXPECT_EQ(NamedPipe::GetSocketFolder(""), "");
    // 300 bytes are more than the 255 a single file name may have, even before the prefix is
    // added.
    EXPECT_EQ(NamedPipe::GetSocketFolder(std::string(300, 'n').c_str()), "");
    test::DebugOutputCapture output;
    NamedPipe server(std::string(300, 'n').c_str(), NamedPipe::Mode_Server);
    EXPECT_FALSE(server.Open());
}

// The pipe's folder lies where it always did, "<runtime folder>/es-pipe-<uid>-<name>", whatever the
// runtime folder's length, and the two sides meet there though the socket's full name is past what
// a socket's address holds (107 bytes). Where it is not, a client that connects by the full name
// (a program of the other side from before) meets the server as ever.
TEST(NamedPipe, ThePipeWorksWhateverTheRuntimeFoldersLength)
{
    const std::string name = "length";
    // For user 1000 the folder adds 20 bytes and its socket 5 more. A runtime folder of 70 thus
    // gives a full name of 95, which fits an address, while one of 100 gives 125, which does not;
    // 108 and above are too long even by themselves.
    for (const size_t length : {40u, 70u, 100u, 107u, 108u, 300u, 3000u})
    {
        SCOPED_TRACE(length);
        const test::FolderOfLength runtime(length);
        ASSERT_EQ(runtime.Path().size(), length);
        const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().c_str());
        const std::string folder = NamedPipe::GetSocketFolder(name.c_str());
        EXPECT_EQ(folder, runtime.Path() + "/" + UserFolderName(name));
        {
            // The pair has a scope of its own so that the server is closed, and its folder gone,
            // before the check below and before another server opens under the same name.
            ConnectedPair pair(name);
            struct stat info;
            ASSERT_EQ(lstat(folder.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            std::vector<u8> message = Message('LONG', 20);
            ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));
            NamedPipeMsg received;
            ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
            EXPECT_EQ(received.GetType(), u32('LONG'));
            ASSERT_TRUE(pair.server.Write(message.data(), u32(message.size())));
            ASSERT_TRUE(NamedPipeMsg::Receive(pair.client, received));
            EXPECT_EQ(received.GetMessageSize(), 20u);
        }
        EXPECT_FALSE(std::filesystem::exists(folder)) << "a closed server removes its folder";

        const std::string socket = folder + "/" + NamedPipe::SocketName;
        // The raw peer can only use the full name, so the longer folders are done at this point.
        if (socket.size() >= sizeof(sockaddr_un::sun_path))
            continue;
        NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
        ASSERT_TRUE(server.Open());
        // The peer can connect before the server accepts: after Open the socket is listening, and
        // the connection waits in its queue.
        const int raw = ConnectByFullName(socket);
        ASSERT_GE(raw, 0) << socket;
        ASSERT_TRUE(server.Connect());
        std::vector<u8> message = Message('OLDC', 8);
        ASSERT_EQ(send(raw, message.data(), message.size(), MSG_NOSIGNAL), ssize_t(message.size()));
        NamedPipeMsg received;
        ASSERT_TRUE(NamedPipeMsg::Receive(server, received));
        EXPECT_EQ(received.GetType(), u32('OLDC'));
        close(raw);
    }
}

// Where no pipe can be made, the server says which folder and why, and leaves nothing behind.
TEST(NamedPipe, APipeThatCannotBeMadeNamesItsFolderAndWhy)
{
    test::TempFolder runtime("/tmp");
    runtime.Write("file", "not a folder");
    const std::string shared = runtime.File(UserFolderName("shared"));
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Rights for the group alone, 0750, are already too many. chmod sets them whatever the umask
    // is.
    ASSERT_EQ(chmod(shared.c_str(), 0750), 0);
    // The link leads to a folder that does exist, so it is being a link that gets it refused, not
    // a missing target.
    ASSERT_EQ(symlink(runtime.Path().c_str(), runtime.File(UserFolderName("linked")).c_str()), 0);
    const test::FolderOfLength deep(4060);
    ASSERT_FALSE(deep.Path().empty());
    const std::string longName(300, 'n');
    // Sizes are worked out because the folder's name holds the user's number. For user 1000 the
    // 300-byte name becomes 8 + 4 + 1 + 300 = 313 bytes.
    const struct
    {
        std::string runtime;
        std::string name;
        std::string why;
    } cases[] = {
        {runtime.File("missing"), "p",
         "the folder '" + runtime.File("missing/") + UserFolderName("p") +
             "' could not be made: No such file or directory"},
        {runtime.File("file"), "p",
         "the folder '" + runtime.File("file/") + UserFolderName("p") +
             "' could not be made: Not a directory"},
        {runtime.Path(), "shared",
         "the folder '" + shared + "' is not private to this user: others may use it (mode 0750)"},
        {runtime.Path(), "linked",
         "the folder '" + runtime.File(UserFolderName("linked")) +
             "' is not private to this user: it is a link"},
        {runtime.Path(), longName,
         "the folder '" + runtime.File(UserFolderName(longName)) + "' cannot be made: its name is " +
             std::to_string(UserFolderName(longName).size()) + " bytes, more than the 255 a name may have"},
        {deep.Path(), "p",
         "the folder '" + deep.Path() + "/" + UserFolderName("p") + "' cannot be made: its full name is " +
             std::to_string(deep.Path().size() + 1 + UserFolderName("p").size()) +
             " bytes, and with its socket it would pass the 4095 a full name may have"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why.substr(0, 200));
        const test::ScopedVariable variable("XDG_RUNTIME_DIR", c.runtime.c_str());
        // Listed before and after the failed Open, so that both a leftover and the loss of one of
        // the prepared entries would show.
        const std::vector<std::string> before = test::Entries(runtime.Path());
        test::DebugOutputCapture output;
        NamedPipe server(c.name.c_str(), NamedPipe::Mode_Server);
        EXPECT_FALSE(server.Open());
        const std::string said = "cannot create the pipe '" + c.name + "': " + c.why;
        EXPECT_EQ(server.GetErrorText(), said);
        // The debug output cuts a very long line.
        EXPECT_TRUE(output.Contains("NAMEDPIPE -- " + said.substr(0, 500)));
        EXPECT_EQ(test::Entries(runtime.Path()), before);
    }
}

// In a runtime folder others may change, another user can put a folder of theirs where the pipe's
// folder was, by moving the runtime folder away or turning a link on its way elsewhere: the server
// at its close removes its socket from its own folder, wherever that went, and never the stranger's
// folder that stands at the name now.
TEST(NamedPipe, AtCloseTheServerRemovesOnlyTheFolderItMade)
{
    ES_REQUIRE_OTHER_USERS();
    const uid_t stranger = test::kColleague;
    for (const bool byLink : {false, true})
    {
        SCOPED_TRACE(byLink);
        test::TempFolder temp(test::FolderOthersReach());
        ASSERT_EQ(chmod(temp.Path().c_str(), 0777), 0);
        const std::string shared = temp.File("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        // The two ways to swap the folder: without the link, XDG_RUNTIME_DIR names the shared
        // folder, which gets moved away; with it, the variable names a link to that folder, which
        // gets turned elsewhere.
        const std::string runtime = byLink ? temp.File("runtime") : shared;
        if (byLink)
        {
            ASSERT_EQ(symlink(shared.c_str(), runtime.c_str()), 0);
            // lchown changes the owner of the link itself; chown would follow it to the shared
            // folder.
            ASSERT_EQ(lchown(runtime.c_str(), stranger, stranger), 0);
        }
        const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.c_str());
        const std::string name = UniqueName("swapped");
        const std::string folder = NamedPipe::GetSocketFolder(name.c_str());
        NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
        ASSERT_TRUE(server.Open());
        // The rest only makes sense if this server made the folder, since that is the one it has
        // to remove at its close.
        ASSERT_TRUE(server.MadeFolder());
        const std::string moved = temp.File("moved");
        const std::string swapped = test::RunInChild(
            [stranger]
            { return setresgid(stranger, stranger, 0) == 0 && setresuid(stranger, stranger, 0) == 0; },
            [&]
            {
                const std::string theirs = temp.File("theirs");
                // Either way the path the server used now leads to a new, empty place, where the
                // mkdir below can make the stranger's folder under the very same name.
                const bool done =
                    byLink ? mkdir(theirs.c_str(), 0777) == 0 && unlink(runtime.c_str()) == 0 &&
                                 symlink(theirs.c_str(), runtime.c_str()) == 0
                           : rename(shared.c_str(), moved.c_str()) == 0 && mkdir(shared.c_str(), 0777) == 0;
                return std::string(done && mkdir(folder.c_str(), 0700) == 0 ? "swapped" : "not swapped");
            });
        ASSERT_EQ(swapped, "swapped");
        server.Close();
        struct stat info;
        // The path now leads to the stranger's folder, so the owner is checked too: a folder that
        // merely exists could be the server's own.
        EXPECT_TRUE(lstat(folder.c_str(), &info) == 0 && info.st_uid == stranger)
            << "the stranger's folder was removed";
        // The server's own folder, where the stranger moved it, holds no socket any more.
        const std::string own = (byLink ? shared : moved) + "/" + UserFolderName(name);
        EXPECT_EQ(test::Entries(own), std::vector<std::string>{}) << own;
    }
}

// A umask that takes the owner's bits (0277, or all of them) leaves the pipe's folder and socket
// the rights they need: an ordinary user's server and client meet.
TEST(NamedPipe, ThePipeWorksWhateverTheUmask)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder runtime(test::FolderOthersReach());
    ASSERT_EQ(chown(runtime.Path().c_str(), test::kOtherUser, test::kOtherUser), 0);
    // Applied to a folder asked for as 0700, these masks leave 0500, nothing at all, and the full
    // 0700. The last is the ordinary case for comparison.
    for (const mode_t mask : {mode_t(0277), mode_t(0777), mode_t(0022)})
    {
        const std::string said = test::RunAsOtherUser(
            [&]
            {
                // The variable and the umask belong to a whole process. They are set in the child,
                // so the other tests keep theirs.
                setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
                umask(mask);
                const std::string name = UniqueName("umask");
                std::string mode;
                {
                    // Bounded waits: a client the pipe refuses must end the child, not hang it.
                    NamedPipe server(name.c_str(), NamedPipe::Mode_Server),
                        client(name.c_str(), NamedPipe::Mode_Client);
                    if (!server.Open())
                        return "no server: " + server.GetErrorText();
                    if (!client.Open())
                        return "no client: " + client.GetErrorText();
                    bool connected = false;
                    // The client connects first and the server takes it afterwards, all on one
                    // thread, with a limit of 120000 milliseconds on the server's wait.
                    if (!client.Connect() || !server.BeginConnect() ||
                        !server.WaitConnect(connected, 120000) || !connected)
                        return std::string("not connected");
                    std::vector<u8> message = Message('MASK', 8);
                    NamedPipeMsg received;
                    if (!client.Write(message.data(), u32(message.size())) ||
                        !NamedPipeMsg::Receive(server, received) || received.GetType() != u32('MASK'))
                        return std::string("no message");
                    struct stat info;
                    // Read while the server is still open, since its close removes the folder.
                    // Masking with 07777 keeps the special bits as well, so "0700" also says that
                    // none of them is set.
                    if (stat(NamedPipe::GetSocketFolder(name.c_str()).c_str(), &info) == 0)
                        StlExString::Format(mode, "%04o", unsigned(info.st_mode & 07777));
                }
                // Both ends were closed with the scope above, so any entry counted here was left
                // behind by the server.
                return "met, folder " + mode + ", left " +
                       std::to_string(test::Entries(runtime.Path()).size());
            });
        EXPECT_EQ(said, "met, folder 0700, left 0") << std::oct << mask;
    }
}

TEST(NamedPipe, ServerAndClientExchangeTypedMessagesBothWays)
{
    ConnectedPair pair(UniqueName("exchange"));
    std::vector<u8> request = Message('REQ1', 10);
    // A type with no body, four bytes in all, is the shortest message that counts as one.
    std::vector<u8> empty = Message('NONE', 0);
    ASSERT_TRUE(NamedPipeMsg::Send(pair.client, request.data(), u32(request.size())));
    ASSERT_TRUE(NamedPipeMsg::Send(pair.client, empty.data(), u32(empty.size())));

    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetType(), u32('REQ1'));
    ASSERT_EQ(received.GetMessageSize(), 10u);
    EXPECT_EQ(std::vector<u8>(received.GetData(), received.GetData() + 10),
              std::vector<u8>(request.begin() + 4, request.end()));
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetType(), u32('NONE'));
    EXPECT_EQ(received.GetMessageSize(), 0u);

    TypedRecord record{256, 128};
    // The record goes over the pipe as its plain bytes after the type: 4 + 8 = 12 bytes. Both ends
    // therefore need the same layout for it.
    std::vector<u8> reply(4 + sizeof record);
    u32 type = TypedRecord::MSG_TYPE;
    memcpy(reply.data(), &type, 4);
    memcpy(reply.data() + 4, &record, sizeof record);
    ASSERT_TRUE(NamedPipeMsg::Send(pair.server, reply.data(), u32(reply.size())));
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.client, received));
    ASSERT_TRUE(received.Is<TypedRecord>());
    TypedRecord copy{};
    ASSERT_TRUE(received.Get(copy));
    EXPECT_EQ(copy.width, 256u);
    EXPECT_EQ(copy.height, 128u);
}

TEST(NamedPipe, ViewingAMessageAsAnotherRecordIsAProgrammingError)
{
    ConnectedPair pair(UniqueName("typed"));
    // The type is right but the body has 9 bytes where the record has 8, so a match by type alone
    // would wrongly accept it.
    std::vector<u8> other = Message(TypedRecord::MSG_TYPE, sizeof(TypedRecord) + 1);
    ASSERT_TRUE(pair.client.Write(other.data(), u32(other.size())));
    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_FALSE(received.Is<TypedRecord>());
    // Asking with Is is how a caller finds out; calling Get on a message that does not match is
    // what gets reported, and it returns false.
    test::AssertCapture asserts;
    TypedRecord copy{};
    EXPECT_FALSE(received.Get(copy));
    EXPECT_TRUE(asserts.Saw("sizeof(T) == msg.GetMessageSize()"));
}

TEST(NamedPipe, LongMessageArrivesInPiecesWithMoreData)
{
    ConnectedPair pair(UniqueName("pieces"));
    // 4 + 2500 = 2504 bytes in all. The message is written twice, once for the raw reads and once
    // for Receive, and the two must not run into each other.
    std::vector<u8> message = Message('LONG', 2500);
    ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));
    ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));

    // Raw reads: the pieces of one message, in order, each but the last filling the buffer.
    std::vector<u8> joined;
    std::vector<u32> sizes;
    // Starts true so that the first read happens. Each Read then tells whether more of the same
    // message is left, and the second message waiting behind it does not count.
    bool more = true;
    while (more)
    {
        u8 piece[1024];
        u32 bytes = 0;
        ASSERT_TRUE(pair.server.Read(piece, sizeof piece, bytes, more));
        sizes.push_back(bytes);
        joined.insert(joined.end(), piece, piece + bytes);
    }
    EXPECT_EQ(sizes, (std::vector<u32>{1024, 1024, 456}));
    EXPECT_EQ(joined, message);

    // The same message whole: type first, then 1024, 1024 and 452 bytes of body.
    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetType(), u32('LONG'));
    EXPECT_EQ(std::vector<u8>(received.GetData(), received.GetData() + received.GetMessageSize()),
              std::vector<u8>(message.begin() + 4, message.end()));
}

TEST(NamedPipe, MessageUnderFourBytesIsNoMessage)
{
    ConnectedPair pair(UniqueName("short"));
    const u8 two[2] = {1, 2};
    // Two bytes cannot hold a type. The write itself succeeds, so it is for the receiving side to
    // turn the message down.
    ASSERT_TRUE(pair.client.Write(two, sizeof two));
    std::vector<u8> next = Message('NEXT', 3);
    ASSERT_TRUE(pair.client.Write(next.data(), u32(next.size())));
    NamedPipeMsg received;
    // The failed Receive uses up the short message and leaves the connection usable, so the next
    // call gets the one behind it.
    EXPECT_FALSE(NamedPipeMsg::Receive(pair.server, received));
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetType(), u32('NEXT'));
}

TEST(NamedPipe, MessagesBeyondTheCapAreErrorsBothWays)
{
    ConnectedPair pair(UniqueName("cap"));
    test::DebugOutputCapture output;
    std::vector<u8> huge(NamedPipe::MaxMessageSize + 1, 0x55);
    EXPECT_FALSE(pair.client.Write(huge.data(), u32(huge.size())));
    // A length of zero is refused as well: on such a socket an empty packet reads as 0 bytes, just
    // as the end of the peer does.
    EXPECT_FALSE(pair.client.Write(huge.data(), 0));
    // The cap counts the type too: of 65536 bytes, 65532 are left for the body.
    std::vector<u8> largest = Message('BIG!', NamedPipe::MaxMessageSize - 4);
    // The same thread writes and then reads, so the socket has to hold a whole message of the
    // largest size before anyone takes it out.
    EXPECT_TRUE(pair.client.Write(largest.data(), u32(largest.size())));
    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetMessageSize(), NamedPipe::MaxMessageSize - 4);

    // A peer that ignores the cap: its message is dropped as an error, the next one still arrives.
    // It connects by the socket's full name, which a short runtime folder keeps within an address.
    const test::TempFolder runtime("/tmp");
    const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().c_str());
    std::string name = UniqueName("rawpeer");
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(server.Open());
    const int raw = ConnectByFullName(NamedPipe::GetSocketFolder(name.c_str()) + "/pipe");
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(server.Connect());
    // Sent straight to the socket, because the pipe's own Write would refuse this size.
    ASSERT_EQ(send(raw, huge.data(), huge.size(), MSG_NOSIGNAL), ssize_t(huge.size()));
    std::vector<u8> after = Message('AFTR', 8);
    ASSERT_EQ(send(raw, after.data(), after.size(), MSG_NOSIGNAL), ssize_t(after.size()));
    // A single failed Receive has to get rid of the whole oversized message; remains of it would
    // otherwise be taken for the next one.
    EXPECT_FALSE(NamedPipeMsg::Receive(server, received));
    EXPECT_TRUE(output.Contains("dropped a message of 65537 bytes"));
    ASSERT_TRUE(NamedPipeMsg::Receive(server, received));
    EXPECT_EQ(received.GetType(), u32('AFTR'));
    close(raw);
}

// At once: the client never sleeps for the pipe to appear, as it does for a busy one. Told by what
// the client's thread does, not by how long it takes, which a loaded machine stretches.
TEST(NamedPipe, ClientFailsAtOnceWhenThePipeDoesNotExist)
{
    NamedPipe client(UniqueName("missing").c_str(), NamedPipe::Mode_Client);
    // The thread's number, for the loop below to look at; zero means that it has not started yet.
    std::atomic<pid_t> opener{0};
    std::atomic<bool> done{false};
    // Starts true so that only a result from Open can make the check pass. It may be a plain bool
    // because it is read after the join.
    bool opened = true;
    std::thread opening(
        [&]
        {
            opener = gettid();
            opened = client.Open();
            done = true;
        });
    bool slept = false;
    // Looks at the thread over and over until it is done; one sighting asleep is enough and is
    // kept.
    while (!done)
        slept = slept || (opener != 0 && test::IsAsleep(opener));
    opening.join();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(slept) << "the client waited for a pipe that does not exist";
    EXPECT_FALSE(client.IsOpen());
}

TEST(NamedPipe, ClientStartedBeforeItsServerConnectsOnceTheServerIsUp)
{
    std::string name = UniqueName("early");
    // Guards the two flags below, through which the threads take turns: the client tries first,
    // then the server opens, then the client tries again.
    std::mutex lock;
    std::condition_variable changed;
    bool clientTried = false;
    bool serverUp = false;
    std::promise<std::string> clientGot;
    std::thread clientThread(
        [&]
        {
            NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
            bool opened = client.Open();
            {
                std::unique_lock<std::mutex> guard(lock);
                clientTried = true;
                changed.notify_all();
                // The wait goes by the flag, so it does not matter if the server was up, and had
                // said so, before the client got here.
                changed.wait(guard, [&] { return serverUp; });
            }
            if (!opened)
                opened = client.Open();
            NamedPipeMsg message;
            // Set on failure too, so that the test's thread gets an answer instead of waiting for
            // one.
            clientGot.set_value(
                opened && client.Connect() && NamedPipeMsg::Receive(client, message)
                    ? std::string(reinterpret_cast<const char*>(message.GetData()), message.GetMessageSize())
                    : std::string("failed"));
        });

    const auto letTheClientOn = [&]
    {
        std::lock_guard<std::mutex> guard(lock);
        serverUp = true;
        changed.notify_all();
    };
    // However the test ends, the client goes on (to a closed server at worst) and is waited for:
    // a thread left running would end the whole program.
    struct JoinTheClient
    {
        std::function<void()> letOn;
        std::thread& client;
        // The flag has to be set before the join, or a client still waiting for the server would
        // never end. Setting it a second time does no harm.
        ~JoinTheClient()
        {
            letOn();
            client.join();
        }
    } joinTheClient{letTheClientOn, clientThread};
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return clientTried; });
    }
    // Declared after the joining object and so destroyed before it: if the test stops early, the
    // server is closed by the time the client is let on.
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(server.Open());
    letTheClientOn();
    ASSERT_TRUE(server.Connect());
    const char hello[] = "HELOhello";
    // Nine bytes leave out the string's closing zero: four of type and the five of "hello".
    ASSERT_TRUE(server.Write(hello, 9));
    EXPECT_EQ(clientGot.get_future().get(), "hello");
}

TEST(NamedPipe, ClientOfABusyPipeWaitsForTheNextServer)
{
    std::string name = UniqueName("busy");
    ConnectedPair first(name);
    // The first server keeps its client; the name now answers busy until another server opens.
    auto second = std::async(std::launch::async,
                             [&]
                             {
                                 // Opened on another thread because Open does not return while the
                                 // pipe is busy, and the server it waits for is opened further
                                 // down.
                                 NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
                                 const char ping[] = "PING";
                                 return client.Open() && client.Connect() && client.Write(ping, 4);
                             });
    // Gives the client time to find the pipe busy; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A second server on the same name, while the first still holds its client.
    NamedPipe next(name.c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(next.Open());
    ASSERT_TRUE(next.Connect());
    EXPECT_TRUE(second.get());
    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(next, received));
    // The bytes P, I, N, G read as a little-endian number have P lowest, which the compiler writes
    // as 'GNIP'.
    EXPECT_EQ(received.GetType(), u32('GNIP'));
}

TEST(NamedPipe, ServerRefusesAPeerOfAnotherUser)
{
    std::string name = UniqueName("refuse");
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(server.Open());
    test::DebugOutputCapture output;
    // The tests after this one need a server that takes this process's own peers, however it ends.
    struct OwnPeersAgain
    {
        // uid_t(-1) stands for no special choice: the server takes peers of its own user again.
        ~OwnPeersAgain() { NamedPipe::SetAcceptedPeerUser(uid_t(-1)); }
    } ownPeersAgain;
    // With another number expected, this process's own client plays the stranger, so no second
    // user is needed.
    NamedPipe::SetAcceptedPeerUser(geteuid() + 1);
    NamedPipe stranger(name.c_str(), NamedPipe::Mode_Client);
    // Open succeeds because the connection only waits in the listening socket's queue; the peer's
    // user is looked at when the server takes it, in BeginConnect.
    ASSERT_TRUE(stranger.Open());
    ASSERT_TRUE(server.BeginConnect());
    // Put back before the friendly client comes, which would otherwise be refused too.
    NamedPipe::SetAcceptedPeerUser(uid_t(-1));
    EXPECT_FALSE(server.IsConnected());
    EXPECT_TRUE(output.Contains("refused a client of another user"));
    u8 byte;
    u32 bytes = 0;
    bool more = false;
    // The refused client learns of it by a failed read, not by waiting for data that never comes.
    EXPECT_FALSE(stranger.Read(&byte, 1, bytes, more));

    // The server is still waiting, and takes a peer of its own user.
    NamedPipe friendly(name.c_str(), NamedPipe::Mode_Client);
    ASSERT_TRUE(friendly.Open());
    bool connected = false;
    ASSERT_TRUE(server.WaitConnect(connected, NamedPipe::WaitForever));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(server.IsConnected());
}

TEST(NamedPipe, WaitConnectTimesOutWithThePipeStillConnecting)
{
    NamedPipe server(UniqueName("timeout").c_str(), NamedPipe::Mode_Server);
    ASSERT_TRUE(server.Open());
    ASSERT_TRUE(server.BeginConnect());
    // Starts with the opposite of what is expected, so that the call has to write it.
    bool connected = true;
    // Running out of time is no failure: the call returns true and says through the flag that
    // nobody came.
    EXPECT_TRUE(server.WaitConnect(connected, 0));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(server.IsConnected());
    // The pipe is still open and waiting for its client, so it cannot be opened a second time.
    EXPECT_FALSE(server.Open());
}

TEST(NamedPipe, PeekSeesWaitingMessagesAndTheEndOfThePeer)
{
    ConnectedPair pair(UniqueName("peek"));
    bool available = true;
    EXPECT_TRUE(pair.server.Peek(available));
    EXPECT_FALSE(available);
    // 1504 bytes with the type: the first read takes 1024 and leaves 480.
    std::vector<u8> message = Message('PEEK', 1500);
    ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));
    EXPECT_TRUE(pair.server.Peek(available));
    EXPECT_TRUE(available);
    u8 piece[1024];
    u32 bytes = 0;
    bool more = false;
    ASSERT_TRUE(pair.server.Read(piece, sizeof piece, bytes, more));
    EXPECT_TRUE(more);
    // The rest of a message that is partly read counts as waiting data too.
    EXPECT_TRUE(pair.server.Peek(available));
    EXPECT_TRUE(available);
    ASSERT_TRUE(pair.server.Read(piece, sizeof piece, bytes, more));
    EXPECT_FALSE(more);

    pair.client.Close();
    // The result tells the two quiet cases apart: true with nothing available is an idle peer,
    // false is a peer that has gone.
    EXPECT_FALSE(pair.server.Peek(available));
    EXPECT_FALSE(available);
}

// The wait ends with what ends it: a message written meanwhile, or the peer's end; with nothing,
// it ends empty once its time is up.
TEST(NamedPipe, WaitForDataEndsWithAMessageOrThePeersEnd)
{
    ConnectedPair pair(UniqueName("wait"));
    bool available = true;
    EXPECT_TRUE(pair.server.WaitForData(available, 0));
    EXPECT_FALSE(available);

    std::vector<u8> message = Message('WAIT', 16);
    auto writer = std::async(std::launch::async,
                             [&]
                             {
                                 // The pause is meant to let the other thread get into its wait
                                 // first. If the message comes earlier, the wait finds it there
                                 // and the outcome is the same.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 return pair.client.Write(message.data(), u32(message.size()));
                             });
    EXPECT_TRUE(pair.server.WaitForData(available, test::kEventBoundMs));
    EXPECT_TRUE(available);
    ASSERT_TRUE(writer.get());
    NamedPipeMsg received;
    ASSERT_TRUE(NamedPipeMsg::Receive(pair.server, received));
    EXPECT_EQ(received.GetType(), u32('WAIT'));

    auto leaver = std::async(std::launch::async,
                             [&]
                             {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 pair.client.Close();
                             });
    // Returns false for the peer's end, unlike the empty wait at the start, which returned true.
    EXPECT_FALSE(pair.server.WaitForData(available, test::kEventBoundMs));
    EXPECT_FALSE(available);
    leaver.get();
}

TEST(NamedPipe, PeerThatLeftMakesReadsAndWritesFailWithoutASignal)
{
    ConnectedPair pair(UniqueName("gone"));
    pair.server.Close();
    std::vector<u8> message = Message('LOST', 4);
    // Writing to a socket whose peer has closed raises SIGPIPE unless the writer prevents it, and
    // that would end the test program; getting past this line is part of the check.
    EXPECT_FALSE(pair.client.Write(message.data(), u32(message.size())));
    NamedPipeMsg received;
    EXPECT_FALSE(NamedPipeMsg::Receive(pair.client, received));
    // The failed Receive must leave the message empty, with nothing in it that could pass for
    // data.
    EXPECT_EQ(received.GetMessageSize(), 0u);
}

TEST(NamedPipe, CloseDiscardsUnreadMessagesAndThePipeOpensAgain)
{
    std::string name = UniqueName("reopen");
    ConnectedPair pair(name);
    std::vector<u8> message = Message('UNRD', 3000);
    // Two messages are left unread, so that the close has more than one to discard.
    ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));
    ASSERT_TRUE(pair.client.Write(message.data(), u32(message.size())));
    pair.server.Close();
    EXPECT_FALSE(pair.server.IsOpen());
    EXPECT_FALSE(pair.server.IsConnected());
    pair.client.Close();

    // The same server object is used again, which shows that Close brings it back to a state from
    // which it can open.
    ASSERT_TRUE(pair.server.Open());
    NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(pair.server.Connect());
    bool available = true;
    // True with nothing available: the new connection is alive and holds none of the messages
    // meant for the old one.
    EXPECT_TRUE(pair.server.Peek(available));
    EXPECT_FALSE(available);
}
