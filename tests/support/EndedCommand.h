#pragma once
// A command of a tool that writes a model and its log (an export, a merge), ended by a signal at a
// moment that matters, while others go on beside it.
#include "filesystem/OSFile.h"
#include "support/AccessEntries.h"
#include "support/CrashingChild.h"
#include "support/IdleThread.h"
#include "support/RemovalWatch.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace test
{
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The bound within which the README says an ending ends (a second ending signal, the time limit) and
// a crash's put-back is cut short, whatever the disk does: the tests of the bound hold the product
// to it, not to the product's own constant (OSFile::EndingBoundSeconds), so that a bound grown
// in the product fails them.
inline constexpr std::chrono::seconds kEndingBound{5};

// The bound within which the README says a crash ends: its put-back's (kEndingBound), then its
// report's.
inline std::chrono::seconds CrashBound(int writerSeconds)
{
    return kEndingBound + ReportBound(writerSeconds);
}

// How long a thread held in its rename stays held once an ending has begun: long enough for an
// ending that did not wait for the rename to show itself, within the bound of a hurried ending
// (OSFile::EndingBoundSeconds). The verdict waits for events; this only gives such a fault its
// chance to show.
inline constexpr auto kPastABoundedWait = std::chrono::seconds(3);

// How long the thread held at a call stays held once the ending signal, sent to the process as a
// terminal or a job runner sends it, was acted on: let go at once, or kept held a while
// (kPastABoundedWait), the ending waiting for it.
enum class SignalTo
{
    HeldThread,
    Process,
};

// The moments at which an ended command leaves a different set of its own: its model written but
// not in place (held as it would put it there), and in place with the command not yet done (held at
// a write to its log).
enum class EndMoment
{
    ModelWritten,
    ModelStands,
};

// The line a write says as it first looks into a folder where a command that ended without putting
// it back left the file that stood at `stood` under `kept` (full names), owned by `owner`.
inline std::string KeptLine(const std::string& kept, const std::string& stood, uid_t owner)
{
    return "'" + kept + "', of the user " + UserNamed(owner) + ", holds the file that stood at '" + stood +
           "' before a command that ended without putting it back replaced it: rename it back to restore it, "
           "or "
           "remove it.\n";
}

// How many times `part` is in `text`.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The names in `folder` of the files kept beside `file` (a name in it) by a whole write.
inline std::vector<std::string> KeptBeside(const std::string& folder, const std::string& file)
{
    std::vector<std::string> kept;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (const std::string name = entry.path().filename().string(); name.starts_with(file + ".~es-"))
            kept.push_back(name);
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Every file of the folder and what it holds, by name.
inline std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        files[entry.path().filename().string()] =
            (std::stringstream() << std::ifstream(entry.path(), std::ios::binary).rdbuf()).str();
    return files;
}

// The files' names and sizes, for a message.
inline std::string Listed(const std::map<std::string, std::string>& files)
{
    std::string listed;
    for (const auto& [name, content] : files)
        listed += " " + name + " (" + std::to_string(content.size()) + " bytes)";
    return listed.empty() ? " none" : listed;
}

inline const char* EndMomentName(EndMoment moment)
{
    return moment == EndMoment::ModelWritten ? "its model written" : "its model in place";
}

struct CommandRun
{
    std::string program;
    std::vector<std::string> args;
    std::string model; // the file it writes whole, as the system names it
    std::string log;
};

struct EndedRun
{
    bool possible = true; // false where the system does not let a test hold a program here
    bool reached = false; // whether the command came to the moment
    int raw = 0;          // its wait status
    std::string output;
};

// Whether the process `pid`, a child of this one, has ended; it stays to be reaped.
inline bool HasEnded(pid_t pid)
{
    siginfo_t ended = {};
    return ::waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
}

// Runs the command; at `moment` runs `meanwhile` (what others do as it runs), then ends it by
// `signal` and waits for its end.
inline EndedRun EndAt(EndMoment moment, const CommandRun& command, int signal,
                      const std::function<void()>& meanwhile)
{
    EndedRun run;
    if (moment == EndMoment::ModelWritten)
    {
        if (!StopAtRenameWorks())
        {
            run.possible = false;
            return run;
        }
        const StartedTool started =
            StartTool(command.program, command.args, ToolStart{}, [] { StopAtRename(AtRename::Hold); });
        const std::filesystem::path model = command.model;
        const std::string temporary = model.filename().string() + ".~es-";
        const auto written = [&]
        {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(model.parent_path(), ignored))
                if (entry.path().filename().string().starts_with(temporary))
                    return true;
            return false;
        };
        WaitFor([&] { return started.pid <= 0 || HasEnded(started.pid) || written(); });
        run.reached = started.pid > 0 && !HasEnded(started.pid) && written();
        if (run.reached)
            meanwhile();
        if (started.pid > 0)
            ::kill(started.pid, run.reached ? signal : SIGKILL);
        run.output = FinishTool(started, &run.raw).output;
        return run;
    }
    run.raw = RunHeldAtAWrite(
        command.program, command.args,
        [&](const std::string& written, const std::string&)
        { return written == command.log && std::filesystem::exists(command.model); },
        [&](pid_t tool)
        {
            run.reached = true;
            meanwhile();
            ::kill(tool, signal);
            // Held until the signal has ended it: the command cannot go on to be done meanwhile.
            WaitFor([&] { return HasEnded(tool); });
        },
        run.output);
    run.possible = run.raw != -1;
    return run;
}

