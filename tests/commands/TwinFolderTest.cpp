// Twin folders: a folder spelt otherwise than on disk in letter case only is the folder on disk, as
// the whole write finds a file's name. The merge and the burner make a folder only where none of
// that name in any case stands, as spelt, once, and say so for a final folder.
#include "commands/CommandTree.h"
#include "filesystem/NameEnding.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class TwinFolders : public ::testing::Test
{
protected:
    // A tree whose final folder is spelt `finalFolder` in pipeline.ini, and the model
    // generic/Units/hide.sgm merged from a triangle.
    void MakeTree(const std::string& finalFolder)
    {
        test::WritePipelineIni(*m_tree, "");
        std::string ini = m_tree->Read("pipeline.ini") + "[p4]\nRevControlPort=\n";
        ASSERT_EQ(test::ReplaceFirst(ini, "DataFinal=final", "DataFinal=" + finalFolder, F("pipeline.ini")),
                  "");
        m_tree->Write("pipeline.ini", ini);
        for (const char* folder : {"src", "tools", "burner"})
            fs::create_directories(F(folder));
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, F("burner/BurnerImp.exe")), "");
        m_tree->Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        m_tree->Write("src/quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
        for (const char* unit : {"tri", "quad"})
        {
            const std::string interm = F("interm/units/" + std::string(unit) + ".sgm");
            const test::ToolRun run =
                test::RunTool(ES_EXPORT_TOOL, {F("src/" + std::string(unit) + ".obj"), interm});
            ASSERT_EQ(run.status, 0) << run.output;
        }
        const test::ToolRun merged = Merge(F("generic/Units/hide.sgm"), F("interm/units/tri.sgm"));
        ASSERT_EQ(merged.status, 0) << merged.output;
    }

    std::string F(const std::string& name) const { return m_tree->File(name); }

    static test::ToolRun Merge(const std::string& merge, const std::string& model)
    {
        return test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_animerge", merge, model, "#()"});
    }

    // The runtime folder of the tools the test starts, where the burner's copies they make may run.
    test::ProgramRuntimeFolder m_runtime;
    std::unique_ptr<test::TempFolder> m_tree = std::make_unique<test::TempFolder>();
};
} // namespace

// A merge spelt generic/units/hide.sgm writes generic/Units/hide.sgm and its log: the model the
// burn reads is the new one, and no generic/units/ is made.
TEST_F(TwinFolders, AMergeWritesIntoTheFolderOnDiskWhateverTheCaseOfItsSpelling)
{
    MakeTree("final");
    const std::string old = m_tree->Read("generic/Units/hide.sgm");
    fs::remove(F("generic/Units/hide.log"));
    const test::ToolRun run = Merge(F("generic/units/hide.sgm"), F("interm/units/quad.sgm"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 5), "true\n") << run.output;
    EXPECT_EQ(test::NamesIn(F("generic")), std::vector<std::string>{"Units"});
    EXPECT_EQ(test::NamesIn(F("generic/Units")), (std::vector<std::string>{"hide.log", "hide.sgm"}));
    EXPECT_TRUE(m_tree->Read("generic/Units/hide.sgm") != old) << "the merged model is the new one";
}

// A final folder spelt with capitals: made as spelt and said, where no folder of that name
// stands; where one stands in lower case, burned into, and nothing made.
TEST_F(TwinFolders, TheBurnerMakesAFinalFolderOnlyWhereNoneStandsInAnyCase)
{
    struct Case
    {
        const char* existing; // the final folder on disk before the burn; null for none
        const char* burnedInto;
    };
    for (const Case c : {Case{nullptr, "Final_PC"}, Case{"final_pc", "final_pc"}})
    {
        SCOPED_TRACE(c.existing ? c.existing : "none");
        m_tree = std::make_unique<test::TempFolder>();
        MakeTree("Final_PC");
        if (c.existing)
            fs::create_directories(F(c.existing));
        const test::ToolRun run =
            test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/Units/hide.sgm")});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string made = "The final folder (DataFinal) of project 'main' did not exist: made '" +
                                 NameWithEscapes(F("Final_PC")) + "'";
        EXPECT_EQ(run.output.find(made) != std::string::npos, !c.existing) << run.output;
        std::vector<std::string> finals;
        for (const std::string& name : test::NamesIn(F("")))
            if (name == "final_pc" || name == "Final_PC")
                finals.push_back(name);
        EXPECT_EQ(finals, std::vector<std::string>{c.burnedInto});
        EXPECT_TRUE(fs::is_regular_file(F(std::string(c.burnedInto) + "/Units/hide.svm"))) << run.output;
    }
}
