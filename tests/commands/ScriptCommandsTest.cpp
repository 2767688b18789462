#include "commands/ScriptCommands.h"
#include "core/NameShown.h"

#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "commands/TgaFiles.h"
#include "commands/ToolEnvironments.h"
#include "filesystem/FilePathHDRaw.h"

#include "core/ProcessInfo.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/NameEnding.h"
#include "max/MaxScript.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "p4/ScriptedServer.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerLeftovers.h"
#include "pipeline/BurnerSpawn.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"
#include "platform/Leftovers.h"
#include "renderer/Interface.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/NotAFile.h"
#include "support/PrivateMount.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
const char* const kPort = "scripted:1666";

// A source tree with one project and the settings the commands read; a scripted server.
class ScriptCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = p4::ScriptedServer::Register(kPort);
        WriteIni(true);
        for (const char* folder : {"src/units", "interm/units", "generic/units", "tools", "burner"})
            std::filesystem::create_directories(F(folder));
        ClearListener();
    }
    void TearDown() override
    {
        // Nothing a command started may be left.
        EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
        EXPECT_FALSE(Inv::Warehouse::IsInitialized());
        EXPECT_EQ(sp::Interface::GetDevice(), nullptr);
        EXPECT_EQ(Burner::Instance(), nullptr);
        p4::ScriptedServer::Unregister(kPort);
    }
    void WriteIni(bool withPort) { test::WritePipelineIni(m_temp, withPort ? kPort : ""); }
    std::string F(const std::string& name) const { return m_temp.File(name); }

    // Calls a command with the given values; the listener text is kept in m_text.
    Value* Call(PrimitiveFunction fn, std::vector<Value*> args)
    {
        ClearListener();
        Value* result = fn(args.empty() ? nullptr : args.data(), int(args.size()));
        m_text = ListenerText();
        return result;
    }
    std::string Printed(Value* v) { return PrintValue(v); }
    // What a burn says when the pipeline's burner folder holds no burner.
    std::string NoBurnerModule() const
    {
        return "Error: Burner -- Failed to locate the burner module: no 'BurnerImp.exe' in the burner folder "
               "'" +
               F("burner") + "' (burnerPath under [burner] in '" + F("pipeline.ini") + "').\n";
    }

    test::TempFolder m_temp{test::FolderOthersReach()};
    std::shared_ptr<p4::ScriptedServer> m_server;
    std::string m_text;
};

struct Conversion
{
    PrimitiveFunction fn;
    const char* name;
    const char* folder;
};

TEST_F(ScriptCommands, NameConversionsTakeOneStringAndGiveTheTargetOrUndefined)
{
    const Conversion table[] = {
        {grax_pipeline_sourcetointermediate_cf, "grax_pipeline_sourcetointermediate", "interm"},
        {grax_pipeline_sourcetogeneric_cf, "grax_pipeline_sourcetogeneric", "generic"},
        {grax_pipeline_sourcetofinal_cf, "grax_pipeline_sourcetofinal", "final"},
    };
    for (const Conversion& c : table)
    {
        String source(F("src/units/tank.max").c_str());
        Value* result = Call(c.fn, {&source});
        ASSERT_TRUE(is_string(result)) << c.name;
        EXPECT_EQ(std::string(result->to_string()), F(std::string(c.folder) + "/units/tank.max")) << c.name;
        delete result;

        String outside("/elsewhere/tank.max");
        EXPECT_EQ(Call(c.fn, {&outside}), &undefined) << c.name;

        try
        {
            Call(c.fn, {&source, &source});
            ADD_FAILURE() << c.name;
        }
        catch (const ArgCountError& e)
        {
            EXPECT_EQ(e.Function(), c.name);
            EXPECT_EQ(e.Wanted(), 1);
            EXPECT_EQ(e.Got(), 2);
        }
        Integer number(3);
        try
        {
            Call(c.fn, {&number});
            ADD_FAILURE() << c.name;
        }
        catch (const TypeError& e)
        {
            EXPECT_EQ(e.Text(), std::string(c.name) + " source_filename");
        }
    }
}

TEST_F(ScriptCommands, MergeFlagsNeedTwoBooleansAndAShortCallChangesNothing)
{
    EXPECT_EQ(Call(grax_animergeFlags_cf, {&false_value, &true_value}), &true_value);
    EXPECT_FALSE(AnimergeExportsModel());
    EXPECT_TRUE(AnimergeExportsTextures());
    EXPECT_EQ(Call(grax_animergeFlags_cf, {&true_value}), &false_value);
    EXPECT_EQ(m_text, "Ani-merge options : usage 'Ani-merge <export model flag> <export textures flag>'\n");
    EXPECT_FALSE(AnimergeExportsModel());
    String text("yes");
    EXPECT_THROW(Call(grax_animergeFlags_cf, {&true_value, &text}), ConversionError);
    EXPECT_FALSE(AnimergeExportsModel());
    EXPECT_EQ(Call(grax_animergeFlags_cf, {&true_value, &true_value, &text}), &true_value);
    EXPECT_TRUE(AnimergeExportsModel());
}

TEST_F(ScriptCommands, MergeWithTooFewArgumentsPrintsTheUsage)
{
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    const std::string usage =
        "Ani-merge : usage 'Ani-merge <merge file> <model file> <anim file> [<anim "
        "file>...]' (or one array of anim files: #() for a model without animations, written "
        "'#()' in a shell)\n";
    EXPECT_EQ(Call(grax_animerge_cf, {&merge}), &false_value);
    EXPECT_EQ(m_text, usage);
    // Two arguments are refused before the set-up: no log either.
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model}), &false_value);
    EXPECT_EQ(m_text, usage);
    EXPECT_FALSE(std::filesystem::exists(F("generic/units/tank.log")));
}

TEST_F(ScriptCommands, MergeSetUpFailuresSayWhyAndLeaveNothing)
{
    String merge(F("generic/units/tank.sgm").c_str()), outside("/elsewhere/tank.sgm");
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &outside, &none}), &false_value);
    EXPECT_EQ(m_text, "Merge: Unable to load the pipeline (pipeline.ini) for '/elsewhere/tank.sgm'!\n");
    String model(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text,
              "Merge: '" + F("generic/units/tank.sgm") +
                  "' is not in the intermediate folder of any project! The folder DataIntermediate of "
                  "project 'main' is '" +
                  NameWithEscapes(F("interm")) + "'.\n");
    String missing(F("interm/units/none.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &missing, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: Unable to load file '" + F("interm/units/none.sgm") +
                                       "': no such file!\n"));
    EXPECT_FALSE(RenderModelLoadGeneric::IsActive());
}

TEST_F(ScriptCommands, MergeArgumentsOfTheWrongTypeStillTearTheEnvironmentDown)
{
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Integer number(4);
    EXPECT_THROW(Call(grax_animerge_cf, {&merge, &model, &number}), ConversionError);
    EXPECT_THROW(Call(grax_animerge_cf, {&merge, &number, &model}), ConversionError);
}

// Writes an intermediate unit file under the plain path through a "TOOL" alias of its own.
bool WriteUnit(const std::string& path, std::initializer_list<const char*> anims,
               std::initializer_list<const char*> shaders = {"skin", "metal"})
{
    auto* source = new FilePathHDRaw(false);
    if (!FilePath::AddAlias("TOOL", "HD", 99, source))
        return false;
    const bool saved = test::WriteUnitFile("TOOL:" + path, anims, shaders);
    FilePath::RemoveAlias("TOOL", "HD");
    return saved;
}

// A folder that pipeline.ini names and that is not there is named by the command that needs it.
TEST_F(ScriptCommands, AFolderOfThePipelineThatIsNotThereIsNamed)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    std::filesystem::remove_all(F("tools"));
    const std::string toolsData = "The tools' data folder '" + F("tools") +
                                  "' (ToolsData under [Global] in '" + F("pipeline.ini") +
                                  "') does not exist!\n";
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, "Merge: " + toolsData);
    EXPECT_EQ(Call(grax_burner_cf, {&merge}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Burner: " + toolsData));

    std::filesystem::create_directories(F("tools"));
    std::string ini = m_temp.Read("pipeline.ini");
    ini.replace(ini.find("DataGeneric=generic"), 19, "DataGeneric=genric");
    m_temp.Write("pipeline.ini", ini);
    EXPECT_EQ(Call(grax_burner_cf, {&merge}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(
                          "Burner: Unable to find associated project for '" + F("generic/units/tank.sgm") +
                          "': a file to burn must lie in the generic folder (DataGeneric) of a project in '" +
                          F("pipeline.ini") + "'. The folder DataGeneric of project 'main' is '" +
                          F("genric") + "', which does not exist.\n"));
    EXPECT_FALSE(std::filesystem::exists(F("genric")));
}

TEST_F(ScriptCommands, MergeWritesTheGenericModelInsideItsEnvironment)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank_run.sgm"), {"run"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str()),
        run(F("interm/units/tank_run.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value);
    EXPECT_EQ(m_text, "");
    EXPECT_TRUE(std::filesystem::exists(F("generic/units/tank.sgm")));
    EXPECT_TRUE(std::filesystem::exists(F("generic/units/tank.log")));
}

// The merge's log is its own: beside the merge file and named after it, as the exporter's is
// beside its output, whatever points the folders' names hold; the export's log stays as it was.
TEST_F(ScriptCommands, TheMergeLogIsNamedAfterTheMergeFileBesideIt)
{
    const std::string tree = "art.v2/";
    for (const char* folder : {"interm/units/tank.old", "tools"})
        std::filesystem::create_directories(F(tree + folder));
    m_temp.Write(tree + "pipeline.ini", m_temp.Read("pipeline.ini"));
    std::filesystem::remove(F("pipeline.ini"));
    ASSERT_TRUE(WriteUnit(F(tree + "interm/units/tank.old/ref.sgm"), {"walk"}));
    ASSERT_TRUE(WriteUnit(F(tree + "interm/units/tank.old/run.sgm"), {"run"}));
    m_temp.Write(tree + "interm/units/tank.old/ref.log", "the export's log");
    String merge(F(tree + "generic/units/tank.v1.sgm").c_str()),
        model(F(tree + "interm/units/tank.old/ref.sgm").c_str()),
        run(F(tree + "interm/units/tank.old/run.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value) << m_text;
    EXPECT_TRUE(std::filesystem::exists(F(tree + "generic/units/tank.v1.sgm")));
    EXPECT_TRUE(std::filesystem::exists(F(tree + "generic/units/tank.v1.log")));
    EXPECT_EQ(m_temp.Read(tree + "interm/units/tank.old/ref.log"), "the export's log");
    for (const char* outside : {"art.log", "art.v2/interm/units/tank.log", "art.v2/generic/units/tank.log"})
        EXPECT_FALSE(std::filesystem::exists(F(outside))) << outside;
}

// The artist's reference model given as the merge file too: refused before anything is set up or
// written, so neither the model nor the export's log beside it changes.
TEST_F(ScriptCommands, AMergeIntoItsOwnReferenceModelIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank/reference/ref.sgm"), {"walk"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank/run.sgm"), {"run"}));
    m_temp.Write("interm/units/tank/reference/ref.log", "the export's log");
    const std::string before = m_temp.Read("interm/units/tank/reference/ref.sgm");
    String model(F("interm/units/tank/reference/ref.sgm").c_str()),
        run(F("interm/units/tank/run.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&model, &model, &run}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: The merge file '" + F("interm/units/tank/reference/ref.sgm") +
                                       "' is the model file '" + F("interm/units/tank/reference/ref.sgm") +
                                       "': the merge would write over its own input!\n"));
    EXPECT_EQ(m_temp.Read("interm/units/tank/reference/ref.sgm"), before);
    EXPECT_EQ(m_temp.Read("interm/units/tank/reference/ref.log"), "the export's log");
}

// Names relative to the working folder are taken as the other commands take them.
TEST_F(ScriptCommands, TheMergeTakesNamesRelativeToTheWorkingFolder)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank_run.sgm"), {"run"}));
    test::ScopedCurrentFolder here(F("interm"));
    String merge("../generic/units/tank.sgm"), model("units/tank.sgm"), run("./units/tank_run.sgm");
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value) << m_text;
    EXPECT_EQ(m_text, "");
    EXPECT_TRUE(std::filesystem::exists(F("generic/units/tank.sgm")));
}

