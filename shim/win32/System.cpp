#include "win32/System.h"

#include "core/MakeFolder.h"

#include "win32/Input.h"
#include "win32/MessageQueue.h"
#include "win32/State.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32
{
namespace
{
using detail::GetState;
using detail::State;

constexpr DisplayMode kDesktopMode{1920, 1080, 32, 60};
constexpr DisplayMode kModes[] = {{640, 480, 32, 60},  {800, 600, 32, 60},   {1024, 768, 32, 60},
                                  {1280, 720, 32, 60}, {1280, 1024, 32, 60}, {1600, 900, 32, 60},
                                  {1920, 1080, 32, 60}};

bool SameMode(const DisplayMode& a, const DisplayMode& b)
{
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.refreshRate == b.refreshRate;
}

thread_local u32 t_lastError = ERROR_SUCCESS;

// Named events. A name is held by an exclusive lock on a file in a folder only the user can
// enter, so the lock goes with the process that holds it, however that process ends.
struct NamedEvent
{
    int fd = -1; // -1 when another process holds the name
    std::string path;
    u32 handles = 0;
    pid_t taker = 0; // a forked child inherits fd and lock, but the name stays its parent's
};

struct EventTable
{
    std::mutex lock;
    std::map<std::string, NamedEvent> names;
    std::map<std::uintptr_t, std::string> handles; // handle -> name ("" for unnamed events)
    std::uintptr_t nextHandle = 0x1004;
    bool letGoAtExit = false; // the exit handler is registered
};

EventTable& Events()
{
    static EventTable* s_events = new EventTable;
    return *s_events;
}

thread_local std::string t_refusal; // why the last named event of the thread was refused

std::string UserNamed(uid_t user)
{
    passwd entry;
    passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(user);
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

// The folder of the user's event names: at a name fixed by the user id alone, where every instance
// of a program of the user meets every other whatever its environment says (a desktop session's
// runtime folder is not an ssh, su or cron session's). In the runtime folder the system keeps for
// the user by the id, whatever XDG_RUNTIME_DIR says, where it stands as the user's own: no other
// user can make a folder there first. Else in the system's temporary folder. Made where none stood;
// false, with t_refusal saying why, where it is not a folder of the user's own that nobody else may
// enter (another user may have made one at the name in the temporary folder first).
bool PrivateFolder(std::string& folder)
{
    const std::string runtime = "/run/user/" + std::to_string(getuid());
    struct stat kept;
    const bool own = lstat(runtime.c_str(), &kept) == 0 && S_ISDIR(kept.st_mode) && kept.st_uid == getuid() &&
                     (kept.st_mode & 07777) == 0700;
    folder = own ? runtime + "/EmberSiege" : "/tmp/EmberSiege-" + std::to_string(getuid());
    const std::string what = "the folder of named events '" + folder + "'";
    if (const int made = MakeFolder(folder.c_str(), 0700); made != 0 && made != EEXIST)
    {
        t_refusal = what + " cannot be made: " + std::strerror(made);
        return false;
    }
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        t_refusal = what + " cannot be read: " + std::strerror(errno);
    else if (!S_ISDIR(info.st_mode))
        t_refusal = what + " is not a folder";
    else if (info.st_uid != getuid())
        t_refusal = what + " belongs to another user, " + UserNamed(info.st_uid);
    else if ((info.st_mode & 077) != 0)
    {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        t_refusal = what + " lets others in (mode " + mode + ")";
    }
    else
        return true;
    return false;
}

// A file name for any event name: safe characters stay, others are escaped, and long names are
// cut and made unique by a hash of the whole name.
std::string FileNameOf(const std::string& name)
{
    std::string out;
    for (unsigned char c : name)
    {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && !out.empty());
        if (safe)
            out += char(c);
        else
        {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    if (out.size() > 180)
    {
        u64 hash = 14695981039346656037ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char suffix[20];
        snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        out.resize(180);
        out += suffix;
    }
    return "event." + out;
}

// Removes the name's file where this process took it and it still stands at its path; a file put
// there by another process since, or the file of a parent still running, is not ours to remove.
void LetGo(const NamedEvent& entry)
{
    if (entry.fd < 0)
        return;
    struct stat held, named;
    if (entry.taker == getpid() && fstat(entry.fd, &held) == 0 && lstat(entry.path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlink(entry.path.c_str());
    close(entry.fd);
}

// A process ending normally with names still held takes their files with it, as the lock goes.
// Never waited for: a thread still inside the table, or a forked copy whose table was locked at the
// fork, would hold the exit for ever; the files then stay, as a killed process leaves them.
void LetGoOfAllAtExit()
{
    EventTable& events = Events();
    std::unique_lock<std::mutex> lock(events.lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (auto& [name, entry] : events.names)
    {
        LetGo(entry);
        entry.fd = -1;
    }
}

HANDLE NewHandle(EventTable& events, const std::string& name)
{
    std::uintptr_t value = events.nextHandle;
    events.nextHandle += 4;
    events.handles.emplace(value, name);
    return reinterpret_cast<HANDLE>(value);
}
} // namespace

bool EnumDisplaySettings(u32 index, DisplayMode* mode)
{
    if (!mode)
        return false;
    if (index == ENUM_CURRENT_SETTINGS)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        *mode = state.display;
        return true;
    }
    if (index >= std::size(kModes))
        return false;
    *mode = kModes[index];
    return true;
}

s32 ChangeDisplaySettings(const DisplayMode* mode)
{
    DisplayMode wanted = mode ? *mode : kDesktopMode;
    bool listed = false;
    for (const DisplayMode& m : kModes)
        listed = listed || SameMode(m, wanted);
    if (!listed)
        return DISP_CHANGE_BADMODE;
    std::vector<HWND> topLevel;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        if (SameMode(state.display, wanted))
            return DISP_CHANGE_SUCCESSFUL;
        state.display = wanted;
        topLevel = detail::TopLevelWindows(state);
    }
    for (HWND window : topLevel)
        SendMessage(window, WM_DISPLAYCHANGE, wanted.bitsPerPixel, MakeLParam(wanted.width, wanted.height));
    return DISP_CHANGE_SUCCESSFUL;
}

s32 GetSystemMetrics(s32 index)
{
    switch (index)
    {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        return s32(index == SM_CXSCREEN ? state.display.width : state.display.height);
    }
    case SM_CYCAPTION:
        return 20;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXDOUBLECLK:
        return DoubleClickWidth();
    case SM_CYDOUBLECLK:
        return DoubleClickHeight();
    default:
        return 0;
    }
}

bool RequestSuspend()
{
    std::vector<HWND> topLevel;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        topLevel = detail::TopLevelWindows(state);
    }
    bool granted = true;
    for (HWND window : topLevel)
        if (SendMessage(window, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0) == BROADCAST_QUERY_DENY)
            granted = false;
    return granted;
}

HANDLE CreateEvent(bool manualReset, bool initialState, const char* name)
{
    (void)manualReset;
    (void)initialState;
    EventTable& events = Events();
    std::lock_guard<std::mutex> lock(events.lock);
    t_refusal.clear();
    if (!name || !*name)
    {
        SetLastError(ERROR_SUCCESS);
        return NewHandle(events, "");
    }
    std::string key = name;
    auto known = events.names.find(key);
    if (known != events.names.end())
    {
        ++known->second.handles;
        SetLastError(ERROR_ALREADY_EXISTS);
        return NewHandle(events, key);
    }
    std::string folder;
    if (!PrivateFolder(folder))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    NamedEvent entry;
    entry.handles = 1;
    entry.path = folder + "/" + FileNameOf(key);
    // The holder before us removes the file as it lets go; a lock taken on a file no longer
    // under the name is worthless, so look again.
    u32 outcome = ERROR_ACCESS_DENIED;
    for (int attempt = 0; attempt < 8 && outcome == ERROR_ACCESS_DENIED; ++attempt)
    {
        int fd = open(entry.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
        {
            t_refusal =
                "the named event's file '" + entry.path + "' cannot be opened: " + std::strerror(errno);
            break;
        }
        struct stat held, named;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            close(fd);
            outcome = ERROR_ALREADY_EXISTS;
        }
        else if (fstat(fd, &held) == 0 && stat(entry.path.c_str(), &named) == 0 &&
                 held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        {
            entry.fd = fd;
            entry.taker = getpid();
            outcome = ERROR_SUCCESS;
        }
        else
            close(fd);
    }
    if (outcome == ERROR_ACCESS_DENIED)
    {
        if (t_refusal.empty())
            t_refusal = "the named event's file '" + entry.path + "' is replaced each time it is taken";
        SetLastError(outcome);
        return nullptr;
    }
    if (entry.fd >= 0 && !events.letGoAtExit)
        events.letGoAtExit = std::atexit(LetGoOfAllAtExit) == 0;
    events.names.emplace(key, entry);
    HANDLE handle = NewHandle(events, key);
    SetLastError(outcome);
    return handle;
}

bool CloseHandle(HANDLE object)
{
    EventTable& events = Events();
    std::lock_guard<std::mutex> lock(events.lock);
    auto it = events.handles.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == events.handles.end())
    {
        SetLastError(detail::ERROR_INVALID_HANDLE);
        return false;
    }
    if (!it->second.empty())
    {
        auto named = events.names.find(it->second);
        if (named != events.names.end() && --named->second.handles == 0)
        {
            LetGo(named->second);
            events.names.erase(named);
        }
    }
    events.handles.erase(it);
    return true;
}

std::string NamedEventRefusal()
{
    return t_refusal;
}

u32 GetLastError()
{
    return t_lastError;
}
void SetLastError(u32 error)
{
    t_lastError = error;
}
} // namespace Win32
