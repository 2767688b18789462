#include "pipeline/BurnerSpawn.h"

#include "core/CallStack.h"
#include "core/CrashHandler.h"
#include "core/Debug.h"
#include "core/ProcessInfo.h"
#include "core/StlExString.h"
#include "filesystem/OSFile.h"
#include "max/HostUI.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerLeftovers.h"
#include "pipeline/Pipeline.h"
#include "platform/Leftovers.h"
#include "platform/NamedPipe.h"
#include "platform/PrivateFolder.h"
#include "platform/RunOptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace
{
const char* const Source = "Burner";
constexpr u32 PollSleepMs = 50;
constexpr u32 StartCheckMs = 500;
constexpr u32 EndWaitMs = 2000;
// A burner whose crash is being reported (its notice has begun) ends within its crash handler's
// bounds (3 s past its writer's): it is waited for that long, so that its report is not cut short.
constexpr u32 CrashEndWaitMs = (CrashReportWriteSeconds + 3 + 2) * 1000;
constexpr int DeleteTries = 10;

// Limits of the waits for the burner: run options in seconds, each with its default.
constexpr const char* ConnectOption = "burnerconnect";
constexpr const char* ReplyOption = "burnerreply";
constexpr const char* SessionOption = "burnertime";
constexpr u32 ConnectDefaultSeconds = 10;
constexpr u32 ReplyDefaultSeconds = 120;
constexpr u32 SessionDefaultSeconds = 1800;
constexpr u32 MaxLimitSeconds = 7 * 24 * 3600;

std::unique_ptr<NamedPipe> s_pAsycnPipe;
// The pipe's socket and folder among what an ending signal removes (OSFile::RemoveAtEnd).
int s_pipeEntries[2] = {-1, -1};
std::unique_ptr<BurnerSpawn> s_pBurnerProc;
bool s_localBurner = false;
// Set from any thread: a limit changed while a burn waits holds from the wait's next look.
std::atomic<u32> s_connectTimeoutMs{0};
std::atomic<u32> s_replyTimeoutMs{0};
std::atomic<u32> s_sessionTimeoutMs{0};
std::string s_copyFolder;
// The session's fresh private folder, made where a folder at a fixed name in the shared place is
// held by someone else: its name, descriptor and entry among what an ending signal removes.
struct FreshFolder
{
    std::string path;
    int fd = -1;
    int entry = -1;
};
FreshFolder s_fresh;
// The folder that holds the session pipe's folder where it is not the usual one (the fresh
// folder): the burner is started with it as its runtime folder, where any burner looks.
std::string s_pipeBase;
std::function<bool()> s_debuggerCheck;
std::atomic<u32> s_sessionCounter{0};

void SleepMs(u32 ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool FileExists(const std::string& path)
{
    return (OSFile::GetAttributes(path.c_str()) & OSFile::Attr_File) != 0;
}

// The shared place of the fixed folders: the runtime folder, else the system's temporary folder.
std::string SharedFolder()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' ? runtime : "/tmp";
}

// A folder of this user's alone, with the owner's rights whatever the umask; made when missing.
// `held` tells one that is there but not this user's alone (errno is then 0).
bool EnsurePrivateFolder(const std::string& folder, bool& held)
{
    held = false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    const bool opened = fd >= 0 && fstat(fd, &info) == 0;
    held = (!opened && (errno == ENOTDIR || errno == ELOOP)) ||
           (opened && (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0));
    const bool usable = opened && !held && PrivateFolder::GiveOwnerRights(fd);
    const int error = errno;
    if (fd >= 0)
        close(fd);
    // One that is there was not to be made: what is wrong with it is not the system's refusal.
    errno = held ? 0 : error;
    return usable;
}

// The session's fresh private folder, made at the first need.
bool MakeFreshFolder(std::string& why)
{
    if (s_fresh.fd >= 0)
        return true;
    std::string path;
    OSFileEndingSignalsHeld held;
    const int fd = PrivateFolder::MakeFresh(SharedFolder(), BurnerLeftovers::FreshFolderPrefix(), path, why);
    if (fd < 0)
        return false;
    s_fresh.path = path;
    s_fresh.fd = fd;
    s_fresh.entry = OSFile::RemoveAtEnd(path, true);
    return true;
}

// Goes once the copy and the pipe in it are gone; only while its name still leads to it.
void RemoveFreshFolder()
{
    if (s_fresh.fd < 0)
        return;
    PrivateFolder::RemoveIfSame(s_fresh.path, s_fresh.fd);
    close(s_fresh.fd);
    OSFile::ForgetAtEnd(s_fresh.entry);
    s_fresh = FreshFolder();
}

// Where a folder at a fixed name is held by someone else, the work goes on in the fresh folder.
void SayFreshFolder(const std::string& held, const char* what)
{
    dbWarningf("BURNER -- %s; the burner's %s goes to the fresh private folder '%s' instead", held.c_str(),
               what, s_fresh.path.c_str());
}

// The folder of the session's copy: the one set, else the usual one, else, where someone else holds
// the usual one, the session's fresh folder. Empty with `why` naming the folder and the cause.
std::string CopyFolderOfSession(std::string& why)
{
    const std::string usual = BurnerSpawn::GetCopyFolder();
    bool held = false;
    if (EnsurePrivateFolder(usual, held))
        return usual;
    why = "the folder '" + usual + "' " +
          (held ? std::string("is not a folder of this user alone")
                : std::string("could not be made: ") + OSFile::DescribeError(errno));
    // A folder the caller chose is used or refused; only the one at the fixed name gives way.
    if (!held || !s_copyFolder.empty())
        return std::string();
    std::string freshWhy;
    if (!MakeFreshFolder(freshWhy))
    {
        why += "; " + freshWhy;
        return std::string();
    }
    SayFreshFolder(why, "copy");
    why.clear();
    return s_fresh.path;
}

using Clock = std::chrono::steady_clock;

// A limit set by a test, else the run option's seconds, else the default.
u32 LimitMs(u32 set, const char* option, u32 defaultSeconds)
{
    if (set)
        return set;
    int seconds = 0;
    if (Plat::GetRunOptionInt(option, seconds) && seconds > 0)
        return u32(std::min<u32>(u32(seconds), MaxLimitSeconds)) * 1000;
    return defaultSeconds * 1000;
}

u32 Seconds(u32 milliseconds)
{
    return (milliseconds + 999) / 1000;
}

bool Past(Clock::time_point since, u32 milliseconds)
{
    return Clock::now() - since >= std::chrono::milliseconds(milliseconds);
}

// What the open session has kept of the burner's messages, and its clock.
struct SessionRecord
{
    Clock::time_point start;
    Clock::time_point lastMessage;
    u32 kept = 0;
    size_t keptBytes = 0;
    u32 dropped[BurnerProtocol::MaxSeverity + 1] = {};
    bool endSaid = false; // how the burner ended is said
};
SessionRecord s_record;

bool SendMessage(NamedPipe& pipe, const BurnerProtocol::Bytes& bytes)
{
    return NamedPipeMsg::Send(pipe, bytes.data(), u32(bytes.size()));
}

// The pipe name of a new session: one of this process, never seen before, with its stamp.
std::string MakeSessionPipeName()
{
    std::string name;
    StlExString::Format(name, "%s-%s-%u", BurnerSpawn::PipeName, Leftovers::Stamp().c_str(),
                        s_sessionCounter.fetch_add(1));
    return name;
}
} // namespace