// A merge file that did not reach its place fails the merge, naming the file and the system's
// reason, and leaves nothing but the merge's log behind; one whose folder cannot be reached or
// written is refused before the log, and said alike. In a tree without a revision control server
// revision control is not blamed; with one it is, for a refused write alone.
TEST_F(ScriptCommands, AMergeFileThatDidNotReachItsPlaceFailsTheMergeSayingWhy)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String model(F("interm/units/tank.sgm").c_str());
    Array none;
    const std::string blame =
        ".  Please make sure no one else has it checked-out in P4 (Data Generic / Data Final)!";
    for (const bool server : {false, true})
    {
        WriteIni(server);
        for (const test::WriteFaultCase& c : test::WriteFaults())
        {
            const std::string folder = std::string(server ? "generic/served/" : "generic/units/") + c.what;
            test::ScopedWriteFault fault(c, F(folder), "tank.sgm");
            String merge(fault.Target().c_str());
            const auto attempt = [&] {
                return (Call(grax_animerge_cf, {&merge, &model, &none}) == &false_value ? "false: " : "") +
                       m_text;
            };
            const std::string result = c.fault == test::WriteFault::TooManyFiles
                                           ? test::RunWithoutFreeDescriptor(attempt)
                                           : fault.Run(attempt);
            const bool refused = c.fault == test::WriteFault::ReadOnlyFolder;
            // With no descriptor left the merge stops at the first file it reads.
            const std::string said = c.fault == test::WriteFault::TooManyFiles
                                         ? "Pipeline: '" + F("pipeline.ini") +
                                               "' could not be read: Too many open files\n"
                                               "Merge: Unable to load the pipeline (pipeline.ini) for '" +
                                               F("interm/units/tank.sgm") + "'!\n"
                                         : "Merge: Unable to save the model '" + fault.Target() +
                                               "': " + test::ReasonFor(c, fault.Target()) +
                                               (server && refused ? blame : "!") + "\n";
            // On a full disk the log beside the file is cut short as well, and said so.
            const std::string cutShort = c.fault == test::WriteFault::DiskFull
                                             ? "Merge: Warning: could not write the log '" + F(folder) +
                                                   "/tank.log' whole: " + c.reason + "\n"
                                             : "";
            EXPECT_EQ(result, LinesWithEscapes("false: " + said + cutShort)) << c.what;
            EXPECT_FALSE(std::filesystem::is_regular_file(fault.Target())) << c.what;
            std::vector<std::string> left = fault.LeftBehind();
            left.erase(std::remove(left.begin(), left.end(), "tank.log"), left.end());
            EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
        }
    }
}

// A merge over a read-only generic model (no write permission bit, root included) is false, names
// the file and the cause, asks to check the file out only where a server keeps the files, and
// leaves the file as it was. A port given empty names no server.
TEST_F(ScriptCommands, AMergeOverAReadOnlyModelIsFalseAndLeavesIt)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String model(F("interm/units/tank.sgm").c_str());
    Array none;
    for (const bool server : {false, true})
    {
        test::WritePipelineIni(m_temp, server ? kPort : "", true);
        const std::string name = std::string("generic/") + (server ? "served" : "units") + "/locked.sgm";
        std::filesystem::create_directories(std::filesystem::path(F(name)).parent_path());
        m_temp.Write(name, "the old merge");
        ASSERT_EQ(chmod(F(name).c_str(), 0444), 0);
        String merge(F(name).c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value) << server;
        // No server is asked for, nor said silent, where the port is empty.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Revision control:"), std::string::npos) << server << "\n" << err;
        EXPECT_EQ(m_text,
                  LinesWithEscapes("Merge: Unable to save the model '" + F(name) + "': File is read-only" +
                                   (server ? ".  Please make sure no one else has it checked-out in P4 (Data "
                                             "Generic / Data Final)!\n"
                                           : "!\n")))
            << server;
        EXPECT_EQ(m_temp.Read(name), "the old merge") << server;
        // Refused before the merge's log starts.
        EXPECT_FALSE(std::filesystem::exists(F(name.substr(0, name.size() - 3) + "log"))) << server;
    }
}

TEST_F(ScriptCommands, AMergedSharedShaderIsOpenedWrittenAndAFailedBurnFailsTheMerge)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    // The model of an earlier merge stays as it was.
    m_temp.Write("generic/units/tank.sgm", "the earlier merge");
    // The burner folder holds no burner.
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_temp.Read("generic/units/tank.sgm"), "the earlier merge");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(F("generic/units")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"tank.log", "tank.sgm"}));
    EXPECT_EQ(m_text, LinesWithEscapes(
                          NoBurnerModule() + "Merge: Unable to burn shared texture '" +
                          F("generic/texture_share_metal.vsh") +
                          "' pattern in P4!  Please make sure no one else has it checked-out in P4 (Data "
                          "Generic / Data Final)!\n"));
    EXPECT_TRUE(std::filesystem::exists(F("generic/texture_share_metal.vsh")));
    EXPECT_NE(m_server->FindOpened(F("generic/texture_share_metal.vsh")), nullptr);
}

// The burner process in the pipeline's burner folder, started for real.
class ScriptCommandsWithBurner : public ScriptCommands
{
protected:
    // A merge that burns a shared shader, then a burn of it again: what each gave and printed.
    std::string MergeAndBurn()
    {
        String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
        Array none;
        std::string said =
            "merge: " + Printed(Call(grax_animerge_cf, {&merge, &model, &none})) + "\n" + m_text;
        // A final file of mode 400 (a umask that takes the owner's write) is read-only: not replaced.
        std::error_code ignored;
        std::filesystem::remove(F("final/texture_share_metal.vsh"), ignored);
        String file(F("generic/texture_share_metal.vsh").c_str());
        return said + "burn: " + Printed(Call(grax_burner_cf, {&file})) + "\n" + m_text;
    }
    void SetUp() override
    {
        ScriptCommands::SetUp();
        m_burner = std::make_unique<test::TreeBurner>(m_temp);
        ASSERT_EQ(m_burner->WhyNot(), "");
    }
    void TearDown() override
    {
        m_burner.reset();
        ScriptCommands::TearDown();
    }
    std::unique_ptr<test::TreeBurner> m_burner;
};

TEST_F(ScriptCommandsWithBurner, AMergedSharedShaderIsBurnedToItsFinalFile)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank_run.sgm"), {"run"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str()),
        run(F("interm/units/tank_run.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value);
    EXPECT_EQ(m_text, "");
    EXPECT_TRUE(std::filesystem::exists(F("generic/units/tank.sgm")));
    EXPECT_TRUE(std::filesystem::exists(F("generic/texture_share_metal.vsh")));
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
    // No layer images beside the texture: no pattern.
    EXPECT_FALSE(std::filesystem::exists(F("generic/texture_share_metal_default.stp")));
}

// A merge that burns, and a burn, work with a long runtime folder, where the session's pipe lies.
TEST_F(ScriptCommandsWithBurner, AMergeAndABurnWorkWithALongRuntimeFolder)
{
    const test::FolderOfLength runtime(100);
    ASSERT_EQ(runtime.Path().size(), 100u);
    const test::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().c_str());
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    EXPECT_EQ(m_text, "");
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
    std::filesystem::remove(F("final/texture_share_metal.vsh"));
    String file(F("generic/texture_share_metal.vsh").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &true_value) << m_text;
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
}

// Makes a child act as the user, in a session of that user's own (no runtime folder of the runner's).
std::function<bool()> AsUser(uid_t user)
{
    return [user]
    {
        test::LeaveTheRunnersSession();
        return setresgid(user, user, 0) == 0 && setgroups(0, nullptr) == 0 &&
               setresuid(user, user, user) == 0;
    };
}

// Every entry under the folder but the tree `apart`, what tests run (the checkout may lie there, and
// test programs beside this one write into the build) and the folders on their way (TMPDIR may lie
// deeper), with its kind, owner and file number: what a run changed shows.
std::set<std::string> EntriesWithOwners(const std::string& folder, const std::string& apart)
{
    std::vector<std::string> aside = test::WhatTestsRun();
    if (!apart.empty())
        aside.push_back(apart);
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    {
        const std::string path = it->path().string();
        const auto within = [&path](const std::string& tree)
        { return path == tree || path.rfind(tree + "/", 0) == 0 || tree.rfind(path + "/", 0) == 0; };
        if (std::any_of(aside.begin(), aside.end(), within))
        {
            if (std::none_of(aside.begin(), aside.end(),
                             [&path](const std::string& tree) { return tree.rfind(path + "/", 0) == 0; }))
                it.disable_recursion_pending();
            continue;
        }
        struct stat info;
        if (lstat(it->path().c_str(), &info) == 0)
            entries.insert(path + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) +
                           " " + std::to_string(info.st_ino));
    }
    return entries;
}

// Without a runtime folder (cron, su, ssh without a session manager) the burner's copy and the
// session's pipe lie in the system's temporary folder under names anyone can compute. Another user
// who takes them first, the copy's folder or the pipe folders of the tool's process id and the next
// 3 000, as folders or as links, stops no merge and no burn of the first: they go on in a fresh
// private folder, and nothing of the stranger's is touched. Run in a view of its own whose
// temporary folder is a fresh tmpfs, so that the machine's keeps nothing of it.
TEST_F(ScriptCommandsWithBurner, NamesAStrangerTookInTheTemporaryFolderStopNoMergeOrBurn)
{
    ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS();
    ES_REQUIRE_PRIVATE_MOUNTS();
    const uid_t user = test::kOtherUser, stranger = test::kColleague;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    std::filesystem::create_directories(F("final"));
    ASSERT_EQ(chmod(m_temp.Path().c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_temp.Path()))
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
    BurnerSpawn::SetCopyFolder(nullptr);
    const std::string copyFolder = "/tmp/es-burner-" + std::to_string(user);
    enum class Taken
    {
        CopyFolder,
        CopyFolderLink,
        PipeFolders,
        PipeLinks,
    };
    for (const Taken taken : {Taken::CopyFolder, Taken::CopyFolderLink, Taken::PipeFolders, Taken::PipeLinks})
    {
        SCOPED_TRACE(int(taken));
        const std::string said = test::RunInChild(
            [&] { return test::MountFreshTmpfs("/tmp", 0, {m_temp.Path()}); },
            [&]
            {
                // The user's tool waits until the stranger has taken the names of its process id, and
                // says what it did through `said`.
                int go[2], said[2];
                if (pipe(go) != 0 || pipe(said) != 0)
                    return std::string("(no pipe)");
                const pid_t tool = test::Fork();
                if (tool == 0)
                {
                    close(go[1]);
                    close(said[0]);
                    char byte;
                    // The user's state (what its writes keep) lies in its own folder, not in the
                    // system's temporary folder the test looks at.
                    if (read(go[0], &byte, 1) != 1 ||
                        setenv("XDG_STATE_HOME", (m_temp.Path() + "/state").c_str(), 1) != 0 ||
                        !AsUser(user)())
                        _exit(2);
                    const std::string done = MergeAndBurn();
                    _exit(write(said[1], done.data(), done.size()) == ssize_t(done.size()) ? 0 : 3);
                }
                close(go[0]);
                close(said[1]);
                const std::string planted = test::RunInChild(
                    AsUser(stranger),
                    [&]
                    {
                        const std::string stamp = Leftovers::Stamp();
                        const std::string tag = stamp.substr(stamp.find('-'));
                        mkdir("/tmp/strangers", 0777);
                        chmod("/tmp/strangers", 0777);
                        if (taken == Taken::CopyFolder)
                            return std::string(mkdir(copyFolder.c_str(), 0700) == 0 ? "taken" : "not taken");
                        if (taken == Taken::CopyFolderLink)
                            return std::string(
                                symlink("/tmp/strangers", copyFolder.c_str()) == 0 ? "taken" : "not taken");
                        // The tool's first sessions, and the first session of each next process id.
                        int made = 0;
                        for (pid_t pid = tool; pid <= tool + 3000; ++pid)
                            for (int session = 0; session < (pid == tool ? 4 : 1); ++session)
                            {
                                const std::string name = "/tmp/es-pipe-" + std::to_string(user) +
                                                         "-BurnerPipe-" + std::to_string(pid) + tag + "-" +
                                                         std::to_string(session);
                                made += taken == Taken::PipeFolders
                                            ? mkdir(name.c_str(), 0700) == 0
                                            : symlink("/tmp/strangers", name.c_str()) == 0;
                            }
                        return std::string(made == 3004 ? "taken" : "not taken");
                    });
                const std::set<std::string> before = EntriesWithOwners("/tmp", m_temp.Path());
                const bool started = write(go[1], "g", 1) == 1;
                close(go[1]);
                std::string text;
                char buffer[4096];
                for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;)
                    text.append(buffer, size_t(got));
                close(said[0]);
                int status = 0;
                waitpid(tool, &status, 0);
                const std::set<std::string> after = EntriesWithOwners("/tmp", m_temp.Path());
                std::string changed;
                for (const std::string& entry : before)
                    if (!after.count(entry))
                        changed += "gone: " + entry + "\n";
                // The user's own copy folder, where the stranger left its name free, stays for later burns.
                for (const std::string& entry : after)
                    if (!before.count(entry) &&
                        entry.rfind(copyFolder + " " + std::to_string(S_IFDIR | 0700) + " " +
                                        std::to_string(user) + " ",
                                    0) != 0)
                        changed += "new: " + entry + "\n";
                return planted + (started ? "" : " (not started)") + "\n" + text + changed;
            });
        EXPECT_EQ(said.rfind("taken\nmerge: true\nburn: true\n", 0), 0u) << said;
        // Nothing of the user's left, and the stranger's as it was.
        EXPECT_EQ(said.find("gone: "), std::string::npos) << said;
        EXPECT_EQ(said.find("new: "), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
    }
}

