// Undoing what the entries an ending claimed name: the disk calls of an ending, on a thread that
// neither takes the ending signals nor keeps the deadline (the thread `es-undoing`, or a crashing
// thread whose put-back its handler bounds), so that a disk that stops answering holds this room
// alone. In this order:
//   - the temporaries of the whole writes this process has open, each where its name still holds
//     the file this process created (device and inode, taken from the descriptor that created it);
//   - the names this process makes in places of its own, which nobody else writes (RemoveAtEnd: a
//     private copy of a program, a pipe's socket; a private working folder with its files);
//   - a command's own files (MadeByCommand): the file it put in place and the log it made, each only
//     where its name still holds the very file this process made or wrote; where that file replaced
//     one, the file replaced (kept under a private name until the command is done) takes its name
//     back, and where another finished write has taken the name meanwhile, goes as a done command's
//     would;
//   - the folders the command's own mkdir made, deepest first, each only where it is then empty;
// then the lines the command entered for what no ending undoes (OSFile::SaidAtEnd) are said.
// Outside its places of its own it never removes a file this process did not make, never empties a
// folder, and never removes one that holds anything; nor does it touch what its parent entered (a
// forked child ends with its parent's entries in place).
//
// Once a command is done, the files it kept are its to drop (DropWhatADoneCommandKept): a crash
// then finishes the drops.
//
// Everything here is safe in a signal handler (a crash's).
#include "filesystem/OSFileEnding.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>

using namespace OSFileDetail;

namespace OSFileEnding
{
namespace
{
// Removes the name where it still holds the file or folder known as `entry`'s.
bool RemoveIfSame(int at, const char* name, const Entry& entry)
{
    struct stat st;
    return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, entry.file) &&
           S_ISDIR(st.st_mode) == entry.isFolder &&
           unlinkat(at, name, entry.isFolder ? AT_REMOVEDIR : 0) == 0;
}

// Whether an entry of this process's is one of the temporaries it is writing whose file now stands
// at the name: a file put in place keeps the inode its temporary had.
bool IsOwnTemporaryOf(const struct stat& st, pid_t self)
{
    for (const Entry& entry : Entries())
    {
        const int state = entry.state.load(std::memory_order_acquire);
        if ((state == Slot_Used || state == Slot_Removing) && entry.owner == self &&
            entry.kind == Kind_Temporary && entry.known && IsSame(st, entry.file))
            return true;
    }
    return false;
}

bool Holds(int folder, const char* name, const Identity& identity)
{
    struct stat st;
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, identity);
}

// Puts the file a command's write replaced back at its name, where the name still holds the file
// the write put there: one rename, so that a reader finds the one or the other. Where another
// finished write has taken the name meanwhile, the file kept goes, as it would once the command
// was done: nothing is left hidden in the folder, and the entry's fate says that another's file
// stands. Whether it is settled so.
bool PutBackReplaced(Entry& entry)
{
    if (!Holds(entry.keptFolder, entry.kept, entry.keptFile))
    {
        DropKeptRecord(entry);
        return true;
    }
    const bool ours = entry.known && Holds(AT_FDCWD, entry.path, entry.file);
    entry.fate.store(ours ? Fate_Restored : Fate_AnothersFile, std::memory_order_seq_cst);
    const bool settled = ours ? renameat(entry.keptFolder, entry.kept, AT_FDCWD, entry.path) == 0
                              : unlinkat(entry.keptFolder, entry.kept, 0) == 0;
    if (settled)
        DropKeptRecord(entry);
    return settled;
}

// A rename in flight whose thread will not record it (it crashed): told by what stands at the names.
// The new file at the name (or none, where the old was moved aside first) with the file that stood
// at the flight's name: the rename took place, and is undone; else where the name holds another's
// file since, the file that stood goes. True where the file that stood is at its name, or gone as it
// should be.
bool SettleFlight(Entry& entry)
{
    if (!Holds(entry.flightFolder, entry.flightName, entry.flightOld))
        return true;
    struct stat now;
    const bool stands = fstatat(AT_FDCWD, entry.path, &now, AT_SYMLINK_NOFOLLOW) == 0;
    const bool settled = !stands || IsSame(now, entry.flightNew)
                             ? renameat(entry.flightFolder, entry.flightName, AT_FDCWD, entry.path) == 0
                             : unlinkat(entry.flightFolder, entry.flightName, 0) == 0;
    if (settled)
        DropKeptRecord(entry);
    return settled;
}