namespace
{
// Starts the module with the pipe name in its argument vector: no shell, the standard three
// descriptors only, the host's folder as working folder, and, where the pipe lies in a folder of
// its own, that folder as its runtime folder. -1 with the system's error otherwise.
pid_t StartProcess(const std::string& module, const std::string& pipeName, bool local,
                   const std::string& folder, const std::string& noticePath, const std::string& copiedFrom,
                   int& error)
{
    std::vector<std::string> args = {module, "-pipe", pipeName};
    if (local)
    {
        args.push_back("-notrap");
        args.push_back("-debug");
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Its runtime folder where the pipe lies in a folder of its own, and the file for its crash
    // notice where there is one.
    std::vector<std::string> variables;
    if (!s_pipeBase.empty())
        variables.push_back("XDG_RUNTIME_DIR=" + s_pipeBase);
    if (!noticePath.empty())
        variables.push_back(std::string(CrashNoticeVariable) + "=" + noticePath);
    // A copy's crash finds the report tool from the program's own folder, and keeps its records
    // where they outlive the copy.
    if (!copiedFrom.empty())
        variables.push_back(std::string(CrashCopiedFromVariable) + "=" + copiedFrom);
    std::vector<char*> env;
    if (!variables.empty())
    {
        for (char** variable = environ; *variable; ++variable)
            if (std::none_of(variables.begin(), variables.end(),
                             [&](const std::string& set)
                             { return strncmp(*variable, set.c_str(), set.find('=') + 1) == 0; }))
                env.push_back(*variable);
        for (std::string& variable : variables)
            env.push_back(variable.data());
        env.push_back(nullptr);
    }
    // The burner gets the ending signals unblocked and at their defaults: its own start takes them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask, taken = OSFile::EndingSignalsTakenSet();
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (sigismember(&taken, signal))
            sigdelset(&mask, signal);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setsigdefault(&attributes, &taken);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, module.c_str(), &actions, &attributes, argv.data(),
                                   env.empty() ? environ : env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
    {
        error = result;
        return -1;
    }
    return pid;
}

} // namespace

BurnerSpawn::BurnerSpawn() = default;

BurnerSpawn::~BurnerSpawn()
{
    Kill();
}

void BurnerSpawn::SetCopyFolder(const char* folder)
{
    s_copyFolder = folder ? folder : "";
}

std::string BurnerSpawn::GetCopyFolder()
{
    if (!s_copyFolder.empty())
        return s_copyFolder;
    std::string folder;
    StlExString::Format(folder, "%s/es-burner-%u", SharedFolder().c_str(), unsigned(geteuid()));
    return folder;
}

void BurnerSpawn::SetConnectTimeoutMs(u32 milliseconds)
{
    s_connectTimeoutMs = milliseconds;
}

void BurnerSpawn::SetReplyTimeoutMs(u32 milliseconds)
{
    s_replyTimeoutMs = milliseconds;
}

void BurnerSpawn::SetSessionTimeoutMs(u32 milliseconds)
{
    s_sessionTimeoutMs = milliseconds;
}

u32 BurnerSpawn::GetConnectTimeoutMs()
{
    return LimitMs(s_connectTimeoutMs, ConnectOption, ConnectDefaultSeconds);
}

u32 BurnerSpawn::GetReplyTimeoutMs()
{
    return LimitMs(s_replyTimeoutMs, ReplyOption, ReplyDefaultSeconds);
}

u32 BurnerSpawn::GetSessionTimeoutMs()
{
    return LimitMs(s_sessionTimeoutMs, SessionOption, SessionDefaultSeconds);
}

void BurnerSpawn::SetDebuggerCheck(std::function<bool()> check)
{
    s_debuggerCheck = std::move(check);
}

bool BurnerSpawn::IsLocalBurnerChosen()
{
    return s_localBurner;
}

void BurnerSpawn::ResetLocalBurnerChoice()
{
    s_localBurner = false;
}

void BurnerSpawn::GetLastErrorText()
{
    m_errorText = strerror(errno);
}

bool BurnerSpawn::MakeUniqueModuleName(std::string& out, const char* drive, const char* folder,
                                       const char* prefix, const char* extension)
{
    std::string base = std::string(drive ? drive : "") + (folder ? folder : "");
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    for (u32 n = 0; n < 100000; ++n)
    {
        std::string name;
        StlExString::Format(name, "%s%s%u%s", base.c_str(), prefix ? prefix : "", n,
                            extension ? extension : "");
        if (OSFile::GetAttributes(name.c_str()) == 0)
        {
            out = name;
            return true;
        }
    }
    return false;
}

bool BurnerSpawn::Spawn(const char* burnerFolder, const char* pipeName, NamedPipe* pipe)
{
    m_errorText.clear();
    const std::string hostFolder = dbGetExecutableFolder();
    if (hostFolder.empty())
    {
        GetLastErrorText();
        return false;
    }
    const bool debugger = s_debuggerCheck ? s_debuggerCheck() : dbIsDebuggerPresent();
    const std::string localModule = hostFolder + "/" + ModuleName;
    if (debugger && FileExists(localModule) &&
        HostUI::ShowMessageBox(nullptr, "Would you like to use the local BurnerImp.exe?", "Local Burn?",
                               HostUI::MbYesNo) == HostUI::IdYes)
    {
        m_modulePath = localModule;
        s_localBurner = true;
    }
    if (m_modulePath.empty())
    {
        const std::string folder = burnerFolder ? burnerFolder : "";
        std::string network = folder + "/" + ModuleName;
        if (!FileExists(network))
        {
            // The folder is the pipeline's setting: a mistyped one is named.
            const Pipeline* pipeline = Pipeline::InstanceOrNull();
            const std::string setting = "burnerPath under [burner] in '" +
                                        (pipeline ? pipeline->GetIniPath() : std::string("pipeline.ini")) +
                                        "'";
            if (!folder.empty() && !(OSFile::GetAttributes(folder.c_str()) & OSFile::Attr_Folder))
                StlExString::Format(
                    m_errorText,
                    "Failed to locate the burner module '%s': the burner folder '%s' (%s) does "
                    "not exist.",
                    ModuleName, folder.c_str(), setting.c_str());
            else
                StlExString::Format(
                    m_errorText,
                    "Failed to locate the burner module: no '%s' in the burner folder '%s' (%s).", ModuleName,
                    folder.c_str(), setting.c_str());
            return false;
        }
        // The copy goes to a folder of this user alone, never beside the host's program.
        std::string copy;
        // Each step keeps the system's reason: a full disk or a folder of another user is said.
        std::string why;
        const std::string copyFolder = CopyFolderOfSession(why);
        if (copyFolder.empty())
        {
            // No folder for the copy: `why` says so.
        }
        else if (!MakeUniqueModuleName(copy, "", copyFolder.c_str(), BurnerLeftovers::CopyPrefix().c_str(),
                                       ".exe"))
            why = errno ? OSFile::DescribeError(errno) : "no free name for the copy";
        else if (m_copyEntry = OSFile::RemoveAtEnd(copy, false);
                 OSFile::Copy(network.c_str(), copy.c_str(), true) != OSFile::Result_Done)
            why = errno ? OSFile::DescribeError(errno) : "the copy failed";
        else if (chmod(copy.c_str(), 0700) != 0)
            why = OSFile::DescribeError(errno);
        if (!why.empty())
        {
            // The reserved name, or a copy cut short, is of no use to anyone.
            if (!copy.empty())
                unlink(copy.c_str());
            OSFile::ForgetAtEnd(std::exchange(m_copyEntry, -1));
            StlExString::Format(m_errorText,
                                "Failed to copy network file to local drive: src '%s' -> dest '%s': %s.",
                                network.c_str(), copy.c_str(), why.c_str());
            m_modulePath.clear();
            return false;
        }
        m_modulePath = copy;
        m_moduleIsCopy = true;
        char whole[PATH_MAX];
        m_copiedFrom = realpath(folder.empty() ? "." : folder.c_str(), whole) ? whole : "";
    }
    if (!s_localBurner && pipeName)
        MakeNoticeFile(pipeName);
    int startError = 0;
    {
        // Started in a scope of making, which an ending waits for: a burner started after an ending
        // signal came, which never reached it (it was not yet of the process group), goes at once,
        // unheard; its pipe and its copy go with this process, and the session's failure is not said
        // (Fail).
        OSFileEndingSignalsHeld held;
        m_pid = StartProcess(m_modulePath, pipeName ? pipeName : "", s_localBurner, hostFolder, m_noticePath,
                             m_moduleIsCopy ? m_copiedFrom : std::string(), startError);
        if (m_pid > 0 && OSFile::AnEndingSignalCame())
            kill(m_pid, SIGKILL);
    }
    // Its work goes with this process: a crash here ends it, and no file of it follows the crash.
    if (m_pid > 0)
        CrashReportEndAtCrash(m_pid, "burner");
    if (m_pid <= 0)
    {
        // The program, its folder and the cause; where a mount forbids programs there, what to set.
        const std::string folder = m_modulePath.substr(0, m_modulePath.rfind('/'));
        StlExString::Format(m_errorText, "Failed to spawn the Burner process '%s': %s", m_modulePath.c_str(),
                            OSFile::DescribeError(startError));
        // The start's error is the same whether the program or its working folder refused: the
        // folder the host was started from, since gone or closed to this user, is said as such.
        struct statvfs mount;
        if (access(hostFolder.c_str(), X_OK) != 0)
        {
            const int why = errno;
            StlExString::AppendFormat(
                m_errorText, ": it starts in the host program's folder '%s', which %s%s", hostFolder.c_str(),
                why == ENOENT || why == ENOTDIR ? "no longer exists" : "cannot be entered: ",
                why == ENOENT || why == ENOTDIR ? "" : OSFile::DescribeError(why));
        }
        else if (startError == EACCES && statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC))
            StlExString::AppendFormat(m_errorText,
                                      ": the folder '%s' lies on a file system mounted noexec, where no "
                                      "program may be started%s",
                                      folder.c_str(),
                                      m_moduleIsCopy && s_copyFolder.empty()
                                          ? "; set XDG_RUNTIME_DIR to a folder of this user's alone where "
                                            "programs may run, and the burner's copy goes there"
                                          : "");
        return false;
    }
    if (!s_localBurner)
    {
        // A burner that ends at once (a wrong module) is noticed here; one that connects in the
        // meantime needs no longer wait.
        const auto start = std::chrono::steady_clock::now();
        while (IsRunning() &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(StartCheckMs))
        {
            bool connected = pipe && pipe->IsConnected();
            if (connected || (pipe && pipe->BeginConnect() && pipe->WaitConnect(connected, 10) && connected))
                break;
            if (!pipe)
                SleepMs(10);
        }
        if (!IsRunning())
        {
            m_errorText = DescribeEnd("before it connected");
            if (m_errorText.empty())
                m_errorText = "The Burner process ended before it connected";
            return false;
        }
    }
    return true;
}