// The burner's copy on a file system mounted noexec (a hardened system temporary folder, used where
// there is no runtime folder): the merge and the burn are refused naming the program, its folder,
// the cause and what the user can set; set so, they work.
TEST_F(ScriptCommandsWithBurner, ACopyOnANoexecMountIsRefusedNamingTheFolderAndWhatToSet)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    BurnerSpawn::SetCopyFolder(nullptr);
    // Where programs may run: set so, the burns work.
    const test::ProgramFolder runtime;
    ASSERT_FALSE(runtime.Path().empty()) << runtime.WhyNot();
    for (const bool runtimeSet : {false, true})
    {
        const std::string said = test::RunInChild(
            [&]
            {
                if (runtimeSet)
                    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
                else
                    unsetenv("XDG_RUNTIME_DIR");
                return test::MountFreshTmpfs("/tmp", MS_NOEXEC, {m_temp.Path()});
            },
            [&] { return BurnerLeftovers::CopyPrefix() + "\n" + MergeAndBurn(); });
        const std::string prefix = said.substr(0, said.find('\n'));
        const std::string folder = "/tmp/es-burner-" + std::to_string(geteuid());
        const std::string refused =
            "Error: Burner -- Failed to spawn the Burner process '" + folder + "/" + prefix +
            "0.exe': Permission denied: the folder '" + folder +
            "' lies on a file system mounted noexec, where no program may be started; set "
            "XDG_RUNTIME_DIR to a folder of this user's alone where programs may run, and "
            "the burner's copy goes there\n";
        if (runtimeSet)
            EXPECT_EQ(said.rfind(prefix + "\nmerge: true\nburn: true\n", 0), 0u) << said;
        else
            EXPECT_EQ(said,
                      LinesWithEscapes(
                          prefix + "\nmerge: false\n" + refused + "Merge: Unable to burn shared texture '" +
                          F("generic/texture_share_metal.vsh") +
                          "' pattern in P4!  Please make sure no one else has it checked-out in P4 (Data "
                          "Generic / Data Final)!\nburn: false\n" +
                          refused + "Burner: Burn failed, see log messages.'\n"));
        // Only the copy folder, which later burns use again.
        EXPECT_EQ(test::Entries(runtime.Path()),
                  runtimeSet ? std::vector<std::string>{"es-burner-" + std::to_string(geteuid())}
                             : std::vector<std::string>{});
    }
}

// The burner starts in the host program's folder. Gone since the host started (a tool update that
// replaced it), or closed to the user the host runs as, it is what refuses the start, and the
// refusal names it rather than leaving the burner's copy, which is there, to blame.
TEST_F(ScriptCommandsWithBurner, AHostFolderThatCannotBeEnteredIsNamedWhenTheBurnerCannotStart)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    std::filesystem::create_directories(F("final"));
    // Where the burner's copies have room (TMPDIR may be a small disk) and the other user may make
    // them: no program starts there, the host folder refuses the start first.
    const test::ProgramFolder programs;
    ASSERT_FALSE(programs.Path().empty()) << programs.WhyNot();
    ASSERT_EQ(chmod(programs.Path().c_str(), 0755), 0);
    const std::string copies = programs.File("copies");
    BurnerSpawn::SetCopyFolder(copies.c_str());
    struct Row
    {
        const char* folder;
        bool otherUser;
        const char* which;
    };
    for (const Row& row : {Row{"gone", false, "no longer exists"},
                           Row{"closed", true, "cannot be entered: Permission denied"}})
    {
        SCOPED_TRACE(row.folder);
        if (row.otherUser && !test::WhyNoOtherUsers().empty())
        {
            std::cout << test::WhyNoOtherUsers() << ": not shown '" << row.folder << "'\n";
            continue;
        }
        if (row.otherUser && !test::OthersPassTo(programs.Path()))
        {
            std::cout << "others may not pass to the build '" << programs.Path() << "': not shown '"
                      << row.folder << "'\n";
            continue;
        }
        if (row.otherUser)
        {
            if (std::filesystem::exists(copies))
            {
                ASSERT_EQ(lchown(copies.c_str(), test::kOtherUser, test::kOtherUser), 0);
            }
            ASSERT_EQ(chmod(m_temp.Path().c_str(), 0755), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_temp.Path()))
                ASSERT_EQ(lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0)
                    << entry.path();
            ASSERT_EQ(mkdir(F(row.folder).c_str(), 0700), 0);
        }
        const std::string said =
            test::RunInChild([&] { return !row.otherUser || AsUser(test::kOtherUser)(); },
                             [&]
                             {
                                 dbSetExecutableFolderOverride(F(row.folder).c_str());
                                 return MergeAndBurn();
                             });
        const std::string cause = ": it starts in the host program's folder '" +
                                  NameWithEscapes(F(row.folder)) + "', which " + row.which + "\n";
        EXPECT_EQ(
            said.rfind("merge: false\nError: Burner -- Failed to spawn the Burner process '" + copies + "/",
                       0),
            0u)
            << said;
        size_t causes = 0;
        for (size_t at = said.find(cause); at != std::string::npos; at = said.find(cause, at + 1))
            ++causes;
        EXPECT_EQ(causes, 2u) << said;
        EXPECT_NE(said.find("\nburn: false\n"), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
        // The copies made for the start went with it.
        EXPECT_EQ(test::Entries(copies), std::vector<std::string>{}) << said;
    }
}

// A umask that takes the owner's bits (0277) leaves the folders and the copy the tools make for
// themselves the rights they need: an ordinary user's merge into a unit folder not there yet and
// burn into a final folder not there yet work, with a runtime folder, without one, and in the fresh
// folder a session makes where another user holds the usual one; the merge's log is written whole.
TEST_F(ScriptCommandsWithBurner, AMergeAndABurnWorkUnderAUmaskThatTakesTheOwnersBits)
{
    ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS();
    ES_REQUIRE_PRIVATE_MOUNTS();
    const uid_t user = test::kOtherUser;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    // The user's runtime folder lies in the view's own temporary folder, where programs may run
    // wherever the test's tree lies.
    const std::string runtime = "/tmp/es-runtime-" + std::to_string(user);
    // The user's tree, where the burn makes the final folder.
    ASSERT_EQ(chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(lchown(m_temp.Path().c_str(), user, user), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_temp.Path()))
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
    BurnerSpawn::SetCopyFolder(nullptr);
    for (const int row : {0, 1, 2})
    {
        const bool runtimeSet = row == 0, copyFolderHeld = row == 2;
        // The unit folder and the final folder are the merge's and the burn's to make; the user's
        // files of the row before, read-only under this umask, are not the subject.
        for (const char* made : {"generic/units", "final", "generic/texture_share_metal.vsh"})
            std::filesystem::remove_all(F(made));
        const std::string said = test::RunInChild(
            [&]
            {
                const std::string held = "/tmp/es-burner-" + std::to_string(user);
                return test::MountFreshTmpfs("/tmp", 0, {m_temp.Path()}) &&
                       (!runtimeSet ||
                        (mkdir(runtime.c_str(), 0700) == 0 && chown(runtime.c_str(), user, user) == 0)) &&
                       (!copyFolderHeld || (mkdir(held.c_str(), 0700) == 0 &&
                                            chown(held.c_str(), test::kColleague, test::kColleague) == 0)) &&
                       AsUser(user)();
            },
            [&]
            {
                if (runtimeSet)
                    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                umask(0277);
                const std::string done = MergeAndBurn();
                // Only the copy folder (the stranger's where it was held), private and empty: the fresh
                // folder went with its session.
                const std::string folder = runtimeSet ? runtime : std::string("/tmp");
                const std::string copies = folder + "/es-burner-" + std::to_string(user);
                struct stat info;
                const bool kept = lstat(copies.c_str(), &info) == 0 && (info.st_mode & 07777) == 0700 &&
                                  info.st_uid == (copyFolderHeld ? test::kColleague : user) &&
                                  test::Entries(copies).empty();
                const size_t left = EntriesWithOwners(folder, runtimeSet ? "" : m_temp.Path()).size();
                return done + "left: " + std::to_string(left) + (kept ? " kept" : "");
            });
        EXPECT_EQ(said.rfind("merge: true\n", 0), 0u) << row << "\n" << said;
        EXPECT_NE(said.find("\nburn: true\n"), std::string::npos) << row << "\n" << said;
        EXPECT_NE(said.find("left: 1 kept"), std::string::npos) << row << "\n" << said;
        // The folders made let their owner in; the merge's own files follow the umask, its log
        // written whole through the descriptor that made it of mode 400.
        for (const char* made : {"generic/units", "final"})
        {
            struct stat info;
            ASSERT_EQ(lstat(F(made).c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << row << " " << made;
        }
        struct stat log;
        ASSERT_EQ(lstat(F("generic/units/tank.log").c_str(), &log), 0);
        EXPECT_EQ(log.st_mode & 0777, 0400u) << row;
        const std::string written = m_temp.Read("generic/units/tank.log");
        EXPECT_NE(written.find("Application closed without errors"), std::string::npos) << row << "\n"
                                                                                        << written;
    }
}

// A start of the burner that fails once its copy lies in the session's fresh private folder (the
// usual copy folder is someone else's: here a link) leaves neither the copy nor the fresh folder:
// a copy that is no program, and a host folder that is gone.
TEST_F(ScriptCommandsWithBurner, AFailedStartLeavesNoFreshFolder)
{
    // The runtime folder and the usual folder's link out of it where the burner's copies have room
    // (TMPDIR may be a small disk).
    const test::ProgramFolder folders;
    ASSERT_FALSE(folders.Path().empty()) << folders.WhyNot();
    const auto R = [&](const std::string& name) { return folders.File(name); };
    ASSERT_EQ(mkdir(R("runtime").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(R("elsewhere").c_str(), 0700), 0);
    const std::string usual = "es-burner-" + std::to_string(geteuid());
    ASSERT_EQ(symlink(R("elsewhere").c_str(), R("runtime/" + usual).c_str()), 0);
    m_temp.Write("generic/units/grass.vsh", "not a shader");
    BurnerSpawn::SetCopyFolder(nullptr);
    const struct
    {
        const char* what;
        const char* refused; // what the start says
    } rows[] = {{"no program", "Failed to spawn the Burner process"},
                {"the host folder gone", "no longer exists"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const bool noProgram = row.refused == rows[0].refused;
        if (noProgram)
        {
            // In place of the placed burner, not written through its link.
            std::filesystem::remove(F("burner/BurnerImp.exe"));
            m_temp.Write("burner/BurnerImp.exe", "not a program");
        }
        const std::string said = test::RunInChild(
            [&]
            {
                setenv("XDG_RUNTIME_DIR", R("runtime").c_str(), 1);
                if (!noProgram)
                    dbSetExecutableFolderOverride(F("gone").c_str());
                return true;
            },
            [&]
            {
                String file(F("generic/units/grass.vsh").c_str());
                return "burn: " + Printed(Call(grax_burner_cf, {&file})) + "\n" + m_text;
            });
        EXPECT_EQ(said.rfind("burn: false\n", 0), 0u) << said;
        EXPECT_NE(said.find(row.refused), std::string::npos) << said;
        // The copy was made in the fresh folder, which went with it.
        EXPECT_NE(said.find(R("runtime/" + usual + "-")), std::string::npos) << said;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(R("runtime")))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{usual}) << said;
        EXPECT_TRUE(std::filesystem::is_empty(R("elsewhere"))) << said;
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, F("burner/BurnerImp.exe")), "");
    }
}

// The merge's burn of a shared shader shows why it failed: the burner's own messages, or the
// missing setting.
TEST_F(ScriptCommandsWithBurner, AFailedBurnOfASharedShaderShowsTheBurnersMessages)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    const std::string failed =
        "Merge: Unable to burn shared texture '" + F("generic/texture_share_metal.vsh") +
        "' pattern in P4!  Please make sure no one else has it checked-out in P4 (Data "
        "Generic / Data Final)!\n";
    setenv("ES_BURNER_FAIL", "errorburn", 1);
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    unsetenv("ES_BURNER_FAIL");
    EXPECT_EQ(m_text, LinesWithEscapes("Error: Burner -- Refusing the request, as asked\n" + failed));

    std::string ini = m_temp.Read("pipeline.ini");
    ini.erase(ini.find("[burner]\nburnerPath=burner\n"), 26);
    m_temp.Write("pipeline.ini", ini);
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text,
              LinesWithEscapes("Merge: 'burnerPath' not listed under [burner] in pipeline.ini\n" + failed));
}

