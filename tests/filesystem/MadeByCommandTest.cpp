#include "filesystem/MadeByCommand.h"

#include "core/CrashHandler.h"
#include "core/NameShown.h"
#include "core/ProcessInfo.h"
#include "core/UserStateFolder.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "filesystem/OSFileEnding.h"
#include "platform/Logger.h"
#include "support/AccessEntries.h"
#include "support/CaseBlindDisk.h"
#include "support/CrashingChild.h"
#include "support/Descriptor.h"
#include "support/EndedCommand.h"
#include "support/EndingSeams.h"
#include "support/GroupEnding.h"
#include "support/HeldOpens.h"
#include "support/IdleThread.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// What a command of a forked child made ("own") and what another process put beside it: how each
// file of the tree reads, by its name in the tree, folders as "name/".
std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree.push_back(name + "/");
        else
            tree.push_back(name + "=" + (std::stringstream() << std::ifstream(entry.path()).rdbuf()).str());
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// A file of another process's, written whole beside where it goes and renamed there (in place of
// whatever stands there).
void WriteAsAnother(const std::string& path)
{
    test::WriteFile(path + ".another", "another's");
    fs::rename(path + ".another", path);
}

// Ends the child by `signal`, which must end it with nothing left in `folder`.
void EndAndExpectNothingLeft(test::ScopedChild& owned, pid_t child, int signal, const std::string& folder)
{
    const std::string how = strsignal(signal);
    ASSERT_EQ(kill(child, signal), 0) << how;
    int status = 0;
    ASSERT_TRUE(owned.Wait(status)) << how;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
    EXPECT_EQ(Tree(folder), std::vector<std::string>{}) << how;
}

struct Situation
{
    const char* what;
    // Another process makes the command's outer folder as the command makes it (its mkdir held).
    bool outerMadeByAnother;
    // What others do once the command has put its model in place and written its log.
    std::function<void(const std::string& unit)> meanwhile;
    std::vector<std::string> leftEnded;  // the tree once an ending signal ended the command
    std::vector<std::string> leftFailed; // the tree once the command failed
};
} // namespace

// A command that makes the unit folder units/new, logs to a.log there and puts its model a.sgm
// there, then is ended by each ending signal, or fails before its model: ended, it removes its own
// model and log, each where its name still holds the file it made, and the folders its own mkdir
// made, each only where it is then empty; failed, the same folders, with its log only where that
// alone would keep one. What another process made there, or put at the name of one of its files,
// stays, and so does the folder that holds it; a folder another process made as the command made
// its folders is not the command's.
TEST(MadeByCommand, AnEndedOrFailedCommandRemovesWhatItMadeAndNothingElse)
{
    const Situation situations[] = {
        {"nothing beside its own", false, [](const std::string&) {}, {}, {}},
        {"a colleague's model and log and a hand-saved texture beside it",
         false,
         [](const std::string& unit)
         {
             for (const char* name : {"b.sgm", "b.log", "wall.vtx"})
                 WriteAsAnother(unit + "/" + name);
         },
         {"units/", "units/new/", "units/new/b.log=another's", "units/new/b.sgm=another's",
          "units/new/wall.vtx=another's"},
         {"units/", "units/new/", "units/new/a.log=own", "units/new/b.log=another's",
          "units/new/b.sgm=another's", "units/new/wall.vtx=another's"}},
        {"its model replaced by another's",
         false,
         [](const std::string& unit) { WriteAsAnother(unit + "/a.sgm"); },
         {"units/", "units/new/", "units/new/a.sgm=another's"},
         {"units/", "units/new/", "units/new/a.log=own", "units/new/a.sgm=another's"}},
        {"its log replaced by another's",
         false,
         [](const std::string& unit) { WriteAsAnother(unit + "/a.log"); },
         {"units/", "units/new/", "units/new/a.log=another's"},
         {"units/", "units/new/", "units/new/a.log=another's"}},
        {"its outer folder made by another as it makes it",
         true,
         [](const std::string&) {},
         {"units/"},
         {"units/"}},
    };
    // 0: the command fails.
    for (int ending : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        for (const Situation& s : situations)
        {
            const std::string how = std::string(s.what) + ", " + (ending ? strsignal(ending) : "failed");
            test::TempFolder folder;
            const std::string unit = folder.File("units/new");
            int ready[2], go[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(go), 0);
            test::HandedListener handed;
            const pid_t child = test::Fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                    std::signal(signal, SIG_DFL);
                const long listener =
                    s.outerMadeByAnother
                        ? test::SetCallFilter(test::CallFilter({
                                                  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdir, 1, 0),
                                                  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdirat, 0, 1),
                                                  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                                                  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                              }),
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER)
                        : 0;
                if (listener < 0 || (s.outerMadeByAnother && !handed.Give(listener)))
                    _exit(2);
                // As an export makes its unit folder, model and log.
                MadeByCommand made(unit + "/");
                made.Places(unit + "/a.sgm");
                FilePathHDRaw::CreatePath((unit + "/a.sgm").c_str());
                if (!made.StartLog(unit + "/a.log", false) || !Plat::IsLoggerFileOpen())
                    _exit(3);
                // A failed command wrote no model (what one wrote whole stays).
                if (ending)
                {
                    OSFileWholeWrite whole;
                    OSFile::Handle model =
                        OSFile::Open((unit + "/a.sgm").c_str(), OSFile::Open_Write, false, false);
                    if (!model || OSFile::Write(model, "own", 3) != 3 || !OSFile::Close(model))
                        _exit(4);
                }
                // The log holds "own" alone: its run header is written over.
                if (truncate((unit + "/a.log").c_str(), 0) != 0)
                    _exit(5);
                test::WriteFileInChild(unit + "/a.log", "own", 5);
                char byte;
                if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1)
                    _exit(6);
                if (ending)
                    for (;;)
                        pause();
                made.Remove();
                _exit(0);
            }
            test::ScopedChild owned(child);
            close(ready[1]);
            close(go[0]);
            std::thread answering;
            bool another = false;
            if (s.outerMadeByAnother)
            {
                const int ended = int(syscall(SYS_pidfd_open, child, 0));
                const int listener = handed.Take();
                if (listener < 0)
                    GTEST_SKIP() << "the system does not let a test hold a program's calls here";
                answering = std::thread(
                    [&, ended, listener]
                    {
                        // The first folder the command makes is made first by this process.
                        test::LetCallsGoOn(listener, ended,
                                           [&](const seccomp_notif&, const std::string&) {
                                               another =
                                                   another || mkdir(folder.File("units").c_str(), 0755) == 0;
                                           });
                        close(listener);
                        close(ended);
                    });
            }
            char byte = 0;
            const bool wrote = read(ready[0], &byte, 1) == 1;
            if (wrote)
                s.meanwhile(unit);
            EXPECT_TRUE(ending == 0 || kill(child, ending) == 0) << how;
            // A child ended by the signal is told nothing: it may be gone already.
            if (ending == 0)
            {
                EXPECT_EQ(owned.Tell(go[1], 'g'), "") << how;
            }
            int status = 0;
            ASSERT_TRUE(owned.Wait(status)) << how;
            if (answering.joinable())
                answering.join();
            for (int fd : {ready[0], go[1]})
                close(fd);
            ASSERT_TRUE(wrote) << how << ": " << status;
            EXPECT_EQ(another, s.outerMadeByAnother) << how;
            EXPECT_TRUE(ending ? WIFSIGNALED(status) && WTERMSIG(status) == ending
                               : WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << how << ": " << status;
            EXPECT_EQ(Tree(folder.Path()), ending ? s.leftEnded : s.leftFailed) << how;
        }
}

// A command whose thread makes its folders, log and model again and again (each round removing
// them as a failed command does, the model first) while an ending signal is taken by the process's
// ending thread: whatever the maker was doing as the ending began, none of what it made outlives
// the process. The ending takes its time over a working folder of
// many files, entered first, while the maker goes on; ended after a number of rounds that varies,
// by each signal in turn.
TEST(MadeByCommand, AnEndingSignalHandledWhileAnotherThreadMakesLeavesNothingItMade)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    constexpr int kWorkingFiles = 1000;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int signal = signals[attempt % 4];
        const std::string how = std::string(strsignal(signal)) + ", attempt " + std::to_string(attempt);
        test::TempFolder folder;
        const std::string working = folder.File("working");
        test::Pipe rounds;
        ASSERT_TRUE(rounds.Open());
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            rounds.read.Close();
            test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            if (OSFile::RemoveAtEnd(working, true, true) < 0 || mkdir(working.c_str(), 0755) != 0)
                _exit(2);
            // Names of one file, each removed on its own.
            test::WriteFileInChild(working + "/0.tmp", "working", 3);
            for (int i = 1; i < kWorkingFiles; ++i)
                if (link((working + "/0.tmp").c_str(),
                         (working + "/" + std::to_string(i) + ".tmp").c_str()) != 0)
                    _exit(3);
            std::thread maker(
                [&]
                {
                    // Each round says whether it made and removed all; one the handler's removal
                    // fails goes on as any other.
                    for (int n = 0;; ++n)
                    {
                        // Named anew each round: no folder or file of one is taken for another's.
                        const std::string unit = folder.File("units" + std::to_string(n) + "/new");
                        MadeByCommand command(unit + "/");
                        command.Places(unit + "/a.sgm");
                        const bool logs = command.StartLog(unit + "/a.log", false);
                        OSFileWholeWrite whole;
                        OSFile::Handle model =
                            OSFile::Open((unit + "/a.sgm").c_str(), OSFile::Open_Write, false, false);
                        bool made =
                            logs && model && OSFile::Write(model, "own", 3) == 3 && OSFile::Close(model);
                        if (logs)
                            Plat::ShutdownLogger(0);
                        made = made && unlink((unit + "/a.sgm").c_str()) == 0;
                        command.Remove();
                        (void)!write(rounds.write.Get(), made ? "r" : "f", 1);
                    }
                });
            maker.join();
            _exit(4);
        }
        test::ScopedChild owned(child);
        rounds.write.Close();
        const int wanted = 1 + attempt % 4;
        char round = 'r';
        for (int made = 0; made < wanted && round == 'r'; ++made)
            ASSERT_EQ(read(rounds.read.Get(), &round, 1), 1) << how;
        ASSERT_EQ(round, 'r') << how << ": a round of the maker failed";
        EndAndExpectNothingLeft(owned, child, signal, folder.Path());
    }
}

