/*
 * Turns each revision-control operation into commands for the client library and judges the result
 * by the wording of the answered lines. An operation fills an ArgHelp, Run sends it, and
 * RevClientUser sorts the answer into m_lines, which the operation then searches for known
 * phrases. Run empties m_lines first, so an answer must be judged or copied before the next
 * command. Failures go through SetError into m_lastError, which GetLastError hands out once. The
 * static functions of RevControlAPI choose between this server and plain files, and keep the
 * server's answer in the loaded pipeline.
 */
#include "pipeline/RevControlP4.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "p4/ClientApi.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlLocal.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace
{
// Collects one command's output lines and hands it the form it asks for.
class RevClientUser : public p4::ClientUser
{
public:
    // Keeps a reference and a pointer, not copies: the lines and the form must both outlive the
    // command that uses this object.
    RevClientUser(RevControlP4::Lines& lines, const std::string* form) : m_lines(lines), m_form(form) {}
    void OutputInfo(char, const char* data) override { m_lines.info.emplace_back(data ? data : ""); }
    void OutputText(const char* data, int length) override
    {
        m_lines.text.emplace_back(data && length > 0 ? std::string(data, size_t(length)) : std::string());
    }
    void OutputError(const char* data) override { m_lines.errors.emplace_back(data ? data : ""); }
    void InputData(std::string* buffer, p4::Error* error) override
    {
        // A command run without a form gets an empty buffer and an error, so that nothing left in
        // the buffer is taken for a form.
        if (!buffer)
            return;
        if (m_form)
            *buffer = *m_form;
        else
        {
            buffer->clear();
            if (error)
                error->Set("No form was given to the command.");
        }
    }

private:
    RevControlP4::Lines& m_lines;
    const std::string* m_form;
};

bool Contains(const std::string& line, const char* text)
{
    return line.find(text) != std::string::npos;
}

// Compares only as many characters as the prefix has, ignoring case; a line shorter than the
// prefix does not match.
bool StartsWithNoCase(const std::string& line, const char* prefix)
{
    return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// Continuation lines of a form field begin with a tab.
std::string Indented(const char* text)
{
    // Carriage returns are dropped and a tab follows each line feed: "a\r\nb" becomes "a\n\tb".
    // The first line gets no tab here, since MakeChangeForm writes that one itself.
    std::string out;
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\r')
            continue;
        out += *p;
        if (*p == '\n')
            out += '\t';
    }
    return out;
}

std::string OneLine(const char* text)
{
    // Joins the lines of a value that must stay on one form line, because a line break in it would
    // start a new field. Null gives an empty text.
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '\n' && *p != '\r')
            out += *p;
    return out;
}

// The loaded pipeline when it names this port as its server.
const Pipeline* PipelineNaming(const char* port)
{
    // The ports are compared as plain text, so another spelling of the same server does not match.
    // An empty port matches no pipeline.
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    std::string named;
    if (!pipeline || !port[0] || !pipeline->GetServerPort(named) || named != port)
        return nullptr;
    return pipeline;
}

// The first connection of a command gives the answer for all of it; a silent server is said once.
void NoteAnswer(const Pipeline& pipeline, const char* port, bool answered)
{
    if (answered)
    {
        pipeline.SetServerAnswer(Pipeline::ServerAnswer::Answered);
        return;
    }
    // Silent already means that the message below has been printed, so a repeated failure adds
    // nothing.
    if (pipeline.GetServerAnswer() == Pipeline::ServerAnswer::Silent)
        return;
    pipeline.SetServerAnswer(Pipeline::ServerAnswer::Silent);
    // Straight to stderr: a command's log takes the engine's warnings while it runs.
    StlExString::PrintShown(
        stderr,
        "Revision control: the server '%s' named in '%s' (RevControlPort under [p4]) did not answer; "
        "files are opened by being writable, as without a server.\n",
        port, pipeline.GetIniPath().c_str());
}
} // namespace

