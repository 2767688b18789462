// Every tool asked for help: the help on stdout, nothing on stderr, and success; given an option it
// does not take: its usage on stderr and the exit status of wrong arguments.
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
struct Tool
{
    const char* program;
    const char* usage; // how its help begins
};

const Tool kTools[] = {
    {ES_MAXSCRIPT_TOOL, "usage: maxscript "}, {ES_EXPORT_TOOL, "usage: export "},
    {ES_MODELINFO_TOOL, "usage: modelinfo "}, {ES_BURNER_TOOL, "usage: burner "},
    {ES_CHUNKDUMP_TOOL, "usage: chunkdump "}, {ES_BUGREPORT_TOOL, "usage: bugreport "},
};
} // namespace

TEST(ToolHelp, EveryToolPrintsItsHelpOnStdoutAndSucceeds)
{
    for (const Tool& tool : kTools)
        for (const char* option : {"-h", "--help"})
        {
            const test::ToolStreams run = test::RunToolApart(tool.program, option);
            EXPECT_EQ(run.status, 0) << tool.program << " " << option << "\n" << run.err;
            EXPECT_EQ(run.out.rfind(tool.usage, 0), 0u) << tool.program << " " << option << "\n" << run.out;
            EXPECT_EQ(run.err, "") << tool.program << " " << option;
        }
}

TEST(ToolHelp, MaxScriptNamesEveryCommandWithItsArguments)
{
    const test::ToolStreams run = test::RunToolApart(ES_MAXSCRIPT_TOOL, "--help");
    for (const char* command :
         {"grax_pipeline_sourcetointermediate SOURCE", "grax_pipeline_sourcetogeneric SOURCE",
          "grax_pipeline_sourcetofinal SOURCE", "grax_animergeFlags MODEL TEXTURES",
          "grax_animerge MERGE MODEL ANIM...", "grax_animerge MERGE MODEL '#()'", "grax_burner MERGED",
          "grax_burner_reset ", "grax_p4_openoradd FILE", "grax_p4_reset "})
        EXPECT_NE(run.out.find("\n  " + std::string(command)), std::string::npos) << command << "\n"
                                                                                  << run.out;
}

namespace
{
struct Refusal
{
    const char* program;
    std::string args;
    std::string why; // the line before the usage
};

std::string UsageOf(const char* program)
{
    for (const Tool& tool : kTools)
        if (std::string(tool.program) == program)
            return tool.usage;
    return "?";
}
} // namespace

// A "--" word is a tool's own option wherever it stands (run options have one dash, and their
// values never start with one): one the tool does not take, or one out of its place, is refused
// before anything is read or written, naming it, with the usage and exit status 2.
TEST(ToolOptions, AnOptionThatAToolDoesNotTakeIsRefusedWithItsUsage)
{
    const Refusal cases[] = {
        {ES_MAXSCRIPT_TOOL, "--hlep", "maxscript: unknown option '--hlep'"},
        {ES_MAXSCRIPT_TOOL, "grax_burner_reset --hlep", "maxscript: unknown option '--hlep'"},
        {ES_MAXSCRIPT_TOOL, "--scene a.gltf exportFile a.sgm -debugoutput --hlep",
         "maxscript: unknown option '--hlep'"},
        {ES_MAXSCRIPT_TOOL, "grax_burner_reset --scene a.gltf", "maxscript: --scene goes before NAME"},
        {ES_EXPORT_TOOL, "--hlep a.gltf a.sgm", "export: unknown option '--hlep'"},
        {ES_EXPORT_TOOL, "a.gltf a.sgm -debugoutput --hlep", "export: unknown option '--hlep'"},
        {ES_EXPORT_TOOL, "a.gltf a.sgm -debugoutput --no-anim",
         "export: --no-anim goes before the run options"},
        {ES_MODELINFO_TOOL, "--hlep a.sgm", "modelinfo: unknown option '--hlep'"},
        {ES_MODELINFO_TOOL, "a.sgm -debugoutput --hlep", "modelinfo: unknown option '--hlep'"},
        {ES_MODELINFO_TOOL, "a.svm --final",
         "modelinfo: --final goes before the model file: modelinfo --final a.svm"},
        {ES_MODELINFO_TOOL, "a.sgm -debugoutput --generic",
         "modelinfo: --generic goes before the model file: modelinfo --generic a.sgm"},
        {ES_MODELINFO_TOOL, "--generic --final a.sgm", "modelinfo: one of --generic and --final at a time"},
        {ES_BURNER_TOOL, "-pipe a --hlep", "burner: unknown option '--hlep'"},
        {ES_CHUNKDUMP_TOOL, "a.chunky --hlep", "chunkdump: unknown option '--hlep'"},
        {ES_BUGREPORT_TOOL, "--hlep 1 a title", "bugreport: unknown option '--hlep'"},
        {ES_BUGREPORT_TOOL, "1 a title --hlep b", "bugreport: unknown option --hlep"},
    };
    // A tool that took the word for a name would work in the working folder: an empty one of its own.
    test::TempFolder folder;
    for (const Refusal& c : cases)
    {
        const test::ToolStreams run =
            test::RunToolApart("cd '" + folder.File("") + "' && " + c.program, c.args);
        EXPECT_EQ(run.status, 2) << c.program << " " << c.args << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "") << c.program << " " << c.args;
        EXPECT_EQ(run.err.rfind(c.why + "\n" + UsageOf(c.program), 0), 0u)
            << c.program << " " << c.args << "\n"
            << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.File(""))) << folder.File("");
}

// Run options stay open: any name with one dash, with or without a value, goes to the engine.
TEST(ToolOptions, RunOptionsOfAnyNameAreLeftToTheEngine)
{
    const struct
    {
        const char* program;
        const char* args;
        int status;
        const char* err; // how stderr begins
    } cases[] = {
        {ES_MAXSCRIPT_TOOL, "grax_burner_reset -nosuchoption 5 -other", 0, ""},
        {ES_MODELINFO_TOOL, "none.sgm -nosuchoption 5 -other", 1, "modelinfo: cannot open 'none.sgm'"},
        {ES_EXPORT_TOOL, "none.gltf none.sgm -nosuchoption 5 -other", 1, "export: cannot open scene"},
    };
    test::TempFolder folder;
    for (const auto& c : cases)
    {
        const test::ToolStreams run =
            test::RunToolApart("cd '" + folder.File("") + "' && " + c.program, c.args);
        EXPECT_EQ(run.status, c.status) << c.program << " " << c.args << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.program << " " << c.args << "\n" << run.err;
    }
}
