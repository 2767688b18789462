#pragma once
// The revision-control client library as the tools call it: a client connects to a server named by
// its port, runs one command at a time with an argument list, and hands the command's output to a
// ClientUser as information, text and error lines; a command that reads a form asks the ClientUser
// for it. Behind it stands ScriptedServer (p4/ScriptedServer.h), an in-process server that keeps
// depot state, so that the tools' flows run for real on any machine.
#include <memory>
#include <string>
#include <vector>

namespace p4
{
class ScriptedServer;

class Error
{
public:
    void Clear() { m_text.clear(); }
    bool Test() const { return !m_text.empty(); }
    void Set(const std::string& text) { m_text = text; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Receives one command's output. The defaults drop it.
class ClientUser
{
public:
    virtual ~ClientUser() = default;
    // An information line; level is '0' for a top-level line.
    virtual void OutputInfo(char level, const char* data);
    virtual void OutputText(const char* data, int length);
    // An error or warning line.
    virtual void OutputError(const char* data);
    // The form text of a command run with "-i".
    virtual void InputData(std::string* buffer, Error* error);
};

class ClientApi
{
public:
    ClientApi();
    ~ClientApi();
    ClientApi(const ClientApi&) = delete;
    ClientApi& operator=(const ClientApi&) = delete;

    void SetPort(const char* port) { m_port = port ? port : ""; }
    void SetClient(const char* client) { m_client = client ? client : ""; }
    void SetUser(const char* user) { m_user = user ? user : ""; }
    const std::string& GetPort() const { return m_port; }
    const std::string& GetClient() const { return m_client; }
    const std::string& GetUser() const { return m_user; }

    // Connects to the server of the port; the error is set when there is none or it refuses.
    void Init(Error* error);
    // Ends the session; returns the number of errors seen on the connection.
    int Final(Error* error);
    // True when there is no connection (never made, refused, or lost).
    bool Dropped() const { return m_server == nullptr; }

    void SetArgv(int argc, char* const* argv);
    // Runs a command with the arguments last set, which are then cleared.
    void Run(const char* command, ClientUser* user);

private:
    std::string m_port;
    std::string m_client = "ws";
    std::string m_user = "artist";
    std::shared_ptr<ScriptedServer> m_server;
    std::vector<std::string> m_args;
    int m_errors = 0;
};
} // namespace p4
