#pragma once
// The thin layer of operating-system file calls beneath the disk sources and the disk streams.
//
// Paths given here are the system's operating-system paths, written as on Windows: '\' separators,
// an optional drive ("c:\art\tank.sgm"). They are converted only here, at the boundary: a drive
// maps onto the drive root (a setting, "/" by default, whatever the letter), '\' becomes '/', and a
// file or folder whose name differs only in ASCII letter case is found, as the Windows file system
// finds it; on a disk that itself finds names in any case, the spelling on disk is taken all the
// same. Sharing flags are kept for the callers' sake; Linux has no share modes, so other
// processes may always read a file that is being written.
#include "core/Types.h"
#include "platform/WriteRight.h"

#include <functional>
#include <signal.h>
#include <string>
#include <string_view>
#include <vector>

class OSFile
{
public:
    struct HandleData;
    using Handle = HandleData*;

    // Results of Delete, Move and Copy.
    enum Result : u32
    {
        Result_Done = 0,
        Result_NotFound = 1,
        Result_AccessDenied = 2,
        Result_Failed = 3,
    };

    // The attribute word: 0 when the path does not exist.
    enum Attribute : u32
    {
        Attr_Folder = 0x1,
        Attr_File = 0x2,
        Attr_Exists = 0x100,
        Attr_Writable = 0x200,
    };

    enum OpenMode : u32
    {
        Open_Read = 0,      // existing files only
        Open_ReadWrite = 1, // created when missing, positioned at the end
        Open_Write = 2,     // created or truncated
    };

    // Read-only means no write permission bit is set, whoever asks.
    static u32 GetAttributes(const char* name);
    // 0 where a whole write of this process may put a file at `name`: what stands there may be
    // replaced, or nothing does and the nearest folder on its way that stands may be written (the
    // folders missing below it are made there); otherwise the reason, as GetLastError gives one.
    static int WhyNotWritable(const char* name);
    // Every question a whole write of `name` asks, asked before anything is made for it (a log, a
    // folder): WhyNotWritable (what stands there, its folder, a sticky folder, the file's own right,
    // read-only), and whether the name stands for one file (WhyNotOneFile: a write would take one of
    // twins unsaid). Empty when the write may go ahead; else why not, as the write's own failure
    // says it (DescribeErrorFor), with `error` the reason (0 for twins).
    static std::string WhyNoWholeWrite(const char* name, int* error = nullptr);

    // The reason (beside the errno values) of a whole write refused because the file it would
    // replace is read-only: "File is read-only". The reasons of Plat::WriteError are described too.
    static constexpr int Error_ReadOnly = Plat::Error_ReadOnly;
    // A rewrite refused because no new file this user can make would give every user exactly the
    // access the old one gave; DescribeErrorFor says the cause and who can write the file.
    static constexpr int Error_NoExactRights = 0x10100;

    // Null on failure, and for anything but a regular file. randomAccess picks the read-ahead
    // hint of Open_Read. Within an OSFileWholeWrite, Open_Write writes under a temporary name beside
    // the file's own.
    static Handle Open(const char* name, u32 openMode, bool share, bool randomAccess);
    // A file opened with Open_Write takes its name only now; false when it could not (and its
    // temporary is gone).
    static bool Close(Handle handle);
    // Closes without keeping what was written with Open_Write (the file keeps its old contents).
    static void Discard(Handle handle);
    static u32 Tell(Handle handle);
    static bool Seek(Handle handle, u32 position);
    // Files above 4 GB report 0xFFFFFFFF.
    static u32 GetSize(Handle handle);
    // The bytes transferred; short at the end of the file, 0 on failure.
    static u32 Read(Handle handle, void* dest, u32 size);
    static u32 Write(Handle handle, const void* src, u32 size);
    // Writes at the position, leaving the handle's own position where it was.
    static u32 WriteAt(Handle handle, u32 position, const void* src, u32 size);
    // Whether the handle writes a temporary that nobody sees before it takes its name.
    static bool IsWritingWhole(Handle handle);
    // Forces the file's data to the disk.
    static void Flush(Handle handle);

