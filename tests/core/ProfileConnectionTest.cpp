/*
 * Tests the profiler's viewer connection over real TCP sockets: Viewer plays the remote end and
 * ProfileManager::Update serves it. A message is a four-byte little-endian length and a payload,
 * while frame numbers inside a payload are big-endian. Tests that need exact frames call Update
 * themselves; those that pause hand it to Program's thread, because a paused Update holds its
 * caller until the viewer resumes or leaves. The fixture answers run-option queries from two
 * variables and asks for port 0, so a test sets its options before the first Update starts
 * listening.
 */
#include "core/Profile.h"
#include "core/RunOptionHook.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<u8>;
// The bound of every wait for the program: minutes, which only keep a broken run finite.
constexpr int ReplyTimeoutMs = int(test::kEventBoundMs);

// One-byte payloads of the viewer's commands.
enum Wire : u8
{
    // Code 6, run to a frame, is left out because it carries a frame number; Viewer::RunToFrame
    // builds that payload.
    WireTest = 0,
    WireCapture = 1,
    WireStatus = 2,
    WireStatusNextFrame = 3,
    WirePause = 4,
    WireResume = 5,
    WireMemoryReport = 16,
    WireDisconnect = 255,
};

// The run options the tests give: the viewer switch and, when set, an address.
bool s_viewerOn = true;
// Empty stands for an option that was not given: HasOption then denies it and OptionValue returns
// false.
std::string s_address;

bool HasOption(const char* name)
{
    return (s_viewerOn && strcmp(name, ProfileManager::ViewerOption) == 0) ||
           (!s_address.empty() && strcmp(name, ProfileManager::ViewerAddressOption) == 0);
}

// Leaves the buffer untouched when it returns false. A longer address is cut to size, with room
// kept for the ending NUL.
bool OptionValue(const char* name, char* buffer, u32 size)
{
    if (s_address.empty() || strcmp(name, ProfileManager::ViewerAddressOption) != 0)
        return false;
    snprintf(buffer, size, "%s", s_address.c_str());
    return true;
}

// A viewer on the other end of a TCP connection.
class Viewer
{
public:
    // connect succeeds as soon as the system has queued the connection, before the program accepts
    // it. That is why a test can connect on the same thread that later calls Update.
    Viewer(u16 port, const char* address = "127.0.0.1")
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address, &to.sin_addr);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Viewer() { Close(); }
    bool Connected() const { return m_connected; }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        // Marks the descriptor as gone, so that the destructor after an explicit Close does not
        // close a number the system may have given to another socket by then.
        m_fd = -1;
    }
    void SendRaw(const Bytes& bytes)
    {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void Send(const Bytes& payload)
    {
        const u32 n = u32(payload.size());
        // The length goes first, lowest byte first: a payload of 5 bytes starts with 5, 0, 0, 0.
        Bytes message = {u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)};
        message.insert(message.end(), payload.begin(), payload.end());
        SendRaw(message);
    }
    void Command(u8 code) { Send(Bytes{code}); }
    void RunToFrame(u32 frame)
    {
        // The frame goes highest byte first, unlike the length before it: frame 258 is sent as 6,
        // 0, 0, 1, 2.
        Send(Bytes{6, u8(frame >> 24), u8(frame >> 16), u8(frame >> 8), u8(frame)});
    }

    // One whole message from the program; empty when none came in time or the program closed.
    Bytes Receive()
    {
        Bytes prefix = Exactly(4);
        if (prefix.size() != 4)
            return {};
        const u32 n = u32(prefix[0]) | u32(prefix[1]) << 8 | u32(prefix[2]) << 16 | u32(prefix[3]) << 24;
        return Exactly(n);
    }
    // True when the program closed the connection.
    bool SeesEnd()
    {
        // An orderly close reads as 0 bytes. A reply still unread makes this return false and
        // loses a byte, so replies have to be received first.
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, ReplyTimeoutMs) <= 0)
            return false;
        u8 byte;
        return recv(m_fd, &byte, 1, 0) == 0;
    }
    // Does not wait. A closed connection counts as readable too, so UpdateUntilReply also ends
    // when the program hangs up, and Receive then returns nothing.
    bool HasData()
    {
        pollfd entry{m_fd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }

private:
    // Gathers n bytes over as many reads as TCP needs. The time limit starts anew for each piece,
    // and a timeout or close part way discards what had arrived.
    Bytes Exactly(u32 n)
    {
        Bytes out(n);
        u32 got = 0;
        while (got < n)
        {
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, ReplyTimeoutMs) <= 0)
                return {};
            ssize_t r = recv(m_fd, out.data() + got, n - got, 0);
            if (r <= 0)
                return {};
            got += u32(r);
        }
        return out;
    }

    int m_fd = -1;
    bool m_connected = false;
};

