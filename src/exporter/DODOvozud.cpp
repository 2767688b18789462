#include "exporter/DODOvozud.h"

#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/Utf8.h"
#include "core/Warehouse.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/ModelPaths.h"
#include "exporter/SGMErrors.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/MadeByCommand.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "max/HostUI.h"
#include "max/MaxScript.h"
#include "model/Skeleton.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "platform/Logger.h"
#include "renderer/Interface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>

namespace
{
void ListenerPuts(const char* text)
{
    if (CharStream* out = CurrentStdout())
        out->puts(text);
}

intptr_t AboutDlgProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t /*lParam*/)
{
    if (message == HostUI::MsgInitDialog)
    {
        CenterWindow(dialog, HostUI::GetParent(dialog));
        return TRUE;
    }
    if (message == HostUI::MsgCommand && HostUI::CommandId(wParam) == HostUI::IdOk)
    {
        HostUI::EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}
} // namespace

DODOvozud::~DODOvozud() = default;

const char* DODOvozud::LongDesc()
{
    return GetString(IDS_LONGDESC);
}

const char* DODOvozud::ShortDesc()
{
    return GetString(IDS_SHORTDESC);
}

const char* DODOvozud::AuthorName()
{
    return GetString(IDS_AUTHOR);
}

const char* DODOvozud::CopyrightMessage()
{
    return GetString(IDS_COPYRIGHT);
}

void DODOvozud::ShowAbout(HWND parent)
{
    HostUI::ModalDialog(GetModuleInstance(), AboutDialogId, parent, &AboutDlgProc, 0);
}

std::string DODOvozud::LogFileName(const char* name)
{
    std::string log = name ? name : "";
    const size_t nameStart = log.find_last_of("\\/");
    // Beside the file that the name found on disk, in its spelling: TANK.sgm that wrote Tank.sgm
    // logs to Tank.log, not to a log of a file that is not there.
    bool found = false;
    const std::string onDisk = log.empty() ? log : OSFile::SpeltOnDisk(log.c_str(), found);
    if (found && nameStart + 1 < log.size())
        log.replace(nameStart + 1, std::string::npos, onDisk.substr(onDisk.find_last_of('/') + 1));
    log.erase(NameWithoutExtension(log).size());
    return log + ".log";
}

std::string DODOvozud::WhyNoModelFile(const char* name, std::string_view extension, int* error)
{
    const std::string written = OSFile::WhyNoWholeWrite(name, error);
    return written.empty() ? ModelNameRefused(name ? name : "", extension) : written;
}

namespace
{
// Closes the log, where one was started; one cut short (a full disk, the file-size limit) is said
// with the reason.
void ShutdownLog(bool started, const std::string& logName, int exitCode)
{
    if (!started)
        return;
    if (const int error = Plat::ShutdownLogger(exitCode))
        ListenerPuts(("Warning : Could not write the log '" + NameWithEscapes(logName) +
                      "' whole: " + OSFile::DescribeError(error) + ".\n")
                         .c_str());
}
} // namespace

std::string DODOvozud::UnwrittenLog(const std::string& logName)
{
    const int error = Plat::LoggerFileError();
    const std::string why = error == Plat::Error_InUse ? "another run of the tool is writing it"
                            : error                    ? OSFile::DescribeErrorFor(logName.c_str(), error)
                                                       : std::string();
    return "The log '" + NameWithEscapes(logName) + "' could not be written" +
           (why.empty() ? why : ": " + NameWithEscapes(why));
}

int DODOvozud::DoExport(const char* name, ExpInterface* /*ei*/, Interface* i, BOOL suppressPrompts,
                        u32 /*options*/)
{
    if (!name || !*name || !i)
        return FALSE;
    // The pipeline is read before the log starts, so that what it says of its file (a section
    // given twice) reaches the user on standard error, as every other command says it.
    NoteUnusablePipeline(name);
    const std::string logName = LogFileName(name);
    // Whatever the model's write would refuse, a name that makes no model file, and a host without a
    // scene: refused before a log would be left beside it.
    m_refused = WhyNoModelFile(name, RenderModelLoadInterm::GetExtension());
    m_sceneEmpty = !i->GetRootNode() || i->GetRootNode()->NumberOfChildren() == 0;
    m_sceneFile = i->GetCurFilePath();
    const bool logged = m_refused.empty() && !m_sceneEmpty;
    // The log goes beside the output, whose folder may not exist yet. A failed export leaves no
    // folder it made, nor its log in one; an ended one, nothing it made.
    std::optional<MadeByCommand> made;
    if (logged)
    {
        made.emplace(logName.substr(0, logName.find_last_of("\\/") + 1));
        made->Places(name);
        CreatePathForFile(logName.c_str());
        made->StartLog(OSFile::ToNativePath(logName.c_str()), true);
    }
    m_unlogged = !logged || Plat::IsLoggerFileOpen() ? std::string() : UnwrittenLog(logName);
    const auto finish = [&](int result)
    {
        // The log of a failed export does not end in a success.
        ShutdownLog(logged, logName, result ? 0 : -1);
        if (made && result)
            made->Done();
        else if (made)
            made->Remove();
        return result;
    };

    ExportOptions options;
    try
    {
        if (!BeginExport(options, name, i, suppressPrompts))
        {
            EndExport();
            return finish(TRUE);
        }
        const int result = RunExport(options) ? TRUE : FALSE;
        EndExport();
        return finish(result);
    }
    catch (const std::exception& e)
    {
        ListenerPuts(NameWithEscapes(e.what()).c_str());
        ListenerPuts("\n");
        EndExport();
        return finish(FALSE);
    }
}