// A command done as an ending signal is taken: a signal whose removal has begun ends the command
// whole, Done waiting for the end rather than let the command say it is done as its files go; a
// signal after Done has returned is ignored, the command keeping what it made and ending as it
// would have. The removal is held as it opens a working folder entered first, all the
// command made claimed by then; each signal in turn.
TEST(MadeByCommand, ADoneCommandIsEndedWholeByASignalWhoseRemovalHasBegunAndKeepsAllOnALaterOne)
{
    struct Moment
    {
        const char* what;
        bool removalFirst;             // the signal's removal has begun before Done
        std::vector<std::string> left; // the tree once the command ended
    };
    const Moment moments[] = {
        {"a signal after Done",
         false,
         {"units/", "units/new/", "units/new/a.log=own", "units/new/a.sgm=own", "working/"}},
        {"Done as a signal's removal runs", true, {}},
    };
    for (const Moment& moment : moments)
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        {
            const std::string how = std::string(moment.what) + ", " + strsignal(signal);
            test::TempFolder folder;
            const std::string working = folder.File("working"), unit = folder.File("units/new");
            test::Pipe ready, go;
            const pid_t child = test::ForkTalking(ready, go, {signal});
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                MadeByCommand made(unit + "/");
                made.Places(unit + "/a.sgm");
                if (OSFile::RemoveAtEnd(working, true, true) < 0 || mkdir(working.c_str(), 0755) != 0 ||
                    !made.StartLog(unit + "/a.log", false))
                    _exit(2);
                OSFileWholeWrite whole;
                OSFile::Handle model =
                    OSFile::Open((unit + "/a.sgm").c_str(), OSFile::Open_Write, false, false);
                char byte = 0;
                // The log holds "own" alone: its run header is written over.
                if (!model || OSFile::Write(model, "own", 3) != 3 || !OSFile::Close(model) ||
                    truncate((unit + "/a.log").c_str(), 0) != 0)
                    _exit(3);
                test::WriteFileInChild(unit + "/a.log", "own", 3);
                if (write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                    _exit(3);
                made.Done();
                if (write(ready.write.Get(), "d", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                    _exit(4);
                _exit(0);
            }
            test::ScopedChild owned(child);
            char byte = 0;
            ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
            std::optional<test::HeldOpens> opens;
            test::Descriptor opened;
            if (moment.removalFirst)
            {
                opens.emplace();
                if (!opens->Watch(working, FAN_OPEN_PERM | FAN_ONDIR))
                    GTEST_SKIP() << "holding an open needs the right to watch the file system: "
                                 << strerror(errno);
                ASSERT_EQ(kill(child, signal), 0) << how;
                ASSERT_EQ(opens->Next(opened), child) << how << ": the handler opened no working folder";
            }
            ASSERT_EQ(owned.Tell(go.write.Get(), 'g'), "") << how;
            // Done returns, or its thread waits for the end.
            pollfd said = {ready.read.Get(), POLLIN, 0};
            ASSERT_TRUE(test::WaitFor(
                [&] { return poll(&said, 1, 0) == 1 || test::CallAsleepIn(child) == test::kPauseCall; }))
                << how;
            const bool returned = poll(&said, 1, 0) == 1 && read(ready.read.Get(), &byte, 1) == 1;
            EXPECT_EQ(returned, !moment.removalFirst)
                << how << (returned ? ": Done returned" : ": Done did not return");
            if (moment.removalFirst)
            {
                EXPECT_TRUE(opens->Allow(opened)) << how;
                // Closed before the tree is read, whose open of a folder left would wait on this test.
                opens.reset();
            }
            else
            {
                ASSERT_EQ(kill(child, signal), 0) << how;
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
                ASSERT_EQ(owned.Tell(go.write.Get(), 'e'), "") << how;
            }
            go.write.Close();
            int status = 0;
            ASSERT_TRUE(owned.Wait(status)) << how;
            EXPECT_TRUE(moment.removalFirst ? WIFSIGNALED(status) && WTERMSIG(status) == signal
                                            : WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << how << ": " << status;
            EXPECT_EQ(Tree(folder.Path()), moment.left) << how;
        }
}

namespace
{
// The moments of a command that rewrites its model and log at which an ending signal leaves a
// different state.
enum class Moment : char
{
    BeforeTemporary, // its log in place, its model not yet begun
    BeforeRename,    // its model written whole under its temporary name
    AfterRename,     // its model in place
    BeforeDone,      // its log closed, the command not yet marked done
    AfterDone,
};
constexpr Moment kMoments[] = {Moment::BeforeTemporary, Moment::BeforeRename, Moment::AfterRename,
                               Moment::BeforeDone, Moment::AfterDone};
const char* MomentName(Moment moment)
{
    static const char* const names[] = {"before its temporary", "before its rename", "just after its rename",
                                        "just before its done mark", "after its done mark"};
    return names[int(moment)];
}

std::string Content(const std::string& path)
{
    return (std::stringstream() << std::ifstream(path).rdbuf()).str();
}

// What stands in the unit folder before the command rewrites its model a.sgm and log a.log there:
// made by `make` (empty where it cannot be made here, else why not).
struct Standing
{
    const char* what;
    std::function<test::Unmade(const std::string& unit, const std::string& elsewhere)> make;
};

// Runs, in a child, a command that rewrites a.sgm and a.log in `unit` as an export does, ended by
// `signal` at `moment`. Where the disk exchanges names (`exchanges`), a command ended before its done
// mark leaves each name holding the very file that stood there, a free name free, and nothing else;
// where it cannot, the rename of a model over one that stood is the point past which the command is
// done: a signal after it is ignored, the new model and its whole log kept. A signal after the done mark is
// ignored: the new files stand, and what they replaced is gone.
void ExpectRewriteEndedAt(const std::string& unit, const std::string& how, Moment moment, int signal,
                          bool exchanges)
{
    const std::string model = unit + "/a.sgm", log = unit + "/a.log";
    const std::string modelBefore = test::VeryFileAt(model), logBefore = test::VeryFileAt(log);
    const std::vector<std::string> namesBefore = test::NamesIn(unit);
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(talk[0]);
        test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        const auto at = [&](Moment now)
        {
            char byte = char(now);
            if (write(talk[1], &byte, 1) != 1 || read(talk[1], &byte, 1) != 1)
                _exit(9);
        };
        MadeByCommand made(unit + "/");
        made.Places(model);
        if (!made.StartLog(log, false) || !Plat::IsLoggerFileOpen())
            _exit(2);
        at(Moment::BeforeTemporary);
        {
            OSFileWholeWrite whole;
            OSFile::Handle written = OSFile::Open(model.c_str(), OSFile::Open_Write, false, false);
            if (!written || OSFile::Write(written, "new model", 9) != 9)
                _exit(3);
            at(Moment::BeforeRename);
            if (!OSFile::Close(written))
                _exit(4);
        }
        at(Moment::AfterRename);
        if (Plat::ShutdownLogger(0) != 0)
            _exit(5);
        at(Moment::BeforeDone);
        made.Done();
        at(Moment::AfterDone);
        _exit(0);
    }
    test::ScopedChild owned(child);
    close(talk[1]);
    // A name that was free is free again on any disk.
    const bool done =
        moment == Moment::AfterDone || (!exchanges && modelBefore != "none" && moment >= Moment::AfterRename);
    for (char now; read(talk[0], &now, 1) == 1;)
    {
        if (Moment(now) == moment)
        {
            EXPECT_EQ(kill(child, signal), 0) << how;
            // Sent once the signal was taken and acted on: the ending has begun, or a command done
            // has let it pass.
            EXPECT_TRUE(test::WaitFor(
                [&] { return done ? test::SignalTakenOrEnded(child) : test::UndoingOrEnded(child); }))
                << how;
        }
        send(talk[0], "g", 1, MSG_NOSIGNAL);
    }
    close(talk[0]);
    int status = 0;
    ASSERT_TRUE(owned.Wait(status)) << how;
    if (!done)
    {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
        EXPECT_EQ(test::VeryFileAt(model), modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(log), logBefore) << how;
        EXPECT_EQ(test::NamesIn(unit), namesBefore) << how;
        return;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
    EXPECT_EQ(Content(model), "new model") << how;
    EXPECT_NE(Content(log).find("Application closed without errors"), std::string::npos) << how;
    EXPECT_EQ(test::NamesIn(unit), (std::vector<std::string>{"a.log", "a.sgm"})) << how;
}

namespace
{
// In a forked child: writes `said` to the test over `ready`, then ends only by a signal, or with
// status 0 once the test closes `go`.
[[noreturn]] void SayReadyAndWait(test::Pipe& ready, test::Pipe& go, char said)
{
    if (write(ready.write.Get(), &said, 1) != 1)
        _exit(4);
    char byte = 0;
    while (read(go.read.Get(), &byte, 1) == 1)
    {
    }
    _exit(0);
}
} // namespace

// A command's done mark lasts as long as the command: in a process that goes on after it (a host, a
// test program), an ending signal that comes once the command has ended ends the process, and one
// that came while it was done ends it as the command ends. Only a tool that ends with its command
// ignores a signal to its end, to end with the command's status.
TEST(MadeByCommandKept, ADoneMarkLastsUntilTheCommandEndsUnlessTheToolEndsWithIt)
{
    const struct
    {
        const char* what;
        bool tool;      // ToolEndsWithItsCommand
        bool whileDone; // the signal comes before the command object ends
    } rows[] = {
        {"a signal once the command has ended", false, false},
        {"a signal while the command is done", false, true},
        {"a tool that ends with its command", true, false},
    };
    for (const auto& row : rows)
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        {
            const std::string how = std::string(row.what) + ", " + strsignal(signal);
            test::TempFolder folder;
            test::Pipe ready, go;
            const pid_t child = test::ForkTalking(ready, go, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            ASSERT_GE(child, 0) << how;
            if (child == 0)
            {
                if (row.tool)
                    OSFile::ToolEndsWithItsCommand();
                char byte = 0;
                {
                    MadeByCommand made(folder.Path() + "/");
                    made.Done();
                    if (row.whileDone &&
                        (write(ready.write.Get(), "d", 1) != 1 || read(go.read.Get(), &byte, 1) != 1))
                        _exit(3);
                }
                SayReadyAndWait(ready, go, 'e');
            }
            test::ScopedChild owned(child);
            char byte = 0;
            ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
            ASSERT_EQ(kill(child, signal), 0) << how;
            if (row.whileDone)
            {
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
                // The command ends now, and with it the process.
                EXPECT_EQ(owned.Tell(go.write.Get(), 'g'), "") << how;
            }
            if (row.tool)
            {
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
                go.write.Close();
            }
            // A process deaf to the signal would run on: it is given the events' bound.
            EXPECT_TRUE(test::WaitFor([&] { return test::Ended(child); })) << how;
            int status = 0;
            ASSERT_TRUE(owned.Wait(status)) << how;
            if (row.tool)
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
            else
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
        }
}

// A line a command enters to be said should it be ended (what no ending undoes: a final file its burn
// put in place) is said on stderr once the ending has undone the command, after the file it replaced
// is back; a command done, kept or failed takes it back, and a signal then says nothing.
TEST(MadeByCommandKept, ALineEnteredIsSaidByAnEndingAloneOnceTheCommandIsUndone)
{
    enum class Way
    {
        Ended,
        Done,
        Kept,
        Failed,
    };
    const struct
    {
        const char* what;
        Way way;
    } rows[] = {
        {"ended", Way::Ended},
        {"done", Way::Done},
        {"kept", Way::Kept},
        {"failed", Way::Failed},
    };
    const std::string line = "unit: the burn had put 'final/a.svm' in place\n";
    for (const auto& row : rows)
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        {
            const std::string how = std::string(row.what) + ", " + strsignal(signal);
            test::TempFolder folder;
            const std::string unit = folder.File("unit"), said = folder.File("said");
            ASSERT_TRUE(fs::create_directory(unit)) << how;
            folder.Write("unit/a.sgm", "old model");
            const std::string stood = test::VeryFileAt(unit + "/a.sgm");
            test::Pipe ready, go;
            const pid_t child = test::ForkTalking(ready, go, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            ASSERT_GE(child, 0) << how;
            if (child == 0)
            {
                const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err < 0 || dup2(err, STDERR_FILENO) < 0)
                    _exit(2);
                // A tool that ends with its command: a done command ignores the signal to its end.
                OSFile::ToolEndsWithItsCommand();
                std::optional<MadeByCommand> made(std::in_place, unit + "/");
                made->Places(unit + "/a.sgm");
                {
                    OSFileWholeWrite whole;
                    OSFile::Handle written =
                        OSFile::Open((unit + "/a.sgm").c_str(), OSFile::Open_Write, false, false);
                    if (!written || OSFile::Write(written, "new model", 9) != 9 || !OSFile::Close(written))
                        _exit(3);
                }
                made->SaysIfEnded(line);
                if (row.way == Way::Done)
                    made->Done();
                else if (row.way == Way::Kept)
                    made->Keep();
                else if (row.way == Way::Failed)
                    made->Remove();
                // A command kept or failed has ended.
                if (row.way == Way::Kept || row.way == Way::Failed)
                    made.reset();
                SayReadyAndWait(ready, go, 'r');
            }
            test::ScopedChild owned(child);
            char byte = 0;
            ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
            ASSERT_EQ(kill(child, signal), 0) << how;
            if (row.way == Way::Done)
            {
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
                go.write.Close();
            }
            int status = 0;
            ASSERT_TRUE(owned.Wait(status)) << how;
            const std::string text = Content(said);
            if (row.way == Way::Done)
            {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
                EXPECT_EQ(Content(unit + "/a.sgm"), "new model") << how;
            }
            else
            {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
            }
            if (row.way == Way::Ended)
            {
                EXPECT_EQ(test::VeryFileAt(unit + "/a.sgm"), stood) << how;
            }
            EXPECT_EQ(text, row.way == Way::Ended ? line : std::string()) << how;
        }
}

void ExpectRewritesEndedAtEachMomentKeepWhatStood(const std::vector<Standing>& rows,
                                                  const std::string& parent, bool exchanges)
{
    for (const Standing& row : rows)
        for (Moment moment : kMoments)
            for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            {
                const std::string how =
                    std::string(row.what) + ", " + MomentName(moment) + ", " + strsignal(signal);
                test::TempFolder folder(parent);
                const std::string unit = folder.File("unit"), elsewhere = folder.File("elsewhere");
                ASSERT_TRUE(fs::create_directory(unit) && fs::create_directory(elsewhere)) << how;
                test::Unmade unmade = row.make(unit, elsewhere);
                if (unmade)
                    unmade.why = row.what + (": " + unmade.why);
                ES_SKIP_OR_FAIL(unmade);
                ExpectRewriteEndedAt(unit, how, moment, signal, exchanges);
                // A second name of the model elsewhere keeps the file it named.
                if (fs::exists(elsewhere + "/a.sgm"))
                {
                    EXPECT_EQ(Content(elsewhere + "/a.sgm"), "old model") << how;
                }
            }
}

test::Unmade WriteOld(const std::string& unit, mode_t mode)
{
    for (const auto& [name, content] : {std::pair{"a.sgm", "old model"}, std::pair{"a.log", "old log"}})
    {
        const std::string path = unit + "/" + name;
        if (std::string why = test::WriteSetUpFile(path, content); !why.empty())
            return {why};
        if (chmod(path.c_str(), mode) != 0)
            return test::UnmadeBy("the set-up could not set the rights of '" + path + "'", errno);
    }
    return {};
}

// A colleague's files that grant a third user write by a named entry.
test::Unmade WriteColleagues(const std::string& unit)
{
    test::Unmade unmade = WriteOld(unit, 0664);
    for (const char* name : {"a.sgm", "a.log"})
        if (!unmade)
            unmade = test::GiveToColleague(unit + "/" + name);
    return unmade;
}
} // namespace

// A command that rewrites its model and log, ended by each ending signal at each moment that
// matters: each name holds again the very file that stood there (the writer's own, one with a second
// name elsewhere), a free name is free again, and nothing of the command's is left; after its done
// mark the new files stand alone.
TEST(MadeByCommand, AnEndedRewriteLeavesTheFilesThatStood)
{
    ExpectRewritesEndedAtEachMomentKeepWhatStood(
        {
            {"a free name", [](const std::string&, const std::string&) { return test::Unmade{}; }},
            {"the writer's own files",
             [](const std::string& unit, const std::string&) { return WriteOld(unit, 0640); }},
            {"a model with a second name elsewhere",
             [](const std::string& unit, const std::string& elsewhere)
             {
                 const test::Unmade unmade = WriteOld(unit, 0644);
                 return unmade || link((unit + "/a.sgm").c_str(), (elsewhere + "/a.sgm").c_str()) == 0
                            ? unmade
                            : test::UnmadeBy("no second name", errno);
             }},
        },
        test::FolderForTrees(), true);
}

// The same for files only another user could have left: a colleague's with a named entry, and the
// writer's in a set-group-id folder of another group.
TEST(MadeByCommand, AnEndedRewriteLeavesAColleaguesFilesThatStood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files are made by root alone";
    ExpectRewritesEndedAtEachMomentKeepWhatStood(
        {
            {"a colleague's files with a named entry",
             [](const std::string& unit, const std::string&) { return WriteColleagues(unit); }},
            {"files in a set-group-id folder of another group",
             [](const std::string& unit, const std::string&)
             {
                 return chown(unit.c_str(), uid_t(-1), 4243) == 0 && chmod(unit.c_str(), 02775) == 0
                            ? WriteOld(unit, 0664)
                            : test::UnmadeBy("the folder's group could not be set", errno);
             }},
        },
        test::FolderForTrees(), true);
}

// On a disk that cannot exchange names (exFAT through FUSE), the model's rename is the point past
// which the command is done: ended before it, the files that stood are back; after it, the new model
// stands whole with its whole log.
TEST(MadeByCommand, AnEndedRewriteOnADiskThatCannotExchangeNamesLeavesOneWholeModel)
{
    const test::CaseBlindDisk disk;
    ASSERT_EQ(disk.Failure(), "");
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << disk.WhyNot();
    ExpectRewritesEndedAtEachMomentKeepWhatStood(
        {
            {"a free name", [](const std::string&, const std::string&) { return test::Unmade{}; }},
            {"the writer's own files",
             [](const std::string& unit, const std::string&) { return WriteOld(unit, 0644); }},
        },
        disk.Path(), false);
}

// A command that makes more folders than one part of the table of what it made holds (an export
// under a hundred missing nested folders), ended by each ending signal once its log stands in the
// deepest: every folder it made goes, with its log.
TEST(MadeByCommand, AnEndedCommandUnderManyNewFoldersLeavesNone)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        std::string deepest = folder.File("units");
        for (int depth = 0; depth < 100; ++depth)
            deepest += "/" + std::to_string(depth);
        test::Pipe ready, go;
        const pid_t child = test::ForkTalking(ready, go, {signal});
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            MadeByCommand made(deepest + "/");
            made.Places(deepest + "/a.sgm");
            if (!made.StartLog(deepest + "/a.log", false) || write(ready.write.Get(), "r", 1) != 1)
                _exit(2);
            for (;;)
                pause();
        }
        test::ScopedChild owned(child);
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
        EXPECT_TRUE(fs::exists(deepest + "/a.log")) << how;
        EndAndExpectNothingLeft(owned, child, signal, folder.Path());
    }
}

// A command whose rewrite of its model comes to its rename after the ending has claimed what the
// command made (held as it opens a working folder entered first): the rename does not happen, the
// writing thread waits for the end, and the model and log that stood are there as the process ends.
TEST(MadeByCommand, ARewriteThatComesToItsRenameAsASignalEndsTheCommandLeavesTheFilesThatStood)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        const std::string working = folder.File("working"), unit = folder.File("unit");
        ASSERT_TRUE(fs::create_directory(unit)) << how;
        ASSERT_EQ(WriteOld(unit, 0644).why, "") << how;
        const std::string modelBefore = test::VeryFileAt(unit + "/a.sgm"),
                          logBefore = test::VeryFileAt(unit + "/a.log");
        test::Pipe ready, go;
        const pid_t child = test::ForkTalking(ready, go, {signal});
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (OSFile::RemoveAtEnd(working, true, true) < 0 || mkdir(working.c_str(), 0755) != 0)
                _exit(2);
            MadeByCommand made(unit + "/");
            made.Places(unit + "/a.sgm");
            if (!made.StartLog(unit + "/a.log", false))
                _exit(3);
            OSFileWholeWrite whole;
            OSFile::Handle model = OSFile::Open((unit + "/a.sgm").c_str(), OSFile::Open_Write, false, false);
            char byte = 0;
            if (!model || OSFile::Write(model, "new model", 9) != 9 ||
                write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                _exit(4);
            // Says whether the model was put in place.
            const bool placed = OSFile::Close(model);
            if (write(ready.write.Get(), placed ? "p" : "n", 1) != 1)
                _exit(5);
            for (;;)
                pause();
        }
        test::ScopedChild owned(child);
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
        test::HeldOpens opens;
        if (!opens.Watch(working, FAN_OPEN_PERM | FAN_ONDIR))
            GTEST_SKIP() << "holding an open needs the right to watch the file system: " << strerror(errno);
        ASSERT_EQ(kill(child, signal), 0) << how;
        test::Descriptor opened;
        ASSERT_EQ(opens.Next(opened), child) << how << ": the handler opened no working folder";
        ASSERT_EQ(owned.Tell(go.write.Get(), 'g'), "") << how;
        // The write, finding its name claimed, puts nothing in place and waits for the end.
        EXPECT_TRUE(test::WaitFor([&] { return test::CallAsleepIn(child) == test::kPauseCall; })) << how;
        EXPECT_TRUE(opens.Allow(opened)) << how;
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
        EXPECT_EQ(test::VeryFileAt(unit + "/a.sgm"), modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(unit + "/a.log"), logBefore) << how;
        EXPECT_EQ(test::NamesIn(unit), (std::vector<std::string>{"a.log", "a.sgm"})) << how;
    }
}

// What a command keeps until it is done (the files it replaced): ended while a rename is in flight,
// beside other writers of the folder or of the name, on its way out, on a disk that cannot exchange
// names, and by a crash.
namespace
{
// What a child says where the system lets no test hold its calls.
constexpr int kNoHold = 125;
const std::string kModel = "a.sgm", kLog = "a.log";

// In a forked child: every later call `call` of the calling thread (and of the threads it starts from
// then on) waits until the parent lets it go on (HoldAHandedCall), its listener handed over on
// `handed`; the child ends with kNoHold where the system does not allow it.
void HandCallsToParent(long call, test::HandedListener& handed)
{
    if (!handed.Give(test::NotifyAtCall(call)))
        _exit(kNoHold);
}

// Lets the calls the child hands over go on until it ends, the first one that `when` picks held
// while atHold runs; whether one was held.
bool HoldAHandedCall(pid_t child, test::HandedListener& handed, const std::function<bool()>& when,
                     const std::function<void()>& atHold)
{
    const int ended = int(syscall(SYS_pidfd_open, child, 0));
    const int listener = handed.Take();
    if (listener < 0)
    {
        if (ended >= 0)
            close(ended);
        return false;
    }
    bool held = false;
    test::LetCallsGoOn(listener, ended,
                       [&](const seccomp_notif&, const std::string&)
                       {
                           if (!held && when())
                           {
                               held = true;
                               atHold();
                           }
                       });
    close(listener);
    if (ended >= 0)
        close(ended);
    return held;
}

// A unit folder where a model and log stand, and how they stand.
struct Stood
{
    std::string unit, model, log;
    std::string modelBefore, logBefore;
    std::vector<std::string> namesBefore;

