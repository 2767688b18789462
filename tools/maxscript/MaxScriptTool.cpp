// maxscript: calls a registered MAXScript primitive with arguments from the command line and
// prints what it writes to the listener, line by line as it comes, then the value it returned. With
// --scene the host has that scene open first, as 3ds Max with a scene loaded, and the host's own
// `exportFile` runs the exporter plug-in on it. Exit status: 0 when the command succeeded, 1 when it
// returned false or undefined or raised an error or its answer (a name) could not be printed, 2 for
// wrong arguments.
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/StlExString.h"
#include "core/ToolOptions.h"
#include "exporter/DODOvozudClassDesc.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "max/Plugin.h"
#include "max/SceneImport.h"
#include "max/SceneImportGuard.h"
#include "modelfiles/EngineStartup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// The exporter plug-in registers itself with the host from the file of its entry points; naming one
// of them links that file in.
ClassDesc* (*g_exporterClassDesc)(int) = &LibClassDesc;

namespace
{
constexpr int kSceneReadSeconds = 60;

Interface* s_host = nullptr;
PluginHost* s_plugins = nullptr;

// exportFile <file name> [#noPrompt]: the open scene through the exporter of the file's extension.
// The exporter's problem list goes to the listener.
Value* exportFile_cf(Value** args, int count)
{
    if (count < 1)
        check_arg_count("exportFile", 1, count);
    if (!is_string(args[0]))
        throw TypeError("exportFile filename", args[0], "String");
    bool noPrompt = false;
    for (int i = 1; i < count; ++i)
        noPrompt = noPrompt || std::strcmp(args[i]->to_string(), "#noPrompt") == 0;
    // The name measured is the name written: a ".." after a link leaves where the link leads.
    std::string why;
    const std::string out = UsableOneFileName(args[0]->to_string(), why);
    if (!why.empty())
    {
        mprintfShown("-- exportFile: %s\n", why.c_str());
        return &false_value;
    }
    std::string error;
    PluginHost::ExportResult result = PluginHost::ExportResult::Failed;
    // The export runs on a thread of its own; what it writes goes where this thread's output goes.
    CharStream* const listener = CurrentStdout();
    SceneImportGuard::RunOnLargeStack(
        [&]
        {
            SetCurrentStdout(listener);
            result = s_plugins->RunSceneExport(*s_host, out.c_str(), noPrompt ? TRUE : FALSE, error);
            SetCurrentStdout(nullptr);
            return true;
        });
    OSFile::SayingItself();
    if (result == PluginHost::ExportResult::NoExporter)
        mprintfShown("-- exportFile: %s\n", error.c_str());
    for (const HostUI::ShownDialog& dialog : s_host->GetUITranscript().dialogs)
        for (const auto& [control, lines] : dialog.listLines)
            for (const std::string& line : lines)
                mprintfShown("%s\n", line.c_str());
    s_host->GetUITranscript() = HostUI::Transcript();
    return result == PluginHost::ExportResult::Succeeded ? &true_value : &false_value;
}

Primitive s_exportFile("exportFile", exportFile_cf);

const char* const kUsage =
    "usage: maxscript [--scene SCENE] NAME ARG... [-OPTION [VALUE]...]\n"
    "  ARG: true, false, undefined, a number, \"text\", #(ARG, ...) or any other text\n"
    "  --scene: the host has SCENE open (glTF, FBX, 3DS, Collada, X, ...), so that\n"
    "           'exportFile OUT.sgm' exports it\n"
    "  -OPTION: a run option (such as -debugoutput); the first word that starts with '-' and\n"
    "           is not a number ends NAME's arguments (a text that starts so is written \"-text\",\n"
    "           or after the word --, after which every word is an argument)\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Help()
{
    std::fputs(kUsage, stdout);
    std::fputs("Calls the script command NAME with the arguments ARG, prints what it writes to the listener\n"
               "as it comes, then the value it returned. Exit status: 0 when the command succeeded, 1 when\n"
               "it returned false or undefined or raised an error or its answer (a name) could not be\n"
               "printed, 2 for wrong arguments.\n"
               "commands:\n"
               "  grax_pipeline_sourcetointermediate SOURCE  the intermediate file name of a source file\n"
               "  grax_pipeline_sourcetogeneric SOURCE       the generic file name of a source file\n"
               "  grax_pipeline_sourcetofinal SOURCE         the final file name of a source file\n"
               "  grax_animergeFlags MODEL TEXTURES          whether grax_animerge exports the model and\n"
               "                                             the textures (true or false each)\n"
               "  grax_animerge MERGE MODEL ANIM...          merges the animation files into the model\n"
               "                                             file as MERGE (or MERGE MODEL #(ANIM, ...))\n"
               "  grax_animerge MERGE MODEL '#()'            merges a model without animations (a prop)\n"
               "  grax_burner MERGED                         burns a merged model file into its final form\n"
               "  grax_burner_reset                          ends the burner's environment\n"
               "  grax_p4_openoradd FILE                     opens FILE for edit or add in the export\n"
               "                                             changelist\n"
               "  grax_p4_reset                              ends the revision-control environment\n"
               "  exportFile OUT [#noPrompt]                 exports the scene of --scene to OUT\n",
               stdout);
    return AnswerStatus("maxscript", 0);
}

// The listener as a shell shows it: stdout, where each line is written as soon as it is complete, so
// that a long command shows its progress.
class EchoStream : public CharStream
{
public:
    EchoStream() : CharStream(PermanentTag()) {}
    void puts(const char* text) override { std::fputs(text ? text : "", stdout); }
};

// Whether a word begins the run options, which the engine reads from the whole command line: a
// '-' that does not start a number ("-1", "-.5").
bool StartsRunOptions(const char* word)
{
    return word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

// Opens the scene in the host: read once, in a child process, as the export tool does.
bool OpenScene(Interface& host, const char* scene)
{
    // Read as given, as the export tool reads it; the full name is only measured.
    std::string refused;
    UsableOneFileName(scene, refused);
    if (!refused.empty())
    {
        StlExString::PrintShown(stderr, "maxscript: %s\n", refused.c_str());
        return false;
    }
    SceneImport::Report report;
    if (!SceneImportGuard::ImportIsolated(host, scene, kSceneReadSeconds, report))
    {
        StlExString::PrintShown(stderr, "maxscript: %s\n", report.error.c_str());
        return false;
    }
    for (const std::string& note : report.notes)
        StlExString::PrintShown(stderr, "maxscript: note: %s\n", note.c_str());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    StartTool();
    // One command a run: a signal once it is done leaves the tool its status.
    OSFile::ToolEndsWithItsCommand();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Help();
    int first = 1;
    const char* scene = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "--scene") == 0)
    {
        if (argc < 3)
            return Usage();
        scene = argv[2];
        first = 3;
    }
    // "--" ends the tool's options: NAME follows, and every word after it is an argument.
    bool endOfOptions = false;
    if (argc > first && IsEndOfOptions(argv[first]))
    {
        endOfOptions = true;
        ++first;
    }
    if (argc <= first)
        return Usage();
    // NAME never starts with '-': such a word is a mistyped option ("-scene"), or run options given
    // before NAME, where they would be taken for it.
    if (argv[first][0] == '-' && !IsToolOption(argv[first]))
        return OneDashWord("maxscript", argv[first], {"--scene"}, "NAME ARG...", kUsage);
    // Past the scene every "--" word is a mistake: NAME and its arguments never start so, and the
    // run options after them start with one '-'.
    if (const int option = endOfOptions ? argc : FindToolOption(argc, argv, first); option < argc)
    {
        if (std::strcmp(argv[option], "--scene") == 0 || std::strcmp(argv[option], "--help") == 0)
            return UsageError("maxscript", std::string(argv[option]) + " goes before NAME", kUsage);
        return UnknownOption("maxscript", argv[option], kUsage);
    }
    const EngineStartup startup(false);
    Interface host;
    if (scene && !OpenScene(host, scene))
        return 1;
    // Loading the plug-ins runs their start-up as 3ds Max does; their commands register then.
    PluginHost plugins;
    plugins.LoadAll();
    for (const std::string& note : plugins.Notes())
        StlExString::PrintShown(stderr, "maxscript: %s\n", note.c_str());
    s_host = &host;
    s_plugins = &plugins;

