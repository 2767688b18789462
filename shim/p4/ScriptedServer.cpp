/*
 * Plays a revision-control server in memory while working on real files on disk. Run takes one
 * command, applies the scripted drop or failure, then hands it to a handler that changes the depot
 * files, opened files and pending changes and collects its lines in an Output; these reach the
 * ClientUser after the handler is done. The depot and opened maps share one form of key, so an
 * entry of one can be looked up in the other. A server must be registered under a port before a
 * client can find it.
 */
#include "p4/ScriptedServer.h"

#include "core/MakeFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace p4
{
namespace
{
std::mutex s_registryLock;
// Being local to the function, the map is built on first use, whatever the order in which other
// static objects are set up. Callers hold s_registryLock while they use it.
std::map<std::string, std::shared_ptr<ScriptedServer>>& Registry()
{
    static std::map<std::string, std::shared_ptr<ScriptedServer>> registry;
    return registry;
}

// Lets a path written with backslashes open on this platform. Letter case is kept, since the disk
// may tell cases apart; only Key folds it.
std::string DiskPath(const std::string& path)
{
    std::string disk = path;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    return disk;
}

// Binary mode keeps the bytes as they are, so Revert can compare them with a stored revision. When
// the file can't be opened, content stays untouched.
bool ReadDisk(const std::string& path, std::string& content)
{
    std::ifstream in(DiskPath(path), std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A missing file or a folder counts as not writable, so Sync goes on to create a file that isn't
// there yet.
bool LocalWritable(const std::string& path)
{
    struct stat info;
    return stat(DiskPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) != 0;
}

void SetWritable(const std::string& path, bool writable)
{
    const std::string disk = DiskPath(path);
    struct stat info;
    // Making a file writable adds the owner's bit alone, while making it read-only clears all
    // three write bits: 0664 becomes 0444, and from there 0644. A missing file is passed over.
    if (stat(disk.c_str(), &info) == 0)
        chmod(disk.c_str(), writable ? (info.st_mode | 0200) : (info.st_mode & ~0222));
}

// Writes the file and leaves it read-only, as a synced file is.
void WriteReadOnly(const std::string& path, const std::string& content)
{
    const std::string disk = DiskPath(path);
    // A sync makes the folders on the file's way as the tools make theirs.
    const std::filesystem::path folder = std::filesystem::path(disk).parent_path();
    // The path grows one step at a time, so for /a/b/c.txt the folders /a and then /a/b are made;
    // the root itself is skipped.
    std::filesystem::path on;
    for (const std::filesystem::path& step : folder)
        if (!(on /= step).empty() && on != on.root_path())
            MakeFolder(on.c_str());
    // An earlier sync left the file read-only, and opening it for writing could then fail, so the
    // write bit comes first.
    if (access(disk.c_str(), F_OK) == 0)
        SetWritable(path, true);
    std::ofstream(disk, std::ios::binary | std::ios::trunc) << content;
    SetWritable(path, false);
}

// Text of nothing but white space gives an empty string, which is how Change_ notices a
// description without content.
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string ChangeText(int change)
{
    return change == 0 ? "default change" : "change " + std::to_string(change);
}
} // namespace

// A client already connected to a replaced server keeps that one alive through its shared pointer;
// only a later Init finds the new one.
std::shared_ptr<ScriptedServer> ScriptedServer::Register(const std::string& port)
{
    std::lock_guard<std::mutex> lock(s_registryLock);
    auto server = std::make_shared<ScriptedServer>();
    Registry()[port] = server;
    return server;
}

void ScriptedServer::Unregister(const std::string& port)
{
    std::lock_guard<std::mutex> lock(s_registryLock);
    Registry().erase(port);
}

std::shared_ptr<ScriptedServer> ScriptedServer::Find(const std::string& port)
{
    std::lock_guard<std::mutex> lock(s_registryLock);
    auto it = Registry().find(port);
    return it == Registry().end() ? nullptr : it->second;
}

// Makes the key of both maps: C:\Art\Box.max and c:/art/BOX.max both give c:/art/box.max. The
// lambda takes an unsigned char because tolower is undefined for most negative values.
std::string ScriptedServer::Key(const std::string& path)
{
    std::string key = DiskPath(path);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

// The pointer stays good while other files are added or erased, as map entries don't move; it ends
// when this entry is erased.
ScriptedServer::DepotFile* ScriptedServer::File(const std::string& path)
{
    auto it = m_files.find(Key(path));
    return it == m_files.end() ? nullptr : &it->second;
}

const ScriptedServer::DepotFile* ScriptedServer::FindFile(const std::string& path) const
{
    auto it = m_files.find(Key(path));
    return it == m_files.end() ? nullptr : &it->second;
}

ScriptedServer::Opened* ScriptedServer::OpenedFile(const std::string& path)
{
    auto it = m_opened.find(Key(path));
    return it == m_opened.end() ? nullptr : &it->second;
}

const ScriptedServer::Opened* ScriptedServer::FindOpened(const std::string& path) const
{
    auto it = m_opened.find(Key(path));
    return it == m_opened.end() ? nullptr : &it->second;
}

// The pointer goes into a vector, so adding or erasing a change can invalidate it. Number 0, the
// default changelist, has no entry here, and callers must handle it before they look.
ScriptedServer::Change* ScriptedServer::FindChange(int number)
{
    for (Change& change : m_changes)
        if (change.number == number)
            return &change;
    return nullptr;
}

void ScriptedServer::AddDepotFile(const std::string& path, const std::string& content,
                                  const std::string& type)
{
    DepotFile& file = m_files[Key(path)];
    // A path added twice starts afresh: the old revisions, have revision and other user's hold are
    // dropped.
    file = DepotFile();
    file.path = path;
    file.revisions.push_back(content);
    file.type = type;
}

// The client's have revision and disk file stay as they are, so the client is behind until it
// syncs. A path the depot doesn't know becomes a new file at revision 1.
void ScriptedServer::SubmitRevision(const std::string& path, const std::string& content)
{
    if (DepotFile* file = File(path))
    {
        file->revisions.push_back(content);
        file->deletedAtHead = false;
    }
    else
        AddDepotFile(path, content);
}

void ScriptedServer::DeleteAtHead(const std::string& path)
{
    if (DepotFile* file = File(path))
    {
        // A deletion takes a revision number of its own, stored as empty content, so that the size
        // of the list remains the head revision number.
        file->revisions.push_back(std::string());
        file->deletedAtHead = true;
    }
}

void ScriptedServer::SetHaveRevision(const std::string& path, int revision)
{
    if (DepotFile* file = File(path))
    {
        // With 3 revisions, a request for 7 becomes 3 and one for -1 becomes 0. Revisions count
        // from 1, so revision 3 is at index 2. At 0 the disk is left alone.
        file->haveRevision = std::clamp(revision, 0, int(file->revisions.size()));
        if (file->haveRevision > 0)
            WriteReadOnly(path, file->revisions[size_t(file->haveRevision - 1)]);
    }
}

void ScriptedServer::HoldByOtherUser(const std::string& path, const std::string& action, bool lock)
{
    if (DepotFile* file = File(path))
    {
        // Each call replaces the earlier hold; an empty action with no lock releases the file.
        file->otherAction = action;
        file->otherLock = lock;
    }
}

void ScriptedServer::FailNext(const std::string& command, const std::string& errorLine)
{
    // One failure is kept per command name, so a second call before the command runs replaces the
    // first line.
    m_failNext[command] = errorLine;
}

bool ScriptedServer::Connect()
{
    if (m_refuse)
        return false;
    // Connecting again ends an earlier drop. Depot files, opened files and changes carry over to
    // the new connection.
    m_dropped = false;
    ++m_connections;
    return true;
}

bool ScriptedServer::ParseChangeArg(const std::string& text, int& change) const
{
    if (text == "default")
    {
        change = 0;
        return true;
    }
    // At most nine digits keeps the value at 999999999 or below, which fits an int. Signs and
    // spaces are refused, and "0" means the same as "default".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    change = std::atoi(text.c_str());
    return true;
}

ScriptedServer::Handler ScriptedServer::FindHandler(const std::string& command)
{
    // "change" is absent because its handler also needs the client, the user and the form input;
    // Run calls that one directly.
    static const std::pair<const char*, Handler> handlers[] = {
        {"changes", &ScriptedServer::Changes},
        {"opened", &ScriptedServer::OpenedCmd},
        {"revert", &ScriptedServer::Revert},
        {"edit", &ScriptedServer::Edit},
        {"add", &ScriptedServer::Add},
        {"delete", &ScriptedServer::Delete},
        {"integrate", &ScriptedServer::Integrate},
        {"sync", &ScriptedServer::Sync},
        {"fstat", &ScriptedServer::Fstat},
    };
    for (const auto& [name, handler] : handlers)
        if (command == name)
            return handler;
    return nullptr;
}

bool ScriptedServer::Run(const std::string& client, const std::string& user, const std::string& command,
                         const std::vector<std::string>& args, ClientUser& output)
{
    if (m_dropped)
        return false;
    // With DropAfter(2) two commands run and the third ends here. Going back to -1 turns the
    // script off, so commands work again after a new Connect.
    if (m_dropAfter == 0)
    {
        m_dropped = true;
        m_dropAfter = -1;
        return false;
    }
    if (m_dropAfter > 0)
        --m_dropAfter;
    std::string line = command;
    for (const std::string& arg : args)
        line += " " + arg;
    // Logged ahead of the failure check, so scripted failures and unknown commands show in the
    // log, while a command lost to a drop doesn't.
    m_log.push_back(line);

    Output out;
    auto fail = m_failNext.find(command);
    if (fail != m_failNext.end())
    {
        out.errors.push_back(fail->second);
        // Erased once used, so the same command works when it is tried again.
        m_failNext.erase(fail);
    }
    else if (command == "change")
        Change_(client, user, args, output, out);
    else if (Handler handler = FindHandler(command))
        (this->*handler)(args, out);
    else
        out.errors.push_back("Unknown command.  Try 'p4 help' for info.");
    // Information lines go out before error lines, whatever order the handler added them in.
    for (const std::string& info : out.info)
        output.OutputInfo('0', info.c_str());
    for (const std::string& error : out.errors)
        output.OutputError(error.c_str());
    return true;
}

// Sorts the arguments into options and the rest, which keeps its order. What "-a" means is up to
// the caller: Revert takes it as "unchanged files only", and the other callers ignore it.
bool ScriptedServer::Options(const std::vector<std::string>& args, bool& all, int& change, bool& hasChange,
                             std::vector<std::string>& rest, Output& out)
{
    all = false;
    change = 0;
    hasChange = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "-a")
            all = true;
        else if (args[i] == "-c")
        {
            if (i + 1 >= args.size() || !ParseChangeArg(args[i + 1], change))
            {
                out.errors.push_back("Invalid changelist number '" +
                                     (i + 1 < args.size() ? args[i + 1] : "") + "'.");
                return false;
            }
            // The default changelist needs no lookup, as it has no entry among the pending
            // changes. Any other number must exist, so files can't be opened in an unknown change.
            if (change != 0 && !FindChange(change))
            {
                out.errors.push_back("Change " + std::to_string(change) + " unknown.");
                return false;
            }
            hasChange = true;
            // Steps over the number, which would otherwise be taken for a file.
            ++i;
        }
        else
            rest.push_back(args[i]);
    }
    return true;
}

// Without "-c" the change comes back as 0, the default changelist. On false the reason is already
// in the errors, so callers just return.
bool ScriptedServer::FileArgs(const std::vector<std::string>& args, int& change, std::string& path,
                              Output& out)
{
    bool all = false, hasChange = false;
    std::vector<std::string> files;
    if (!Options(args, all, change, hasChange, files, out))
        return false;
    if (files.size() != 1)
    {
        out.errors.push_back("One file is expected.");
        return false;
    }
    path = files[0];
    return true;
}

void ScriptedServer::Change_(const std::string& client, const std::string& user,
                             const std::vector<std::string>& args, ClientUser& input, Output& out)
{
    if (args.size() == 2 && args[0] == "-d")
    {
        int number = 0;
        if (!ParseChangeArg(args[1], number) || number == 0 || !FindChange(number))
        {
            out.errors.push_back("Change " + args[1] + " unknown.");
            return;
        }
        int files = 0;
        // The comparison adds 1 for each file opened in this change and 0 for the others.
        for (const auto& entry : m_opened)
            files += entry.second.change == number;
        if (files)
        {
            // The refusal is an information line, not an error, so a caller has to read the text
            // to learn that the change is still there.
            out.info.push_back("Change " + args[1] + " has " + std::to_string(files) +
                               " open file(s) associated with it and can't be deleted.");
            return;
        }
        m_changes.erase(std::remove_if(m_changes.begin(), m_changes.end(),
                                       [number](const Change& c) { return c.number == number; }),
                        m_changes.end());
        out.info.push_back("Change " + args[1] + " deleted.");
        return;
    }
    if (args.size() != 1 || args[0] != "-i")
    {
        out.errors.push_back("Usage: change [ -d | -i ] [ changelist# ]");
        return;
    }
    std::string form;
    Error error;
    input.InputData(&form, &error);
    // Kept before any check, so LastForm also shows a form that is refused below.
    m_lastForm = form;
    if (error.Test())
    {
        out.errors.push_back(error.Text());
        return;
    }
    // Fields begin at the start of a line; indented lines continue the field above.
    std::map<std::string, std::string> fields;
    std::string current;
    std::istringstream lines(form);
    std::string lineText;
    static const char* const known[] = {"Change", "Date", "Client",      "User",
                                        "Status", "Type", "Description", "Files"};
    while (std::getline(lines, lineText))
    {
        // A form with Windows line ends leaves a carriage return after getline; without this,
        // blank lines wouldn't be seen as blank.
        if (!lineText.empty() && lineText.back() == '\r')
            lineText.pop_back();
        if (lineText.empty() || lineText[0] == '#')
            continue;
        if (lineText[0] == '\t' || lineText[0] == ' ')
        {
            if (current.empty())
            {
                out.errors.push_back("Error in change form.\nMissing field name.");
                return;
            }
            std::string& value = fields[current];
            // Takes off one indent character and joins with a newline: "Description:" followed by
            // two indented lines First and Second gives "First\nSecond". The first line gets no
            // leading newline, because the value is still empty.
            value += (value.empty() ? "" : "\n") + lineText.substr(1);
            continue;
        }
        size_t colon = lineText.find(':');
        std::string name = colon == std::string::npos ? lineText : lineText.substr(0, colon);
        if (std::find(std::begin(known), std::end(known), name) == std::end(known))
        {
            out.errors.push_back("Error in change form.\nUnknown field name '" + name + "'.");
            return;
        }
        if (fields.count(name))
        {
            out.errors.push_back("Error in change form.\nField " + name + " repeated.");
            return;
        }
        current = name;
        fields[name] = Trim(lineText.substr(colon + 1));
    }
    if (fields.count("Files"))
    {
        out.errors.push_back("Error in change form.\nFiles may not be listed in a new change.");
        return;
    }
    // Looking up an absent field yields an empty string, so a form without Change or Status fails
    // here like one with a wrong value.
    if (fields["Change"] != "new" || fields["Status"] != "new")
    {
        out.errors.push_back("Error in change form.\nChange and Status must be 'new'.");
        return;
    }
    if (fields["Client"] != client)
    {
        out.errors.push_back("Client '" + fields["Client"] + "' doesn't match.");
        return;
    }
    const std::string description = Trim(fields["Description"]);
    if (description.empty())
    {
        out.errors.push_back("Error in change form.\nMissing required field 'Description'.");
        return;
    }
    Change change;
    // Taken only after every check has passed, so a refused form uses up no number. The counter
    // only rises, so the number of a deleted change isn't given out again.
    change.number = m_nextChange++;
    change.client = client;
    change.user = fields["User"].empty() ? user : fields["User"];
    change.description = description;
    m_changes.push_back(change);
    out.info.push_back("Change " + std::to_string(change.number) + " created.");
}

void ScriptedServer::Changes(const std::vector<std::string>& args, Output& out)
{
    std::string client;
    bool pending = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "-c" && i + 1 < args.size())
            client = args[++i];
        else if (args[i] == "-s" && i + 1 < args.size())
            pending = args[++i] == "pending";
    }
    // The server keeps pending changes only, so a request without "-s pending" gets an empty
    // answer and no error.
    if (!pending)
        return;
    // Changes are appended with rising numbers, so walking backwards lists the newest first.
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it)
    {
        if (!client.empty() && it->client != client)
            continue;
        std::string text = "Change " + std::to_string(it->number) + " on 2026/12/12 by " + it->user + "@" +
                           it->client + " *pending*\n\n\t";
        // Each line of the description starts with a tab, so a description of several lines stays
        // apart from the header line.
        for (char c : it->description)
            text += c == '\n' ? std::string("\n\t") : std::string(1, c);
        out.info.push_back(text + "\n");
    }
}