namespace
{
std::string HowEndedOf(int status)
{
    if (WIFEXITED(status))
        return "with exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return std::string();
}

// A signal that ends a process for what it did (or was told it did), not one asked of it.
bool IsCrash(int status)
{
    if (!WIFSIGNALED(status))
        return false;
    switch (WTERMSIG(status))
    {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGABRT:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}
} // namespace

void BurnerSpawn::MakeNoticeFile(const char* pipeName)
{
    // In the session pipe's private folder, which goes with the session: empty, for the burner's
    // crash handler alone to write.
    const std::string folder = NamedPipe::GetSocketFolder(pipeName, nullptr, s_pipeBase);
    if (folder.empty())
        return;
    const std::string path = folder + "/crash-notice";
    OSFileEndingSignalsHeld held;
    m_noticeEntry = OSFile::RemoveAtEnd(path, false);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        // Without it the burner says its crash on stderr itself.
        OSFile::ForgetAtEnd(std::exchange(m_noticeEntry, -1));
        return;
    }
    close(fd);
    m_noticePath = path;
}

void BurnerSpawn::TakeNotice()
{
    if (m_noticePath.empty())
        return;
    const int fd = open(m_noticePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    char text[16384];
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text) : -1;
    if (fd >= 0)
        close(fd);
    // One sentence of its lines.
    m_crashNotice.assign(text, size_t(std::max<ssize_t>(n, 0)));
    while (!m_crashNotice.empty() && m_crashNotice.back() == '\n')
        m_crashNotice.pop_back();
    std::replace(m_crashNotice.begin(), m_crashNotice.end(), '\n', ' ');
    unlink(m_noticePath.c_str());
    OSFile::ForgetAtEnd(std::exchange(m_noticeEntry, -1));
    m_noticePath.clear();
}