// Unlinks the files in a private working folder. The listing is read again from its start until it
// yields nothing more to remove, as removing may move what is not yet read.
void UnlinkFilesIn(const char* path)
{
    const int folder = openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    alignas(dirent64) char entries[4096];
    for (bool removed = true; removed;)
    {
        removed = false;
        lseek(folder, 0, SEEK_SET);
        for (ssize_t got; (got = getdents64(folder, entries, sizeof entries)) > 0;)
            for (ssize_t at = 0; at < got;)
            {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                if (entry->d_type != DT_DIR && unlinkat(folder, entry->d_name, 0) == 0)
                    removed = true;
            }
    }
    close(folder);
}

// Removes a file the entry names, where it is this process's; whether it is settled (a file that
// is not there, or another's, is settled as it stands).
bool RemoveFile(Entry& entry, pid_t self)
{
    const char* name = entry.path + entry.nameAt;
    struct stat st;
    switch (entry.kind)
    {
    case Kind_Temporary:
        if (entry.known)
            RemoveIfSame(entry.folder, name, entry);
        return true;
    case Kind_Name:
        unlinkat(entry.folder, name, 0);
        return true;
    case Kind_PrivateFolder:
        UnlinkFilesIn(entry.path);
        return true;
    case Kind_Made:
        if (!entry.isFolder)
            RemoveIfSame(AT_FDCWD, name, entry);
        return true;
    case Kind_Placed:
        if (entry.keeps)
            return PutBackReplaced(entry);
        if (fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            const bool ours = S_ISREG(st.st_mode) &&
                              ((entry.known && IsSame(st, entry.file)) || IsOwnTemporaryOf(st, self));
            entry.fate.store(ours ? Fate_Restored : Fate_AnothersFile, std::memory_order_seq_cst);
            if (ours)
                unlinkat(AT_FDCWD, name, 0);
        }
        else
            entry.fate.store(Fate_Restored, std::memory_order_seq_cst);
        return true;
    }
    return true;
}

// Removes a folder the entry names where it is empty; true when it went.
bool RemoveFolder(const Entry& entry)
{
    switch (entry.kind)
    {
    case Kind_Folder:
    case Kind_PrivateFolder:
        return unlinkat(entry.folder, entry.path + entry.nameAt, AT_REMOVEDIR) == 0;
    case Kind_Made:
        return entry.isFolder && RemoveIfSame(AT_FDCWD, entry.path, entry);
    default:
        return false;
    }
}

// Marks the entry's undoing begun, runs `undo`, and marks it settled where it says so. Marked begun
// before the cut is looked at: what is said of it either knows it begun or it does not begin.
template <class Undo> void Undoing(Entry& entry, Undo undo)
{
    entry.undone.store(Undone_Begun, std::memory_order_seq_cst);
    if (s_cutShort.load(std::memory_order_seq_cst))
    {
        entry.undone.store(Undone_Not, std::memory_order_seq_cst);
        return;
    }
    entry.undone.store(undo() ? Undone_Settled : Undone_Begun, std::memory_order_seq_cst);
}

// Removes what the entries that `taken` picks name: the files first (each not settled yet), then the
// folders they emptied, again as long as one goes (a folder entered before one made in it goes once
// that one is gone).
template <class Taken> void RemoveEntries(Taken taken)
{
    const int saved = errno;
    const pid_t self = getpid();
    // The temporaries before the names a write puts its file at: a write that puts its temporary in
    // place meanwhile on another thread either fails for want of it or has put it where the name
    // is looked at next.
    for (bool command : {false, true})
        for (Entry& entry : Entries())
            if (taken(entry) && (entry.kind == Kind_Made || entry.kind == Kind_Placed) == command &&
                entry.undone.load(std::memory_order_seq_cst) != Undone_Settled)
                Undoing(entry, [&] { return RemoveFile(entry, self); });
    for (bool removed = !s_cutShort.load(); removed;)
    {
        removed = false;
        for (Entry& entry : Entries())
            if (taken(entry) && RemoveFolder(entry))
                removed = true;
    }
    errno = saved;
}

} // namespace