void ScriptedServer::OpenedCmd(const std::vector<std::string>& args, Output& out)
{
    bool all = false, hasChange = false;
    int change = 0;
    std::vector<std::string> files;
    if (!Options(args, all, change, hasChange, files, out))
        return;
    for (const auto& [key, opened] : m_opened)
    {
        if (hasChange && opened.change != change)
            continue;
        // A lambda can't capture a structured binding before C++20, hence the plain reference.
        const std::string& openedKey = key;
        if (!files.empty() && std::none_of(files.begin(), files.end(),
                                           [&](const std::string& f) { return Key(f) == openedKey; }))
            continue;
        const DepotFile* file = FindFile(opened.path);
        // A file opened for add or branch has no submitted revision of its own yet and shows as
        // #1; others show the head revision, not the one the client has.
        const std::string rev = file && opened.action != "add" && opened.action != "branch"
                                    ? "#" + std::to_string(file->revisions.size())
                                    : "#1";
        out.info.push_back(opened.path + rev + " - " + opened.action + " " + ChangeText(opened.change) +
                           " (text)");
    }
    if (out.info.empty())
        out.errors.push_back((files.empty() ? std::string("") : files[0] + " - ") +
                             "file(s) not opened on this client.");
}

void ScriptedServer::Revert(const std::vector<std::string>& args, Output& out)
{
    bool unchangedOnly = false, hasChange = false;
    int change = 0;
    std::vector<std::string> files;
    if (!Options(args, unchangedOnly, change, hasChange, files, out))
        return;
    if (files.size() != 1)
    {
        out.errors.push_back("Usage: revert [ -a -c changelist# ] files...");
        return;
    }
    // The one wildcard known here; any other argument must match a single file's key.
    const bool everything = files[0] == "//...";
    // Keys are collected and erased after the loop, because erasing the entry being visited would
    // break the iteration.
    std::vector<std::string> reverted;
    for (const auto& [key, opened] : m_opened)
    {
        if ((!everything && key != Key(files[0])) || (hasChange && opened.change != change))
            continue;
        DepotFile* file = File(opened.path);
        // With "-a" only files opened for edit whose disk content equals the head revision are
        // reverted. A changed or unreadable file, or one opened for another action, stays open.
        if (unchangedOnly)
        {
            std::string local;
            if (opened.action != "edit" || !file || !ReadDisk(opened.path, local) ||
                local != file->revisions.back())
                continue;
        }
        // An abandoned add leaves the local file on disk, as the depot holds no copy to restore it
        // from.
        if (opened.action == "add")
            out.info.push_back(opened.path + "#none - was add, abandoned");
        else if (opened.action == "branch")
        {
            out.info.push_back(opened.path + "#none - was branch, deleted");
            std::filesystem::remove(DiskPath(opened.path));
            m_files.erase(key);
        }
        else
        {
            out.info.push_back(opened.path + "#" + std::to_string(file ? file->revisions.size() : 0) +
                               " - was " + opened.action + ", reverted");
            // Brings back the revision the client had, not the head: with revision 2 of 5 it
            // writes index 1. The same write restores a file that was removed when opened for
            // delete.
            if (file && file->haveRevision > 0)
                WriteReadOnly(opened.path, file->revisions[size_t(file->haveRevision - 1)]);
        }
        reverted.push_back(key);
    }
    for (const std::string& key : reverted)
        m_opened.erase(key);
    if (reverted.empty())
        out.errors.push_back(files[0] + " - file(s) not opened on this client.");
}

