// Provisional debug unit: enough for the libraries to link; replaced by the full dispatcher.
#include "core/Debug.h"

#include <cstdio>
#include <stdexcept>

namespace
{
bool s_throwOnError = false;
u32 s_trapCount = 0;
dbAssertHook s_assertHook = nullptr;
const char* s_file = "";
u32 s_line = 0;

void Emit(const char* prefix, const char* format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, format, args);
    fprintf(stderr, "%s%s\n", prefix, buffer);
}
} // namespace

void dbAssertFailed(const char* file, u32 line, const char* expressionText)
{
    if (s_assertHook)
    {
        s_assertHook(file, line, expressionText);
        return;
    }
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s/%u:!Assertion of (%s) failed.", file, line, expressionText);
    fprintf(stderr, "%s\n", buffer);
    if (s_throwOnError)
        throw std::runtime_error(buffer);
}
void dbSetLocation(const char* file, u32 line)
{
    s_file = file;
    s_line = line;
}
void dbFatalf(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("FATAL: ", format, a);
    va_end(a);
    fprintf(stderr, "-- FATAL EXIT --\n%s/%u:!\n", s_file, s_line);
    dbDebugBreak();
}
void dbTracef(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("", format, a);
    va_end(a);
}
void dbTracefAt(const char*, u32, const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("", format, a);
    va_end(a);
}
void dbPrintf(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("", format, a);
    va_end(a);
}
void dbWarningf(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("", format, a);
    va_end(a);
}
void dbChannelf(u32, const char* format, ...)
{
    va_list a;
    va_start(a, format);
    Emit("", format, a);
    va_end(a);
}
void dbPrintHex(const void*, u32) {}
const char* dbFormatLocation(const char* file, int line)
{
    static char text[256];
    snprintf(text, sizeof text, "%s:%i", file, line);
    return text;
}
void dbSetThrowOnError(bool enable) { s_throwOnError = enable; }
void dbFlush() {}
void dbFourCCToText(char* out, u32 code)
{
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        char c = char((code >> shift) & 0xFF);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x21 && c <= 0x40))
            out[n++] = c;
    }
    out[n] = 0;
}
void dbAddSpewHook(SpewHook) {}
void dbRemoveSpewHook(SpewHook) {}
void dbAddWarningHook(SpewHook) {}
void dbRemoveWarningHook(SpewHook) {}
void dbAddChannelHook(u32, SpewHook) {}
void dbRemoveChannelHook(u32, SpewHook) {}
void dbAddAssertCallback(void (*)(void*), void*) {}
void dbRemoveAssertCallback(void*) {}
void dbSetQueuedOutput(bool) {}
void dbDebugBreak() { ++s_trapCount; }
u32 dbGetTrapCount() { return s_trapCount; }
dbAssertHook dbSetAssertHook(dbAssertHook hook)
{
    dbAssertHook old = s_assertHook;
    s_assertHook = hook;
    return old;
}
