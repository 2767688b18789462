// What an ending says once its deadline has passed, from the table alone, with no disk call (the disk
// may not answer): for each file of the command not settled, where it is or may be. First the lines
// the command entered for what no ending undoes (OSFile::SaidAtEnd), each where what it says of its
// name holds. Once the command is done, only the files it kept and has not dropped, as the done
// command's to remove when no longer needed: never to be put back over its finished work.
//
// Every name goes through the one escaping function. Everything here is safe in a signal handler.
#include "filesystem/OSFileEnding.h"

#include "core/NameShown.h"

#include <cerrno>

using namespace OSFileEnding;

namespace
{
// Text for stderr, put together with calls safe in a signal handler.
struct Said
{
    char text[4 * PATH_MAX + 256];
    size_t size = 0;
    Said& operator<<(const char* part)
    {
        const size_t length = std::min(strlen(part), sizeof text - 1 - size);
        memcpy(text + size, part, length);
        size += length;
        return *this;
    }
    Said& operator<<(long number)
    {
        char digits[24];
        int at = int(sizeof digits);
        digits[--at] = 0;
        do
            digits[--at] = char('0' + number % 10);
        while ((number /= 10) > 0 && at > 0);
        return *this << digits + at;
    }
    // A name from a disk, as every name is shown.
    Said& Name(const char* name, size_t length)
    {
        size += AppendNameShown(text + size, sizeof text - 1 - size, name, length);
        return *this;
    }
    Said& Name(const char* name) { return Name(name, strlen(name)); }
    void Say() const { SayBriefly(STDERR_FILENO, text, size); }
};

const char* LastPartOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether what the entry names is spoken of by another entry of this process's as a file that stood:
// a temporary whose name the file a write replaced took in the exchange, or a log made at a name
// where the log that stood is kept.
bool SaidByAnother(const Entry& entry, pid_t self)
{
    for (const Entry& other : Entries())
    {
        if (&other == &entry || other.owner != self || other.kind != Kind_Placed ||
            other.state.load(std::memory_order_seq_cst) == Slot_Free)
            continue;
        const char* name = LastPartOf(entry.path);
        if (entry.kind == Kind_Temporary && ((other.keeps && strcmp(other.kept, name) == 0) ||
                                             (other.inFlight && strcmp(other.flightName, name) == 0)))
            return true;
        if (entry.kind == Kind_Made && other.keeps && strcmp(other.path, entry.path) == 0)
            return true;
    }
    return false;
}

// A name in the entry's folder, as spelt in the entry's path: its folder, its slash, then the name.
Said& InFolderOf(Said& said, const Entry& entry, const char* name)
{
    said << "'";
    if (const char* slash = strrchr(entry.path, '/'))
        said.Name(entry.path, size_t(slash - entry.path) + 1);
    return said.Name(name) << "'";
}

// The lines entered for what no ending undoes, each where its condition holds.
void SayEnteredLines(pid_t self)
{
    for (const Entry& entry : Entries())
    {
        if (entry.kind != Kind_Said || entry.owner != self ||
            entry.state.load(std::memory_order_seq_cst) == Slot_Free)
            continue;
        if (entry.about >= 0 && EntryAt(entry.about).fate.load(std::memory_order_seq_cst) != entry.when)
            continue;
        SayBriefly(STDERR_FILENO, entry.path, strlen(entry.path));
    }
}

// The files a done command kept and has not dropped: its files stand, and these are to go.
void SayWhatADoneCommandLeaves(pid_t self, pid_t thread)
{
    for (const Entry& entry : Entries())
    {
        const int state = entry.state.load(std::memory_order_seq_cst);
        const int undone = entry.undone.load(std::memory_order_seq_cst);
        if (state == Slot_Free || entry.owner != self || !IsKept(entry) || undone == Undone_Settled)
            continue;
        // Being dropped by another thread, or by the crash's drops: the unlink may have taken it.
        const bool underWay = undone == Undone_Begun || LockedByAnother(entry, thread);
        Said said;
        said.Name(program_invocation_short_name) << ": '";
        said.Name(entry.path) << "' is the finished command's; the file it replaced ";
        said << (underWay ? "was being removed, so it is either gone or at " : "waits at ");
        InFolderOf(said, entry, entry.kept) << ": remove it when no longer needed.\n";
        said.Say();
    }
}
} // namespace

namespace OSFileEnding
{
void SayWhatIsNotSettled(bool keptOnly)
{
    if (s_cutShort.exchange(true, std::memory_order_seq_cst))
        return;
    const int saved = errno;
    const pid_t self = getpid();
    if (CommandIsDone())
    {
        SayWhatADoneCommandLeaves(self, ThisThread());
        errno = saved;
        return;
    }
    SayEnteredLines(self);
    for (const Entry& entry : Entries())
    {
        const int state = entry.state.load(std::memory_order_seq_cst);
        const int undone = entry.undone.load(std::memory_order_seq_cst);
        if (state == Slot_Free || entry.owner != self || undone == Undone_Settled)
            continue;
        const bool kept = IsKept(entry);
        // Locked by a writer: a rename over the name may be under way, and may land after this line.
        const bool flight = !kept && entry.kind == Kind_Placed && state == Slot_Locked && entry.inFlight;
        const bool temporary = entry.kind == Kind_Temporary && (entry.known || state == Slot_Locked);
        const bool made = (entry.kind == Kind_Made && entry.known && !entry.isFolder) ||
                          (entry.kind == Kind_Placed && !kept && !flight && entry.known);
        if (keptOnly ? !(kept || flight)
                     : !(kept || flight || temporary || made) || SaidByAnother(entry, self))
            continue;
        Said said;
        said.Name(program_invocation_short_name) << ": '";
        if (kept && entry.fate.load(std::memory_order_seq_cst) == Fate_AnothersFile)
        {
            // Another write's file took the name: it stays, and the file that stood is no more to
            // be put back.
            said.Name(entry.path)
                << "' holds a file another write put there since, which stays; the file that "
                   "stood was not removed within "
                << long(OSFile::EndingBoundSeconds) << " s and may be at ";
            InFolderOf(said, entry, entry.kept) << ": remove it when no longer needed.\n";
            said.Say();
            continue;
        }
        said.Name(entry.path) << "' was not " << (kept || flight ? "put back" : "removed") << " within "
                              << long(OSFile::EndingBoundSeconds) << " s";
        if (kept && undone == Undone_Not)
        {
            said << ": the file that stood waits at ";
            InFolderOf(said, entry, entry.kept) << "; rename it back to restore it.\n";
        }
        else if (kept)
        {
            said << ": its put-back was under way, so the file that stood is either at ";
            InFolderOf(said, entry, entry.kept) << " or back at '";
            said.Name(entry.path) << "'.\n";
        }
        else if (flight)
        {
            said << ": a rename over it was under way, so the file that stood is either at '";
            said.Name(entry.path) << "' or at ";
            InFolderOf(said, entry, entry.flightName) << ".\n";
        }
        else
            said << ": the ended command made it, and it may be left.\n";
        said.Say();
    }
    errno = saved;
}
} // namespace OSFileEnding