void ScriptedServer::Edit(const std::vector<std::string>& args, Output& out)
{
    int change = 0;
    std::string path;
    if (!FileArgs(args, change, path, out))
        return;
    if (Opened* opened = OpenedFile(path))
    {
        if (opened->action == "add")
        {
            // Editing a file that is open for add keeps the add and only moves it to the given
            // changelist.
            opened->change = change;
            out.info.push_back(path + "#1 - reopened for add; " + ChangeText(change));
        }
        else if (opened->action == "edit")
            out.info.push_back(path + " - currently opened for edit");
        else
            out.info.push_back(path + " - can't edit (already opened for " + opened->action + ")");
        return;
    }
    DepotFile* file = File(path);
    // Edit works on a synced copy, so a file the client has no revision of must be synced first.
    if (!file || file->deletedAtHead || file->haveRevision == 0)
    {
        out.errors.push_back(path + " - file(s) not on client.");
        return;
    }
    // A lock by another user blocks every type. A mere open by another user blocks only types with
    // the "+l" modifier; a plain "text" file can still be edited.
    if (file->otherLock || (!file->otherAction.empty() && file->type.find("+l") != std::string::npos))
    {
        out.errors.push_back(path + " - can't edit exclusive file already opened");
        return;
    }
    m_opened[Key(path)] = Opened{path, change, "edit"};
    SetWritable(path, true);
    out.info.push_back(path + "#" + std::to_string(file->haveRevision) + " - opened for edit");
}