int DropKeptFile(const Entry& entry)
{
    // Only the very file kept: another's at the name since goes nowhere. While a removal waits (a
    // slow disk) until a signal cuts it short (the crash's put-back alarm, say), another may rename
    // a file over the name: the name is looked at again before each try.
    for (;;)
    {
        if (!Holds(entry.keptFolder, entry.kept, entry.keptFile) ||
            unlinkat(entry.keptFolder, entry.kept, 0) == 0 || errno == ENOENT)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void PutBackWhatThisThreadHolds()
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    for (Entry& entry : Entries())
        if (entry.owner == self && entry.kind == Kind_Placed &&
            entry.state.load(std::memory_order_seq_cst) == Slot_Locked && entry.locker.load() == thread)
            Undoing(entry,
                    [&]
                    {
                        // A rename of a later file of the command's over its own earlier one keeps
                        // the first file that stood where it was: that goes back over whichever of
                        // the two stands.
                        if (entry.keeps && Holds(entry.keptFolder, entry.kept, entry.keptFile) &&
                            entry.inFlight && Holds(AT_FDCWD, entry.path, entry.flightNew))
                        {
                            if (renameat(entry.keptFolder, entry.kept, AT_FDCWD, entry.path) != 0)
                                return false;
                            DropKeptRecord(entry);
                            return true;
                        }
                        if (entry.keeps)
                            return PutBackReplaced(entry);
                        return !entry.inFlight || SettleFlight(entry);
                    });
}

void PutBackClaimed()
{
    const int saved = errno;
    const pid_t self = getpid();
    for (Entry& entry : Entries())
        if (IsClaimed(entry, self) && IsKept(entry) &&
            entry.undone.load(std::memory_order_seq_cst) != Undone_Settled)
            Undoing(entry, [&] { return PutBackReplaced(entry); });
    errno = saved;
}

void UndoTheCommand(bool keptOnly)
{
    prctl(PR_SET_NAME, "es-undoing");
    s_undoing.store(ThisThread());
    // What another thread is making as the ending begins is made first (within the deadline).
    WaitUntil([] { return s_making.load() <= t_making; }, kUndoingShare);
    const pid_t self = getpid();
    // What no other thread holds is undone within the undoing's share of the bound; what one held
    // past it is waited for again until the deadline itself, and undone where it is let go in time.
    for (int64_t before : {kUndoingShare, int64_t(0)})
    {
        ClaimAllOfThisProcess(before);
        if (keptOnly)
            PutBackClaimed();
        else
            RemoveEntries([self](const Entry& entry) { return IsClaimed(entry, self); });
    }
    s_undone.store(true);
    Changed();
}

void MarkWhatADoneCommandKept()
{
    const pid_t self = getpid();
    for (Entry& entry : Entries())
    {
        int state = Slot_Used;
        if (entry.owner != self || entry.kind != Kind_Placed || !Lock(entry, state))
            continue;
        // The mark is made with the entry let go: an ending meanwhile waits for no disk of it.
        const bool recorded = entry.keeps && entry.record[0];
        const unsigned long command = entry.command;
        Unlock(entry, Slot_Used);
        if (recorded)
            MarkCommandDone(command);
    }
}

void DropWhatADoneCommandKept()
{
    const int saved = errno;
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    const auto drop = [](Entry& entry)
    {
        MarkKeptRecordDone(entry);
        if (DropKeptFile(entry) != 0)
            return false;
        DropKeptRecord(entry);
        return true;
    };
    // Claimed first, so that no other thread begins to drop one after. One another thread is dropping
    // is given the share of the bound to finish; what it has not dropped by then goes here all the
    // same (its own unlink, should it come, finds the name gone).
    ClaimWhatADoneCommandKept();
    for (Entry& entry : Entries())
    {
        if (entry.owner != self || entry.kind != Kind_Placed)
            continue;
        WaitUntil([&] { return !LockedByAnother(entry, thread); }, kUndoingShare);
        int state = Slot_Used;
        entry.state.compare_exchange_strong(state, Slot_Removing, std::memory_order_seq_cst);
        if (entry.state.load(std::memory_order_seq_cst) != Slot_Free && entry.keeps &&
            entry.undone.load(std::memory_order_seq_cst) != Undone_Settled)
            Undoing(entry, [&] { return drop(entry); });
    }
    errno = saved;
}

} // namespace OSFileEnding

using namespace OSFileEnding;

void OSFile::RemoveNow(const std::vector<int>& entries)
{
    // An ending meanwhile removes the same, by the same identities, and keeps the entries it began
    // on.
    const pid_t self = getpid();
    RemoveEntries(
        [&](const Entry& entry)
        {
            const int state = entry.state.load(std::memory_order_acquire);
            return entry.owner == self && (state == Slot_Used || state == Slot_Removing) &&
                   std::find(entries.begin(), entries.end(), NumberOf(entry)) != entries.end();
        });
    for (int entry : entries)
        OSFile::ForgetAtEnd(entry);
}
