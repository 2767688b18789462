#pragma once
// A message pipe between two processes of one user: one side opens it as server, the other as
// client, and each side exchanges whole messages. Beneath it lies a Unix domain socket of message
// type (SOCK_SEQPACKET) in a private folder (mode 0700) named after the pipe; a server accepts only
// peers of its own user and a client talks only to a server of its own user. A socket's address
// holds 107 bytes: where the socket's full name is longer (a long runtime folder), both sides
// reach it through their descriptor of its folder, so the folder's place never depends on its length.
//
// A read whose buffer is shorter than the message gives the message in pieces, reporting "more data"
// until the last piece. Messages are capped at MaxMessageSize bytes both ways: a larger one is an
// error, never an allocation at the peer's will. Nothing here throws or raises SIGPIPE.
#include "core/Types.h"

#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

class NamedPipe
{
public:
    enum Mode : int
    {
        Mode_Server = 0,
        Mode_Client = 1,
    };

    // The largest message, type code included, that is written or received.
    static constexpr u32 MaxMessageSize = 64 * 1024;
    static constexpr u32 WaitForever = 0xFFFFFFFF;
    // How long a client waits for a busy pipe (one that exists but is serving another client).
    static constexpr u32 BusyWaitMs = 2000;

    // path: "\\.\pipe\<name>", or "\\<host>\pipe\<name>" for a client given a host. Nothing opened.
    NamedPipe(const char* name, int mode, const char* serverHost = nullptr);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Server: creates the pipe, which clients may open from then on. Client: opens an existing
    // pipe, waiting up to BusyWaitMs while it is busy; a missing pipe fails at once. False when
    // already open, for the remote form, or on failure; GetErrorText then says why.
    bool Open();
    // Why the last Open failed, naming the pipe's folder where it was at fault; empty after a success.
    const std::string& GetErrorText() const { return m_errorText; }
    // Whether the last Open failed because the pipe's folder is there but not this user's alone
    // (another user's, a link, open to others): a name that someone else holds.
    bool IsFolderHeld() const { return m_folderHeld; }
    // The folder that holds the pipe's folder, in place of the runtime folder (empty: the usual
    // one); for the next Open. A client is told it through its XDG_RUNTIME_DIR.
    void SetBaseFolder(const std::string& folder);
    // Whether the open server made its pipe's folder (and so removes it at Close).
    bool MadeFolder() const { return m_folderMade; }
    // Server: waits without limit for a client. Client: marks connected.
    bool Connect();
    // Server: takes a waiting client, or leaves the pipe connecting.
    bool BeginConnect();
    // Waits up to timeoutMs for a connecting server. A time-out gives true with connected false.
    bool WaitConnect(bool& connected, u32 timeoutMs);
    // Whether a message (or the rest of one) is waiting; false when the pipe failed or the peer left.
    bool Peek(bool& dataAvailable);
    // As Peek, waiting up to timeoutMs for a message or the peer's end when none is waiting yet.
    bool WaitForData(bool& dataAvailable, u32 timeoutMs);
    // One message of 1 to MaxMessageSize bytes; anything short of the whole message is a failure.
    bool Write(const void* data, u32 length);
    // One piece of the current message: moreData is set when the message goes on beyond this piece
    // (bytesRead is then length). Waits for a message when none is under way.
    bool Read(void* buffer, u32 length, u32& bytesRead, bool& moreData);
    // Drops unread messages, disconnects and closes. The pipe may be opened again.
    void Close();

    const char* GetPath() const { return m_path.c_str(); }
    int GetMode() const { return m_mode; }
    bool IsOpen() const { return m_fd >= 0 || m_listenFd >= 0; }
    bool IsConnected() const { return m_bConnected; }
    // The process at the other end of a connected pipe, as the system saw it connect.
    bool GetPeerProcessId(pid_t& pid) const;

    // The folder that holds the socket of a pipe name: "<base, else XDG_RUNTIME_DIR, else
    // /tmp>/es-pipe-<uid>-<name>", with the name's characters other than letters, digits, '.', '_'
    // and '-' as "%XX". Empty when no folder can hold the name; `why` then says so, naming the folder.
    static std::string GetSocketFolder(const char* name, std::string* why = nullptr,
                                       const std::string& base = std::string());
    // The socket's name in that folder.
    static constexpr const char* SocketName = "pipe";
    // Test seam: the user whose peers servers accept (the process's own by default; -1 restores it).
    static void SetAcceptedPeerUser(uid_t user);

private:
    class BusyGuard;

    bool OpenServer();
    bool OpenClient();
    // Notes why Open failed (warning unless quiet) and gives false.
    bool Refuse(const std::string& why, bool quiet = false);
    // Takes one waiting client when there is one; 1 connected, 0 none waiting, -1 failure.
    int AcceptOne();
    bool ReceiveNext();
    void CloseListener();

    std::string m_path;
    int m_mode;
    std::string m_name;
    bool m_remote = false;
    int m_fd = -1;
    bool m_bConnected = false;
    int m_listenFd = -1;
    bool m_bConnecting = false;
    std::string m_baseFolder;
    bool m_folderHeld = false;
    // The open server's folder: its name, its descriptor and whether this server made it.
    std::string m_socketFolder;
    int m_folderFd = -1;
    bool m_folderMade = false;
    ino_t m_socketInode = 0;
    std::string m_errorText;
    // The message being read in pieces and how much of it was handed out.
    std::vector<u8> m_message;
    u32 m_messageSize = 0;
    u32 m_messageOffset = 0;
    std::atomic<bool> m_busy{false};
};

// A received message: a 4-byte type code (little-endian, as the writer's memory holds it) and the
// body that follows it. The pipe's message boundary gives the length.
class NamedPipeMsg
{
public:
    // Writes the type and body, already serialised together, as one message.
    static bool Send(NamedPipe& pipe, const void* message, u32 length);
    // Reads one whole message; false (and an empty body) on failure or a message under 4 bytes.
    static bool Receive(NamedPipe& pipe, NamedPipeMsg& out);

    u32 GetType() const { return m_type; }
    u32 GetMessageSize() const { return u32(m_body.size()); }
    const u8* GetData() const { return m_body.data(); }

    // Whether the message is a T: its type is T::MSG_TYPE and its body is sizeof(T) bytes.
    template <class T> bool Is() const { return T::MSG_TYPE == m_type && sizeof(T) == m_body.size(); }
    // Copies the body into out; asking for another type or size is a programming error (false).
    template <class T> bool Get(T& out) const;

private:
    u32 m_type = 0;
    std::vector<u8> m_body;
};

#include "core/Debug.h"

#include <cstring>
#include <type_traits>

template <class T> bool NamedPipeMsg::Get(T& out) const
{
    static_assert(std::is_trivially_copyable_v<T>, "a pipe message is a plain record");
    const NamedPipeMsg& msg = *this;
    dbAssert(T::MSG_TYPE == msg.GetType());
    dbAssert(sizeof(T) == msg.GetMessageSize());
    if (!Is<T>())
        return false;
    memcpy(&out, m_body.data(), sizeof(T));
    return true;
}