    // What an ending removes (OSFileEnding.h names its rooms): the temporaries of the whole writes
    // this process has open, the names entered with RemoveAtEnd, and a command's own (MadeAtEnd,
    // PlacedAtEnd). The ending signals are blocked in every thread from the process's start and
    // taken by a thread of its own, which undoes the command and ends the process by the signal.
    // RemoveOpenTemporaries ends the command now as an ending signal would, for a process about to
    // end without closing them (_exit, a time limit): it waits for a rename in flight on another
    // thread within EndingBoundSeconds, puts back every file kept and says where any that could not
    // be waits; true once done so (or once an ending begun on another thread has). Where the command
    // was done first, it keeps what it made: the process ends with the command's status once it has
    // ended by itself, or at the bound, saying what the done command has not dropped and then
    // `saidOnceDone` (where given); false where a command began anew meanwhile.
    static bool RemoveOpenTemporaries(const char* saidOnceDone = nullptr);
    // How long a second ending signal, the time limit and a crash wait for a rename in flight.
    static constexpr int EndingBoundSeconds = 5;
    // The ending signals a thread of this process takes: a program this process starts gets them
    // unblocked.
    static sigset_t EndingSignalsTakenSet();
    // Whether the ending signal `signal` (any, where 0) that this process takes has come, pending or
    // being taken by its ending thread, with the command not done. A signal sent to the process group
    // (a terminal's Ctrl-C) is queued on every member before any member's end can be seen, so a child
    // or a program this process started that it ended too finds it here.
    static bool AnEndingSignalCame(int signal = 0);
    // What another process's end by that signal says is not this process's to report where the same
    // signal came here too (AnEndingSignalCame): the calling thread waits for the ending to end the
    // process, and never returns. It returns at once where none came, or where the process is done
    // (the signal is let pass as too late).
    static void GiveWayToAnEndingSignal(int signal = 0);
    // Enters a name this process makes and removes itself in a place of its own (a program's private
    // copy, a pipe's socket or folder) among what an ending signal removes: a file, or a folder once
    // the files entered are gone. Entered before the name is made, it goes whatever instant the
    // signal comes. A folder withFiles (a working folder of this process alone, under a name nobody
    // else takes, its files too many to enter one by one) goes with the files in it. The entry, for
    // ForgetAtEnd; -1 when there is no room for it.
    static int RemoveAtEnd(const std::string& name, bool folder, bool withFiles = false);
    // Makes a file or folder at the name with `make` (true where it made it, with its status as made:
    // a folder its own mkdir made, a log it created), entered among what an ending signal removes from
    // before it is made: removed where the name still holds it, a folder only once empty. The entry;
    // -1 where `make` made nothing or there is no room.
    static int MadeAtEnd(const std::string& name, const std::function<bool(struct stat& made)>& make);
    // Enters the name at which a whole write of this process may put its file (a command's model or
    // log): removed where it holds a file this process wrote, the temporary of a write it has open or
    // the file a write of it put there (known as it is put in place), never another. A file that
    // stood there is kept under a private name by the write that replaces it (the names exchanged)
    // and takes its name back in place of the new one, until DropReplacedAndForget (the command
    // done, or failed with its new file whole) removes it; where another finished write has taken
    // the name meanwhile, an ending removes it too. Where the disk cannot exchange names, a log
    // (mayStandFree) is moved aside first; a model's write is the point past which the command is
    // done: a signal after it is ignored, said in one line naming the file.
    static int PlacedAtEnd(const std::string& name, bool mayStandFree = false);
    // Enters a line (ended by its own '\n') that an ending says on stderr once it has undone the
    // command: what the command did that no ending undoes (a final file its burn put in place). Silent
    // where the command is done or failed, or the entry forgotten. The entry, for ForgetAtEnd; -1 when
    // there is no room for it. A line past PATH_MAX bytes is cut short. Where `about` (an entry of
    // PlacedAtEnd) is given, the line is said only where the ending found at that name what
    // `anothersFile` says: a file another write put there since, or the command's own (removed, or
    // the file that stood put back). The caller shows every name in it escaped.
    static int SaidAtEnd(const std::string& line, int about = -1, bool anothersFile = false);
    // Takes the entry (-1: none) out, once its name is removed or kept.
    static void ForgetAtEnd(int entry);
    // A name entered with PlacedAtEnd is given up, its command done or failed with its new file
    // whole: the file it keeps (if any) goes, and the entry with it in one step, so that no ending
    // meanwhile removes the new file once the old one is gone.
    static void DropReplacedAndForget(int entry);
    // Removes the entries' names now, as an ending signal would, and takes them out: a failed
    // command's way out.
    static void RemoveNow(const std::vector<int>& entries);
    // A tool's command is done, kept or failed whole, with `status`: an ending signal that comes from
    // now on no longer undoes it, and the tool ends with that status, at the latest EndingBoundSeconds
    // after the signal, however long what is left (dropping the files it replaced) takes. One that
    // came before has ended the command whole; the call then waits for the process to end by it.
    static void EndingSignalsComeTooLate(int status = 0);
    // A command begins in a process whose earlier command was done (a host, a test program that
    // runs one after another): the done mark is taken back, and a signal ignored meanwhile as too
    // late ends the process now.
    static void CommandBegins();
    // A command has ended (its files kept, or removed): in a process that goes on after its commands
    // (a host, a test program), the done mark is taken back as CommandBegins does, so that an ending
    // signal from now on ends the process. A tool that ends with its one command keeps the mark to
    // its end (ToolEndsWithItsCommand).
    static void CommandEnds();
    // This process is a tool whose one command is the last it does: the done mark lasts to its end,
    // and a signal that comes once the command is done ends it with the command's status.
    static void ToolEndsWithItsCommand();
    // A line the command has for the user (a problem it found), said by the tool once the command
    // is over: where a signal or the time limit ends the process once the command is done, before
    // the tool says it, the ending writes it on standard output first, so that a finished command's
    // words are not lost with its last drops. Lines past 64 KiB are counted, not kept.
    static void SayOnceDone(const std::string& line);
    // The tool says the lines itself now, and the ending no longer does; where the ending has taken
    // them already, the call waits for the process to end by it.
    static void SayingItself();
    // Puts a new, empty file in place of the file at `name` as a whole write replaces it (its rights
    // planned so that every user keeps the access they had), for a log to be written into as it
    // grows (Plat::LogFileReplacer): the new file's descriptor, open for writing; -1 with the
    // reason the whole write gives in `error` where it refuses.
    static int ReplaceForLog(const char* name, int& error);
    // Whether a file's name (its last part) is one a whole write gives its temporary, or one an earlier
    // version kept a file's old content under: never a file of the project's own.
    static bool IsWriteLeftover(std::string_view name);

