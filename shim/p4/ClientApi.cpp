/*
 * Ties a client to the in-process server registered under its port and passes each command on to
 * it, with the output going to the ClientUser. Init has to succeed before Run can reach a server.
 * The held server pointer is the whole connection state: a refused Init, a drop during a command
 * and Final each leave it null.
 */
#include "p4/ClientApi.h"

#include "p4/ScriptedServer.h"

namespace p4
{
void ClientUser::OutputInfo(char, const char*) {}
void ClientUser::OutputText(const char*, int) {}
void ClientUser::OutputError(const char*) {}
void ClientUser::InputData(std::string* buffer, Error*)
{
    if (buffer)
        buffer->clear();
}

ClientApi::ClientApi() = default;
ClientApi::~ClientApi() = default;

void ClientApi::Init(Error* error)
{
    m_server.reset();
    std::shared_ptr<ScriptedServer> server = ScriptedServer::Find(m_port);
    if (!server || !server->AcceptsConnection() || !server->Connect())
    {
        ++m_errors;
        if (error)
            error->Set("Connect to server failed; check $P4PORT.\nTCP connect to " + m_port + " failed.");
        return;
    }
    m_server = std::move(server);
}

int ClientApi::Final(Error* error)
{
    if (error)
        error->Clear();
    m_server.reset();
    return m_errors;
}

void ClientApi::SetArgv(int argc, char* const* argv)
{
    m_args.clear();
    for (int i = 0; i < argc; ++i)
        m_args.emplace_back(argv[i] ? argv[i] : "");
}

void ClientApi::Run(const char* command, ClientUser* user)
{
    ClientUser none;
    ClientUser& output = user ? *user : none;
    std::vector<std::string> args;
    // The swap takes the arguments before the connection is checked, so a failed run uses them up
    // too.
    args.swap(m_args);
    if (!m_server)
    {
        ++m_errors;
        output.OutputError("Connection lost.");
        return;
    }
    if (!m_server->Run(m_client, m_user, command ? command : "", args, output))
    {
        // The server went away during the command: the client is dropped from now on.
        ++m_errors;
        // Later commands now answer "Connection lost." until another Init succeeds.
        m_server.reset();
        output.OutputError("Partner exited unexpectedly.");
    }
}
} // namespace p4