    const char* name = argv[first];
    Primitive* primitive = Primitive::Find(name);
    if (!primitive)
    {
        std::string commands;
        for (const Primitive* known : Primitive::All())
            commands += (commands.empty() ? "" : ", ") + std::string(known->Name());
        StlExString::PrintShown(stderr,
                                "maxscript: no primitive named '%s' is registered; the commands are: %s\n",
                                name, commands.c_str());
        return 1;
    }
    std::vector<Value*> args;
    std::vector<std::unique_ptr<ValueLocal<>>> keep;
    // After "--" every word is an argument, even one that starts with '-'.
    for (int i = first + 1; i < argc; ++i)
    {
        if (!endOfOptions && IsEndOfOptions(argv[i]))
        {
            endOfOptions = true;
            continue;
        }
        if (!endOfOptions && StartsRunOptions(argv[i]))
            break;
        std::string error;
        Value* v = ParseScriptArgument(argv[i], error);
        if (!v)
        {
            StlExString::PrintShown(stderr, "maxscript: argument %d: %s\n", int(args.size()) + 1,
                                    error.c_str());
            return 2;
        }
        keep.push_back(std::make_unique<ValueLocal<>>(v));
        args.push_back(v);
    }

    EchoStream echo;
    SetCurrentStdout(&echo);
    int status = 0;
    bool printResult = true;
    // A command whose value says more than yes or no (the name a conversion gives, or undefined for
    // none) answers by what it prints, and has not answered where that could not be written. One
    // whose work is files (an export, a merge, a burn) ends with its work's status whatever became
    // of its lines.
    bool answers = false;
    std::string result;
    try
    {
        ValueLocal<> value(primitive->apply(args.empty() ? nullptr : args.data(), int(args.size())));
        result = PrintValue(value.Get());
        answers = value.Get() != &true_value && value.Get() != &false_value;
        // A command that reports failure by its value fails the run too, so a shell script can tell:
        // false from the commands that succeed or fail, undefined from a name conversion that failed.
        if (value.Get() == &false_value || is_undefined(value.Get()))
            status = 1;
    }
    catch (const MAXScriptException& e)
    {
        mprintfShown("%s\n", e.Message().c_str());
        status = 1;
        printResult = false;
    }
    catch (const std::exception& e)
    {
        // The command's message keeps its own lines; whatever it holds that it did not show is shown.
        mprintf("-- Runtime error: %s\n", LinesWithEscapes(e.what()).c_str());
        status = 1;
        printResult = false;
    }
    // Done: the tool ends with what the command did, whatever signal comes as it tidies up.
    OSFile::EndingSignalsComeTooLate(status);
    SetCurrentStdout(nullptr);
    // Whatever a thread of the command wrote to the listener itself, its lines shown as every line is.
    std::fputs(LinesWithEscapes(ListenerText()).c_str(), stdout);
    if (printResult)
        std::printf("%s\n", result.c_str());
    return answers ? AnswerStatus("maxscript", status) : status;
}