    static u32 Delete(const char* name);
    // Refuses (Result_Failed) when `to` exists.
    static u32 Move(const char* from, const char* to);
    static u32 Copy(const char* from, const char* to, bool failIfExists);
    // Seconds since 1970 (UTC); 0 when the file cannot be examined.
    static u32 GetModifiedTime(const char* name);

    // Creates one folder (MakeFolder: the owner may write and search it whatever the umask); true
    // when it exists afterwards.
    static bool CreateFolder(const char* path);

    // The system's reason (an errno value) for the last call of this thread that failed to open,
    // close, read or write a file, delete one or create a folder; 0 when none failed since it was
    // cleared. A whole write clears it as it begins, FilePath as it opens a stream, so that a
    // failure reported afterwards says why it failed.
    static int GetLastError();
    static void SetLastError(int error);
    // The reason's text, in English whatever the locale ("No space left on device"); empty when no
    // call failed.
    static const char* GetLastErrorText();
    static const char* DescribeError(int error);
    // ": " and the reason's text, for the end of a message that names what failed; empty when no
    // call failed.
    static std::string GetLastErrorSuffix();
    // Why a file of that name cannot be reached or made, when a folder on its way says it: a link
    // that leads nowhere, a folder this user may not enter or make the next folder in; that folder
    // and the system's reason; with `itself`, as a reader of the file meets it, the name's own entry
    // too where it is a link that leads nowhere. Empty otherwise.
    static std::string WhyNotReached(const char* name, bool itself = false);
    // The reason of a failed open or write of the file: WhyNotReached where it says one for a
    // reason a folder on the way can give, or a refusal by the file's own folder, where this user
    // may make no file (a whole write makes one even to replace a file); else the reason's text.
    static std::string DescribeErrorFor(const char* name, int error);
    // The message, then the text of the reason (an errno value) in brackets when there is one:
    // "Unable to open file! (Too many open files)".
    static std::string WithReason(const char* message, int error);

