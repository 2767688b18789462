#pragma once
// The logger: while active, every debug print, warning and channel message is copied to a log
// port, normally the log file with its run header.
#include "core/Types.h"
#include "platform/LogFileOpen.h"

struct stat;

namespace Plat
{
// A receiver of finished output lines (the log file, the debug output window).
class ConsoleIOPort
{
public:
    virtual ~ConsoleIOPort() = default;
    // Lines without line ends.
    virtual void Write(const char* const* lines, u32 count) = 0;
    // Ends the port and deletes it.
    virtual void Close(int exitCode) = 0;
};

// Opens the log file (fileName, or "warnings.log" and its numbered successors when null or empty;
// relative names from the current folder; another user's file at the name replaced by `replace`,
// or else not written, and this user's own too where `replaceOwn`: see Plat::OpenLogFile) and hooks
// it into the debug output. A second logger is a programming error (false).
bool InitLogger(const char* fileName, bool timestamps, LogFileReplacer replace = nullptr,
                bool replaceOwn = false);
// Whether the logger's file could be created and is written (false without a logger).
bool IsLoggerFileOpen();
// Whether the logger made its file (none stood at its name), with the file's status as made.
bool LoggerMadeFile(struct stat& made);
// Why the logger's file is not written (see LogFileIOPort::Error); 0 when it is, or without a
// logger.
int LoggerFileError();
// Unhooks the logger, writes the closing line with the exit code and closes the file. Gives the
// system's reason for the first line that did not reach the file whole, for the caller to say; 0
// when every line did (or no file was open).
int ShutdownLogger(int exitCode);
// One line to the active logger, if any.
void LoggerPrint(const char* text);
} // namespace Plat
