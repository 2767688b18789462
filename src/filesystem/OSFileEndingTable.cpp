// The table of what an ending undoes: one entry for each thing this process made or may put in place
// that an ended command must not leave (a whole write's temporary, a command's model and log and the
// files they replaced, its folders, the names of a place of its own). A failed command's removal
// reads it too (MadeByCommand::Remove).
//
// An entry is locked by the thread that makes or changes what it names (its making, a rename over
// its name and the record of it); the ending claims each entry of this process in one step, a
// compare-exchange from in use to being removed, and waits for one that another thread holds
// locked, again each time another thread locks it, until it is unlocked or the deadline passes.
// Claimed, an entry is the ending's: nobody frees, locks or takes it again.
//
// Entering and leaving the table may not run in a signal handler (an entry may need a chunk made);
// the claim and the locks may.
#include "filesystem/OSFileEnding.h"

#include "core/NameShown.h"
#include "platform/Leftovers.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>

using namespace OSFileDetail;

namespace OSFileEnding
{
Chunk s_first;

int NumberOf(const Entry& entry)
{
    int base = 0;
    for (const Chunk* chunk = &s_first; chunk;
         chunk = chunk->next.load(std::memory_order_acquire), base += kChunkEntries)
        if (&entry >= chunk->entries && &entry < chunk->entries + kChunkEntries)
            return base + int(&entry - chunk->entries);
    return -1;
}

Entry& EntryAt(int index)
{
    Chunk* chunk = &s_first;
    for (; index >= kChunkEntries; index -= kChunkEntries)
        chunk = chunk->next.load(std::memory_order_acquire);
    return chunk->entries[index];
}

// Claims every entry of this process for the ending: another thread that goes on meanwhile (a
// command done a moment too late, forgetting what it made) neither frees an entry being undone nor
// takes its slot for another. An entry another thread holds locked (a rename in flight and its
// record, a file kept being dropped, the file a write put in place being noted) is waited for until
// it is unlocked and claimed in the same step as it is found in use: one locked again meanwhile is
// waited for again, until `before` the deadline (then it is passed by, and said as not settled
// where nothing claims it after). One locked while its
// caller makes what it names is waited for a moment only (the maker may wait for what this thread
// holds); none this very thread holds (a crash on it: PutBackWhatThisThreadHolds).
void ClaimAllOfThisProcess(int64_t before)
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    const int64_t momentOnly = Now() + 1000000000;
    const auto makingPast = [&](const Entry& entry)
    { return entry.making.load(std::memory_order_acquire) && Now() >= momentOnly; };
    for (Entry& entry : Entries())
    {
        const int number = NumberOf(entry);
        for (;;)
        {
            // Sequentially consistent with the ending mark set before: a thread reserving an entry
            // either sees the mark or is seen here (Reserve).
            WaitUntil([&] { return !LockedByAnother(entry, thread) || makingPast(entry); }, before);
            OSFileEndingSeams::BeforeClaim(number);
            int state = Slot_Used;
            const bool claimed = entry.owner == self && entry.state.compare_exchange_strong(
                                                            state, Slot_Removing, std::memory_order_seq_cst);
            OSFileEndingSeams::ClaimTried(number, claimed);
            // Locked at the claim by another thread, unlocked since or not: waited for again.
            if (claimed || state != Slot_Locked || entry.locker.load(std::memory_order_acquire) == thread ||
                makingPast(entry) || PastTheDeadline(before))
                break;
        }
    }
}

void ClaimWhatADoneCommandKept()
{
    const pid_t self = getpid();
    for (Entry& entry : Entries())
    {
        int state = Slot_Used;
        if (entry.owner == self && IsKept(entry))
            entry.state.compare_exchange_strong(state, Slot_Removing, std::memory_order_seq_cst);
    }
}
} // namespace OSFileEnding

using namespace OSFileEnding;

