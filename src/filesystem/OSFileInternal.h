#pragma once
// What the files of OSFile share among themselves: its names (OSFileNames.cpp), its write right
// (OSFileWriteRight.cpp), its whole writes (OSFileWholeWrite.cpp), the table of what an ending
// signal removes (the rooms OSFileEnding.h names), its handles (OSFile.cpp) and its part in logs
// (OSFileLog.cpp).
// Not for use beyond them.
#include "filesystem/OSFile.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace OSFileDetail
{
// The rights of a file made where nothing stands: the bits, and the entries, the system gives a file
// it makes there (0666 less the umask, or the folder's default entries under those bits).
struct MadeFileRights
{
    bool planned = false;
    mode_t mode = 0;
    std::vector<char> entries;
    // Whether the folder had default entries, which a file made there takes: then the temporary took
    // them too, under its private bits.
    bool folderHasEntries = false;
};
} // namespace OSFileDetail

struct OSFile::HandleData
{
    int fd;
    // A file opened for writing is written under a temporary name beside its own and renamed into
    // place when it is closed whole; both empty for the other modes.
    std::string temporary;
    std::string final;
    // Its place in the table of open temporaries; -1 when it has none.
    int slot;
    // The temporary's folder, whatever it is called by then: a folder renamed meanwhile no longer
    // lies under the temporary's full name. -1 for the other modes.
    int folder = -1;
    // The rights it takes where nothing stands at its name as it is put in place: those it was made
    // with, where nothing stood as it was made.
    OSFileDetail::MadeFileRights made = {};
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
// Whether the disk of the folder of `final` keeps a file's own owner (a FAT disk, a share keeps none,
// and gives every file what it gives them all).
bool DiskKeepsOwners(const std::string& final);
// Gives the temporary open as `fd` what the plan says; false with the reason recorded.
bool GiveNewFileRights(int fd, const struct stat& old, const NewFileRights& plan);
// The rights of a file this process makes beside `final` now (read before the temporary is made).
MadeFileRights PlanMadeFileRights(const std::string& final);
// Gives the temporary open as `fd` those rights; false with the reason recorded.
bool GiveMadeFileRights(int fd, const MadeFileRights& made);

// OSFileWriteRight.cpp
// The plan for the new file, where `plan` is given and the file may be replaced.
bool MayReplace(const std::string& path, const struct stat& st, NewFileRights* plan = nullptr);

// The ending (OSFileEndingTable.cpp, OSFileEndingSignals.cpp, OSFileEndingDone.cpp)
// The states of an entry of the table of what an ending signal removes.
enum SlotState : int
{
    Slot_Free,
    // A lock: held by a thread that holds the ending signals back while it makes or changes what the
    // entry names (its making, a rename over its name and the record of it); an ending waits for it.
    Slot_Locked,
    Slot_Used,
    Slot_Removing, // claimed by an ending: nobody frees, locks or takes it again
};
// A free entry for a whole write's temporary, locked by this thread under that name (removed
// relative to the folder's descriptor from nameAt on); -1 when there is none.
int ReserveTemporary(const std::string& temporary, int folder = AT_FDCWD, size_t nameAt = 0);
// Unlocks the entry, in use; `made` is the descriptor of the temporary just created under its name,
// whose device and inode are what the entry removes (-1 for none).
void UnlockAsUsed(int slot, int made);
// Frees the entry, unless an ending has claimed it. A temporary put in place at a name a command
// entered (OSFile::PlacedAtEnd) is known there from now on. A file the name keeps is not touched
// (OSFile::DropReplacedAndForget drops it).
void ForgetEntry(int slot);
// A name a command entered (OSFile::PlacedAtEnd) that now holds the file `old`, locked until
// SettlePlacedName: entry -1 for none. Where `ours` is given, the rename about to be made puts that
// file at the name and `old` at `temporary` in `folder`: an ending that cannot wait for the record
// tells by those names whether it took place.
struct PlacedName
{
    int entry = -1;
    bool mayStandFree = false;
    // The name keeps a file replaced already: the one there now is the command's own.
    bool keeps = false;
    // An ending has claimed the name: nothing is put there any more.
    bool ending = false;
};
PlacedName ClaimPlacedName(const struct stat& old, const struct stat* ours = nullptr, int folder = -1,
                           const char* temporary = nullptr);
// Where the name that holds the file `old` is one a command entered, so that a write may keep `old`:
// the records of files kept are open (OpenKeptRecords). Not while a name is locked.
bool PrepareToKeep(const struct stat& old);
// Records the file at `name` in the open folder `folder`, which the claimed name's write is about to
// keep as `kept` in the folder named `keptFolder`, by the process of `stamp`; and forgets the record
// where it does not keep it after all.
void RecordKeptFile(int entry, std::string_view stamp, int folder, const char* name, const char* keptFolder,
                    const char* kept);
void ForgetKeptRecord(int entry);
// The rename in flight moves the file that stood aside to `aside` (a disk that cannot exchange names).
void FlightMovesAside(int entry, const char* aside);
// The claimed name holds `placed` (where given) and, where `keptFolder` (a descriptor it takes) is
// given, keeps the file `replaced` in that folder under the name `kept`; unlocked, in use.
void SettlePlacedName(int entry, const struct stat* placed, int keptFolder = -1, const char* kept = nullptr,
                      const struct stat* replaced = nullptr);
// Waits for an ending begun on another thread to end the process; what this thread was making is
// given up, so that the ending does not wait for it.
[[noreturn]] void WaitForTheEnd();
// A thread that meets an ending begun on another thread gives way to it: it waits for the end (a write
// that failed as the ending removed what it wrote reports no failure the ending caused). Returns
// otherwise.
void GiveWayToAnEnding();
// Marks the process done before a command's file is renamed over what it replaces on a disk that
// cannot keep that: a signal from then on is ignored, with one line naming `file`. False where an
// ending has begun.
bool DoneAtPlacing(const std::string& file);
// Takes the mark back: the rename failed. A signal that came meanwhile then ends the process.
void NotDoneAtPlacing();

// OSFileEndingKept.cpp. What this user's records say of the file at `name` in the open folder
// `folder`, whose name carries the stamp `stamp` of the process that kept it: nothing (no record of
// this user's proves it kept: a name anyone can write proves nothing), kept by a command that ended
// without putting it back, or kept by a command that was done with it.
enum class KeptRecord
{
    None,
    Kept,
    Done,
};
// This user's records, looked at for the names of one open folder `folder` about to be listed. Nothing
// here looks anywhere but the records' folder and that folder: a record whose file is kept in a
// folder on a disk that stopped answering holds no write elsewhere.
class KeptRecords
{
public:
    explicit KeptRecords(int folder);
    ~KeptRecords();
    KeptRecords(const KeptRecords&) = delete;
    KeptRecords& operator=(const KeptRecords&) = delete;
    KeptRecord Find(std::string_view stamp, const char* name);
    // The records of keepers that had ended as this object was made, whose file was kept in the
    // folder and that no Find matched, go: their file is no longer there.
    void DropUnmatched();

private:
    int m_folder;
    int m_records = -1; // -1 where there are none
    bool m_own = false; // opened here, and closed here
    std::vector<std::string> m_unmatched;
};

// OSFileWholeWrite.cpp
extern thread_local constinit int t_wholeWrites;
// The folder a file's path names it in.
std::string FolderOf(const std::string& path);
// Creates a file of this user's beside `final`, in the folder that `folder` holds open, under a
// temporary's name carrying `replaced` (the inode of the file it will replace; 0 for none), with the
// permission bits `mode`: its path in `temporary`, its entry in the table of open temporaries in
// `slot` (-1 past its end).
int CreateTemporary(const std::string& final, int folder, mode_t mode, ino_t replaced, std::string& temporary,
                    int& slot);
// A temporary beside `final` for a whole write, readable and writable by this user alone until it
// is put in place; `folder` holds its folder open. `replaced` is the status of the file that stands at
// `final`; where none does (null), `made` is what a file made there takes.
int OpenTemporary(const std::string& final, const struct stat* replaced, std::string& temporary, int& slot,
                  int& folder, MadeFileRights& made);
// Gives the handle's temporary the rights planned from what stands at its name now (or those of a
// file made there, where nothing does), closes it and renames it into place; false with the reason
// recorded, the temporary removed and what stands at the name kept.
bool PutInPlace(const OSFile::HandleData& handle);
void RemoveTemporary(const OSFile::HandleData& handle);
} // namespace OSFileDetail