bool RevControlAPI::ServerKeepsFiles()
{
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    if (!pipeline || !pipeline->NamesServer())
        return false;
    // The instance is created only for its side effect: Create notes on the pipeline whether the
    // server answered, and the instance is gone at the end of the block. Later calls read the
    // noted answer without connecting.
    if (pipeline->GetServerAnswer() == Pipeline::ServerAnswer::NotAsked)
    {
        std::string port;
        pipeline->GetServerPort(port);
        std::unique_ptr<RevControlAPI> asked(Create(port.c_str(), RevisionControl_P4OrLocal));
    }
    return pipeline->GetServerAnswer() == Pipeline::ServerAnswer::Answered;
}

RevControlAPI* RevControlAPI::Create(const char* serverPort, int type)
{
    // A null port is treated as an empty one, which under RevisionControl_P4OrLocal leads straight
    // to plain files.
    const char* port = serverPort ? serverPort : "";
    switch (type)
    {
    case RevisionControl_P4:
    {
        RevControlP4* p4 = new RevControlP4();
        if (!p4->Initialize(port))
        {
            dbTrace("RevControlP4::Initialize failed\n.");
            delete p4;
            return nullptr;
        }
        return p4;
    }
    case RevisionControl_Local:
    {
        RevControlLocal* local = new RevControlLocal();
        if (!local->Initialize("local mode"))
        {
            dbTrace("RevControlLocal::Initialize failed\n.");
            delete local;
            return nullptr;
        }
        return local;
    }
    case RevisionControl_P4OrLocal:
    {
        // Only the pipeline's own server has its answer remembered. For another port the pointer
        // is null, so that port is tried on each call and its silence is neither noted nor
        // printed.
        const Pipeline* pipeline = PipelineNaming(port);
        if (port[0] && !(pipeline && pipeline->GetServerAnswer() == Pipeline::ServerAnswer::Silent))
        {
            RevControlAPI* p4 = Create(port, RevisionControl_P4);
            if (pipeline)
                NoteAnswer(*pipeline, port, p4 != nullptr);
            if (p4)
                return p4;
        }
        // Reached with no port, with a server already known to be silent, or after a connection
        // that just failed.
        return Create(port, RevisionControl_Local);
    }
    default:
        dbWarningf("Unknown RevisionControlType %i", type);
        dbBreak();
        return nullptr;
    }
}

void ArgHelp::Add(const char* arg)
{
    if (!dbVerify(m_args.size() < MaxArgs))
        return;
    m_args.emplace_back(arg ? arg : "");
}

void ArgHelp::AddNumber(s32 number)
{
    // The longest value, "-2147483648", takes 11 characters and a terminator, so 16 are enough.
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    Add(text);
}

void ArgHelp::AddChangelist(s32 number)
{
    if (number == 0)
        Add("default");
    else
        AddNumber(number);
}

// The array points into the strings of m_args, so it holds only until the next Add or the end of
// this object. It is rebuilt on each call and ends with a null that GetCount does not count.
char* const* ArgHelp::GetArgv()
{
    m_argv.clear();
    for (std::string& arg : m_args)
        m_argv.push_back(arg.data());
    m_argv.push_back(nullptr);
    return m_argv.data();
}

// Constructor and destructor are defined here because the header only declares p4::ClientApi, and
// the unique_ptr needs the complete type to create and delete it.
RevControlP4::RevControlP4() : m_client(std::make_unique<p4::ClientApi>()) {}

RevControlP4::~RevControlP4()
{
    // Final is called only for a client whose Initialize connected. m_connected stays set even if
    // the connection drops later.
    if (m_connected)
    {
        p4::Error error;
        m_client->Final(&error);
    }
}

bool RevControlP4::Initialize(const char* serverPort)
{
    // The port must be set before Init, which connects with it. Whether that worked is read from
    // Dropped; the error object only supplies the text.
    m_client->SetPort(serverPort);
    p4::Error error;
    m_client->Init(&error);
    m_connected = !m_client->Dropped();
    if (!m_connected)
        SetError("%s", error.Text().c_str());
    return m_connected;
}

void RevControlP4::SetError(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // One line: the names and the server's words in it shown escaped.
    StlExString::FormatShownV(buffer, sizeof buffer, format, args);
    va_end(args);
    // The text is complete in the local buffer before m_lastError changes, so an argument may
    // point into the old m_lastError.
    m_lastError = buffer;
    m_errorSet = true;
}

