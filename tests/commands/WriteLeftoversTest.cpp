// What writers leave beside a project's files, a killed writer's temporary or a copy of a file's old
// content that an earlier version kept, is no file of the project's: a burn of their folder passes
// over them without a word, and burns and reads the files themselves.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "platform/Leftovers.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(WriteLeftovers, ABurnOfAFolderPassesOverWhatWritersLeftBesideItsFiles)
{
    const test::ProgramRuntimeFolder runtime;
    test::TempFolder tree;
    test::WritePipelineIni(tree, "", true);
    ASSERT_TRUE(test::WriteUnitTree(tree));
    const test::ToolRun merged =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_animerge", tree.File("generic/units/tank.sgm"),
                                          tree.File("interm/units/tank.sgm"), "#()"});
    ASSERT_EQ(merged.status, 0) << merged.output;
    const std::vector<std::string> leftovers = {"tank.sgm.~es-4242.old",
                                                "tank.sgm.~es-" + Leftovers::Stamp() + "-7.tmp"};
    for (const std::string& name : leftovers)
        tree.Write("generic/units/" + name, "not a chunky file");
    const test::ToolRun burned =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_burner", tree.File("generic/units")});
    EXPECT_EQ(burned.status, 0) << burned.output;
    EXPECT_EQ(burned.output.find(".~es-"), std::string::npos) << burned.output;
    EXPECT_EQ(test::NamesIn(tree.File("final/units")), std::vector<std::string>{"tank.svm"});
    std::vector<std::string> kept = {"tank.log", "tank.sgm", leftovers[0], leftovers[1]};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test::NamesIn(tree.File("generic/units")), kept) << "a burn removes nothing it did not make";
}