bool BurnerSpawn::CrashBegun() const
{
    struct stat info;
    return !m_noticePath.empty() && stat(m_noticePath.c_str(), &info) == 0 && info.st_size > 0;
}

bool BurnerSpawn::Crashed() const
{
    return !m_crashNotice.empty() || m_crashed;
}

std::string BurnerSpawn::DescribeEnd(const char* when) const
{
    if (!m_crashNotice.empty())
        return std::string("The burner process crashed ") + when + ": " + m_crashNotice;
    if (m_howEnded.empty())
        return std::string();
    if (m_crashed)
        return "The burner process crashed " + m_howEnded + " " + when +
               "; no crash handler reported it, so it left no error log";
    return "The burner process ended " + m_howEnded + " " + when;
}

void BurnerSpawn::Terminate()
{
    // SIGTERM first, so that the burner removes the files it was writing; Kill ends it outright
    // if it has not ended by then.
    if (m_pid > 0)
        kill(m_pid, SIGTERM);
    Kill();
}

void BurnerSpawn::Kill()
{
    if (m_pid > 0)
    {
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        pid_t done = 0;
        // The process's descriptor wakes the wait the moment it ends; without one, a short sleep.
        const int ended = int(syscall(SYS_pidfd_open, m_pid, 0));
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - start <
                   std::chrono::milliseconds(CrashBegun() ? CrashEndWaitMs : EndWaitMs))
        {
            pollfd entry{ended, POLLIN, 0};
            if (ended < 0 || poll(&entry, 1, 10) < 0)
                SleepMs(10);
        }
        if (ended >= 0)
            close(ended);
        if (done == m_pid)
        {
            m_howEnded = HowEndedOf(status);
            m_crashed = IsCrash(status);
        }
        if (done == 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        CrashReportForgetAtCrash(std::exchange(m_pid, -1));
    }
    TakeNotice();
    if (m_moduleIsCopy)
    {
        for (int attempt = 0; attempt < DeleteTries; ++attempt)
        {
            u32 result = OSFile::Delete(m_modulePath.c_str());
            if (result == OSFile::Result_Done || result == OSFile::Result_NotFound)
                break;
            SleepMs(100);
        }
        OSFile::ForgetAtEnd(std::exchange(m_copyEntry, -1));
        m_moduleIsCopy = false;
        m_modulePath.clear();
    }
}