TEST_F(ScriptCommandsWithBurner, TheBurnerCommandPrintsTheBurnersMessages)
{
    m_temp.Write("generic/units/grass.vsh", "not a shader");
    String file(F("generic/units/grass.vsh").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_NE(m_text.find("Burner -- "), std::string::npos) << m_text;
    EXPECT_NE(m_text.find("Burner: Burn failed, see log messages.'\n"), std::string::npos) << m_text;
    // Twice in a row: the first call left nothing behind.
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_NE(m_text.find("Burner: Burn failed"), std::string::npos) << m_text;
}

// Notes whether a line reached the listener while the burn that sent it was still going on.
class BurnWatchingStream : public CharStream
{
public:
    explicit BurnWatchingStream(std::string line) : m_line(std::move(line)) {}
    void puts(const char* text) override
    {
        m_text += text ? text : "";
        if (!m_seen && m_text.find(m_line) != std::string::npos)
        {
            m_seen = true;
            m_duringBurn = BurnerSpawn::IsSessionOpen();
        }
    }
    std::string m_line, m_text;
    bool m_seen = false, m_duringBurn = false;
};

// A long burn shows each of the burner's lines as it arrives: the first file's line is on the
// listener while the burner still works on the second (here it hangs there until it is ended).
TEST_F(ScriptCommandsWithBurner, TheBurnerCommandShowsEachLineWhileTheBurnGoesOn)
{
    m_temp.Write("generic/units/a.vsh", "not a shader");
    m_temp.Write("generic/units/b.vsh", "not a shader either");
    BurnWatchingStream stream("Unable to read the generic shader 'units/a.vsh'\n");
    CharStream* previous = SetCurrentStdout(&stream);
    setenv("ES_BURNER_FAIL", "stallwrite:2", 1);
    Value* burned = nullptr;
    {
        // The burn ends at the reply limit only; the test's own wait is bounded just past it.
        test::ReplyLimitAtSilence limit(m_temp.File("burner-silent"), 1000);
        String file(F("generic/units").c_str());
        EXPECT_EQ(test::BurnEndedByLimit(
                      [&] { burned = grax_burner_cf(std::vector<Value*>{&file}.data(), 1); },
                      "reply limit (run option 'burnerreply')", 1000, [&] { return limit.Silent(); }),
                  "");
        EXPECT_TRUE(limit.Silent()) << "the burner never fell silent";
    }
    BurnerSpawn::SetReplyTimeoutMs(test::kUnhurriedBurnerMs);
    unsetenv("ES_BURNER_FAIL");
    SetCurrentStdout(previous == ListenerStream() ? nullptr : previous);
    EXPECT_EQ(burned, &false_value);
    EXPECT_TRUE(stream.m_seen) << stream.m_text;
    EXPECT_TRUE(stream.m_duringBurn) << stream.m_text;
    // Each line once, in the order of the burn.
    const size_t first = stream.m_text.find(stream.m_line);
    const size_t ended = stream.m_text.find("sent nothing for 1 s (run option 'burnerreply'); it was ended");
    ASSERT_NE(ended, std::string::npos) << stream.m_text;
    EXPECT_LT(first, ended);
    EXPECT_EQ(stream.m_text.find(stream.m_line, first + 1), std::string::npos) << stream.m_text;
    EXPECT_NE(stream.m_text.find("Burner: Burn failed, see log messages."), std::string::npos);
}

// A mistyped name is named with its reason, not only reported as a burn of nothing.
TEST_F(ScriptCommandsWithBurner, TheBurnerCommandNamesAFileThatDoesNotExist)
{
    String file(F("generic/units/tnak.sgm").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, "Error: Burner -- Nothing to burn: no such file '" +
                          NameWithEscapes(F("generic/units/tnak.sgm")) +
                          "'\nBurner: Burn failed, see log messages.'\n");
}

// The burner command finds the file as the merge does, without regard to letter case, and burns
// it by its spelling on disk; a name that leads to no file is named as given, with no pattern, and
// one that ends in a carriage return (a line of a list saved with CR LF line ends) says so.
TEST_F(ScriptCommandsWithBurner, TheBurnerCommandFindsTheFileAsTheMergeDoes)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/hide.sgm"), {"walk"}));
    String merge(F("generic/units/hide.sgm").c_str()), model(F("interm/units/hide.sgm").c_str());
    Array none;
    ASSERT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    const std::string failed = "Burner: Burn failed, see log messages.'\n";
    const struct
    {
        std::string name;
        bool burned;
        std::string says; // a line the listener shows
    } cases[] = {
        {F("generic/units/HIDE.sgm"), true,
         "Burner -- Burned model 'units/hide.sgm' into '" + NameWithEscapes(F("final/units/hide.svm")) +
             "'\n"},
        {F("Generic/UNITS/Hide.SGM"), true,
         "Burner -- Burned model 'units/hide.sgm' into '" + NameWithEscapes(F("final/units/hide.svm")) +
             "'\n"},
        {F("generic/units/HIDDEN.sgm"), false,
         "Error: Burner -- Nothing to burn: no such file '" + NameWithEscapes(F("generic/units/HIDDEN.sgm")) +
             "'\n" + failed},
        {F("generic/units/HIDE.sgm") + "\r", false,
         "Burner: the name '" + NameWithEscapes(F("generic/units/HIDE.sgm")) +
             "\\r' ends in a carriage return (as a line of a list saved with CR LF line ends does), and no "
             "file or folder is so named!\n"},
    };
    for (const auto& c : cases)
    {
        std::filesystem::remove_all(F("final/units"));
        String file(c.name.c_str());
        EXPECT_EQ(Call(grax_burner_cf, {&file}), c.burned ? &true_value : &false_value) << c.name << "\n"
                                                                                        << m_text;
        EXPECT_NE(m_text.find(c.says), std::string::npos) << c.name << "\n" << m_text;
        EXPECT_EQ(m_text.find("\\."), std::string::npos) << c.name << "\n" << m_text;
        EXPECT_EQ(m_text.find('\r'), std::string::npos) << c.name;
        EXPECT_EQ(std::filesystem::exists(F("final/units/hide.svm")), c.burned) << c.name;
    }
}

// A link that leads nowhere, named with a wildcard beside the merged model the wildcard would match,
// is that name in any letter case: the command refuses it as such a link, naming where it leads,
// and burns nothing.
TEST_F(ScriptCommandsWithBurner, TheBurnerCommandTakesALinkThatLeadsNowhereForItsNameNeverAPattern)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/hide.sgm"), {"walk"}));
    String merge(F("generic/units/hide.sgm").c_str()), model(F("interm/units/hide.sgm").c_str());
    Array none;
    ASSERT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    ASSERT_EQ(symlink("gone.sgm", F("generic/units/h?de.sgm").c_str()), 0);
    for (const char* asked : {"generic/units/h?de.sgm", "generic/units/H?DE.SGM", "Generic/UNITS/h?de.sgm"})
    {
        std::filesystem::remove_all(F("final/units"));
        String file(F(asked).c_str());
        EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value) << asked << "\n" << m_text;
        // The name asked as messages show a name; the link in the reason as it stands on disk.
        EXPECT_EQ(m_text, LinesWithEscapes(
                              "Error: Burner -- Nothing to burn: '" + NameWithEscapes(F(asked)) +
                              "' cannot be reached: '" + F("generic/units/h?de.sgm") +
                              "' is a link to 'gone.sgm', which leads nowhere: No such file or directory\n"
                              "Burner: Burn failed, see log messages.'\n"))
            << asked;
        EXPECT_FALSE(std::filesystem::exists(F("final/units/hide.svm"))) << asked;
    }
}

TEST_F(ScriptCommands, OpenOrAddOpensTheFileInTheExportChangelist)
{
    m_temp.Write("generic/units/tank.sgm", "x");
    String file(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &true_value);
    EXPECT_EQ(m_text, "");
    const p4::ScriptedServer::Opened* opened = m_server->FindOpened(F("generic/units/tank.sgm"));
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(m_server->PendingChanges().size(), 1u);
    EXPECT_EQ(m_server->PendingChanges()[0].description, "SGM Export Changes");
    EXPECT_EQ(opened->change, m_server->PendingChanges()[0].number);
    // Again: it is open in this changelist already.
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &true_value);
}

// Where no server keeps the files, a file is opened or added only where its write may then be made,
// asked as the write asks: run as a user who may write the folder, a colleague's file of mode 644
// is refused, as is a name not there yet in a folder this user may not write, a file this user may
// write in such a folder (the write makes its temporary there and renames it over the file), and a
// colleague's writable file in a folder with the sticky bit (the rename may not remove it); each
// says why, naming the folder that refuses. A name whose folders are still to be made in a folder
// this user may write is added, as is this user's own file in the sticky folder.
TEST_F(ScriptCommands, OpenOrAddWithoutAServerSaysNoWhereTheWriteWouldBeRefused)
{
    ES_REQUIRE_OTHER_USERS();
    test::WritePipelineIni(m_temp, "", true);
    // What the user reads on the way is readable whatever the runner's umask.
    for (const std::string& name : {m_temp.Path(), F("generic")})
        ASSERT_EQ(chmod(name.c_str(), 0755), 0);
    ASSERT_EQ(chmod(F("pipeline.ini").c_str(), 0644), 0);
    ASSERT_EQ(chown(F("generic/units").c_str(), test::kOtherUser, test::kOtherUser), 0);
    m_temp.Write("generic/units/colleagues.sgm", "the colleague's model");
    ASSERT_EQ(chmod(F("generic/units/colleagues.sgm").c_str(), 0644), 0);
    std::filesystem::create_directories(F("generic/locked"));
    ASSERT_EQ(chmod(F("generic/locked").c_str(), 0755), 0);
    m_temp.Write("generic/locked/open.sgm", "anyone's model");
    ASSERT_EQ(chmod(F("generic/locked/open.sgm").c_str(), 0666), 0);
    std::filesystem::create_directories(F("generic/sticky"));
    ASSERT_EQ(chmod(F("generic/sticky").c_str(), 01777), 0);
    m_temp.Write("generic/sticky/colleagues.sgm", "the colleague's model");
    ASSERT_EQ(chmod(F("generic/sticky/colleagues.sgm").c_str(), 0666), 0);
    m_temp.Write("generic/sticky/own.sgm", "this user's model");
    ASSERT_EQ(chown(F("generic/sticky/own.sgm").c_str(), test::kOtherUser, test::kOtherUser), 0);
    const std::string locked = "the folder '" + F("generic/locked") + "' does not let this user make ";
    struct Case
    {
        const char* name;
        std::string why; // empty: opened
    };
    for (const Case& c :
         {Case{"generic/units/colleagues.sgm", "Permission denied"},
          Case{"generic/locked/new.sgm", locked + "'new.sgm' in it: Permission denied"},
          Case{"generic/locked/deeper/new.sgm", locked + "'deeper' in it: Permission denied"},
          Case{"generic/locked/open.sgm", locked + "'open.sgm' in it: Permission denied"},
          Case{"generic/sticky/colleagues.sgm",
               "the folder '" + F("generic/sticky") + "' lets only its owner " + test::UserNamed(geteuid()) +
                   ", the owner of 'colleagues.sgm' " + test::UserNamed(geteuid()) +
                   " and root replace it: Operation not permitted"},
          Case{"generic/sticky/own.sgm", ""}, Case{"generic/units/deeper/new.sgm", ""}})
    {
        const std::string said = test::RunAsOtherUser(
            [&]
            {
                String file(F(c.name).c_str());
                return std::string(Call(grax_p4_openoradd_cf, {&file}) == &true_value ? "true" : "false") +
                       "\n" + m_text;
            });
        EXPECT_EQ(said, LinesWithEscapes(
                            !c.why.empty()
                                ? "false\nPerforceMS: Could not open or add requested file!\nPerforceMS: "
                                  "Unable to open '" +
                                      F(c.name) + "': " + c.why + "\n"
                                : std::string("true\n")))
            << c.name;
    }
    EXPECT_EQ(m_temp.Read("generic/units/colleagues.sgm"), "the colleague's model");
    EXPECT_EQ(m_temp.Read("generic/locked/open.sgm"), "anyone's model");
    EXPECT_EQ(m_temp.Read("generic/sticky/colleagues.sgm"), "the colleague's model");
    EXPECT_FALSE(std::filesystem::exists(F("generic/locked/new.sgm")));
}

TEST_F(ScriptCommands, OpenOrAddRefusesAFileOpenInAnotherChangelist)
{
    m_server->AddDepotFile(F("generic/units/tank.sgm"), "x");
    {
        std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(kPort, RevisionControl_P4));
        ASSERT_NE(rc, nullptr);
        rc->SyncFile(F("generic/units/tank.sgm").c_str(), 0);
        ASSERT_TRUE(rc->EditFile(F("generic/units/tank.sgm").c_str(), 0));
    }
    String file(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, "PerforceMS: Could not open or add requested file!\n");
}

TEST_F(ScriptCommands, OpenOrAddErrorsArePrintedAndGiveFalse)
{
    String file(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {}), &false_value);
    EXPECT_EQ(m_text, "PerforceMS: usage 'grax_p4_openoradd <file>'\n");
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file, &file}), &false_value);
    EXPECT_EQ(m_text, "PerforceMS: usage 'grax_p4_openoradd <file>'\n");
    String outside("/elsewhere/x.sgm");
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&outside}), &false_value);
    EXPECT_EQ(m_text, "PerforceMS: Unable to load the pipeline (pipeline.ini).\n");
    WriteIni(false);
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, "PerforceMS: 'RevControlPort' not listed under [p4] in pipeline.ini\n");
    EXPECT_EQ(Call(grax_p4_reset_cf, {}), &true_value);
}