    explicit Stood(const test::TempFolder& folder, mode_t mode = 0644)
        : unit(folder.File("unit")), model(unit + "/" + kModel), log(unit + "/" + kLog)
    {
        EXPECT_TRUE(fs::create_directory(unit));
        EXPECT_EQ(WriteOld(unit, mode).why, "");
        Look();
    }
    void Look()
    {
        modelBefore = test::VeryFileAt(model);
        logBefore = test::VeryFileAt(log);
        namesBefore = test::NamesIn(unit);
    }
    // Each name holds the very file that stood there, and nothing else is there.
    void ExpectBack(const std::string& how) const
    {
        EXPECT_EQ(test::VeryFileAt(model), modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(log), logBefore) << how;
        EXPECT_EQ(test::NamesIn(unit), namesBefore) << how;
    }
};

// In a child: a command that enters its model and begins its log, as an export does.
void BeginCommand(MadeByCommand& made, const Stood& stood)
{
    made.Places(stood.model);
    if (!made.StartLog(stood.log, false) || !Plat::IsLoggerFileOpen())
        _exit(2);
}

// In a child: writes the new model whole; whether it was put in place.
bool WriteModel(const Stood& stood)
{
    OSFileWholeWrite whole;
    OSFile::Handle written = OSFile::Open(stood.model.c_str(), OSFile::Open_Write, false, false);
    if (!written || OSFile::Write(written, "new model", 9) != 9)
        _exit(3);
    return OSFile::Close(written);
}

// In a child: what it says on stderr goes into the file `notice` from now on (it ends with 3 where
// it cannot).
void SayInto(const std::string& notice)
{
    const int said = open(notice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (said < 0 || dup2(said, STDERR_FILENO) < 0)
        _exit(3);
}

bool SignalledBy(int status, int signal)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// Expects a process to have ended at `to`, counted from `from`, the moment its bound counts from,
// within the bound and the margin measured from the machine as it ran (support/WaitFor.h). How far
// past the bound it ended is recorded in the test's XML output (past_the_bound_ms_N), which is how
// the quiet margin is measured.
void ExpectEndedWithin(const test::BoundMargin& margin, std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to, std::chrono::seconds bound,
                       const std::string& how)
{
    static int s_recorded = 0;
    const long long past = std::chrono::duration_cast<std::chrono::milliseconds>(to - from - bound).count();
    ::testing::Test::RecordProperty("past_the_bound_ms_" + std::to_string(++s_recorded),
                                    std::to_string(past));
    EXPECT_EQ(margin.Late(from, to, bound), "") << how;
}

// Forks a child that ends as a tool does (an idle thread beside it takes a signal sent to the
// process, where asked) and begins a command in the unit that stands: the child runs `command` with
// it, then `after` once the command is gone, and exits. -1 where the fork fails.
pid_t ForkCommand(const Stood& stood, bool idleThread, const std::function<void(MadeByCommand&)>& command,
                  const std::function<void()>& after = {})
{
    const pid_t child = test::Fork();
    if (child != 0)
        return child;
    test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    if (idleThread)
        test::StartAnIdleThread();
    {
        MadeByCommand made(stood.unit + "/");
        BeginCommand(made, stood);
        command(made);
    }
    if (after)
        after();
    _exit(0);
}

// Forks a command that says what it says into `notice` and rewrites the model that stands, every
// later call `call` of its thread handed to the test, then waits for the end a signal brings.
pid_t ForkHandingRewrite(const Stood& stood, const std::string& notice, long call,
                         test::HandedListener& handed)
{
    return ForkCommand(stood, false,
                       [&](MadeByCommand&)
                       {
                           SayInto(notice);
                           HandCallsToParent(call, handed);
                           WriteModel(stood);
                           for (;;)
                               pause();
                       });
}

// Whether the child could not have its call held: the system lets no test hold one here.
bool NoHold(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == kNoHold;
}

// Waits for the child, whose call was held where `held`, to have ended as crashed (SIGSEGV, said in
// `notice`); false where the system let no test hold its call.
bool EndedCrashed(test::ScopedChild& owned, bool held, const std::string& notice)
{
    int status = 0;
    EXPECT_TRUE(owned.Wait(status));
    if (NoHold(status))
        return false;
    EXPECT_TRUE(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = test::ReadProcessFile(notice);
    EXPECT_NE(said.find(") crashed: SIGSEGV"), std::string::npos) << said;
    return true;
}

// Forks a command that puts its new model in place over the one that stands and then waits, keeping
// what it replaced, for the test's word on `go` and then for the end a signal sent before brings. `placed`
// says whether the child said its model was in place.
pid_t ForkKeeper(const Stood& stood, int signal, test::Pipe& go, bool& placed)
{
    test::Pipe ready;
    const pid_t keeper = test::ForkTalking(ready, go, {signal});
    if (keeper == 0)
    {
        MadeByCommand made(stood.unit + "/");
        BeginCommand(made, stood);
        char byte = 0;
        if (!WriteModel(stood) || write(ready.write.Get(), "p", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
            _exit(4);
        // The signal sent before the word ends it.
        for (;;)
            pause();
    }
    char byte = 0;
    placed = keeper > 0 && read(ready.read.Get(), &byte, 1) == 1;
    return keeper;
}

// The next write into the unit, of another file, by another process of the user (whose state folder
// is `stateHome`, where given), which says on stderr into `said`; whether it was placed.
bool WriteBesideInAChild(const Stood& stood, const std::string& said, const std::string& stateHome = "")
{
    const pid_t writer = test::Fork();
    if (writer == 0)
    {
        const int to = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (to < 0 || dup2(to, STDERR_FILENO) < 0)
            _exit(3);
        if (!stateHome.empty() && setenv("XDG_STATE_HOME", stateHome.c_str(), 1) != 0)
            _exit(3);
        OSFileWholeWrite whole;
        OSFile::Handle other =
            OSFile::Open((stood.unit + "/b.sgm").c_str(), OSFile::Open_Write, false, false);
        _exit(other && OSFile::Write(other, "b", 1) == 1 && OSFile::Close(other) ? 0 : 7);
    }
    test::ScopedChild owned(writer);
    int status = 0;
    return owned.Wait(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A command that rewrites the model that stands, its thread held just after the names were exchanged
// while `atHold` runs with the child's pid (an idle thread beside it takes a signal sent to the
// process, where asked): whether the hold came, and how the child ended.
struct HeldRewrite
{
    bool held = false;
    bool ended = false;
    int status = 0;
};
HeldRewrite RewriteHeldAfterTheExchange(const Stood& stood, bool idleThread,
                                        const std::function<void(pid_t child)>& atHold)
{
    HeldRewrite run;
    test::HandedListener handed;
    const pid_t child = ForkCommand(stood, idleThread,
                                    [&](MadeByCommand&)
                                    {
                                        // The first call once the names are exchanged: the folder
                                        // kept open for the file kept.
                                        HandCallsToParent(__NR_fcntl, handed);
                                        WriteModel(stood);
                                        for (;;)
                                            pause();
                                    });
    if (child < 0)
        return run;
    test::ScopedChild owned(child);
    run.held = HoldAHandedCall(
        child, handed, [&] { return Content(stood.model) == "new model"; }, [&] { atHold(child); });
    run.ended = owned.Wait(run.status);
    return run;
}
} // namespace

// A command ended as its rename over the model that stood is in flight (its thread held just after
// the names were exchanged, past the bound of a hurried ending), by a signal sent to the process:
// the first ending signal waits for the rename and its record however long, then puts back the very
// model and log that stood.
TEST(MadeByCommandKept, AFirstEndingSignalWaitsForARenameInFlightHoweverLong)
{
    for (int signal : {SIGINT, SIGHUP})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        const Stood stood(folder);
        const HeldRewrite run = RewriteHeldAfterTheExchange(
            stood, false,
            [&](pid_t child)
            {
                ASSERT_EQ(kill(child, signal), 0) << how;
                EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(child); })) << how;
                std::this_thread::sleep_for(std::chrono::seconds(OSFile::EndingBoundSeconds + 1));
            });
        ASSERT_TRUE(run.ended) << how;
        if (NoHold(run.status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(run.held) << how;
        EXPECT_TRUE(SignalledBy(run.status, signal)) << how << ": " << run.status;
        stood.ExpectBack(how);
    }
}

// A command whose rename over the model that stood never settles (its thread held just after the
// names were exchanged until the process has ended), ended by a second ending signal within the
// bound, saying where the model that stood waits; or killed outright, saying nothing. Either way the
// next write into the folder, by another process of the user, moves nothing and names each file that
// stood where it waits (the model; killed outright, the log too).
TEST(MadeByCommandKept, AnEndingCutShortLeavesWhatStoodForTheNextWriteToName)
{
    struct Row
    {
        const char* what;
        std::vector<int> signals;
        int endedBy;
    };
    for (const Row& row : {Row{"a second ending signal", {SIGINT, SIGTERM}, SIGINT},
                           Row{"killed outright", {SIGKILL}, SIGKILL}})
    {
        const std::string how = row.what;
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice"), nextSaid = folder.File("next");
        test::HandedListener handed;
        const pid_t child = ForkHandingRewrite(stood, notice, __NR_fcntl, handed);
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        // From the first signal: the bound counts from the second, sent after it.
        const test::BoundMargin margin;
        auto signalled = std::chrono::steady_clock::now(), ended = signalled;
        const bool held = HoldAHandedCall(
            child, handed, [&] { return Content(stood.model) == "new model"; },
            [&]
            {
                signalled = std::chrono::steady_clock::now();
                for (int signal : row.signals)
                {
                    ASSERT_EQ(kill(child, signal), 0) << how;
                    EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(child); })) << how;
                }
                // Held until the process has ended.
                EXPECT_TRUE(test::WaitFor([&] { return test::Ended(child); })) << how;
                ended = std::chrono::steady_clock::now();
            });
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(held) << how;
        EXPECT_TRUE(SignalledBy(status, row.endedBy)) << how << ": " << status;
        ExpectEndedWithin(margin, signalled, ended, test::kEndingBound, how);
        // The new model at the name, the one that stood under the command's temporary name.
        EXPECT_EQ(Content(stood.model), "new model") << how;
        std::string waiting;
        for (const std::string& name : test::NamesIn(stood.unit))
            if (name.starts_with(kModel + ".~es-"))
                waiting = stood.unit + "/" + name;
        EXPECT_EQ(test::VeryFileAt(waiting), stood.modelBefore) << how;
        const std::string said = test::ReadProcessFile(notice);
        if (row.endedBy == SIGKILL)
        {
            EXPECT_EQ(said, "") << how;
        }
        else
        {
            // The exchange was made: the rename in flight may have landed, or not.
            EXPECT_NE(said.find("'" + stood.model + "' was not put back within " +
                                std::to_string(OSFile::EndingBoundSeconds) +
                                " s: a rename over it was under way, so the file that stood is either at '" +
                                stood.model + "' or at '" + waiting + "'."),
                      std::string::npos)
                << how << ": " << said;
            // The rest, which nothing held, is settled: the log that stood is back, nothing else said.
            EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << how << ": " << said;
        }

        // The next write into the folder, by another process of the user.
        const std::vector<std::string> keptModels = test::KeptBeside(stood.unit, kModel),
                                       keptLogs = test::KeptBeside(stood.unit, kLog);
        ASSERT_EQ(keptModels.size(), 1u) << how;
        ASSERT_EQ(keptLogs.size(), row.endedBy == SIGKILL ? 1u : 0u) << how;
        const std::string modelLeft = test::VeryFileAt(stood.model), logLeft = test::VeryFileAt(stood.log);
        ASSERT_TRUE(WriteBesideInAChild(stood, nextSaid)) << how;
        EXPECT_EQ(test::VeryFileAt(stood.model), modelLeft) << how;
        EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + keptModels[0]), stood.modelBefore) << how;
        if (row.endedBy == SIGKILL)
            EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + keptLogs[0]), stood.logBefore) << how;
        else
            EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), logLeft) << how;
        std::vector<std::string> names = stood.namesBefore;
        names.insert(names.end(), keptModels.begin(), keptModels.end());
        names.insert(names.end(), keptLogs.begin(), keptLogs.end());
        names.push_back("b.sgm");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::NamesIn(stood.unit), names) << how;
        const std::string told = test::ReadProcessFile(nextSaid);
        EXPECT_EQ(
            test::Occurrences(told, test::KeptLine(stood.unit + "/" + keptModels[0], stood.model, geteuid())),
            1u)
            << how << ": " << told;
        for (const std::string& log : keptLogs)
            EXPECT_EQ(test::Occurrences(told, test::KeptLine(stood.unit + "/" + log, stood.log, geteuid())),
                      1u)
                << how << ": " << told;
        EXPECT_EQ(test::Occurrences(told, "\n"), keptModels.size() + keptLogs.size()) << how << ": " << told;
    }
}

// A re-export killed outright once its model stands (what it replaced kept), after which its user or a
// colleague goes on: nothing, a copy of another model over the model (which keeps its inode), a
// colleague's save in its place (a new file, which the disk may give the same inode), or the model
// renamed to keep it; or the command's parent has not reaped it yet. The next write of any file into
// the folder, by another process of the user, moves nothing: what the user made stands as it is, the
// files that stood wait where they were kept, and each is named once, with its owner and what to do.
TEST(MadeByCommandKept, AWriteAfterACommandKilledOutrightMovesNothingAndNamesWhatItKept)
{
    struct Row
    {
        const char* what;
        std::function<void(const std::string& model)> then;
        bool reaped;
        const char* modelNow; // where the user's model is once they are done
    };
    const std::function<void(const std::string&)> nothing = [](const std::string&) {};
    for (const Row& row : {Row{"nothing", nothing, true, "a.sgm"},
                           Row{"a copy over the model",
                               [](const std::string& model)
                               {
                                   // Into the model itself, which keeps its inode.
                                   test::OpenWriter(model).Write("a good model");
                               },
                               true, "a.sgm"},
                           Row{"a colleague's save in its place",
                               [](const std::string& model)
                               {
                                   ASSERT_EQ(unlink(model.c_str()), 0);
                                   test::WriteFile(model, "the colleague's model");
                               },
                               true, "a.sgm"},
                           Row{"the model renamed to keep it",
                               [](const std::string& model)
                               { EXPECT_EQ(rename(model.c_str(), (model + ".mine").c_str()), 0); },
                               true, "a.sgm.mine"},
                           Row{"nothing, the command not yet reaped", nothing, false, "a.sgm"}})
    {
        const std::string how = row.what;
        test::TempFolder folder;
        const Stood stood(folder);
        test::Pipe go;
        bool placed = false;
        const pid_t keeper = ForkKeeper(stood, SIGINT, go, placed);
        ASSERT_GE(keeper, 0) << how;
        test::ScopedChild owned(keeper);
        ASSERT_TRUE(placed) << how;
        ASSERT_EQ(kill(keeper, SIGKILL), 0) << how;
        if (row.reaped)
            ASSERT_TRUE(owned.Wait()) << how;
        else
        {
            siginfo_t ended{};
            ASSERT_EQ(waitid(P_PID, id_t(keeper), &ended, WEXITED | WNOWAIT), 0)
                << how << ": " << strerror(errno);
        }
        const std::vector<std::string> keptModels = test::KeptBeside(stood.unit, kModel),
                                       keptLogs = test::KeptBeside(stood.unit, kLog);
        ASSERT_EQ(keptModels.size(), 1u) << how;
        ASSERT_EQ(keptLogs.size(), 1u) << how;
        row.then(stood.model);
        const std::string modelNow = stood.unit + "/" + row.modelNow;
        const std::string userModel = test::VeryFileAt(modelNow), logLeft = test::VeryFileAt(stood.log);
        const std::string said = folder.File("said");
        ASSERT_TRUE(WriteBesideInAChild(stood, said)) << how;
        EXPECT_EQ(test::VeryFileAt(modelNow), userModel) << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), logLeft) << how;
        EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + keptModels[0]), stood.modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + keptLogs[0]), stood.logBefore) << how;
        std::vector<std::string> names = {kLog, row.modelNow, keptModels[0], keptLogs[0], "b.sgm"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::NamesIn(stood.unit), names) << how;
        const std::string told = test::ReadProcessFile(said);
        EXPECT_EQ(
            test::Occurrences(told, test::KeptLine(stood.unit + "/" + keptModels[0], stood.model, geteuid())),
            1u)
            << how << ": " << told;
        EXPECT_EQ(
            test::Occurrences(told, test::KeptLine(stood.unit + "/" + keptLogs[0], stood.log, geteuid())), 1u)
            << how << ": " << told;
        EXPECT_EQ(test::Occurrences(told, "\n"), 2u) << how << ": " << told;
        if (!row.reaped)
        {
            EXPECT_EQ(kill(keeper, 0), 0) << how << ": reaped before the write looked";
            EXPECT_TRUE(owned.Wait()) << how;
        }
    }
}