std::string RevControlP4::GetLastError()
{
    // Only the flag is cleared and the text stays in m_lastError, where ApplyEach and
    // OpenForEditOrAdd read it directly without using up the caller's one reading.
    std::string text = m_errorSet ? m_lastError : std::string();
    m_errorSet = false;
    return text;
}

bool RevControlP4::Run(const char* command, ArgHelp& args, const std::string* form)
{
    // Clearing the lines here invalidates pointers that FirstInfo or FirstError gave for the
    // command before.
    m_lines = Lines();
    if (!m_connected)
    {
        m_lines.errors.emplace_back("Not connected to the revision-control server.");
        return false;
    }
    // A connection lost since the last command gets one attempt at reconnecting. A client that
    // never connected in Initialize does not come this far.
    if (m_client->Dropped())
    {
        p4::Error error;
        m_client->Init(&error);
        if (m_client->Dropped())
        {
            std::string reason = error.Test() ? error.Text() : "The revision-control server is gone.";
            // The reason is kept as a single error line, like the lines the server sends.
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            m_lines.errors.push_back(reason);
            return false;
        }
    }
    m_client->SetArgv(args.GetCount(), args.GetArgv());
    RevClientUser user(m_lines, form);
    m_client->Run(command, &user);
    // True means only that the connection held. A command the server refused also returns true, so
    // callers must look at the lines as well.
    return !m_client->Dropped();
}

const char* RevControlP4::FirstError() const
{
    // The pointer is into m_lines and lasts until the next Run.
    return m_lines.errors.empty() ? "no answer from the server" : m_lines.errors[0].c_str();
}

void RevControlP4::AddChangeOption(ArgHelp& args, s32 number)
{
    if (number != 0)
    {
        args.Add("-c");
        args.AddNumber(number);
    }
}

std::string RevControlP4::MakeChangeForm(const char* client, const char* user, const char* description)
{
    std::string form;
    // The tab before the description indents its first line and Indented does the rest:
    // "Art\nfixes" is written as "\tArt\n\tfixes".
    StlExString::Format(form, "Change: new\nClient: %s\nUser: %s\nStatus: new\nDescription:\n\t%s\n",
                        OneLine(client).c_str(), OneLine(user).c_str(),
                        Indented(description ? description : "").c_str());
    return form;
}

bool RevControlP4::CreateChangelist(const char* description, s32& number)
{
    const char* text = description ? description : "";
    const std::string form = MakeChangeForm(m_client->GetClient().c_str(), m_client->GetUser().c_str(), text);
    ArgHelp args;
    // With "-i" the command reads the form from its input, which RevClientUser::InputData supplies
    // from the pointer passed to Run.
    args.Add("-i");
    Run("change", args, &form);
    if (!FirstInfo())
    {
        SetError("Failed to create changlist: '%s'", text);
        return false;
    }
    static const boost::regex created("Change ([0-9]+) created\\.");
    boost::smatch match;
    // "Change 1234 created." gives 1234. At most nine digits are accepted: 999999999 fits in an
    // s32, while a ten-digit number might not.
    if (!boost::regex_search(m_lines.info[0], match, created) || match[1].length() > 9)
    {
        SetError("Failed to parse changlist # for changelist: '%s'", text);
        return false;
    }
    number = s32(std::stol(match[1].str()));
    return true;
}

// Not found and a failed listing both become false here. Code that must tell them apart uses
// LookUpPendingChangelist.
bool RevControlP4::FindPendingChangelist(const char* description, s32& number)
{
    return LookUpPendingChangelist(description, number) == Lookup_Found;
}

