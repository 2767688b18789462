#include "platform/NamedPipe.h"

#include "core/Debug.h"
#include "core/StlExString.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr u32 DrainPieceSize = 1024;
constexpr u32 ReceivePieceSize = 1024;
constexpr u32 BusyRetryMs = 5;
// One connection may wait to be taken; later clients find the pipe busy, as with one instance.
constexpr int ListenBacklog = 0;

std::atomic<long> s_acceptedPeerUser{-1};
std::atomic<u32> s_bindCounter{0};

uid_t AcceptedPeerUser()
{
    long user = s_acceptedPeerUser.load(std::memory_order_relaxed);
    return user < 0 ? geteuid() : uid_t(user);
}

bool IsPlainNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

const char* BaseFolder()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

// The folder must be ours alone: a folder that another user made (or could change) in a shared
// place could put a stranger's server behind our pipe name.
bool EnsurePrivateFolder(const std::string& folder, bool create)
{
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        dbWarningf("NAMEDPIPE -- cannot create folder '%s': %s", folder.c_str(), strerror(errno));
        return false;
    }
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    {
        dbWarningf("NAMEDPIPE -- folder '%s' is not private to this user", folder.c_str());
        return false;
    }
    return true;
}

bool FillAddress(sockaddr_un& address, const std::string& path)
{
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerCredentials(int fd, ucred& credentials)
{
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials;
}

bool PeerUser(int fd, uid_t& user)
{
    ucred credentials{};
    if (!PeerCredentials(fd, credentials))
        return false;
    user = credentials.uid;
    return true;
}

void SetBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

u32 ElapsedMs(std::chrono::steady_clock::time_point since)
{
    auto elapsed = std::chrono::steady_clock::now() - since;
    return u32(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}
} // namespace

// A read or write issued while another runs on the same pipe is refused, not queued.
class NamedPipe::BusyGuard
{
public:
    explicit BusyGuard(NamedPipe& pipe) : m_pipe(pipe), m_taken(!pipe.m_busy.exchange(true)) {}
    ~BusyGuard()
    {
        if (m_taken)
            m_pipe.m_busy.store(false);
    }
    bool Taken() const { return m_taken; }

private:
    NamedPipe& m_pipe;
    bool m_taken;
};

NamedPipe::NamedPipe(const char* name, int mode, const char* serverHost)
    : m_mode(mode), m_name(name ? name : "")
{
    dbAssert(name != nullptr);
    if (mode == Mode_Client && serverHost && serverHost[0])
    {
        StlExString::Format(m_path, "\\\\%s\\pipe\\%s", serverHost, m_name.c_str());
        m_remote = strcmp(serverHost, ".") != 0;
    }
    else
        StlExString::Format(m_path, "\\\\.\\pipe\\%s", m_name.c_str());
}

NamedPipe::~NamedPipe()
{
    Close();
}

std::string NamedPipe::GetSocketFolder(const char* name)
{
    if (!name || !name[0])
        return std::string();
    std::string folder;
    StlExString::Format(folder, "%s/es-pipe-%u-", BaseFolder(), unsigned(geteuid()));
    for (const char* p = name; *p; ++p)
    {
        if (IsPlainNameChar(*p))
            folder += *p;
        else
            StlExString::AppendFormat(folder, "%%%02X", unsigned(u8(*p)));
    }
    // Room for "/pipe" and a temporary name beside it inside a socket address.
    if (folder.size() + 32 >= sizeof(sockaddr_un::sun_path))
        return std::string();
    return folder;
}

void NamedPipe::SetAcceptedPeerUser(uid_t user)
{
    s_acceptedPeerUser.store(user == uid_t(-1) ? -1 : long(user), std::memory_order_relaxed);
}

bool NamedPipe::Open()
{
    if (IsOpen())
        return false;
    if (m_mode == Mode_Server)
        return OpenServer();
    if (m_mode == Mode_Client)
        return OpenClient();
    return false;
}

bool NamedPipe::OpenServer()
{
    std::string folder = GetSocketFolder(m_name.c_str());
    if (folder.empty())
    {
        dbWarningf("NAMEDPIPE -- unusable pipe name '%s'", m_name.c_str());
        return false;
    }
    if (!EnsurePrivateFolder(folder, true))
        return false;

    // Bound under a temporary name and moved into place, so that a client never sees the name
    // missing while an earlier server's socket is replaced.
    std::string path = folder + "/" + SocketName;
    std::string temporary;
    StlExString::Format(temporary, "%s/pipe.%d.%u", folder.c_str(), int(getpid()),
                        s_bindCounter.fetch_add(1));
    sockaddr_un address;
    if (!FillAddress(address, temporary))
        return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    unlink(temporary.c_str());
    struct stat info;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, ListenBacklog) != 0 || stat(temporary.c_str(), &info) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0)
    {
        dbWarningf("NAMEDPIPE -- cannot create pipe '%s': %s", m_path.c_str(), strerror(errno));
        unlink(temporary.c_str());
        close(fd);
        return false;
    }
    m_listenFd = fd;
    m_socketPath = path;
    m_socketInode = info.st_ino;
    m_bConnected = false;
    m_bConnecting = false;
    return true;
}

