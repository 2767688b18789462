// Every tool asked for help: the help on stdout, nothing on stderr, and success; given an option it
// does not take: its usage on stderr and the exit status of wrong arguments.
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UnwritableOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The arguments a table row writes as one line: its words are plain ones, no names, so a blank
// parts them.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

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
            const test::ToolStreams run = test::RunToolApart(tool.program, {option});
            EXPECT_EQ(run.status, 0) << tool.program << " " << option << "\n" << run.err;
            EXPECT_EQ(run.out.rfind(tool.usage, 0), 0u) << tool.program << " " << option << "\n" << run.out;
            EXPECT_EQ(run.err, "") << tool.program << " " << option;
        }
}

// A help is an answer: where it could not be written, the tool fails. So does the memory library's
// demonstration, whose answer is its report.
TEST(ToolHelp, AHelpThatCouldNotBeWrittenFails)
{
    const struct
    {
        const char* program;
        const char* name;
        std::vector<std::string> args;
    } answers[] = {
        {ES_MAXSCRIPT_TOOL, "maxscript", {"--help"}}, {ES_EXPORT_TOOL, "export", {"--help"}},
        {ES_MODELINFO_TOOL, "modelinfo", {"--help"}}, {ES_BURNER_TOOL, "burner", {"--help"}},
        {ES_CHUNKDUMP_TOOL, "chunkdump", {"--help"}}, {ES_BUGREPORT_TOOL, "bugreport", {"--help"}},
        {ES_CHUNKDEMO_TOOL, "chunkdemo", {"--help"}}, {ES_MEMDEMO_TOOL, "memdemo", {}},
    };
    for (const auto& answer : answers)
        test::ExpectAnAnswerNotWrittenFails(answer.program, answer.args, answer.name, false);
}

TEST(ToolHelp, MaxScriptNamesEveryCommandWithItsArguments)
{
    const test::ToolStreams run = test::RunToolApart(ES_MAXSCRIPT_TOOL, {"--help"});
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
        {ES_BUGREPORT_TOOL, "1 a title --hlep b", "bugreport: unknown option '--hlep'"},
    };
    // A tool that took the word for a name would work in the working folder: an empty one of its own.
    test::TempFolder folder;
    for (const Refusal& c : cases)
    {
        const test::ToolStreams run =
            test::RunToolApart(c.program, Words(c.args), {.folder = folder.File("")});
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
            test::RunToolApart(c.program, Words(c.args), {.folder = folder.File("")});
        EXPECT_EQ(run.status, c.status) << c.program << " " << c.args << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.program << " " << c.args << "\n" << run.err;
    }
}

// Command lines as a user types them: "--" ends every tool's options, so a file whose name starts
// with '-' is read as a file; a one-dash word where an option or a file belongs is refused naming
// it (and the option it may stand for); an unknown command lists the commands; each cause is said
// once, on stdout or stderr.
TEST(ToolOptions, CommandLinesGetTheirStatusAndSayEachCauseOnce)
{
    const struct
    {
        const char* program;
        const char* args;
        int status;
        const char* said; // once in stdout and stderr together
    } cases[] = {
        {ES_MODELINFO_TOOL, "-- -bend.sgm", 1,
         "modelinfo: '-bend.sgm' is not a model file the reader accepts"},
        {ES_MODELINFO_TOOL, "--final -- -bend.sgm", 1, "modelinfo: '-bend.sgm' is not a final model file"},
        {ES_CHUNKDUMP_TOOL, "-- -none.chunky", 1, "error: cannot open '-none.chunky'"},
        {ES_EXPORT_TOOL, "-- -crate.obj out.sgm", 1, "export: cannot open scene '-crate.obj'"},
        {ES_EXPORT_TOOL, "--list -- -crate.obj -debugoutput", 1, "export: cannot open scene '-crate.obj'"},
        {ES_MAXSCRIPT_TOOL, "-- grax_burner_reset", 0, "true\n"},
        {ES_MAXSCRIPT_TOOL, "grax_pipeline_sourcetogeneric -- -a.gltf", 1,
         "Pipeline: '-a.gltf' is not a full file name\n"},
        {ES_BUGREPORT_TOOL, "-- 1 a title -m", 0, "Report written to "},
        {ES_BURNER_TOOL, "-pipe none --", 1, "burner: cannot open the pipe 'none'\n"},
        {ES_MAXSCRIPT_TOOL, "-scene a.gltf exportFile a.sgm", 2,
         "maxscript: unknown option '-scene': did you mean '--scene'?\n"},
        {ES_MAXSCRIPT_TOOL, "-debugoutput grax_burner_reset", 2,
         "maxscript: unknown option '-debugoutput' (run options go after NAME ARG...)\n"},
        {ES_MAXSCRIPT_TOOL, "grax_burnr a.sgm", 1,
         "maxscript: no primitive named 'grax_burnr' is registered; the commands are: exportFile, "
         "grax_animerge, grax_animergeFlags, grax_burner, grax_burner_reset, grax_p4_openoradd, "
         "grax_p4_reset, "
         "grax_pipeline_sourcetointermediate, grax_pipeline_sourcetogeneric, grax_pipeline_sourcetofinal\n"},
        {ES_EXPORT_TOOL, "-z a.gltf a.sgm", 2,
         "export: unknown option '-z' (run options go after SCENE OUT.sgm)\n"},
        {ES_EXPORT_TOOL, "-list a.gltf", 2, "export: unknown option '-list': did you mean '--list'?\n"},
        {ES_MODELINFO_TOOL, "-z a.sgm", 2, "modelinfo: unknown option '-z' (run options go after MODEL)\n"},
        {ES_MODELINFO_TOOL, "-final a.svm", 2,
         "modelinfo: unknown option '-final': did you mean '--final'?\n"},
        {ES_BUGREPORT_TOOL, "1 a title -z b", 2, "bugreport: unknown option '-z'\n"},
        {ES_BUGREPORT_TOOL, "1 a title -i", 2, "bugreport: option '-i' needs a value\n"},
        {ES_MAXSCRIPT_TOOL, "grax_animerge a.sgm", 1,
         "(or one array of anim files: #() for a model without animations, written '#()' in a shell)\n"},
        {ES_MAXSCRIPT_TOOL, "grax_pipeline_sourcetogeneric src/a.gltf", 1,
         "'src/a.gltf' is not a full file name"},
    };
    test::TempFolder folder;
    folder.Write("-bend.sgm", "not a model");
    for (const auto& c : cases)
    {
        const test::ToolStreams run =
            test::RunToolApart(c.program, Words(c.args), {.folder = folder.File("")});
        const std::string all = run.out + run.err;
        EXPECT_EQ(run.status, c.status) << c.program << " " << c.args << "\n" << all;
        const size_t at = all.find(c.said);
        EXPECT_NE(at, std::string::npos) << c.program << " " << c.args << "\n" << all;
        if (at != std::string::npos)
        {
            EXPECT_EQ(all.find(c.said, at + 1), std::string::npos) << "said twice: " << c.args << "\n" << all;
        }
    }
}
