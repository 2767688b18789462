// export: loads a scene file into the host and runs the linked exporter plug-in on it as 3ds Max
// would, or lists the host's view of the scene.
#include "core/CrashHandler.h"
#include "max/MaxScript.h"
#include "max/Plugin.h"
#include "max/SceneImport.h"
#include "max/SceneListing.h"
#include "modelfiles/EngineStartup.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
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

int Usage()
{
    std::fputs("usage: export [--timeout SECONDS] [--no-anim] [--no-meshes] [--xref-local] SCENE OUT.sgm "
               "[-RUNOPTION [VALUE]]...\n"
               "       export [--timeout SECONDS] --list SCENE [-RUNOPTION [VALUE]]...\n",
               stderr);
    return 2;
}

// Loads the scene on a worker so that a reader that never finishes cannot hang the tool: past the
// time limit the process ends with a clear error (the worker cannot be stopped any other way).
bool LoadWithTimeLimit(Interface& host, const char* path, SceneImport::Report& report, int seconds)
{
    struct Shared
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool loaded = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker(
        [shared, &host, path, &report]
        {
            CrashReportAttachThread();
            const bool loaded = SceneImport::Load(host, path, report);
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->loaded = loaded;
            shared->finished = true;
            shared->done.notify_all();
        });
    std::unique_lock<std::mutex> wait(shared->lock);
    if (!shared->done.wait_for(wait, std::chrono::seconds(seconds), [&] { return shared->finished; }))
    {
        std::fprintf(stderr, "export: importing scene '%s' did not finish within %d s\n", path, seconds);
        std::fflush(nullptr);
        ::_exit(1);
    }
    wait.unlock();
    worker.join();
    return shared->loaded;
}
} // namespace

int main(int argc, char** argv)
{
    bool list = false, noAnim = false, noMeshes = false, xrefLocal = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Run options ("-noimages", "-invleaks", "-name value") end the tool's own arguments.
        if (a.size() > 1 && a[0] == '-' && a[1] != '-')
            break;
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
        else if (a == "--help" || a == "-h")
            return Usage(), 0;
        else if (a.size() > 1 && a[0] == '-')
        {
            std::fprintf(stderr, "export: unknown option '%s'\n", argv[i]);
            return Usage();
        }
        else
            files.push_back(argv[i]);
    }
    if (files.size() != (list ? 1u : 2u))
        return Usage();
    const EngineStartup startup(false);

    Interface host;
    SceneImport::Report report;
    if (!LoadWithTimeLimit(host, files[0], report, timeoutSeconds))
    {
        std::fprintf(stderr, "export: %s\n", report.error.c_str());
        return 1;
    }
    if (list)
    {
        std::fputs(SceneListing::Print(host).c_str(), stdout);
        for (const std::string& note : report.notes)
            std::printf("note: %s\n", note.c_str());
        return 0;
    }
    for (const std::string& note : report.notes)
        std::printf("note: %s\n", note.c_str());

    HostUI::DialogAnswer options;
    if (noMeshes)
        options.clicks.push_back(kExportMeshes);
    if (xrefLocal)
        options.clicks.push_back(kXRefAsLocal);
    if (noAnim)
        options.clicks.push_back(kExportAnimKeys);
    host.GetUIScript().AnswerDialog(kOptionsDialog, options);

    // 3ds Max hands the exporter the full path chosen in its file dialog.
    std::error_code ec;
    const std::string out = std::filesystem::absolute(files[1], ec).lexically_normal().string();
    PluginHost plugins;
    std::string error;
    const PluginHost::ExportResult result =
        plugins.RunSceneExport(host, ec ? files[1] : out.c_str(), FALSE, error);
    for (const std::string& note : plugins.Notes())
        std::fprintf(stderr, "export: %s\n", note.c_str());
    if (result == PluginHost::ExportResult::NoExporter)
    {
        std::fprintf(stderr, "export: %s\n", error.c_str());
        return 1;
    }
    std::fputs(ListenerText().c_str(), stdout);
    for (const HostUI::ShownDialog& dialog : host.GetUITranscript().dialogs)
        for (const auto& [control, lines] : dialog.listLines)
            for (const std::string& line : lines)
                std::printf("%s\n", line.c_str());
    for (const HostUI::ShownMessageBox& box : host.GetUITranscript().messageBoxes)
        std::printf("%s: %s\n", box.caption.c_str(), box.text.c_str());
    if (result == PluginHost::ExportResult::Failed)
    {
        std::fprintf(stderr, "export: the export of '%s' failed\n", files[0]);
        return 1;
    }
    return 0;
}