namespace
{
// A free entry of this process locked by this thread, of that kind and name; -1 when there is none.
// Where an ending has begun nothing more is made outside a scope of making: the thread waits for the
// process to end.
int Reserve(int kind, const std::string& name, int folder, size_t nameAt)
{
    if (name.size() >= PATH_MAX)
        return -1;
    Chunk* chunk = &s_first;
    for (int base = 0;; base += kChunkEntries)
    {
        for (int at = 0; at < kChunkEntries; ++at)
        {
            Entry& entry = chunk->entries[at];
            int expected = Slot_Free;
            if (!Lock(entry, expected))
                continue;
            // Inside a scope of making the ending waits for this thread, and takes the entry after.
            if (s_ending.load(std::memory_order_seq_cst) == Ending_Ending && t_making == 0)
            {
                Unlock(entry, Slot_Free);
                OSFileDetail::WaitForTheEnd();
            }
            entry.making.store(false, std::memory_order_relaxed);
            entry.undone.store(Undone_Not, std::memory_order_relaxed);
            entry.owner = Leftovers::ProcessId();
            entry.kind = kind;
            entry.folder = folder;
            entry.nameAt = nameAt;
            entry.known = false;
            entry.isFolder = false;
            entry.mayStandFree = false;
            entry.keeps = false;
            entry.inFlight = false;
            entry.record[0] = 0;
            entry.command = 0;
            entry.fate.store(Fate_Unknown, std::memory_order_relaxed);
            entry.about = -1;
            entry.when = Fate_Unknown;
            memcpy(entry.path, name.c_str(), name.size() + 1);
            return base + at;
        }
        // Every entry taken: a chunk more, linked once whole; of two threads linking one, the
        // second takes the first's.
        Chunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next)
        {
            Chunk* made = new (std::nothrow) Chunk();
            if (!made)
                return -1;
            if (chunk->next.compare_exchange_strong(next, made, std::memory_order_acq_rel))
                next = made;
            else
                delete made;
        }
        chunk = next;
    }
}

void Know(Entry& entry, const struct stat& st)
{
    entry.file = IdentityOf(st);
    entry.isFolder = S_ISDIR(st.st_mode);
    entry.known = true;
}

// The file a whole write just put in place at a name the command entered (Kind_Placed) is known
// there from now on, as the temporary it was goes from the table. An entry the ending has claimed is
// its own: the lock fails, and the ending, which waits for one locked here, claims it after.
void NotePlaced(const Entry& temporary)
{
    const pid_t self = Leftovers::ProcessId();
    for (Entry& entry : Entries())
    {
        int state = entry.state.load(std::memory_order_acquire);
        struct stat st;
        if (state != Slot_Used || entry.owner != self || entry.kind != Kind_Placed ||
            fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(st, temporary.file))
            continue;
        OSFileEndingSeams::NoteLocking(NumberOf(entry));
        if (!Lock(entry, state))
            continue;
        OSFileEndingSeams::NoteLocked(NumberOf(entry));
        Know(entry, st);
        Unlock(entry, Slot_Used);
    }
}

// A file a command replaced and kept, which it was to drop, stays: the disk refused its removal.
void SayDropRefused(const char* stood, const char* kept, int error)
{
    const std::string folder = FolderOf(stood);
    std::fprintf(
        stderr,
        "%s: '%s/%s', the file that stood at '%s', could not be removed (%s): remove it when no longer "
        "needed.\n",
        NameWithEscapes(program_invocation_short_name).c_str(), NameWithEscapes(folder).c_str(),
        NameWithEscapes(kept).c_str(), NameWithEscapes(stood).c_str(), OSFile::DescribeError(error));
}

// The one way an entry leaves the table: locked (waited for while another thread holds it), the
// file it keeps dropped where `drop` (the command is done or failed with its new file whole), and
// freed in the same step, so that no ending meanwhile finds the name known without the file it
// kept. One an ending has claimed is left to it: it puts the file back, or drops it where the name
// is another's.
void Release(int slot, bool drop)
{
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    if (entry.kind == Kind_Temporary && entry.known && entry.state.load() == Slot_Used)
        NotePlaced(entry);
    const pid_t thread = ThisThread();
    int state = Slot_Used;
    if (!(entry.state.load() == Slot_Locked && entry.locker.load() == thread))
    {
        // Locked by another thread (its write noting the name's new file): waited for.
        for (;;)
        {
            state = Slot_Used;
            if (Lock(entry, state) || state == Slot_Removing || state == Slot_Free)
                break;
            WaitUntil([&] { return entry.state.load(std::memory_order_seq_cst) != Slot_Locked; });
        }
        if (state == Slot_Removing || state == Slot_Free)
            return;
    }
    // What a refused drop leaves, named once the entry is let go (nothing that may wait for the
    // allocator is done while it is locked).
    int refused = 0;
    char stood[PATH_MAX], left[NAME_MAX + 1];
    if (drop && entry.kind == Kind_Placed && entry.keeps)
    {
        // The record says it is to go before it goes: a drop cut short leaves no word to put it back.
        MarkKeptRecordDone(entry);
        refused = DropKeptFile(entry);
        if (refused == 0)
            DropKeptRecord(entry);
        else
        {
            memcpy(stood, entry.path, sizeof stood);
            memcpy(left, entry.kept, sizeof left);
        }
        close(entry.keptFolder);
        entry.keeps = false;
    }
    Unlock(entry, Slot_Free);
    if (refused)
        SayDropRefused(stood, left, refused);
}
} // namespace

