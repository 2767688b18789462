// A merge of a unit whose material is a shared texture, ended by an interrupt while it writes the
// texture's team pattern and shared shader beside its merge file and burns each into the final
// folder: every generic file it wrote over (the model, the log, the pattern, the shader) holds again
// the very file that stood there, and a final file its burn had put in place stays, as the burner
// keeps what it finished, named in one line so that the artist burns it again; one its burn under
// way may yet put there is named as such.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "commands/TgaFiles.h"

#include "core/NameShown.h"
#include "support/AccessEntries.h"
#include "support/IdleThread.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

namespace
{
// The moments of the merge's shared texture at which an ending leaves a different set of files.
enum class Moment
{
    PatternWritten, // the team pattern in place in the generic folder, not yet burned
    ShaderWritten,  // the pattern burned into the final folder, the shared shader in place
    BurnBegun,      // the burner of the shader started and connecting: it may yet burn
};
constexpr Moment kMoments[] = {Moment::PatternWritten, Moment::ShaderWritten, Moment::BurnBegun};

const char* MomentName(Moment moment)
{
    static const char* const names[] = {"its pattern written", "its shader written",
                                        "its shader's burn begun"};
    return names[int(moment)];
}

ino_t InodeAt(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A project tree without a server, the unit interm/units/hide.sgm whose one shader is the shared
// texture "texture_share_hide", its source picture with primary and dirt layers, and the burner.
class EndedSharedMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "", true);
        ASSERT_TRUE(test::WriteUnitTree(m_tree, "hide", {"texture_share_hide"}));
        test::WriteTga(F("src/texture_share_hide.tga"), 16, 16,
                       [](u32 x, u32) {
                           return MathPrim::Colour{90, 120, 150, u8(255 - x)};
                       });
        test::WriteTga(F("src/texture_share_hide_default_dirt.tga"), 16, 16, test::LayerPixels(7));
        Repaint();
        const test::ToolRun first = Merge();
        ASSERT_EQ(first.status, 0) << first.output;
    }
    std::string F(const std::string& name) const { return m_tree.File(name); }
    std::vector<std::string> Args() const
    {
        return {"grax_animerge", F("generic/units/hide.sgm"), F("interm/units/hide.sgm"), "#()"};
    }
    test::ToolRun Merge() const { return test::RunTool(ES_MAXSCRIPT_TOOL, Args()); }
    // The team colour's primary layer painted anew: the next merge makes another pattern.
    void Repaint()
    {
        test::WriteTga(F("src/texture_share_hide_default_primary.tga"), 16, 16,
                       test::LayerPixels(u8(3 + m_paints++)));
    }
    // The merge, done whole, then ended at each moment with the pattern repainted, the shared files as
    // `share` leaves them: each file it wrote over is the one that stood, a final file its burn put in
    // place stays and is named. False where the system does not let a test hold a program's calls.
    bool ExpectEndedAtEachMomentLeavesWhatStood(const std::function<test::Unmade()>& share);

    const test::ProgramRuntimeFolder m_runtime; // where the burner's copies run
    test::TempFolder m_tree;
    int m_paints = 0;
};