TEST_F(ScriptCommands, BurnerErrorsArePrintedAndGiveFalse)
{
    String file(F("generic/units/tank.sgm").c_str()), interm(F("interm/units/tank.sgm").c_str());
    struct Case
    {
        std::vector<Value*> args;
        std::string text;
    } cases[] = {
        {{}, "Burner: usage 'burner <merged sgm file>'\n"},
        {{&file, &file}, "Burner: usage 'burner <merged sgm file>'\n"},
        {{&interm},
         "Burner: Unable to find associated project for '" + F("interm/units/tank.sgm") +
             "': a file to burn must lie in the generic folder (DataGeneric) of a project in '" +
             F("pipeline.ini") + "'. The folder DataGeneric of project 'main' is '" + F("generic") + "'.\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call(grax_burner_cf, c.args), &false_value) << c.text;
        EXPECT_EQ(m_text, LinesWithEscapes(c.text));
        EXPECT_EQ(Burner::Instance(), nullptr);
    }
    WriteIni(false);
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, "Burner: 'RevControlPort' not listed under [p4] in pipeline.ini\n");
    EXPECT_EQ(Call(grax_burner_reset_cf, {}), &true_value);
}

// The source picture of the shared texture and the layer images an artist painted beside it.
void PaintSharedTexture(const test::TempFolder& temp, std::initializer_list<const char*> layers)
{
    test::WriteTga(temp.File("src/texture_share_metal.tga"), 16, 8,
                   [](u32 x, u32) {
                       return MathPrim::Colour{1, 2, 3, u8(x * 10)};
                   });
    u8 alpha = 0;
    for (const char* layer : layers)
        test::WriteTga(temp.File(std::string("src/texture_share_metal_default_") + layer + ".tga"), 16, 8,
                       test::LayerPixels(alpha += 40));
}

// How many times the server was asked to open the file for add.
int AddsOf(const p4::ScriptedServer& server, const std::string& file)
{
    const std::vector<std::string>& log = server.CommandLog();
    return int(std::count_if(log.begin(), log.end(),
                             [&](const std::string& line)
                             { return line.rfind("add", 0) == 0 && line.find(file) != std::string::npos; }));
}

const char* const kCheckedOut =
    "' pattern in P4!  Please make sure no one else has it checked-out in P4 (Data Generic / Data Final)!\n";

TEST_F(ScriptCommands, ATeamPatternIsOpenedAndWrittenBeforeItsShaderAndAFailedBurnFailsTheMerge)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary", "dirt"});
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    // The burner folder holds no burner: the pattern's burn fails first.
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    const std::string pattern = F("generic/texture_share_metal_default.stp");
    EXPECT_EQ(m_text, LinesWithEscapes(NoBurnerModule() + "Merge: Unable to burn team colour pattern '" +
                                       pattern + kCheckedOut));
    EXPECT_TRUE(std::filesystem::exists(pattern));
    EXPECT_NE(m_server->FindOpened(pattern), nullptr);
    EXPECT_FALSE(std::filesystem::exists(F("generic/texture_share_metal.vsh")));
}

TEST_F(ScriptCommands, ARefusedOpenOfTheTeamPatternFailsTheMergeBeforeItIsWritten)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary"});
    m_server->FailNext("add", "No permission for operation on file(s).");
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    const std::string pattern = F("generic/texture_share_metal_default.stp");
    // Revision control's own words first: the server's refusal of the add, then of the edit.
    EXPECT_EQ(m_text,
              LinesWithEscapes(
                  "Merge: Revision control: Failed to open for Add file: '" + pattern +
                  "', error: 'No permission for operation on file(s).'; Failed to open for edit file: '" +
                  pattern + "', error: '" + pattern +
                  " - file(s) not on client.'\n"
                  "Merge: Unable to open team colour pattern '" +
                  pattern +
                  "' in P4!  Please make sure no one else has it checked-out in P4 (Data Generic / "
                  "Data Final)!\n"));
    EXPECT_FALSE(std::filesystem::exists(pattern));
    // The empty export changelist the refused open would have used is gone again.
    for (const auto& change : m_server->PendingChanges())
        EXPECT_NE(change.description, "SGM Export Changes");
}

TEST_F(ScriptCommands, AFailedSaveOfThePatternOrTheShaderFailsTheMerge)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    // A folder where the file would go: no file can be written there.
    std::filesystem::create_directories(F("generic/texture_share_metal.vsh"));
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: Unable to save shared texture '" +
                                       F("generic/texture_share_metal.vsh") + "': Is a directory!\n"));

    PaintSharedTexture(m_temp, {"primary"});
    std::filesystem::create_directories(F("generic/texture_share_metal_default.stp"));
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text,
              LinesWithEscapes("Merge: Unable to save team colour pattern '" +
                               F("generic/texture_share_metal_default.stp") + "': Is a directory!\n"));
}

TEST_F(ScriptCommands, ALayerImageThatIsNotRgbaOrOfAnotherSizeFailsTheMerge)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary"});
    test::WriteTga(F("src/texture_share_metal_default_eyes.tga"), 15, 8, test::LayerPixels(0));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: Layer '" + F("src/texture_share_metal_default_eyes.tga") +
                                       "' does not match texture '" + F("src/texture_share_metal.tga") +
                                       "' dimensions!\n"));
    EXPECT_FALSE(std::filesystem::exists(F("generic/texture_share_metal_default.stp")));
}

TEST_F(ScriptCommands, AMergeFileOutsideEveryGenericFolderFailsTheCommandAndIsNotWritten)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String merge(F("elsewhere/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(
                          "Merge: '" + F("elsewhere/tank.sgm") +
                          "' is not in the generic folder of any project! The folder DataGeneric of project "
                          "'main' is '" +
                          F("generic") + "'.\n"));
    // Not even the merge's log: a refused merge writes nothing, its messages go to the listener.
    EXPECT_FALSE(std::filesystem::exists(F("elsewhere")));
}

// A merge into a folder's name (one with an ending or without) is refused before its log starts:
// nothing is left beside the folder.
TEST_F(ScriptCommands, AMergeIntoAFoldersNameIsRefusedAndLeavesNoLog)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    for (const char* name : {"generic/units", "generic/units/tank.sgm"})
    {
        std::filesystem::create_directories(F(name));
        const std::set<std::string> before = test::Contents(m_temp.Path());
        String merge(F(name).c_str()), model(F("interm/units/tank.sgm").c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value) << name;
        EXPECT_EQ(m_text,
                  LinesWithEscapes("Merge: Unable to save the model '" + F(name) + "': Is a directory!\n"))
            << name;
        EXPECT_EQ(test::Contents(m_temp.Path()), before) << name;
    }
}

// A pipe, a socket or a link to either at the merge file's name, and a name that makes no generic
// model file (nothing before its extension, a dot at its end, another extension or none): the
// merge is refused before its log starts, and nothing is written. Two merges that are taken never
// share a log: "hide.sgm." would log where "hide.sgm.sgm" does.
TEST_F(ScriptCommands, AMergeIntoANameOrAFileThatTakesNoModelIsRefusedBeforeItsLog)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    struct Case
    {
        std::string what, name, reason;
        std::function<bool(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"nothing before the extension",
         "generic/props/.sgm",
         "its name has nothing before its extension '.sgm'",
         {}},
        {"a dot at the end",
         "generic/props/hide.sgm.",
         "its name ends in a dot, where its extension '.sgm' belongs",
         {}},
        {"another extension",
         "generic/props/hide.stp",
         "a model file's name ends in its extension '.sgm'",
         {}},
        {"no extension", "generic/props/hide", "a model file's name ends in its extension '.sgm'", {}},
    };
    for (const test::NotAFile& kind : test::NotFiles())
        cases.push_back({kind.what, "generic/props/new.sgm", "Not a regular file", kind.make});
    for (const Case& c : cases)
    {
        std::filesystem::create_directories(F("generic/props"));
        if (c.make)
        {
            ASSERT_TRUE(c.make(F(c.name))) << c.what;
        }
        const std::set<std::string> before = test::Contents(m_temp.Path());
        String merge(F(c.name).c_str()), model(F("interm/units/tank.sgm").c_str());
        Array none;
        m_text.clear();
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value) << c.what;
        EXPECT_EQ(m_text, LinesWithEscapes("Merge: Unable to save the model '" + F(c.name) +
                                           "': " + c.reason + "!\n"))
            << c.what;
        EXPECT_EQ(test::Contents(m_temp.Path()), before) << c.what;
        std::filesystem::remove_all(F("generic/props"));
    }
}

// A merge file spelt so that it leads out of the generic folder ("..", either separator) is taken
// for the file it leads to: refused, naming that file, and the file it names is not written.
TEST_F(ScriptCommands, AMergeFileThatLeadsOutOfTheGenericFolderIsRefusedAndNotWritten)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    m_temp.Write("src/units/hide.gltf", "the artist's scene");
    const struct
    {
        std::string merge;
        const char* leadsTo;
    } cases[] = {
        {F("generic/../src/units/hide.gltf"), "src/units/hide.gltf"},
        {F("generic/units/../../src/units/hide.gltf"), "src/units/hide.gltf"},
        {F("generic\\..\\src\\units\\hide.gltf"), "src/units/hide.gltf"},
        {F("generic//..//src/./units/hide.gltf/"), "src/units/hide.gltf"},
        {F("generic/../interm/units/new.sgm"), "interm/units/new.sgm"},
        {F("generic/units/../../interm/units/tank.sgm"), "interm/units/tank.sgm"},
    };
    const std::string model = m_temp.Read("interm/units/tank.sgm");
    for (const auto& c : cases)
    {
        String merge(c.merge.c_str()), source(F("interm/units/tank.sgm").c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &source, &none}), &false_value) << c.merge;
        if (std::string(c.leadsTo) == "interm/units/tank.sgm")
            EXPECT_EQ(m_text, LinesWithEscapes("Merge: The merge file '" + F(c.leadsTo) +
                                               "' is the model file '" + F("interm/units/tank.sgm") +
                                               "': the merge would write over its own input!\n"))
                << c.merge;
        else
            EXPECT_EQ(m_text, LinesWithEscapes(
                                  "Merge: '" + F(c.leadsTo) +
                                  "' is not in the generic folder of any project! The folder DataGeneric of "
                                  "project 'main' is '" +
                                  F("generic") + "'.\n"))
                << c.merge;
        EXPECT_TRUE(m_temp.Read("src/units/hide.gltf") == "the artist's scene") << c.merge;
        EXPECT_FALSE(std::filesystem::exists(F("interm/units/new.sgm"))) << c.merge;
        EXPECT_TRUE(m_temp.Read("interm/units/tank.sgm") == model) << c.merge;
    }
}

// The merge's and the model's names however they are spelt: a doubled separator, "." and ".."
// steps that stay inside, backslashes, a separator at the end or a name relative to the working
// folder. The merge writes the one file they name.
TEST_F(ScriptCommands, AMergeFileInTheGenericFolderIsTakenHoweverItIsSpelt)
{
    std::filesystem::create_directories(F("interm/x"));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank_run.sgm"), {"run"}));
    const struct
    {
        std::string merge, model;
    } cases[] = {
        {m_temp.Path() + "//generic/units/tank.sgm", m_temp.Path() + "//interm/units/tank.sgm"},
        {F("generic/./units//tank.sgm"), F("./interm/./units/tank.sgm")},
        {F("src/../generic/units/tank.sgm"), F("generic/../interm/units/tank.sgm")},
        {F("generic\\units\\tank.sgm"), F("interm\\units\\tank.sgm")},
        {F("generic/units/tank.sgm/"), F("interm/units//tank.sgm/")},
        {"./generic/units/tank.sgm", "interm/x/../units/tank.sgm"},
    };
    test::ScopedCurrentFolder here(m_temp.Path());
    for (const auto& c : cases)
    {
        std::filesystem::remove(F("generic/units/tank.sgm"));
        String merge(c.merge.c_str()), model(c.model.c_str()), run(F("interm/units/tank_run.sgm").c_str());
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value) << c.merge << "\n" << m_text;
        EXPECT_EQ(m_text, "") << c.merge;
        EXPECT_TRUE(std::filesystem::exists(F("generic/units/tank.sgm"))) << c.merge;
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(F("generic/units")))
            written.push_back(entry.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{"tank.log", "tank.sgm"})) << c.merge;
    }
}

// The burner and revision-control commands take their file in the same one form.
TEST_F(ScriptCommands, OpenOrAddAndTheBurnerTakeTheFileTheNameLeadsTo)
{
    // Each spelling of a file of its own, opened under the name of that file.
    std::filesystem::create_directories(F("generic/x"));
    const std::pair<std::string, const char*> names[] = {
        {m_temp.Path() + "//generic/units/tank.sgm", "generic/units/tank.sgm"},
        {F("generic/x/..\\units/./hut.sgm"), "generic/units/hut.sgm"},
        {F("interm/../generic/units/arm.sgm/"), "generic/units/arm.sgm"},
    };
    for (const auto& [name, file] : names)
    {
        m_temp.Write(file, "x");
        String spelt(name.c_str());
        EXPECT_EQ(Call(grax_p4_openoradd_cf, {&spelt}), &true_value) << name << "\n" << m_text;
        EXPECT_NE(m_server->FindOpened(F(file)), nullptr) << name;
    }
    // A burn of a file that the name leads out of the generic folder to is refused by name.
    m_temp.Write("src/units/tank.sgm", "x");
    String outside(F("generic/../src/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&outside}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(
                          "Burner: Unable to find associated project for '" + F("src/units/tank.sgm") +
                          "': a file to burn must lie in the generic folder (DataGeneric) of a project in '" +
                          F("pipeline.ini") + "'. The folder DataGeneric of project 'main' is '" +
                          F("generic") + "'.\n"));
}