RevControlP4::Lookup RevControlP4::LookUpPendingChangelist(const char* description, s32& number)
{
    const char* text = description ? description : "";
    // The five arguments below fill ArgHelp to its limit, so another one would be ignored. "-l"
    // asks for the full descriptions, which the comparison needs.
    ArgHelp args;
    args.Add("-c");
    args.Add(m_client->GetClient().c_str());
    args.Add("-s");
    args.Add("pending");
    args.Add("-l");
    // A listing that failed says nothing about what is pending.
    if (!Run("changes", args) || !m_lines.errors.empty())
    {
        SetError("Failed to find pending changelist: '%s', error: '%s'", text, FirstError());
        return Lookup_Failed;
    }
    // The listing shows the description after a blank line as the form holds it (continuation
    // lines indented). The whole description must match: "Art" is not the changelist "Art fixes".
    const std::string listed = Indented(text);
    // The first changelist that matches wins, in the order the server lists them. The number is
    // written only on a match, so otherwise the caller's value stays.
    for (const std::string& line : m_lines.info)
    {
        const size_t start = line.find("\n\n\t");
        if (start == std::string::npos)
            continue;
        // Skips the two line feeds and the tab, then trims trailing line ends: "Change 12 on
        // ...\n\n\tArt fixes\n" leaves "Art fixes", and sscanf reads 12 from the start of the same
        // line.
        std::string description = line.substr(start + 3);
        while (!description.empty() && (description.back() == '\n' || description.back() == '\r'))
            description.pop_back();
        int found = 0;
        if (description == listed && sscanf(line.c_str(), "Change %d on", &found) == 1)
        {
            number = found;
            return Lookup_Found;
        }
    }
    SetError("Failed to find pending changelist: '%s'", text);
    return Lookup_NotFound;
}

bool RevControlP4::DeleteEmptyChangelist(s32 number)
{
    ArgHelp args;
    args.Add("-d");
    args.AddNumber(number);
    Run("change", args);
    if (!FirstInfo())
    {
        SetError("Failed to delete empty changelist #: '%i'", number);
        return false;
    }
    // The refusal "can't be deleted." itself contains "deleted.", so the first test alone would
    // take it for success.
    if (!Contains(m_lines.info[0], "deleted.") || Contains(m_lines.info[0], "can't be deleted."))
    {
        SetError("Failed to delete empty changelist #: '%i', error: '%s'", number, FirstInfo());
        return false;
    }
    return true;
}

bool RevControlP4::RevertChangelist(s32 number, bool unchangedOnly)
{
    // Lists the changelist first, so that one with nothing open counts as reverted without running
    // the command.
    ArgHelp opened;
    opened.Add("-c");
    opened.AddChangelist(number);
    const bool listed = Run("opened", opened);
    if (!FirstInfo())
    {
        // Anything but the "not opened" answer is a listing that failed: the files may still be open.
        if (NothingOpened(listed))
            return true;
        SetError("Failed to revert changlist #: '%i', error: '%s'", number, FirstError());
        return false;
    }
    ArgHelp args;
    if (unchangedOnly)
        args.Add("-a");
    args.Add("-c");
    args.AddChangelist(number);
    // The path names everything in the depot; the "-c" before it limits the revert to this
    // changelist.
    args.Add("//...");
    Run("revert", args);
    if (!FirstInfo())
    {
        SetError("Failed to revert changlist #: '%i'", number);
        return false;
    }
    // Each line must report a reverted or abandoned file. The first that does not makes the call
    // fail, though files on other lines may already be reverted.
    for (const std::string& line : m_lines.info)
        if (!Contains(line, "reverted") && !Contains(line, "abandoned"))
        {
            SetError("Failed to revert changlist #: '%i', error: '%s'", number, line.c_str());
            return false;
        }
    return true;
}

bool RevControlP4::FileCommand(const char* command, bool unchangedOnly, const char* file, s32 number,
                               std::initializer_list<const char*> success, const char* failure)
{
    const char* name = file ? file : "";
    ArgHelp args;
    if (unchangedOnly)
        args.Add("-a");
    AddChangeOption(args, number);
    args.Add(name);
    Run(command, args);
    // The result of Run is not needed: without an information line the command failed, whether the
    // server refused it or the connection was lost.
    if (!FirstInfo())
    {
        // The server's refusal comes as an error line; it is the reason the caller needs.
        if (m_lines.errors.empty())
            SetError("%s: '%s'", failure, name);
        else
            SetError("%s: '%s', error: '%s'", failure, name, FirstError());
        return false;
    }
    // Only the first information line is judged, and a text may stand anywhere in it: "opened for
    // edit" is also found in "reopened for edit".
    for (const char* text : success)
        if (Contains(m_lines.info[0], text))
            return true;
    SetError("%s: '%s', error: '%s'", failure, name, FirstInfo());
    return false;
}

