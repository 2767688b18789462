#include "filesystem/OSFileInternal.h"

#include "core/NameShown.h"
#include "platform/WriteRight.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace OSFileDetail;

namespace
{
// EPERM where the folder of the file at `path` (whose status is `st`) has the sticky bit and keeps
// the file from this user: the rename that puts a whole write in place removes the old file, which
// such a folder lets only root, the file's owner and its own owner do. 0 otherwise.
int StickyFolderKeeps(const std::string& path, const struct stat& st)
{
    const uid_t self = geteuid();
    if (self == 0 || st.st_uid == self)
        return 0;
    struct stat folder;
    return ::stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != self
               ? EPERM
               : 0;
}
} // namespace

namespace OSFileDetail
{
// Whether a whole write may put its file in place of what stands at `path` (whose status is `st`):
// nothing, or a regular file that this process may write over (Plat::WhyNotWritable) and its folder
// lets it replace, and whose new file can give every user the access they had (PlanNewFileRights).
// A folder, pipe or device is never replaced (reading or writing one can block for ever or never
// end). The reason of a refusal is recorded.
bool MayReplace(const std::string& path, const struct stat& st, NewFileRights* plan)
{
    if (S_ISREG(st.st_mode))
    {
        int reason = Plat::WhyNotWritable(path.c_str(), st);
        if (reason == 0)
            reason = StickyFolderKeeps(path, st);
        if (reason == 0)
        {
            NewFileRights planned;
            reason = PlanNewFileRights(path, st, plan ? *plan : planned);
        }
        return reason == 0 || Failed(reason);
    }
    // A folder is refused as the system refuses it; a pipe or device only by this layer.
    return Failed(S_ISDIR(st.st_mode) ? EISDIR : int(Plat::Error_NotRegular));
}
} // namespace OSFileDetail

int OSFile::WhyNotWritable(const char* name)
{
    if (!name || !name[0])
        return ENOENT;
    struct stat st;
    bool exists;
    const std::string path = Resolve(name, &st, &exists);
    // The write makes its temporary in the file's folder and renames it over the file: the folder
    // is asked too, as for a new name.
    if (exists && !MayReplace(path, st))
        return GetLastError();
    if (exists)
        return faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    std::string folder = path;
    for (;;)
    {
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (stat(folder.c_str(), &st) == 0)
            break;
        if (errno != ENOENT || folder == "." || folder == "/")
            return errno;
    }
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string OSFile::WhyNoWholeWrite(const char* name, int* error)
{
    const int why = WhyNotWritable(name);
    if (error)
        *error = why;
    if (why)
        return DescribeErrorFor(name, why);
    return WhyNotOneFile(name);
}

const char* OSFile::DescribeError(int error)
{
    if (error == 0)
        return "";
    switch (error)
    {
    case Error_ReadOnly:
        return "File is read-only";
    case Error_NoExactRights:
        return "No file this user writes can give every user the access they have to it";
    case Plat::Error_NotRegular:
        return "Not a regular file";
    case Plat::Error_Link:
        return "File is a link";
    case Plat::Error_OthersFile:
        return "File is another user's";
    default:
        break;
    }
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}

namespace
{
// Why the folder of the file at `path` refuses this user a whole write of it, or empty: it lets
// this user make no file there (a whole write makes one even to replace a file), or, with its sticky
// bit, replace the file there. A file that stands there and that this user may not write is refused
// for itself, which the system's reason says.
std::string FolderRefuses(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return std::string();
    const std::string folder = FolderOf(path), name = path.substr(slash + 1);
    struct stat st;
    const bool stands = ::stat(path.c_str(), &st) == 0;
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    {
        if (stands && S_ISREG(st.st_mode) && StickyFolderKeeps(path, st))
        {
            struct stat holder;
            const std::string folderOwner =
                ::stat(folder.c_str(), &holder) == 0 ? " " + UserName(holder.st_uid) : std::string();
            return "the folder '" + NameWithEscapes(folder) + "' lets only its owner" + folderOwner +
                   ", the owner of '" + NameWithEscapes(name) + "' " + UserName(st.st_uid) +
                   " and root replace it: " + OSFile::DescribeError(EPERM);
        }
        return std::string();
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR ||
        (stands && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0))
        return std::string();
    return "the folder '" + NameWithEscapes(folder) + "' does not let this user make '" +
           NameWithEscapes(name) + "' in it: " + OSFile::DescribeError(error);
}
} // namespace

namespace
{
// "'…' is a link to '…', which leads nowhere: " and the reason, where the entry at `path` is a link
// that leads nowhere; empty otherwise.
std::string LeadsNowhere(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0)
        return std::string();
    const int error = errno;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return "'" + NameWithEscapes(path) + "' is a link to '" +
           NameWithEscapes(std::string_view(target, n > 0 ? size_t(n) : 0)) +
           "', which leads nowhere: " + OSFile::DescribeError(error);
}
} // namespace

std::string OSFile::WhyNotReached(const char* name, bool itself)
{
    const std::string native = name ? ToNativePath(name) : std::string();
    const size_t end = native.find_last_of('/');
    if (native.empty() || native[0] != '/' || end == std::string::npos || end == 0)
        return std::string();
    std::string above = "/";
    for (size_t at = native.find('/', 1);; at = native.find('/', at + 1))
    {
        const std::string folder = native.substr(0, std::min(at, end));
        if (folder.size() > above.size() && folder.back() != '/')
        {
            struct stat st;
            if (::lstat(folder.c_str(), &st) != 0)
            {
                // The first folder not there: made in the one above, if this user may.
                if (errno != ENOENT || ::access(above.c_str(), W_OK | X_OK) == 0)
                    return std::string();
                const int error = errno;
                return "the folder '" + NameWithEscapes(above) + "' does not let this user make '" +
                       NameWithEscapes(folder.substr(folder.find_last_of('/') + 1)) +
                       "' in it: " + DescribeError(error);
            }
            if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0)
                return LeadsNowhere(folder);
            // A file where a folder should be is said well enough by the system's reason.
            if (!S_ISDIR(st.st_mode))
                return std::string();
            if (::access(folder.c_str(), X_OK) != 0)
            {
                const int error = errno;
                return "the folder '" + NameWithEscapes(folder) +
                       "' may not be entered by this user: " + DescribeError(error);
            }
            above = folder;
        }
        if (at == std::string::npos || at >= end)
            return itself ? LeadsNowhere(native) : std::string();
    }
}

std::string OSFile::DescribeErrorFor(const char* name, int error)
{
    if (error == Error_NoExactRights && name)
    {
        // Asked again of the very name, as the write asked it.
        const std::string path = Resolve(name);
        struct stat st;
        NewFileRights plan;
        std::string why;
        if (::stat(path.c_str(), &st) == 0 && PlanNewFileRights(path, st, plan, &why) != 0)
            return why;
    }
    const bool onTheWay = error == 0 || error == ENOENT || error == EACCES || error == EPERM ||
                          error == ENOTDIR || error == EEXIST;
    std::string why = onTheWay ? WhyNotReached(name) : std::string();
    if (why.empty() && (error == EACCES || error == EPERM) && name)
        why = FolderRefuses(ToNativePath(name));
    return why.empty() ? DescribeError(error) : why;
}

std::string OSFile::WithReason(const char* message, int error)
{
    return error ? std::string(message) + " (" + DescribeError(error) + ")" : std::string(message);
}