// The name conversions answer for the file a name leads to, and say why one has no target.
TEST_F(ScriptCommands, NameConversionsAnswerTheOneFormOrSayWhy)
{
    const std::string target = F("generic/units/tank.max");
    const std::string notInSource =
        "' is not in the source folder (DataSource) of any project in '" + F("pipeline.ini") + "'\n";
    std::filesystem::create_directories(F("src/x"));
    const struct
    {
        std::string source;
        std::string target;
        std::string printed;
    } cases[] = {
        {m_temp.Path() + "//src/units/tank.max", target, ""},
        {F("./src/./units//tank.max"), target, ""},
        {F("src/x/../units/tank.max"), target, ""},
        {F("generic/../src/units/tank.max"), target, ""},
        {F("src\\units\\tank.max"), target, ""},
        {F("src/units/tank.max/"), target, ""},
        {F("src/../interm/units/tank.max"), "", "Pipeline: '" + F("interm/units/tank.max") + notInSource},
        {F("src\\..\\generic\\units\\tank.max"), "", "Pipeline: '" + target + notInSource},
        {F("src/units/../../interm//units/tank.max"), "",
         "Pipeline: '" + F("interm/units/tank.max") + notInSource},
        {"src/units/tank.max", "", "Pipeline: 'src/units/tank.max' is not a full file name\n"},
        // A ".." after a folder that is not there stays, as the system keeps it.
        {"/elsewhere//x/../tank.max", "",
         "Pipeline: no pipeline.ini in the folder of '/elsewhere/x/../tank.max' or above it\n"},
    };
    for (const auto& c : cases)
    {
        String source(c.source.c_str());
        Value* result = Call(grax_pipeline_sourcetogeneric_cf, {&source});
        EXPECT_EQ(m_text, LinesWithEscapes(c.printed)) << c.source;
        if (c.target.empty())
        {
            EXPECT_EQ(result, &undefined) << c.source;
            continue;
        }
        ASSERT_TRUE(is_string(result)) << c.source;
        EXPECT_EQ(std::string(result->to_string()), c.target) << c.source;
        delete result;
    }
}

TEST_F(ScriptCommandsWithBurner, ATeamPatternIsWrittenOnceAndReadsBackWithItsLayers)
{
    // Two mesh-group entries use the one shared shader.
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"},
                          {"Texture_Share_Metal", "skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary", "secondary", "dirt"});
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value);
    EXPECT_EQ(m_text, "");
    const std::string file = F("generic/texture_share_metal_default.stp");
    EXPECT_EQ(AddsOf(*m_server, file), 1);
    EXPECT_EQ(AddsOf(*m_server, F("generic/texture_share_metal.vsh")), 1);
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal_default.stp")));
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));

    ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
    std::unique_ptr<TeamColour::Pattern> pattern(PatternLoad::Load(("TOOL:" + file).c_str()));
    FilePath::RemoveAlias("TOOL", "HD");
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->GetWidth(), 16u);
    EXPECT_EQ(pattern->GetHeight(), 8u);
    const int layers[] = {0, 1, 5};
    u8 alpha = 0;
    for (int layer : layers)
    {
        alpha += 40;
        ASSERT_NE(pattern->GetLayer(layer), nullptr) << layer;
        EXPECT_EQ(pattern->GetLayer(layer)[2 * 16 + 3], u8(alpha + 3 + 32)) << layer;
    }
    EXPECT_EQ(pattern->GetLayer(2), nullptr);
    ASSERT_NE(pattern->GetDirtImage(), nullptr);
    EXPECT_EQ(pattern->GetDirtImage()->GetData()[4 * 5 + 3], 50); // the texture's alpha
}

TEST_F(ScriptCommandsWithBurner, ASharedShaderOpenInAnotherChangelistIsWrittenAnyway)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    const std::string shader = F("generic/texture_share_metal.vsh");
    m_server->AddDepotFile(shader, "old");
    {
        std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(kPort, RevisionControl_P4));
        ASSERT_NE(rc, nullptr);
        rc->SyncFile(shader.c_str(), 0);
        ASSERT_TRUE(rc->EditFile(shader.c_str(), 0));
    }
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    EXPECT_NE(m_temp.Read("generic/texture_share_metal.vsh"), "old");
    EXPECT_TRUE(std::filesystem::exists(F("final/texture_share_metal.vsh")));
    for (const auto& change : m_server->PendingChanges())
        EXPECT_NE(change.description, "SGM Export Changes");
}

// A way people write the folders of pipeline.ini.
struct IniSpelling
{
    const char* name;
    bool byteOrderMark;
    std::string (*folder)(const std::string&);
};

std::ostream& operator<<(std::ostream& out, const IniSpelling& spelling)
{
    return out << spelling.name;
}

// The merge and the burn of its file work with the folders however pipeline.ini spells them.
class ScriptCommandsWithIniSpellings : public ScriptCommandsWithBurner,
                                       public ::testing::WithParamInterface<IniSpelling>
{
protected:
    void WriteSpelledIni()
    {
        const IniSpelling& spelling = GetParam();
        std::string ini = spelling.byteOrderMark ? "\xEF\xBB\xBF" : "";
        ini += "[Global]\nToolsData=" + spelling.folder("tools") +
               "\n[burner]\nburnerPath=" + spelling.folder("burner") + "\n[p4]\nRevControlPort=" + kPort +
               "\n[project:Main]\n";
        const std::pair<const char*, const char*> folders[] = {
            {"DataSource", "src"},          {"DataSourceShared", "shared"}, {"DataBurn", "burn"},
            {"DataIntermediate", "interm"}, {"DataGeneric", "generic"},     {"DataFinal", "final"},
            {"DataPreview", "preview"}};
        for (const auto& [key, folder] : folders)
            ini += std::string(key) + "=" + spelling.folder(folder) + "\n";
        ini += "LocaleFolder=" + spelling.folder("locale") + "\nAttrLoc=attr\nParent=\n";
        m_temp.Write("pipeline.ini", ini);
    }
};

TEST_P(ScriptCommandsWithIniSpellings, TheMergeAndTheBurnOfItsFileSucceed)
{
    WriteSpelledIni();
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/tank_run.sgm"), {"run"}));
    PaintSharedTexture(m_temp, {"primary", "dirt"});
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str()),
        run(F("interm/units/tank_run.sgm").c_str());
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &run}), &true_value);
    EXPECT_EQ(m_text, "");
    for (const char* file : {"generic/units/tank.sgm", "generic/texture_share_metal.vsh",
                             "generic/texture_share_metal_default.stp", "final/texture_share_metal.vsh",
                             "final/texture_share_metal_default.stp"})
        EXPECT_TRUE(std::filesystem::exists(F(file))) << file;

    EXPECT_EQ(Call(grax_burner_cf, {&merge}), &true_value) << m_text;
    EXPECT_NE(m_text.find("Burned model 'units/tank.sgm'"), std::string::npos) << m_text;
    EXPECT_TRUE(std::filesystem::exists(F("final/units/tank.svm")));
}

const IniSpelling kIniSpellings[] = {
    {"TrailingSeparators", false, [](const std::string& f) { return f + "/"; }},
    {"DotPrefixes", false, [](const std::string& f) { return "./" + f; }},
    {"DotDotSteps", false, [](const std::string& f) { return "x/../" + f; }},
    {"Backslashes", false, [](const std::string& f) { return ".\\x\\..\\" + f + "\\"; }},
    {"ByteOrderMark", true, [](const std::string& f) { return f; }},
    {"OnlyGenericEndsInASeparator", false, [](const std::string& f) { return f == "generic" ? f + "/" : f; }},
    {"AllAtOnce", true, [](const std::string& f) { return ".\\x/../" + f + "\\/"; }},
};

INSTANTIATE_TEST_SUITE_P(Spellings, ScriptCommandsWithIniSpellings, ::testing::ValuesIn(kIniSpellings),
                         [](const ::testing::TestParamInfo<IniSpelling>& info) { return info.param.name; });

TEST_F(ScriptCommands, TheToolEnvironmentKeepsTheGenericFoldersMappedUntilItsTeardown)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    m_temp.Write("generic/units/probe.txt", "x");
    ASSERT_TRUE(SetupToolEnvironment(F("interm/units/tank.sgm").c_str(), F("generic/units/tank.sgm").c_str(),
                                     true, true));
    EXPECT_EQ(FilePath::GetPathType("GENERIC:units\\probe.txt"), 1u);
    ShutdownToolEnvironment(0);
    EXPECT_EQ(FilePath::GetPathType("GENERIC:units\\probe.txt"), 0u);
}

TEST_F(ScriptCommands, ASetUpWhosePipelineDoesNotLoadFailsWithAMessage)
{
    String outside("/elsewhere/tank.sgm");
    EXPECT_EQ(Call(grax_burner_cf, {&outside}), &false_value);
    EXPECT_EQ(m_text, "Burner: Unable to load the pipeline (pipeline.ini).\n");
    m_temp.Write("pipeline.ini", "no sections here\n");
    const std::string why = "Pipeline: '" + F("pipeline.ini") + "' holds no section\n";
    String file(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(why + "Burner: Unable to load the pipeline (pipeline.ini).\n"));
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(why + "PerforceMS: Unable to load the pipeline (pipeline.ini).\n"));
    String model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&file, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(why) + "Merge: Unable to load the pipeline (pipeline.ini) for '" +
                          F("interm/units/tank.sgm") + "'!\n");
}

// A pipeline.ini lacking a key of a project: the conversions give undefined and name the key and
// the file once, not at every name.
TEST_F(ScriptCommands, AMissingKeyIsNamedOnceByTheNameConversions)
{
    std::string ini = m_temp.Read("pipeline.ini");
    ini.erase(ini.find("DataPreview=preview\n"), 20);
    m_temp.Write("pipeline.ini", ini);
    const std::string why =
        "Pipeline: '" + F("pipeline.ini") + "' lacks the key 'DataPreview' in [project:main]\n";
    String tank(F("src/units/tank.max").c_str()), hut(F("src/units/hut.max").c_str());
    EXPECT_EQ(Call(grax_pipeline_sourcetogeneric_cf, {&tank}), &undefined);
    EXPECT_EQ(m_text, LinesWithEscapes(why));
    EXPECT_EQ(Call(grax_pipeline_sourcetofinal_cf, {&hut}), &undefined);
    EXPECT_EQ(m_text, "");
    EXPECT_EQ(Call(grax_burner_cf, {&tank}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(why + "Burner: Unable to load the pipeline (pipeline.ini).\n"));
}

// A pipeline.ini whose projects cannot be mapped (a project without a name, a loop of parents) is
// refused by every command when it is read, naming the file, the section, the line and the cause,
// and nothing is written.
TEST_F(ScriptCommands, AProjectWithoutANameOrALoopOfParentsIsRefusedByEveryCommand)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    const std::string ini = m_temp.Read("pipeline.ini");
    const auto project = [](const std::string& header, const std::string& parent)
    {
        return header +
               "\nDataSource=s\nDataSourceShared=s\nDataBurn=b\nDataIntermediate=i\nDataGeneric=g\n" +
               "DataFinal=f\nDataPreview=p\nLocaleFolder=l\nAttrLoc=a\nParent=" + parent + "\n";
    };
    const std::string added = std::to_string(std::count(ini.begin(), ini.end(), '\n') + 1);
    const std::string parentLine = std::to_string(std::count(ini.begin(), ini.end(), '\n'));
    const std::string withParent = ini.substr(0, ini.size() - 1);
    const std::pair<std::string, std::string> cases[] = {
        {ini + project("[project:]", ""), "the section [project:] at line " + added + " names no project"},
        // A line further down: the conversions name a cause said just before only once.
        {ini + ";\n" + project("[project: ]", ""),
         "the section [project:] at line " + std::to_string(std::stoi(added) + 1) + " names no project"},
        {ini + project("[project:" + std::string(1, '\0') + "Main]", ""),
         "the name of the project in [project:\\x00main] at line " + added + " holds a NUL byte"},
        {withParent + "Main\n",
         "project 'main' is its own parent ('Parent' in [project:main] at line " + parentLine + ")"},
        {withParent + "b\n" + project("[project:b]", "c") + project("[project:c]", "main"),
         "the projects 'b', 'c', 'main' are parents of each other in a loop: 'Parent' in [project:b] at "
         "line " +
             std::to_string(std::stoi(added) + 10) + " names 'c', 'Parent' in [project:c] at line " +
             std::to_string(std::stoi(added) + 21) + " names 'main', 'Parent' in [project:main] at line " +
             parentLine + " names 'b'"},
    };
    String source(F("src/units/tank.max").c_str()), file(F("generic/units/tank.sgm").c_str()),
        model(F("interm/units/tank.sgm").c_str());
    Array none;
    for (const auto& [text, cause] : cases)
    {
        m_temp.Write("pipeline.ini", text);
        const std::set<std::string> before = test::Contents(m_temp.Path());
        const std::string why = "Pipeline: '" + F("pipeline.ini") + "': " + cause + "\n";
        EXPECT_EQ(Call(grax_pipeline_sourcetogeneric_cf, {&source}), &undefined) << cause;
        EXPECT_EQ(m_text, LinesWithEscapes(why));
        EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value) << cause;
        EXPECT_EQ(m_text, LinesWithEscapes(why + "Burner: Unable to load the pipeline (pipeline.ini).\n"));
        EXPECT_EQ(Call(grax_p4_openoradd_cf, {&file}), &false_value) << cause;
        EXPECT_EQ(m_text,
                  LinesWithEscapes(why + "PerforceMS: Unable to load the pipeline (pipeline.ini).\n"));
        EXPECT_EQ(Call(grax_animerge_cf, {&file, &model, &none}), &false_value) << cause;
        EXPECT_EQ(m_text, LinesWithEscapes(why) + "Merge: Unable to load the pipeline (pipeline.ini) for '" +
                              F("interm/units/tank.sgm") + "'!\n");
        EXPECT_EQ(test::Contents(m_temp.Path()), before) << cause;
    }
}