bool NamedPipe::OpenClient()
{
    if (m_remote)
    {
        dbWarningf("NAMEDPIPE -- pipes on another machine are not supported: '%s'", m_path.c_str());
        return false;
    }
    std::string folder = GetSocketFolder(m_name.c_str());
    sockaddr_un address;
    if (folder.empty() || !FillAddress(address, folder + "/" + SocketName))
    {
        dbWarningf("NAMEDPIPE -- unusable pipe name '%s'", m_name.c_str());
        return false;
    }
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    if (!EnsurePrivateFolder(folder, false))
        return false;

    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            uid_t server = 0;
            if (!PeerUser(fd, server) || server != geteuid())
            {
                dbWarningf("NAMEDPIPE -- the server of '%s' belongs to another user", m_path.c_str());
                close(fd);
                return false;
            }
            SetBlocking(fd, true);
            m_fd = fd;
            m_bConnected = false;
            m_messageSize = 0;
            m_messageOffset = 0;
            return true;
        }
        int error = errno;
        close(fd);
        // A name without a listening server, or a server with a client waiting already, is busy.
        bool busy = error == ECONNREFUSED || error == EAGAIN;
        if (!busy || ElapsedMs(start) >= BusyWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(BusyRetryMs));
    }
}

bool NamedPipe::Connect()
{
    dbAssert(!m_bConnecting);
    dbAssert(!m_bConnected);
    if (!BeginConnect())
        return false;
    bool connected = false;
    return WaitConnect(connected, WaitForever);
}

int NamedPipe::AcceptOne()
{
    for (;;)
    {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
                return 0;
            return -1;
        }
        uid_t peer = 0;
        if (!PeerUser(fd, peer) || peer != AcceptedPeerUser())
        {
            dbWarningf("NAMEDPIPE -- refused a client of another user on '%s'", m_path.c_str());
            close(fd);
            continue;
        }
        SetBlocking(fd, true);
        m_fd = fd;
        m_bConnecting = false;
        m_bConnected = true;
        // The name stays, so that further clients find the pipe busy rather than missing.
        close(m_listenFd);
        m_listenFd = -1;
        return 1;
    }
}

bool NamedPipe::BeginConnect()
{
    if (m_mode == Mode_Client)
    {
        m_bConnected = m_fd >= 0;
        return m_bConnected;
    }
    dbAssert(m_listenFd >= 0 || m_bConnected);
    if (m_bConnected)
        return true;
    if (m_listenFd < 0)
        return false;
    int result = AcceptOne();
    if (result < 0)
        return false;
    m_bConnecting = result == 0;
    return true;
}

bool NamedPipe::WaitConnect(bool& connected, u32 timeoutMs)
{
    connected = m_bConnected;
    if (m_mode == Mode_Client || m_bConnected)
        return true;
    dbAssert(m_bConnecting);
    if (!m_bConnecting || m_listenFd < 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        int wait = -1;
        if (timeoutMs != WaitForever)
        {
            u32 elapsed = ElapsedMs(start);
            if (elapsed >= timeoutMs)
                return true;
            wait = int(std::min<u32>(timeoutMs - elapsed, 0x7FFFFFFF));
        }
        pollfd entry{m_listenFd, POLLIN, 0};
        int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0)
        {
            int result = AcceptOne();
            if (result < 0)
                return false;
            if (result > 0)
            {
                connected = true;
                return true;
            }
        }
    }
}

