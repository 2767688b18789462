#include "filesystem/MadeByCommand.h"

#include "core/CrashHandler.h"
#include "core/ProcessInfo.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "platform/Logger.h"
#include "support/AccessEntries.h"
#include "support/CaseBlindDisk.h"
#include "support/CrashingChild.h"
#include "support/Descriptor.h"
#include "support/EndedCommand.h"
#include "support/HeldOpens.h"
#include "support/IdleThread.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// The call a thread waiting in pause() sleeps in.
#ifdef SYS_pause
constexpr long kPause = SYS_pause;
#else
constexpr long kPause = SYS_ppoll;
#endif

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
            ASSERT_TRUE(
                test::WaitFor([&] { return poll(&said, 1, 0) == 1 || test::CallAsleepIn(child) == kPause; }))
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
                if (write(ready.write.Get(), "e", 1) != 1)
                    _exit(4);
                // Ends only by a signal, or as told.
                while (read(go.read.Get(), &byte, 1) == 1)
                {
                }
                _exit(0);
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
        EXPECT_TRUE(test::WaitFor([&] { return test::CallAsleepIn(child) == kPause; })) << how;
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

bool SignalledBy(int status, int signal)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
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

// Whether the child could not have its call held: the system lets no test hold one here.
bool NoHold(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == kNoHold;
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
// next write into the folder, by another process of the user, puts the model and log that stood back
// at their names, where the names still hold the ended command's files, and says so.
TEST(MadeByCommandKept, AnEndingCutShortLeavesWhatStoodForTheNextWriteToPutBack)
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
        const std::string notice = folder.File("notice"), putBack = folder.File("putback");
        test::HandedListener handed;
        const pid_t child = ForkCommand(stood, false,
                                        [&](MadeByCommand&)
                                        {
                                            const int said =
                                                open(notice.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                                            if (said < 0 || dup2(said, STDERR_FILENO) < 0)
                                                _exit(3);
                                            HandCallsToParent(__NR_fcntl, handed);
                                            WriteModel(stood);
                                            for (;;)
                                                pause();
                                        });
        ASSERT_GE(child, 0) << how;
        test::ScopedChild owned(child);
        const auto started = std::chrono::steady_clock::now();
        auto ended = started;
        const bool held = HoldAHandedCall(
            child, handed, [&] { return Content(stood.model) == "new model"; },
            [&]
            {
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
        EXPECT_LT(ended - started, std::chrono::seconds(OSFile::EndingBoundSeconds) + test::kLimitMargin)
            << how;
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
            EXPECT_NE(said.find("'" + stood.model + "' was not put back within " +
                                std::to_string(OSFile::EndingBoundSeconds) +
                                " s: the file that stood waits at '" + waiting +
                                "'; the next write into its folder puts it back."),
                      std::string::npos)
                << how << ": " << said;
        }

        // The next write into the folder, by another process of the user.
        const pid_t writer = test::Fork();
        ASSERT_GE(writer, 0) << how;
        if (writer == 0)
        {
            const int said = open(putBack.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (said < 0 || dup2(said, STDERR_FILENO) < 0)
                _exit(3);
            OSFileWholeWrite whole;
            OSFile::Handle other =
                OSFile::Open((stood.unit + "/b.sgm").c_str(), OSFile::Open_Write, false, false);
            _exit(other && OSFile::Write(other, "b", 1) == 1 && OSFile::Close(other) ? 0 : 7);
        }
        test::ScopedChild ownWriter(writer);
        ASSERT_TRUE(ownWriter.Wait(status)) << how;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how << ": " << status;
        EXPECT_EQ(test::VeryFileAt(stood.model), stood.modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(stood.log), stood.logBefore) << how;
        std::vector<std::string> names = stood.namesBefore;
        names.push_back("b.sgm");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::NamesIn(stood.unit), names) << how;
        const std::string told = test::ReadProcessFile(putBack);
        // An ending cut short has put back all but what was in flight.
        for (const std::string& file : row.endedBy == SIGKILL
                                           ? std::vector<std::string>{stood.model, stood.log}
                                           : std::vector<std::string>{stood.model})
            EXPECT_NE(told.find("'" + file +
                                "' was put back as it stood: the command that replaced it ended "
                                "before it was done"),
                      std::string::npos)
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
            const int said = open(notice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (said < 0 || dup2(said, STDERR_FILENO) < 0)
                _exit(3);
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
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    if (NoHold(status))
        GTEST_SKIP() << "the system lets no test hold a call here";
    EXPECT_TRUE(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = test::ReadProcessFile(notice);
    EXPECT_NE(said.find(") crashed: SIGSEGV"), std::string::npos) << said;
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