void DODOvozud::MakeToolPath(ExportOptions& options, const char* name)
{
    options = ExportOptions();
    options.toolPath = std::string("TOOL:") + name;
    char modelName[260];
    ModelNameFromPath(modelName, options.toolPath.c_str());
    options.modelName = modelName;
}

void DODOvozud::ReadIgnoreShaders(ExportOptions& options)
{
    const int count = m_host->GetNumProperties(PROPSET_USERDEFINED);
    for (int p = 0; p < count; ++p)
    {
        const PROPSPEC* property = m_host->GetPropertySpec(PROPSET_USERDEFINED, p);
        if (!property || property->ulKind != PRSPEC_LPWSTR)
            continue;
        char propertyName[260];
        if (WideToUTF8(property->lpwstr, propertyName, sizeof(propertyName)) &&
            strcasecmp(propertyName, "IgnoreShaders") == 0)
        {
            options.useShaders = false;
            ListenerPuts("Exporter: IgnoreShaders property has turned off shaders!\n");
        }
    }
}

bool DODOvozud::ShowExportOptions(ExportOptions& options, BOOL suppressPrompts)
{
    if (!suppressPrompts)
        return HostUI::ModalDialog(m_module, OptionsDialogId, m_host->GetMAXHWnd(), &ExportOptionsDlgProc,
                                   intptr_t(&options)) != 0;
    options.xrefAsLocal = false;
    const bool reference = IsReferenceModelPath(options.toolPath.c_str());
    options.exportMeshes = reference;
    options.exportAnimKeys = !reference;
    options.chosenByName = true;
    return true;
}

intptr_t DODOvozud::ExportOptionsDlgProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam)
{
    if (message == HostUI::MsgInitDialog)
    {
        HostUI::SetWindowData(dialog, HostUI::UserData, lParam);
        CenterWindow(dialog, HostUI::GetParent(dialog));
        const auto* options = reinterpret_cast<const ExportOptions*>(lParam);
        HostUI::CheckDlgButton(dialog, IdExportMeshes,
                               options->exportMeshes ? HostUI::BstChecked : HostUI::BstUnchecked);
        HostUI::CheckDlgButton(dialog, IdXRefAsLocal,
                               options->xrefAsLocal ? HostUI::BstChecked : HostUI::BstUnchecked);
        HostUI::CheckDlgButton(dialog, IdExportAnimKeys,
                               options->exportAnimKeys ? HostUI::BstChecked : HostUI::BstUnchecked);
        return TRUE;
    }
    if (message != HostUI::MsgCommand)
        return FALSE;
    auto* options = reinterpret_cast<ExportOptions*>(HostUI::GetWindowData(dialog, HostUI::UserData));
    const int id = HostUI::CommandId(wParam);
    bool* flag = nullptr;
    switch (id)
    {
    case HostUI::IdOk:
        HostUI::EndDialog(dialog, 1);
        return TRUE;
    case HostUI::IdCancel:
        HostUI::EndDialog(dialog, 0);
        return TRUE;
    case IdExportMeshes:
        flag = &options->exportMeshes;
        break;
    case IdXRefAsLocal:
        flag = &options->xrefAsLocal;
        break;
    case IdExportAnimKeys:
        flag = &options->exportAnimKeys;
        break;
    default:
        return TRUE;
    }
    *flag = !*flag;
    HostUI::CheckDlgButton(dialog, id, *flag ? HostUI::BstChecked : HostUI::BstUnchecked);
    return TRUE;
}

bool DODOvozud::BeginExport(ExportOptions& options, const char* name, Interface* host, BOOL suppressPrompts)
{
    DebugPrint("Exporting File %s...\n", name);
    m_module = GetModuleInstance();
    m_host = host;
    MakeToolPath(options, name);
    ReadIgnoreShaders(options);
    if (!ShowExportOptions(options, suppressPrompts))
        return false;

    auto* source = new FilePathHDRaw(false);
    m_aliasAdded = FilePath::AddAlias("TOOL", "HD", 99, source);
    if (!m_aliasAdded)
        delete source;
    SGMErrors::Create(m_module, m_host);
    m_errorsCreated = true;

    sp::DeviceInfo device;
    device.m_name = "Null";
    if (!sp::Interface::CreateDevice(device))
        throw std::runtime_error("Unable to initialize ZOVUZI!");
    m_deviceCreated = true;
    Inv::Warehouse::Initialize();
    m_inventoryStarted = true;
    return true;
}