bool EndedSharedMerge::ExpectEndedAtEachMomentLeavesWhatStood(const std::function<test::Unmade()>& share)
{
    const std::string pattern = F("generic/texture_share_hide_default.stp"),
                      shader = F("generic/texture_share_hide.vsh");
    const std::string finalPattern = F("final/texture_share_hide_default.stp"),
                      finalShader = F("final/texture_share_hide.vsh");
    const std::vector<std::string> written = {F("generic/units/hide.sgm"), F("generic/units/hide.log"),
                                              pattern, shader, finalShader};
    const std::vector<std::string> folders = {F("generic"), F("generic/units"), F("final")};
    // What an ended merge says of the final files: the pattern's, which its burn put in place; the
    // shader's, which the burn under way may yet put there.
    const std::string patternPlaced = "Merge: ended before it was done: its burn had put '" +
                                      NameWithEscapes(finalPattern) +
                                      "' in place, which keeps what the merge made; '" +
                                      NameWithEscapes(pattern) + "' is put back as it stood: burn it again.";
    const std::string shaderUnderWay = "Merge: ended before it was done: its burn of '" +
                                       NameWithEscapes(shader) + "' was under way: '" +
                                       NameWithEscapes(finalShader) + "' may hold what the merge made; '" +
                                       NameWithEscapes(shader) + "' is put back as it stood: burn it again.";
    const auto saidOfFinals = [](const std::string& output)
    {
        std::vector<std::string> said;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Merge: ended before it was done"))
                said.push_back(line);
        // Said in the order of the ending's table, which is no order of the merge's: compared sorted.
        std::sort(said.begin(), said.end());
        return said;
    };
    for (Moment moment : kMoments)
    {
        const std::string how = MomentName(moment);
        const test::ToolRun done = Merge();
        EXPECT_EQ(done.status, 0) << how << ": " << done.output;
        if (done.status != 0)
            return true;
        if (const test::Unmade unshared = share(); unshared)
        {
            ADD_FAILURE() << how << ": " << unshared.why;
            return true;
        }
        Repaint();
        std::map<std::string, std::string> before;
        for (const std::string& file : written)
            before[file] = test::VeryFileAt(file);
        const std::string finalPatternBefore = test::VeryFileAt(finalPattern);
        std::map<std::string, std::vector<std::string>> namesBefore;
        for (const std::string& folder : folders)
            namesBefore[folder] = test::NamesIn(folder);
        const ino_t patternStood = InodeAt(pattern), shaderStood = InodeAt(shader);
        struct Hold
        {
            long call;
            std::function<bool()> when;
            bool forGood; // the held call waits as long as the merge runs
        };
        const Hold holds[] = {
            // The first look at a file's status once the pattern stands: the renaming thread looks
            // at what it put in place.
            {__NR_newfstatat, [&] { return InodeAt(pattern) != patternStood; }, false},
            {__NR_newfstatat, [&] { return InodeAt(shader) != shaderStood; }, false},
            // The merge taking its burner's connection, once the shader stands.
            {__NR_accept4, [&] { return InodeAt(shader) != shaderStood; }, true},
        };
        const Hold& hold = holds[int(moment)];
        bool reached = false;
        std::string output;
        const int raw = test::RunHeldAtAWrite(
            ES_MAXSCRIPT_TOOL, Args(), [&](const std::string&, const std::string&) { return hold.when(); },
            [&](pid_t tool)
            {
                reached = true;
                ::kill(tool, SIGINT);
                // Acted on before the held thread goes on: the ending has begun.
                if (!hold.forGood)
                {
                    EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(tool); })) << how;
                }
            },
            output, int(hold.call), nullptr, hold.forGood);
        if (raw == -1)
            return false;
        EXPECT_TRUE(reached) << how << "\n" << output;
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << how << ": " << raw << "\n" << output;
        for (const std::string& file : written)
            EXPECT_EQ(test::VeryFileAt(file), before[file]) << how << ": " << file;
        for (const std::string& folder : folders)
            EXPECT_EQ(test::NamesIn(folder), namesBefore[folder]) << how << ": " << folder;
        // The pattern's burn, done before the shader was written, keeps what it made.
        const bool burned = moment != Moment::PatternWritten;
        EXPECT_EQ(test::VeryFileAt(finalPattern) != finalPatternBefore, burned) << how;
        const std::vector<std::string> expected =
            moment == Moment::PatternWritten  ? std::vector<std::string>{}
            : moment == Moment::ShaderWritten ? std::vector<std::string>{patternPlaced}
                                              : std::vector<std::string>{patternPlaced, shaderUnderWay};
        EXPECT_EQ(saidOfFinals(output), expected) << how << "\n" << output;
    }
    return true;
}
} // namespace

TEST_F(EndedSharedMerge, AnEndedMergePutsBackTheSharedFilesItWroteAndNamesTheFinalFilesItsBurnPlaced)
{
    if (!ExpectEndedAtEachMomentLeavesWhatStood([] { return test::Unmade{}; }))
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
}