// The status payload the program is expected to send: a leading 1, the paused flag, then the frame
// with its highest byte first.
Bytes Status(bool paused, u32 frame)
{
    return {1, u8(paused ? 1 : 0), u8(frame >> 24), u8(frame >> 16), u8(frame >> 8), u8(frame)};
}

u32 FrameOf(const Bytes& status)
{
    return status.size() == 6 ? u32(status[2]) << 24 | u32(status[3]) << 16 | u32(status[4]) << 8 | status[5]
                              : 0;
}

// The frame loop of a program on its own thread: each frame runs a profiled block, then Update.
class Program
{
public:
    explicit Program(ProfileManager* manager) : m_manager(manager), m_thread([this] { Run(); }) {}
    ~Program() { Stop(); }
    // The flag is looked at between frames, so a program held in a paused Update ends only after
    // its viewer resumes it or leaves. The joinable test lets the destructor follow an explicit
    // Stop.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Counts the updates that came back, so it stands still while the program is paused; tests
    // compare it to see whether the loop runs again.
    u32 Returned()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_returned;
    }
    bool WaitForReturned(u32 count)
    {
        // The predicate is tested under the lock before waiting, so a count reached earlier is not
        // missed and a spurious wake-up does no harm.
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ReplyTimeoutMs),
                                  [&] { return m_returned >= count; });
    }

private:
    void Run()
    {
        while (!m_stop)
        {
            {
                // The inner braces end the block before Update runs. The capture test looks for
                // this name in what the viewer receives.
                PROFILE_SCOPE("ProgramFrame");
            }
            m_manager->Update();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_returned;
            }
            m_changed.notify_all();
            // Frame pacing, so that the loop does not take a whole core.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ProfileManager* m_manager;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    u32 m_returned = 0;
    // Declared last because members are initialised in this order and Run uses the lock, the
    // condition and the flag from its first frame.
    std::thread m_thread;
};

class ProfileConnectionTest : public ::testing::Test
{
protected:
    // Hooks and port are set before the new manager exists, and one left by an earlier test is
    // destroyed, so the frame count starts from zero.
    void SetUp() override
    {
        s_viewerOn = true;
        s_address.clear();
        SetRunOptionQuery(&HasOption);
        SetRunOptionValueQuery(&OptionValue);
        ProfileManager::SetViewerPort(0);
        if (ProfileManager::GetInstance())
            ProfileManager::DestroyInstance();
        m_manager = ProfileManager::Get();
    }
    void TearDown() override
    {
        ProfileManager::DestroyInstance();
        // Recording, the port and the option queries are static and outlive the manager, so they
        // are put back for later tests.
        ProfileManager::SetRecording(false);
        ProfileManager::SetViewerPort(ProfileManager::ViewerPort);
        SetRunOptionQuery(nullptr);
        SetRunOptionValueQuery(nullptr);
    }
    // Listening on a port of the system's choice, which later listening takes again.
    u16 Listen()
    {
        // The first Update opens the port. Storing the number the system chose lets the manager
        // take the same one after a viewer leaves, where the test can find it again. A result of 0
        // means that nothing listens.
        m_manager->Update();
        const u16 port = m_manager->GetListeningPort();
        if (port)
            ProfileManager::SetViewerPort(port);
        return port;
    }
    // Updates on this thread until the viewer has something to read.
    void UpdateUntilReply(Viewer& viewer)
    {
        // Runs one frame for each look at the socket, so the number of frames varies. Looking
        // before each Update stops it at the frame that sent the reply, which lets tests compare
        // the reply with GetFrameCount. On a timeout it just returns and the following Receive
        // comes back empty.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyTimeoutMs);
        while (!viewer.HasData() && std::chrono::steady_clock::now() < deadline)
            m_manager->Update();
    }

    ProfileManager* m_manager = nullptr;
};
} // namespace

TEST_F(ProfileConnectionTest, NothingListensWithoutTheRunOption)
{
    s_viewerOn = false;
    m_manager->Update();
    EXPECT_EQ(m_manager->GetListeningPort(), 0u);
    EXPECT_EQ(m_manager->GetFrameCount(), 1u);
}

TEST_F(ProfileConnectionTest, ListensOnLoopbackOnlyByDefault)
{
    u16 port = Listen();
    ASSERT_NE(port, 0u);
    Viewer elsewhere(port, "127.0.0.2");
    EXPECT_FALSE(elsewhere.Connected());
    Viewer local(port);
    EXPECT_TRUE(local.Connected());
}

