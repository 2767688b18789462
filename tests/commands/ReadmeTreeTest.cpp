// The project tree of README.md, set up from nothing as a newcomer does it: every "sh" block of its
// section runs in order in a fresh folder with the debug build's programs as $tools, in a plain
// shell (a pipeline's status is that of its last command; only a failing command stops the block),
// and prints what the "text" block after it shows ($PWD standing for the tree's folder; engine
// notes on standard error left out). A block without a text block after it prints nothing. A prop
// goes the whole road with the merge's empty array of animation files. Then the burn configuration
// the section wrote loads without a warning.
#include "filesystem/NameEnding.h"
#include "max/MaxScript.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerConfig.h"
#include "pipeline/ConfigLoad.h"
#include "pipeline/Pipeline.h"
#include "support/ProgramFolder.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const kSection = "## A project tree from nothing";

struct Block
{
    int line = 0;
    std::string command;
    std::string output;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The section's blocks, each "sh" block with the "text" block that follows it (only blank lines
// between them).
std::vector<Block> SectionBlocks(const std::string& readme)
{
    std::vector<Block> blocks;
    std::istringstream in(readme);
    std::string line;
    int number = 0;
    bool inSection = false;
    enum
    {
        Prose,
        Command,
        Output
    } state = Prose;
    bool outputMayFollow = false;
    while (std::getline(in, line))
    {
        ++number;
        if (state == Prose && line.rfind("## ", 0) == 0)
        {
            inSection = line == kSection;
            continue;
        }
        if (!inSection)
            continue;
        if (state == Prose)
        {
            if (line == "```sh")
            {
                blocks.push_back(Block{number + 1, "", ""});
                state = Command;
            }
            else if (line == "```text" && outputMayFollow)
                state = Output;
            else if (!line.empty())
                outputMayFollow = false;
            continue;
        }
        if (line == "```")
        {
            outputMayFollow = state == Command;
            state = Prose;
            continue;
        }
        (state == Command ? blocks.back().command : blocks.back().output) += line + "\n";
    }
    return blocks;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
} // namespace

TEST(ReadmeTree, EveryCommandPrintsWhatTheReadmeShows)
{
    ES_REQUIRE_SCENE_MODEL(test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf");
    const std::vector<Block> blocks = SectionBlocks(ReadText(ES_README));
    ASSERT_GE(blocks.size(), 6u) << "the README's section \"" << kSection << "\" and its blocks";

    test::TempFolder temp;
    const std::string tree = temp.File("tree");
    std::filesystem::create_directories(tree);
    // The build's programs as $tools lays them out, linked into a folder of the test's own beside run
    // options that let the burner take as long to start and answer as a loaded machine needs: the
    // burns wait for the burner, not for the product's default limits. The folder, and the runtime
    // folder where the burner's copies go, are where programs may run.
    const test::ProgramFolder programs;
    const test::ProgramRuntimeFolder runtime;
    ASSERT_FALSE(programs.Path().empty()) << programs.WhyNot();
    ASSERT_FALSE(runtime.Path().empty()) << runtime.WhyNot();
    const std::string built = std::filesystem::path(ES_MODELINFO_TOOL).parent_path().parent_path().string();
    const std::string tools = programs.File("tools");
    for (const char* program :
         {"maxscript/maxscript", "modelinfo/modelinfo", "burner/burner", "bugreport/bugreport"})
    {
        const std::string to = tools + "/" + program;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
        std::filesystem::create_hard_link(built + "/" + program, to, error);
        if (error)
            std::filesystem::copy_file(built + "/" + program, to, error);
        ASSERT_FALSE(error) << built + "/" + program << ": " << error.message();
    }
    // The tree's folders that take copies of programs lie among the programs, linked from the tree: a
    // copy of a program needs room that TMPDIR may not have (a small disk).
    for (const std::string folder : {"burner", "bugreport"})
    {
        std::error_code error;
        std::filesystem::create_directory(programs.File("tree-" + folder), error);
        if (!error)
            std::filesystem::create_directory_symlink(programs.File("tree-" + folder), tree + "/" + folder,
                                                      error);
        ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    // The run options of the tests' own unhurried copy of the script stand-in.
    std::filesystem::copy_file(std::filesystem::path(ES_MAXSCRIPT_TOOL).parent_path() / "runoptions.cfg",
                               tools + "/maxscript/runoptions.cfg");
    std::string notes;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const std::string script = temp.File("block" + std::to_string(i) + ".sh");
        std::ofstream(script, std::ios::binary) << blocks[i].command;
        // Only the block's standard output is compared; its standard error goes to the notes.
        test::ToolStreams run =
            test::RunToolApart("bash", {"-e", script}, {.folder = tree, .environment = {{"tools", tools}}});
        notes += run.err;
        // The folder as printed: bare, within a string the script stand-in prints, or as a message
        // shows a name (a tab or a line end in TMPDIR's name escaped by both).
        String printed(tree.c_str());
        const std::string quoted = PrintValue(&printed);
        ReplaceAll(run.out, quoted.substr(1, quoted.size() - 2), "$PWD");
        ReplaceAll(run.out, NameAsShown(tree), "$PWD");
        ReplaceAll(run.out, tree, "$PWD");
        EXPECT_EQ(run.status, 0) << "README.md:" << blocks[i].line << "\n"
                                 << blocks[i].command << "\nnotes:\n"
                                 << notes;
        EXPECT_EQ(run.out, blocks[i].output) << "README.md:" << blocks[i].line << "\n" << blocks[i].command;
    }

    // A model without animations is merged as the README shows it, and burned.
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](const Block& block)
                            {
                                return block.command.find("grax_animerge") != std::string::npos &&
                                       block.command.find("'#()'") != std::string::npos;
                            }))
        << "a block that merges a prop with the empty array";
    EXPECT_TRUE(std::filesystem::is_regular_file(tree + "/final/props/crate.svm"));

    // The burn configuration the section wrote is one the configuration store reads.
    ASSERT_EQ(Pipeline::Initialise((tree + "/generic/units/hide.sgm").c_str()), 0);
    ConfigLoad store;
    BurnerConfig config;
    BurnMessageList messages;
    EXPECT_TRUE(store.Load((tree + "/generic/units/hide.sgm").c_str(), config, messages));
    std::string text;
    Burner::WriteMessages(messages, text);
    EXPECT_EQ(text, "");
    EXPECT_GT(config.GetGroupCount(), 0u);
    Pipeline::Shutdown();
}