namespace
{
// A record of a file kept, as it stands in the user's records' folder: the stamp and identity its
// name carries (device, inode, size, last write and birth, the times in nanoseconds, birth 0 where the
// disk keeps none), and what it holds (the command's number, the identity of the folder the file is
// kept in and the full name it is kept at).
struct RecordOfKept
{
    enum Field
    {
        Device,
        Inode,
        Size,
        Written,
        Born,
        Fields
    };
    using Identity = std::array<unsigned long long, Fields>;
    std::string records, name, stamp;
    Identity identity{};
    unsigned long long command = 0, folderDevice = 0, folderInode = 0;
    std::string path;

    // Renames the record to carry `to` after its stamp.
    void Rename(const Identity& to)
    {
        std::string renamed = stamp;
        for (const unsigned long long part : to)
            renamed += "-" + std::to_string(part);
        renamed += ".kept";
        ASSERT_EQ(rename((records + "/" + name).c_str(), (records + "/" + renamed).c_str()), 0)
            << strerror(errno);
        name = renamed;
        identity = to;
    }
    // Writes what it holds again, as it now says.
    void Rewrite() const
    {
        test::WriteFile(records + "/" + name, std::to_string(command) + " " + std::to_string(folderDevice) +
                                                  " " + std::to_string(folderInode) + " " + path);
    }
};

// The identity of the file at `path` as a record's name carries it.
RecordOfKept::Identity IdentityCarried(const std::string& path)
{
    struct statx file
    {
    };
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &file), 0)
        << path << ": " << strerror(errno);
    const auto nanoseconds = [](const statx_timestamp& time)
    { return (unsigned long long)(time.tv_sec) * 1000000000ull + time.tv_nsec; };
    return {(unsigned long long)makedev(file.stx_dev_major, file.stx_dev_minor), file.stx_ino, file.stx_size,
            nanoseconds(file.stx_mtime), (file.stx_mask & STATX_BTIME) ? nanoseconds(file.stx_btime) : 0ull};
}

// The one record, in this user's records' folder, of the file kept at `kept` (its full name): false
// where there is none, more than one, or one that does not read as a record.
bool FindRecordOf(const std::string& kept, RecordOfKept& found)
{
    char state[PATH_MAX];
    UserStateFolder(state, sizeof state);
    const std::string records = std::string(state) + "/kept", keptName = kept.substr(kept.rfind('/') + 1);
    size_t count = 0;
    for (const std::string& name : test::NamesIn(records))
    {
        const std::string text = test::ReadProcessFile(records + "/" + name);
        if (!name.ends_with(".kept") || !text.ends_with("/" + keptName))
            continue;
        ++count;
        RecordOfKept record;
        record.records = records;
        record.name = name;
        // The identity is the last five numbers of the name, the stamp what comes before them.
        size_t end = name.size() - sizeof ".kept" + 1;
        for (int field = RecordOfKept::Fields - 1; field >= 0; --field)
        {
            const size_t dash = name.rfind('-', end - 1);
            if (dash == std::string::npos ||
                std::from_chars(name.data() + dash + 1, name.data() + end, record.identity[field]).ptr !=
                    name.data() + end)
                return false;
            end = dash;
        }
        record.stamp = name.substr(0, end);
        std::istringstream held(text);
        if (!(held >> record.command >> record.folderDevice >> record.folderInode) || held.get() != ' ' ||
            !std::getline(held, record.path))
            return false;
        found = record;
    }
    return count == 1;
}

// Where the record and the file kept at `kept` in the folder `folder` disagree, by the name of each part
// of the record that says otherwise than they are.
std::vector<std::string> Disagreements(const RecordOfKept& record, const std::string& kept,
                                       const std::string& folder)
{
    static const char* const names[RecordOfKept::Fields] = {"device", "inode", "size", "last write", "birth"};
    std::vector<std::string> differ;
    const RecordOfKept::Identity identity = IdentityCarried(kept);
    for (int field = 0; field < RecordOfKept::Fields; ++field)
        if (record.identity[field] != identity[field])
            differ.push_back(names[field]);
    struct stat st
    {
    };
    EXPECT_EQ(stat(folder.c_str(), &st), 0) << folder << ": " << strerror(errno);
    if (record.folderDevice != st.st_dev)
        differ.push_back("folder device");
    if (record.folderInode != st.st_ino)
        differ.push_back("folder inode");
    if (record.path != kept)
        differ.push_back("path");
    return differ;
}
} // namespace

// A command killed outright once its model stands leaves the model and log it replaced kept, each
// with a record that carries the very identity of its file and folder. Where one part of the model's
// record alone no longer says what is so (the device, inode or birth its name carries, the file's size
// or last write changed since, the folder's device or inode or the name it holds), the next write of
// the user names the kept log alone, and leaves the kept model where it is; left as it was, both are
// named.
TEST(MadeByCommandKept, ARecordThatDiffersFromItsFileInAnyOnePartNamesNothing)
{
    using Field = RecordOfKept::Field;
    struct Row
    {
        const char* what; // the part of the record that no longer says what is so; none for the control
        std::function<void(RecordOfKept& record, const std::string& kept)> change;
    };
    // The name carries another value of the field than the file has.
    const auto carrying = [](Field field)
    {
        return [field](RecordOfKept& record, const std::string&)
        {
            RecordOfKept::Identity other = record.identity;
            ++other[field];
            record.Rename(other);
        };
    };
    const Row rows[] = {
        {nullptr, [](RecordOfKept&, const std::string&) {}},
        {"device", carrying(Field::Device)},
        {"inode", carrying(Field::Inode)},
        {"size",
         [](RecordOfKept& record, const std::string& kept)
         {
             // One byte more in the same file, its last write as it was.
             const std::string content = Content(kept);
             test::OpenWriter(kept).Write(content + "x");
             const timespec times[] = {{0, UTIME_OMIT},
                                       {time_t(record.identity[Field::Written] / 1000000000ull),
                                        long(record.identity[Field::Written] % 1000000000ull)}};
             ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
         }},
        {"last write",
         [](RecordOfKept& record, const std::string& kept)
         {
             const timespec times[] = {{0, UTIME_OMIT},
                                       {time_t(record.identity[Field::Written] / 1000000000ull) + 1,
                                        long(record.identity[Field::Written] % 1000000000ull)}};
             ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
         }},
        {"birth", carrying(Field::Born)},
        {"folder device",
         [](RecordOfKept& record, const std::string&)
         {
             ++record.folderDevice;
             record.Rewrite();
         }},
        {"folder inode",
         [](RecordOfKept& record, const std::string&)
         {
             ++record.folderInode;
             record.Rewrite();
         }},
        {"path",
         [](RecordOfKept& record, const std::string&)
         {
             // The name the model stood at, in the same folder.
             record.path = record.path.substr(0, record.path.rfind('/') + 1) + kModel;
             record.Rewrite();
         }},
    };
    std::string noBirth;
    for (const Row& row : rows)
    {
        const std::string how = row.what ? std::string("another ") + row.what : "the record as it was";
        test::TempFolder folder;
        const Stood stood(folder);
        test::Pipe go;
        bool placed = false;
        const pid_t keeper = ForkKeeper(stood, SIGINT, go, placed);
        ASSERT_GE(keeper, 0) << how;
        test::ScopedChild owned(keeper);
        ASSERT_TRUE(placed) << how;
        ASSERT_EQ(kill(keeper, SIGKILL), 0) << how;
        ASSERT_TRUE(owned.Wait()) << how;
        const std::vector<std::string> keptModels = test::KeptBeside(stood.unit, kModel),
                                       keptLogs = test::KeptBeside(stood.unit, kLog);
        ASSERT_EQ(keptModels.size(), 1u) << how;
        ASSERT_EQ(keptLogs.size(), 1u) << how;
        const std::string keptModel = stood.unit + "/" + keptModels[0],
                          keptLog = stood.unit + "/" + keptLogs[0];
        RecordOfKept record;
        ASSERT_TRUE(FindRecordOf(keptModel, record)) << how;
        EXPECT_EQ(Disagreements(record, keptModel, stood.unit), std::vector<std::string>{}) << how;
        if (row.what && std::string(row.what) == "birth" && record.identity[Field::Born] == 0)
        {
            noBirth = "the disk of the test's folder keeps no birth time";
            continue;
        }
        row.change(record, keptModel);
        EXPECT_EQ(Disagreements(record, keptModel, stood.unit),
                  row.what ? std::vector<std::string>{row.what} : std::vector<std::string>{})
            << how;
        const std::string keptModelNow = test::VeryFileAt(keptModel), keptLogNow = test::VeryFileAt(keptLog);
        const std::string said = folder.File("said");
        ASSERT_TRUE(WriteBesideInAChild(stood, said)) << how;
        const std::string told = test::ReadProcessFile(said);
        EXPECT_EQ(test::Occurrences(told, test::KeptLine(keptModel, stood.model, geteuid())),
                  row.what ? 0u : 1u)
            << how << ": " << told;
        EXPECT_EQ(test::Occurrences(told, test::KeptLine(keptLog, stood.log, geteuid())), 1u)
            << how << ": " << told;
        EXPECT_EQ(test::Occurrences(told, "\n"), row.what ? 1u : 2u) << how << ": " << told;
        EXPECT_EQ(test::VeryFileAt(keptModel), keptModelNow) << how;
        EXPECT_EQ(test::VeryFileAt(keptLog), keptLogNow) << how;
        EXPECT_EQ(Content(stood.model), "new model") << how;
    }
    if (!noBirth.empty())
        GTEST_SKIP() << noBirth;
}

// The name of a file kept carries that file's own inode whatever took the name while the command
// wrote: another file put there since the command opened its model's write, where a model stood then
// or none did; on a disk that refuses the flag that keeps a rename from replacing a file (the system
// answers it with EINVAL, EOPNOTSUPP or ENOSYS, as a FAT disk through FUSE, a share or an older
// kernel does), the file kept takes that name by a plain rename. Killed outright once its model
// stands, the command leaves that file under a name the next write tells for a file kept: it
// stays, and is named.
TEST(MadeByCommandKept, AFileKeptThatTookTheNameDuringTheWriteIsKeptUnderItsOwnInode)
{
    for (int refused : {0, EINVAL, EOPNOTSUPP, ENOSYS})
        for (bool stoodAtTheOpen : {true, false})
        {
            const std::string how =
                std::string(stoodAtTheOpen ? "a model stood at the open" : "none stood at the open") +
                (refused ? std::string(", the flag refused with ") + strerrorname_np(refused) : "");
            test::TempFolder folder;
            Stood stood(folder);
            if (!stoodAtTheOpen)
            {
                ASSERT_EQ(unlink(stood.model.c_str()), 0) << how;
                stood.Look();
            }
            test::Pipe ready, go;
            const pid_t keeper = test::ForkTalking(ready, go, {SIGINT});
            if (keeper == 0)
            {
                MadeByCommand made(stood.unit + "/");
                BeginCommand(made, stood);
                // This thread's renames that ask not to replace a file are refused as the disk refuses them.
                if (refused && test::SetCallFilter(
                                   test::CallFilter({
                                       BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 2),
                                       BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
                                       BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 1, 0),
                                       BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                       BPF_STMT(BPF_RET | BPF_K,
                                                SECCOMP_RET_ERRNO | (unsigned(refused) & SECCOMP_RET_DATA)),
                                   }),
                                   0) != 0)
                    _exit(kNoHold);
                OSFileWholeWrite whole;
                OSFile::Handle written = OSFile::Open(stood.model.c_str(), OSFile::Open_Write, false, false);
                char byte = 0;
                if (!written || OSFile::Write(written, "new model", 9) != 9 ||
                    write(ready.write.Get(), "o", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                    _exit(4);
                if (!OSFile::Close(written))
                    _exit(5);
                if (write(ready.write.Get(), "p", 1) != 1)
                    _exit(4);
                for (;;)
                    pause();
            }
            ASSERT_GE(keeper, 0) << how;
            test::ScopedChild owned(keeper);
            char byte = 0;
            if (read(ready.read.Get(), &byte, 1) != 1)
            {
                int status = 0;
                ASSERT_TRUE(owned.Wait(status)) << how;
                if (NoHold(status))
                    GTEST_SKIP() << "the system lets no test refuse a call here";
                FAIL() << how << ": the model's write did not open: " << status;
            }
            WriteAsAnother(stood.model);
            struct stat another;
            ASSERT_EQ(stat(stood.model.c_str(), &another), 0) << how;
            const std::string anothers = test::VeryFileAt(stood.model);
            ASSERT_EQ(owned.Tell(go.write.Get(), 'g'), "") << how;
            ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1)
                << how << ": the model put in place: " << owned.End();
            ASSERT_EQ(kill(keeper, SIGKILL), 0) << how;
            ASSERT_TRUE(owned.Wait()) << how;
            EXPECT_EQ(Content(stood.model), "new model") << how;
            const std::vector<std::string> kept = test::KeptBeside(stood.unit, kModel);
            ASSERT_EQ(kept.size(), 1u) << how;
            EXPECT_TRUE(kept[0].ends_with("-r" + std::to_string(another.st_ino) + ".tmp"))
                << how << ": " << kept[0];
            EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + kept[0]), anothers) << how;

            const std::string said = folder.File("said");
            ASSERT_TRUE(WriteBesideInAChild(stood, said)) << how;
            EXPECT_EQ(test::VeryFileAt(stood.unit + "/" + kept[0]), anothers) << how;
            const std::string told = test::ReadProcessFile(said);
            EXPECT_EQ(
                test::Occurrences(told, test::KeptLine(stood.unit + "/" + kept[0], stood.model, geteuid())),
                1u)
                << how << ": " << told;
        }
}

// A file a command replaced and keeps stays while its keeper runs, however long before the keeper
// started it was made, whoever writes beside it meanwhile (the keeper's user again, or the owner of
// the files that stood): a write's first look into a folder sweeps an ended writer's leftovers only.
// Ended, the command puts the model and log that stood back; the other's file stays.
TEST(MadeByCommandKept, AFileKeptStaysWhileItsKeeperRunsWhoeverWritesBesideIt)
{
    struct Row
    {
        const char* what;
        uid_t writer; // who writes beside it; 0: the keeper's user
        int signal;
    };
    for (const Row& row :
         {Row{"the keeper's user again", 0, SIGINT}, Row{"the keeper's user again", 0, SIGHUP},
          Row{"the files' owner", 4242, SIGTERM}, Row{"the files' owner", 4242, SIGQUIT}})
    {
        const std::string how = std::string(row.what) + ", " + strsignal(row.signal);
        // The rows of another user's last.
        if (row.writer != 0 && geteuid() != 0)
            GTEST_SKIP() << how << ": another user's files are made by root alone";
        test::TempFolder folder(test::FolderOthersReach());
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0) << how;
        Stood stood(folder, 0666);
        ASSERT_EQ(chmod(stood.unit.c_str(), 0777), 0) << how;
        if (row.writer != 0)
        {
            ASSERT_EQ(chown(stood.model.c_str(), row.writer, 4243), 0) << how;
            ASSERT_EQ(chown(stood.log.c_str(), row.writer, 4243), 0) << how;
        }
        stood.Look();
        // Files that stood well before their keeper started, as the files a command replaces do.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        test::Pipe go;
        bool placed = false;
        const pid_t keeper = ForkKeeper(stood, row.signal, go, placed);
        ASSERT_GE(keeper, 0) << how;
        test::ScopedChild owned(keeper);
        ASSERT_TRUE(placed) << how;
        const pid_t beside = test::Fork();
        ASSERT_GE(beside, 0) << how;
        if (beside == 0)
        {
            if (row.writer != 0 && (setresgid(4243, 4243, 4243) != 0 || setgroups(0, nullptr) != 0 ||
                                    setresuid(row.writer, row.writer, row.writer) != 0))
                _exit(6);
            OSFileWholeWrite whole;
            OSFile::Handle other =
                OSFile::Open((stood.unit + "/b.sgm").c_str(), OSFile::Open_Write, false, false);
            _exit(other && OSFile::Write(other, "b", 1) == 1 && OSFile::Close(other) ? 0 : 7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(beside, &status, 0), beside) << how;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": the write beside: " << status;
        ASSERT_EQ(kill(keeper, row.signal), 0) << how;
        // Sent once the ending has begun: the keeper's thread does not go on to its end before.
        EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(keeper); })) << how;
        (void)!write(go.write.Get(), "g", 1);
        ASSERT_TRUE(owned.Wait(status)) << how;
        EXPECT_TRUE(SignalledBy(status, row.signal)) << how << ": " << status;
        EXPECT_EQ(test::VeryFileAt(stood.model), stood.modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
        EXPECT_EQ(test::NamesIn(stood.unit), (std::vector<std::string>{kLog, kModel, "b.sgm"})) << how;
    }
}

