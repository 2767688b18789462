#pragma once
// Text logs: one line per call, flushed at once, so that a log survives a crash. Relative names land
// under the path alias "log"; diagnostic writers use numbered, timestamped names so that each run
// gets its own folder and no file is overwritten. While a log is open its file is attached to crash
// reports.
//
// It lives beside the path aliases it writes through: core stands below the file system.
#include "core/Types.h"

class LogFile
{
public:
    LogFile();
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // A name without an alias goes under "log", one without an extension gets ".txt".
    bool Open(const char* name, bool lineEnds = true, bool keepInReport = false);
    // The first of name, name.1 ... name.9 (timestamped, with ext) that does not exist yet.
    bool OpenNumbered(const char* name, const char* ext, bool lineEnds = true, bool keepInReport = false);
    void Close();
    bool IsOpen() const { return m_file >= 0; }

    // Ignored while closed. Each call writes the text, then CR LF when line ends are on, and flushes.
    void Write(const char* text);
    void Print(const char* text) { Write(text); }
    // Output beyond the 2048-byte buffer is cut; its text arguments are shown escaped.
    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // "log:YYYY-MM-DD.hh-mm-ss\<safe lower-case name><ext>" from the start time of the run; out holds
    // MAXPATH + 1 bytes.
    static void MakeTimestampedPath(char* out, const char* name, const char* ext);
    static void MakeTimestampedTxtPath(char* inOut);

    // The crash-report slot of the open file, or 0xFFFFFFFF.
    u32 GetReportSlot() const { return m_reportSlot; }

private:
    static constexpr u32 FormatBufferSize = 2048;

    int m_file = -1;
    char m_buffer[FormatBufferSize];
    u32 m_reportSlot = 0xFFFFFFFF;
    u8 m_keepInReport = 0;
    u8 m_lineEnds = 1;
};