    // One entry of a folder listing.
    struct FindEntry
    {
        const char* name;
        bool folder;
        bool hidden;       // a name beginning with '.'
        bool linkToFolder; // a symbolic link whose target is a folder
    };
    // Every entry of the searchPath's folder, "." and ".." excepted, whose name matches the
    // wildcards of its last component, in the Windows file system's order (names compared in upper
    // case). False when the folder cannot be listed.
    static bool FindEntries(const char* searchPath, const std::function<void(const FindEntry&)>& visit);
    // The Windows rules of '*' and '?' without regard to ASCII letter case: "*.*" matches every
    // name, '?' also matches nothing before a '.' or the end, "name.*" matches "name" and "*."
    // matches names without an extension.
    static bool MatchWildcard(const char* pattern, const char* name);
    // Whether `name` is a pattern of the files of its folder: its last part holds '*' or '?' and
    // nothing stands at that very name in any letter case. Whatever stands there (a link, one that
    // leads nowhere too, a pipe, a folder) is that name; a folder's '*' or '?' is part of its name.
    static bool IsPattern(const char* name);

    // The folder that a drive letter stands for (a Linux path); "/" until set.
    static void SetDriveRoot(const char* folder);
    static const char* GetDriveRoot();
    // The Linux path of an operating-system path, with the letter case of every existing part
    // taken from the disk.
    static std::string ToNativePath(const char* path);
    // That Linux path, with found true, when it leads to an existing file or folder; the path as
    // given, with found false, when it does not.
    static std::string SpeltOnDisk(const char* path, bool& found);
    // The Linux paths of every existing file or folder that the path stands for without regard to
    // letter case in any of its parts, folders included (units/Tank.sgm, units/tank.sgm and
    // Units/tank.sgm all stand for UNITS/TANK.sgm), in byte order.
    static std::vector<std::string> SpellingsOnDisk(const char* path);
    // Those of a name in each of the folders (Linux paths, as the other form gives them), so that
    // the folders of many names in one folder are looked for once.
    static std::vector<std::string> SpellingsOnDisk(const std::vector<std::string>& folders,
                                                    std::string_view name);
    // Empty, or why the path is not one file: spelt as none of the files on disk that it stands
    // for, it stands for several ("'…' stands for both '…' and '…', whose names differ only in
    // letter case"; all of them named where there are more), and which is meant cannot be told.
    static std::string WhyNotOneFile(const std::string& path, const std::vector<std::string>& spellings);
    static std::string WhyNotOneFile(const std::string& path);
};

// Within its scope, the files this thread opens with OSFile::Open_Write (through any stream) are
// written under a temporary name and take their own name only when closed whole: a failed save
// leaves the old file, or none. The temporary is its writer's alone until then, when it is given the
// rights planned from what stands at the name, so that every user keeps the access it gave. A file
// this process may not write is never replaced
// (Plat::WhyNotWritable: no write permission bit, whoever writes, fails with Error_ReadOnly; a file
// another user's process may not write, with "Permission denied"), nor what is no regular file:
// the open, or the close should it have changed meanwhile, fails with the reason. Writers of whole
// files use it, and close their stream themselves to learn whether the file took its name; a log, read while
// it grows, does not.

// Holds the ending signals back on this thread for its scope, so that what is made meanwhile and
// removed again (RemoveAtEnd) is all gone before one of them ends the process: an ending waits for
// the scope to end, and once an ending has begun a scope does not begin (its thread waits for the
// end).
class OSFileEndingSignalsHeld
{
public:
    OSFileEndingSignalsHeld();
    ~OSFileEndingSignalsHeld();
    OSFileEndingSignalsHeld(const OSFileEndingSignalsHeld&) = delete;
    OSFileEndingSignalsHeld& operator=(const OSFileEndingSignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

class OSFileWholeWrite
{
public:
    OSFileWholeWrite();
    ~OSFileWholeWrite();
    OSFileWholeWrite(const OSFileWholeWrite&) = delete;
    OSFileWholeWrite& operator=(const OSFileWholeWrite&) = delete;
};
