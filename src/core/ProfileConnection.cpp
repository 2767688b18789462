/*
 * Links the running program to one remote viewer over TCP, entirely from the thread that calls
 * Update. Each Update counts a frame, polls the sockets, finishes the work left due in m_pending,
 * then takes commands from the queue until one of them needs another frame. PollConnection moves
 * between two states, listening or serving a viewer, and received bytes pass through the reader
 * into the queue that ActOn works off. Replies go out through SendData, and any failed send ends
 * in CloseViewer, which puts the program back to listening at the next poll.
 */
#include "core/ProfileConnection.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "core/RunOptionHook.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr u32 SendPieceBytes = 1024;
// The two reserves are only starting capacities; the vectors grow when a message is larger.
constexpr u32 CaptureReserve = 0x100000;
constexpr u32 MemoryReportReserve = 10240;
constexpr int ListenBacklog = 5;
// How long a send may wait for a viewer that stopped reading before the viewer is dropped.
constexpr int SendTimeoutSeconds = 10;
// How long a paused program waits for the viewer at a time.
constexpr u32 PausedWaitMs = 50;

// Read each time Listen runs, so a change does not move a port that is already open.
std::atomic<u16> s_viewerPort{ProfileManager::ViewerPort};

void SetNonBlocking(int fd, bool nonBlocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Takes the descriptor by reference and sets it to -1, so closing twice does nothing the second
// time.
void CloseSocket(int& fd)
{
    if (fd >= 0)
    {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        fd = -1;
    }
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a broken connection into
// an error return instead of a SIGPIPE that would end the process. A send timeout also arrives
// here as a negative result and counts as failure.
bool SendAll(int fd, const u8* data, u32 length)
{
    while (length)
    {
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        length -= u32(sent);
    }
    return true;
}
} // namespace

ProfileViewerConnection::ProfileViewerConnection()
    : commands(MemoryNodeAlloc<ProfilerCommand>(ProfileNodeAllocatorPool()))
{
}

ProfileViewerConnection::~ProfileViewerConnection()
{
    CloseSocket(viewerSocket);
    CloseSocket(listenSocket);
}

void ProfileManager::SetViewerPort(u16 port)
{
    s_viewerPort.store(port, std::memory_order_relaxed);
}

bool ProfileManager::HasViewer() const
{
    return m_viewer && m_viewer->viewerSocket >= 0;
}

u16 ProfileManager::GetListeningPort() const
{
    // Also 0 while a viewer is connected, because accepting one closes the listening socket.
    return m_viewer && m_viewer->listenSocket >= 0 ? m_viewer->listeningPort : 0;
}

// Leaves m_pending and the command queue alone: a capture already due is still written, and
// recording switched off, by the next Update, while PollConnection empties the queue.
void ProfileManager::CloseViewer()
{
    if (!m_viewer || m_viewer->viewerSocket < 0)
        return;
    CloseSocket(m_viewer->viewerSocket);
    m_viewer->reader.Reset();
    // Nobody is left to resume a paused program.
    m_paused = 0;
}

void ProfileManager::Listen()
{
    ProfileViewerConnection& c = *m_viewer;
    // The viewer can pause the program and read its memory, so only a run option opens the port,
    // and only another one opens it beyond this machine.
    if (!CoreHasRunOption(ViewerOption))
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s_viewerPort.load(std::memory_order_relaxed));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char named[64];
    if (CoreGetRunOptionString(ViewerAddressOption, named, sizeof named) &&
        inet_pton(AF_INET, named, &address.sin_addr) != 1)
    {
        // Listen is tried again at every poll without a socket, so the flag keeps a lasting
        // failure to one warning. A later success clears it.
        if (!c.listenFailureReported)
            dbWarningf("PROFILER -- '%s' is no IPv4 address; the viewer is not served", named);
        c.listenFailureReported = true;
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    socklen_t size = sizeof address;
    // The steps run in order and stop at the first failure, which leaves its reason in errno for
    // the warning. The final getsockname writes the bound port back into address, so a requested
    // port 0 is reported as the one the system chose.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, ListenBacklog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        if (!c.listenFailureReported)
            dbWarningf("PROFILER -- cannot listen for the viewer on port %u: %s",
                       unsigned(s_viewerPort.load(std::memory_order_relaxed)), strerror(errno));
        c.listenFailureReported = true;
        if (fd >= 0)
            close(fd);
        return;
    }
    c.listenFailureReported = false;
    c.listenSocket = fd;
    c.listeningPort = ntohs(address.sin_port);
}