// Two writers of one name, one ended once the other's write has taken the name: the name holds the
// finished write's file, and the file the ended one kept goes, as it would once its command was done;
// nothing stays hidden in the folder.
TEST(MadeByCommandKept, AnEndedWriterWhoseNameAnotherWriteTookDropsWhatItKept)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        const Stood stood(folder);
        test::Pipe go;
        bool placed = false;
        const pid_t child = ForkKeeper(stood, signal, go, placed);
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        ASSERT_TRUE(placed) << how;
        WriteAsAnother(stood.model);
        ASSERT_EQ(kill(child, signal), 0) << how;
        EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(child); })) << how;
        (void)!write(go.write.Get(), "g", 1);
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        EXPECT_TRUE(SignalledBy(status, signal)) << how << ": " << status;
        EXPECT_EQ(Content(stood.model), "another's") << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
        EXPECT_EQ(test::NamesIn(stood.unit), stood.namesBefore) << how;
    }
}

// The same where the other write takes the name as the ended one's rename is in flight (held just
// after the names were exchanged, the signal sent then): the ended writer knows the file it put
// there by the file it made, not by what the name holds once it looks, and leaves the other's.
TEST(MadeByCommandKept, AWriteThatTakesTheNameAsTheRenameIsInFlightStays)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        const Stood stood(folder);
        const HeldRewrite run = RewriteHeldAfterTheExchange(
            stood, true,
            [&](pid_t child)
            {
                WriteAsAnother(stood.model);
                ASSERT_EQ(kill(child, signal), 0) << how;
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
            });
        ASSERT_TRUE(run.ended) << how;
        if (NoHold(run.status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(run.held) << how;
        EXPECT_TRUE(SignalledBy(run.status, signal)) << how << ": " << run.status;
        EXPECT_EQ(Content(stood.model), "another's") << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
        EXPECT_EQ(test::NamesIn(stood.unit), stood.namesBefore) << how;
    }
}

// A command that fails with its new model whole (its way out keeps what it wrote whole): what it
// replaced goes and its new model and log stand alone. A signal sent to the process as it drops what
// it replaced (the dropping thread held, past any bounded wait where another thread takes it; where
// none does, the dropping thread takes it as it lets the signals through) leaves its new model at the
// name, never none, and nothing hidden.
TEST(MadeByCommandKept, AFailedCommandDropsWhatItReplacedAndASignalMeanwhileLeavesItsNewModel)
{
    struct Row
    {
        int signal; // 0: none
        bool anotherThread;
    };
    const Row rows[] = {{0, false},      {SIGINT, true},   {SIGTERM, true}, {SIGHUP, true},  {SIGQUIT, true},
                        {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}};
    for (const auto& [signal, anotherThread] : rows)
    {
        const std::string how = !signal
                                    ? "no signal"
                                    : std::string(anotherThread ? "taken by another thread" : "one thread") +
                                          ", " + strsignal(signal);
        test::TempFolder folder;
        const Stood stood(folder);
        test::HandedListener handed;
        test::Pipe signalled;
        ASSERT_TRUE(signalled.Open(O_NONBLOCK));
        const pid_t child = ForkCommand(
            stood, anotherThread,
            [&](MadeByCommand&)
            {
                if (!WriteModel(stood))
                    _exit(4);
                // The first removal on the way out: the file the model replaced.
                if (signal)
                    HandCallsToParent(__NR_unlinkat, handed);
            },
            [&]
            {
                // A way out that dropped nothing was never held, nor signalled.
                char byte = 0;
                if (!signal || read(signalled.read.Get(), &byte, 1) != 1)
                    _exit(signal ? 8 : 0);
                for (;;)
                    pause();
            });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        bool held = false;
        if (signal)
            held = HoldAHandedCall(
                child, handed, [] { return true; },
                [&]
                {
                    ASSERT_EQ(write(signalled.write.Get(), "s", 1), 1) << how;
                    ASSERT_EQ(kill(child, signal), 0) << how;
                    if (!anotherThread)
                        return;
                    EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
                    std::this_thread::sleep_for(test::kPastABoundedWait);
                });
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_EQ(held, signal != 0) << how;
        EXPECT_TRUE(signal ? SignalledBy(status, signal) : WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << how << ": " << status;
        EXPECT_EQ(Content(stood.model), "new model") << how;
        EXPECT_EQ(test::NamesIn(stood.unit), (std::vector<std::string>{kLog, kModel})) << how;
        if (!signal)
        {
            EXPECT_NE(Content(stood.log), "old log") << how;
        }
    }
}

// A command done as a signal comes while it drops what it replaced (the dropping thread held, the
// signal taken by another thread): marked done before it dropped anything, it ignores the signal and
// ends with its status, its new model and whole log in place, nothing else.
TEST(MadeByCommandKept, ADoneCommandDroppingWhatItReplacedIgnoresASignalMeanwhile)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string how = strsignal(signal);
        test::TempFolder folder;
        const Stood stood(folder);
        test::HandedListener handed;
        const pid_t child = ForkCommand(stood, true,
                                        [&](MadeByCommand& made)
                                        {
                                            if (!WriteModel(stood) || Plat::ShutdownLogger(0) != 0)
                                                _exit(4);
                                            HandCallsToParent(__NR_unlinkat, handed);
                                            made.Done();
                                            _exit(0);
                                        });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        const bool held = HoldAHandedCall(
            child, handed, [] { return true; },
            [&]
            {
                ASSERT_EQ(kill(child, signal), 0) << how;
                EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << how;
            });
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(held) << how;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
        EXPECT_EQ(Content(stood.model), "new model") << how;
        EXPECT_NE(Content(stood.log).find("Application closed without errors"), std::string::npos) << how;
        EXPECT_EQ(test::NamesIn(stood.unit), (std::vector<std::string>{kLog, kModel})) << how;
    }
}

// On a disk that cannot exchange names (the system refuses the exchange, as a FAT disk through FUSE
// does), the model's rename is the point past which the command is done. Where that rename fails,
// the mark is taken back: a later signal ends the command, the files that stood are back, and no line
// says the model was put in place. Where it succeeds, each later signal is ignored, said once in one
// line naming the model.
TEST(MadeByCommandKept, ARenameThatCannotExchangeIsThePointOfDoneOnlyWhereItSucceeds)
{
    for (bool renameFails : {true, false})
    {
        const std::string how = renameFails ? "the rename fails" : "the rename succeeds";
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        test::Pipe ready, go;
        const pid_t child = test::ForkTalking(ready, go, {SIGINT, SIGTERM});
        ASSERT_GE(child, 0) << how;
        if (child == 0)
        {
            SayInto(notice);
            MadeByCommand made(stood.unit + "/");
            BeginCommand(made, stood);
#ifdef __NR_rename
            constexpr unsigned kRename = __NR_rename;
#else
            constexpr unsigned kRename = __NR_renameat;
#endif
            const unsigned plain =
                renameFails ? SECCOMP_RET_ERRNO | (unsigned(EIO) & SECCOMP_RET_DATA) : SECCOMP_RET_ALLOW;
            // On a thread of its own, which alone meets the refusals: the put-back renames.
            bool placed = false;
            std::thread(
                [&]
                {
                    std::vector<sock_filter> program = test::CallFilter({
                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
                        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
                        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(EINVAL) & SECCOMP_RET_DATA)),
                        BPF_STMT(BPF_RET | BPF_K, plain),
                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRename, 0, 7),
                        BPF_STMT(BPF_RET | BPF_K, plain),
                    });
                    const std::vector<sock_filter> end = test::WithinOneFolderPassesElse(plain);
                    program.insert(program.end(), end.begin(), end.end());
                    if (test::SetCallFilter(program, 0) != 0)
                        _exit(kNoHold);
                    placed = WriteModel(stood);
                })
                .join();
            char byte = 0;
            if (write(ready.write.Get(), placed ? "p" : "n", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                _exit(4);
            if (Plat::ShutdownLogger(0) != 0)
                _exit(5);
            made.Done();
            _exit(placed ? 0 : 6);
        }
        test::ScopedChild owned(child);
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
        EXPECT_EQ(byte, renameFails ? 'n' : 'p') << how;
        ASSERT_EQ(kill(child, SIGINT), 0) << how;
        if (!renameFails)
        {
            ASSERT_EQ(kill(child, SIGTERM), 0) << how;
        }
        // Sent once the signals were taken and acted on.
        EXPECT_TRUE(test::WaitFor(
            [&] { return renameFails ? test::UndoingOrEnded(child) : test::SignalTakenOrEnded(child); }))
            << how;
        (void)!write(go.write.Get(), "g", 1);
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test refuse a call here";
        const std::string said = test::ReadProcessFile(notice);
        const std::string line = "'" + stood.model + "' was put in place whole before the signal came";
        if (renameFails)
        {
            EXPECT_TRUE(SignalledBy(status, SIGINT)) << how << ": " << status;
            EXPECT_EQ(said.find(line), std::string::npos) << how << ": " << said;
            stood.ExpectBack(how);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
        const size_t first = said.find(line);
        EXPECT_NE(first, std::string::npos) << how << ": " << said;
        EXPECT_EQ(said.find(line, first + 1), std::string::npos) << how << ": said more than once: " << said;
        EXPECT_EQ(Content(stood.model), "new model") << how;
        EXPECT_EQ(test::NamesIn(stood.unit), (std::vector<std::string>{kLog, kModel})) << how;
    }
}

// A crash before the command is done (another thread's, as the command's thread is held just after
// the names of its model were exchanged) waits for the rename in flight and puts back the very model
// and log that stood before its report, the watchdog of the report armed only then (its bound here
// shorter than the hold); the process ends as crashed.
TEST(MadeByCommandKept, ACrashBeforeTheCommandIsDonePutsBackWhatItReplaced)
{
    test::TempFolder folder;
    const Stood stood(folder);
    const std::string notice = folder.File("notice");
    test::Pipe crash;
    ASSERT_TRUE(crash.Open());
    test::HandedListener handed;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        test::CrashesAsATool(folder.Path(), notice);
        // The crash's watchdog 3 s after it is armed.
        CrashReportSetWriteSeconds(1);
        CrashReportInstallFilter();
        const int word = crash.read.Get();
        std::thread(
            [word]
            {
                char byte = 0;
                if (read(word, &byte, 1) == 1)
                    raise(SIGSEGV);
            })
            .detach();
        MadeByCommand made(stood.unit + "/");
        BeginCommand(made, stood);
        HandCallsToParent(__NR_fcntl, handed);
        WriteModel(stood);
        for (;;)
            pause();
    }
    test::ScopedChild owned(child);
    const bool held = HoldAHandedCall(
        child, handed, [&] { return Content(stood.model) == "new model"; },
        [&]
        {
            ASSERT_EQ(write(crash.write.Get(), "c", 1), 1);
            std::this_thread::sleep_for(test::kPastABoundedWait + std::chrono::seconds(1));
        });
    if (!EndedCrashed(owned, held, notice))
        GTEST_SKIP() << "the system lets no test hold a call here";
    EXPECT_EQ(test::VeryFileAt(stood.model), stood.modelBefore);
    EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore);
    std::vector<std::string> names = test::NamesIn(stood.unit);
    EXPECT_EQ(names, stood.namesBefore);
}

// A crash that meets a command where what it replaced is at stake: on the writing thread itself,
// held just after the names of its model were exchanged (its own rename, which it will never record,
// told by what stands at the names), or on another thread as an ending signal's put-back is held (the
// put-back given the bound to finish). Either way the model and log that stood are back before the
// report, and the process ends as crashed.
TEST(MadeByCommandKept, ACrashOnTheRenamingThreadOrDuringAPutBackPutsBackWhatItReplaced)
{
    for (bool duringPutBack : {false, true})
    {
        const std::string how = duringPutBack ? "during an ending's put-back" : "on the renaming thread";
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        test::HandedListener handed;
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0) << how;
        if (child == 0)
        {
            test::CrashesAsATool(folder.Path(), notice);
            CrashReportInstallFilter();
            MadeByCommand made(stood.unit + "/");
            BeginCommand(made, stood);
            if (!duringPutBack)
            {
                // The first call once the names are exchanged: the folder kept open for the file kept.
                HandCallsToParent(__NR_fcntl, handed);
                WriteModel(stood);
            }
            else
            {
                if (!WriteModel(stood))
                    _exit(4);
                // Every thread's renames from now on: the put-back's.
                if (!handed.Give(test::NotifyAtCall(__NR_renameat, true)))
                    _exit(kNoHold);
                kill(getpid(), SIGINT);
            }
            for (;;)
                pause();
        }
        test::ScopedChild owned(child);
        const bool held = HoldAHandedCall(
            child, handed, [&] { return Content(stood.model) == "new model"; },
            [&]
            {
                ASSERT_EQ(syscall(SYS_tgkill, child, child, SIGSEGV), 0) << how;
                // The put-back held a while on: the crash waits for it within the bound.
                if (duringPutBack)
                    std::this_thread::sleep_for(test::kPastABoundedWait);
            });
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(held) << how;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << how << ": " << status;
        const std::string said = test::ReadProcessFile(notice);
        EXPECT_NE(said.find(") crashed: SIGSEGV"), std::string::npos) << how << ": " << said;
        stood.ExpectBack(how);
    }
}

namespace
{
// The name of the thread `thread` of the process `pid`.
std::string ThreadName(pid_t pid, pid_t thread)
{
    std::string name =
        test::ReadProcessFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Lets the calls the child hands over go on until it ends, but for the first one that `pick` picks,
// held for good (the disk stops answering) once `atHold` has run (which must not wait for the child:
// the calls it makes meanwhile are let go on here), and with it, where `everyPicked`, each later one
// `pick` picks; whether one was held.
bool HoldACallForGood(pid_t child, test::HandedListener& handed,
                      const std::function<bool(const seccomp_notif&)>& pick,
                      const std::function<void()>& atHold, bool everyPicked = false)
{
    const int ended = int(syscall(SYS_pidfd_open, child, 0));
    const int listener = handed.Take();
    bool held = false;
    uint64_t heldCall = 0;
    // A child that never ends (an ending that waits for its disk) is ended past the event bound, so
    // that the test says so rather than wait for good.
    std::thread bound(
        [ended, child]
        {
            pollfd end = {ended, POLLIN, 0};
            if (ended >= 0 && poll(&end, 1, int(test::kEventBoundMs)) == 0)
                kill(child, SIGKILL);
        });
    if (listener >= 0)
        test::LetCallsGoOn(
            listener, ended,
            [&](const seccomp_notif& call, const std::string&)
            {
                if (held || !pick(call))
                    return;
                held = true;
                heldCall = call.id;
                atHold();
            },
            [&](const seccomp_notif& call)
            { return held && (call.id == heldCall || (everyPicked && pick(call))); });
    if (listener >= 0)
        close(listener);
    if (listener < 0)
        kill(child, SIGKILL);
    bound.join();
    if (ended >= 0)
        close(ended);
    return held;
}

// In a child: a tool whose crash is reported within a second, whose command rewrites the model that
// stands; `then` runs with the command once the model is in place, and the child waits for its end.
[[noreturn]] void RewriteInACrashingTool(const test::TempFolder& folder, const Stood& stood,
                                         const std::string& notice,
                                         const std::function<void(MadeByCommand&)>& then)
{
    test::CrashesAsATool(folder.Path(), notice);
    CrashReportSetWriteSeconds(1);
    CrashReportInstallFilter();
    MadeByCommand made(stood.unit + "/");
    BeginCommand(made, stood);
    if (!WriteModel(stood))
        _exit(4);
    then(made);
    for (;;)
        pause();
}

// The names in the unit that begin with `name`'s and are not it: the files a command kept.
std::vector<std::string> KeptBeside(const Stood& stood, const std::string& name)
{
    std::vector<std::string> kept;
    for (const std::string& entry : test::NamesIn(stood.unit))
        if (entry.starts_with(name + ".~es-"))
            kept.push_back(stood.unit + "/" + entry);
    return kept;
}
} // namespace

// A command whose put-back never settles (its first rename, or its first look at a name, held for
// good: a disk that stops answering), ended by a second ending signal, the time limit or a crash: the
// process ends within the bound all the same, having said for the model and the log where the file
// that stood is (the model's put-back under way: at its kept name or back at its own; the log's not
// begun: at its kept name).
TEST(MadeByCommandKept, AnEndingWhosePutBackNeverAnswersEndsWithinTheBoundSayingWhereEachFileIs)
{
    enum How
    {
        SecondSignal,
        TimeLimit,
        Crash
    };
    for (How ending : {SecondSignal, TimeLimit, Crash})
        for (long call : {long(__NR_renameat), long(__NR_newfstatat)})
        {
            const std::string how = std::string(ending == SecondSignal ? "a second ending signal"
                                                : ending == TimeLimit  ? "the time limit"
                                                                       : "a crash") +
                                    (call == __NR_renameat ? ", its rename held" : ", its look held");
            test::TempFolder folder;
            const Stood stood(folder);
            const std::string notice = folder.File("notice");
            test::Pipe go;
            ASSERT_TRUE(go.Open());
            test::HandedListener handed;
            const pid_t child = test::Fork();
            ASSERT_GE(child, 0) << how;
            if (child == 0)
                RewriteInACrashingTool(folder, stood, notice,
                                       [&](MadeByCommand&)
                                       {
                                           // Every thread's calls from now on: the put-back's, whichever
                                           // thread makes it.
                                           if (!handed.Give(test::NotifyAtCall(call, true)))
                                               _exit(kNoHold);
                                           char byte = 0;
                                           if (read(go.read.Get(), &byte, 1) != 1)
                                               _exit(5);
                                           if (ending == SecondSignal)
                                               kill(getpid(), SIGINT);
                                           else if (ending == TimeLimit)
                                           {
                                               OSFile::RemoveOpenTemporaries();
                                               _exit(9);
                                           }
                                           else
                                               raise(SIGSEGV);
                                       });
            test::ScopedChild owned(child);
            ASSERT_EQ(write(go.write.Get(), "g", 1), 1) << how;
            const test::BoundMargin margin;
            auto held = std::chrono::steady_clock::now(), ended = held;
            const bool wasHeld = HoldACallForGood(
                child, handed,
                [&](const seccomp_notif& seen)
                {
                    // The put-back's: of the undoing thread, or of the crashing one.
                    return ending == Crash ? pid_t(seen.pid) == child
                                           : ThreadName(child, pid_t(seen.pid)) == "es-undoing";
                },
                [&]
                {
                    held = std::chrono::steady_clock::now();
                    if (ending == SecondSignal)
                    {
                        EXPECT_EQ(kill(child, SIGTERM), 0) << how;
                    }
                });
            // The calls are let go on until the child has ended.
            ended = std::chrono::steady_clock::now();
            int status = 0;
            ASSERT_TRUE(owned.Wait(status)) << how;
            if (NoHold(status))
                GTEST_SKIP() << "the system lets no test hold a call here";
            ASSERT_TRUE(wasHeld) << how << ": " << status;
            // A crash's: its put-back's bound, then its report's (the writer's bound, 1 s here).
            const auto bound = ending == Crash ? test::CrashBound(1) : test::kEndingBound;
            ExpectEndedWithin(margin, held, ended, bound, how);
            if (ending == SecondSignal)
            {
                EXPECT_TRUE(SignalledBy(status, SIGINT)) << how << ": " << status;
            }
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (ending == TimeLimit ? 9 : 1))
                    << how << ": " << status;
            // The new files at the names, those that stood at their kept names, as said.
            const std::vector<std::string> keptModel = KeptBeside(stood, kModel),
                                           keptLog = KeptBeside(stood, kLog);
            ASSERT_EQ(keptModel.size(), 1u) << how;
            ASSERT_EQ(keptLog.size(), 1u) << how;
            EXPECT_EQ(test::VeryFileAt(keptModel[0]), stood.modelBefore) << how;
            EXPECT_EQ(test::VeryFileAt(keptLog[0]), stood.logBefore) << how;
            EXPECT_EQ(Content(stood.model), "new model") << how;
            const std::string said = test::ReadProcessFile(notice);
            const std::string within =
                "' was not put back within " + std::to_string(OSFile::EndingBoundSeconds) + " s: ";
            EXPECT_NE(said.find("'" + stood.model + within +
                                "its put-back was under way, so the file that stood is either at '" +
                                keptModel[0] + "' or back at '" + stood.model + "'."),
                      std::string::npos)
                << how << ": " << said;
            EXPECT_NE(said.find("'" + stood.log + within + "the file that stood waits at '" + keptLog[0] +
                                "'; rename it back to restore it."),
                      std::string::npos)
                << how << ": " << said;
        }
}

