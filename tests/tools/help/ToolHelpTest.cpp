// Every tool asked for help: the help on stdout, nothing on stderr, and success.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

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
          "grax_animerge MERGE MODEL ANIM...", "grax_burner MERGED", "grax_burner_reset ",
          "grax_p4_openoradd FILE", "grax_p4_reset "})
        EXPECT_NE(run.out.find("\n  " + std::string(command)), std::string::npos) << command << "\n"
                                                                                  << run.out;
}
