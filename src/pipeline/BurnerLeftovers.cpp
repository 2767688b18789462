#include "pipeline/BurnerLeftovers.h"

#include "pipeline/BurnerSpawn.h"
#include "platform/Leftovers.h"
#include "platform/NamedPipe.h"

#include "core/StlExString.h"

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

// A pipe folder of this user's, with what it holds.
void RemovePipeFolder(int parent, const char* name, const struct stat&)
{
    Leftovers::RemoveOwnFolder(parent, name);
}

// A module copy: a file of this user's only.
void RemoveCopy(int parent, const char* name, const struct stat& entry)
{
    if (S_ISREG(entry.st_mode) && entry.st_uid == geteuid())
        unlinkat(parent, name, 0);
}

// "es-burner-<uid>-", the start of every fresh folder of this user's.
std::string FreshFolderStart()
{
    std::string start;
    StlExString::Format(start, "es-burner-%u-", unsigned(geteuid()));
    return start;
}

// A fresh folder of this user's: the pipe folders and copies in it, then the folder. Whatever else
// lies there stays, and the folder with it.
void RemoveFreshFolder(int parent, const char* name, const struct stat&)
{
    DIR* dir = OpenFolder(parent, name, true);
    if (!dir)
        return;
    const std::string pipes = NamedPipe::GetSocketFolder(BurnerSpawn::PipeName, nullptr, "/");
    const std::string pipePrefix = pipes.substr(pipes.rfind('/') + 1);
    while (const dirent* entry = readdir(dir))
    {
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string_view entryName = entry->d_name;
        if (S_ISDIR(info.st_mode) && entryName.starts_with(pipePrefix))
            RemovePipeFolder(dirfd(dir), entry->d_name, info);
        else if (entryName.starts_with("Burner_"))
            RemoveCopy(dirfd(dir), entry->d_name, info);
    }
    closedir(dir);
    unlinkat(parent, name, AT_REMOVEDIR);
}
} // namespace

namespace BurnerLeftovers
{
std::string CopyPrefix()
{
    return "Burner_" + Leftovers::Stamp() + "_";
}

std::string FreshFolderPrefix()
{
    return FreshFolderStart() + Leftovers::Stamp() + "-";
}

void Remove(const std::string& copyFolder)
{
    // The folder of the pipe "BurnerPipe-<stamp>-<n>" is the one of "BurnerPipe-" followed by that.
    // Pipe folders lie beside other users' (in the system temporary folder when there is no
    // runtime folder); the module copies in a folder of this user's own.
    const std::string pipes = NamedPipe::GetSocketFolder((std::string(BurnerSpawn::PipeName) + "-").c_str());
    const size_t slash = pipes.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        ForEachStale(pipes.substr(0, slash), false, pipes.substr(slash + 1), '-', RemovePipeFolder);
        // Fresh folders lie beside the pipe folders, in the same shared place.
        ForEachStale(pipes.substr(0, slash), false, FreshFolderStart(), '-', RemoveFreshFolder);
    }
    ForEachStale(copyFolder, true, "Burner_", '_', RemoveCopy);
}
} // namespace BurnerLeftovers
