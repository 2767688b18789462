#pragma once
// The scene exporter the host drives: describes the intermediate model format and, on export,
// runs the whole road from scene to file with its log, options, problem list and services.
#include "max/Interface.h"
#include "max/Plugin.h"

#include <functional>
#include <string>

class RenderModel;

// One export's settings, carried from step to step; every export starts from these defaults.
struct ExportOptions
{
    std::string toolPath;
    bool exportMeshes = true;
    bool exportAnimKeys = true;
    bool xrefAsLocal = false;
    bool useShaders = true;
    std::string modelName;
    TimeValue time = 0;
};

class DODOvozud : public SceneExport
{
public:
    static constexpr int AboutDialogId = 102;
    static constexpr int OptionsDialogId = 103;
    static constexpr int IdExportMeshes = 1015;
    static constexpr int IdExportAnimKeys = 1016;
    static constexpr int IdXRefAsLocal = 1026;

    // Builds the model from the host's scene (scan, render-priority order, assembly); null when
    // nothing could be built. The problems go to the problem list.
    using ModelBuilder =
        std::function<RenderModel*(DODOvozud& exporter, Interface& host, ExportOptions& options)>;
    // Writes the model as an intermediate model file; false when the file could not be written.
    using ModelSaver = std::function<bool(const ExportOptions& options, RenderModel& model)>;

    DODOvozud() = default;
    ~DODOvozud() override = default;

    int ExtCount() override { return 1; }
    const char* Ext(int n) override { return n == 0 ? "SGM" : ""; }
    const char* LongDesc() override;
    const char* ShortDesc() override;
    const char* AuthorName() override;
    const char* CopyrightMessage() override;
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 2; }
    void ShowAbout(HWND parent) override;
    int DoExport(const char* name, ExpInterface* ei, Interface* i, BOOL suppressPrompts = FALSE,
                 u32 options = 0) override;

    // The scene conversion and the file writer the exporter runs; the library's start-up installs
    // them.
    static void SetModelBuilder(ModelBuilder builder);
    static void SetModelSaver(ModelSaver saver);

    static void MakeToolPath(ExportOptions& options, const char* name);
    void ReadIgnoreShaders(ExportOptions& options);
    bool ShowExportOptions(ExportOptions& options, BOOL suppressPrompts);
    static intptr_t ExportOptionsDlgProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam);

    // The log file beside the output: its extension replaced by ".log" (cut at the last '.' of
    // the file name, never in a folder name), or ".log" appended when it has none.
    static std::string LogFileName(const char* name);

private:
    bool BeginExport(ExportOptions& options, const char* name, Interface* host, BOOL suppressPrompts);
    bool RunExport(ExportOptions& options);
    void EndExport();
    bool SaveRenderModel(const ExportOptions& options, RenderModel& model);

    HINSTANCE m_module = nullptr;
    Interface* m_host = nullptr;
    bool m_aliasAdded = false;
    bool m_errorsCreated = false;
    bool m_deviceCreated = false;
    bool m_inventoryStarted = false;
};

// Order of mesh nodes: ascending user property "RenderPriority" (0 when absent or unreadable).
bool RenderPriorityLess(INode* a, INode* b);

// Creates every missing folder leading to the file of a plain path.
void CreatePathForFile(const char* path);
