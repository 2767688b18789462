/*
 * Keeps the process's folders in static buffers and turns free text into file names.
 * InitDirectories fills the module folder, copies it to the base folder and sends the chosen
 * working folder through SetWorkingDirectory, which also changes the process's current folder. The
 * getters return pointers into these buffers, so a later change shows through pointers already
 * handed out.
 */
#include "platform/Directories.h"

#include "core/Debug.h"
#include "core/ProcessInfo.h"
#include "platform/RunOptions.h"

#include <cstring>
#include <unistd.h>

namespace Plat
{
namespace
{
char s_moduleDirectory[MAXPATH + 1];
char s_baseDirectory[MAXPATH + 1];
char s_workingDirectory[MAXPATH + 1];

// Copies with a trailing separator; false when that does not fit.
bool StoreFolder(char* out, const char* folder)
{
    size_t length = strlen(folder);
    const bool addSeparator = length == 0 || folder[length - 1] != '/';
    if (length + (addSeparator ? 1 : 0) >= MAXPATH)
        return false;
    memcpy(out, folder, length);
    if (addSeparator)
        out[length++] = '/';
    out[length] = 0;
    return true;
}
} // namespace

bool InitDirectories(bool allowRunOption)
{
    // A module folder that does not fit is left empty and does not fail the call; only the working
    // folder decides the result.
    if (!StoreFolder(s_moduleDirectory, dbGetExecutableFolder()))
        s_moduleDirectory[0] = 0;
    memcpy(s_baseDirectory, s_moduleDirectory, sizeof s_baseDirectory);

    std::string working;
    if (!allowRunOption || !GetRunOptionString("wkdir", working) || working.empty())
    {
        char current[MAXPATH + 1];
        working = getcwd(current, sizeof current) ? current : "";
    }
    char folder[MAXPATH + 1];
    if (working.empty() || !StoreFolder(folder, working.c_str()))
        return false;
    return SetWorkingDirectory(folder);
}

bool SetWorkingDirectory(const char* path)
{
    if (!path || strlen(path) >= MAXPATH)
        return false;
    strcpy(s_workingDirectory, path);
    return chdir(path) == 0;
}

const char* GetModuleDirectory()
{
    return s_moduleDirectory;
}
const char* GetBaseDirectory()
{
    return s_baseDirectory;
}
const char* GetWorkingDirectory()
{
    return s_workingDirectory;
}

void ClearDirectories()
{
    s_moduleDirectory[0] = 0;
    s_baseDirectory[0] = 0;
    s_workingDirectory[0] = 0;
}

void MakeSafeFileName(std::string& out, const char* s)
{
    out.clear();
    // clang-format off
    dbAssert(s != 0 && strlen( s ) > 0);
    // clang-format on
    if (!s)
        return;
    // Stops before the terminating zero, which strchr would otherwise find in the set. "a:b?"
    // becomes "a-b-".
    out.assign(s, strnlen(s, MAXPATH));
    for (char& c : out)
        if (strchr("\\/:?*<>|", c))
            c = '-';
}
} // namespace Plat
