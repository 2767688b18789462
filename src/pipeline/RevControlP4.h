#pragma once
// Revision control over the revision-control client library (shim/p4): each operation runs one or
// two commands and judges the lines the server answered with.
#include "pipeline/RevControlAPI.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace p4
{
class ClientApi;
}

// The arguments of one command: at most five.
class ArgHelp
{
public:
    static constexpr u32 MaxArgs = 5;
    // Adding a sixth is a programming error and is ignored.
    void Add(const char* arg);
    void AddNumber(s32 number);
    // The number, or "default" for changelist 0.
    void AddChangelist(s32 number);
    int GetCount() const { return int(m_args.size()); }
    char* const* GetArgv();

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

class RevControlP4 : public RevControlAPI
{
public:
    RevControlP4();
    ~RevControlP4() override;

    bool Initialize(const char* serverPort) override;
    std::string GetLastError() override;
    bool CreateChangelist(const char* description, s32& number) override;
    bool FindPendingChangelist(const char* description, s32& number) override;
    bool DeleteEmptyChangelist(s32 number) override;
    bool RevertChangelist(s32 number, bool unchangedOnly) override;
    bool EditFiles(const std::vector<std::string>& files, s32 number) override;
    bool EditFile(const char* file, s32 number) override;
    bool IntegrateFile(const char* source, const char* target, s32 number) override;
    bool RenameFile(const char* source, const char* target, s32 number) override;
    bool AddFiles(const std::vector<std::string>& files, s32 number) override;
    bool AddFile(const char* file, s32 number) override;
    bool DeleteFile(const char* file, s32 number) override;
    int GetFileStatus(const char* file) override;
    bool IsOpenedInChangelist(const char* file, s32 number) override;
    bool GetOpenedChangelist(const char* file, s32& number) override;
    bool RevertFile(const char* file, s32 number, bool unchangedOnly) override;
    int SyncFile(const char* path, int mode) override;
    int OpenForEditOrAdd(const char* file, s32 number) override;
    bool FindOrCreateChangelist(const char* description, s32& number) override;

    // The change form of a new changelist; the description's lines are indented, so that no line
    // of it can start a field of its own.
    static std::string MakeChangeForm(const char* client, const char* user, const char* description);

    // The lines of the last command run.
    struct Lines
    {
        std::vector<std::string> info;
        std::vector<std::string> text;
        std::vector<std::string> errors;
    };
    const Lines& GetLastLines() const { return m_lines; }

private:
    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Runs the command; the lines it answered are in m_lines. False when it did not run or the
    // connection dropped during it (an error line then says why).
    bool Run(const char* command, ArgHelp& args, const std::string* form = nullptr);
    // The first error line of the last command, or a text saying there was none.
    const char* FirstError() const;
    enum Lookup
    {
        Lookup_Found,
        Lookup_NotFound,
        Lookup_Failed
    };
    Lookup LookUpPendingChangelist(const char* description, s32& number);
    // Whether the file is open in the changelist; a failed listing records the server's text.
    Lookup LookUpOpened(const char* file, s32 number);
    // Judges the "opened" listing just run for the file; a failed listing records the server's text.
    Lookup JudgeOpened(bool ran, const char* name);
    // The file's status; false, with the server's text recorded, when the query failed (a file the
    // server does not know is the status Status_Unknown, not a failure).
    bool QueryFileStatus(const char* file, int& status);
    // The status the "fstat" lines just received describe.
    int FileStatusOfLines() const;
    // Whether the last command was an "opened" listing that answered that nothing is open.
    bool NothingOpened(bool ran) const;
    // Runs a command on one file ("-a" first when unchangedOnly, then "-c number" unless 0): success
    // when its first information line holds one of the texts; failure texts "<failure>: '<file>'".
    bool FileCommand(const char* command, bool unchangedOnly, const char* file, s32 number,
                     std::initializer_list<const char*> success, const char* failure);
    bool ApplyEach(const std::vector<std::string>& files, s32 number, bool add);
    const char* FirstInfo() const { return m_lines.info.empty() ? nullptr : m_lines.info[0].c_str(); }
    // The "-c number" pair of a file command, left out for the default changelist.
    static void AddChangeOption(ArgHelp& args, s32 number);

    bool m_connected = false;
    std::unique_ptr<p4::ClientApi> m_client;
    Lines m_lines;
    std::string m_lastError;
    bool m_errorSet = false;
};