void ScriptedServer::Add(const std::vector<std::string>& args, Output& out)
{
    int change = 0;
    std::string path;
    if (!FileArgs(args, change, path, out))
        return;
    if (const Opened* opened = OpenedFile(path))
    {
        out.info.push_back(path + " - can't add (already opened for " + opened->action + ")");
        return;
    }
    const DepotFile* file = File(path);
    // A path whose head is a deletion may be added again; a live one may not.
    if (file && !file->deletedAtHead)
    {
        out.errors.push_back(path + " - can't add existing file");
        return;
    }
    m_opened[Key(path)] = Opened{path, change, "add"};
    out.info.push_back(path + "#1 - opened for add");
}

void ScriptedServer::Delete(const std::vector<std::string>& args, Output& out)
{
    int change = 0;
    std::string path;
    if (!FileArgs(args, change, path, out))
        return;
    if (const Opened* opened = OpenedFile(path))
    {
        out.info.push_back(path + " - can't delete (already opened for " + opened->action + ")");
        return;
    }
    DepotFile* file = File(path);
    if (!file || file->deletedAtHead || file->haveRevision == 0)
    {
        out.errors.push_back(path + " - file(s) not on client.");
        return;
    }
    m_opened[Key(path)] = Opened{path, change, "delete"};
    std::error_code ignored;
    // The error_code form doesn't throw, and a local file that is already gone is no obstacle to
    // the delete.
    std::filesystem::remove(DiskPath(path), ignored);
    out.info.push_back(path + "#" + std::to_string(file->haveRevision) + " - opened for delete");
}

