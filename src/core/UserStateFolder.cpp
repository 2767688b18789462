#include "core/UserStateFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const kOwnFolder = "/ember-siege";

bool Join(char* out, size_t size, const char* first, const char* second)
{
    const size_t a = strlen(first), b = strlen(second);
    if (a + b + 1 > size)
        return false;
    memcpy(out, first, a);
    memcpy(out + a, second, b + 1);
    return true;
}

// The base folder as given, without the separators at its end: "/" gives "", so that the folders
// below it are named as the system names them ("/.local", not "//.local").
bool TrimmedBase(char* out, size_t size, const char* base)
{
    size_t length = strlen(base);
    while (length > 0 && base[length - 1] == '/')
        --length;
    if (length + 1 > size)
        return false;
    memcpy(out, base, length);
    out[length] = 0;
    return true;
}

void Find(char* out, size_t size)
{
    out[0] = 0;
    char base[PATH_MAX];
    // A relative value is no base folder (the base folders' own rule): it is passed over.
    if (const char* state = getenv("XDG_STATE_HOME"); state && state[0] == '/')
    {
        if (!TrimmedBase(base, sizeof base, state) || !Join(out, size, base, kOwnFolder))
            out[0] = 0;
        return;
    }
    const char* home = getenv("HOME");
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if ((!home || home[0] != '/') && getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 &&
        found && found->pw_dir && found->pw_dir[0] == '/')
        home = found->pw_dir;
    char trimmed[PATH_MAX];
    if (!home || home[0] != '/' || !TrimmedBase(trimmed, sizeof trimmed, home) ||
        !Join(base, sizeof base, trimmed, "/.local/state") || !Join(out, size, base, kOwnFolder))
        out[0] = 0;
}

// The folder that could not be made, for the caller's message.
int Unmade(char* unmade, size_t size, const char* folder, int error)
{
    if (unmade && size)
    {
        const size_t length = std::min(strlen(folder), size - 1);
        memcpy(unmade, folder, length);
        unmade[length] = 0;
    }
    return error;
}
} // namespace

void UserStateFolder(char* out, size_t size)
{
    if (out && size)
        Find(out, size);
}

int MakeUserStateFolder(const char* path, char* unmade, size_t unmadeSize)
{
    if (unmade && unmadeSize)
        unmade[0] = 0;
    const size_t length = path ? strlen(path) : 0;
    char part[PATH_MAX];
    if (length == 0 || path[0] != '/' || length >= sizeof part)
        return ENOENT;
    memcpy(part, path, length + 1);
    // The folders on the way, each made where missing. The first that cannot be made, or that stands
    // and is no folder, is the cause: what fails below it only follows from it.
    for (size_t i = 1; i < length; ++i)
        if (part[i] == '/' && part[i - 1] != '/')
        {
            part[i] = 0;
            int error = mkdir(part, 0700) == 0 ? 0 : errno;
            struct stat st;
            if (error == EEXIST)
                error = stat(part, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
            if (error)
                return Unmade(unmade, unmadeSize, part, error);
            part[i] = '/';
        }
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return Unmade(unmade, unmadeSize, path, errno);
    struct stat st;
    if (lstat(path, &st) != 0)
        return Unmade(unmade, unmadeSize, path, errno);
    if (!S_ISDIR(st.st_mode))
        return Unmade(unmade, unmadeSize, path, ENOTDIR);
    if (st.st_uid != geteuid())
        return Unmade(unmade, unmadeSize, path, EPERM);
    // This user's alone, whatever the umask or an earlier hand gave it.
    if ((st.st_mode & 07777) != 0700 && chmod(path, 0700) != 0)
        return Unmade(unmade, unmadeSize, path, errno);
    return 0;
}