namespace
{
// The thread of the process `pid` named `name`; 0 where none is.
pid_t ThreadNamed(pid_t pid, const std::string& name)
{
    for (const std::string& task : test::NamesIn("/proc/" + std::to_string(pid) + "/task"))
        if (ThreadName(pid, pid_t(std::atol(task.c_str()))) == name)
            return pid_t(std::atol(task.c_str()));
    return 0;
}
} // namespace

// A command done, dropping the files it replaced (its first drop, the model's, held for good), that
// crashes meanwhile on another thread: the crash finishes the drops, so that the finished command
// leaves its new model and log and nothing of what they replaced; but where another file has taken
// the name of the model kept meanwhile (a name anyone in the folder can write), that file stays.
TEST(MadeByCommandKept, ACrashWhileADoneCommandDropsWhatItReplacedFinishesTheDrops)
{
    for (bool planted : {false, true})
    {
        const std::string how = planted ? "another file at the name kept" : "nothing else";
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        test::HandedListener handed;
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0) << how;
        if (child == 0)
            RewriteInACrashingTool(folder, stood, notice,
                                   [&](MadeByCommand& made)
                                   {
                                       // This thread's calls alone: the drops'.
                                       HandCallsToParent(__NR_unlinkat, handed);
                                       made.Done();
                                   });
        test::ScopedChild owned(child);
        std::string keptModel, plantedFile;
        const bool held = HoldACallForGood(
            child, handed, [](const seccomp_notif&) { return true; },
            [&]
            {
                const std::vector<std::string> kept = KeptBeside(stood, kModel);
                EXPECT_EQ(kept.size(), 1u) << how;
                if (planted && kept.size() == 1)
                {
                    keptModel = kept[0];
                    WriteAsAnother(keptModel);
                    plantedFile = test::VeryFileAt(keptModel);
                }
                // The crash on the thread that takes the ending signals, which the hold does not reach.
                const pid_t other = ThreadNamed(child, "es-ending");
                EXPECT_NE(other, 0) << how;
                EXPECT_EQ(syscall(SYS_tgkill, child, other, SIGSEGV), 0) << how;
            });
        if (!EndedCrashed(owned, held, notice))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_EQ(Content(stood.model), "new model") << how;
        EXPECT_NE(test::VeryFileAt(stood.log), stood.logBefore) << how;
        if (!planted)
        {
            EXPECT_EQ(test::NamesIn(stood.unit), stood.namesBefore) << how;
            continue;
        }
        ASSERT_FALSE(keptModel.empty()) << how;
        EXPECT_EQ(test::VeryFileAt(keptModel), plantedFile) << how;
        EXPECT_EQ(Content(keptModel), "another's") << how;
        std::vector<std::string> names = stood.namesBefore;
        names.push_back(fs::path(keptModel).filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::NamesIn(stood.unit), names) << how;
    }
}

namespace
{
// How what comes once a command is done meets it.
enum class OnceDone
{
    SecondSignal, // Ctrl-C twice
    Termination,  // one SIGTERM
    TimeLimit,
    Crash, // on another thread, whose calls are held too
};

const char* OnceDoneName(OnceDone how)
{
    return how == OnceDone::SecondSignal  ? "two interrupts"
           : how == OnceDone::Termination ? "a termination"
           : how == OnceDone::TimeLimit   ? "the time limit"
                                          : "a crash";
}

// What the process says of a file a done command kept at `kept` in place of `name`: waiting there, or
// being removed.
std::string DoneLeaves(const std::string& name, const std::string& kept, bool underWay)
{
    return "'" + name + "' is the finished command's; the file it replaced " +
           (underWay ? "was being removed, so it is either gone or at '" : "waits at '") + kept +
           "': remove it when no longer needed.";
}
} // namespace

// A command done whose drops of what it replaced never answer (a share that stops answering just
// after its renames): a signal, the time limit or a crash that comes then ends the process within
// the bound with the command's own status, saying each file it replaced as the finished command's, to
// remove when no longer needed (never to put back over its work); the next write of the user names
// them so too.
TEST(MadeByCommandKept, WhatComesOnceACommandIsDoneEndsItWithinTheBoundSayingWhatItReplacedIsToGo)
{
    for (const OnceDone ending :
         {OnceDone::SecondSignal, OnceDone::Termination, OnceDone::TimeLimit, OnceDone::Crash})
    {
        const std::string how = OnceDoneName(ending);
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        const std::string limitLine = "the run did not end within its limit\n";
        test::Pipe go;
        ASSERT_TRUE(go.Open());
        test::HandedListener handed;
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0) << how;
        if (child == 0)
            RewriteInACrashingTool(folder, stood, notice,
                                   [&](MadeByCommand& made)
                                   {
                                       if (ending == OnceDone::TimeLimit)
                                           std::thread(
                                               [&]
                                               {
                                                   char byte = 0;
                                                   if (read(go.read.Get(), &byte, 1) == 1)
                                                       OSFile::RemoveOpenTemporaries(limitLine.c_str());
                                                   _exit(9);
                                               })
                                               .detach();
                                       // Every thread's removals from now on: the drops', and the
                                       // crash's.
                                       if (!handed.Give(test::NotifyAtCall(__NR_unlinkat, true)))
                                           _exit(kNoHold);
                                       made.Done();
                                       _exit(8);
                                   });
        test::ScopedChild owned(child);
        const test::BoundMargin margin;
        auto held = std::chrono::steady_clock::now();
        const bool wasHeld = HoldACallForGood(
            child, handed, [](const seccomp_notif&) { return true; },
            [&]
            {
                held = std::chrono::steady_clock::now();
                if (ending == OnceDone::SecondSignal)
                {
                    EXPECT_EQ(kill(child, SIGINT), 0) << how;
                    EXPECT_EQ(kill(child, SIGINT), 0) << how;
                }
                else if (ending == OnceDone::Termination)
                {
                    EXPECT_EQ(kill(child, SIGTERM), 0) << how;
                }
                else if (ending == OnceDone::TimeLimit)
                {
                    EXPECT_EQ(write(go.write.Get(), "g", 1), 1) << how;
                }
                else
                {
                    const pid_t other = ThreadNamed(child, "es-ending");
                    EXPECT_NE(other, 0) << how;
                    EXPECT_EQ(syscall(SYS_tgkill, child, other, SIGSEGV), 0) << how;
                }
            },
            true);
        const auto ended = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        ASSERT_TRUE(wasHeld) << how << ": " << status;
        // A crash's: the README's crash bound (the writer's bound 1 s here); the others' the ending's.
        ExpectEndedWithin(margin, held, ended,
                          ending == OnceDone::Crash ? test::CrashBound(1) : test::kEndingBound, how);
        // The command's status (done: 0), whatever came; a crash ends it as crashed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (ending == OnceDone::Crash ? 1 : 0))
            << how << ": " << status;
        // The command's files at the names, what they replaced at the kept names, as said.
        EXPECT_EQ(Content(stood.model), "new model") << how;
        EXPECT_NE(test::VeryFileAt(stood.log), stood.logBefore) << how;
        const std::vector<std::string> keptModel = KeptBeside(stood, kModel),
                                       keptLog = KeptBeside(stood, kLog);
        ASSERT_EQ(keptModel.size(), 1u) << how;
        ASSERT_EQ(keptLog.size(), 1u) << how;
        EXPECT_EQ(test::VeryFileAt(keptModel[0]), stood.modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(keptLog[0]), stood.logBefore) << how;
        const std::string said = test::ReadProcessFile(notice);
        // The model's drop was under way (on the command's thread, and the crash's too); the log's had
        // not begun.
        EXPECT_NE(said.find(DoneLeaves(stood.model, keptModel[0], true)), std::string::npos)
            << how << ": " << said;
        EXPECT_NE(said.find(DoneLeaves(stood.log, keptLog[0], false)), std::string::npos)
            << how << ": " << said;
        EXPECT_EQ(said.find("rename it back"), std::string::npos) << how << ": " << said;
        EXPECT_EQ(said.find(limitLine) != std::string::npos, ending == OnceDone::TimeLimit)
            << how << ": " << said;
        // The next write of the user (whose state folder the crashing tool's was) names them as the
        // finished command's, to remove.
        const std::string next = folder.File("next");
        ASSERT_TRUE(WriteBesideInAChild(stood, next, folder.File("state"))) << how;
        const std::string nextSaid = test::ReadProcessFile(next);
        for (const auto& [kept, stoodAt] :
             {std::pair(keptModel[0], stood.model), std::pair(keptLog[0], stood.log)})
            EXPECT_NE(
                nextSaid.find("'" + kept + "', of the user " + test::UserNamed(geteuid()) +
                              ", holds the file that stood at '" + stoodAt +
                              "' before a finished command replaced it: remove it when no longer needed."),
                std::string::npos)
                << how << ": " << nextSaid;
        EXPECT_EQ(nextSaid.find("rename it back"), std::string::npos) << how << ": " << nextSaid;
    }
}

// A command whose drops of what it replaced the disk refuses (its folder made read-only under it):
// done or failed with its new files whole, it says of each file it replaced that it could not be
// removed, naming it and why, and leaves it; the next write of the user names it as a finished
// command's, to remove.
TEST(MadeByCommandKept, ADropTheDiskRefusesIsSaidNamingTheFileLeftAndWhy)
{
    for (const bool done : {true, false})
    {
        const std::string how = done ? "done" : "failed with its new files whole";
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        const pid_t child = ForkCommand(
            stood, false,
            [&](MadeByCommand& made)
            {
                const int said = open(notice.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (said < 0 || dup2(said, STDERR_FILENO) < 0)
                    _exit(3);
                if (!WriteModel(stood) || Plat::ShutdownLogger(0) != 0)
                    _exit(4);
                const unsigned refuse = SECCOMP_RET_ERRNO | EROFS;
                if (test::SetCallFilter(test::CallFilter({
                                            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 1),
                                            BPF_STMT(BPF_RET | BPF_K, refuse),
                                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                        }),
                                        0) != 0)
                    _exit(kNoHold);
                if (done)
                    made.Done();
                else
                    made.Remove();
            });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test refuse a call here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
        EXPECT_EQ(Content(stood.model), "new model") << how;
        const std::vector<std::string> keptModel = KeptBeside(stood, kModel),
                                       keptLog = KeptBeside(stood, kLog);
        ASSERT_EQ(keptModel.size(), 1u) << how;
        ASSERT_EQ(keptLog.size(), 1u) << how;
        const std::string said = test::ReadProcessFile(notice);
        for (const auto& [kept, stoodAt] :
             {std::pair(keptModel[0], stood.model), std::pair(keptLog[0], stood.log)})
            EXPECT_NE(
                said.find(
                    "'" + kept + "', the file that stood at '" + stoodAt +
                    "', could not be removed (Read-only file system): remove it when no longer needed.\n"),
                std::string::npos)
                << how << ": " << said;
        const std::string next = folder.File("next");
        ASSERT_TRUE(WriteBesideInAChild(stood, next)) << how;
        const std::string nextSaid = test::ReadProcessFile(next);
        EXPECT_NE(nextSaid.find("'" + keptModel[0] + "', of the user " + test::UserNamed(geteuid()) +
                                ", holds the file that stood at '" + stood.model +
                                "' before a finished command replaced it: remove it when no longer needed."),
                  std::string::npos)
            << how << ": " << nextSaid;
    }
}

