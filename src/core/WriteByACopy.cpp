// The copies share the process's memory (CLONE_VM), so that making one copies no page tables: a fork
// of a large process (a sanitized test program, a tool with a scene loaded) took much of the
// ending's share of time for each line. Each copy runs on a stack and from a text of its own, taken
// from a few static rooms; the system clears the room's word of the copy as the copy ends (as it
// does for a thread that is joined), which is what a wait waits for and what frees the room. A copy
// ended in a write that cannot be cut short holds its room until that write returns; where every
// room is so held, nothing more is written.
#include "core/WriteByACopy.h"

#include "core/CrashInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr size_t kRooms = 4;
constexpr size_t kStackSize = 32 * 1024;
constexpr size_t kTextSize = 16 * 1024;

enum : int
{
    Room_Free,
    Room_Taken,
    Room_Left, // its copy was ended at its moment, and may still be in its write
};

struct Room
{
    std::atomic<int> state{Room_Free};
    // The copy's pid, set by the system as the copy is made and cleared (with a wake) as it ends.
    std::atomic<pid_t> running{0};
    pid_t copy = 0;
    pid_t maker = 0;
    int fd = -1;
    size_t size = 0;
    bool whole = false;
    alignas(16) char stack[kStackSize];
    char text[kTextSize];
};
static_assert(sizeof(std::atomic<pid_t>) == sizeof(pid_t));
Room s_rooms[kRooms];

int64_t Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The copy: raw calls only (no interceptor, no lock), on its own stack, every signal blocked. A failed
// call sets the errno of the thread that made the copy, which WritePiece keeps.
__attribute__((no_sanitize("address", "thread", "undefined"))) int CopyWrites(void* argument)
{
    Room& room = *static_cast<Room*>(argument);
    // Ended with the thread that made it: left blocked (a pipe whose reader it holds a copy of, as it
    // holds every descriptor its maker had), it would outlive the process and hold its outputs open.
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != room.maker)
        syscall(SYS_exit, 1);
    const char* text = room.text;
    size_t size = room.size;
    while (size > 0)
    {
        const long wrote = syscall(SYS_write, room.fd, text, size);
        if (wrote <= 0)
            syscall(SYS_exit, 1);
        text += wrote;
        size -= size_t(wrote);
    }
    room.whole = true;
    syscall(SYS_exit, 0);
    return 0;
}

// A free room, taken; a room left by an ended copy is freed on the way once that copy is gone.
Room* TakeRoom()
{
    for (Room& room : s_rooms)
    {
        int left = Room_Left;
        if (room.running.load() == 0 && room.state.compare_exchange_strong(left, Room_Taken))
        {
            waitpid(room.copy, nullptr, WNOHANG);
            return &room;
        }
        int free = Room_Free;
        if (room.state.compare_exchange_strong(free, Room_Taken))
            return &room;
    }
    return nullptr;
}

// Waits until the room's copy has ended, or until `until`, where it is ended; whether it wrote all.
bool AwaitCopy(Room& room, int64_t until)
{
    for (pid_t running; (running = room.running.load()) != 0;)
    {
        timespec left{};
        if (until != WriteByACopy::kUntilDone)
        {
            const int64_t now = Now();
            if (now >= until)
            {
                kill(running, SIGKILL);
                room.state.store(Room_Left);
                return false;
            }
            left = {time_t((until - now) / 1000000000), long((until - now) % 1000000000)};
        }
        syscall(SYS_futex, reinterpret_cast<pid_t*>(&room.running), FUTEX_WAIT, running,
                until == WriteByACopy::kUntilDone ? nullptr : &left, nullptr, 0);
    }
    // Reaped here: a copy ends as a child does.
    while (waitpid(room.copy, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    const bool whole = room.whole;
    room.state.store(Room_Free);
    return whole;
}

// Writes the piece through a room's copy: 1 written, 0 not (or not by `until`), -1 no copy to be had.
int WritePiece(int fd, const char* text, size_t size, int64_t until)
{
    Room* room = TakeRoom();
    if (!room)
        return 0;
    room->fd = fd;
    room->size = size;
    room->whole = false;
    room->maker = getpid();
    memcpy(room->text, text, size);
    const int saved = errno;
    // Blocked in the copy from its start: a signal to the process group (Ctrl-C) must not run this
    // process's handlers in a copy that shares its memory.
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &was);
    const pid_t copy = clone(
        CopyWrites, room->stack + kStackSize, CLONE_VM | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD,
        room, reinterpret_cast<pid_t*>(&room->running), nullptr, reinterpret_cast<pid_t*>(&room->running));
    sigprocmask(SIG_SETMASK, &was, nullptr);
    if (copy < 0)
    {
        room->state.store(Room_Free);
        errno = saved;
        return -1;
    }
    room->copy = copy;
    const bool whole = AwaitCopy(*room, until);
    errno = saved;
    return whole ? 1 : 0;
}
} // namespace

namespace WriteByACopy
{
bool Write(int fd, const char* text, size_t size, int64_t until)
{
    while (size > 0)
    {
        if (until != kUntilDone && Now() >= until)
            return false;
        const size_t piece = std::min(size, kTextSize);
        const int wrote = WritePiece(fd, text, piece, until);
        if (wrote == 0)
            return false;
        if (wrote < 0)
        {
            // No copy to be had: written here, as before there were copies.
            CrashDetail::Log here(fd);
            here.Write(text, size);
            return !here.Failed();
        }
        text += piece;
        size -= piece;
    }
    return true;
}
} // namespace WriteByACopy