bool RevControlP4::EditFile(const char* file, s32 number)
{
    // "reopened for add" also counts, because a file that is already open for add can be written
    // just as well.
    return FileCommand("edit", false, file, number, {"opened for edit", "reopened for add"},
                       "Failed to open for edit file");
}

bool RevControlP4::AddFile(const char* file, s32 number)
{
    return FileCommand("add", false, file, number, {"opened for add"}, "Failed to open for Add file");
}

bool RevControlP4::DeleteFile(const char* file, s32 number)
{
    return FileCommand("delete", false, file, number, {"opened for delete"},
                       "Failed to open for Delete file");
}

bool RevControlP4::RevertFile(const char* file, s32 number, bool unchangedOnly)
{
    return FileCommand("revert", unchangedOnly, file, number,
                       {"reverted", "abandoned", "was branch, deleted"}, "Failed to Revert file");
}

bool RevControlP4::IntegrateFile(const char* source, const char* target, s32 number)
{
    const char* from = source ? source : "";
    const char* to = target ? target : "";
    ArgHelp args;
    args.Add("-c");
    args.AddNumber(number);
    args.Add(from);
    args.Add(to);
    Run("integrate", args);
    if (!FirstInfo())
    {
        SetError("Failed to integrate file: '%s' to: '%s'", from, to);
        return false;
    }
    if (!Contains(m_lines.info[0], "branch/sync from"))
    {
        SetError("Failed to Integrate file: '%s', error: '%s'", from, FirstInfo());
        return false;
    }
    return true;
}

bool RevControlP4::RenameFile(const char* source, const char* target, s32 number)
{
    // The source is deleted only after the target was integrated from it. On failure the text of
    // the inner call is replaced by one that names the rename.
    if (!IntegrateFile(source, target, number))
    {
        SetError("Failed to integrate file: '%s' to: '%s' during rename operation", source ? source : "",
                 target ? target : "");
        return false;
    }
    if (!DeleteFile(source, number))
    {
        SetError("Failed to delete file: '%s' during rename operation", source ? source : "");
        return false;
    }
    return true;
}

bool RevControlP4::ApplyEach(const std::vector<std::string>& files, s32 number, bool add)
{
    for (size_t i = 0; i < files.size(); ++i)
    {
        if (add ? AddFile(files[i].c_str(), number) : EditFile(files[i].c_str(), number))
            continue;
        // Keep the failure's text; the clean-up's own failures must not replace it.
        const std::string error = m_lastError;
        // Only the files before the failed one are reverted: a failure at index 2 reverts 0 and 1.
        // Passing true limits this to unchanged files, so edits already made are not thrown away.
        for (size_t j = 0; j < i; ++j)
            RevertFile(files[j].c_str(), number, true);
        SetError("%s", error.c_str());
        return false;
    }
    return true;
}

bool RevControlP4::EditFiles(const std::vector<std::string>& files, s32 number)
{
    return ApplyEach(files, number, false);
}

bool RevControlP4::AddFiles(const std::vector<std::string>& files, s32 number)
{
    return ApplyEach(files, number, true);
}

bool RevControlP4::NothingOpened(bool ran) const
{
    // All error lines must be the "not opened" answer; one of another kind makes the listing a
    // failed one. An empty error list passes too.
    return ran && m_lines.info.empty() &&
           std::all_of(m_lines.errors.begin(), m_lines.errors.end(),
                       [](const std::string& line) { return Contains(line, "file(s) not opened"); });
}

bool RevControlP4::IsOpenedInChangelist(const char* file, s32 number)
{
    return LookUpOpened(file, number) == Lookup_Found;
}

RevControlP4::Lookup RevControlP4::LookUpOpened(const char* file, s32 number)
{
    const char* name = file ? file : "";
    ArgHelp args;
    args.Add("-c");
    args.AddChangelist(number);
    args.Add(name);
    return JudgeOpened(Run("opened", args), name);
}