// `command` ended by `signal` at `moment` while `beside` runs another artist's command into the same
// unit folder `unit` (saying whether it did its work) and a texture is saved there by hand: the
// ended command must leave none of its own files (its model, its log, its temporaries) and every
// other file as it was, with the folder that holds them. False where the system does not let a test
// hold a program here.
inline bool ExpectEndedBesideAnotherLeavesTheOthersOnly(EndMoment moment, const CommandRun& command,
                                                        int signal, const std::string& unit,
                                                        const std::function<bool()>& beside)
{
    const std::string how = std::string(EndMomentName(moment)) + ", " + strsignal(signal);
    const std::string own = std::filesystem::path(command.model).filename().string();
    const std::string ownLog = std::filesystem::path(command.log).filename().string();
    std::map<std::string, std::string> others;
    const EndedRun a = EndAt(
        moment, command, signal,
        [&]
        {
            EXPECT_TRUE(beside()) << how;
            // Not thrown: the command is held here until the signal ends it.
            if (const std::string why = WriteSetUpFile(unit + "/wall.tga", "saved by hand"); !why.empty())
                ADD_FAILURE() << how << ": " << why;
            others = FilesIn(unit);
            others.erase(own);
            others.erase(ownLog);
            std::erase_if(others, [&](const auto& file) { return file.first.starts_with(own + ".~es-"); });
        });
    if (!a.possible)
        return false;
    EXPECT_TRUE(a.reached) << how << "\n" << a.output;
    if (!a.reached)
        return true;
    EXPECT_TRUE(WIFSIGNALED(a.raw) && WTERMSIG(a.raw) == signal) << how << ": " << a.raw << "\n" << a.output;
    const std::map<std::string, std::string> left = FilesIn(unit);
    EXPECT_EQ(others.size(), 3u) << how << ":" << Listed(others);
    EXPECT_TRUE(left == others) << how << ": left" << Listed(left) << "; the others'" << Listed(others);
    return true;
}

// Runs the command and sends it `signal` as it makes its `nth` call `call` (a system call number)
// once its model stands: a moment of its way from its model in place to its end. `reached` is false
// where the command made fewer such calls.
inline EndedRun EndAtCallOnceTheModelStands(const CommandRun& command, long call, int nth, int signal)
{
    EndedRun run;
    int calls = 0;
    run.raw = RunHeldAtAWrite(
        command.program, command.args,
        [&](const std::string&, const std::string&)
        { return std::filesystem::exists(command.model) && ++calls == nth; },
        [&](pid_t tool)
        {
            run.reached = true;
            ::kill(tool, signal);
        },
        run.output, int(call));
    run.possible = run.raw != -1;
    return run;
}
// The moments of a command that rewrites a model and log that stand, at which an ending signal
// leaves a different state.
enum class RewriteMoment
{
    BeforeTemporary, // its log begun, its model not
    BeforeRename,    // its model written whole, as it takes the name
    AfterRename,     // its model in place
    BeforeDone,      // its log closed, the command not yet marked done
    AfterDone,       // as the process ends
};
inline constexpr RewriteMoment kRewriteMoments[] = {RewriteMoment::BeforeTemporary,
                                                    RewriteMoment::BeforeRename, RewriteMoment::AfterRename,
                                                    RewriteMoment::BeforeDone, RewriteMoment::AfterDone};