TEST_F(ScriptCommands, TeardownsLeaveAloneWhatTheirSetUpDidNotStart)
{
    // Someone else's "TOOL" alias, render device and Inventory.
    std::vector<std::string> calls;
    sp::RecordingDevice::CreateActive(&calls);
    Inv::Warehouse::Initialize();
    m_temp.Write("probe.txt", "x");
    ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
    const std::string probe = "TOOL:" + F("probe.txt");

    EXPECT_EQ(Call(grax_burner_reset_cf, {}), &true_value);
    EXPECT_EQ(Call(grax_p4_reset_cf, {}), &true_value);
    ShutdownToolEnvironment(0);
    // A set-up that stops at the taken "TOOL" alias takes down only its pipeline.
    String file(F("generic/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, "Burner: Unable to add Tool alias\n");
    EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);

    EXPECT_EQ(FilePath::GetPathType(probe.c_str()), 1u);
    EXPECT_TRUE(Inv::Warehouse::IsInitialized());
    EXPECT_NE(sp::Interface::GetDevice(), nullptr);
    FilePath::RemoveAlias("TOOL", "HD");

    // Someone else's "DATA" alias: the set-up stops there and takes down its own "TOOL" alias.
    ASSERT_TRUE(FilePath::AddAlias("DATA", "Tools Data", 400, new FilePathHDRaw(false)));
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Burner: Unable to add Tools Data alias for '" + F("tools") + "'\n"));
    EXPECT_EQ(Pipeline::InstanceOrNull(), nullptr);
    EXPECT_FALSE(FilePath::HasAlias("TOOL", "HD"));
    EXPECT_TRUE(FilePath::HasAlias("DATA", "Tools Data"));
    FilePath::RemoveAlias("DATA", "Tools Data");
    Inv::Warehouse::Shutdown();
    sp::Interface::DestroyDevice();
    sp::RecordingDevice::UnregisterDriver();
    sp::Interface::ResetState();
}

TEST_F(ScriptCommands, AllNineAreRegisteredInOrder)
{
    const char* names[] = {"grax_animerge",
                           "grax_animergeFlags",
                           "grax_burner",
                           "grax_burner_reset",
                           "grax_p4_openoradd",
                           "grax_p4_reset",
                           "grax_pipeline_sourcetointermediate",
                           "grax_pipeline_sourcetogeneric",
                           "grax_pipeline_sourcetofinal"};
    std::vector<std::string> registered;
    for (Primitive* p : Primitive::All())
        registered.emplace_back(p->Name());
    std::vector<std::string> ours;
    for (const std::string& name : registered)
        if (name.rfind("grax_", 0) == 0)
            ours.push_back(name);
    EXPECT_EQ(ours, std::vector<std::string>(std::begin(names), std::end(names)));
}
} // namespace

// A link inside the generic folder that leads out of it: a merge, a burn or a name conversion of a
// name through it is refused naming the name and where it leads, and nothing is written there.
TEST_F(ScriptCommands, ALinkInsideAProjectFolderDoesNotLeadAWriteOutOfIt)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    fs::create_directories(F("src/units/hide"));
    m_temp.Write("src/units/hide/hide.gltf", "the artist's scene");
    fs::create_symlink("../../src/units/hide", F("generic/units/lnk"));
    fs::create_symlink("../../generic/units", F("src/units/out"));
    const std::string real = fs::canonical(m_temp.Path()).string();
    const std::string folders = " The folder DataGeneric of project 'main' is '" + F("generic") + "'.\n";
    String model(F("interm/units/tank.sgm").c_str());
    Array none;
    for (const char* name : {"hide.gltf", "new.sgm"})
    {
        const std::string spelt = F("generic/units/lnk/") + name;
        String merge(spelt.c_str());
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value) << name;
        EXPECT_EQ(m_text, LinesWithEscapes("Merge: '" + spelt +
                                           "' is not in the generic folder of any project! It leads to '" +
                                           real + "/src/units/hide/" + name + "' on disk." + folders))
            << name;
        String burn(spelt.c_str());
        EXPECT_EQ(Call(grax_burner_cf, {&burn}), &false_value) << name;
        EXPECT_NE(
            m_text.find(LinesWithEscapes("Burner: Unable to find associated project for '" + spelt + "'")),
            std::string::npos)
            << m_text;
        EXPECT_NE(
            m_text.find(LinesWithEscapes(" It leads to '" + real + "/src/units/hide/" + name + "' on disk.")),
            std::string::npos)
            << m_text;
    }
    EXPECT_EQ(m_temp.Read("src/units/hide/hide.gltf"), "the artist's scene");
    std::vector<std::string> inSource;
    for (const auto& entry : fs::directory_iterator(F("src/units/hide")))
        inSource.push_back(entry.path().filename().string());
    EXPECT_EQ(inSource, std::vector<std::string>{"hide.gltf"});
    // A source name through a link out of the source folder has no target.
    String source(F("src/units/out/tank.max").c_str());
    EXPECT_EQ(Call(grax_pipeline_sourcetogeneric_cf, {&source}), &undefined);
}

// The merge writes where its names say, inside the generic folder: a generic folder that is itself
// a link onto the source folder is refused naming the merge file and where it leads, and neither
// the artist's scene there nor any shared file is written. A generic folder set inside the source
// folder (not linked) merges as set.
TEST_F(ScriptCommands, AGenericFolderLinkedOntoTheSourceFolderTakesNoMerge)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    ASSERT_TRUE(WriteUnit(F("interm/units/hut.sgm"), {"walk"}));
    const std::string real = fs::canonical(m_temp.Path()).string();
    const std::string ini = m_temp.Read("pipeline.ini");
    const struct
    {
        const char* dataGeneric;
        bool linked; // the folder a link to the source folder
        const char* unit;
        std::string printed;
    } cases[] = {
        {"generic", true, "tank",
         "Merge: '" + F("generic/units/tank.sgm") + "' leads to '" + real +
             "/src/units/tank.sgm' on disk, through a link into the folder DataSource of project 'main' ('" +
             F("src") + "')!\n"},
        {"src/generic", false, "hut", ""},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(F("generic"));
        m_temp.Write("src/units/tank.sgm", "the artist's scene");
        std::string withGeneric = ini;
        withGeneric.replace(withGeneric.find("DataGeneric=generic"), 19,
                            std::string("DataGeneric=") + c.dataGeneric);
        m_temp.Write("pipeline.ini", withGeneric);
        if (c.linked)
            fs::create_symlink("src", F("generic"));
        const std::string spelt = F(c.dataGeneric) + "/units/" + c.unit + ".sgm";
        String merge(spelt.c_str()), model(F(std::string("interm/units/") + c.unit + ".sgm").c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}),
                  c.printed.empty() ? &true_value : &false_value)
            << c.dataGeneric << "\n"
            << m_text;
        EXPECT_EQ(m_text, LinesWithEscapes(c.printed)) << c.dataGeneric;
        EXPECT_EQ(m_temp.Read("src/units/tank.sgm"), "the artist's scene") << c.dataGeneric;
        EXPECT_FALSE(fs::exists(F("src/units/tank.log"))) << c.dataGeneric;
        EXPECT_FALSE(fs::exists(F("src/texture_share_metal.vsh"))) << c.dataGeneric;
        EXPECT_EQ(fs::is_regular_file(F("src/generic/units/hut.sgm")), !c.linked) << c.dataGeneric;
    }
}

// A tree reached through a linked folder: each argument spelt through the link or by the real path,
// the merge writes the one file, and messages keep the names as spelt.
TEST_F(ScriptCommands, ATreeReachedThroughALinkedFolderWorksWhicheverSpellingEachNameUses)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    fs::create_symlink(m_temp.Path(), F("view"));
    const struct
    {
        std::string merge, model;
    } cases[] = {
        {F("view/generic/units/q2.sgm"), F("interm/units/tank.sgm")},
        {F("generic/units/q2.sgm"), F("view/interm/units/tank.sgm")},
        {F("view/generic/units/q2.sgm"), F("view/interm/units/tank.sgm")},
    };
    for (const auto& c : cases)
    {
        fs::remove(F("generic/units/q2.sgm"));
        String merge(c.merge.c_str()), model(c.model.c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << c.merge << "\n" << m_text;
        EXPECT_EQ(m_text, "") << c.merge;
        EXPECT_TRUE(fs::is_regular_file(F("generic/units/q2.sgm"))) << c.merge;
    }
    String source(F("view/src/units/tank.max").c_str());
    Value* converted = Call(grax_pipeline_sourcetogeneric_cf, {&source});
    ASSERT_TRUE(is_string(converted)) << m_text;
    EXPECT_EQ(std::string(converted->to_string()), F("view/generic/units/tank.max"));
    delete converted;
}

