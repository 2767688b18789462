// The export tool as a user runs it: its output and exit status.
#include "filesystem/OSFile.h"
#include "support/Descriptor.h"
#include "support/EndedCommand.h"
#include "support/GroupEnding.h"
#include "support/HostileScene.h"
#include "support/NotAFile.h"
#include "support/ProgramFolder.h"
#include "support/RemovalWatch.h"
#include "support/SceneModels.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UnwritableOutput.h"
#include "support/UserDatabase.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// The tool with the arguments as given.
test::ToolRun ExportAsGiven(const std::vector<std::string>& args)
{
    return test::RunTool(ES_EXPORT_TOOL, args);
}

// Every run but those about the time limit or the arguments themselves gives the tool a limit its
// work does not meet.
test::ToolRun Export(const std::vector<std::string>& args)
{
    return ExportAsGiven(test::UnhurriedExport(args));
}

const std::string kBox = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";

// Kills a tool that has not ended within a bound, and the margin measured from the machine meanwhile,
// after it was watched, so that a run past its bound ends and its test says so.
class KilledPast
{
public:
    ~KilledPast() { Ended(); }
    void Watch(pid_t tool, std::chrono::seconds bound)
    {
        const auto from = std::chrono::steady_clock::now();
        m_thread = std::thread(
            [this, tool, from, bound]
            {
                if (!m_margin.WaitWithin([this] { return m_ended.load(); }, from, bound).empty())
                    ::kill(tool, SIGKILL);
            });
    }
    // The machine as it ran, for the test's own verdict on the bound.
    const test::BoundMargin& Margin() const { return m_margin; }
    void Ended()
    {
        m_ended = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    test::BoundMargin m_margin;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// Fills the pipe whose write end is `writeEnd` through a writer of its own, not blocking, which it
// returns (empty where the pipe could not be filled): nothing more can be written to it until read.
test::Descriptor FilledToTheBrim(int writeEnd)
{
    test::Descriptor filler(
        ::open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const std::string block(4096, 'x');
    while (filler && (::write(filler.Get(), block.data(), block.size()) > 0 || errno == EINTR))
    {
    }
    if (errno != EAGAIN)
        filler.Close();
    return filler;
}

// The tool started in a process that `prepare` sets up first (limits, signal dispositions); its
// stdout and stderr go to `output`.
using Started = test::StartedTool;

Started StartExport(const std::vector<std::string>& args, const std::function<void()>& prepare)
{
    return test::StartTool(ES_EXPORT_TOOL, args, prepare);
}

test::ToolRun Finish(const Started& started)
{
    return test::FinishTool(started);
}

// How long past its time limit a run may take to end: the ending's bound (a rename in flight is
// waited for that long) and the grace its message is given where nobody reads it (2 s); the margin
// measured from the machine comes on top (BoundMargin).
std::chrono::seconds PastTheLimit()
{
    return test::kEndingBound + std::chrono::seconds(2);
}

// A run that the tool's time limit of `seconds` must end: waited for the limit, PastTheLimit past
// it and the margin. One still going then is the limit broken: it is ended, with what it started, and
// `broken` names the limit.
test::ToolRun FinishWithin(const Started& started, const std::string& seconds, std::string& broken);

// The state letter and parent of a process (0 for none when it cannot be read).
std::pair<char, pid_t> StateAndParent(const std::string& pid)
{
    const std::string stat = test::ReadProcessFile("/proc/" + pid + "/stat");
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return {0, 0};
    return {state, pid_t(ppid)};
}

char StateOf(pid_t pid)
{
    return StateAndParent(std::to_string(pid)).first;
}

// A process whose parent is `parent`, or 0.
pid_t ChildOf(pid_t parent)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            StateAndParent(name).second == parent)
            return pid_t(std::stol(name));
    }
    return 0;
}