void ScriptedServer::Integrate(const std::vector<std::string>& args, Output& out)
{
    bool all = false, hasChange = false;
    int change = 0;
    std::vector<std::string> files;
    if (!Options(args, all, change, hasChange, files, out) || files.size() != 2)
    {
        // Options may have reported a bad changelist already; the usage line is added only when
        // the number of files is what was wrong.
        if (out.errors.empty())
            out.errors.push_back("Usage: integrate -c changelist# source target");
        return;
    }
    const DepotFile* source = File(files[0]);
    if (!source || source->deletedAtHead)
    {
        out.errors.push_back(files[0] + " - no such file(s).");
        return;
    }
    const DepotFile* target = File(files[1]);
    // A target deleted at head may be branched over, but not one that is live or open in some
    // changelist.
    if ((target && !target->deletedAtHead) || OpenedFile(files[1]))
    {
        out.errors.push_back(files[1] + " - can't integrate onto an existing or opened file");
        return;
    }
    const std::string content = source->revisions.back();
    const size_t head = source->revisions.size();
    m_opened[Key(files[1])] = Opened{files[1], change, "branch"};
    // Writing through this helper also makes the target's folders. It leaves the file read-only,
    // so the write bit is set right after, as for any opened file.
    WriteReadOnly(files[1], content);
    SetWritable(files[1], true);
    out.info.push_back(files[1] + "#1 - branch/sync from " + files[0] + "#1,#" + std::to_string(head));
}

