// export: loads a scene file into the host and runs the linked exporter plug-in on it as 3ds Max
// would, or lists the host's view of the scene.
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/ToolOptions.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "max/Plugin.h"
#include "max/SceneImport.h"
#include "max/SceneImportGuard.h"
#include "max/SceneListing.h"
#include "modelfiles/EngineStartup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The exporter's options dialog and its check boxes.
constexpr int kOptionsDialog = 103;
constexpr int kExportMeshes = 1015;
constexpr int kExportAnimKeys = 1016;
constexpr int kXRefAsLocal = 1026;

constexpr int kDefaultTimeoutSeconds = 60;

const char* const kUsage =
    "usage: export [--timeout SECONDS] [--no-anim] [--no-meshes] [--xref-local] SCENE OUT.sgm "
    "[-RUNOPTION [VALUE]]...\n"
    "       export [--timeout SECONDS] --list SCENE [-RUNOPTION [VALUE]]...\n";

bool IsExportOption(const std::string& word)
{
    for (const char* option : {"--help", "--timeout", "--list", "--no-anim", "--no-meshes", "--xref-local"})
        if (word == option)
            return true;
    return false;
}

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Help()
{
    std::fputs(kUsage, stdout);
    std::fputs("Loads the scene file SCENE (glTF, FBX, 3DS, Collada, X, ...) and exports it to OUT.sgm\n"
               "with the exporter, or with --list prints the scene as the exporter sees it.\n"
               "  --timeout SECONDS  the time the whole run may take (default 60)\n"
               "  --no-anim          exports no animation keys\n"
               "  --no-meshes        exports no meshes\n"
               "  --xref-local       exports XRef objects as local ones\n",
               stdout);
    return AnswerStatus("export", 0);
}

// The time limit covers the whole run from the tool's start (the names checked, the import, the
// export, the drops of what it replaced, the exit): past it the process ends with a clear error (a
// reader or writer that never returns cannot be stopped any other way).
std::atomic<const char*> s_phase{"checking the names of scene"};
constexpr int kMessageGraceSeconds = 2;

void StartWatchdog(const char* scene, std::chrono::steady_clock::time_point start, int limit)
{
    static std::atomic<bool> s_running{false};
    std::thread(
        [scene, start, limit]
        {
            // Named for a person (ps -L) and for a test that waits for the limit to be met.
            pthread_setname_np(pthread_self(), "es-time-limit");
            s_running.store(true);
            s_running.notify_all();
            std::this_thread::sleep_until(start + std::chrono::seconds(limit));
            // _exit runs no destructor: a file half written would keep its temporary, and a file
            // replaced its private name. The command is ended as a signal ends it (a rename in flight
            // waited for within the ending's bound, the files replaced back at their names, any that
            // could not be said with where it waits) before the message, which blocks on a pipe
            // nobody reads; the run ends even so. A command done first ends with its status, within
            // the bound, saying what it has not yet dropped.
            const std::string once = "export: the export of '" + NameWithEscapes(scene) +
                                     "' was done, but its run did not end within " + std::to_string(limit) +
                                     " s\n";
            if (!OSFile::RemoveOpenTemporaries(once.c_str()))
                return;
            std::thread(
                []
                {
                    std::this_thread::sleep_for(std::chrono::seconds(kMessageGraceSeconds));
                    ::_exit(1);
                })
                .detach();
            std::fprintf(stderr, "export: %s '%s' did not finish within %d s\n", s_phase.load(),
                         NameWithEscapes(scene).c_str(), limit);
            std::fflush(nullptr);
            ::_exit(1);
        })
        .detach();
    // The tool goes on once the thread runs: the scene's reader is forked next, and a fork while the
    // thread is still being started (its sanitizer's allocator locked there) would leave the child
    // that lock held for good.
    s_running.wait(false);
}

