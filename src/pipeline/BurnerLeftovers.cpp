#include "pipeline/BurnerLeftovers.h"

#include "pipeline/BurnerSpawn.h"
#include "platform/NamedPipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The process id that `name` carries after `prefix` and before `end`; 0 for a name of another form.
pid_t PidAfter(const char* name, const std::string& prefix, char end)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return 0;
    const char* digits = name + prefix.size();
    if (*digits < '0' || *digits > '9')
        return 0;
    char* stop = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &stop, 10);
    if (*stop != end || errno != 0 || pid <= 0 || pid != long(pid_t(pid)))
        return 0;
    return pid_t(pid);
}

// The folder (relative to parent, or AT_FDCWD) when it is a folder, no link, and, when `own`, this
// user's; null otherwise. Read its entries and close it with closedir.
DIR* OpenFolder(int parent, const char* name, bool own)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    DIR* dir = fstat(fd, &info) == 0 && (!own || info.st_uid == geteuid()) ? fdopendir(fd) : nullptr;
    if (!dir)
        close(fd);
    return dir;
}

// Calls remove(folder fd, name) for each entry of the folder whose name starts with prefix and
// carries the id of a process that no longer runs, after `end`. A shared folder (`own` false) may
// belong to anyone: remove checks each entry's owner.
template <class RemoveFn>
void ForEachStale(const std::string& folder, bool own, const std::string& prefix, char end, RemoveFn remove)
{
    DIR* dir = OpenFolder(AT_FDCWD, folder.c_str(), own);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir))
    {
        const pid_t pid = PidAfter(entry->d_name, prefix, end);
        if (pid > 0 && !BurnerLeftovers::IsRunning(pid))
            remove(dirfd(dir), entry->d_name);
    }
    closedir(dir);
}

// A pipe folder of this user: its entries (the socket and temporary names), then the folder.
void RemovePipeFolder(int parent, const char* name)
{
    DIR* dir = OpenFolder(parent, name, true);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// A module copy: a file of this user's only.
void RemoveCopy(int parent, const char* name)
{
    struct stat info;
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == geteuid())
        unlinkat(parent, name, 0);
}
} // namespace

namespace BurnerLeftovers
{
std::string CopyPrefix()
{
    return "Burner_" + std::to_string(getpid()) + "_";
}

bool IsRunning(pid_t pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

void Remove(const std::string& copyFolder)
{
    // The folder of the pipe "BurnerPipe-<pid>-<n>" is the one of "BurnerPipe-" followed by that.
    // Pipe folders lie beside other users' (in the system temporary folder when there is no
    // runtime folder); the module copies in a folder of this user's own.
    const std::string pipes = NamedPipe::GetSocketFolder((std::string(BurnerSpawn::PipeName) + "-").c_str());
    const size_t slash = pipes.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ForEachStale(pipes.substr(0, slash), false, pipes.substr(slash + 1), '-', RemovePipeFolder);
    ForEachStale(copyFolder, true, "Burner_", '_', RemoveCopy);
}
} // namespace BurnerLeftovers