namespace OSFileDetail
{
int ReserveTemporary(const std::string& temporary, int folder, size_t nameAt)
{
    return Reserve(Kind_Temporary, temporary, folder, nameAt);
}

void UnlockAsUsed(int slot, int made)
{
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    struct stat st;
    if (made >= 0 && fstat(made, &st) == 0)
        Know(entry, st);
    Unlock(entry, Slot_Used);
}

void ForgetEntry(int slot)
{
    Release(slot, false);
}

PlacedName ClaimPlacedName(const struct stat& old, const struct stat* ours, int folder, const char* temporary)
{
    const pid_t self = Leftovers::ProcessId();
    for (Entry& entry : Entries())
    {
        int state = entry.state.load(std::memory_order_acquire);
        struct stat st;
        if ((state != Slot_Used && state != Slot_Removing) || entry.owner != self ||
            entry.kind != Kind_Placed || fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != old.st_dev || st.st_ino != old.st_ino)
            continue;
        if (state == Slot_Used && Lock(entry, state))
        {
            // What the rename will leave, for an ending that cannot wait for its record.
            if (ours && strlen(temporary) < sizeof entry.flightName)
            {
                entry.flightNew = IdentityOf(*ours);
                entry.flightOld = IdentityOf(old);
                entry.flightFolder = folder;
                memcpy(entry.flightName, temporary, strlen(temporary) + 1);
                entry.inFlight = true;
            }
            return {NumberOf(entry), entry.mayStandFree, entry.keeps};
        }
        // Claimed by an ending on another thread: the command is ending.
        if (state == Slot_Removing)
            return {.ending = true};
    }
    return {};
}

bool PrepareToKeep(const struct stat& old)
{
    const pid_t self = Leftovers::ProcessId();
    for (const Entry& entry : Entries())
    {
        struct stat st;
        if (entry.state.load(std::memory_order_acquire) == Slot_Used && entry.owner == self &&
            entry.kind == Kind_Placed && fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == old.st_dev && st.st_ino == old.st_ino)
            return OpenKeptRecords();
    }
    return false;
}

void RecordKeptFile(int entry, std::string_view stamp, int folder, const char* name, const char* keptFolder,
                    const char* kept)
{
    RecordKept(EntryAt(entry), stamp, folder, name, keptFolder, kept);
}

void ForgetKeptRecord(int entry)
{
    DropKeptRecord(EntryAt(entry));
}

void FlightMovesAside(int entry, const char* aside)
{
    Entry& named = EntryAt(entry);
    if (named.inFlight && strlen(aside) < sizeof named.flightName)
        memcpy(named.flightName, aside, strlen(aside) + 1);
}

void SettlePlacedName(int entry, const struct stat* placed, int keptFolder, const char* kept,
                      const struct stat* replaced)
{
    Entry& named = EntryAt(entry);
    if (placed)
        Know(named, *placed);
    if (keptFolder >= 0)
    {
        named.keeps = true;
        named.keptFolder = keptFolder;
        named.keptFile = IdentityOf(*replaced);
        strncpy(named.kept, kept, sizeof named.kept - 1);
    }
    Unlock(named, Slot_Used);
}
} // namespace OSFileDetail

int OSFile::RemoveAtEnd(const std::string& name, bool folder, bool withFiles)
{
    const int entry = Reserve(withFiles ? Kind_PrivateFolder
                              : folder  ? Kind_Folder
                                        : Kind_Name,
                              name, AT_FDCWD, 0);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::MadeAtEnd(const std::string& name, const std::function<bool(struct stat& made)>& make)
{
    const int entry = Reserve(Kind_Made, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).making.store(true, std::memory_order_release);
    struct stat made;
    if (!make(made))
    {
        Release(entry, false);
        return -1;
    }
    if (entry >= 0)
        Know(EntryAt(entry), made);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::PlacedAtEnd(const std::string& name, bool mayStandFree)
{
    const int entry = Reserve(Kind_Placed, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).mayStandFree = mayStandFree;
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::SaidAtEnd(const std::string& line, int about, bool anothersFile)
{
    const int entry =
        Reserve(Kind_Said, line.size() < PATH_MAX ? line : line.substr(0, PATH_MAX - 2) + "\n", AT_FDCWD, 0);
    if (entry >= 0 && about >= 0)
    {
        EntryAt(entry).about = about;
        EntryAt(entry).when = anothersFile ? Fate_AnothersFile : Fate_Restored;
    }
    UnlockAsUsed(entry, -1);
    return entry;
}

void OSFile::ForgetAtEnd(int entry)
{
    Release(entry, false);
}

void OSFile::DropReplacedAndForget(int entry)
{
    Release(entry, true);
}