bool BurnerSpawn::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return true;
    // Ended (and now reaped): nothing is left to wait for.
    if (done == m_pid)
    {
        m_howEnded = HowEndedOf(status);
        m_crashed = IsCrash(status);
    }
    CrashReportForgetAtCrash(std::exchange(m_pid, -1));
    Kill();
    return false;
}

namespace
{
// A session that fails once an ending signal came here says nothing: the same Ctrl-C ended the
// burner too, or the ending removed the pipe or the copy under the session, and the ending speaks for
// both (the calling thread gives way to it).
void Fail(BurnMessageList& messages, const char* text)
{
    OSFile::GiveWayToAnEndingSignal();
    Burner::AddError(messages, Source, "%s", text);
}

// Appends the burner's messages while the session's bound holds; past it they are only counted.
void Keep(const BurnMessageList& from, BurnMessageList& messages)
{
    for (const BurnMessage& message : from)
    {
        if (s_record.kept < BurnerSpawn::MaxKeptMessages &&
            s_record.keptBytes + message.text.size() <= BurnerSpawn::MaxKeptBytes)
        {
            // The burner is a peer: what it says is shown escaped, as every message is.
            Burner::AddMessage(messages, message.severity, message.text);
            ++s_record.kept;
            s_record.keptBytes += message.text.size();
        }
        else
            ++s_record.dropped[std::min(message.severity, BurnerProtocol::MaxSeverity)];
    }
}

// How the burner ended, where it ended by itself (a crash named so, with its error log's place),
// once a session: an error before its result, a warning after it (the burn's result stands).
void SayHowTheBurnerEnded(BurnMessageList& messages, bool afterResult = false)
{
    if (!s_pBurnerProc || s_record.endSaid)
        return;
    const std::string ended =
        s_pBurnerProc->DescribeEnd(afterResult ? "after it sent its result" : "before it sent its result");
    if (ended.empty())
        return;
    s_record.endSaid = true;
    if (afterResult)
        Burner::AddWarning(messages, Source, "%s", ended.c_str());
    else
        Burner::AddError(messages, Source, "%s", ended.c_str());
}

// Ends the open session: says how many messages were not kept, ends the burner (at once when it
// is past a limit; a crash of it not said yet is said) and closes the pipe, which removes its socket
// folder.
void EndSession(BurnMessageList& messages, bool terminate = false, bool afterResult = false)
{
    const u32* dropped = s_record.dropped;
    const u32 total = dropped[0] + dropped[1] + dropped[2];
    if (total > 0)
        Burner::AddWarning(
            messages, Source,
            "%u more messages of the burner were not kept (%u errors, %u warnings, %u others): "
            "a burn keeps at most %u messages or %u MiB of them",
            total, dropped[2], dropped[1], dropped[0], BurnerSpawn::MaxKeptMessages,
            u32(BurnerSpawn::MaxKeptBytes >> 20));
    if (s_pBurnerProc)
    {
        if (terminate)
            s_pBurnerProc->Terminate();
        else
            s_pBurnerProc->Kill();
        if (s_pBurnerProc->Crashed())
            SayHowTheBurnerEnded(messages, afterResult);
    }
    s_record = SessionRecord();
    BurnerSpawn::CloseSession();
}

void FailSession(BurnMessageList& messages, const char* text, bool terminate = false)
{
    Fail(messages, text);
    if (s_pBurnerProc && !s_pBurnerProc->IsRunning())
        SayHowTheBurnerEnded(messages);
    EndSession(messages, terminate);
}

// A session whose pipe failed or closed: when the burner has ended, how, beside the line that says
// what was not read.
void FailEndedSession(BurnMessageList& messages, const char* text)
{
    Fail(messages, text);
    // A burner that closed its end is ending: its end is waited for (within the bound of a kill).
    if (s_pBurnerProc)
        s_pBurnerProc->Kill();
    SayHowTheBurnerEnded(messages);
    EndSession(messages);
}

// A burner past a limit is ended at once, and the limit is named with the run option that sets it.
void TimedOut(BurnMessageList& messages, const char* what, u32 limitMs, const char* option)
{
    const pid_t pid = s_pBurnerProc ? s_pBurnerProc->GetProcessId() : 0;
    Burner::AddError(messages, Source, "The burner (process %d) %s %u s (run option '%s'); it was ended",
                     int(pid), what, Seconds(limitMs), option);
    EndSession(messages, true);
}

enum class Wait
{
    Message,
    Nothing,
    Ended,
    Failed
};

// Whether a message is waiting, waiting up to waitMs while the burner runs. The wait on the pipe
// ends as soon as a message arrives or the burner closes its end; the process is looked at every
// PollSleepMs at the latest.
Wait WaitForMessage(u32 waitMs)
{
    const Clock::time_point start = Clock::now();
    for (u32 waited = 0;;)
    {
        bool available = false;
        if (!s_pAsycnPipe->WaitForData(available, std::min(PollSleepMs, waitMs - waited)))
            return Wait::Failed;
        // A message written before the burner ended is still read.
        if (available)
            return Wait::Message;
        if (!s_pBurnerProc->IsRunning())
            return Wait::Ended;
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        waited = u32(std::min<long long>(since.count(), waitMs));
        if (waited >= waitMs)
            return Wait::Nothing;
    }
}
} // namespace

