#include "core/UserStateFolder.h"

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

void Find(char* out, size_t size)
{
    out[0] = 0;
    // A relative value is no base folder (the base folders' own rule): it is passed over.
    if (const char* state = getenv("XDG_STATE_HOME"); state && state[0] == '/')
    {
        if (!Join(out, size, state, kOwnFolder))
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
    char base[PATH_MAX];
    if (!home || home[0] != '/' || !Join(base, sizeof base, home, "/.local/state") ||
        !Join(out, size, base, kOwnFolder))
        out[0] = 0;
}
} // namespace

void UserStateFolder(char* out, size_t size)
{
    if (out && size)
        Find(out, size);
}

int MakeUserStateFolder(const char* path)
{
    const size_t length = path ? strlen(path) : 0;
    char part[PATH_MAX];
    if (length == 0 || path[0] != '/' || length >= sizeof part)
        return ENOENT;
    memcpy(part, path, length + 1);
    // The folders on the way, each made where missing: the reason of the last one that could not be
    // made is the one to give where the folder itself then cannot be.
    int onTheWay = 0;
    for (size_t i = 1; i < length; ++i)
        if (part[i] == '/')
        {
            part[i] = 0;
            if (mkdir(part, 0700) != 0 && errno != EEXIST)
                onTheWay = errno;
            part[i] = '/';
        }
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return errno == ENOENT && onTheWay ? onTheWay : errno;
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != geteuid())
        return EPERM;
    // This user's alone, whatever the umask or an earlier hand gave it.
    if ((st.st_mode & 07777) != 0700 && chmod(path, 0700) != 0)
        return errno;
    return 0;
}
