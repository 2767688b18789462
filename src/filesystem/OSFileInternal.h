#pragma once
// What the files of OSFile share among themselves: its names (OSFileNames.cpp), its write right
// (OSFileWriteRight.cpp), its whole writes (OSFileWholeWrite.cpp) and its handles (OSFile.cpp).
// Not for use beyond them.
#include "filesystem/OSFile.h"

#include <string>
#include <sys/stat.h>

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

// OSFileWriteRight.cpp
bool MayReplace(const std::string& path, const struct stat& st);
bool MayReplace(const std::string& path);

// OSFileWholeWrite.cpp
extern thread_local constinit int t_wholeWrites;
// The folder a file's path names it in.
std::string FolderOf(const std::string& path);
int OpenTemporary(const std::string& final, const struct stat* old, std::string& temporary, int& slot,
                  int& folder);
void RemoveTemporary(const OSFile::HandleData& handle);
void ReleaseTemporary(int slot);
} // namespace OSFileDetail
