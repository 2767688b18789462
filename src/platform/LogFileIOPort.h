#pragma once
// The log port that writes to a file: a run header, then every line, optionally time-stamped,
// ending in "\r\n". Writes from any thread are serialised.
#include "platform/LogFileOpen.h"
#include "platform/Logger.h"
#include "platform/Mutex.h"

#include <string>

class LogFileIOPort : public Plat::ConsoleIOPort
{
public:
    // Opens fileName, or without one the first of "warnings.log", "warnings1.log" ..
    // "warnings9.log" that no other logger holds, as Plat::OpenLogFile opens a log (another user's
    // file replaced by `replace`, or refused), and writes the run header. A file that cannot be
    // opened leaves the port without one: writes are then dropped. `replaceOwn`: as OpenLogFile.
    LogFileIOPort(const char* fileName, bool timestamps, Plat::LogFileReplacer replace = nullptr,
                  bool replaceOwn = false);
    ~LogFileIOPort() override;

    void Write(const char* const* lines, u32 count) override;
    void Close(int exitCode) override;
    // Close, giving the system's reason for the first write that did not reach the file whole (a
    // full disk, the file-size limit); 0 when every write did.
    int Finish(int exitCode);

    bool IsOpen() const { return m_file >= 0; }
    // Whether this port made its file, with the file's status.
    bool MadeFile(struct stat& made) const;
    // Why the file was not opened: an errno value or a Plat::WriteError (Error_InUse where another
    // logger holds it, every numbered name too without a name given); 0 when it was.
    int Error() const { return m_error; }

private:
    enum class OpenResult
    {
        Opened,
        InUse,
        Failed,
    };
    OpenResult Open(const char* name);
    void WriteHeader();

    Plat::Mutex m_mutex;
    int m_file = -1;
    int m_reportSlot = -1;
    int m_writeError = 0;
    int m_error = 0;
    std::string m_madeName; // the file's name where this port made it
    Plat::LogFileReplacer m_replace;
    bool m_replaceOwn = false;
    bool m_timestamps;
};