// A command killed outright once it replaced a model whose name holds bytes that act on a terminal (an
// escape sequence, a line feed, a byte of no character): the next write of its user names the file it
// kept with every such byte escaped, its line one line; another user's next write, which has no record
// of its own that proves the file kept, says nothing of it. Neither moves anything.
TEST(MadeByCommandKept, AKeptFileIsNamedByItsKeepersUserAloneWithItsNameEscaped)
{
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string unit = folder.File("unit"), name = "m\x1b[2J\nexport: forged \xff.sgm";
    ASSERT_TRUE(fs::create_directory(unit));
    ASSERT_EQ(chmod(unit.c_str(), 0777), 0);
    const std::string model = unit + "/" + name;
    folder.Write("unit/" + name, "old model");
    test::Pipe ready, go;
    const pid_t keeper = test::ForkTalking(ready, go, {SIGKILL});
    ASSERT_GE(keeper, 0);
    if (keeper == 0)
    {
        MadeByCommand made(unit + "/");
        made.Places(model);
        OSFileWholeWrite whole;
        OSFile::Handle written = OSFile::Open(model.c_str(), OSFile::Open_Write, false, false);
        char byte = 0;
        if (!written || OSFile::Write(written, "new model", 9) != 9 || !OSFile::Close(written) ||
            write(ready.write.Get(), "p", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
            _exit(4);
        for (;;)
            pause();
    }
    test::ScopedChild owned(keeper);
    char byte = 0;
    ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    const std::vector<std::string> kept = test::KeptBeside(unit, name);
    ASSERT_EQ(kept.size(), 1u);
    const std::string keptBefore = test::VeryFileAt(unit + "/" + kept[0]);
    std::vector<std::string> names = test::NamesIn(unit);
    // The next write into the unit, of `file`, in a child (which `become` makes another user's),
    // saying on stderr into `said`: what it said, or why it could not write.
    const std::string said = folder.File("said");
    folder.Write("said", "");
    ASSERT_EQ(chmod(said.c_str(), 0666), 0);
    const auto writeBeside = [&](const std::string& file)
    {
        const int to = open(said.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (to < 0 || dup2(to, STDERR_FILENO) < 0)
            return std::string("no notice: ") + strerror(errno);
        OSFileWholeWrite whole;
        OSFile::Handle other = OSFile::Open((unit + "/" + file).c_str(), OSFile::Open_Write, false, false);
        return std::string(other && OSFile::Write(other, "b", 1) == 1 && OSFile::Close(other) ? "placed"
                                                                                              : "not placed");
    };
    ASSERT_EQ(test::RunInChild([] { return true; }, [&] { return writeBeside("b.sgm"); }), "placed");
    names.push_back("b.sgm");
    const std::string told = test::ReadProcessFile(said);
    const std::string shownUnit = NameWithEscapes(unit);
    EXPECT_EQ(told,
              std::string(program_invocation_short_name) + ": '" + shownUnit + "/" +
                  NameWithEscapes(kept[0]) + "', of the user " + test::UserNamed(geteuid()) +
                  ", holds the file that stood at '" + shownUnit + "/" + NameWithEscapes(name) +
                  "' before a command that ended without putting it back replaced it: rename it back to "
                  "restore it, or remove it.\n");
    EXPECT_EQ(std::count(told.begin(), told.end(), '\x1b'), 0) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(Content(model), "new model");
    EXPECT_EQ(test::VeryFileAt(unit + "/" + kept[0]), keptBefore);

    // Another user's next write, with a state folder of its own (made here and handed over: the
    // folder it lies in lets others pass, not write): no record proves the file kept.
    if (test::WhyNoOtherUsers().empty())
    {
        const std::string state = folder.File("state");
        ASSERT_TRUE(fs::create_directory(state));
        ASSERT_EQ(chown(state.c_str(), test::kOtherUser, test::kOtherUser), 0);
        ASSERT_EQ(chmod(state.c_str(), 0700), 0);
        EXPECT_EQ(test::RunAsOtherUser(
                      [&]
                      {
                          if (setenv("XDG_STATE_HOME", state.c_str(), 1) != 0)
                              return std::string("no state folder: ") + strerror(errno);
                          return writeBeside("c.sgm");
                      }),
                  "placed");
        names.push_back("c.sgm");
        EXPECT_EQ(test::ReadProcessFile(said), "");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::NamesIn(unit), names);
    EXPECT_EQ(test::VeryFileAt(unit + "/" + kept[0]), keptBefore);
}

// A whole write whose temporary the system gives the very inode its name carries (a colleague removed
// the file it replaces just before it was made, and the disk gave its inode again), killed before
// it puts the file in place: the temporary left never looks like a file kept. It was made again under
// another inode, so the next write of the user takes it as the ended writer's temporary, saying
// nothing.
TEST(MadeByCommandKept, ATemporaryGivenTheInodeItsNameCarriesIsMadeAgainAndGoesWithItsWriter)
{
    test::TempFolder folder;
    const std::string unit = folder.File("unit"), model = unit + "/a.sgm";
    ASSERT_TRUE(fs::create_directory(unit));
    folder.Write("unit/a.sgm", "old model");
    const auto inodeAt = [](const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t stood = inodeAt(model);
    test::Pipe written;
    ASSERT_TRUE(written.Open());
    test::HandedListener handed;
    const pid_t writer = test::Fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        HandCallsToParent(__NR_openat, handed);
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(model.c_str(), OSFile::Open_Write, false, false);
        if (!file || OSFile::Write(file, "new model", 9) != 9 || write(written.write.Get(), "w", 1) != 1)
            _exit(4);
        for (;;)
            pause();
    }
    test::ScopedChild owned(writer);
    const int ended = int(syscall(SYS_pidfd_open, writer, 0));
    const int listener = handed.Take();
    bool removed = false;
    std::thread letGo(
        [&]
        {
            // The colleague removes the model as the temporary is about to be made.
            test::LetCallsGoOn(listener, ended,
                               [&](const seccomp_notif& call, const std::string&)
                               {
                                   const auto flags = int(call.data.args[2]);
                                   if (!removed && (flags & O_CREAT) && (flags & O_EXCL))
                                       removed = unlink(model.c_str()) == 0;
                               });
        });
    char byte = 0;
    const bool wrote = read(written.read.Get(), &byte, 1) == 1;
    EXPECT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    EXPECT_TRUE(owned.Wait(status));
    letGo.join();
    if (listener >= 0)
        close(listener);
    if (ended >= 0)
        close(ended);
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    ASSERT_TRUE(wrote) << status;
    ASSERT_TRUE(removed);
    const std::vector<std::string> left = test::NamesIn(unit);
    ASSERT_EQ(left.size(), 1u);
    // Whether the disk gave the inode again, the temporary left carries another than its own.
    const std::string carried = "-r" + std::to_string(stood) + ".tmp";
    EXPECT_TRUE(left[0].ends_with(carried)) << left[0];
    EXPECT_NE(inodeAt(unit + "/" + left[0]), stood) << left[0];

    const std::string said = folder.File("said");
    const pid_t next = test::Fork();
    if (next == 0)
    {
        const int to = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (to < 0 || dup2(to, STDERR_FILENO) < 0)
            _exit(3);
        OSFileWholeWrite whole;
        OSFile::Handle other = OSFile::Open((unit + "/b.sgm").c_str(), OSFile::Open_Write, false, false);
        _exit(other && OSFile::Write(other, "b", 1) == 1 && OSFile::Close(other) ? 0 : 7);
    }
    test::ScopedChild ownedNext(next);
    ASSERT_TRUE(ownedNext.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::NamesIn(unit), std::vector<std::string>{"b.sgm"});
    EXPECT_EQ(test::ReadProcessFile(said), "");
}

// A command ended by two ending signals as it makes its model's temporary (the creation held for
// good): the process ends within the bound, saying that the temporary may be left, and every name
// holds the file that stood.
TEST(MadeByCommandKept, TwoEndingSignalsAsTheTemporaryIsMadeEndWithinTheBoundNamingIt)
{
    test::TempFolder folder;
    const Stood stood(folder);
    const std::string notice = folder.File("notice");
    test::HandedListener handed;
    const pid_t child = ForkHandingRewrite(stood, notice, __NR_openat, handed);
    ASSERT_GE(child, 0);
    test::ScopedChild owned(child);
    std::string temporary;
    const test::BoundMargin margin;
    auto held = std::chrono::steady_clock::now();
    const bool wasHeld = HoldACallForGood(
        child, handed,
        [&](const seccomp_notif& seen)
        {
            // The temporary's creation: a new file, made only where no file has its name.
            const auto flags = int(seen.data.args[2]);
            return (flags & O_CREAT) && (flags & O_EXCL);
        },
        [&]
        {
            held = std::chrono::steady_clock::now();
            EXPECT_EQ(kill(child, SIGINT), 0);
            EXPECT_EQ(kill(child, SIGTERM), 0);
        });
    const auto ended = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    ASSERT_TRUE(wasHeld) << status;
    ExpectEndedWithin(margin, held, ended, test::kEndingBound, "two signals");
    EXPECT_TRUE(SignalledBy(status, SIGINT)) << status;
    stood.ExpectBack("the temporary's creation held");
    const std::string said = test::ReadProcessFile(notice);
    const std::string line = " s: the ended command made it, and it may be left.";
    const size_t at = said.find("'" + stood.model + ".~es-");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find("' was not removed within " + std::to_string(OSFile::EndingBoundSeconds) + line, at),
              std::string::npos)
        << said;
}

// The ending's claim against a write noting the file it put at its name: the steps of the two
// threads ordered by the ending's seams (support/EndingSeams.h).
namespace
{
// The model's name in the child, and how far the two threads have come.
std::string s_claimedModel;
std::atomic<int> s_claimStep{0};
enum ClaimStep
{
    Claim_None,
    Claim_EndingAtTheClaim, // the ending waited for the entry, found it unlocked, and is about to claim it
    Claim_WriterLocked,     // the write has locked the entry meanwhile
    Claim_Tried,            // the ending tried its claim with the entry locked
    Claim_WriterUnlocked,   // the write has let the entry go and returned
};
// How the command is ended (EndTheCommand).
enum ClaimEnding
{
    ClaimEnding_TwoSignals,
    ClaimEnding_TimeLimit,
};
std::atomic<int> s_claimEnding{ClaimEnding_TwoSignals};

const char* ClaimEndingName(int ending)
{
    return ending == ClaimEnding_TimeLimit ? "the time limit" : "two ending signals";
}

void StepOn(int from, int to)
{
    s_claimStep.compare_exchange_strong(from, to);
}

void WaitForStep(int step)
{
    if (!test::WaitFor([&] { return s_claimStep.load() >= step; }))
        _exit(8);
}

// In the child: ends its command by the time limit (on a thread of its own, which exits with 9 once
// the command is undone) or by an ending signal (SIGTERM: the second, the test's, comes later).
void EndTheCommand()
{
    if (s_claimEnding.load() != ClaimEnding_TimeLimit)
    {
        kill(getpid(), SIGTERM);
        return;
    }
    std::thread(
        []
        {
            OSFile::RemoveOpenTemporaries();
            _exit(9);
        })
        .detach();
}

bool EndedAsTheClaimEnding(int status, int ending)
{
    return ending == ClaimEnding_TimeLimit ? WIFEXITED(status) && WEXITSTATUS(status) == 9
                                           : SignalledBy(status, SIGTERM);
}

// Whether the call is the undoing's rename that puts back the file kept for `path`.
bool PutsBack(pid_t child, const seccomp_notif& call, const std::string& path)
{
    return call.data.nr == __NR_renameat && ThreadName(child, pid_t(call.pid)) == "es-undoing" &&
           test::TextInProcess(pid_t(call.pid), call.data.args[3]) == path;
}
} // namespace

// An ending that waited for the model's entry to be unlocked finds it locked again by the write that
// notes the file it put there, just before its claim, and unlocked again just after its claim failed
// (each thread's steps ordered by the seams): it waits for the entry and claims it before it goes on
// to any other, so that the model that stood is back though the log's put-back never answers (held
// for good: a disk that stops answering), whether two ending signals or the time limit end the
// command; the process ends within the bound saying where the log that stood waits.
TEST(MadeByCommandKept, TheEndingClaimsAnEntryLockedAgainBetweenItsWaitAndItsClaim)
{
    for (int ending : {ClaimEnding_TwoSignals, ClaimEnding_TimeLimit})
    {
        const std::string how = ClaimEndingName(ending);
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        test::HandedListener handed;
        const pid_t child =
            ForkCommand(stood, false,
                        [&](MadeByCommand&)
                        {
                            SayInto(notice);
                            // Every thread's renames from now on: the undoing's put-backs.
                            if (!handed.Give(test::NotifyAtCall(__NR_renameat, true)))
                                _exit(kNoHold);
                            s_claimedModel = stood.model;
                            s_claimEnding.store(ending);
                            test::EndingSeams seams;
                            seams.noteLocking = [](int, const char* name)
                            {
                                if (name != s_claimedModel || s_claimStep.load() != Claim_None)
                                    return;
                                EndTheCommand();
                                WaitForStep(Claim_EndingAtTheClaim);
                            };
                            seams.beforeClaim = [](int, const char* name)
                            {
                                if (name != s_claimedModel || s_claimStep.load() != Claim_None)
                                    return;
                                StepOn(Claim_None, Claim_EndingAtTheClaim);
                                WaitForStep(Claim_WriterLocked);
                            };
                            seams.noteLocked = [](int, const char* name)
                            {
                                if (name != s_claimedModel)
                                    return;
                                StepOn(Claim_EndingAtTheClaim, Claim_WriterLocked);
                                WaitForStep(Claim_Tried);
                            };
                            // The ending goes on from its claim once the write has let the entry go.
                            seams.claimTried = [](int, const char* name, bool)
                            {
                                if (name != s_claimedModel || s_claimStep.load() != Claim_WriterLocked)
                                    return;
                                StepOn(Claim_WriterLocked, Claim_Tried);
                                WaitForStep(Claim_WriterUnlocked);
                            };
                            test::SetEndingSeams(seams);
                            WriteModel(stood);
                            StepOn(Claim_Tried, Claim_WriterUnlocked);
                            for (;;)
                                pause();
                        });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        const bool held = HoldACallForGood(
            child, handed, [&](const seccomp_notif& call) { return PutsBack(child, call, stood.log); },
            [&]
            {
                if (ending == ClaimEnding_TwoSignals)
                {
                    EXPECT_EQ(kill(child, SIGINT), 0) << how;
                }
            });
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        EXPECT_TRUE(held) << how << ": " << status;
        EXPECT_TRUE(EndedAsTheClaimEnding(status, ending)) << how << ": " << status;
        const std::string said = test::ReadProcessFile(notice);
        EXPECT_EQ(test::VeryFileAt(stood.model), stood.modelBefore) << how << ": " << said;
        const std::vector<std::string> keptLog = KeptBeside(stood, kLog);
        ASSERT_EQ(keptLog.size(), 1u) << how << ": " << said;
        EXPECT_EQ(test::VeryFileAt(keptLog[0]), stood.logBefore) << how;
        EXPECT_NE(said.find("'" + stood.log + "' was not put back within " +
                            std::to_string(OSFile::EndingBoundSeconds) + " s"),
                  std::string::npos)
            << how << ": " << said;
        EXPECT_EQ(said.find("'" + stood.model + "' was not"), std::string::npos) << how << ": " << said;
    }
}

// An ending whose share of the bound for what other threads hold runs out while the write that
// notes the model's file holds its entry (locked from before the ending began, let go only once the
// ending has passed it by): the ending waits for it again until the bound itself, and puts back the
// model that stood once it is let go, whether two ending signals or the time limit end the command.
TEST(MadeByCommandKept, AnEntryLetGoPastTheUndoingsShareOfTheBoundIsUndoneWithinTheBound)
{
    for (int ending : {ClaimEnding_TwoSignals, ClaimEnding_TimeLimit})
    {
        const std::string how = ClaimEndingName(ending);
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice");
        const pid_t child = ForkCommand(stood, false,
                                        [&](MadeByCommand&)
                                        {
                                            SayInto(notice);
                                            s_claimedModel = stood.model;
                                            s_claimEnding.store(ending);
                                            test::EndingSeams seams;
                                            seams.noteLocked = [](int, const char* name)
                                            {
                                                if (name != s_claimedModel)
                                                    return;
                                                EndTheCommand();
                                                if (s_claimEnding.load() == ClaimEnding_TwoSignals)
                                                    kill(getpid(), SIGINT);
                                                WaitForStep(Claim_Tried);
                                            };
                                            // The entry is still locked: the ending passes it by for now.
                                            seams.claimTried = [](int, const char* name, bool)
                                            {
                                                if (name == s_claimedModel)
                                                    StepOn(Claim_None, Claim_Tried);
                                            };
                                            test::SetEndingSeams(seams);
                                            WriteModel(stood);
                                            for (;;)
                                                pause();
                                        });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        const std::string said = test::ReadProcessFile(notice);
        // Two signals sent together: the ending is that of whichever the ending thread took first.
        EXPECT_TRUE(ending == ClaimEnding_TimeLimit
                        ? EndedAsTheClaimEnding(status, ending)
                        : SignalledBy(status, SIGTERM) || SignalledBy(status, SIGINT))
            << how << ": " << status << ": " << said;
        stood.ExpectBack(how + ": " + said);
        EXPECT_EQ(said, "") << how;
    }
}

namespace
{
// In the test, of the child `child` (forked by ForkCommand) that hands every thread's prctl over on `handed`
// and says on `ready` that its command's thread is where the ending is to meet it: sends the ending signal,
// holds the undoing thread as it begins (the ending begun), tells the child on `go` to go on, and lets the
// undoing go once the command's thread waits for the end, having given way; then waits for the child's end,
// its status in `status`.
void EndAsTheCommandGivesWay(pid_t child, test::HandedListener& handed, test::Pipe& ready, test::Pipe& go,
                             int& status)
{
    test::ScopedChild owned(child);
    ready.write.Close();
    go.read.Close();
    const int listener = handed.Take();
    const auto undoing = [&](const seccomp_notif& call) { return test::BeginsItsEnding(call, child); };
    {
        test::HeldCalls calls(listener, undoing);
        char byte = 0;
        if (listener >= 0)
        {
            ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
            ASSERT_EQ(kill(child, SIGINT), 0);
            pid_t held = 0;
            ASSERT_TRUE(
                test::WaitFor([&] { return (held = calls.Held(undoing)) != 0 || test::HasGone(child); }));
            ASSERT_EQ(owned.Tell(go.write.Get(), 'g'), "");
            // The command's thread waits for the end, having given way.
            EXPECT_TRUE(test::WaitFor([&] { return test::CallAsleepIn(child) == test::kPauseCall; }));
            calls.LetGo(held);
        }
        const bool ended = test::WaitFor([&] { return test::HasGone(child); });
        EXPECT_TRUE(ended) << "the ending waits for a thread that gave way to it";
        if (!ended)
            kill(child, SIGKILL);
    }
    ASSERT_TRUE(owned.Wait(status));
}

std::string s_givenUpName;
int s_givenUpClaims = -1;
} // namespace

// A thread that enters a scope of making once the ending has begun (the undoing thread held as it
// starts, the command's thread let go into its write then) gives way for good: it no longer counts
// as making, so the ending, which waits for every scope of making, goes on and puts back what stood;
// the process ends by the signal.
TEST(MadeByCommandKept, AThreadThatFindsTheEndingBegunGivesWayAndIsNotWaitedFor)
{
    test::TempFolder folder;
    const Stood stood(folder);
    test::HandedListener handed;
    test::Pipe ready, go;
    ASSERT_TRUE(ready.Open());
    ASSERT_TRUE(go.Open());
    const pid_t child =
        ForkCommand(stood, false,
                    [&](MadeByCommand&)
                    {
                        // Every thread's, the undoing's to come included.
                        if (!handed.Give(test::NotifyAtCall(__NR_prctl, true)))
                            _exit(kNoHold);
                        char byte = 0;
                        if (write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                            _exit(4);
                        WriteModel(stood);
                        for (;;)
                            pause();
                    });
    ASSERT_GE(child, 0);
    int status = 0;
    EndAsTheCommandGivesWay(child, handed, ready, go, status);
    if (HasFatalFailure())
        return;
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    EXPECT_TRUE(SignalledBy(status, SIGINT)) << status;
    stood.ExpectBack("the thread gave way");
}

// A thread that gives way to the ending while it holds an entry locked (a file it is making, entered
// before it is made: the ending began as it made it, and it met the ending as its write began) lets
// the entry go as it gives way: the ending, let go once the thread waits for the end, claims it at
// its first try instead of waiting for a thread that will never let it go. Each claim the ending
// tries at that entry is told to the test (the seams), as 'c' where it claimed it, else 'p'.
TEST(MadeByCommandKept, AThreadThatGivesWayWhileItMakesAFileLetsItsEntryGoToTheEnding)
{
    test::TempFolder folder;
    const Stood stood(folder);
    test::HandedListener handed;
    test::Pipe ready, go, claims;
    ASSERT_TRUE(ready.Open());
    ASSERT_TRUE(go.Open());
    ASSERT_TRUE(claims.Open());
    const pid_t child = ForkCommand(stood, false,
                                    [&](MadeByCommand&)
                                    {
                                        // Every thread's, the undoing's to come included.
                                        if (!handed.Give(test::NotifyAtCall(__NR_prctl, true)))
                                            _exit(kNoHold);
                                        s_givenUpName = stood.unit + "/made";
                                        s_givenUpClaims = claims.write.Get();
                                        test::EndingSeams seams;
                                        seams.claimTried = [](int, const char* name, bool claimed)
                                        {
                                            if (name == s_givenUpName)
                                                (void)!write(s_givenUpClaims, claimed ? "c" : "p", 1);
                                        };
                                        test::SetEndingSeams(seams);
                                        OSFile::MadeAtEnd(s_givenUpName,
                                                          [&](struct stat&)
                                                          {
                                                              char byte = 0;
                                                              if (write(ready.write.Get(), "r", 1) != 1 ||
                                                                  read(go.read.Get(), &byte, 1) != 1)
                                                                  _exit(4);
                                                              // The write's scope of making gives way to the
                                                              // ending begun.
                                                              WriteModel(stood);
                                                              _exit(5);
                                                              return false;
                                                          });
                                        _exit(6);
                                    });
    ASSERT_GE(child, 0);
    claims.write.Close();
    int status = 0;
    EndAsTheCommandGivesWay(child, handed, ready, go, status);
    if (HasFatalFailure())
        return;
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    EXPECT_TRUE(SignalledBy(status, SIGINT)) << status;
    std::string tried;
    char got[16];
    for (ssize_t n; (n = read(claims.read.Get(), got, sizeof got)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            tried.append(got, size_t(n));
    ASSERT_FALSE(tried.empty()) << "the ending never tried to claim the entry";
    EXPECT_EQ(tried[0], 'c') << "the ending's claims of the entry the thread held as it gave way: " << tried;
    stood.ExpectBack("the thread gave way as it made a file");
}

namespace
{
// The records' folder of the user whose state folder is `state`.
std::string RecordsIn(const std::string& state)
{
    return state + "/ember-siege/kept";
}

bool ARecordSaysDone(const std::string& state)
{
    const std::vector<std::string> names = test::NamesIn(RecordsIn(state));
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.ends_with(".done"); });
}

// The line the next write says of a file a finished command kept at `kept` in place of `stood`.
std::string FinishedLine(const std::string& kept, const std::string& stood)
{
    return "'" + kept + "', of the user " + test::UserNamed(geteuid()) + ", holds the file that stood at '" +
           stood + "' before a finished command replaced it: remove it when no longer needed.";
}
} // namespace

// A command done whose calls stop answering once one of its records says done (a home folder on a
// share that stalls as the records are marked, or as the first file replaced is dropped), ended then
// by two interrupts, a termination, the time limit or kill -9: its records say finished of every file
// it replaced, or of none. Ended within the bound with its own status, it says so of each, and the
// user's next write names each as a finished command's, never as one to put back.
TEST(MadeByCommandKept, WhatEndsADoneCommandAsItsRecordsAreMarkedLeavesThemAllSayingFinished)
{
    enum class Ending
    {
        Interrupts,
        Termination,
        TimeLimit,
        Kill,
    };
    for (const auto& [ending, what] :
         {std::pair(Ending::Interrupts, "two interrupts"), std::pair(Ending::Termination, "a termination"),
          std::pair(Ending::TimeLimit, "the time limit"), std::pair(Ending::Kill, "kill -9")})
    {
        const std::string how = what;
        const test::BoundMargin margin;
        test::TempFolder folder;
        const Stood stood(folder);
        const std::string notice = folder.File("notice"), state = folder.File("state");
        test::Pipe go;
        ASSERT_TRUE(go.Open());
        test::HandedListener handed;
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0) << how;
        if (child == 0)
        {
            test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            OSFile::ToolEndsWithItsCommand();
            if (setenv("XDG_STATE_HOME", state.c_str(), 1) != 0)
                _exit(3);
            SayInto(notice);
            MadeByCommand made(stood.unit + "/");
            BeginCommand(made, stood);
            if (!WriteModel(stood))
                _exit(4);
            std::thread(
                [&]
                {
                    char byte = 0;
                    if (read(go.read.Get(), &byte, 1) == 1)
                        OSFile::RemoveOpenTemporaries();
                    _exit(9);
                })
                .detach();
            // This thread's calls that make, rename or remove a name: the marks' and the drops'.
            if (!handed.Give(
                    test::NotifyAtCalls({__NR_openat, __NR_renameat, __NR_renameat2, __NR_unlinkat})))
                _exit(kNoHold);
            made.Done();
            _exit(8);
        }
        test::ScopedChild owned(child);
        auto held = std::chrono::steady_clock::now();
        const bool wasHeld = HoldACallForGood(
            child, handed, [&](const seccomp_notif&) { return ARecordSaysDone(state); },
            [&]
            {
                held = std::chrono::steady_clock::now();
                if (ending == Ending::Interrupts)
                {
                    EXPECT_EQ(kill(child, SIGINT), 0) << how;
                    EXPECT_EQ(kill(child, SIGINT), 0) << how;
                }
                else if (ending == Ending::Termination)
                    EXPECT_EQ(kill(child, SIGTERM), 0) << how;
                else if (ending == Ending::TimeLimit)
                    EXPECT_EQ(write(go.write.Get(), "g", 1), 1) << how;
                else
                    EXPECT_EQ(kill(child, SIGKILL), 0) << how;
            });
        const auto ended = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        if (NoHold(status))
            GTEST_SKIP() << "the system lets no test hold a call here";
        ASSERT_TRUE(wasHeld) << how << ": " << status;
        const std::string said = test::ReadProcessFile(notice);
        if (ending == Ending::Kill)
            EXPECT_TRUE(SignalledBy(status, SIGKILL)) << how << ": " << status;
        else
        {
            ExpectEndedWithin(margin, held, ended, test::kEndingBound, how);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
            EXPECT_EQ(test::Occurrences(said, "is the finished command's"), 2u) << how << ": " << said;
        }
        EXPECT_EQ(said.find("rename it back"), std::string::npos) << how << ": " << said;
        EXPECT_EQ(Content(stood.model), "new model") << how;
        const std::string next = folder.File("next");
        ASSERT_TRUE(WriteBesideInAChild(stood, next, state)) << how;
        const std::string nextSaid = test::ReadProcessFile(next);
        size_t kept = 0;
        for (const auto& [name, stoodAt] : {std::pair(kModel, stood.model), std::pair(kLog, stood.log)})
            for (const std::string& file : KeptBeside(stood, name))
            {
                ++kept;
                EXPECT_EQ(test::Occurrences(nextSaid, FinishedLine(file, stoodAt)), 1u)
                    << how << ": " << nextSaid;
            }
        EXPECT_GE(kept, 1u) << how;
        EXPECT_EQ(nextSaid.find("rename it back"), std::string::npos) << how << ": " << nextSaid;
    }
}

// A record of a file kept in a folder whose disk no longer answers (a share whose server stopped: here
// every look at that folder is held for good), left by a command killed outright: a rewrite of a model
// on another disk, by another process of the user, keeps what it replaces, puts its model in place and
// ends, never looking into that folder.
TEST(MadeByCommandKept, AStaleRecordOnADiskThatDoesNotAnswerHoldsNoRewriteElsewhere)
{
    test::TempFolder far, near;
    const Stood behind(far), local(near);
    test::Pipe go;
    bool placed = false;
    {
        const pid_t keeper = ForkKeeper(behind, SIGINT, go, placed);
        ASSERT_GE(keeper, 0);
        test::ScopedChild owned(keeper);
        ASSERT_TRUE(placed);
        ASSERT_EQ(kill(keeper, SIGKILL), 0);
        ASSERT_TRUE(owned.Wait());
    }
    ASSERT_EQ(test::KeptBeside(behind.unit, kModel).size(), 1u);
    test::HandedListener handed;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        if (!handed.Give(test::NotifyAtCalls({__NR_openat, __NR_newfstatat, __NR_statx}, true)))
            _exit(kNoHold);
        {
            MadeByCommand made(local.unit + "/");
            BeginCommand(made, local);
            if (!WriteModel(local))
                _exit(4);
            made.Done();
        }
        _exit(0);
    }
    test::ScopedChild owned(child);
    const auto behindTheDisk = [&](const seccomp_notif& call)
    { return test::TextInProcess(pid_t(call.pid), call.data.args[1]).starts_with(far.Path()); };
    const bool looked = HoldACallForGood(
        child, handed, behindTheDisk, [] {}, true);
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    EXPECT_FALSE(looked);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Content(local.model), "new model");
    EXPECT_EQ(test::KeptBeside(local.unit, kModel), std::vector<std::string>{});
}