// A link at the log's name leads to the artist's scene: the log does not write through it, nor
// through a link to nowhere, nor into a pipe or a folder. Nor is a log without a write bit written,
// root included, nor one that another run of the merge is writing. The merge does its work and says
// why its log is not written.
TEST_F(ScriptCommands, TheMergeLogDoesNotWriteThroughALinkAtItsName)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    m_temp.Write("src/units/hide.gltf", "the artist's scene");
    fs::create_symlink(F("src/units/hide.gltf"), F("generic/units/hide.log"));
    m_temp.Write("generic/units/lock.log", "the last run's log");
    fs::permissions(F("generic/units/lock.log"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Another run of the merge holds its log.
    m_temp.Write("generic/units/busy.log", "the other run's log");
    test::Descriptor other(::open(F("generic/units/busy.log").c_str(), O_WRONLY));
    ASSERT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
    fs::create_symlink("gone.gltf", F("generic/units/nowhere.log"));
    ASSERT_EQ(::mkfifo(F("generic/units/pipe.log").c_str(), 0600), 0);
    fs::create_directory(F("generic/units/folder.log"));
    struct Case
    {
        const char* merge;
        const char* log;
        const char* reason;
    };
    for (const Case& c :
         {Case{"hide", "hide.log", "File is a link"}, Case{"lock", "lock.log", "File is read-only"},
          Case{"busy", "busy.log", "another run of the tool is writing it"},
          Case{"nowhere", "nowhere.log", "File is a link"}, Case{"pipe", "pipe.log", "Not a regular file"},
          Case{"folder", "folder.log", "Is a directory"}})
    {
        m_text.clear();
        const std::string log = F(std::string("generic/units/") + c.log);
        const std::string kept = fs::is_symlink(log)        ? "src/units/hide.gltf"
                                 : fs::is_regular_file(log) ? std::string("generic/units/") + c.log
                                                            : std::string();
        const std::string before = kept.empty() ? std::string() : m_temp.Read(kept);
        String merge(F(std::string("generic/units/") + c.merge + ".sgm").c_str()),
            model(F("interm/units/tank.sgm").c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << c.merge << "\n" << m_text;
        EXPECT_NE(m_text.find("Merge: Warning: The log '" + NameWithEscapes(log) +
                              "' could not be written: " + c.reason + "; this merge is not logged.\n"),
                  std::string::npos)
            << m_text;
        if (!kept.empty())
        {
            EXPECT_EQ(m_temp.Read(kept), before) << c.merge;
        }
    }
    other.Close();
    EXPECT_TRUE(fs::is_symlink(F("generic/units/hide.log")));
    EXPECT_TRUE(fs::is_symlink(F("generic/units/nowhere.log")));
    EXPECT_FALSE(fs::exists(F("generic/units/gone.gltf")));
    EXPECT_EQ(fs::status(F("generic/units/pipe.log")).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_empty(F("generic/units/folder.log")));
}

// A log is written only into a file its user made: a stranger's file planted at the merge log's
// name (mode 0666, held open by the stranger) is replaced as the merge file is, never written into,
// root's merge included; the stranger's file, and what it holds open, keeps what it planted. One
// the stranger's own merge is writing is left to it, and the merge says so.
TEST_F(ScriptCommands, TheMergeLogIsNeverWrittenIntoAStrangersFile)
{
    namespace fs = std::filesystem;
    ES_REQUIRE_OTHER_USERS();
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    for (const bool busy : {false, true})
    {
        const std::string log = F("generic/units/trap.log");
        m_temp.Write("generic/units/trap.log", "the stranger's trap");
        ASSERT_EQ(::chown(log.c_str(), test::kOtherUser, test::kOtherUser), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (busy)
        {
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        struct stat planted;
        ASSERT_EQ(::fstat(held, &planted), 0);
        String merge(F("generic/units/trap.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
        Array none;
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << busy << "\n" << m_text;
        EXPECT_EQ(m_text,
                  LinesWithEscapes(
                      busy ? "Merge: Warning: The log '" + log +
                                 "' could not be written: another run of the tool is writing it; this merge "
                                 "is not logged.\n"
                           : std::string()))
            << busy;
        char text[64] = {};
        EXPECT_GE(::pread(held, text, sizeof text - 1, 0), 0);
        EXPECT_STREQ(text, "the stranger's trap") << busy;
        struct stat now;
        ASSERT_EQ(::lstat(log.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino != planted.st_ino, !busy) << busy;
        EXPECT_EQ(m_temp.Read("generic/units/trap.log").find("Application closed without errors") !=
                      std::string::npos,
                  !busy)
            << busy;
        ::close(held);
        fs::remove(log);
    }
}

// Two projects whose generic folders overlap: the first keeps the file, and the merge says so.
TEST_F(ScriptCommands, AMergeFileInTheFoldersOfTwoProjectsIsNamedWithBoth)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    m_temp.Write("pipeline.ini",
                 m_temp.Read("pipeline.ini") +
                     "[project:Props]\nDataSource=src/props\nDataSourceShared=shared\n"
                     "DataBurn=burn\nDataIntermediate=interm/props\nDataGeneric=generic/props\n"
                     "DataFinal=final/props\nDataPreview=preview\nLocaleFolder=locale\n"
                     "AttrLoc=attr\nParent=\n");
    String merge(F("generic/props/crate.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: Warning: '" + F("generic/props/crate.sgm") +
                                       "' lies in the DataGeneric folders of 2 projects: 'main' ('" +
                                       F("generic") + "'), 'props' ('" + F("generic/props") +
                                       "'); it belongs to the first by name, 'main'.\n"));
}

// "RevControlPort=" names no server: a failed burn of a shared texture does not send the artist to
// revision control.
TEST_F(ScriptCommands, WithoutAServerAFailedSharedTextureBurnDoesNotBlameRevisionControl)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    test::WritePipelineIni(m_temp, "");
    m_temp.Write("pipeline.ini", m_temp.Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes(NoBurnerModule() + "Merge: Unable to burn shared texture '" +
                                       F("generic/texture_share_metal.vsh") + "'!\n"));
}

// With a server named, a burn first opens each final file it writes for edit (or add) in its
// changelist, as the merge opens its own: a final model synced read-only is opened and burned
// again, a new one is added.
TEST_F(ScriptCommandsWithBurner, ABurnOpensItsFinalFilesInRevisionControlFirst)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    ASSERT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    std::filesystem::copy_file(F("generic/units/tank.sgm"), F("generic/units/hut.sgm"));
    std::filesystem::create_directories(F("final/units"));
    m_server->AddDepotFile(F("final/units/tank.svm"), "the synced final model", "binary");
    {
        std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(kPort, RevisionControl_P4OrLocal));
        ASSERT_TRUE(rc);
        rc->SyncFile(F("final/units/tank.svm").c_str(), 0);
    }
    ASSERT_EQ(m_temp.Read("final/units/tank.svm"), "the synced final model");
    String folder(F("generic/units/").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&folder}), &true_value) << m_text;
    const p4::ScriptedServer::Opened* edited = m_server->FindOpened(F("final/units/tank.svm"));
    const p4::ScriptedServer::Opened* added = m_server->FindOpened(F("final/units/hut.svm"));
    ASSERT_NE(edited, nullptr) << m_text;
    ASSERT_NE(added, nullptr) << m_text;
    EXPECT_EQ(edited->action, "edit");
    EXPECT_EQ(added->action, "add");
    EXPECT_EQ(edited->change, added->change);
    EXPECT_NE(m_temp.Read("final/units/tank.svm"), "the synced final model");
}

// A server's port is read whole by every command, however long: the merge opens its team pattern,
// the burn its final file and grax_p4_openoradd its file on the server that port names.
TEST_F(ScriptCommandsWithBurner, AServerPortOfAnyLengthReachesTheServerInEveryCommand)
{
    const std::string port = "scripted:" + std::string(3000, '6');
    const std::shared_ptr<p4::ScriptedServer> server = p4::ScriptedServer::Register(port);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> unregister(
        &port, [](const std::string* p) { p4::ScriptedServer::Unregister(*p); });
    test::WritePipelineIni(m_temp, port);
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary"});
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    EXPECT_NE(server->FindOpened(F("generic/texture_share_metal_default.stp")), nullptr) << m_text;

    EXPECT_EQ(Call(grax_burner_cf, {&merge}), &true_value) << m_text;
    EXPECT_NE(server->FindOpened(F("final/units/tank.svm")), nullptr) << m_text;

    m_temp.Write("generic/units/hut.sgm", "x");
    String hut(F("generic/units/hut.sgm").c_str());
    EXPECT_EQ(Call(grax_p4_openoradd_cf, {&hut}), &true_value) << m_text;
    EXPECT_NE(server->FindOpened(F("generic/units/hut.sgm")), nullptr) << m_text;
}

// A server named in pipeline.ini where nothing answers (down, or its port misspelt): each command
// says so once, on stderr, opens files by being writable, and after that says what it says where
// no server is named, never sending the artist to revision control.
TEST_F(ScriptCommandsWithBurner, AServerThatDoesNotAnswerIsSaidOnceAndFilesAreOpenedByBeingWritable)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    test::WritePipelineIni(m_temp, "perforce:1666");
    const auto readOnly = [&](const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(F(name)).parent_path());
        m_temp.Write(name, "kept");
        EXPECT_EQ(chmod(F(name).c_str(), 0444), 0);
        return F(name);
    };
    String model(F("interm/units/tank.sgm").c_str()), merge(F("generic/units/tank.sgm").c_str());
    String locked(readOnly("generic/units/locked.sgm").c_str());
    String generic(F("generic/units/tank.sgm").c_str()), lockedFinal(F("generic/units/hut.sgm").c_str());
    String added(F("generic/units/new.sgm").c_str());
    String lockedFile(readOnly("generic/units/old.sgm").c_str());
    Array none;
    const std::string shader = F("generic/texture_share_metal.vsh");
    const struct
    {
        const char* what;
        std::function<void()> before;
        PrimitiveFunction fn;
        std::vector<Value*> args;
        Value* result;
        std::string text; // the listener's; "*": the burner's lines
    } cases[] = {
        {"merge", [] {}, grax_animerge_cf, {&merge, &model, &none}, &true_value, ""},
        {"merge over a read-only model",
         [] {},
         grax_animerge_cf,
         {&locked, &model, &none},
         &false_value,
         "Merge: Unable to save the model '" + F("generic/units/locked.sgm") + "': File is read-only!\n"},
        {"merge with a read-only shared texture",
         [&] { EXPECT_EQ(chmod(shader.c_str(), 0444), 0); },
         grax_animerge_cf,
         {&merge, &model, &none},
         &false_value,
         "Merge: Unable to open shared texture '" + shader + "': File is read-only!\n"},
        {"burn", [] {}, grax_burner_cf, {&generic}, &true_value, "*"},
        {"burn over a read-only final model",
         [&]
         {
             std::filesystem::copy_file(F("generic/units/tank.sgm"), F("generic/units/hut.sgm"));
             readOnly("final/units/hut.svm");
         },
         grax_burner_cf,
         {&lockedFinal},
         &false_value,
         "*"},
        {"open or add", [] {}, grax_p4_openoradd_cf, {&added}, &true_value, ""},
        {"open or add of a read-only file",
         [] {},
         grax_p4_openoradd_cf,
         {&lockedFile},
         &false_value,
         "PerforceMS: Could not open or add requested file!\nPerforceMS: Unable to open '" +
             F("generic/units/old.sgm") + "': File is read-only\n"},
    };
    const std::string note = "Revision control: the server 'perforce:1666' named in '" +
                             NameWithEscapes(F("pipeline.ini")) +
                             "' (RevControlPort under [p4]) did not answer; files are opened by being "
                             "writable, as without a server.\n";
    for (const auto& c : cases)
    {
        c.before();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Call(c.fn, c.args), c.result) << c.what << "\n" << m_text;
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t said = err.find(note);
        EXPECT_NE(said, std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(err.find(note, said + 1), std::string::npos) << c.what << "\n" << err;
        if (c.text != "*")
        {
            EXPECT_EQ(m_text, LinesWithEscapes(c.text)) << c.what;
        }
        EXPECT_EQ(m_text.find("P4"), std::string::npos) << c.what << "\n" << m_text;
        EXPECT_EQ(m_text.find("revision control"), std::string::npos) << c.what << "\n" << m_text;
    }
    EXPECT_TRUE(std::filesystem::exists(F("final/units/tank.svm")));
    EXPECT_EQ(m_temp.Read("final/units/hut.svm"), "kept");
}

// In a tree without a server, a shared texture or team pattern the merge cannot open is refused
// with the file's own cause; with a server that keeps the files, with the request to check that no
// one else has it checked out.
TEST_F(ScriptCommands, AnUnopenedSharedFileSaysItsCauseWhereNoServerKeepsTheFiles)
{
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}, {"skin", "Texture_Share_Metal"}));
    PaintSharedTexture(m_temp, {"primary"});
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    const std::string shader = F("generic/texture_share_metal.vsh");
    const std::string pattern = F("generic/texture_share_metal_default.stp");
    const struct
    {
        const char* port; // null: the scripted server, which refuses the open
        std::string text;
    } cases[] = {
        {"", "Merge: Unable to open team colour pattern '" + pattern + "': File is read-only!\n"},
        {nullptr, "Merge: Unable to open team colour pattern '" + pattern +
                      "' in P4!  Please make sure no one else has it checked-out in P4 (Data Generic / Data "
                      "Final)!\n"},
    };
    m_temp.Write("generic/texture_share_metal_default.stp", "kept");
    ASSERT_EQ(chmod(pattern.c_str(), 0444), 0);
    for (const auto& c : cases)
    {
        test::WritePipelineIni(m_temp, "");
        m_temp.Write("pipeline.ini", m_temp.Read("pipeline.ini") +
                                         "[p4]\nRevControlPort=" + (c.port ? c.port : kPort) + "\n");
        if (!c.port)
            m_server->FailNext("add", "No permission for operation on file(s).");
        EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
        EXPECT_TRUE(m_text.ends_with(LinesWithEscapes(c.text))) << m_text;
    }
    // The shared texture itself, read-only in a tree without a server.
    ASSERT_EQ(chmod(pattern.c_str(), 0644), 0);
    std::filesystem::remove(pattern);
    std::filesystem::remove(F("src/texture_share_metal_default_primary.tga"));
    m_temp.Write("generic/texture_share_metal.vsh", "kept");
    ASSERT_EQ(chmod(shader.c_str(), 0444), 0);
    test::WritePipelineIni(m_temp, "");
    m_temp.Write("pipeline.ini", m_temp.Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
    EXPECT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &false_value);
    EXPECT_EQ(m_text, LinesWithEscapes("Merge: Unable to open shared texture '" + shader +
                                       "': File is read-only!\n"));
    EXPECT_EQ(m_temp.Read("generic/texture_share_metal.vsh"), "kept");
}

// A generic file named through a link to the generic folder burns to its place in the final
// folder, spelt one way for the pipeline and another for the name: the final file opened in
// revision control first is the one the burner writes and names.
TEST_F(ScriptCommandsWithBurner, AFileNamedThroughALinkedGenericFolderBurnsToItsPlace)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteUnit(F("interm/units/tank.sgm"), {"walk"}));
    String merge(F("generic/units/tank.sgm").c_str()), model(F("interm/units/tank.sgm").c_str());
    Array none;
    ASSERT_EQ(Call(grax_animerge_cf, {&merge, &model, &none}), &true_value) << m_text;
    fs::create_symlink("generic", F("g"));
    String file(F("g/units/tank.sgm").c_str());
    EXPECT_EQ(Call(grax_burner_cf, {&file}), &true_value) << m_text;
    const p4::ScriptedServer::Opened* opened = m_server->FindOpened(F("final/units/tank.svm"));
    ASSERT_NE(opened, nullptr) << m_text;
    EXPECT_EQ(opened->action, "add");
    EXPECT_NE(m_text.find("Burned model 'units/tank.sgm' into '" +
                          NameWithEscapes(F("final/units/tank.svm")) + "'"),
              std::string::npos)
        << m_text;
    EXPECT_TRUE(fs::is_regular_file(F("final/units/tank.svm")));
    EXPECT_EQ(test::Entries(F("final")), (std::vector<std::string>{"units", "units/tank.svm"}));
}
