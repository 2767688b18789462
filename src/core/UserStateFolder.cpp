#include "core/UserStateFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Whether the folder at `path` is the running user's: judged by the nearest folder on its way that
// can be looked at (a home not made yet is judged by the folder it would be made in).
bool OwnedBySelf(const char* path)
{
    char part[PATH_MAX];
    const size_t length = strlen(path);
    if (length >= sizeof part)
        return false;
    memcpy(part, path, length + 1);
    for (;;)
    {
        struct stat st;
        if (stat(part[0] ? part : "/", &st) == 0)
            return st.st_uid == geteuid();
        char* slash = strrchr(part, '/');
        if (!slash)
            return false;
        *slash = 0;
    }
}

// The running user's home as the user database gives it; false where it gives none.
bool HomeOfSelf(char* out, size_t size)
{
    passwd entry;
    passwd* found = nullptr;
    char buffer[16384];
    return getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
           found->pw_dir[0] == '/' && TrimmedBase(out, size, found->pw_dir);
}

void Find(char* out, size_t size)
{
    char base[PATH_MAX], judged[PATH_MAX];
    // A relative value is no base folder (the base folders' own rule): it is passed over.
    const char* state = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    bool found = false;
    if (state && state[0] == '/')
        found = TrimmedBase(base, sizeof base, state) && TrimmedBase(judged, sizeof judged, state);
    else if (home && home[0] == '/')
        found = TrimmedBase(judged, sizeof judged, home) && Join(base, sizeof base, judged, "/.local/state");
    // A folder of another user's (root run with a user's HOME or XDG_STATE_HOME) is none of this
    // user's to make or keep records in: the user's own home instead, as the user database gives it.
    // Where it gives none, the name stays: the folder is then used only where it stands as this
    // user's, never made in another's (MakeUserStateFolder).
    char own[PATH_MAX];
    if ((!found || !OwnedBySelf(judged)) && HomeOfSelf(own, sizeof own))
        found = Join(base, sizeof base, own, "/.local/state");
    if (!found || !Join(out, size, base, kOwnFolder))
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
    const uid_t self = geteuid();
    // The folders on the way, each made where missing, each from the folder that holds it, open: a
    // folder is made only in one of this user's own, never in another user's (root's bookkeeping in a
    // user's home would lock that user out of it). The first that cannot be made, or that stands and
    // is no folder, is the cause: what fails below it only follows from it.
    int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return Unmade(unmade, unmadeSize, "/", errno);
    size_t i = 1;
    while (i < length)
    {
        size_t end = i;
        while (end < length && part[end] != '/')
            ++end;
        if (end == i)
        {
            ++i;
            continue;
        }
        size_t rest = end;
        while (rest < length && part[rest] == '/')
            ++rest;
        const bool last = rest == length;
        char name[NAME_MAX + 1];
        if (end - i > NAME_MAX)
        {
            close(at);
            part[end] = 0;
            return Unmade(unmade, unmadeSize, part, ENAMETOOLONG);
        }
        memcpy(name, part + i, end - i);
        name[end - i] = 0;
        // The folder itself may be no link; those on its way are followed.
        const int follow = last ? AT_SYMLINK_NOFOLLOW : 0;
        struct stat st, holder;
        int error = fstatat(at, name, &st, follow) == 0 ? 0 : errno;
        if (error == ENOENT)
        {
            error = fstat(at, &holder) != 0        ? errno
                    : holder.st_uid != self        ? EACCES
                    : mkdirat(at, name, 0700) == 0 ? 0
                                                   : errno;
            if (error == 0 || error == EEXIST)
                error = fstatat(at, name, &st, follow) == 0 ? 0 : errno;
        }
        if (error == 0 && !S_ISDIR(st.st_mode))
            error = ENOTDIR;
        if (error == 0 && last && st.st_uid != self)
            error = EPERM;
        // This user's alone, whatever the umask or an earlier hand gave it.
        if (error == 0 && last && (st.st_mode & 07777) != 0700 && fchmodat(at, name, 0700, 0) != 0)
            error = errno;
        const int next = error || last ? -1 : openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (error == 0 && !last && next < 0)
            error = errno;
        close(at);
        at = next;
        if (error)
        {
            part[end] = 0;
            return Unmade(unmade, unmadeSize, last ? path : part, error);
        }
        i = end;
    }
    if (at >= 0)
        close(at);
    return 0;
}