void ProfileManager::PollConnection(u32 waitMs)
{
    if (!m_viewer)
        m_viewer = std::make_unique<ProfileViewerConnection>();
    ProfileViewerConnection& c = *m_viewer;
    if (c.viewerSocket < 0 && c.listenSocket < 0)
        Listen();

    const int watched = c.viewerSocket >= 0 ? c.viewerSocket : c.listenSocket;
    if (waitMs && watched >= 0)
    {
        // The result is not needed: the sockets are non-blocking, so the accept or receive below
        // finds out by itself whether anything arrived.
        pollfd entry{watched, POLLIN, 0};
        poll(&entry, 1, int(waitMs));
    }

    if (c.viewerSocket < 0 && c.listenSocket >= 0)
    {
        int viewer = accept4(c.listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (viewer >= 0)
        {
            // One viewer at a time: nobody else can connect until this one leaves.
            CloseSocket(c.listenSocket);
            const int on = 1;
            setsockopt(viewer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            timeval timeout{SendTimeoutSeconds, 0};
            // The timeout matters only while SendData has the socket in blocking mode.
            setsockopt(viewer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            c.viewerSocket = viewer;
            c.reader.Reset();
        }
    }

    // With a full buffer recv would be asked for 0 bytes and return 0, which reads below as the
    // viewer having left.
    if (c.viewerSocket >= 0 && c.reader.FreeBytes() > 0)
    {
        ssize_t received = recv(c.viewerSocket, c.reader.FreeSpace(), c.reader.FreeBytes(), 0);
        if (received > 0)
            ParseCommands(u32(received));
        else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            CloseViewer(); // the viewer left, or its connection failed
    }

    if (c.viewerSocket < 0)
    {
        // Commands of a viewer that has gone must not be carried out for the next one. The swap
        // also frees the scratch vector's storage.
        c.commands.clear();
        std::vector<ProfilerCommand>().swap(c.parsed);
    }
}

void ProfileManager::ParseCommands(u32 receivedBytes)
{
    ProfileViewerConnection& c = *m_viewer;
    c.parsed.clear();
    c.reader.Received(receivedBytes, c.parsed);
    // Checked before anything is queued: with 1000 waiting, 24 more are accepted and 25 drop the
    // viewer.
    if (c.commands.size() + c.parsed.size() > MaxQueuedCommands)
    {
        // A viewer that sends faster than the program acts (a capture is one per frame) is
        // dropped with what it queued; the next frame listens again.
        CloseViewer();
        c.commands.clear();
        std::vector<ProfilerCommand>().swap(c.parsed);
        return;
    }
    c.commands.insert(c.commands.end(), c.parsed.begin(), c.parsed.end());
}

void ProfileManager::SendData(const void* data, u32 length)
{
    if (!HasViewer())
        return;
    int& fd = m_viewer->viewerSocket;
    // Blocking mode lets a large message wait for the viewer to read, up to the send timeout for
    // each call. It must be undone afterwards, or the next recv in PollConnection would stall the
    // frame.
    SetNonBlocking(fd, false);
    const u8 prefix[4] = {u8(length), u8(length >> 8), u8(length >> 16), u8(length >> 24)};
    bool sent = SendAll(fd, prefix, sizeof prefix);
    const u8* bytes = static_cast<const u8*>(data);
    // 2500 bytes go out as pieces of 1024, 1024 and 452.
    for (u32 offset = 0; sent && offset < length; offset += SendPieceBytes)
        sent = SendAll(fd, bytes + offset, std::min(SendPieceBytes, length - offset));
    if (!sent)
    {
        CloseViewer();
        // Returns early because CloseViewer has set fd, a reference to the viewer's socket, to -1.
        return;
    }
    SetNonBlocking(fd, true);
}

void ProfileManager::SendStatus(bool paused)
{
    // Frame 258 while paused gives 1, 1, 0, 0, 1, 2.
    const u8 status[6] = {1,
                          u8(paused ? 1 : 0),
                          u8(m_frameCount >> 24),
                          u8(m_frameCount >> 16),
                          u8(m_frameCount >> 8),
                          u8(m_frameCount)};
    SendData(status, sizeof status);
}

void ProfileManager::ActOn(u32 command, u32 argument, bool& ranToFrame)
{
    switch (command)
    {
    case ProfilerCommand_Test:
        SendData("Test", 4);
        m_pending = 0;
        break;
    case ProfilerCommand_Capture:
        // The rest of this frame is recorded and sent by the next Update.
        SetRecording(true);
        m_pending = 1;
        break;
    case ProfilerCommand_Status:
        // A status request does not cancel a run to a target frame.
        if (m_pending != 3)
            m_pending = 0;
        SendStatus(m_paused != 0);
        break;
    case ProfilerCommand_StatusNextFrame:
        m_pending = 2;
        break;
    case ProfilerCommand_Pause:
        // Set before the status is sent, since a failed send clears the flag again through
        // CloseViewer.
        m_paused = 1;
        m_pending = 0;
        SendStatus(true);
        break;
    case ProfilerCommand_Resume:
        m_paused = 0;
        m_pending = 0;
        SendStatus(false);
        break;
    case ProfilerCommand_RunToFrame:
        m_paused = 0;
        m_pending = 3;
        m_targetFrame = argument;
        // Ends the command loop in Update so that frames can run; commands queued behind this one
        // wait for the next Update.
        ranToFrame = true;
        SendStatus(false);
        break;
    case ProfilerCommand_MemoryReport:
        m_pending = 4;
        break;
    case ProfilerCommand_Disconnect:
        SetRecording(false);
        m_pending = 0;
        m_paused = 0;
        CloseViewer();
        break;
    default:
        break;
    }
}

void ProfileManager::Update()
{
    ++m_frameCount;
    // Must come before the rest, as the first call creates m_viewer, which the loop below
    // dereferences.
    PollConnection();

    switch (m_pending)
    {
    case 0:
        break;
    case 1:
    {
        std::vector<u8> capture;
        capture.reserve(CaptureReserve);
        WriteCapture(capture);
        SendData(capture.data(), u32(capture.size()));
        SetRecording(false);
        m_pending = 0;
        SendStatus(m_paused != 0);
        break;
    }
    case 2:
        m_pending = 0;
        SendStatus(m_paused != 0);
        break;
    case 3:
        // With target 120, the Update that counts frame 120 pauses. A target already passed pauses
        // at the next Update.
        if (m_frameCount >= m_targetFrame)
        {
            // A program whose viewer has left is not stopped for nobody.
            m_paused = HasViewer() ? 1 : 0;
            m_pending = 0;
        }
        break;
    case 4:
    {
        std::vector<u8> report;
        report.reserve(MemoryReportReserve);
        WriteMemoryReport(report);
        SendData(report.data(), u32(report.size()));
        m_pending = 0;
        SendStatus(m_paused != 0);
        break;
    }
    default:
        dbBreak();
        m_pending = 0;
        break;
    }

    bool ranToFrame = false;
    // States 1, 2 and 4 end the loop even while paused, so a paused program runs one more frame,
    // answers in the next Update and then stops here again. Later commands stay queued meanwhile,
    // which keeps replies in the order of the requests.
    while ((m_pending == 0 || m_pending == 3) && (m_paused || !m_viewer->commands.empty()) && !ranToFrame)
    {
        if (!m_viewer->commands.empty())
        {
            const ProfilerCommand command = m_viewer->commands.front();
            m_viewer->commands.pop_front();
            ActOn(command.command, command.argument, ranToFrame);
        }
        if (m_paused)
            PollConnection(m_viewer->commands.empty() ? PausedWaitMs : 0);
    }
}
