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
    // Whether the temporary's content is written into that file at the close, rather than the
    // temporary renamed over it (a new file could not keep every user's rights on it).
    bool inPlace = false;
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

// OSFileWriteRight.cpp
bool MayReplace(const std::string& path, const struct stat& st);
bool MayReplace(const std::string& path);
// Whether a whole write of this process puts its content into a file that stands (whose status is
// `st`) rather than a new file in its place: a new file could not keep its owner and group.
bool WritesInPlace(const struct stat& st);

// OSFileWholeWrite.cpp
extern thread_local constinit int t_wholeWrites;
// The folder a file's path names it in.
std::string FolderOf(const std::string& path);
int OpenTemporary(const std::string& final, const struct stat* old, std::string& temporary, int& slot,
                  int& folder, bool& inPlace, mode_t& setIdMode);
// Whether this process may not write the file at `path` (whose status is `st`) in place, and why.
bool WhyNotInPlace(const std::string& path, const struct stat& st, int& reason);
bool PutInPlace(const OSFile::HandleData& handle);
void RemoveReplacedFilesCopy(const OSFile::HandleData& handle, ino_t replaced);
void RemoveTemporary(const OSFile::HandleData& handle);
void ReleaseTemporary(int slot);
} // namespace OSFileDetail