test::ToolRun FinishWithin(const Started& started, const std::string& seconds, std::string& broken)
{
    const test::BoundMargin margin;
    const std::string late = margin.WaitWithin(
        [&]
        {
            siginfo_t info{};
            return ::waitid(P_PID, id_t(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == started.pid;
        },
        std::chrono::steady_clock::now(), std::chrono::seconds(std::stoi(seconds)) + PastTheLimit());
    if (!late.empty())
    {
        broken = "the time limit (--timeout " + seconds + ") did not end the export, " +
                 std::to_string(PastTheLimit().count()) + " s past it: it " + late;
        for (pid_t child; (child = ChildOf(started.pid)) > 0 && ::kill(child, SIGKILL) == 0;)
            test::WaitFor([&] { return StateOf(child) == 'Z' || StateOf(child) == 0; });
        ::kill(started.pid, SIGKILL);
    }
    return Finish(started);
}
} // namespace

// A killed export takes its scene reader with it, even one that waits for ever on a pipe.
TEST(ExportTool, TheSceneReaderEndsWithAKilledExport)
{
    test::TempFolder folder;
    const std::string scene = test::SceneBlockedOnItsMaterials(folder);
    // The killed tool's orphans come to this process, which can then tell when they end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const Started started = StartExport({"--timeout", test::kUnhurriedSeconds, "--list", scene}, [] {});
    ASSERT_GT(started.pid, 0);
    pid_t reader = 0;
    EXPECT_TRUE(test::WaitFor([&] { return (reader = ChildOf(started.pid)) > 0; }));
    ::kill(started.pid, SIGKILL);
    const test::ToolRun run = Finish(started);
    EXPECT_EQ(run.status, -1) << run.output;
    if (reader > 0)
    {
        int status = 0;
        const bool ended = test::WaitFor([&] { return ::waitpid(reader, &status, WNOHANG) == reader; });
        EXPECT_TRUE(ended) << "the scene reader runs on after its export was killed";
        if (!ended)
        {
            ::kill(reader, SIGKILL);
            ::waitpid(reader, &status, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A terminal's Ctrl-C while the scene is read ends the reader too: that is no failure of the scene.
TEST(ExportTool, ACtrlCWhileTheSceneIsReadBlamesNoScene)
{
    test::ExpectAnInterruptedSceneReadSaidAsItCame(
        ES_EXPORT_TOOL,
        [](const std::string& scene) {
            return test::UnhurriedExport({"--list", scene});
        },
        "export");
}

// A hand-over larger than a file may be fails the import and says why, whether the limit's signal
// ends the reader or is ignored; the scene is then not read in the tool's own process instead.
TEST(ExportTool, AHandOverPastTheFileSizeLimitFailsNamingTheLimit)
{
    test::TempFolder folder;
    folder.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string scene = folder.File("tri.obj");
    ASSERT_EQ(Export({"--list", scene}).status, 0) << "the scene itself reads";
    for (const bool ignored : {false, true})
    {
        const test::ToolRun run = Finish(StartExport({"--timeout", test::kUnhurriedSeconds, "--list", scene},
                                                     [ignored]
                                                     {
                                                         const rlimit limit{64, 64};
                                                         ::setrlimit(RLIMIT_FSIZE, &limit);
                                                         ::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
                                                     }));
        EXPECT_EQ(run.status, 1) << "signal ignored: " << ignored << "\n" << run.output;
        EXPECT_EQ(run.output, "export: cannot read scene '" + NameWithEscapes(scene) +
                                  "': the scene's hand-over exceeds the file-size limit (ulimit -f)\n")
            << "signal ignored: " << ignored;
    }
}

TEST(ExportTool, MissingSceneFailsWithAClearMessage)
{
    const test::ToolRun run = Export({"--list", "/nonexistent/unit.fbx"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "export: cannot open scene '/nonexistent/unit.fbx': No such file or directory\n");
    const test::TempFolder folder;
    EXPECT_EQ(Export({"/nonexistent/unit.fbx", folder.File("unit.sgm")}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.File("unit.sgm")));
}

TEST(ExportTool, UnreadableSceneFailsWithTheReadersReason)
{
    const test::TempFolder folder;
    const std::string path = folder.File("unit.dae");
    folder.Write("unit.dae",
                 "<?xml version=\"1.0\"?><COLLADA><library_geometries><geometry id=\"g\"><mesh><source");
    const test::ToolRun run = Export({"--list", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("export: cannot read scene '" + NameWithEscapes(path) + "': ", 0), 0u)
        << run.output;
}

TEST(ExportTool, WrongArgumentsPrintUsage)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--list"}, {"--list", "a", "b"}, {"a"}, {"--bogus", "a", "b"}})
    {
        const test::ToolRun run = ExportAsGiven(args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_NE(run.output.find("usage: export"), std::string::npos) << testing::PrintToString(args);
    }
}

TEST(ExportTool, ListsTheHostsViewOfARealScene)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::ToolRun run = Export({"--list", kBox});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Scene Root  root\n"
                              "  nodes[0]  dummy  keys 0\n"
                              "    nodes[1]  mesh  12 triangles  material \"Texture\"  keys 0\n"),
              std::string::npos)
        << run.output;
}

// The listing is the answer of --list: where it could not be written, the tool fails.
TEST(ExportTool, AListingThatCouldNotBeWrittenFails)
{
    // A scene of many objects, each a line of the listing.
    const test::TempFolder folder;
    std::string scene;
    for (int i = 0; i < 400; ++i)
        scene += "o part" + std::to_string(i) + "\nv 0 0 " + std::to_string(i) +
                 "\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n";
    folder.Write("many.obj", scene);
    test::ExpectAnAnswerNotWrittenFails(
        ES_EXPORT_TOOL, test::UnhurriedExport({"--list", folder.File("many.obj")}), "export", true);
}

// Every name a scene gives (node, mesh, bone, material, texture) and the scene's own file name are
// shown escaped wherever the tool says them: the listing, the import's notes, the export's problems.
TEST(ExportTool, TheScenesNamesAreShownEscapedInEveryLine)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const test::TempFolder folder;
        const std::string scene = test::WriteHostileScene(folder, hostile.name, false);
        const test::HostileSceneNames names = test::HostileSceneNamesOf(hostile.name);
        const test::HostileSceneNames shown = test::HostileSceneNamesOf(hostile.shown);

        const test::ToolRun list = Export({"--list", scene});
        EXPECT_EQ(list.status, 0) << hostile.what << "\n" << list.output;
        EXPECT_TRUE(test::ShownSafely(list.output)) << hostile.what;
        for (const std::string& name : {shown.node, shown.bone, shown.material})
            EXPECT_NE(list.output.find(name), std::string::npos) << hostile.what << ": " << name << "\n"
                                                                 << list.output;

        const test::ToolRun run = Export({scene, folder.File("out.sgm")});
        EXPECT_EQ(run.status, 0) << hostile.what << "\n" << run.output;
        EXPECT_TRUE(test::ShownSafely(run.output)) << hostile.what;
        for (const std::string& line :
             {"'" + shown.mesh + "': vertex colours are not kept",
              "Warning : Unable to load texture '" + NameWithEscapes(folder.File(names.texture)) + "'"})
            EXPECT_NE(run.output.find(line), std::string::npos) << hostile.what << ": " << line << "\n"
                                                                << run.output;

        const std::string missing = folder.File(hostile.name + ".gltf");
        const test::ToolRun none = Export({"--list", missing});
        EXPECT_EQ(none.status, 1) << hostile.what;
        EXPECT_EQ(none.output,
                  "export: cannot open scene '" + NameWithEscapes(missing) + "': No such file or directory\n")
            << hostile.what;
    }
}

// A scene that gives nothing to export fails naming the scene as every line names it.
TEST(ExportTool, AFailedExportNamesItsSceneEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const test::TempFolder folder;
        // A node and no mesh: the exporter finds nothing to export.
        const std::string scene = folder.File(hostile.name + ".gltf");
        folder.Write(hostile.name + ".gltf",
                     "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                     "\"nodes\":[{\"name\":" +
                         test::JsonString(hostile.name) + "}]}");
        const test::ToolRun run = Export({"--no-anim", scene, folder.File("out.sgm")});
        EXPECT_EQ(run.status, 1) << hostile.what << "\n" << run.output;
        EXPECT_TRUE(test::ShownSafely(run.output)) << hostile.what;
        EXPECT_NE(run.output.find("Error   : No meshes to export!\n"), std::string::npos)
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
        EXPECT_NE(run.output.find("export: the export of '" + NameWithEscapes(scene) + "' failed\n"),
                  std::string::npos)
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
    }
}

TEST(ExportTool, ExportWritesTheModelFileAndItsLogAndExitsZero)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::TempFolder folder;
    const std::string out = folder.File("deeper/box.sgm");
    const test::ToolRun run = Export({kBox, out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Error   : "), std::string::npos) << run.output;
    std::error_code missing;
    EXPECT_GT(std::filesystem::file_size(out, missing), 0u) << missing.message();
    EXPECT_TRUE(std::filesystem::exists(folder.File("deeper/box.log")));
}

// The shipped tool holds no switch that makes it fail on purpose: variables that once asked its
// whole writes to fail (a full disk, a folder at the name, the temporary gone) change nothing.
// Done, its model in place, the export tool ends with the export's status: an interrupt or a
// termination that comes as it tidies up (held here at its very end) neither fails the run nor undoes
// the work.
TEST(ExportTool, ASignalAsTheToolTidiesUpAfterTheExportChangesNothing)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (int signal : {SIGINT, SIGTERM})
    {
        test::TempFolder folder;
        const std::string out = folder.File("new/box.sgm");
        std::string output;
        const int raw = test::RunHeldAtAWrite(
            ES_EXPORT_TOOL, test::UnhurriedExport({kBox, out}),
            [](const std::string&, const std::string&) { return true; },
            [&](pid_t tool) { kill(tool, signal); }, output, __NR_exit_group);
        if (raw == -1)
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << signal << ": " << raw << "\n" << output;
        EXPECT_TRUE(std::filesystem::exists(out)) << signal;
    }
}

// Two artists export into one unit folder that is not there yet: A's export makes it, B's exports
// into it meanwhile and B saves a texture there by hand; A's export is then ended by an ending
// signal, with its model written but not in place, or in place with the export not yet done. A's
// own files go (its temporary, its model, its log); B's model and log and the texture stay as they
// were, and the folder that holds them.
TEST(ExportTool, AnExportEndedBesideAnotherLeavesTheOthersFilesAndNoneOfItsOwn)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (test::EndMoment moment : {test::EndMoment::ModelWritten, test::EndMoment::ModelStands})
        for (int signal : test::kEndingSignals)
        {
            const test::TempFolder folder;
            const std::string unit = folder.File("units/new");
            const bool possible = test::ExpectEndedBesideAnotherLeavesTheOthersOnly(
                moment,
                {ES_EXPORT_TOOL, test::UnhurriedExport({kBox, unit + "/a.sgm"}), unit + "/a.sgm",
                 unit + "/a.log"},
                signal, unit,
                [&]
                {
                    const test::ToolRun b = Export({kBox, unit + "/b.sgm"});
                    if (b.status != 0)
                        ADD_FAILURE() << b.output;
                    return b.status == 0;
                });
            if (!possible)
                GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        }
}

