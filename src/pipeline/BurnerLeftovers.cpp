#include "pipeline/BurnerLeftovers.h"

#include "pipeline/BurnerSpawn.h"
#include "platform/Leftovers.h"
#include "platform/NamedPipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Where the stamp of a name "<prefix><stamp><end>..." begins; npos for a name of another form.
size_t StampAfter(std::string_view name, const std::string& prefix, char end)
{
    if (!name.starts_with(prefix))
        return name.npos;
    const size_t length = Leftovers::StampLength(name.substr(prefix.size()));
    return length != 0 && prefix.size() + length < name.size() && name[prefix.size() + length] == end
               ? prefix.size()
               : name.npos;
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

// Calls remove(folder fd, name, its status) for each entry of the folder whose name starts with prefix and
// carries the stamp of a host that has ended, then `end`. A shared folder (`own` false) may belong
// to anyone: remove checks each entry's owner.
template <class RemoveFn>
void ForEachStale(const std::string& folder, bool own, const std::string& prefix, char end, RemoveFn remove)
{
    DIR* dir = OpenFolder(AT_FDCWD, folder.c_str(), own);
    if (!dir)
        return;
    Leftovers::ForEachEnded(
        dir, [&](std::string_view name) { return StampAfter(name, prefix, end); },
        [&](int fd, const char* name, const struct stat& entry) { remove(fd, name, entry); });
    closedir(dir);
}

// A module copy: a file of this user's only.
void RemoveCopy(int parent, const char* name, const struct stat& entry)
{
    if (S_ISREG(entry.st_mode) && entry.st_uid == geteuid())
        unlinkat(parent, name, 0);
}
} // namespace

namespace BurnerLeftovers
{
std::string CopyPrefix()
{
    return "Burner_" + Leftovers::Stamp() + "_";
}

void Remove(const std::string& copyFolder)
{
    // The folder of the pipe "BurnerPipe-<stamp>-<n>" is the one of "BurnerPipe-" followed by that.
    // Pipe folders lie beside other users' (in the system temporary folder when there is no
    // runtime folder); the module copies in a folder of this user's own.
    const std::string pipes = NamedPipe::GetSocketFolder((std::string(BurnerSpawn::PipeName) + "-").c_str());
    const size_t slash = pipes.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ForEachStale(pipes.substr(0, slash), false, pipes.substr(slash + 1), '-',
                     [](int parent, const char* name, const struct stat&)
                     { Leftovers::RemoveOwnFolder(parent, name); });
    ForEachStale(copyFolder, true, "Burner_", '_', RemoveCopy);
}
} // namespace BurnerLeftovers