inline const char* RewriteMomentName(RewriteMoment moment)
{
    static const char* const names[] = {"before its temporary", "before its rename", "just after its rename",
                                        "just before its done mark", "after its done mark"};
    return names[int(moment)];
}

// `command`, which rewrites a model and a log that stand, ended by `signal` at `moment`, each moment
// held at a call of the program's and the signal sent `to` the thread that makes it or the process: before
// its done mark, each name holds again the very file that stood there and nothing of the command's is left;
// after it, the new model and its whole log stand alone and the command exits 0. False where the system does
// not let a test hold a program here.
inline bool ExpectEndedRewriteLeavesWhatStood(RewriteMoment moment, const CommandRun& command, int signal,
                                              SignalTo to = SignalTo::HeldThread)
{
    const std::string how = std::string(RewriteMomentName(moment)) + ", " + strsignal(signal) +
                            (to == SignalTo::Process ? ", sent to the process" : "");
    const std::filesystem::path model = command.model;
    const std::string unit = model.parent_path().string();
    const std::string modelBefore = VeryFileAt(command.model), logBefore = VeryFileAt(command.log);
    std::map<std::string, std::string> before = FilesIn(unit);
    struct stat stood = {};
    EXPECT_EQ(::stat(command.model.c_str(), &stood), 0) << how;
    const auto temporary = [&]
    {
        for (const auto& [name, content] : FilesIn(unit))
            if (name.starts_with(model.filename().string() + ".~es-"))
                return true;
        return false;
    };
    const auto placed = [&]
    {
        struct stat now;
        return ::stat(command.model.c_str(), &now) == 0 && now.st_ino != stood.st_ino;
    };
    const auto closed = [&]
    {
        return (std::stringstream() << std::ifstream(command.log).rdbuf()).str().find("Application closed") !=
               std::string::npos;
    };
    struct Hold
    {
        long call;
        std::function<bool(const std::string& written)> when;
    };
    const Hold holds[] = {
        {__NR_write, [&](const std::string& written) { return written == command.log && !temporary(); }},
        {__NR_renameat2, [&](const std::string&) { return temporary() && !placed(); }},
        // The first look at a file's status once the model stands: the renaming thread looks at what
        // it put in place.
        {__NR_newfstatat, [&](const std::string&) { return placed(); }},
        // The log's own close, its last line written.
        {__NR_close, [&](const std::string&) { return placed() && closed(); }},
        {__NR_exit_group, [&](const std::string&) { return true; }},
    };
    const Hold& hold = holds[int(moment)];
    // Where a file of the folder is found gone, who removed it.
    RemovalWatch watch({unit});
    EndedRun run;
    run.raw = RunHeldAtAWrite(
        command.program, command.args,
        [&](const std::string& written, const std::string&) { return hold.when(written); },
        [&](pid_t tool)
        {
            run.reached = true;
            ::kill(tool, signal);
            // Acted on before the held thread goes on: the ending has begun, or a command done has
            // let the signal pass.
            EXPECT_TRUE(WaitFor(
                [&] {
                    return moment == RewriteMoment::AfterDone ? SignalTakenOrEnded(tool)
                                                              : UndoingOrEnded(tool);
                }))
                << how;
            if (to == SignalTo::Process)
                std::this_thread::sleep_for(kPastABoundedWait);
        },
        run.output, int(hold.call));
    if (run.raw == -1)
        return false;
    EXPECT_TRUE(run.reached) << how << "\n" << run.output;
    if (moment != RewriteMoment::AfterDone)
    {
        EXPECT_TRUE(WIFSIGNALED(run.raw) && WTERMSIG(run.raw) == signal) << how << ": " << run.raw << "\n"
                                                                         << run.output;
        EXPECT_EQ(VeryFileAt(command.model), modelBefore) << how << watch.Removals();
        EXPECT_EQ(VeryFileAt(command.log), logBefore) << how << watch.Removals();
        const std::map<std::string, std::string> left = FilesIn(unit);
        EXPECT_TRUE(left == before) << how << ": left" << Listed(left) << "; before" << Listed(before)
                                    << watch.Removals();
        return true;
    }
    EXPECT_TRUE(WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0) << how << ": " << run.raw << "\n"
                                                                 << run.output;
    EXPECT_TRUE(placed()) << how << watch.Removals();
    EXPECT_TRUE(closed()) << how << watch.Removals();
    const std::map<std::string, std::string> left = FilesIn(unit);
    EXPECT_EQ(left.size(), before.size())
        << how << ": left" << Listed(left) << "; before" << Listed(before) << watch.Removals();
    return true;
}

