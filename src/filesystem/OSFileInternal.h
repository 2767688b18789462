#pragma once
// What the files of OSFile share among themselves: its names (OSFileNames.cpp), its write right
// (OSFileWriteRight.cpp), its whole writes (OSFileWholeWrite.cpp), its handles (OSFile.cpp) and
// its part in logs (OSFileLog.cpp).
// Not for use beyond them.
#include "filesystem/OSFile.h"

#include <string>
#include <sys/stat.h>
#include <vector>

struct OSFile::HandleData
{
    int fd;
    // A file opened for writing is written under a temporary name beside its own and renamed into
    // place when it is closed whole; both empty for the other modes.
    std::string temporary;
    std::string final;
    // Its place in the table of open temporaries; -1 when it has none.
    int slot;
    // Whether a file stood at the final name when the temporary was made.
    bool replaces;
    // The temporary's folder, whatever it is called by then: a folder renamed meanwhile no longer
    // lies under the temporary's full name. -1 for the other modes.
    int folder = -1;
    // The bits a file written anew takes again as it is put in place, where it keeps set-id bits:
    // the writes into it took them. 0 otherwise.
    mode_t setIdMode = 0;
};

namespace OSFileDetail
{
// OSFile.cpp
// constinit: no initialisation call across files, so no program leaves one undefined.
extern thread_local constinit int t_lastError;
bool Failed(int error);

// OSFileNames.cpp
bool Exists(const std::string& path);
std::string Resolve(const char* path, struct stat* status = nullptr, bool* exists = nullptr);

// OSFileRights.cpp
// What a whole write gives the new file that replaces another, so that every user keeps exactly the
// access the old file gave them.
struct NewFileRights
{
    // The old file's owner, group, entries and bits as they are: root's write, or its owner's where
    // the owner is of its group.
    bool carry = false;
    // The new file's group (the old one's where the writer may give it), its bits, and its access
    // entries as the system's attribute holds them (none: the bits alone, no default entries).
    gid_t group = gid_t(-1);
    mode_t mode = 0;
    std::vector<char> entries;
};
// 0 with the plan for a new file in place of the file at `path` (whose status is `old`), or
// OSFile::Error_NoExactRights where no file this process can make gives every user the access they
// had; then `why` says the cause and who can write the file.
int PlanNewFileRights(const std::string& path, const struct stat& old, NewFileRights& plan,
                      std::string* why = nullptr);
// "'name' (uid)" as the user database names the user, or the bare uid.
std::string UserName(uid_t uid);
// Gives the new file open as `fd` what the plan says; false with the reason recorded.
bool GiveNewFileRights(int fd, const struct stat& old, const NewFileRights& plan);

// OSFileWriteRight.cpp
// The plan for the new file, where `plan` is given and the file may be replaced.
bool MayReplace(const std::string& path, const struct stat& st, NewFileRights* plan = nullptr);
bool MayReplace(const std::string& path);

// OSFileWholeWrite.cpp
extern thread_local constinit int t_wholeWrites;
// The folder a file's path names it in.
std::string FolderOf(const std::string& path);
int OpenTemporary(const std::string& final, const struct stat* old, const NewFileRights& plan,
                  std::string& temporary, int& slot, int& folder, mode_t& setIdMode);
// Whether the disk of the folder of `final` gives every file an owner of its own (a FAT disk, a
// share), whoever makes it: asked once per disk and process, by a file made there and removed.
bool DiskKeepsNoOwners(const std::string& final);
void RemoveReplacedFilesCopy(const OSFile::HandleData& handle, ino_t replaced);
void RemoveTemporary(const OSFile::HandleData& handle);
void ReleaseTemporary(int slot);
} // namespace OSFileDetail