namespace
{
// Opens the session's pipe with the ending signals held, and enters its socket and, when the pipe
// made it, its folder among what an ending signal removes: a folder it found is not its to remove.
bool OpenSessionPipe(NamedPipe& pipe, const std::string& name)
{
    OSFileEndingSignalsHeld held;
    if (!pipe.Open())
        return false;
    const std::string folder = NamedPipe::GetSocketFolder(name.c_str(), nullptr, s_pipeBase);
    s_pipeEntries[0] = OSFile::RemoveAtEnd(folder + "/" + NamedPipe::SocketName, false);
    if (pipe.MadeFolder())
        s_pipeEntries[1] = OSFile::RemoveAtEnd(folder, true);
    return true;
}
} // namespace

bool BurnerSpawn::IsSessionOpen()
{
    return s_pAsycnPipe != nullptr;
}

void BurnerSpawn::CloseSession()
{
    s_pBurnerProc.reset();
    s_pAsycnPipe.reset();
    for (int& entry : s_pipeEntries)
        OSFile::ForgetAtEnd(std::exchange(entry, -1));
    s_pipeBase.clear();
    RemoveFreshFolder();
}

bool BurnerSpawn::OpenSession(const char* burnerFolder, BurnMessageList& messages)
{
    if (IsSessionOpen())
    {
        Fail(messages, "Burn already in progress");
        return false;
    }
    BurnerLeftovers::Remove(GetCopyFolder());
    const std::string pipeName = MakeSessionPipeName();
    auto pipe = std::make_unique<NamedPipe>(pipeName.c_str(), NamedPipe::Mode_Server);
    // From here on the pipe and the process are the session's: every way out ends both.
    s_pAsycnPipe = std::move(pipe);
    bool opened = OpenSessionPipe(*s_pAsycnPipe, pipeName);
    std::string why = s_pAsycnPipe->GetErrorText();
    // A pipe's folder at its usual name that someone else holds stops no burn: the pipe goes to the
    // session's fresh folder, which the burner is given as its runtime folder.
    if (!opened && s_pAsycnPipe->IsFolderHeld())
    {
        std::string freshWhy;
        if (MakeFreshFolder(freshWhy))
        {
            SayFreshFolder(why, "pipe");
            s_pipeBase = s_fresh.path;
            s_pAsycnPipe->SetBaseFolder(s_pipeBase);
            opened = OpenSessionPipe(*s_pAsycnPipe, pipeName);
            why = s_pAsycnPipe->GetErrorText();
        }
        else
            why += "; " + freshWhy;
    }
    if (!opened)
    {
        // The pipe's own reason names its folder: a runtime folder that cannot be used shows.
        Burner::AddError(messages, Source, "Failed to create Pipe for communication: %s", why.c_str());
        CloseSession();
        return false;
    }
    // The session's from the start too: a start that failed ends with its copy gone before the
    // fresh folder that holds it.
    s_pBurnerProc = std::make_unique<BurnerSpawn>();
    if (!s_pBurnerProc->Spawn(burnerFolder, pipeName.c_str(), s_pAsycnPipe.get()))
    {
        Fail(messages, s_pBurnerProc->m_errorText.c_str());
        CloseSession();
        return false;
    }
    s_record = SessionRecord();
    s_record.start = Clock::now();
    NamedPipe& session = *s_pAsycnPipe;

    // Wait for the burner, with a time limit, while it still runs.
    const u32 connectMs = GetConnectTimeoutMs();
    bool connected = session.IsConnected();
    while (!connected)
    {
        if (!s_pBurnerProc->IsRunning() || Past(s_record.start, connectMs) || !session.BeginConnect() ||
            !session.WaitConnect(connected, PollSleepMs))
        {
            FailSession(messages, "Burner failed to connect to the Burner Process", true);
            return false;
        }
    }
    pid_t peer = 0;
    if (!session.GetPeerProcessId(peer) || peer != s_pBurnerProc->m_pid)
    {
        Fail(messages, "Burner failed to connect to the Burner Process");
        Burner::AddError(messages, Source, "A process other than the started burner connected (pid %d)",
                         int(peer));
        EndSession(messages, true);
        return false;
    }
    if (!SendMessage(session, BurnerProtocol::MakeSetup(Pipeline::InstanceOrNull()
                                                            ? Pipeline::Instance().GetIniPath().c_str()
                                                            : "")))
    {
        FailSession(messages, "Failed to Send the Setup Message to the burner");
        return false;
    }
    const u32 replyMs = GetReplyTimeoutMs();
    switch (WaitForMessage(replyMs))
    {
    case Wait::Message:
        break;
    case Wait::Nothing:
        TimedOut(messages, "did not answer the setup message within", replyMs, ReplyOption);
        return false;
    default:
        FailSession(messages, "Failed to read a Message from the Burner Process");
        return false;
    }
    NamedPipeMsg message;
    if (!NamedPipeMsg::Receive(session, message))
    {
        FailSession(messages, "Failed to read a Message from the Burner Process");
        return false;
    }
    s_record.lastMessage = Clock::now();
    BurnerProtocol::Reply reply;
    std::string error;
    if (message.GetType() == BurnerProtocol::MSG_Error)
    {
        if (!BurnerProtocol::ReadReply(message.GetType(), message.GetData(), message.GetMessageSize(), reply,
                                       error))
            Burner::AddError(messages, Source, "Malformed message from the burner: %s", error.c_str());
        Keep(reply.messages, messages);
        EndSession(messages);
        return false;
    }
    if (message.GetType() != BurnerProtocol::MSG_Ready)
    {
        FailSession(messages, "Unknown message read from the burner");
        return false;
    }
    if (!BurnerProtocol::ReadReply(message.GetType(), message.GetData(), message.GetMessageSize(), reply,
                                   error))
    {
        Burner::AddError(messages, Source, "Malformed message from the burner: %s", error.c_str());
        EndSession(messages);
        return false;
    }
    return true;
}