namespace
{
// A signal's handler that lets the call it cuts short fail with EINTR, as the crash's put-back alarm
// does in whichever thread it meets.
void CutsACallShort(int) {}

// The listener of the calls a forked child hands over; none, with a failure added unless the system
// refused the child its filter (it then exits with status 3), where it handed none.
test::Descriptor ListenerHanded(test::HandedListener& handed, const test::ScopedChild& owned)
{
    test::Descriptor listener(handed.Take());
    if (!listener)
    {
        EXPECT_EQ(owned.End(), "it exited with status 3") << "the child handed no listener";
    }
    return listener;
}
} // namespace

// A done command's drop of the file it replaced is cut short by a signal (held in its unlink, then
// interrupted) after another has renamed a file of its own over the kept name: the drop looks at the
// name again, and the file put there stays.
TEST(MadeByCommand, AnInterruptedDropLeavesTheFilePutAtTheKeptNameMeanwhile)
{
    test::TempFolder folder;
    const std::string model = folder.File("a.sgm");
    folder.Write("a.sgm", "stood");
    test::HandedListener handed;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        struct sigaction cut = {};
        cut.sa_handler = &CutsACallShort;
        sigemptyset(&cut.sa_mask);
        if (sigaction(SIGALRM, &cut, nullptr) != 0)
            _exit(2);
        MadeByCommand made(folder.Path() + "/");
        made.Places(model);
        {
            OSFileWholeWrite whole;
            OSFile::Handle written = OSFile::Open(model.c_str(), OSFile::Open_Write, false, false);
            if (!written || OSFile::Write(written, "new model", 9) != 9 || !OSFile::Close(written))
                _exit(4);
        }
        // This thread's removals alone: it drops the file kept.
        if (!handed.Give(test::NotifyAtCall(__NR_unlinkat)))
            _exit(3);
        made.Done();
        _exit(0);
    }
    test::ScopedChild owned(child);
    const test::Descriptor ended(int(syscall(SYS_pidfd_open, child, 0)));
    const test::Descriptor listener = ListenerHanded(handed, owned);
    if (!listener)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    const std::string where = std::filesystem::canonical(folder.Path()).string();
    std::string kept;
    __u64 held = 0;
    test::LetCallsGoOn(
        listener.Get(), ended.Get(),
        [&](const seccomp_notif& call, const std::string& in)
        {
            if (!kept.empty() || in != where)
                return;
            // Held in the drop's unlink: another's file takes the name, then a signal cuts the unlink
            // short (never answered, the call can only fail).
            held = call.id;
            kept = test::TextInProcess(pid_t(call.pid), call.data.args[1]);
            folder.Write("another", "another's");
            EXPECT_EQ(rename(folder.File("another").c_str(), folder.File(kept).c_str()), 0);
            EXPECT_EQ(syscall(SYS_tgkill, child, pid_t(call.pid), SIGALRM), 0);
        },
        [&](const seccomp_notif& call) { return !kept.empty() && call.id == held; });
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(kept.empty()) << "the done command dropped no file it kept";
    EXPECT_EQ(folder.Read("a.sgm"), "new model");
    EXPECT_EQ(folder.Read(kept), "another's") << kept;
}

// The ending's line to a regular file whose write never returns (a disk that stops answering: a
// regular file is always ready to be written) holds no process: a second ending signal still ends it
// within the bound, by that signal.
TEST(MadeByCommand, AnEndingsLineToAFileThatStallsHoldsTheProcessNoLonger)
{
    const test::BoundMargin margin;
    test::TempFolder folder;
    const std::string said = folder.File("said.log");
    folder.Write("said.log", "");
    test::HandedListener handed;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        const int log = open(said.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (log < 0 || dup2(log, STDERR_FILENO) < 0)
            _exit(2);
        if (OSFile::SaidAtEnd("the line the ended command says\n") < 0)
            _exit(4);
        // Every thread's writes: the ending thread says the line.
        if (!handed.Give(test::NotifyAtCall(__NR_write, true)))
            _exit(3);
        kill(getpid(), SIGINT);
        for (;;)
            pause();
    }
    test::ScopedChild owned(child);
    const test::Descriptor ended(int(syscall(SYS_pidfd_open, child, 0)));
    const test::Descriptor listener = ListenerHanded(handed, owned);
    if (!listener)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    const std::string file = std::filesystem::canonical(said).string();
    std::atomic<bool> signalled{false}, over{false};
    std::chrono::steady_clock::time_point second{};
    // A child the ending does not end is ended past its bound and the margin, so that the test says so.
    std::thread killer(
        [&]
        {
            if (!test::WaitFor([&] { return signalled.load(); }))
                return;
            if (!margin.WaitWithin([&] { return over.load(); }, second, test::kEndingBound).empty())
                kill(child, SIGKILL);
        });
    test::LetCallsGoOn(
        listener.Get(), ended.Get(),
        [&](const seccomp_notif&, const std::string& written)
        {
            if (written != file || signalled)
                return;
            second = std::chrono::steady_clock::now();
            EXPECT_EQ(kill(child, SIGINT), 0);
            signalled = true;
        },
        // Each write to the file waits as long as the child runs.
        [&](const seccomp_notif&) { return signalled.load(); });
    const auto endedAt = std::chrono::steady_clock::now();
    over = true;
    killer.join();
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    ASSERT_TRUE(signalled) << "the ending wrote no line to the file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ExpectEndedWithin(margin, second, endedAt, test::kEndingBound, "a line held in its write to a file");
}

// The crash's waits end within the bound its handler cuts its put-back short at, whatever that bound
// is: the crash's deadline is what is left of the put-back's alarm, here shorter than the ending's
// own bound.
TEST(MadeByCommand, ACrashsDeadlineIsItsPutBacksCut)
{
    constexpr int cutSeconds = 2;
    static_assert(cutSeconds < OSFile::EndingBoundSeconds);
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        const itimerval cut = {{0, 0}, {cutSeconds, 0}};
        if (pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr) != 0 ||
            setitimer(ITIMER_REAL, &cut, nullptr) != 0)
            _exit(2);
        const int64_t armed = OSFileEnding::Now();
        OSFileEnding::PutBackAtCrash();
        const int64_t deadline = OSFileEnding::s_deadline.load();
        _exit(deadline > armed && deadline <= armed + int64_t(cutSeconds) * 1000000000 ? 0 : 5);
    }
    test::ScopedChild owned(child);
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the crash's deadline lies past its put-back's cut (" << status << ")";
}
