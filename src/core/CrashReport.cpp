/*
 * Keeps what the next crash report will carry in fixed static tables, so that nothing has to be
 * allocated when the process is already failing. The writers take one mutex and copy their text
 * in, cut to the slot's size; file paths are first made absolute, because the report tool starts
 * in another folder. The readers take no lock and hand out pointers into the same storage, which
 * the launcher turns into the tool's arguments. An empty first byte marks a free slot or an unset
 * text.
 */
#include "core/CrashReport.h"

#include "core/Debug.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace
{
// Counts the ending zero, so a message or free text keeps at most 1023 characters.
constexpr u32 kTextSize = 1024;

struct ReportFile
{
    char path[MAXPATH]; // the first byte is 0 when the slot is free
    // Chooses the tool's argument for this file: "-fd" when true, "-f" when false.
    bool deleteAfterSend;
};
// 260 bytes of path and one of flag; both align to one byte, so there is no padding.
static_assert(sizeof(ReportFile) == 261);

struct ReportInfo
{
    char name[64];
    char path[MAXPATH];
    bool flag;
    bool set;
};

// Assertions on several threads may record at once; the lock keeps each slot whole.
std::mutex s_lock;
ReportFile s_files[CrashReportMaxFiles];
char s_messages[CrashReportMaxMessages][kTextSize];
char s_string1[kTextSize];
char s_string2[kTextSize];
ReportInfo s_info;

void CopyCut(char* out, size_t size, const char* text)
{
    // Null text counts as empty. Stopping at size - 1 leaves room for the ending zero, so size
    // must be at least 1.
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

// Makes path absolute against the current folder and folds "." and ".." segments, as the original
// platform's full-path call does without touching the disk. False when it does not fit in size.
bool MakeAbsolute(const char* path, char* out, size_t size)
{
    char joined[PATH_MAX * 2];
    if (path[0] == '/')
        CopyCut(joined, sizeof joined, "");
    else if (!getcwd(joined, PATH_MAX))
        return false;
    size_t base = strlen(joined);
    size_t length = strlen(path);
    if (base + 1 + length >= sizeof joined)
        return false;
    // An absolute path meets an empty base, so "/a" becomes "//a" here; the loop below skips
    // repeated slashes.
    joined[base] = '/';
    memcpy(joined + base + 1, path, length + 1);

    size_t used = 0;
    for (const char* p = joined; *p;)
    {
        while (*p == '/')
            ++p;
        const char* segment = p;
        while (*p && *p != '/')
            ++p;
        size_t n = size_t(p - segment);
        // A trailing slash leaves an empty last segment, dropped like ".".
        if (n == 0 || (n == 1 && segment[0] == '.'))
            continue;
        if (n == 2 && segment[0] == '.' && segment[1] == '.')
        {
            // Backs up over the last segment and its slash: with "/a/b", used goes from 4 to 2,
            // leaving "/a". At the root it stays 0, so extra ".." segments have no effect.
            while (used > 0 && out[--used] != '/')
                ;
            continue;
        }
        if (used + 1 + n >= size)
            return false;
        out[used++] = '/';
        memcpy(out + used, segment, n);
        used += n;
    }
    // Everything folded away, as with "/..", which leaves the root itself.
    if (used == 0)
        out[used++] = '/';
    out[used] = 0;
    return true;
}
} // namespace

int CrashReportAddFile(const char* path, bool deleteAfterSend)
{
    char full[MAXPATH];
    if (!path || !*path)
    {
        dbDebugBreak();
        return -1;
    }
    // A file name too long for the table comes from outside (a log beside a deep file): the report
    // goes without it.
    if (!MakeAbsolute(path, full, sizeof full))
        return -1;
    // Taken only now, so the folder lookup does not hold up other threads.
    std::lock_guard<std::mutex> lock(s_lock);
    for (u32 slot = 0; slot < CrashReportMaxFiles; ++slot)
    {
        if (s_files[slot].path[0] != 0)
            continue;
        // The stored path begins with '/', so a used slot cannot look free. Equal paths are not
        // merged: each call takes its own slot.
        CopyCut(s_files[slot].path, sizeof s_files[slot].path, full);
        s_files[slot].deleteAfterSend = deleteAfterSend;
        return int(slot);
    }
    dbDebugBreak();
    return -1;
}

void CrashReportRemoveFile(int slot)
{
    if (slot < 0 || slot >= int(CrashReportMaxFiles))
    {
        dbDebugBreak();
        return;
    }
    std::lock_guard<std::mutex> lock(s_lock);
    // Enough to free the slot; the next add may hand out the same number again.
    s_files[slot].path[0] = 0;
    s_files[slot].deleteAfterSend = false;
}

void CrashReportClearFiles()
{
    std::lock_guard<std::mutex> lock(s_lock);
    memset(s_files, 0, sizeof s_files);
}

void CrashReportAddMessage(const char* message)
{
    if (!message || !*message)
    {
        dbDebugBreak();
        return;
    }
    std::lock_guard<std::mutex> lock(s_lock);
    // Slots fill from the front and are emptied only all together, so the first free one ends the
    // list and every stored message has been compared by then.
    for (char* slot : s_messages)
    {
        if (slot[0] == 0)
        {
            CopyCut(slot, kTextSize, message);
            return;
        }
        // Compared over what a slot holds, so a long message repeated is not stored twice.
        if (strncmp(slot, message, kTextSize - 1) == 0)
            return;
    }
    dbDebugBreak();
}

void CrashReportSetInfo(const char* name, const char* path, bool flag)
{
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_info.set)
        return;
    CopyCut(s_info.name, sizeof s_info.name, name);
    CopyCut(s_info.path, sizeof s_info.path, path);
    s_info.flag = flag;
    s_info.set = true;
}