// A re-export of a model and log that stand (the artist's own, and where root runs the test a
// colleague's with a named entry, which root's rewrite keeps), ended by each ending signal at each
// moment that matters: before its done mark each name holds again the very file that stood there;
// after it the new model and its whole log stand alone.
TEST(ExportTool, AnEndedReExportLeavesTheModelAndLogThatStood)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const bool root = geteuid() == 0;
    for (bool colleagues : {false, true})
        for (test::RewriteMoment moment : test::kRewriteMoments)
            for (int signal : test::kEndingSignals)
            {
                if (colleagues && !root)
                    continue;
                const test::TempFolder folder;
                const std::string model = folder.File("units/u/a.sgm"), log = folder.File("units/u/a.log");
                const test::ToolRun first = Export({kBox, model});
                ASSERT_EQ(first.status, 0) << first.output;
                for (const std::string& stood : {model, log})
                    if (colleagues)
                        ES_SKIP_OR_FAIL(test::GiveToColleague(stood));
                if (!test::ExpectEndedRewriteLeavesWhatStood(
                        moment, {ES_EXPORT_TOOL, test::UnhurriedExport({kBox, model}), model, log}, signal))
                    GTEST_SKIP() << "the system does not let a test hold a program's calls here";
            }
    if (!root)
        GTEST_SKIP() << "the artist's own files tried; a colleague's files are made by root alone";
}

// A re-export whose model's rename is in flight (its writing thread held as it takes the name, and
// just after the names were exchanged) ended by a signal sent to the process, as a terminal or a job
// runner sends it: whichever thread takes it waits for the rename, and each name holds again the
// very file that stood there.
TEST(ExportTool, AReExportEndedByASignalToTheProcessAsItsRenameIsInFlightLeavesWhatStood)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (test::RewriteMoment moment : {test::RewriteMoment::BeforeRename, test::RewriteMoment::AfterRename})
        for (int signal : test::kEndingSignals)
        {
            const test::TempFolder folder;
            const std::string model = folder.File("units/u/a.sgm"), log = folder.File("units/u/a.log");
            const test::ToolRun first = Export({kBox, model});
            ASSERT_EQ(first.status, 0) << first.output;
            if (!test::ExpectEndedRewriteLeavesWhatStood(
                    moment, {ES_EXPORT_TOOL, test::UnhurriedExport({kBox, model}), model, log}, signal,
                    test::SignalTo::Process))
                GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        }
}

// Done, an export ends with its status whatever moment of its way to its end a signal comes at:
// at each call that closes a descriptor once its model stands, an ending signal
// either ends the export whole (nothing of its own left) or comes too late (the export is done
// whole: its model, its log and its folder stay and it exits 0).
TEST(ExportTool, ASignalAtAnyMomentOnceTheModelStandsEndsTheExportWholeOrNotAtAll)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    int moments = 0;
    for (int nth = 1;; ++nth)
    {
        const int signal = test::kEndingSignals[nth % 4];
        const test::TempFolder folder;
        const std::string unit = folder.File("units/new");
        const test::EndedRun run =
            test::EndAtCallOnceTheModelStands({ES_EXPORT_TOOL, test::UnhurriedExport({kBox, unit + "/a.sgm"}),
                                               unit + "/a.sgm", unit + "/a.log"},
                                              __NR_close, nth, signal);
        if (!run.possible)
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        const std::string how = "call " + std::to_string(nth) + ", " + strsignal(signal);
        if (!run.reached)
        {
            EXPECT_TRUE(WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0) << how << "\n" << run.output;
            break;
        }
        ++moments;
        const bool done = WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0;
        const bool ended = WIFSIGNALED(run.raw) && WTERMSIG(run.raw) == signal;
        EXPECT_TRUE(done || ended) << how << ": " << run.raw << "\n" << run.output;
        if (done)
            EXPECT_EQ(test::FilesIn(unit).size(), 2u) << how;
        else
            EXPECT_FALSE(std::filesystem::exists(folder.File("units"))) << how;
    }
    EXPECT_GT(moments, 0);
}

TEST(ExportTool, NoVariableOfTheEnvironmentMakesTheExportFail)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (const char* fault : {"full", "folder", "gone"})
    {
        test::TempFolder folder;
        const std::string out = folder.File("box.sgm");
        const test::ToolRun asked = test::RunTool(ES_EXPORT_TOOL, test::UnhurriedExport({kBox, out}),
                                                  {.environment = {{"ES_WHOLE_WRITE_FAULT", fault}}});
        EXPECT_EQ(asked.status, 0) << fault << "\n" << asked.output;
        EXPECT_EQ(asked.output.find("Error   : "), std::string::npos) << fault << "\n" << asked.output;
        EXPECT_TRUE(std::filesystem::is_regular_file(out)) << fault;
    }
}

