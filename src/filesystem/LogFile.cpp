#include "filesystem/LogFile.h"

#include "core/CrashReport.h"
#include "core/Debug.h"
#include "filesystem/ByteStream.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/FileSystemText.h"
#include "filesystem/OSFile.h"
#include "platform/Directories.h"
#include "platform/LogFileOpen.h"
#include "platform/Time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
const char* const s_logAlias = "log";
constexpr u32 NoSlot = 0xFFFFFFFF;
constexpr u32 NumberedCandidates = 10;
} // namespace

LogFile::LogFile()
{
    m_buffer[0] = 0;
}

LogFile::~LogFile()
{
    Close();
}

bool LogFile::Open(const char* name, bool lineEnds, bool keepInReport)
{
    if (!name || !name[0])
    {
        dbBreak();
        return false;
    }
    Close();

    char path[MAXPATH + 1];
    if (strlen(name) > MAXPATH)
        return false;
    memcpy(path, name, strlen(name) + 1);
    if (!FilePathUtil::HasAlias(path) && !FilePathUtil::SetAlias(path, s_logAlias))
        return false;
    char extension[MAXPATH + 1];
    if (!FilePathUtil::SplitPath(path, nullptr, nullptr, nullptr, extension))
        return false;
    if (!extension[0])
    {
        // Appended rather than set: a dot in a folder name is no extension of the file.
        size_t length = strlen(path);
        if (length + 4 > MAXPATH)
            return false;
        memcpy(path + length, ".txt", 5);
    }

    // Found as a write finds it (its folders made), and opened as every log is: written only into a
    // file this user made, another user's replaced as a whole write replaces it, nothing through a
    // link. The reason is the one a failed open gives.
    char located[MAXPATH + 1];
    memcpy(located, path, strlen(path) + 1);
    if (!FilePath::FindFile(located, ByteStream::Mode_Write))
        return false;
    const std::string native = OSFile::ToNativePath(located);
    const Plat::LogFileOpened opened = Plat::OpenLogFile(native.c_str(), &OSFile::ReplaceForLog);
    if (opened.fd < 0)
    {
        OSFile::SetLastError(opened.error);
        return false;
    }
    m_file = opened.fd;
    // The report tool must not delete a log it sends: the log is the user's record of the run.
    const int slot = CrashReportAddFile(native.c_str(), false);
    m_reportSlot = slot < 0 ? NoSlot : u32(slot);
    m_lineEnds = lineEnds ? 1 : 0;
    m_keepInReport = keepInReport ? 1 : 0;
    return true;
}

void LogFile::Close()
{
    if (m_file >= 0)
    {
        if (m_reportSlot != NoSlot && !m_keepInReport)
            CrashReportRemoveFile(int(m_reportSlot));
        close(m_file);
        m_file = -1;
    }
    m_reportSlot = NoSlot;
    m_lineEnds = 1;
    m_keepInReport = 0;
}

void LogFile::Write(const char* text)
{
    if (m_file < 0 || !text)
        return;
    // One write a line, so that what a crash leaves is whole lines.
    std::string line = text;
    if (m_lineEnds)
        line += "\r\n";
    Plat::WriteLogText(m_file, line.data(), line.size());
}

void LogFile::Printf(const char* fmt, ...)
{
    if (m_file < 0 || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    // One line: the names in it shown escaped.
    int n = fsdetail::FormatV(m_buffer, sizeof m_buffer, fmt, args, true);
    va_end(args);
    if (n < 0)
        m_buffer[0] = 0;
    m_buffer[sizeof m_buffer - 1] = 0;
    Write(m_buffer);
}

void LogFile::MakeTimestampedPath(char* fname, const char* name, const char* ext)
{
    dbAssert(fname);
    dbAssert(name && strlen(name));
    dbAssert(ext);
    if (!fname)
        return;
    char* out = fname;
    out[0] = 0;
    if (!name || !name[0] || !ext)
        return;

    std::string safe;
    Plat::MakeSafeFileName(safe, name);
    const Plat::LocalTime& start = Plat::GetStartLocalTime();
    char stamped[MAXPATH * 2];
    snprintf(stamped, sizeof stamped, "%04d-%02d-%02d.%02d-%02d-%02d\\%s", start.year, start.month, start.day,
             start.hour, start.minute, start.second, safe.c_str());
    fsdetail::ToLower(stamped);
    if (!FilePathUtil::MakePath(out, s_logAlias, "", stamped, ext))
        out[0] = 0;
}

void LogFile::MakeTimestampedTxtPath(char* inOut)
{
    dbAssert(inOut);
    if (!inOut)
        return;
    char name[MAXPATH + 1];
    snprintf(name, sizeof name, "%s", inOut);
    MakeTimestampedPath(inOut, name, ".txt");
}

bool LogFile::OpenNumbered(const char* name, const char* ext, bool lineEnds, bool keepInReport)
{
    if (!name || !name[0] || !ext)
    {
        dbBreak();
        return false;
    }
    Close();

    char base[MAXPATH + 1];
    MakeTimestampedPath(base, name, ext);
    if (!base[0])
        return false;
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1], extension[MAXPATH + 1];
    if (!FilePathUtil::SplitPath(base, alias, folder, file, extension))
        return false;

    for (u32 n = 0; n < NumberedCandidates; ++n)
    {
        char candidate[MAXPATH * 5];
        if (n == 0)
            snprintf(candidate, sizeof candidate, "%s", base);
        else
            snprintf(candidate, sizeof candidate, "%s%s%s.%u%s", alias, folder, file, n, extension);
        if (strlen(candidate) > MAXPATH)
            continue;
        if (FilePath::GetPathType(candidate) == 0 && Open(candidate, lineEnds, keepInReport))
            return true;
    }
    return false;
}