void ScriptedServer::Sync(const std::vector<std::string>& args, Output& out)
{
    if (args.size() != 1)
    {
        out.errors.push_back("Usage: sync files...");
        return;
    }
    std::string target = args[0];
    std::string prefix;
    // A target such as C:\Art\... becomes the prefix c:/art/ and matches every key below it;
    // without the dots the whole key must match.
    const bool folder = target.size() >= 3 && target.compare(target.size() - 3, 3, "...") == 0;
    if (folder)
        prefix = Key(target.substr(0, target.size() - 3));
    std::vector<DepotFile*> matched;
    for (auto& [key, file] : m_files)
        if (folder ? key.compare(0, prefix.size(), prefix) == 0 : key == Key(target))
            matched.push_back(&file);
    if (matched.empty())
    {
        out.errors.push_back(target + " - no such file(s).");
        return;
    }
    bool any = false;
    for (DepotFile* file : matched)
    {
        const int head = int(file->revisions.size());
        // Three kinds of file are left alone: those already at head, those deleted at head that
        // the client never had, and opened ones, whose local work a sync would overwrite.
        if (file->haveRevision == head || (file->deletedAtHead && file->haveRevision == 0) ||
            OpenedFile(file->path))
            continue;
        // Set before the checks below, so a file refused as writable isn't also reported as
        // up-to-date.
        any = true;
        if (file->deletedAtHead)
        {
            std::error_code ignored;
            std::filesystem::remove(DiskPath(file->path), ignored);
            // The deletion counts as a revision the client now has, so the next sync skips the
            // file.
            file->haveRevision = head;
            out.info.push_back(file->path + "#" + std::to_string(head) + " - deleted as " + file->path);
            continue;
        }
        // A writable file where the client has no revision is the user's own, so it is kept and
        // its have revision stays 0. The other files are still synced.
        if (file->haveRevision == 0 && LocalWritable(file->path))
        {
            out.errors.push_back("Can't clobber writable file " + file->path);
            continue;
        }
        // Noted before haveRevision changes, since the message depends on the old value.
        const bool added = file->haveRevision == 0;
        WriteReadOnly(file->path, file->revisions.back());
        file->haveRevision = head;
        out.info.push_back(file->path + "#" + std::to_string(head) +
                           (added ? " - added as " : " - updating ") + file->path);
    }
    if (!any)
        out.errors.push_back(target + " - file(s) up-to-date.");
}

