#include "filesystem/LogFile.h"

#include "core/CrashReport.h"
#include "core/Debug.h"
#include "filesystem/ByteStream.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/FileSystemText.h"
#include "filesystem/OSFile.h"
#include "platform/Directories.h"
#include "platform/Time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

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

    // A link at the log's name (symbolic, or a second name of a file) would have the log write over
    // the file it leads to: refused, as is a file this process may not write (it stays as it is, as
    // a whole write leaves it). The reason is the one a failed open gives.
    char existing[MAXPATH + 1];
    memcpy(existing, path, strlen(path) + 1);
    // Looked up only where it exists: a log about to be made is not missing.
    if (FilePath::GetPathType(existing) != 0 && FilePath::FindFile(existing, ByteStream::Mode_Read))
    {
        const std::string native = OSFile::ToNativePath(existing);
        struct stat st;
        const int reason = lstat(native.c_str(), &st) != 0           ? 0
                           : S_ISLNK(st.st_mode) || st.st_nlink != 1 ? int(Plat::Error_Link)
                           : S_ISREG(st.st_mode) ? Plat::WhyNotWritable(native.c_str(), st)
                                                 : 0;
        if (reason != 0)
        {
            OSFile::SetLastError(reason);
            return false;
        }
    }

    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if (!stream)
        return false;

    char located[MAXPATH + 1];
    memcpy(located, path, strlen(path) + 1);
    if (FilePath::FindFile(located, ByteStream::Mode_Read))
    {
        // The report tool must not delete a log it sends: the log is the user's record of the run.
        std::string native = OSFile::ToNativePath(located);
        int slot = CrashReportAddFile(native.c_str(), false);
        m_reportSlot = slot < 0 ? NoSlot : u32(slot);
    }

    m_stream = stream.release();
    m_lineEnds = lineEnds ? 1 : 0;
    m_keepInReport = keepInReport ? 1 : 0;
    return true;
}

void LogFile::Close()
{
    if (m_stream)
    {
        if (m_reportSlot != NoSlot && !m_keepInReport)
            CrashReportRemoveFile(int(m_reportSlot));
        delete m_stream;
        m_stream = nullptr;
    }
    m_reportSlot = NoSlot;
    m_lineEnds = 1;
    m_keepInReport = 0;
}

void LogFile::Write(const char* text)
{
    if (!m_stream || !text)
        return;
    ByteStream::WriteLine(*m_stream, text, m_lineEnds != 0);
    m_stream->Flush();
}

void LogFile::Printf(const char* fmt, ...)
{
    if (!m_stream || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    int n = fsdetail::FormatV(m_buffer, sizeof m_buffer, fmt, args);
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