// `command`, which rewrites a model and a log that stand and is given a time limit (as its arguments
// say), held just after the names of its model were exchanged until the limit is met (the tool's
// undoing has begun) and a while on: the limit waits for the rename in flight, and the command ends
// with each name holding again the very file that stood there, nothing of its own left, saying it did
// not finish (its output, for the caller to read). Where `letGo` is false the rename is held until
// the tool has ended: the limit waits for it within the bound only, and the model that stood waits
// under the name the output says, the log back at its own. False where the system does not let a
// test hold a program here.
inline bool ExpectTimeLimitMetAsTheRenameIsInFlightLeavesWhatStood(const CommandRun& command, EndedRun& run,
                                                                   bool letGo = true)
{
    const std::filesystem::path model = command.model;
    const std::string unit = model.parent_path().string();
    const std::string modelBefore = VeryFileAt(command.model), logBefore = VeryFileAt(command.log);
    const std::map<std::string, std::string> before = FilesIn(unit);
    struct stat stood = {};
    EXPECT_EQ(::stat(command.model.c_str(), &stood), 0);
    // Where a file of the folder is found gone, who removed it.
    RemovalWatch watch({unit});
    run.raw = RunHeldAtAWrite(
        command.program, command.args,
        [&](const std::string&, const std::string&)
        {
            // The first look at a file's status once the model stands: the renaming thread records
            // what it put in place.
            struct stat now;
            return ::stat(command.model.c_str(), &now) == 0 && now.st_ino != stood.st_ino;
        },
        [&](pid_t tool)
        {
            run.reached = true;
            if (!letGo)
                return;
            EXPECT_TRUE(WaitFor([&] { return UndoingOrEnded(tool); }));
            std::this_thread::sleep_for(kPastABoundedWait);
        },
        run.output, __NR_newfstatat, nullptr, !letGo);
    if (run.raw == -1)
        return false;
    EXPECT_TRUE(run.reached) << run.output;
    EXPECT_TRUE(WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 1) << run.raw << "\n" << run.output;
    EXPECT_EQ(VeryFileAt(command.log), logBefore) << watch.Removals();
    const std::map<std::string, std::string> left = FilesIn(unit);
    if (letGo)
    {
        EXPECT_EQ(VeryFileAt(command.model), modelBefore) << watch.Removals();
        EXPECT_TRUE(left == before) << "left" << Listed(left) << "; before" << Listed(before)
                                    << watch.Removals();
        return true;
    }
    std::string waiting;
    for (const auto& [name, content] : left)
        if (name.starts_with(model.filename().string() + ".~es-"))
            waiting = unit + "/" + name;
    EXPECT_EQ(VeryFileAt(waiting), modelBefore) << run.output << watch.Removals();
    // The rename was held just after the exchange: it may have landed or not, as far as the ending
    // can tell without the disk.
    EXPECT_NE(run.output.find("'" + command.model + "' was not put back within " +
                              std::to_string(OSFile::EndingBoundSeconds) +
                              " s: a rename over it was under way, so the file that stood is either at '" +
                              command.model + "' or at '" + waiting + "'."),
              std::string::npos)
        << run.output;
    return true;
}
} // namespace test
