#pragma once
// An in-process revision-control server, registered under a port, that keeps depot state: files
// with revisions, contents, type and head action; the revision each client file has; files opened
// per changelist; pending changelists; files other users hold open or locked. Commands act on the
// client's files on disk (sync writes them read-only, edit makes them writable, delete removes
// them, revert restores them). A test script can fail the next run of a command with an error line
// and drop the connection after a number of commands.
#include "p4/ClientApi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace p4
{
class ScriptedServer
{
public:
    struct DepotFile
    {
        std::string path; // the client path as first given
        std::vector<std::string> revisions;
        std::string type = "text";
        bool deletedAtHead = false;
        int haveRevision = 0;
        // Another user's hold on the file.
        std::string otherAction;
        bool otherLock = false;
    };
    struct Opened
    {
        std::string path;
        int change = 0; // 0 the default changelist
        std::string action;
    };
    struct Change
    {
        int number = 0;
        std::string client;
        std::string user;
        std::string description;
    };
    struct Output
    {
        std::vector<std::string> info;
        std::vector<std::string> errors;
    };

    // Registers a server under the port, replacing one registered before; Unregister removes it.
    static std::shared_ptr<ScriptedServer> Register(const std::string& port);
    static void Unregister(const std::string& port);
    static std::shared_ptr<ScriptedServer> Find(const std::string& port);

    // Depot set-up: a file at revision 1 (the client has none of it).
    void AddDepotFile(const std::string& path, const std::string& content, const std::string& type = "text");
    void SubmitRevision(const std::string& path, const std::string& content);
    void DeleteAtHead(const std::string& path);
    void SetHaveRevision(const std::string& path, int revision);
    void HoldByOtherUser(const std::string& path, const std::string& action, bool lock);

    // Scripts.
    void RefuseConnections(bool refuse) { m_refuse = refuse; }
    // The next run of the command answers with this error line alone and changes nothing.
    void FailNext(const std::string& command, const std::string& errorLine);
    // The connection drops after this many further commands (0: the next command finds it gone).
    void DropAfter(int commands) { m_dropAfter = commands; }
    bool AcceptsConnection() const { return !m_refuse; }

    // State, for tests.
    const DepotFile* FindFile(const std::string& path) const;
    const Opened* FindOpened(const std::string& path) const;
    const std::vector<Change>& PendingChanges() const { return m_changes; }
    const std::vector<std::string>& CommandLog() const { return m_log; }
    const std::string& LastForm() const { return m_lastForm; }
    int ConnectionCount() const { return m_connections; }

    // Used by ClientApi. False when the connection dropped before the command.
    bool Connect();
    bool Run(const std::string& client, const std::string& user, const std::string& command,
             const std::vector<std::string>& args, ClientUser& output);

private:
    using Handler = void (ScriptedServer::*)(const std::vector<std::string>&, Output&);
    static Handler FindHandler(const std::string& command);
    static std::string Key(const std::string& path);
    DepotFile* File(const std::string& path);
    Opened* OpenedFile(const std::string& path);
    Change* FindChange(int number);
    bool ParseChangeArg(const std::string& text, int& change) const;

    void Change_(const std::string& client, const std::string& user, const std::vector<std::string>& args,
                 ClientUser& user_, Output& out);
    void Changes(const std::vector<std::string>& args, Output& out);
    void OpenedCmd(const std::vector<std::string>& args, Output& out);
    void Revert(const std::vector<std::string>& args, Output& out);
    void Edit(const std::vector<std::string>& args, Output& out);
    void Add(const std::vector<std::string>& args, Output& out);
    void Delete(const std::vector<std::string>& args, Output& out);
    void Integrate(const std::vector<std::string>& args, Output& out);
    void Sync(const std::vector<std::string>& args, Output& out);
    void Fstat(const std::vector<std::string>& args, Output& out);
    // The changelist and the one file of a file command; false when malformed.
    bool FileArgs(const std::vector<std::string>& args, int& change, std::string& path, Output& out);
    // Splits "[-a] [-c N] rest": false when an option is malformed.
    bool Options(const std::vector<std::string>& args, bool& all, int& change, bool& hasChange,
                 std::vector<std::string>& rest, Output& out);

    std::map<std::string, DepotFile> m_files;
    std::map<std::string, Opened> m_opened;
    std::vector<Change> m_changes;
    int m_nextChange = 1;
    std::map<std::string, std::string> m_failNext;
    int m_dropAfter = -1;
    bool m_refuse = false;
    bool m_dropped = false;
    int m_connections = 0;
    std::vector<std::string> m_log;
    std::string m_lastForm;
};
} // namespace p4
