#include "platform/Logger.h"

#include "core/Debug.h"
#include "platform/LogFileIOPort.h"

#include <atomic>

namespace Plat
{
namespace
{
std::atomic<ConsoleIOPort*> s_port{nullptr};

void LoggerHook(const char* const* lines, u32 count, u32)
{
    if (ConsoleIOPort* port = s_port.load(std::memory_order_acquire))
        port->Write(lines, count);
}
} // namespace

bool InitLogger(const char* fileName, bool timestamps)
{
    if (s_port.load())
    {
        dbBreak();
        return false;
    }
    s_port.store(new LogFileIOPort(fileName, timestamps), std::memory_order_release);
    dbAddSpewHook(&LoggerHook);
    // Channel messages reach only channel hooks; channel 0 receives every channel.
    dbAddChannelHook(0, &LoggerHook);
    return true;
}

bool IsLoggerFileOpen()
{
    const ConsoleIOPort* port = s_port.load();
    return port && static_cast<const LogFileIOPort*>(port)->IsOpen();
}

void ShutdownLogger(int exitCode)
{
    ConsoleIOPort* port = s_port.load();
    if (!port)
    {
        dbBreak();
        return;
    }
    dbFlush();
    dbRemoveChannelHook(0, &LoggerHook);
    dbRemoveSpewHook(&LoggerHook);
    s_port.store(nullptr, std::memory_order_release);
    port->Close(exitCode);
}

void LoggerPrint(const char* text)
{
    if (ConsoleIOPort* port = s_port.load(std::memory_order_acquire))
        port->Write(&text, 1);
}
} // namespace Plat