TEST_F(ProfileConnectionTest, AddressRunOptionNamesWhereToListen)
{
    s_address = "127.0.0.2";
    u16 port = Listen();
    ASSERT_NE(port, 0u);
    Viewer local(port);
    EXPECT_FALSE(local.Connected());
    Viewer named(port, "127.0.0.2");
    EXPECT_TRUE(named.Connected());
    // The first manager already listens at the earlier address. A new one reads the changed
    // option, and the port goes back to 0 because Listen had stored a number.
    ProfileManager::DestroyInstance();
    m_manager = ProfileManager::Get();
    ProfileManager::SetViewerPort(0);

    s_address = "not-an-address";
    test::DebugOutputCapture output;
    EXPECT_EQ(Listen(), 0u);
    EXPECT_TRUE(output.Contains("'not-an-address' is no IPv4 address"));
}

TEST_F(ProfileConnectionTest, TestAndStatusAreAnswered)
{
    Viewer viewer(Listen());
    ASSERT_TRUE(viewer.Connected());
    viewer.Send(Bytes{0});
    UpdateUntilReply(viewer);
    EXPECT_EQ(viewer.Receive(), (Bytes{'T', 'e', 's', 't'}));

    viewer.Command(WireStatus);
    UpdateUntilReply(viewer);
    EXPECT_EQ(viewer.Receive(), Status(false, m_manager->GetFrameCount()));

    viewer.Command(WireStatusNextFrame);
    UpdateUntilReply(viewer);
    // Asked in one frame, answered by the next.
    const u32 frame = m_manager->GetFrameCount();
    EXPECT_EQ(viewer.Receive(), Status(false, frame));
    EXPECT_EQ(m_manager->GetPendingState(), 0u);
}

TEST_F(ProfileConnectionTest, ASecondViewerCannotConnectWhileOneIsServed)
{
    const u16 port = Listen();
    Viewer first(port);
    ASSERT_TRUE(first.Connected());
    first.Command(WireTest);
    UpdateUntilReply(first);
    // The reply proves that the first viewer was accepted. A connect before that could still
    // succeed by way of the listening socket's queue.
    ASSERT_EQ(first.Receive().size(), 4u);
    Viewer second(port);
    EXPECT_FALSE(second.Connected());
}

TEST_F(ProfileConnectionTest, ViewerDrivesPauseStepRunToFrameCaptureAndDisconnect)
{
    const u16 port = Listen();
    // Declared before the viewer, so that an early return closes the connection first. That
    // resumes a paused Update, and the program's thread can then be joined.
    Program program(m_manager);
    Viewer viewer(port);
    ASSERT_TRUE(viewer.Connected());

    viewer.Command(WirePause);
    Bytes paused = viewer.Receive();
    ASSERT_EQ(paused.size(), 6u);
    EXPECT_EQ(paused[1], 1u);
    // An unknown number of frames ran before the pause, so the numbers below are counted from this
    // one.
    const u32 frame = FrameOf(paused);
    // Paused: the program answers but runs no frame.
    viewer.Command(WireStatus);
    EXPECT_EQ(viewer.Receive(), Status(true, frame));

    // One step, then five frames.
    viewer.RunToFrame(frame + 1);
    // The immediate answer gives the frame the run starts from. Reaching the target sends nothing
    // by itself, so the test has to ask for the status.
    EXPECT_EQ(viewer.Receive(), Status(false, frame));
    viewer.Command(WireStatus);
    EXPECT_EQ(viewer.Receive(), Status(true, frame + 1));
    viewer.RunToFrame(frame + 6);
    EXPECT_EQ(viewer.Receive(), Status(false, frame + 1));
    // Statuses asked while the frames run report them running, until the target frame pauses.
    Bytes status;
    // The limit ends a run that does not pause, and the size test ends it when the connection is
    // lost; the comparison after the loop then fails.
    for (int asked = 0; asked < 10000; ++asked)
    {
        viewer.Command(WireStatus);
        status = viewer.Receive();
        if (status.size() != 6 || status[1] == 1)
            break;
        EXPECT_LE(FrameOf(status), frame + 6);
    }
    EXPECT_EQ(status, Status(true, frame + 6));

    // A capture while paused records one frame and sends it, then the status.
    viewer.Command(WireCapture);
    Bytes capture = viewer.Receive();
    ASSERT_GE(capture.size(), 4u);
    EXPECT_EQ(std::string(capture.begin(), capture.begin() + 4), "FORP");
    EXPECT_NE(std::string(capture.begin(), capture.end()).find("ProgramFrame"), std::string::npos);
    EXPECT_EQ(viewer.Receive(), Status(true, frame + 7));

    viewer.Command(WireMemoryReport);
    Bytes report = viewer.Receive();
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(std::string(report.begin(), report.begin() + 4), "OMEM");
    // The memory report moved the count by one frame as well, from frame + 7 to frame + 8, and the
    // program is still paused.
    EXPECT_EQ(viewer.Receive(), Status(true, frame + 8));

    // Disconnecting resumes the program and listens again.
    const u32 returned = program.Returned();
    viewer.Command(WireDisconnect);
    EXPECT_TRUE(viewer.SeesEnd());
    // More than one return is needed: the first may be just the held Update letting go, the others
    // show the loop running freely.
    EXPECT_TRUE(program.WaitForReturned(returned + 3));
    Viewer next(port);
    ASSERT_TRUE(next.Connected());
    next.Command(WireTest);
    EXPECT_EQ(next.Receive(), (Bytes{'T', 'e', 's', 't'}));
    next.Command(WireResume);
    EXPECT_EQ(next.Receive().size(), 6u);
    program.Stop();
    EXPECT_FALSE(ProfileManager::IsRecording());
}