bool NamedPipe::Peek(bool& dataAvailable)
{
    dataAvailable = false;
    BusyGuard guard(*this);
    if (!guard.Taken() || m_fd < 0)
        return false;
    if (m_messageOffset < m_messageSize)
    {
        dataAvailable = true;
        return true;
    }
    u8 bytes[8];
    ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
    {
        dataAvailable = true;
        return true;
    }
    // 0 is the peer's end: empty messages are never written.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool NamedPipe::WaitForData(bool& dataAvailable, u32 timeoutMs)
{
    dataAvailable = false;
    {
        BusyGuard guard(*this);
        if (!guard.Taken() || m_fd < 0)
            return false;
        // A message, the peer's end and a failure all end the wait; the peek below tells them apart.
        pollfd entry{m_fd, POLLIN, 0};
        if (m_messageOffset < m_messageSize)
        {
            dataAvailable = true;
            return true;
        }
        const int ready = poll(&entry, 1, int(std::min<u32>(timeoutMs, 0x7FFFFFFF)));
        if (ready < 0 && errno != EINTR)
            return false;
        // Readable with the peer still there is a message (empty ones are never written): no peek
        // needed, one call less for every message of a long burn.
        if (ready > 0 && entry.revents == POLLIN)
        {
            dataAvailable = true;
            return true;
        }
    }
    return Peek(dataAvailable);
}

bool NamedPipe::Write(const void* data, u32 length)
{
    dbAssert(m_fd >= 0);
    BusyGuard guard(*this);
    if (!guard.Taken() || m_fd < 0 || (!data && length != 0))
        return false;
    if (length == 0 || length > MaxMessageSize)
    {
        dbWarningf("NAMEDPIPE -- a message of %u bytes cannot be written to '%s' (1 to %u bytes)", length,
                   m_path.c_str(), MaxMessageSize);
        return false;
    }
    ssize_t sent;
    do
        sent = send(m_fd, data, length, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A message is written whole or not at all; a short count would cut it, so it is a failure.
    return sent == ssize_t(length);
}

bool NamedPipe::ReceiveNext()
{
    m_messageSize = 0;
    m_messageOffset = 0;
    // One buffer of the largest message, made once: a message arrives in one call, and its size
    // never decides an allocation.
    if (m_message.size() != MaxMessageSize)
        m_message.resize(MaxMessageSize);
    ssize_t size;
    do
        size = recv(m_fd, m_message.data(), m_message.size(), MSG_TRUNC);
    while (size < 0 && errno == EINTR);
    if (size <= 0)
        return false;
    if (size_t(size) > MaxMessageSize)
    {
        dbWarningf("NAMEDPIPE -- dropped a message of %zd bytes on '%s' (limit %u)", size, m_path.c_str(),
                   MaxMessageSize);
        return false;
    }
    m_messageSize = u32(size);
    return true;
}

bool NamedPipe::Read(void* buffer, u32 length, u32& bytesRead, bool& moreData)
{
    bytesRead = 0;
    moreData = false;
    dbAssert(m_fd >= 0);
    BusyGuard guard(*this);
    if (!guard.Taken() || m_fd < 0 || (!buffer && length != 0))
        return false;
    if (m_messageOffset >= m_messageSize && !ReceiveNext())
        return false;
    u32 remaining = m_messageSize - m_messageOffset;
    u32 piece = std::min(remaining, length);
    if (piece)
        memcpy(buffer, m_message.data() + m_messageOffset, piece);
    m_messageOffset += piece;
    bytesRead = piece;
    moreData = m_messageOffset < m_messageSize;
    if (!moreData)
        m_messageSize = m_messageOffset = 0;
    return true;
}

bool NamedPipe::GetPeerProcessId(pid_t& pid) const
{
    pid = 0;
    if (m_fd < 0)
        return false;
    ucred credentials{};
    if (!PeerCredentials(m_fd, credentials))
        return false;
    pid = credentials.pid;
    return pid > 0;
}

void NamedPipe::CloseListener()
{
    if (m_listenFd >= 0)
    {
        close(m_listenFd);
        m_listenFd = -1;
    }
    if (!m_socketPath.empty())
    {
        // Only our own socket: a later server may have taken the name since.
        struct stat info;
        if (lstat(m_socketPath.c_str(), &info) == 0 && info.st_ino == m_socketInode)
            unlink(m_socketPath.c_str());
        rmdir(m_socketPath.substr(0, m_socketPath.rfind('/')).c_str());
        m_socketPath.clear();
    }
}

void NamedPipe::Close()
{
    if (m_fd >= 0)
    {
        bool waiting = false;
        while (Peek(waiting) && waiting)
        {
            u8 piece[DrainPieceSize];
            u32 bytes = 0;
            bool more = false;
            if (!Read(piece, sizeof piece, bytes, more))
                break;
        }
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_fd = -1;
    }
    CloseListener();
    m_bConnected = false;
    m_bConnecting = false;
    m_messageSize = 0;
    m_messageOffset = 0;
}

bool NamedPipeMsg::Send(NamedPipe& pipe, const void* message, u32 length)
{
    return pipe.Write(message, length);
}

bool NamedPipeMsg::Receive(NamedPipe& pipe, NamedPipeMsg& out)
{
    out.m_body.clear();
    u8 type[4];
    u32 bytes = 0;
    bool more = false;
    // A message under 4 bytes arrives whole in this read, so nothing of it is left behind.
    if (!pipe.Read(type, sizeof type, bytes, more) || bytes != sizeof type)
        return false;
    while (more)
    {
        u8 piece[ReceivePieceSize];
        if (!pipe.Read(piece, sizeof piece, bytes, more))
        {
            out.m_body.clear();
            return false;
        }
        dbAssert(!more || bytes == sizeof piece);
        out.m_body.insert(out.m_body.end(), piece, piece + bytes);
    }
    memcpy(&out.m_type, type, sizeof type);
    return true;
}
