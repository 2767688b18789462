#pragma once
// One burn session with the burner process: the tools create a private pipe under a name of this
// session, start the burner with that name in its argument vector, wait (with a time limit) for it
// to connect, accept only the process they started, exchange setup and ready, send one request
// (a file list in as many as it needs) and read progress until the result. At most one session is
// open at a time.
#include "pipeline/BurnerProtocol.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class NamedPipe;

class BurnerSpawn
{
public:
    static constexpr const char* ModuleName = "BurnerImp.exe";
    static constexpr const char* PipeName = "BurnerPipe";

    BurnerSpawn();
    ~BurnerSpawn();
    BurnerSpawn(const BurnerSpawn&) = delete;
    BurnerSpawn& operator=(const BurnerSpawn&) = delete;

    // Sessions. Failures append errors with the source "Burner" and close the session.
    static bool OpenSession(const char* burnerFolder, BurnMessageList& messages);
    static bool SendBurnRequest(const char* burnerFolder, u32 changelist, const char* folder,
                                const char* pattern, const u8 flags[4], BurnMessageList& messages);
    static bool BurnAndWait(const char* burnerFolder, u32 changelist, const char* folder, const char* pattern,
                            const u8 flags[4], u32& result, BurnMessageList& messages,
                            const BurnProgress& progress = {});
    // flag: kept with the request by the caller, not sent.
    static bool SendBurnFileList(const char* burnerFolder, u32 changelist,
                                 const std::vector<std::string>& files, u32& result,
                                 BurnMessageList& messages, bool flag);
    static bool SendBurnFileListAsync(const char* burnerFolder, u32 changelist,
                                      const std::vector<std::string>& files, u32& result,
                                      BurnMessageList& messages);
    // True while the session goes on; done once the result arrived.
    static bool PollAsyncBurn(bool& done, u32& result, BurnMessageList& messages);
    static bool IsSessionOpen();
    static void CloseSession();

    // The process: the module chosen (copied to the private folder), started with the pipe name,
    // and seen to live for a moment (or to connect to the pipe when one is given).
    bool Spawn(const char* burnerFolder, const char* pipeName, NamedPipe* pipe = nullptr);
    void Kill();
    // Ends the process now (a burner past a limit): asked to end, then as Kill.
    void Terminate();
    bool IsRunning();
    // How the process ended, once IsRunning or Kill found it ended by itself: "with exit status 3",
    // "by signal 9 (Killed)"; empty while it runs or when Kill had to end it.
    const std::string& HowEnded() const { return m_howEnded; }
    // The sentence that says how the process ended by itself, `when` ("before it sent its result")
    // among its words: a crash as a crash, with the burner's own notice of it (its signal, the place
    // of its error log and its report tool), which its crash handler gave the file this session
    // named for it; empty while it runs or when Kill had to end it.
    std::string DescribeEnd(const char* when) const;
    // Whether it ended by a crash (its crash handler's notice, or a signal of a crash).
    bool Crashed() const;
    void GetLastErrorText();
    const std::string& GetErrorText() const { return m_errorText; }
    pid_t GetProcessId() const { return m_pid; }
    const std::string& GetModulePath() const { return m_modulePath; }
    // The first name prefix + n + extension (n = 0, 1, ...) that does not exist in the folder.
    static bool MakeUniqueModuleName(std::string& out, const char* drive, const char* folder,
                                     const char* prefix, const char* extension);

    // Settings. The folder of copied modules: a private folder of this user (made 0700 and
    // checked), used or refused; empty gives the default "es-burner-<uid>" under XDG_RUNTIME_DIR or
    // /tmp, which gives way, where another user holds it, to a fresh private folder of the session
    // beside it (as the session's pipe does).
    static void SetCopyFolder(const char* folder);
    static std::string GetCopyFolder();
    // Limits of the waits for the burner: to connect (run option "burnerconnect", seconds, default
    // 10), for each message after it (the ready reply, progress, the result: "burnerreply", default
    // 120) and for the whole session ("burnertime", default 1800). A burner past one is ended and
    // the session fails with a message naming it. Set by tests in milliseconds, from any thread (a
    // wait under way looks again at each poll); 0 restores the run option.
    static void SetConnectTimeoutMs(u32 milliseconds);
    static void SetReplyTimeoutMs(u32 milliseconds);
    static void SetSessionTimeoutMs(u32 milliseconds);
    static u32 GetConnectTimeoutMs();
    static u32 GetReplyTimeoutMs();
    static u32 GetSessionTimeoutMs();
    // The burner's progress messages a session keeps; past either bound they are counted, and the
    // session ends with a warning that says how many were not kept, then the message that ends the
    // burn (its summary or its error), which is always kept.
    static constexpr u32 MaxKeptMessages = 10000;
    static constexpr size_t MaxKeptBytes = size_t(8) << 20;
    // Whether a debugger is attached (default dbIsDebuggerPresent).
    static void SetDebuggerCheck(std::function<bool()> check);
    static bool IsLocalBurnerChosen();
    static void ResetLocalBurnerChoice();

private:
    // The file for the burner's crash notice, made empty before its start; read and removed at its end.
    void MakeNoticeFile(const char* pipeName);
    void TakeNotice();
    // Whether its crash handler has begun the notice: the report of a crash is under way.
    bool CrashBegun() const;

    std::string m_errorText;
    bool m_moduleIsCopy = false;
    // The folder of the program the copy was made from (absolute).
    std::string m_copiedFrom;
    // The copy's entry among what an ending signal removes (OSFile::RemoveAtEnd); -1 when none.
    int m_copyEntry = -1;
    std::string m_modulePath;
    pid_t m_pid = -1;
    std::string m_howEnded;
    bool m_crashed = false; // ended by a signal of a crash (WIFSIGNALED)
    // The file the burner's crash handler writes its notice to (CrashNoticeVariable), in the session
    // pipe's folder; its entry among what an ending signal removes; what the burner wrote there.
    std::string m_noticePath;
    int m_noticeEntry = -1;
    std::string m_crashNotice;
};