// The pointer leads into the table itself, so removing or clearing the file changes what the
// caller sees.
const char* CrashReportGetFile(int slot, bool* deleteAfterSend)
{
    if (slot < 0 || slot >= int(CrashReportMaxFiles) || s_files[slot].path[0] == 0)
        return nullptr;
    if (deleteAfterSend)
        *deleteAfterSend = s_files[slot].deleteAfterSend;
    return s_files[slot].path;
}

const char* CrashReportGetMessage(u32 index)
{
    // An index past the end reads like a free slot, so callers need only test the first byte.
    return index < CrashReportMaxMessages ? s_messages[index] : "";
}
const char* CrashReportGetString1()
{
    return s_string1;
}
const char* CrashReportGetString2()
{
    return s_string2;
}

bool CrashReportGetInfo(const char** name, const char** path, bool* flag)
{
    // CrashReportExit launches the tool only when this succeeds, so setting the information is
    // what asks for a report at exit.
    if (!s_info.set)
        return false;
    if (name)
        *name = s_info.name;
    if (path)
        *path = s_info.path;
    if (flag)
        *flag = s_info.flag;
    return true;
}

void CrashReportClearMessages()
{
    std::lock_guard<std::mutex> lock(s_lock);
    memset(s_messages, 0, sizeof s_messages);
}

int dbAddReportFile(const char* path, bool deleteAfterSend)
{
    return CrashReportAddFile(path, deleteAfterSend);
}
void dbRemoveReportFile(int slot)
{
    CrashReportRemoveFile(slot);
}
void dbClearReportFiles()
{
    CrashReportClearFiles();
}
void dbAddReportMessage(const char* message)
{
    CrashReportAddMessage(message);
}

// Each call replaces the text before it; null or empty clears it, and the tool then gets no "-v"
// argument.
void dbSetReportString1(const char* text)
{
    std::lock_guard<std::mutex> lock(s_lock);
    CopyCut(s_string1, sizeof s_string1, text);
}

void dbSetReportString2(const char* text)
{
    std::lock_guard<std::mutex> lock(s_lock);
    CopyCut(s_string2, sizeof s_string2, text);
}

void dbSetReportInfo(const char* name, const char* path, bool flag)
{
    CrashReportSetInfo(name, path, flag);
}