RevControlP4::Lookup RevControlP4::JudgeOpened(bool ran, const char* name)
{
    // Decided by the absence of error lines, not by the presence of information lines.
    // GetOpenedChangelist therefore checks for an information line itself.
    if (ran && m_lines.errors.empty())
        return Lookup_Found;
    if (NothingOpened(ran))
        return Lookup_NotFound;
    // A listing that failed says nothing about where the file is open.
    SetError("Failed to find opened file: '%s', error: '%s'", name, FirstError());
    return Lookup_Failed;
}

bool RevControlP4::GetOpenedChangelist(const char* file, s32& number)
{
    // Set first, so that the default changelist, and each failure too, leaves 0 in number.
    number = 0;
    const char* name = file ? file : "";
    ArgHelp args;
    args.Add(name);
    if (JudgeOpened(Run("opened", args), name) != Lookup_Found)
        return false;
    if (!FirstInfo())
        return true;
    const std::string& line = m_lines.info[0];
    if (Contains(line, "default change"))
        return true;
    // "//depot/a.txt#3 - edit change 1234 (text)" gives 1234. The leading ".*" takes as much as it
    // can, so the last " change " followed by digits counts, not one in the file's path.
    static const boost::regex change(".* change ([0-9]+).*");
    boost::smatch match;
    if (!boost::regex_match(line, match, change) || match[1].length() == 0 || match[1].length() > 9)
        return false;
    number = s32(std::stol(match[1].str()));
    return true;
}

int RevControlP4::SyncFile(const char* path, int mode)
{
    std::string target = path ? path : "";
    // In folder mode "art" becomes "art\..." and "art/" becomes "art/...". The separator is added
    // only where the path does not end in one, since "art..." would also match names that merely
    // begin with "art".
    if (mode == 1)
    {
        if (target.empty() || (target.back() != '\\' && target.back() != '/'))
            target += '\\';
        target += "...";
    }
    ArgHelp args;
    args.Add(target.c_str());
    Run("sync", args);
    // Error lines come first because "up-to-date" arrives as one though it is no failure. A first
    // error that matches none of these texts does not end the call: an updated file among the
    // information lines still counts.
    if (!m_lines.errors.empty())
    {
        const std::string& error = m_lines.errors[0];
        if (Contains(error, "file(s) up-to-date"))
            return Sync_UpToDate;
        if (Contains(error, "clobber"))
        {
            SetError("Failed to sync file: '%s', error: '%s'", target.c_str(), error.c_str());
            return Sync_Failed;
        }
        if (Contains(error, "no such file(s)"))
            return Sync_NoSuchFile;
    }
    for (const std::string& line : m_lines.info)
        if (Contains(line, "updating") || Contains(line, "added as"))
            return Sync_Updated;
    if (m_lines.errors.empty())
        SetError("Failed to sync file: '%s'", target.c_str());
    else
        SetError("Failed to sync file: '%s', error: '%s'", target.c_str(), m_lines.errors[0].c_str());
    return Sync_Failed;
}

int RevControlP4::GetFileStatus(const char* file)
{
    // Status_Unknown stands for both a failed query and a file the server does not know.
    // OpenForEditOrAdd needs the difference and calls QueryFileStatus directly.
    int status = Status_Unknown;
    return QueryFileStatus(file, status) ? status : int(Status_Unknown);
}

bool RevControlP4::QueryFileStatus(const char* file, int& status)
{
    status = Status_Unknown;
    const char* name = file ? file : "";
    ArgHelp args;
    args.Add(name);
    const bool ran = Run("fstat", args);
    if (!ran || !m_lines.errors.empty())
    {
        // Only "no such file" is an answer; any other error line is a query that failed.
        if (ran && std::all_of(m_lines.errors.begin(), m_lines.errors.end(),
                               [](const std::string& line) { return Contains(line, "no such file(s)"); }))
            return true;
        SetError("Failed to get status of file: '%s', error: '%s'", name, FirstError());
        return false;
    }
    status = FileStatusOfLines();
    return true;
}