// The full name of a name given on the command line, as measured, into `full`; false, with the
// message printed, when the name is refused: too long to handle, with a stray end, or one that
// two files answer to.
bool Usable(const std::string& name, std::string& full)
{
    std::string why;
    full = UsableOneFileName(name, why);
    if (why.empty())
        return true;
    std::fprintf(stderr, "export: %s\n", NameWithEscapes(why).c_str());
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    StartTool();
    // One export a run: a signal once it is done leaves the tool its status.
    OSFile::ToolEndsWithItsCommand();
    bool list = false, noAnim = false, noMeshes = false, xrefLocal = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    std::vector<const char*> files;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const size_t needed = list ? 1 : 2;
        // After "--" the files are taken as they are ("-crate.obj"); run options may follow them.
        if (endOfOptions && files.size() < needed)
        {
            files.push_back(argv[i]);
            continue;
        }
        if (!endOfOptions && IsEndOfOptions(argv[i]))
        {
            endOfOptions = true;
            continue;
        }
        if (endOfOptions && IsToolOption(argv[i]))
            return IsExportOption(a) ? UsageError("export", a + " goes before --", kUsage)
                                     : UnknownOption("export", argv[i], kUsage);
        if (a == "--help" || a == "-h")
            return Help();
        // Run options ("-noimages", "-invleaks", "-name value") end the tool's own arguments; an
        // option of the tool among them would go unread.
        if (a.size() > 1 && a[0] == '-' && a[1] != '-')
        {
            // Before the files it is no run option but a mistyped one of the tool's ("-z", "-list").
            if (files.size() < needed)
                return OneDashWord("export", argv[i],
                                   {"--timeout", "--list", "--no-anim", "--no-meshes", "--xref-local"},
                                   list ? "SCENE" : "SCENE OUT.sgm", kUsage);
            if (const int option = FindToolOption(argc, argv, i); option < argc)
                return IsExportOption(argv[option])
                           ? UsageError("export", std::string(argv[option]) + " goes before the run options",
                                        kUsage)
                           : UnknownOption("export", argv[option], kUsage);
            break;
        }
        if (a == "--timeout")
        {
            char* end = nullptr;
            const long seconds = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || *end || seconds <= 0 || seconds > 86400)
            {
                std::fputs("export: --timeout needs a number of seconds from 1 to 86400\n", stderr);
                return Usage();
            }
            timeoutSeconds = int(seconds);
            ++i;
        }
        else if (a == "--list")
            list = true;
        else if (a == "--no-anim")
            noAnim = true;
        else if (a == "--no-meshes")
            noMeshes = true;
        else if (a == "--xref-local")
            xrefLocal = true;
        else if (a.size() > 1 && a[0] == '-')
            return UnknownOption("export", argv[i], kUsage);
        else
            files.push_back(argv[i]);
    }
    if (files.size() != (list ? 1u : 2u))
        return Usage();
    StartWatchdog(files[0], start, timeoutSeconds);
    const EngineStartup startup(false);

    // 3ds Max hands the exporter the full path chosen in its file dialog; it is the name measured
    // (a ".." after a link leaves where the link leads). The scene is read, and named, as given:
    // its name is held in no fixed buffer.
    std::string scene, out;
    if (!Usable(files[0], scene) || (!list && !Usable(files[1], out)))
        return 1;
    // The scene is read once, in a child process: a reader that crashes, overflows its stack or
    // never returns ends the child, not the tool. Its own limit is met after the run's, whose
    // message and ending then speak for both.
    // The scene lives until the process ends: taking a large scene apart block by block only
    // delays the exit.
    s_phase = "importing scene";
    Interface& host = *new Interface;
    SceneImport::Report report;
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (!SceneImportGuard::ImportIsolated(host, files[0],
                                          std::max(1, timeoutSeconds - int(spent.count()) + 1), report))
    {
        std::fprintf(stderr, "export: %s\n", NameWithEscapes(report.error).c_str());
        return 1;
    }
    if (list)
    {
        std::fputs(SceneListing::Print(host).c_str(), stdout);
        for (const std::string& note : report.notes)
            std::printf("note: %s\n", NameWithEscapes(note).c_str());
        return AnswerStatus("export", 0);
    }
    for (const std::string& note : report.notes)
        std::printf("note: %s\n", NameWithEscapes(note).c_str());

    HostUI::DialogAnswer options;
    if (noMeshes)
        options.clicks.push_back(kExportMeshes);
    if (xrefLocal)
        options.clicks.push_back(kXRefAsLocal);
    if (noAnim)
        options.clicks.push_back(kExportAnimKeys);
    host.GetUIScript().AnswerDialog(kOptionsDialog, options);

    // What is said before the export reaches the user whatever ends the run.
    std::fflush(stdout);
    s_phase = "exporting scene";
    PluginHost plugins;
    std::string error;
    PluginHost::ExportResult result = PluginHost::ExportResult::Failed;
    SceneImportGuard::RunOnLargeStack(
        [&]
        {
            result = plugins.RunSceneExport(host, out.c_str(), FALSE, error);
            return true;
        });
    // Done: the tool ends with what the export did, whatever signal comes as it tidies up.
    OSFile::EndingSignalsComeTooLate(result == PluginHost::ExportResult::Succeeded ? 0 : 1);
    for (const std::string& note : plugins.Notes())
        std::fprintf(stderr, "export: %s\n", NameWithEscapes(note).c_str());
    if (result == PluginHost::ExportResult::NoExporter)
    {
        std::fprintf(stderr, "export: %s\n", NameWithEscapes(error).c_str());
        return 1;
    }
    OSFile::SayingItself();
    std::fputs(LinesWithEscapes(ListenerText()).c_str(), stdout);
    for (const HostUI::ShownDialog& dialog : host.GetUITranscript().dialogs)
        for (const auto& [control, lines] : dialog.listLines)
            for (const std::string& line : lines)
                std::printf("%s\n", NameWithEscapes(line).c_str());
    for (const HostUI::ShownMessageBox& box : host.GetUITranscript().messageBoxes)
        std::printf("%s: %s\n", NameWithEscapes(box.caption).c_str(), LinesWithEscapes(box.text).c_str());
    if (result == PluginHost::ExportResult::Failed)
    {
        std::fprintf(stderr, "export: the export of '%s' failed\n", NameWithEscapes(files[0]).c_str());
        return 1;
    }
    return 0;
}
