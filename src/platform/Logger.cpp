/*
 * Copies debug output into one log port kept in a shared guarded slot. InitLogger fills the slot
 * before adding the hooks, and ShutdownLogger removes the hooks before emptying it. In between,
 * hook lines, LoggerPrint and the status queries reach the port through With.
 */
#include "platform/Logger.h"

#include "core/Debug.h"
#include "platform/GuardedPort.h"
#include "platform/LogFileIOPort.h"

namespace Plat
{
namespace
{
GuardedPort<ConsoleIOPort> s_port;

void LoggerHook(const char* const* lines, u32 count, u32)
{
    s_port.With([&](ConsoleIOPort& port) { port.Write(lines, count); });
}
} // namespace

bool InitLogger(const char* fileName, bool timestamps, LogFileReplacer replace, bool replaceOwn)
{
    if (s_port.IsInstalled())
    {
        dbBreak();
        return false;
    }
    auto* port = new LogFileIOPort(fileName, timestamps, replace, replaceOwn);
    // Installed even when its file could not be opened, so a true result does not promise a
    // written log; IsLoggerFileOpen tells.
    if (!s_port.Install(port))
    {
        // The slot did not take the port, so it is still deleted here.
        delete port;
        dbBreak();
        return false;
    }
    dbAddSpewHook(&LoggerHook);
    // Channel messages reach only channel hooks; channel 0 receives every channel.
    dbAddChannelHook(0, &LoggerHook);
    return true;
}

bool IsLoggerFileOpen()
{
    // This default is the answer when there is no port to ask.
    bool open = false;
    s_port.With([&](ConsoleIOPort& port) { open = static_cast<const LogFileIOPort&>(port).IsOpen(); });
    return open;
}

bool LoggerMadeFile(struct stat& made)
{
    bool is = false;
    s_port.With([&](ConsoleIOPort& port) { is = static_cast<const LogFileIOPort&>(port).MadeFile(made); });
    return is;
}

int LoggerFileError()
{
    int error = 0;
    s_port.With([&](ConsoleIOPort& port) { error = static_cast<const LogFileIOPort&>(port).Error(); });
    return error;
}

int ShutdownLogger(int exitCode)
{
    if (!s_port.IsInstalled())
    {
        dbBreak();
        return 0;
    }
    // Flushed while the hooks are still in place, so that whatever this prints still reaches the
    // log.
    dbFlush();
    dbRemoveChannelHook(0, &LoggerHook);
    dbRemoveSpewHook(&LoggerHook);
    // A thread printing at this moment finishes its line before the port closes.
    // The port is always the log file's.
    if (ConsoleIOPort* port = s_port.Remove())
        return static_cast<LogFileIOPort*>(port)->Finish(exitCode);
    return 0;
}

void LoggerPrint(const char* text)
{
    s_port.With([&](ConsoleIOPort& port) { port.Write(&text, 1); });
}
} // namespace Plat