int RevControlP4::FileStatusOfLines() const
{
    // Set by the "headType" line when the type has "+l", exclusive open. Another user's opening
    // locks the file only if that line came earlier; "otherLock" locks it whatever the type.
    bool exclusive = false;
    for (const std::string& line : m_lines.info)
    {
        // Path lines are skipped because a name can contain the words searched for, as in
        // "clientFile /work/action/edit.txt".
        if (StartsWithNoCase(line, "depotFile ") || StartsWithNoCase(line, "clientFile "))
            continue;
        // The search respects case, so "headAction" and "otherAction0" do not match here; only the
        // file's own opening in this workspace does.
        if (Contains(line, "action"))
        {
            if (Contains(line, "edit"))
                return Status_OpenedForEdit;
            if (Contains(line, "add") || Contains(line, "branch"))
                return Status_OpenedForAdd;
            if (Contains(line, "delete"))
                return Status_OpenedForDelete;
        }
        else if (Contains(line, "headType"))
            exclusive = Contains(line, "+l");
        else if ((Contains(line, "otherAction0") && exclusive) || Contains(line, "otherLock"))
            return Status_LockedByOther;
    }
    // Runs only when the file is neither open here nor locked. A file whose newest revision is a
    // delete is then reported as unknown instead of as not opened.
    for (const std::string& line : m_lines.info)
    {
        if (StartsWithNoCase(line, "depotFile ") || StartsWithNoCase(line, "clientFile "))
            continue;
        if (Contains(line, "headAction") && Contains(line, "delete"))
            return Status_Unknown;
    }
    return Status_NotOpened;
}

int RevControlP4::OpenForEditOrAdd(const char* file, s32 number)
{
    // A file opened for delete here is reverted and tried again, once.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // Add is tried first, and the file's status is asked only when the server refuses it.
        if (AddFile(file, number))
            return Open_Opened;
        // Copied because later calls write their own text to m_lastError, and the last case below
        // joins both refusals.
        const std::string addError = m_lastError;
        int status = Status_Unknown;
        if (!QueryFileStatus(file, status))
            return Open_Failed;
        switch (status)
        {
        case Status_OpenedForEdit:
        case Status_OpenedForAdd:
            // The file is already open, so nothing more is opened; the caller only learns whether
            // it is in the requested changelist.
            switch (LookUpOpened(file, number))
            {
            case Lookup_Found:
                return Open_InThisChangelist;
            case Lookup_NotFound:
                return Open_InOtherChangelist;
            default:
                return Open_Failed;
            }
        case Status_OpenedForDelete:
        {
            // Opened for delete in another changelist is not opened here: reporting it as opened
            // would hide that the file is about to go.
            const Lookup here = LookUpOpened(file, number);
            if (here == Lookup_Failed)
                return Open_Failed;
            if (here == Lookup_NotFound)
                return Open_InOtherChangelist;
            // The revert is unconditional and clears the delete so that add can be tried again. If
            // the second attempt still finds the file opened for delete, it gives up instead of
            // looping.
            if (attempt == 1 || !RevertFile(file, number, false))
                return Open_Failed;
            continue;
        }
        // Not opened, locked by another and unknown all come here. A file the server already has
        // is refused by add but can be opened for edit.
        default:
            if (EditFile(file, number))
                return Open_Opened;
            // Either refusal may be the one that matters (no permission to add, a lock on edit).
            m_lastError = addError + "; " + m_lastError;
            return Open_Failed;
        }
    }
    // The second attempt returns inside the loop on every path, so this line only completes the
    // function.
    return Open_Failed;
}

bool RevControlP4::FindOrCreateChangelist(const char* description, s32& number)
{
    // Only a lookup that worked and found nothing makes a new one: a failed lookup would otherwise
    // leave a second pending changelist of the same description.
    switch (LookUpPendingChangelist(description, number))
    {
    case Lookup_Found:
        return true;
    // The lookup has already recorded its "Failed to find" text, which stays even if the creation
    // succeeds. GetLastError is therefore meaningful only after a call that returned false.
    case Lookup_NotFound:
        return CreateChangelist(description, number);
    default:
        return false;
    }
}