TEST(ExportTool, FailedExportListsItsProblemsKeepsTheLogAndExitsOne)
{
    const std::string cameras = test::kSceneModels + "Collada/cameras.dae";
    ES_REQUIRE_SCENE_MODEL(cameras);
    // A scene without meshes: the exporter lists why; no model file is left.
    const test::TempFolder folder;
    const std::string out = folder.File("unit.sgm");
    const std::string log = out.substr(0, out.size() - 4) + ".log";
    const test::ToolRun run = Export({"--no-anim", cameras, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Error   : No meshes to export!\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("export: the export of '" + cameras + "' failed\n"), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(ExportTool, RefusesAPathThatIsNotARegularFile)
{
    const test::TempFolder folder;
    const std::string never = folder.File("never.sgm");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", folder.Path()}, {folder.Path(), never}})
    {
        const test::ToolRun run = Export(args);
        EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
        EXPECT_NE(run.output.find("export: cannot open scene '" + NameWithEscapes(folder.Path()) +
                                  "': it is a folder\n"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(never));
}

TEST(ExportTool, AnImportThatDoesNotFinishInTimeFails)
{
    ES_REQUIRE_SCENE_MODEL(test::kSceneModels + "PLY/cube.ply");
    // An ASCII PLY cut inside its vertex list makes the reader spin.
    const test::TempFolder folder;
    const std::string path = folder.File("cut.ply");
    {
        std::ifstream in(test::kSceneModels + "PLY/cube.ply", std::ios::binary);
        std::string head(150, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        folder.Write("cut.ply", head);
    }
    std::string broken;
    const test::ToolRun run =
        FinishWithin(StartExport({"--timeout", "2", "--list", path}, [] {}), "2", broken);
    EXPECT_EQ(broken, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("export: importing scene '" + NameWithEscapes(path) +
                              "' did not finish within 2 s\n"),
              std::string::npos)
        << run.output;
}

// The time limit of an export that is held on purpose: longer than a triangle's import and the way
// to its write on a busy machine, and short enough that the tests, which wait for it whole and
// PastTheLimit past it, see a broken limit within a minute.
const std::string kHeldLimit = "20";

// The time limit of a run that would block only by a fault: minutes, which a triangle's export does
// not meet however busy the machine is, and which still end a blocked run before the test's own.
const std::string kBlockedLimit = "600";

// A triangle to export into a folder of its own, and the temporaries of its model there.
struct HeldWrite
{
    test::TempFolder folder;
    std::string out = folder.File("out");

    HeldWrite()
    {
        folder.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        std::filesystem::create_directory(out);
    }
    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            if (entry.path().filename().string().starts_with("model.sgm."))
                found.push_back(entry.path().filename().string());
        return found;
    }
    // The limit need only be longer than the way to the write, which a busy machine may take many
    // seconds over; the tests wait for the limit whole.
    std::vector<std::string> Args() const
    {
        return {"--timeout", kHeldLimit, folder.File("tri.obj"), out + "/model.sgm"};
    }
};

// A write that never ends (the system holds its thread as it would put the model in place) is ended
// at the time limit, and its temporary goes with it: nothing half written is left.
TEST(ExportTool, AWriteThatDoesNotFinishInTimeLeavesNoTemporary)
{
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test stop a program at a rename";
    HeldWrite held;
    const Started started = StartExport(held.Args(), [] { test::StopAtRename(test::AtRename::Hold); });
    ASSERT_GT(started.pid, 0);
    EXPECT_TRUE(test::WaitFor([&] { return !held.Temporaries().empty(); }))
        << "the export wrote nothing before its time limit";
    std::string broken;
    const test::ToolRun run = FinishWithin(started, kHeldLimit, broken);
    ASSERT_EQ(broken, "");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("export: exporting scene '" + held.folder.File("tri.obj") +
                              "' did not finish within "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(held.Temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(held.out + "/model.sgm"));
}

// Nobody reads the export's messages (a full pipe): the time limit still removes the temporary and
// ends the run, though its message cannot be written.
TEST(ExportTool, ATimeLimitMetWhileNobodyReadsTheMessagesStillEndsTheExport)
{
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test stop a program at a rename";
    HeldWrite held;
    test::Pipe messages;
    ASSERT_TRUE(messages.Open(O_CLOEXEC));
    const Started started = StartExport(held.Args(),
                                        [&]
                                        {
                                            ::dup2(messages.write.Get(), STDERR_FILENO);
                                            test::StopAtRename(test::AtRename::Hold);
                                        });
    ASSERT_GT(started.pid, 0);
    EXPECT_TRUE(test::WaitFor([&] { return !held.Temporaries().empty(); }))
        << "the export wrote nothing before its time limit";
    // Filled without changing the export's stderr.
    test::Descriptor filler = FilledToTheBrim(messages.write.Get());
    EXPECT_TRUE(filler) << "the pipe could not be filled";
    int raw = 0;
    // Ended at its limit, with its message's grace, which the test's margin covers.
    const test::BoundMargin margin;
    const std::string late = margin.WaitWithin(
        [&] { return ::waitpid(started.pid, &raw, WNOHANG) == started.pid; },
        std::chrono::steady_clock::now(), std::chrono::seconds(std::stoi(kHeldLimit)) + PastTheLimit());
    const bool ended = late.empty();
    EXPECT_TRUE(ended) << "the time limit (--timeout " << kHeldLimit << ") did not end the export, "
                       << PastTheLimit().count() << " s past it: it " << late
                       << "; it is still blocked on its message";
    EXPECT_EQ(held.Temporaries(), std::vector<std::string>{});
    if (!ended)
        ::kill(started.pid, SIGKILL);
    filler.Close();
    messages.read.Close();
    messages.write.Close();
    const test::ToolRun run = Finish(started);
    if (ended)
    {
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << "\n" << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(held.out + "/model.sgm"));
}

TEST(ExportTool, TimeoutNeedsAPositiveNumberOfSeconds)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--timeout", "0", "--list", "a"},
                                               {"--timeout", "x", "--list", "a"},
                                               {"--list", "a", "--timeout"}})
    {
        const test::ToolRun run = ExportAsGiven(args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_NE(run.output.find("usage: export"), std::string::npos) << testing::PrintToString(args);
    }
}

TEST(ExportTool, MeshesWithPositionsThatAreNotFiniteAreErrorsNamingTheMesh)
{
    const std::string infinites =
        test::kSceneModels + "glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb";
    ES_REQUIRE_SCENE_MODEL(infinites);
    test::TempFolder folder;
    folder.Write("nan.obj", "v 0 0 0\nv 1 0 0\nv nan 1 0\nf 1 2 3\n");
    for (const std::string& scene : {infinites, folder.File("nan.obj")})
    {
        const test::ToolRun run = Export({"--no-anim", scene, folder.File("out.sgm")});
        EXPECT_EQ(run.status, 1) << scene << "\n" << run.output;
        EXPECT_NE(run.output.find("has a position that is not a finite number.\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("': Unable to build mesh!\n"), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(folder.File("out.sgm")));
    }
}

TEST(ExportTool, NamesLongerThanTheLimitAreRefused)
{
    const std::string glb = test::kSceneModels + "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    ES_REQUIRE_SCENE_MODEL(glb);
    test::TempFolder folder;
    const std::string deep = folder.File(std::string(200, 'd'));
    std::filesystem::create_directories(deep);
    const std::string longScene = deep + "/" + std::string(80, 's') + ".glb";
    std::filesystem::copy_file(glb, longScene);
    const std::string longOut = deep + "/" + std::string(80, 'o') + ".sgm";
    struct Case
    {
        std::vector<std::string> args;
        std::string name;
    };
    for (const Case& c : {Case{{glb, longOut}, longOut}, Case{{longScene, folder.File("out.sgm")}, longScene},
                          Case{{"--list", longScene}, longScene}})
    {
        const test::ToolRun run = Export(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("export: the name '" + NameWithEscapes(c.name) + "' is too long (" +
                                  std::to_string(c.name.size()) + " bytes as a full name, at most 250)\n"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(longOut));
    EXPECT_FALSE(std::filesystem::exists(folder.File("out.sgm")));
}

TEST(ExportTool, DeepNodeChainsAreImportedAndListed)
{
    // 30 000 nodes, each the only child of the one before.
    constexpr int Depth = 30000;
    std::string nodes;
    for (int i = 0; i < Depth; ++i)
        nodes += (i ? "," : "") + std::string("{\"name\":\"n") + std::to_string(i) + "\"" +
                 (i + 1 < Depth ? ",\"children\":[" + std::to_string(i + 1) + "]" : std::string()) + "}";
    test::TempFolder folder;
    folder.Write("deep.gltf",
                 "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" +
                     nodes + "]}");
    const test::ToolRun run = Export({"--list", folder.File("deep.gltf")});
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    // Indentation stops deepening at 32 levels.
    EXPECT_NE(run.output.find("\n" + std::string(64, ' ') + "n29999  point  keys 0\n"), std::string::npos);
}

TEST(ExportTool, ASceneThatMakesTheReaderFailWithoutAnErrorIsAnImportError)
{
    // Two library nodes that instance each other: the reader recurses without end.
    test::TempFolder folder;
    folder.Write("cycle.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_nodes>
    <node id="A" name="A"><instance_node url="#B"/></node>
    <node id="B" name="B"><instance_node url="#A"/></node>
  </library_nodes>
  <library_visual_scenes>
    <visual_scene id="S" name="S"><node id="R" name="R"><instance_node url="#A"/></node></visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#S"/></scene>
</COLLADA>
)");
    const std::string scene = folder.File("cycle.dae");
    const test::ToolRun run = Export({scene, folder.File("out.sgm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("export: cannot read scene '" + NameWithEscapes(scene) +
                                   "': the scene reader failed on it (",
                               0),
              0u)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder.File("out.sgm")));
}

TEST(ExportTool, PipesInPlaceOfFilesNeverBlockTheExport)
{
    test::TempFolder folder;
    folder.Write("tri.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl red\n"
                            "f 1/1 2/2 3/3\n");
    folder.Write("m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd tex.tga\n");
    for (const char* pipe : {"tex.tga", "out.sgm", "log.log"})
        ASSERT_EQ(::mkfifo(folder.File(pipe).c_str(), 0600), 0) << pipe;
    const std::string scene = folder.File("tri.obj");

    // The model file is a pipe: the model is not written, and refused before its log starts.
    // A blocked run is ended by its own limit.
    test::ToolRun run = ExportAsGiven({"--timeout", kBlockedLimit, scene, folder.File("out.sgm")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error   : Could not write the model file '" +
                              NameWithEscapes(folder.File("out.sgm")) + "': Not a regular file.\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder.File("out.log")));

    // The log and the texture map are pipes: the export says the log is not written and sends no
    // one to it, and the map is not loaded.
    run = ExportAsGiven({"--timeout", kBlockedLimit, scene, folder.File("log.sgm")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Warning : Unable to load texture '" + NameWithEscapes(folder.File("tex.tga")) +
                              "': the file cannot be opened (it is not a regular file).\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Warning : The log '" + NameWithEscapes(folder.File("log.log")) +
                              "' could not be written: Not a regular file; this export is not logged.\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("log.sgm")));
}

// A name that makes no model file (nothing before its extension, a dot at its end) and a pipe, a
// socket or a link to either at the output's name: the export is refused before its log starts,
// and nothing is written.
TEST(ExportTool, AnOutputThatTakesNoModelIsRefusedBeforeTheLog)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    test::TempFolder folder;
    struct Case
    {
        std::string what, name, says;
        std::function<bool(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"nothing before the extension",
         "props/.sgm",
         "Error   : Could not write the model file '$F': its name has nothing before its extension '.sgm'.\n",
         {}},
        {"a dot at the end", "props/hide.sgm.", "export: the file name '$F' has no extension\n", {}},
    };
    for (const test::NotAFile& kind : test::NotFiles())
        cases.push_back({kind.what, "props/new.sgm",
                         "Error   : Could not write the model file '$F': Not a regular file.\n", kind.make});
    for (const Case& c : cases)
    {
        std::filesystem::create_directories(folder.File("props"));
        if (c.make)
        {
            ASSERT_TRUE(c.make(folder.File(c.name))) << c.what;
        }
        const std::vector<std::string> before = test::Entries(folder.Path());
        const test::ToolRun run = Export({kBox, folder.File(c.name)});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        std::string says = c.says;
        says.replace(says.find("$F"), 2, NameWithEscapes(folder.File(c.name)));
        EXPECT_NE(run.output.find(says), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(test::Entries(folder.Path()), before) << c.what;
        std::filesystem::remove_all(folder.File("props"));
    }
}

// A log without a write bit is not written, root included: the export says why, once, and the
// log keeps the last run's record.
TEST(ExportTool, AReadOnlyLogIsNotWrittenAndTheExportSaysWhy)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    test::TempFolder folder;
    folder.Write("box.log", "the last run's log");
    ASSERT_EQ(::chmod(folder.File("box.log").c_str(), 0444), 0);
    const test::ToolRun run = Export({kBox, folder.File("box.sgm")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Warning : The log '" + NameWithEscapes(folder.File("box.log")) +
                              "' could not be written: File is read-only; this export is not logged.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(folder.Read("box.log"), "the last run's log");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("box.sgm")));
}

// An export whose model file did not reach its place fails: the tool names the file and the
// system's reason, says no success, and leaves neither model nor temporary behind.
TEST(ExportTool, AModelFileThatDidNotReachItsPlaceFailsTheExportSayingWhy)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (const test::WriteFaultCase& c : test::WriteFaults())
    {
        // The tool needs descriptors to start: none left is shown in the export driver's tests.
        if (c.fault == test::WriteFault::TooManyFiles)
            continue;
        test::TempFolder folder;
        test::ScopedWriteFault fault(c, folder.File("out"), "box.sgm");
        const test::ToolRun run = fault.Run([&] { return Export({kBox, fault.Target()}); });
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_NE(
            run.output.find(NameWithEscapes("Error   : Could not write the model file '" + fault.Target() +
                                            "': " + test::ReasonFor(c, fault.Target()) + ".") +
                            "\n"),
            std::string::npos)
            << c.what << "\n"
            << run.output;
        EXPECT_FALSE(std::filesystem::is_regular_file(fault.Target())) << c.what;
        // The export's log beside the model, where it could be made, tells of the error.
        const std::string log = folder.Read("out/box.log");
        EXPECT_EQ(log.find("without errors"), std::string::npos) << c.what << "\n" << log;
        std::vector<std::string> left = fault.LeftBehind();
        left.erase(std::remove(left.begin(), left.end(), "box.log"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
    }
}

// Run as a user who may write the folder but not a colleague's model of mode 644, the export
// does not replace the model: it fails saying why before its log starts, and the model stays the
// colleague's.
TEST(ExportTool, AModelThisUserMayNotWriteIsKept)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.File("shared").c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.File("shared").c_str(), test::kOtherUser, test::kOtherUser), 0);
    folder.Write("shared/box.sgm", "the colleague's model");
    const std::string target = folder.File("shared/box.sgm");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    test::ProgramsForOtherUsers handed;
    const std::string program = handed.Program(ES_EXPORT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    if (program.empty())
        GTEST_SKIP() << handed.WhyNot();
    const std::string done = test::RunAsOtherUser(
        [&]
        {
            const test::ToolRun run = test::RunTool(program, test::UnhurriedExport({kBox, target}));
            return std::to_string(run.status) + "\n" + run.output;
        },
        &handed);
    EXPECT_EQ(done.rfind("1\n", 0), 0u) << done;
    EXPECT_NE(done.find("Error   : Could not write the model file '" + NameWithEscapes(target) +
                        "': Permission denied.\n"),
              std::string::npos)
        << done;
    EXPECT_EQ(folder.Read("shared/box.sgm"), "the colleague's model");
    EXPECT_EQ(test::Entries(folder.File("shared")), std::vector<std::string>{"box.sgm"});
}

// A log is written only into a file its user made: a stranger's file planted at the log's name in
// a folder others may write (mode 0666, held open by the stranger) is replaced as the model is, never
// written into, whoever exports, root or a user. The export is logged in the new file; the stranger's
// file, and what it holds open, keeps what it planted.
TEST(ExportTool, AStrangersFileAtTheLogsNameNeverTakesTheLog)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    ES_REQUIRE_OTHER_USERS();
    test::ProgramsForOtherUsers handed;
    const std::string program = handed.Program(ES_EXPORT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    if (program.empty())
        GTEST_SKIP() << handed.WhyNot();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    const std::string log = folder.File("box.log");
    for (const bool asUser : {false, true})
    {
        folder.Write("box.log", "the stranger's trap");
        ASSERT_EQ(::chown(log.c_str(), test::kColleague, test::kColleague), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct stat planted;
        ASSERT_EQ(::fstat(held, &planted), 0);
        const auto run = [&]
        {
            const test::ToolRun done = test::RunTool(asUser ? program : ES_EXPORT_TOOL,
                                                     test::UnhurriedExport({kBox, folder.File("box.sgm")}));
            return std::to_string(done.status) + "\n" + done.output;
        };
        const std::string done = asUser ? test::RunAsOtherUser(run, &handed) : run();
        EXPECT_EQ(done.rfind("0\n", 0), 0u) << asUser << ": " << done;
        EXPECT_EQ(done.find("The log '"), std::string::npos) << asUser << ": " << done;
        char text[64] = {};
        EXPECT_GE(::pread(held, text, sizeof text - 1, 0), 0);
        EXPECT_STREQ(text, "the stranger's trap") << asUser;
        struct stat now;
        ASSERT_EQ(::lstat(log.c_str(), &now), 0);
        EXPECT_NE(now.st_ino, planted.st_ino) << asUser;
        // Root's new file keeps the old owner, as a rewrite by root does; a user's is its own.
        EXPECT_EQ(now.st_uid, asUser ? test::kOtherUser : test::kColleague) << asUser;
        EXPECT_NE(folder.Read("box.log").find("Application closed without errors"), std::string::npos)
            << asUser;
        ::close(held);
        std::filesystem::remove(log);
        std::filesystem::remove(folder.File("box.sgm"));
    }
}

TEST(ExportTool, AHostileCountInASceneIsAFailedImportNotACrash)
{
    // Three thousand million vertices claimed by a file of three: the reader asks for 36 GB.
    test::TempFolder folder;
    folder.Write("huge.ply",
                 "ply\nformat ascii 1.0\nelement vertex 3000000000\nproperty float x\nproperty float y\n"
                 "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                 "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const std::string scene = folder.File("huge.ply");
    const test::ToolRun run = Export({"--list", scene});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("export: cannot read scene '" + NameWithEscapes(scene) + "': "),
              std::string::npos)
        << run.output;
}

// Scenes without meshes exported for their animation: motion capture gives an animation file of
// its bones; cameras alone leave nothing to write, and the export says so instead of yes.
TEST(ExportTool, AnimationExportsWithoutMeshesWriteTheAnimationOrSayWhyNot)
{
    const std::string motion = test::kSceneModels + "BVH/Boxing_Toes.bvh";
    const std::string cameras = test::kSceneModels + "Collada/cameras.dae";
    ES_REQUIRE_SCENE_MODEL(motion);
    ES_REQUIRE_SCENE_MODEL(cameras);
    test::TempFolder folder;

    const test::ToolRun boxing = Export({"--no-meshes", motion, folder.File("boxing.sgm")});
    EXPECT_EQ(boxing.status, 0) << boxing.output;
    EXPECT_EQ(boxing.output.find("Error   : "), std::string::npos) << boxing.output;
    ASSERT_TRUE(std::filesystem::exists(folder.File("boxing.sgm"))) << boxing.output;
    EXPECT_GT(std::filesystem::file_size(folder.File("boxing.sgm")), 1000u);

    const test::ToolRun still = Export({"--no-meshes", cameras, folder.File("cameras.sgm")});
    EXPECT_EQ(still.status, 1) << still.output;
    EXPECT_NE(still.output.find("Warning : The animation is not exported: the scene has no skeleton (no bone "
                                "nodes).\n"),
              std::string::npos)
        << still.output;
    EXPECT_NE(still.output.find("Error   : Nothing to export: without meshes only the animation is written, "
                                "and there is none; no file was written.\n"),
              std::string::npos)
        << still.output;
    EXPECT_FALSE(std::filesystem::exists(folder.File("cameras.sgm")));
}

// Traces and the memory library's report at exit are the debugger's output: a terminal shows them
// only when the run option asks for them.
TEST(ExportTool, DebuggerOutputReachesStderrOnlyWithTheRunOption)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    test::TempFolder folder;
    const test::ToolStreams quiet =
        test::RunToolApart(ES_EXPORT_TOOL, test::UnhurriedExport({kBox, folder.File("box.sgm")}));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const test::ToolStreams shown = test::RunToolApart(
        ES_EXPORT_TOOL, test::UnhurriedExport({kBox, folder.File("shown.sgm"), "-debugoutput"}));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("Exporting File " + NameWithEscapes(folder.File("shown.sgm"))),
              std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("MemoryLib: (INFO) : Pool "), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, quiet.out);
}

// An export over a read-only model file (no write permission bit, root included) fails naming the
// file and the cause before its log starts, and leaves the file as it was.
TEST(ExportTool, AnExportOverAReadOnlyFileFailsAndLeavesIt)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    test::TempFolder folder;
    folder.Write("o.sgm", "the old model");
    ASSERT_EQ(chmod(folder.File("o.sgm").c_str(), 0444), 0);
    const test::ToolRun run = Export({kBox, folder.File("o.sgm")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error   : Could not write the model file '" +
                              NameWithEscapes(folder.File("o.sgm")) + "': File is read-only.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(folder.Read("o.sgm"), "the old model");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"o.sgm"});
}

// The time limit met as a re-export's model's rename is in flight (its writing thread held just
// after the names were exchanged): the limit waits for the rename, puts back the model and log that
// stood, and only then says the export did not finish. Where the rename never settles, the limit
// waits for it within the bound only, says where the model that stood waits, and the next export
// into the folder moves nothing and names it there.
TEST(ExportTool, ATimeLimitMetAsTheRenameIsInFlightPutsBackWhatStoodBeforeItSaysSo)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    for (bool letGo : {true, false})
    {
        const test::TempFolder folder;
        const std::string model = folder.File("units/u/a.sgm"), log = folder.File("units/u/a.log");
        const test::ToolRun first = Export({kBox, model});
        ASSERT_EQ(first.status, 0) << first.output;
        const std::string modelBefore = test::VeryFileAt(model);
        test::EndedRun run;
        if (!test::ExpectTimeLimitMetAsTheRenameIsInFlightLeavesWhatStood(
                {ES_EXPORT_TOOL, {"--timeout", kHeldLimit, kBox, model}, model, log}, run, letGo))
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        EXPECT_NE(run.output.find("export: exporting scene '" + kBox + "' did not finish within " +
                                  kHeldLimit + " s\n"),
                  std::string::npos)
            << run.output;
        if (letGo)
            continue;
        const std::string unit = folder.File("units/u"), modelLeft = test::VeryFileAt(model);
        const std::vector<std::string> kept = test::KeptBeside(unit, "a.sgm");
        ASSERT_EQ(kept.size(), 1u);
        const test::ToolRun next = Export({kBox, folder.File("units/u/b.sgm")});
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(test::VeryFileAt(model), modelLeft);
        EXPECT_EQ(test::VeryFileAt(unit + "/" + kept[0]), modelBefore);
        EXPECT_NE(next.output.find("export: " + test::KeptLine(unit + "/" + kept[0], model, geteuid())),
                  std::string::npos)
            << next.output;
    }
}

// The time limit covers the whole run: when it is met after a long import, the message names the
// limit, not the time that was left of it when the import ended. The import is held on its material
// library, a pipe, for over a second whatever the machine's speed.
TEST(ExportTool, ATimeLimitMetAfterALongImportNamesTheLimit)
{
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test stop a program at a rename";
    test::TempFolder folder;
    const std::string scene = test::SceneBlockedOnItsMaterials(folder);
    const Started started = StartExport({"--timeout", kHeldLimit, scene, folder.File("tri.sgm")},
                                        [] { test::StopAtRename(test::AtRename::Hold); });
    ASSERT_GT(started.pid, 0);
    // The reader starts once the run's clock has, and cannot pass the pipe.
    pid_t reader = 0;
    EXPECT_TRUE(test::WaitFor([&] { return (reader = ChildOf(started.pid)) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The library's name leads to a plain file from now on. A reader waiting to open the pipe is
    // stopped and let go: its open starts again, at the name, and finds the file.
    folder.Write("plain.mtl", "newmtl red\nKd 1 0 0\n");
    EXPECT_EQ(::rename(folder.File("plain.mtl").c_str(), folder.File("m.mtl").c_str()), 0);
    if (reader > 0 && ::kill(reader, SIGSTOP) == 0)
    {
        EXPECT_TRUE(test::WaitFor(
            [&]
            {
                const char state = StateOf(reader);
                return state == 'T' || state == 'Z' || state == 0;
            }));
        ::kill(reader, SIGCONT);
    }
    std::string broken;
    const test::ToolRun run = FinishWithin(started, kHeldLimit, broken);
    ASSERT_EQ(broken, "");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("export: exporting scene '" + scene + "' did not finish within " + kHeldLimit +
                              " s\n"),
              std::string::npos)
        << run.output;
}

// A time limit met once the export is done (held as it ends, until its limit has come and gone)
// does not undo it: the export ends within the bound past the limit with its own status, its model
// and log whole, saying that the run did not end in time.
TEST(ExportTool, ATimeLimitMetOnceTheExportIsDoneLeavesItsStatus)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::TempFolder folder;
    const std::string model = folder.File("units/u/a.sgm");
    // Where the model or log is found gone, who removed it.
    ASSERT_TRUE(std::filesystem::create_directories(folder.File("units/u")));
    test::RemovalWatch watch({folder.Path(), folder.File("units"), folder.File("units/u")});
    std::string output;
    // Held at its exit for good: the limit ends it, within the bound.
    const test::BoundMargin margin;
    const auto began = std::chrono::steady_clock::now();
    const int raw = test::RunHeldAtAWrite(
        ES_EXPORT_TOOL, {"--timeout", kHeldLimit, kBox, model},
        [](const std::string&, const std::string&) { return true; }, [](pid_t) {}, output, __NR_exit_group,
        nullptr, true);
    const auto ended = std::chrono::steady_clock::now();
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_EQ(margin.Late(began, ended, std::chrono::seconds(std::stoi(kHeldLimit)) + test::kEndingBound),
              "");
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw << "\n" << output;
    EXPECT_EQ(output.find("did not finish"), std::string::npos) << output;
    EXPECT_NE(output.find("export: the export of '" + kBox + "' was done, but its run did not end within " +
                          kHeldLimit + " s\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(model)) << watch.Removals();
    EXPECT_NE(folder.Read("units/u/a.log").find("Application closed without errors"), std::string::npos)
        << watch.Removals();
}

// A signal that comes once the export is done, while the drop of a file it replaced never returns,
// ends the run within the bound with the export's status, and what the export had to say (its
// problem list) is said all the same, before the line about the file it replaced.
TEST(ExportTool, ASignalOnceTheExportIsDoneLosesNoneOfItsLines)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::TempFolder folder;
    const std::string units = folder.File("units");
    const std::string model = units + "/a.sgm";
    const test::ToolRun first = Export({kBox, model});
    ASSERT_EQ(first.status, 0) << first.output;
    std::vector<std::string> problems;
    for (size_t at = 0, end; (end = first.output.find('\n', at)) != std::string::npos; at = end + 1)
        if (first.output.compare(at, 10, "Warning : ") == 0 ||
            first.output.compare(at, 10, "Error   : ") == 0)
            problems.push_back(first.output.substr(at, end + 1 - at));
    ASSERT_FALSE(problems.empty()) << "the scene makes the export say nothing to check\n" << first.output;
    std::string output;
    const test::BoundMargin margin;
    std::chrono::steady_clock::time_point signalled{};
    // The first removal in the model's folder is a drop of a file the export replaced, once it is done.
    const int raw = test::RunHeldAtAWrite(
        ES_EXPORT_TOOL, {kBox, model},
        [&](const std::string& folderOf, const std::string&) { return folderOf == units; },
        [&](pid_t tool)
        {
            signalled = std::chrono::steady_clock::now();
            kill(tool, SIGINT);
        },
        output, __NR_unlinkat, nullptr, true);
    const auto ended = std::chrono::steady_clock::now();
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_EQ(margin.Late(signalled, ended, test::kEndingBound), "");
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw << "\n" << output;
    for (const std::string& problem : problems)
        EXPECT_NE(output.find(problem), std::string::npos) << problem << "\n" << output;
    EXPECT_NE(output.find("' is the finished command's; the file it replaced "), std::string::npos) << output;
    EXPECT_NE(folder.Read("units/a.log").find("Application closed without errors"), std::string::npos);
}

// Nobody reads the export's output (a full pipe) as a signal comes once it is done, while the drop of
// a file it replaced never returns: what it would say cannot be written, and the run still ends
// within the bound with the export's status.
TEST(ExportTool, ASignalOnceTheExportIsDoneEndsItWhileNobodyReadsItsOutput)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::TempFolder folder;
    const std::string units = folder.File("units");
    const test::ToolRun first = Export({kBox, units + "/a.sgm"});
    ASSERT_EQ(first.status, 0) << first.output;
    test::Pipe full;
    ASSERT_TRUE(full.Open(O_CLOEXEC));
    const test::Descriptor filler = FilledToTheBrim(full.write.Get());
    ASSERT_TRUE(filler) << "the pipe could not be filled";
    std::string output;
    std::chrono::steady_clock::time_point signalled{};
    // A run the ending does not end is ended past its bound and the margin, so that the test says so.
    KilledPast killer;
    const int fd = full.write.Get();
    const int raw = test::RunHeldAtAWrite(
        ES_EXPORT_TOOL, {kBox, units + "/a.sgm"},
        [&](const std::string& folderOf, const std::string&) { return folderOf == units; },
        [&](pid_t tool)
        {
            signalled = std::chrono::steady_clock::now();
            kill(tool, SIGINT);
            killer.Watch(tool, test::kEndingBound);
        },
        output, __NR_unlinkat, nullptr, true,
        [fd]
        {
            if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0)
                _exit(124);
        });
    killer.Ended();
    const auto endedAt = std::chrono::steady_clock::now();
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    EXPECT_EQ(killer.Margin().Late(signalled, endedAt, test::kEndingBound), "");
    EXPECT_NE(folder.Read("units/a.log").find("Application closed without errors"), std::string::npos);
}

// The time limit counts from the tool's start: a look at the output's folder that never answers (a
// share that stops answering), before the scene is even read, ends the run at the limit, naming
// where it was.
TEST(ExportTool, ATimeLimitMetBeforeTheImportEndsTheRun)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::TempFolder folder;
    const std::string units = folder.File("units");
    ASSERT_TRUE(std::filesystem::create_directory(units)) << units;
    std::string output;
    const auto began = std::chrono::steady_clock::now();
    // A run the limit does not end is ended past it and the margin, so that the test says so.
    KilledPast killer;
    const int raw = test::RunHeldAtAWrite(
        ES_EXPORT_TOOL, {"--timeout", kHeldLimit, kBox, units + "/a.sgm"},
        [&](const std::string& listed, const std::string&) { return listed == units; },
        [&](pid_t tool) { killer.Watch(tool, std::chrono::seconds(std::stoi(kHeldLimit))); }, output,
        __NR_getdents64, nullptr, true);
    killer.Ended();
    const auto endedAt = std::chrono::steady_clock::now();
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << "\n" << output;
    EXPECT_NE(output.find("export: checking the names of scene '" + kBox + "' did not finish within " +
                          kHeldLimit + " s\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(killer.Margin().Late(began, endedAt, std::chrono::seconds(std::stoi(kHeldLimit))), "");
    EXPECT_FALSE(std::filesystem::exists(units + "/a.sgm"));
    EXPECT_FALSE(std::filesystem::exists(units + "/a.log"));
}

namespace
{
const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// The folders under `root`, itself included, each as find -printf '%U %m %p' lists it: its owner's
// id, its mode in octal, its path; sorted.
std::vector<std::string> FoldersOf(const std::string& root)
{
    std::vector<std::string> folders;
    const auto add = [&](const std::filesystem::path& path)
    {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back((std::ostringstream() << st.st_uid << " " << std::oct << (st.st_mode & 07777)
                                                    << " " << path.string())
                                  .str());
    };
    add(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        add(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Its owner and mode ("0 700"), as FoldersOf gives them; "" where nothing stands there.
std::string OwnerAndMode(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) != 0
               ? std::string()
               : (std::ostringstream() << st.st_uid << " " << std::oct << (st.st_mode & 07777)).str();
}

// The line an export says, once, where what it replaces cannot be recorded in `records` (the folder
// and the reason in `why`, its names escaped).
std::string NotRecorded(const std::string& records, const std::string& why)
{
    return "export: the files this command replaces cannot be recorded in '" + NameWithEscapes(records) +
           "' (" + why +
           "): where the command is killed outright, a file it kept stays beside its name and no later "
           "write names it.\n";
}

// The export of the triangle in `folder` to `model`, run by `program` as set by `environment`: its
// status, a line end, and all it printed.
std::string ExportTriangle(const std::string& program, const test::TempFolder& folder,
                           const std::string& model,
                           const std::vector<std::pair<std::string, std::optional<std::string>>>& environment)
{
    const test::ToolRun run = test::RunTool(program, test::UnhurriedExport({folder.File("scene.obj"), model}),
                                            {.environment = environment});
    return std::to_string(run.status) + "\n" + run.output;
}
} // namespace

// Root run with a user's HOME (sudo -E, su -m) or with the user's XDG_STATE_HOME (su) keeps the
// records of what it replaces in root's own home, as the user database gives it: it makes nothing
// in the user's home, whose folders stay as they were, the user's and of their modes. The user's own
// tools go on working there: a folder of their own made under ~/.local, and their own export, which
// keeps its records in their own state folder.
TEST(ExportTool, RootRunWithAUsersHomeOrStateFolderMakesNothingInThatHome)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    test::ProgramsForOtherUsers handed;
    const std::string program = handed.Program(ES_EXPORT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    if (program.empty())
        GTEST_SKIP() << handed.WhyNot();
    const struct
    {
        const char* what;
        bool stateHome;  // root's HOME, the user's XDG_STATE_HOME; else the user's HOME
        bool stateStood; // the user's state folder stands
    } cases[] = {
        {"the user's HOME", false, false},
        {"the user's HOME, their state folder made", false, true},
        {"root's HOME, the user's XDG_STATE_HOME", true, true},
        {"root's HOME, the user's XDG_STATE_HOME not made yet", true, false},
    };
    const uid_t user = test::kOtherUser;
    for (const auto& c : cases)
    {
        test::TempFolder folder(test::FolderOthersReach());
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        folder.Write("scene.obj", kTriangle);
        const std::string home = folder.File("home"), roots = folder.File("root");
        const std::string state = home + "/.local/state", model = home + "/a.sgm";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
        for (const std::string& made : {home + "/.local", state})
        {
            if (c.stateStood)
            {
                ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << made;
            }
        }
        for (const std::string& made : {home, home + "/.local", state})
        {
            if (std::filesystem::exists(made))
            {
                ASSERT_EQ(::chown(made.c_str(), user, user), 0) << made;
            }
        }
        test::WriteFileOf(user, model, "the user's model");
        const std::vector<std::string> before = FoldersOf(home);
        const test::UserDatabase database({{user, user, {}, home}}, roots);
        ASSERT_EQ(database.Failure(), "");
        const std::string byRoot =
            test::RunInChild([&] { return database.Enter(); },
                             [&]
                             {
                                 return ExportTriangle(
                                     ES_EXPORT_TOOL, folder, model,
                                     {{"HOME", c.stateHome ? roots : home},
                                      {"XDG_STATE_HOME", c.stateHome ? std::optional(state) : std::nullopt}});
                             });
        EXPECT_EQ(byRoot.rfind("0\n", 0), 0u) << c.what << ": " << byRoot;
        EXPECT_EQ(byRoot.find("cannot be recorded"), std::string::npos) << c.what << ": " << byRoot;
        EXPECT_EQ(FoldersOf(home), before) << c.what;
        // Root's records are root's own, in root's home.
        EXPECT_EQ(OwnerAndMode(roots + "/.local/state/ember-siege/kept"), "0 700") << c.what;

        const std::string byUser = test::RunInChild(
            [&] { return database.Enter(); },
            [&]
            {
                return test::RunAsOtherUser(
                    [&]
                    {
                        std::error_code error;
                        std::filesystem::create_directories(home + "/.local/share/x", error);
                        if (error)
                            return "mkdir -p ~/.local/share/x: " + error.message();
                        return ExportTriangle(program, folder, model,
                                              {{"HOME", home}, {"XDG_STATE_HOME", std::nullopt}});
                    },
                    &handed);
            });
        EXPECT_EQ(byUser.rfind("0\n", 0), 0u) << c.what << ": " << byUser;
        EXPECT_EQ(byUser.find("cannot be recorded"), std::string::npos) << c.what << ": " << byUser;
        for (const std::string& folderNow : FoldersOf(home))
            EXPECT_EQ(folderNow.rfind(std::to_string(user) + " ", 0), 0u) << c.what << ": " << folderNow;
        EXPECT_EQ(OwnerAndMode(state + "/ember-siege/kept"), std::to_string(user) + " 700") << c.what;
    }
}

// Where what an export replaces cannot be recorded (a file where the state folder would be), it says so
// once, as it is first about to keep a file, naming the folder and why, and what a kill then leaves:
// its model and log kept twice, the line said once; an export that keeps nothing says nothing.
TEST(ExportTool, WhereWhatItReplacesCannotBeRecordedTheExportSaysSoOnce)
{
    test::TempFolder folder;
    folder.Write("scene.obj", kTriangle);
    folder.Write("state", "a file in the way");
    const std::string model = folder.File("out/a.sgm");
    const std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
        {"XDG_STATE_HOME", folder.File("state")}};
    const std::string line = NotRecorded(folder.File("state/ember-siege/kept"),
                                         "'" + NameWithEscapes(folder.File("state")) + "': Not a directory");
    const std::string first = ExportTriangle(ES_EXPORT_TOOL, folder, model, environment);
    EXPECT_EQ(first.rfind("0\n", 0), 0u) << first;
    EXPECT_EQ(first.find("cannot be recorded"), std::string::npos) << first;
    const std::string again = ExportTriangle(ES_EXPORT_TOOL, folder, model, environment);
    EXPECT_EQ(again.rfind("0\n", 0), 0u) << again;
    EXPECT_EQ(test::Occurrences(again, line), 1u) << again;
    EXPECT_EQ(test::Occurrences(again, "cannot be recorded"), 1u) << again;
    EXPECT_TRUE(std::filesystem::is_regular_file(model));
}

// As above, for a state folder another user took, a read-only one, and a service account's home
// that cannot be made (HOME and the user database alike): each said once, with its reason.
TEST(ExportTool, AStateFolderTakenReadOnlyOrUnmadeIsSaidOnce)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    test::ProgramsForOtherUsers handed;
    const std::string program = handed.Program(ES_EXPORT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    if (program.empty())
        GTEST_SKIP() << handed.WhyNot();
    enum class Hold
    {
        Taken,
        ReadOnly,
        Unmade
    };
    for (const Hold hold : {Hold::Taken, Hold::ReadOnly, Hold::Unmade})
    {
        test::TempFolder folder(test::FolderOthersReach());
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        folder.Write("scene.obj", kTriangle);
        const std::string state = folder.File("state"), own = state + "/ember-siege";
        const std::string records = own + "/kept", gone = folder.File("gone");
        const std::string out = folder.File("out"), model = out + "/a.sgm";
        ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
        ASSERT_TRUE(std::filesystem::create_directories(records));
        for (const std::string& made : {state, own, records})
            ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
        if (hold == Hold::Taken)
        {
            ASSERT_EQ(::chown(own.c_str(), test::kColleague, test::kColleague), 0);
        }
        const std::string why = hold == Hold::Taken ? "'" + NameWithEscapes(own) + "' is another user's"
                                : hold == Hold::ReadOnly
                                    ? "'" + NameWithEscapes(records) + "': Read-only file system"
                                    : "'" + NameWithEscapes(gone) + "' could not be made: Permission denied";
        const std::string line =
            NotRecorded(hold == Hold::Unmade ? gone + "/.local/state/ember-siege/kept" : records, why);
        const test::UserDatabase database({{test::kOtherUser, test::kOtherUser, {}, gone}});
        ASSERT_EQ(database.Failure(), "");
        const auto twice = [&]
        {
            const std::vector<std::pair<std::string, std::optional<std::string>>> environment =
                hold == Hold::Unmade
                    ? std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", gone},
                                                                                      {"XDG_STATE_HOME",
                                                                                       std::nullopt}}
                    : std::vector<std::pair<std::string, std::optional<std::string>>>{
                          {"XDG_STATE_HOME", state}};
            const std::string tool = hold == Hold::Unmade ? program : std::string(ES_EXPORT_TOOL);
            return ExportTriangle(tool, folder, model, environment) + "\n" +
                   ExportTriangle(tool, folder, model, environment);
        };
        const std::string said = test::RunInChild(
            [&]
            {
                if (!database.Enter())
                    return false;
                // The state folder's disk mounted read-only, in this child's own view.
                return hold != Hold::ReadOnly ||
                       (::mount(state.c_str(), state.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                        ::mount(nullptr, state.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
                            0);
            },
            [&] { return hold == Hold::Unmade ? test::RunAsOtherUser(twice, &handed) : twice(); });
        EXPECT_EQ(said.rfind("0\n", 0), 0u) << said;
        EXPECT_EQ(test::Occurrences(said, line), 1u) << line << "\n" << said;
        EXPECT_EQ(test::Occurrences(said, "cannot be recorded"), 1u) << said;
        EXPECT_NE(said.find("\n0\n"), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_regular_file(model));
        EXPECT_FALSE(std::filesystem::exists(gone));
    }
}
