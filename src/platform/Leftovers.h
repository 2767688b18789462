#pragma once
// What a process keeps only while it runs and cannot remove once it is killed outright: a whole
// write's temporary, a pipe's folder, a private copy of a program. Their names carry the stamp of
// the process that made them, and a later process removes only those whose maker has ended beyond
// doubt, judged by the maker process itself, never by the entry's age: a process id names a process
// only with the moment it started (an id is given again once its process has ended), and only inside
// its own pid namespace and host (a container, or another machine sharing the folder), so the stamp
// adds the start and a tag of the host, its boot and the pid namespace. An entry whose maker cannot
// be asked (of elsewhere) is left to the caller, which may take what it made long ago for abandoned
// and never a file kept for another. A name without a stamp is never taken for a leftover.
#include <ctime>
#include <dirent.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace Leftovers
{
// This process's stamp: "<pid>.<start>-<tag>", the start being the moment the process started in
// clock ticks since the boot (as /proc/<pid>/stat tells it; left out with its dot where it cannot be
// read), the tag 12 lowercase hex digits of the host name, the boot and the pid namespace, as they
// were when the process first asked.
std::string Stamp();
// This process's id, asked of the system once per process (a child made by fork asks again).
pid_t ProcessId();
// The length of the stamp that text begins with; 0 when it begins with none.
size_t StampLength(std::string_view text);

// An entry of a maker that cannot be asked (another host, boot or pid namespace) made this long ago
// is abandoned: no write or burn session lasts that long. Judged by when the entry was made (its
// birth, else its last change of status), never by when its content was last written.
constexpr time_t AbandonedSeconds = 7 * 24 * 60 * 60;

// How a leftover's maker was judged: ended beyond doubt (of this host, boot and pid namespace: its
// process id runs nothing, or a process that has ended and waits to be reaped by its parent, or one
// that started at another moment than the stamp says, the id having been given again; a stamp
// without a start, an earlier version's, whose id runs nothing or a process ended and not reaped:
// one whose id runs a process is that process's, whenever it started), or of elsewhere, where it
// cannot be asked.
enum class Maker
{
    Ended,
    Elsewhere,
};

// Calls found(folder's descriptor, name, the entry's own status, how its maker was judged, whether
// it was made over AbandonedSeconds ago) for each entry of the open folder whose name carries a
// stamp at the offset stampAt gives (npos for a name without one) of a maker that has ended or
// cannot be asked; one whose maker runs, or may, is passed by. found decides what of it is the
// caller's to remove. Each maker is asked about once a call, however many names carry its stamp, and
// asking costs the same whatever its process holds: a folder of names anyone may have planted costs a
// little per name.
void ForEachLeftover(DIR* folder, const std::function<size_t(std::string_view name)>& stampAt,
                     const std::function<void(int folder, const char* name, const struct stat& entry,
                                              Maker maker, bool madeLongAgo)>& found);
// The same for what is the caller's only to remove, never a file kept for another: each entry whose
// maker has ended beyond doubt, or of elsewhere, was made over AbandonedSeconds ago.
void ForEachEnded(DIR* folder, const std::function<size_t(std::string_view name)>& stampAt,
                  const std::function<void(int folder, const char* name, const struct stat& entry)>& remove);

// Removes the folder `name` (relative to the open folder `parent`) with the files in it, when it is
// a folder of this user's and no link; a folder inside it, and so the folder itself, stays.
void RemoveOwnFolder(int parent, const char* name);
} // namespace Leftovers