void ScriptedServer::Fstat(const std::vector<std::string>& args, Output& out)
{
    if (args.size() != 1)
    {
        out.errors.push_back("Usage: fstat files...");
        return;
    }
    const std::string& path = args[0];
    const DepotFile* file = File(path);
    const Opened* opened = OpenedFile(path);
    // Either one is enough: a file newly opened for add has no depot entry, and a file nobody here
    // has opened has only that.
    if (!file && !opened)
    {
        out.errors.push_back(path + " - no such file(s).");
        return;
    }
    out.info.push_back("depotFile //depot/" + Key(path));
    out.info.push_back("clientFile " + path);
    if (file)
    {
        // Worked out from the revisions: a deleted head gives delete, more than one revision gives
        // edit, and a single one gives add.
        out.info.push_back("headAction " + std::string(file->deletedAtHead          ? "delete"
                                                       : file->revisions.size() > 1 ? "edit"
                                                                                    : "add"));
        out.info.push_back("headType " + file->type);
        out.info.push_back("headRev " + std::to_string(file->revisions.size()));
        out.info.push_back("haveRev " + std::to_string(file->haveRevision));
        // Another user's open and lock are separate lines, so a file can show a lock without an
        // action.
        if (!file->otherAction.empty())
        {
            out.info.push_back("otherOpen0 someone@elsewhere");
            out.info.push_back("otherAction0 " + file->otherAction);
        }
        if (file->otherLock)
            out.info.push_back("otherLock");
    }
    // These lines appear only while this client has the file open, so their absence tells a caller
    // that it isn't.
    if (opened)
    {
        out.info.push_back("action " + opened->action);
        out.info.push_back("change " +
                           (opened->change ? std::to_string(opened->change) : std::string("default")));
    }
}
} // namespace p4