bool BurnerSpawn::SendBurnRequest(const char* burnerFolder, u32 changelist, const char* folder,
                                  const char* pattern, const u8 flags[4], BurnMessageList& messages)
{
    if (!OpenSession(burnerFolder, messages))
        return false;
    if (!SendMessage(*s_pAsycnPipe, BurnerProtocol::MakeBurnRequest(changelist, folder, pattern, flags)))
    {
        FailSession(messages, "Failed to Send a Message to the burner");
        return false;
    }
    return true;
}

namespace
{
bool WaitForResult(u32& result, BurnMessageList& messages, const BurnProgress& progress = {})
{
    for (;;)
    {
        bool done = false;
        const size_t before = messages.size();
        const bool going = BurnerSpawn::PollAsyncBurn(done, result, messages);
        if (!going || done)
            return going;
        if (progress && messages.size() != before)
            progress(messages);
    }
}

bool SendFileList(u32 type, const char* burnerFolder, u32 changelist, const std::vector<std::string>& files,
                  u32& result, BurnMessageList& messages)
{
    result = 0;
    std::vector<BurnerProtocol::Bytes> requests;
    std::string error;
    if (!BurnerProtocol::MakeFileLists(type, changelist, files, NamedPipe::MaxMessageSize, requests, error))
    {
        Burner::AddError(messages, Source, "Unable to burn the file list: %s", error.c_str());
        return false;
    }
    if (!BurnerSpawn::OpenSession(burnerFolder, messages))
        return false;
    for (const BurnerProtocol::Bytes& request : requests)
    {
        // The burner answers only a whole list; anything it sends before (its reason to give up
        // on the list) is read as the answer, instead of writing on to a burner that reads no more.
        bool answered = false;
        if (s_pAsycnPipe->Peek(answered) && answered)
            break;
        if (!SendMessage(*s_pAsycnPipe, request))
        {
            if (s_pAsycnPipe->Peek(answered) && answered)
                break;
            FailSession(messages, "Failed to send Burn Filelist request to the burner.");
            return false;
        }
    }
    return WaitForResult(result, messages);
}
} // namespace

