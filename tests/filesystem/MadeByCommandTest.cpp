#include "filesystem/MadeByCommand.h"

#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "platform/Logger.h"
#include "support/AccessEntries.h"
#include "support/CaseBlindDisk.h"
#include "support/Descriptor.h"
#include "support/HeldOpens.h"
#include "support/IdleThread.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
    std::ofstream(path + ".another") << "another's";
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

// In a child: a thread that takes `signal` is started, and the calling thread holds it back (the
// set it holds, for the caller to let it through again).
sigset_t TakenByAnotherThread(int signal)
{
    test::StartAnIdleThread();
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    return ending;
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
            constexpr int kListener = 250;
            const pid_t child = fork();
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
                if (listener < 0 || (s.outerMadeByAnother && dup2(int(listener), kListener) != kListener))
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
                if (truncate((unit + "/a.log").c_str(), 0) != 0 || !(std::ofstream(unit + "/a.log") << "own"))
                    _exit(5);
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
                const int listener = test::TakeListener(ended, kListener);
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
// them as a failed command does, the model first) while an ending signal is handled on the other
// thread, the maker holding the signals back: whatever the maker was doing as the handler began,
// none of what it made outlives the process. The handler takes its time over a working folder of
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
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            rounds.read.Close();
            test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            sigset_t ending;
            sigemptyset(&ending);
            for (int each : signals)
                sigaddset(&ending, each);
            if (OSFile::RemoveAtEnd(working, true, true) < 0 || mkdir(working.c_str(), 0755) != 0)
                _exit(2);
            // Names of one file, each removed on its own.
            if (!(std::ofstream(working + "/0.tmp") << "working"))
                _exit(3);
            for (int i = 1; i < kWorkingFiles; ++i)
                if (link((working + "/0.tmp").c_str(),
                         (working + "/" + std::to_string(i) + ".tmp").c_str()) != 0)
                    _exit(3);
            // The maker starts with the signals held, and this thread takes them.
            pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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
            pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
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

// A command done on its thread as an ending signal is handled on another: a signal whose removal has
// begun ends the command whole, Done waiting for the end rather than let the command say it is done
// as its files go; a signal after Done has returned is ignored, the command keeping what it made and
// ending as it would have. The removal is held as it opens a working folder entered first, all the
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
                // Another thread takes the signal; the command's holds it back until it is done.
                const sigset_t ending = TakenByAnotherThread(signal);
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
                    truncate((unit + "/a.log").c_str(), 0) != 0 ||
                    !(std::ofstream(unit + "/a.log") << "own") || write(ready.write.Get(), "r", 1) != 1 ||
                    read(go.read.Get(), &byte, 1) != 1)
                    _exit(3);
                made.Done();
                // A signal sent to this thread from now on is handled before it reads on.
                pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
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
                ASSERT_EQ(syscall(SYS_tgkill, child, child, signal), 0) << how;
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
    const pid_t child = fork();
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
    for (char now; read(talk[0], &now, 1) == 1;)
    {
        if (Moment(now) == moment)
        {
            EXPECT_EQ(kill(child, signal), 0) << how;
        }
        // Sent after the signal: the child handles the signal before it reads on.
        send(talk[0], "g", 1, MSG_NOSIGNAL);
    }
    close(talk[0]);
    int status = 0;
    ASSERT_TRUE(owned.Wait(status)) << how;
    // A name that was free is free again on any disk.
    const bool done =
        moment == Moment::AfterDone || (!exchanges && modelBefore != "none" && moment >= Moment::AfterRename);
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
        std::ofstream file(path);
        if (!(file << content) || !(file.close(), file) || chmod(path.c_str(), mode) != 0)
            return {"could not write '" + path + "'"};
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

// A command whose rewrite of its model comes to its rename after an ending signal's handler on
// another thread has claimed what the command made (held as it opens a working folder entered
// first): the rename does not happen, and the model and log that stood are there as the process ends.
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
            // Another thread takes the signal; the command's holds it back.
            TakenByAnotherThread(signal);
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
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << how;
        EXPECT_EQ(byte, 'n') << how << ": the model was put in place as the command ended";
        EXPECT_TRUE(opens.Allow(opened)) << how;
        int status = 0;
        ASSERT_TRUE(owned.Wait(status)) << how;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << how << ": " << status;
        EXPECT_EQ(test::VeryFileAt(unit + "/a.sgm"), modelBefore) << how;
        EXPECT_EQ(test::VeryFileAt(unit + "/a.log"), logBefore) << how;
        EXPECT_EQ(test::NamesIn(unit), (std::vector<std::string>{"a.log", "a.sgm"})) << how;
    }
}
