#pragma once
// What a command makes on its way (an export, a merge, a burn): the folders its own mkdir made, the
// file it puts in place and the log it made. Each is entered in the table of what an ending signal
// removes (OSFileEnding.h) as it is made, and that one table is what a failed command
// removes too: a file only where its name still holds the very file this process made, a folder
// only where it is then empty. What another process or a person put there meanwhile (a colleague's
// model and log, a hand-saved texture) stays, and so does the folder that holds it.
#include <string>
#include <utility>
#include <vector>

class MadeByCommand
{
public:
    // Makes the folders of `folder` (in the tools' spelling or the system's) that are not there, the
    // outermost first, as every folder a tool makes; each that this call's own mkdir made is the
    // command's (one another process made meanwhile is not). One that cannot be made is left for the
    // file's own open to report.
    explicit MadeByCommand(const std::string& folder);
    ~MadeByCommand();
    MadeByCommand(const MadeByCommand&) = delete;
    MadeByCommand& operator=(const MadeByCommand&) = delete;

    // The file the command writes whole at `file`: the command's once one of its writes put it there,
    // the file it replaced kept until the command is done or failed, and put back should it be ended.
    // Its entry, for SaysIfEnded.
    int Places(const std::string& file);
    // Starts the logger with its file at `file` (as Plat::InitLogger) in a new file: the command's
    // where nothing stood, else in place of the log that stood there, which is kept until the command
    // is done or failed, and put back should it be ended. Its result.
    bool StartLog(const std::string& file, bool timestamps);
    // A line (ended by '\n') said on stderr should the command be ended, once it is undone: what it
    // did that no ending undoes. Silent where the command is done or failed. Where `about` (an entry
    // of Places) is given, `line` is said where the ending found the command's own file at that name
    // (removed, or the file that stood put back), and `ifAnothers` where it found a file another
    // write put there since. Its number, for Unsays.
    int SaysIfEnded(const std::string& line, const std::string& ifAnothers = std::string(), int about = -1);
    // Takes back a line SaysIfEnded gave (-1: none): it no longer holds.
    void Unsays(int line);

    // The command succeeded: what it made stays.
    void Keep();
    // The command succeeded: what it made stays and an ending signal from now on comes too late
    // (OSFile::EndingSignalsComeTooLate), in one step, so that no signal reports a failure for work
    // done. The mark lasts until this object ends (OSFile::CommandEnds), in a tool that ends with
    // its command to the tool's end.
    void Done();
    // The command failed: removes the folders it made, as an ending signal would, with its log only
    // where that alone would keep one of them (else the log stays as the account of the failure);
    // a file it wrote whole stays, and what that file and the log replaced goes.
    void Remove();

private:
    void Forget();
    void ForgetSaid();

    // The command's entries in the table: the files it puts in place, the folders it made (and
    // their names), its log, the lines an ending says.
    std::vector<int> m_placed;
    std::vector<int> m_folderEntries;
    std::vector<std::string> m_folders;
    std::string m_log;
    int m_logEntry = -1;
    // Each line's entries: the line, and the one said instead where another's file took the name.
    std::vector<std::pair<int, int>> m_said;
};