bool DODOvozud::RunExport(ExportOptions& options)
{
    HostUI::SetCursor(HostUI::Cursor::Wait);
    // Texture and model names come from the pipeline: with a pipeline.ini that cannot be read they
    // would be baked in as bare file names.
    const char* outputPath = options.toolPath.c_str() + 5;
    NoteUnusablePipeline(outputPath);
    ScanNodes(options, m_host->GetRootNode());
    // Nodes of equal priority keep their scan order, however many there are.
    std::stable_sort(m_MeshNodes.begin(), m_MeshNodes.end(),
                     [](const MeshNodeEntry& a, const MeshNodeEntry& b)
                     { return RenderPriorityLess(a.pNode, b.pNode); });
    SGMErrors& errors = SGMErrors::Instance();
    std::unique_ptr<RenderModel> model(
        !m_sceneEmpty && m_pipelineError.empty() && m_refused.empty() ? BuildRenderModel(options) : nullptr);
    // A log that could not be created is said once; no message then sends the user to it.
    if (!m_unlogged.empty())
        errors.Warning("%s; this export is not logged.", m_unlogged.c_str());
    if (m_sceneEmpty && m_sceneFile.empty())
        errors.Error("No scene was given: the host has no scene open, so nothing is exported to '%s'; no "
                     "file was written.",
                     outputPath);
    else if (m_sceneEmpty)
        errors.Error("The scene '%s' holds no node: nothing is exported to '%s'; no file was written.",
                     m_sceneFile.c_str(), outputPath);
    else if (!m_refused.empty())
        errors.Error("Could not write the model file '%s': %s.", outputPath, m_refused.c_str());
    else if (!m_pipelineError.empty())
        errors.Error("Pipeline: %s; no file was written.", m_pipelineError.c_str());
    // Every step that leaves no model has said why as an error.
    else if (model && !SaveRenderModel(options, *model))
    {
        // The host must never be told that a file was written when none was.
        if (OSFile::GetLastError())
            errors.Error("Could not write the model file '%s': %s.", outputPath,
                         OSFile::DescribeErrorFor(outputPath, OSFile::GetLastError()).c_str());
        else if (m_unlogged.empty())
            errors.Error("Could not write the model file '%s'; see the log for the reason.", outputPath);
        else
            errors.Error("Could not write the model file '%s'.", outputPath);
    }
    HostUI::SetCursor(HostUI::Cursor::Arrow);

    errors.ShowErrors();
    const bool succeeded = errors.GetErrorCount() == 0;
    errors.Clear();
    return succeeded;
}

void DODOvozud::NoteUnusablePipeline(const char* file)
{
    if (m_pipelineError.empty())
        m_pipelineError = UnusablePipeline(file);
}

bool DODOvozud::SaveRenderModel(const ExportOptions& options, RenderModel& model)
{
    CreatePathForFile(options.toolPath.c_str() + 5);
    return RenderModelLoadInterm::Save(options.toolPath.c_str(), model, options.exportMeshes,
                                       options.exportAnimKeys, options.useShaders);
}

void DODOvozud::EndExport()
{
    // The lists hold Inventory references: they go before the Inventory does.
    m_MeshNodes.clear();
    m_MarkerNodes.clear();
    m_BoneNodes.clear();
    m_LightNodes.clear();
    m_CameraNodes.clear();
    m_Materials.clear();
    m_TextureFiles.clear();
    m_ProjectTextureFiles.clear();
    m_SharedNameSaid.clear();
    m_pipelineError.clear();
    if (m_errorsCreated)
        SGMErrors::Destroy();
    m_errorsCreated = false;
    if (m_inventoryStarted)
        Inv::Warehouse::Shutdown();
    m_inventoryStarted = false;
    if (m_deviceCreated)
        sp::Interface::DestroyDevice();
    m_deviceCreated = false;
    if (m_aliasAdded)
        FilePath::RemoveAlias("TOOL", "HD");
    m_aliasAdded = false;
    DebugPrint("======== end =============\n");
}

bool RenderPriorityLess(INode* a, INode* b)
{
    int pa = 0, pb = 0;
    if (!a->GetUserPropInt("RenderPriority", pa))
        pa = 0;
    if (!b->GetUserPropInt("RenderPriority", pb))
        pb = 0;
    return pa < pb;
}

void CreatePathForFile(const char* path)
{
    // Folders that cannot be made are left to the file's own open to report. An existing folder is
    // found as the file's whole write finds it, without regard to letter case: no twin is made.
    if (path && path[0])
        FilePathHDRaw::CreatePath(path);
}