bool BurnerSpawn::BurnAndWait(const char* burnerFolder, u32 changelist, const char* folder,
                              const char* pattern, const u8 flags[4], u32& result, BurnMessageList& messages,
                              const BurnProgress& progress)
{
    result = 0;
    if (!SendBurnRequest(burnerFolder, changelist, folder, pattern, flags, messages))
        return false;
    return WaitForResult(result, messages, progress);
}

bool BurnerSpawn::SendBurnFileList(const char* burnerFolder, u32 changelist,
                                   const std::vector<std::string>& files, u32& result,
                                   BurnMessageList& messages, bool)
{
    return SendFileList(BurnerProtocol::MSG_FileList, burnerFolder, changelist, files, result, messages);
}

bool BurnerSpawn::SendBurnFileListAsync(const char* burnerFolder, u32 changelist,
                                        const std::vector<std::string>& files, u32& result,
                                        BurnMessageList& messages)
{
    return SendFileList(BurnerProtocol::MSG_FileListAsync, burnerFolder, changelist, files, result, messages);
}

bool BurnerSpawn::PollAsyncBurn(bool& done, u32& result, BurnMessageList& messages)
{
    done = false;
    result = 0;
    if (!IsSessionOpen())
    {
        Fail(messages, "Asyncronous Burn not in progress");
        return false;
    }
    // A burner that keeps sending is alive but may never finish: the whole session has a limit too.
    const u32 sessionMs = GetSessionTimeoutMs();
    if (Past(s_record.start, sessionMs))
    {
        TimedOut(messages, "did not finish the burn within", sessionMs, SessionOption);
        return false;
    }
    switch (WaitForMessage(PollSleepMs))
    {
    case Wait::Message:
        break;
    case Wait::Nothing:
    {
        const u32 replyMs = GetReplyTimeoutMs();
        if (Past(s_record.lastMessage, replyMs))
        {
            TimedOut(messages, "sent nothing for", replyMs, ReplyOption);
            return false;
        }
        return true;
    }
    default:
        FailEndedSession(messages, "Failed to read a post burn request message from the burner");
        return false;
    }
    NamedPipeMsg message;
    if (!NamedPipeMsg::Receive(*s_pAsycnPipe, message))
    {
        FailEndedSession(messages, "Failed to read a post burn request message from the burner");
        return false;
    }
    s_record.lastMessage = Clock::now();
    const u32 type = message.GetType();
    if (type != BurnerProtocol::MSG_Error && type != BurnerProtocol::MSG_Progress &&
        type != BurnerProtocol::MSG_Result)
    {
        FailSession(messages, "Post burn Request message received is Unknown");
        return false;
    }
    BurnerProtocol::Reply reply;
    std::string error;
    if (!BurnerProtocol::ReadReply(type, message.GetData(), message.GetMessageSize(), reply, error))
    {
        Burner::AddError(messages, Source, "Malformed message from the burner: %s", error.c_str());
        EndSession(messages);
        return false;
    }
    if (type == BurnerProtocol::MSG_Progress)
    {
        Keep(reply.messages, messages);
        return true;
    }
    // The message that ends the burn (the result's summary, or the error) is always shown, after
    // the count of what was not kept: one message, which the pipe bounds.
    EndSession(messages, false, type == BurnerProtocol::MSG_Result);
    messages.insert(messages.end(), reply.messages.begin(), reply.messages.end());
    if (type == BurnerProtocol::MSG_Error)
        return false;
    result = reply.result;
    done = true;
    return reply.success;
}
