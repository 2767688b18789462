#include "platform/NamedPipe.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "platform/PrivateFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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

std::string BaseFolder(const std::string& chosen)
{
    if (!chosen.empty())
        return chosen;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

// Room beside the socket in its folder for the name it is bound under first.
constexpr size_t EntryRoom = 32;

// The folder of a pipe, open (O_PATH) when it is a folder of this user's alone: a folder that
// another user made (or could change) in a shared place could put a stranger's server behind our
// pipe name. -1 with `why` naming the folder otherwise; `missing` tells a folder that is not there,
// `held` one that is there but not this user's alone. A server's folder gets the owner's rights
// whatever the umask.
int OpenPrivateFolder(const std::string& folder, bool create, bool& made, bool& missing, bool& held,
                      std::string& why)
{
    made = false;
    missing = false;
    held = false;
    if (create)
    {
        made = mkdir(folder.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
        {
            why = "the folder '" + folder + "' could not be made: " + strerror(errno);
            return -1;
        }
    }
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        struct stat link;
        missing = error == ENOENT;
        held = error == ENOTDIR || error == ELOOP;
        if (held)
            why = "the folder '" + folder + "' is not private to this user: it is " +
                  (lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? "a link" : "not a folder");
        else
            why = "the folder '" + folder + "' could not be opened: " + strerror(error);
        return -1;
    }
    struct stat info;
    std::string fault;
    if (fstat(fd, &info) != 0)
        fault = strerror(errno);
    else if (!S_ISDIR(info.st_mode))
        fault = "it is not a folder";
    else if (info.st_uid != geteuid())
        StlExString::Format(fault, "it belongs to user %u", unsigned(info.st_uid));
    else if ((info.st_mode & 077) != 0)
        StlExString::Format(fault, "others may use it (mode %04o)", unsigned(info.st_mode & 07777));
    if (!fault.empty())
    {
        held = true;
        why = "the folder '" + folder + "' is not private to this user: " + fault;
        close(fd);
        return -1;
    }
    if (create && !PrivateFolder::GiveOwnerRights(fd))
    {
        why = "the folder '" + folder + "' could not be given its owner's rights: " + strerror(errno);
        if (made)
            PrivateFolder::RemoveIfSame(folder, fd);
        made = false;
        close(fd);
        return -1;
    }
    return fd;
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

// The address of an entry of the pipe's folder (open as folderFd): its full name where that fits,
// as an older program of the other side finds it; else the entry through this process's
// descriptor of the folder, which is short whatever the folder's length.
bool EntryAddress(sockaddr_un& address, int folderFd, const std::string& folder, const char* entry,
                  std::string& why)
{
    const std::string path = folder + "/" + entry;
    if (FillAddress(address, path))
        return true;
    std::string viaFolder;
    StlExString::Format(viaFolder, "/proc/self/fd/%d", folderFd);
    struct stat seen, opened;
    if (stat(viaFolder.c_str(), &seen) != 0 || fstat(folderFd, &opened) != 0 ||
        seen.st_dev != opened.st_dev || seen.st_ino != opened.st_ino ||
        !FillAddress(address, viaFolder + "/" + entry))
    {
        StlExString::Format(why,
                            "the socket '%s' in the folder '%s' has a full name of %zu bytes, more than a "
                            "socket's address holds (%zu), and '%s' cannot stand in for its folder",
                            entry, folder.c_str(), path.size(), sizeof address.sun_path - 1,
                            viaFolder.c_str());
        return false;
    }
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

std::string NamedPipe::GetSocketFolder(const char* name, std::string* why, const std::string& base)
{
    if (why)
        why->clear();
    if (!name || !name[0])
    {
        if (why)
            *why = "a pipe needs a name";
        return std::string();
    }
    std::string leaf;
    StlExString::Format(leaf, "es-pipe-%u-", unsigned(geteuid()));
    for (const char* p = name; *p; ++p)
    {
        if (IsPlainNameChar(*p))
            leaf += *p;
        else
            StlExString::AppendFormat(leaf, "%%%02X", unsigned(u8(*p)));
    }
    const std::string folder = BaseFolder(base) + "/" + leaf;
    if (leaf.size() > NAME_MAX)
    {
        if (why)
            StlExString::Format(
                *why,
                "the folder '%s' cannot be made: its name is %zu bytes, more than the %d a name may have",
                folder.c_str(), leaf.size(), NAME_MAX);
        return std::string();
    }
    if (folder.size() + EntryRoom >= PATH_MAX)
    {
        if (why)
            StlExString::Format(*why,
                                "the folder '%s' cannot be made: its full name is %zu bytes, and with its "
                                "socket it would pass the %d a full name may have",
                                folder.c_str(), folder.size(), PATH_MAX - 1);
        return std::string();
    }
    return folder;
}

void NamedPipe::SetAcceptedPeerUser(uid_t user)
{
    s_acceptedPeerUser.store(user == uid_t(-1) ? -1 : long(user), std::memory_order_relaxed);
}

void NamedPipe::SetBaseFolder(const std::string& folder)
{
    m_baseFolder = folder;
}

bool NamedPipe::Open()
{
    if (IsOpen())
        return false;
    m_folderHeld = false;
    if (m_mode == Mode_Server)
        return OpenServer();
    if (m_mode == Mode_Client)
        return OpenClient();
    return false;
}

bool NamedPipe::Refuse(const std::string& why, bool quiet)
{
    // One line naming the pipe and folders: shown escaped.
    m_errorText =
        StlExString::FormatShown("cannot %s the pipe '%s': %s", m_mode == Mode_Server ? "create" : "open",
                                 m_name.c_str(), why.c_str());
    if (!quiet)
        dbWarningf("NAMEDPIPE -- %s", m_errorText.c_str());
    return false;
}

bool NamedPipe::OpenServer()
{
    std::string why;
    const std::string folder = GetSocketFolder(m_name.c_str(), &why, m_baseFolder);
    if (folder.empty())
        return Refuse(why);
    bool made = false, missing = false;
    const int dir = OpenPrivateFolder(folder, true, made, missing, m_folderHeld, why);
    if (dir < 0)
        return Refuse(why);

    // Bound under a temporary name and moved into place, so that a client never sees the name
    // missing while an earlier server's socket is replaced.
    std::string temporary;
    StlExString::Format(temporary, "pipe.%d.%u", int(getpid()), s_bindCounter.fetch_add(1));
    sockaddr_un address;
    int fd = -1;
    struct stat info;
    if (EntryAddress(address, dir, folder, temporary.c_str(), why))
    {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        unlinkat(dir, temporary.c_str(), 0);
        // A client needs to write the socket: its owner has that right whatever the umask.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, ListenBacklog) != 0 ||
            fstatat(dir, temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            ((info.st_mode & 0600) != 0600 && fchmodat(dir, temporary.c_str(), 0600, 0) != 0) ||
            renameat(dir, temporary.c_str(), dir, SocketName) != 0)
        {
            why = "its socket could not be made in the folder '" + folder + "': " + strerror(errno);
            unlinkat(dir, temporary.c_str(), 0);
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
    {
        // A folder made for nothing is not left behind.
        if (made)
            PrivateFolder::RemoveIfSame(folder, dir);
        close(dir);
        return Refuse(why);
    }
    m_errorText.clear();
    m_listenFd = fd;
    m_folderFd = dir;
    m_folderMade = made;
    m_socketFolder = folder;
    m_socketInode = info.st_ino;
    m_bConnected = false;
    m_bConnecting = false;
    return true;
}

bool NamedPipe::OpenClient()
{
    if (m_remote)
        return Refuse("pipes on another machine are not supported: '" + m_path + "'");
    std::string why;
    const std::string folder = GetSocketFolder(m_name.c_str(), &why, m_baseFolder);
    if (folder.empty())
        return Refuse(why);
    bool made = false, missing = false;
    const int dir = OpenPrivateFolder(folder, false, made, missing, m_folderHeld, why);
    // No folder is no server yet: the caller may try again, unwarned.
    if (dir < 0)
        return Refuse(missing ? "no server has made its folder '" + folder + "'" : why, missing);
    sockaddr_un address;
    if (!EntryAddress(address, dir, folder, SocketName, why))
    {
        close(dir);
        return Refuse(why);
    }

    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
        {
            why = strerror(errno);
            close(dir);
            return Refuse(why);
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            close(dir);
            uid_t server = 0;
            if (!PeerUser(fd, server) || server != geteuid())
            {
                close(fd);
                return Refuse("the server of '" + m_path + "' belongs to another user");
            }
            SetBlocking(fd, true);
            m_errorText.clear();
            m_fd = fd;
            m_bConnected = false;
            m_messageSize = 0;
            m_messageOffset = 0;
            return true;
        }
        int error = errno;
        close(fd);
        // A name without a listening server, or a server with a client waiting already, is busy.
        // Neither a missing nor a busy pipe is warned of: the caller decides what it means.
        bool busy = error == ECONNREFUSED || error == EAGAIN;
        if (!busy || ElapsedMs(start) >= BusyWaitMs)
        {
            close(dir);
            StlExString::Format(why, "no server took the socket in the folder '%s': %s", folder.c_str(),
                                strerror(error));
            return Refuse(why, true);
        }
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
    if (m_folderFd >= 0)
    {
        // Only our own socket, in the folder we opened whatever its name leads to now: a later
        // server may have taken the socket's name since. Only a folder this server made goes, and
        // only while its name still leads to it: in a shared runtime folder another user may have
        // put a folder of theirs in its place.
        struct stat info;
        if (fstatat(m_folderFd, SocketName, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == m_socketInode)
            unlinkat(m_folderFd, SocketName, 0);
        if (m_folderMade)
            PrivateFolder::RemoveIfSame(m_socketFolder, m_folderFd);
        close(m_folderFd);
        m_folderFd = -1;
        m_folderMade = false;
        m_socketFolder.clear();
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