TEST_F(ProfileConnectionTest, ViewerThatDropsWhilePausedResumesTheProgram)
{
    const u16 port = Listen();
    Program program(m_manager);
    Viewer viewer(port);
    ASSERT_TRUE(viewer.Connected());
    viewer.Command(WirePause);
    ASSERT_EQ(viewer.Receive().size(), 6u);
    const u32 returned = program.Returned();
    viewer.Close();
    // The first return is the paused Update giving up on its viewer, the second a frame that ran
    // normally.
    EXPECT_TRUE(program.WaitForReturned(returned + 2));
    program.Stop();
    EXPECT_FALSE(m_manager->IsPaused());
    EXPECT_FALSE(m_manager->HasViewer());
}

TEST_F(ProfileConnectionTest, HalfAMessageWaitsForTheRest)
{
    Viewer viewer(Listen());
    ASSERT_TRUE(viewer.Connected());
    // Announces five bytes but brings two, the code 6 and the first byte of the frame number.
    // Nothing may be acted on until the other three come.
    viewer.SendRaw(Bytes{5, 0, 0, 0, 6, 0});
    for (int i = 0; i < 5; ++i)
        m_manager->Update();
    EXPECT_EQ(m_manager->GetPendingState(), 0u);
    EXPECT_FALSE(viewer.HasData());
    // Listen and the loop made 6 updates, so the target is 9 and fits in the last byte sent.
    const u32 target = m_manager->GetFrameCount() + 3;
    viewer.SendRaw(Bytes{0, 0, u8(target)});
    UpdateUntilReply(viewer);
    EXPECT_EQ(viewer.Receive(), Status(false, m_manager->GetFrameCount()));
    EXPECT_EQ(m_manager->GetTargetFrame(), target);
    EXPECT_EQ(m_manager->GetPendingState(), 3u);
}

TEST_F(ProfileConnectionTest, CommandsOfAViewerThatLeftAreDropped)
{
    Viewer viewer(Listen());
    ASSERT_TRUE(viewer.Connected());
    m_manager->Update();
    ASSERT_TRUE(m_manager->HasViewer());
    viewer.Close();
    m_manager->Update();
    EXPECT_FALSE(m_manager->HasViewer());
    // Nothing is sent, and nothing breaks, without a viewer; the next frame listens again.
    m_manager->SendStatus(false);
    m_manager->Update();
    EXPECT_NE(m_manager->GetListeningPort(), 0u);
}

TEST_F(ProfileConnectionTest, SendingToAViewerThatLeftRaisesNoSignal)
{
    // Listen's single Update came before this connection, so HasViewer is still false at the
    // start. That is why the loop below runs at least two updates before it trusts that answer.
    Viewer viewer(Listen());
    ASSERT_TRUE(viewer.Connected());
    viewer.Command(WireMemoryReport);
    viewer.Command(WireTest);
    viewer.Close();
    // The commands may still be read; answering them meets a closed connection, which only drops
    // the viewer (a signal would end the test program).
    for (int i = 0; i < 5 && (m_manager->HasViewer() || i < 2); ++i)
        m_manager->Update();
    EXPECT_FALSE(m_manager->HasViewer());
}

TEST_F(ProfileConnectionTest, AViewerThatFloodsTheCommandQueueIsDropped)
{
    Viewer viewer(Listen());
    ASSERT_TRUE(viewer.Connected());
    // A capture is acted on once a frame: these arrive far faster than frames pass.
    Bytes flood;
    for (u32 i = 0; i < 2 * ProfileManager::MaxQueuedCommands; ++i)
        flood.insert(flood.end(), {1, 0, 0, 0, WireCapture});
    m_manager->Update();
    // The viewer is accepted before the flood, so that what drops it is the queue running over.
    ASSERT_TRUE(m_manager->HasViewer());
    // This thread also runs Update, which reads the other end, so the whole flood has to fit in
    // the socket buffers or send would block for good.
    viewer.SendRaw(flood);
    for (int frame = 0; frame < 20 && m_manager->HasViewer(); ++frame)
        m_manager->Update();
    EXPECT_FALSE(m_manager->HasViewer());
    // The next frame listens again.
    m_manager->Update();
    EXPECT_NE(m_manager->GetListeningPort(), 0u);
}