// The shared files a tools programmer made, with a named entry that lets a third user write them:
// each comes back with its owner, group, mode and entries.
TEST_F(EndedSharedMerge, AnEndedMergePutsBackAColleaguesSharedFilesAsTheyStood)
{
    const std::vector<std::string> shared = {F("generic/texture_share_hide_default.stp"),
                                             F("generic/texture_share_hide.vsh")};
    // Where only root may give a file away, or the disk keeps no entries: a skip naming why.
    ES_SKIP_OR_FAIL(test::GiveToColleague(shared[0]));
    const bool possible = ExpectEndedAtEachMomentLeavesWhatStood(
        [&]
        {
            for (const std::string& file : shared)
                if (test::Unmade unmade = test::GiveToColleague(file))
                    return unmade;
            return test::Unmade{};
        });
    if (!possible)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
}

// A burn of the pattern that the burner refuses: the merge fails, and ended as it says so, it puts
// the pattern back and says nothing of a final file, which the burner, ended by then, never wrote.
TEST_F(EndedSharedMerge, AMergeEndedAsItsBurnFailsSaysNothingOfTheFinalFileTheBurnerNeverWrote)
{
    const std::vector<std::string> files = {F("generic/units/hide.sgm"), F("generic/units/hide.log"),
                                            F("generic/texture_share_hide_default.stp"),
                                            F("final/texture_share_hide_default.stp")};
    Repaint();
    std::map<std::string, std::string> before;
    for (const std::string& file : files)
        before[file] = test::VeryFileAt(file);
    const test::ScopedVariable refused("ES_BURNER_FAIL", "errorburn");
    bool reached = false;
    std::string output;
    const int raw = test::RunHeldAtAWrite(
        ES_MAXSCRIPT_TOOL, Args(),
        [&](const std::string&, const std::string& bytes)
        { return bytes.starts_with("Merge: Unable to burn team colour pattern"); },
        [&](pid_t tool)
        {
            reached = true;
            ::kill(tool, SIGINT);
            EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(tool); }));
        },
        output);
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_TRUE(reached) << output;
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw << "\n" << output;
    for (const std::string& file : files)
        EXPECT_EQ(test::VeryFileAt(file), before[file]) << file;
    EXPECT_EQ(output.find("Merge: ended before it was done"), std::string::npos) << output;
}

// A merge ended once a colleague's merge has finished the shared pattern it wrote (the colleague's
// file put at its name since): the colleague's file stays, and the merge's line says so and what became
// of the pattern that stood before it (removed, as a finished write over it drops it), never that it
// is put back.
TEST_F(EndedSharedMerge, AMergeEndedAfterAColleaguesMergeTookTheSharedNameSaysTheColleaguesFileStands)
{
    const std::string pattern = F("generic/texture_share_hide_default.stp"),
                      shader = F("generic/texture_share_hide.vsh"),
                      finalPattern = F("final/texture_share_hide_default.stp");
    Repaint();
    const ino_t shaderStood = InodeAt(shader);
    const std::string colleagues = "the colleague's pattern";
    bool reached = false;
    std::string output;
    const int raw = test::RunHeldAtAWrite(
        ES_MAXSCRIPT_TOOL, Args(),
        [&](const std::string&, const std::string&) { return InodeAt(shader) != shaderStood; },
        [&](pid_t tool)
        {
            reached = true;
            // The colleague's finished write, whole, at the pattern's name.
            test::WriteFile(pattern + ".colleague", colleagues);
            EXPECT_EQ(::rename((pattern + ".colleague").c_str(), pattern.c_str()), 0);
            ::kill(tool, SIGINT);
            EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(tool); }));
        },
        output, __NR_newfstatat);
    if (raw == -1)
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    EXPECT_TRUE(reached) << output;
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw << "\n" << output;
    EXPECT_EQ(test::ReadProcessFile(pattern), colleagues);
    EXPECT_NE(
        output.find("Merge: ended before it was done: its burn had put '" + NameWithEscapes(finalPattern) +
                    "' in place, which keeps what the merge made; '" + NameWithEscapes(pattern) +
                    "' holds the file another merge or write put there since, which stays; the file that "
                    "stood before this merge is removed.\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("'" + NameWithEscapes(pattern) + "' is put back as it stood"), std::string::npos)
        << output;
    for (const std::string& name : test::NamesIn(F("generic")))
        EXPECT_FALSE(name.starts_with("texture_share_hide_default.stp.~es-")) << name;
}
