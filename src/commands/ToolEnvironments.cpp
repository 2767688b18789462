/*
 * Starts and stops the services that the merge, burner and revision-control commands run on:
 * pipeline settings, file aliases, null render device, inventory, burner and server connection.
 * Each command has its own Services record, which a set-up fills step by step and Stop empties
 * again. A set-up that fails half way undoes nothing itself, so its matching shutdown is what
 * clears the rest. The merge's record also tracks the log, the folders and the files it writes, so
 * that an ended merge can take them back and say what became of a burn.
 */
#include "commands/ToolEnvironments.h"

#include "commands/Animerge.h"
#include "commands/SharedShaderExport.h"

#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/Warehouse.h"
#include "exporter/DODOvozud.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/MadeByCommand.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"
#include "platform/Logger.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Interface.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace
{
// What one set-up started.
struct Services
{
    // Each flag is set only when its service really started, and Stop undoes only what is flagged.
    // That is why Stop can be used on a record that is partly filled or empty.
    bool logger = false;
    std::string logName; // the log's, as the user spelt it
    // The folders the log and the merge file make: a failed merge leaves none, nor its log in one.
    std::unique_ptr<MadeByCommand> made;
    // The merge's shared files that replaced one that stood (the system's names).
    std::set<std::string> replacing;
    // The entry of each file the merge writes whole, by its name.
    std::map<std::string, int> written;
    bool pipeline = false;
    bool toolAlias = false;
    bool dataAlias = false;
    bool device = false;
    bool inventory = false;
    bool burner = false;
    // Held for the whole command, because the mapping lasts until Stop unmaps it.
    std::optional<Pipeline::Mapper> generic;
    std::unique_ptr<RevControlAPI> revControl;
};

Services s_tool;
Services s_burner;
Services s_perforce;

// The file name is what the pipeline is found by. Nothing but a result of 0 counts as loaded, so a
// failed load is not shut down later.
bool InitialisePipeline(Services& services, const char* fileName)
{
    services.pipeline = Pipeline::Initialise(fileName) == 0;
    return services.pipeline;
}

// An alias someone else added stays theirs: the set-up fails rather than add it twice.
bool AddToolAlias(Services& services)
{
    if (FilePath::HasAlias("TOOL", "HD"))
        return false;
    auto* source = new FilePathHDRaw(false);
    services.toolAlias = FilePath::AddAlias("TOOL", "HD", 99, source);
    // A source that was not taken over is deleted here. The flag makes sure that Stop removes only
    // an alias this record added.
    if (!services.toolAlias)
        delete source;
    return services.toolAlias;
}

bool AddDataAlias(Services& services, const char* folder)
{
    if (FilePath::HasAlias("DATA", "Tools Data"))
        return false;
    // The folder is turned into the system's spelling first; no alias is tried when no source can
    // be made for it.
    FilePathHD* source = FilePathHD::Create(Pipeline::SystemFolder(folder).c_str(), 1);
    if (!source)
        return false;
    services.dataAlias = FilePath::AddAlias("DATA", "Tools Data", 400, source);
    if (!services.dataAlias)
        delete source;
    return services.dataAlias;
}

// Why the tools' data folder could not become the DATA alias: a folder the pipeline names that
// is not there is named, with the setting that names it.
std::string ToolsDataFailure(const char* command, const char* folder)
{
    // The attributes separate two causes: a wrong ToolsData setting, which the user can correct in
    // the named ini file, and an alias that could not be added although the folder is there.
    if (!(OSFile::GetAttributes(folder) & OSFile::Attr_Folder))
        return std::string(command) + ": The tools' data folder '" + NameWithEscapes(folder) +
               "' (ToolsData under [Global] in '" + NameWithEscapes(Pipeline::Instance().GetIniPath()) +
               "') does not exist!\n";
    return std::string(command) + ": Unable to add Tools Data alias for '" + NameWithEscapes(folder) + "'\n";
}

// The inventory starts only once the device exists, and Stop shuts it down before the device goes.
bool StartDeviceAndInventory(Services& services)
{
    sp::DeviceInfo device;
    device.m_name = "Null";
    services.device = sp::Interface::CreateDevice(device);
    if (!services.device)
        return false;
    Inv::Warehouse::Initialize();
    services.inventory = true;
    return true;
}

// Takes services down before what they were built on: inventory before device, burner before its
// server connection, and the pipeline last, since the mapper and the settings came from it.
void Stop(Services& services)
{
    if (services.inventory)
        Inv::Warehouse::Shutdown();
    if (services.device)
        sp::Interface::DestroyDevice();
    if (services.burner)
        Burner::Destroy();
    services.revControl.reset();
    if (services.toolAlias)
        FilePath::RemoveAlias("TOOL", "HD");
    if (services.dataAlias)
        FilePath::RemoveAlias("DATA", "Tools Data");
    // Unmapped and released while the pipeline that created the mapper is still loaded.
    if (services.generic)
        services.generic->Unmap();
    services.generic.reset();
    if (services.pipeline)
        Pipeline::Shutdown();
    // A fresh record clears all flags, so a second Stop does nothing and the next set-up starts
    // from empty.
    services = Services();
}

// Prints the message and returns false, so a set-up can report and leave in one statement. The
// text goes through a "%s", which is why callers without a detail pass an empty one.
bool ToolFailure(const char* format, const char* text)
{
    mprintf(format, text);
    return false;
}

// The settings the burner and revision-control set-ups read.
// A file in the folders of two projects belongs to the first; said, naming both.
void WarnOfOverlap(const char* command, const std::string& file, Pipeline::FolderKind kind)
{
    // An empty description means that no second project claims the file. An overlap is only a
    // warning, and the command goes on.
    const std::string overlap = Pipeline::Instance().DescribeOverlap(file.c_str(), kind);
    if (!overlap.empty())
        mprintf("%s: Warning: %s\n", command, overlap.c_str());
}

// For settings a command cannot do without: a missing one raises the given error, so callers get a
// value without a test of their own.
std::string PipelinePath(const char* section, const char* key, const char* error)
{
    char value[MAXPATH + 1] = "";
    if (!Pipeline::Instance().GetPath(section, key, value, sizeof(value)))
        throw std::runtime_error(error);
    return value;
}

// The two messages keep a missing port setting apart from a server that could not be reached. The
// caller owns the connection.
std::unique_ptr<RevControlAPI> Connect(const char* missingPort, const char* noConnection)
{
    std::string port;
    if (!Pipeline::Instance().GetServerPort(port))
        throw std::runtime_error(missingPort);
    std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(port.c_str(), RevisionControl_P4OrLocal));
    if (!rc)
        throw std::runtime_error(noConnection);
    return rc;
}
} // namespace

// Empty when the pipeline gave no reason, so callers can put it before their own message without a
// test.
std::string PipelineLoadError()
{
    const std::string& reason = Pipeline::GetLoadError();
    return reason.empty() ? std::string() : "Pipeline: " + reason + "\n";
}

// Most failures are printed and return false, but the merge folder check raises a runtime error,
// so callers must handle both. Either way ShutdownToolEnvironment has to follow, to release what
// was already started.
bool SetupToolEnvironment(const char* modelFile, const char* mergeFile, bool checkMergeFolder,
                          bool savesModel)
{
    const std::string model = modelFile ? modelFile : "";
    const std::string merge = mergeFile ? mergeFile : "";
    // Null names were turned into empty strings above, so the steps below can use both without a
    // test.
    if (!AddToolAlias(s_tool))
        return ToolFailure("Merge: Unable to add Tool alias%s\n", "");
    if (!InitialisePipeline(s_tool, model.c_str()))
    {
        mputs(PipelineLoadError().c_str());
        return ToolFailure("Merge: Unable to load the pipeline (pipeline.ini) for '%s'!\n",
                           NameWithEscapes(model).c_str());
    }
    char toolsData[MAXPATH + 1] = "";
    if (!Pipeline::Instance().GetPath("Global", "ToolsData", toolsData, sizeof(toolsData)))
        return ToolFailure("Merge: 'ToolsData' not listed under [Global] in pipeline.ini%s\n", "");
    if (!AddDataAlias(s_tool, toolsData))
        return ToolFailure("%s", ToolsDataFailure("Merge", toolsData).c_str());
    // The model must lie in an intermediate folder, whereas the merge file is checked against the
    // generic folders below. The project found here also decides which generic folder is mapped.
    const char* project = Pipeline::Instance().FindProject(model.c_str(), Pipeline::DataIntermediate);
    if (!project)
        return ToolFailure("%s",
                           ("Merge: '" + NameWithEscapes(model) +
                            "' is not in the intermediate folder of any project!" +
                            Pipeline::Instance().DescribeFolders(Pipeline::DataIntermediate, model) + "\n")
                               .c_str());
    WarnOfOverlap("Merge", model, Pipeline::DataIntermediate);
    // A merge refused for its folder writes nothing, not even its log: checked before the log starts.
    if (checkMergeFolder)
    {
        // Called for its errors alone; the project it returns is not needed. The alias is put in
        // front because the function cuts five characters off.
        SharedShaderProject(("TOOL:" + merge).c_str());
        WarnOfOverlap("Merge", merge, Pipeline::DataGeneric);
    }
    // Whatever the merge file's write would refuse, and a name that makes no generic model file (the
    // log is named after it): refused before a log would be left beside it.
    int error = 0;
    // Only a merge that saves its model is tested. For the others the reason stays empty and the
    // set-up goes on.
    if (const std::string why =
            savesModel
                ? DODOvozud::WhyNoModelFile(merge.c_str(), RenderModelLoadGeneric::GetExtension(), &error)
                : std::string();
        !why.empty())
        return ToolFailure("%s", UnsavedMerge(merge, error, why).c_str());
    // The log goes beside the merge file, as the exporter's beside its output, whose folder may
    // not exist yet.
    const std::string logName = DODOvozud::LogFileName(merge.c_str());
    // The folder part keeps its last separator: "/out/tank.log" gives "/out/". Without a separator
    // npos + 1 is 0, and the folder is empty. The record is made before CreatePathForFile runs, as
    // the folders that call makes are among those a failed merge must take back.
    s_tool.made = std::make_unique<MadeByCommand>(logName.substr(0, logName.find_last_of("\\/") + 1));
    if (savesModel)
        s_tool.made->Places(merge);
    CreatePathForFile(logName.c_str());
    s_tool.logger = s_tool.made->StartLog(OSFile::ToNativePath(logName.c_str()), true);
    s_tool.logName = logName;
    // A log file that cannot be opened does not stop the merge; the user is only told that there
    // is none.
    if (s_tool.logger && !Plat::IsLoggerFileOpen())
        mprintf("Merge: Warning: %s; this merge is not logged.\n", DODOvozud::UnwrittenLog(logName).c_str());
    // The model's textures and shaders load from GENERIC for the whole command.
    s_tool.generic = Pipeline::Instance().CreateMapper(project, Pipeline::DataGeneric, false);
    // Must be in force before the model is loaded, or its textures and shaders would not be looked
    // for in the generic folder.
    s_tool.generic->Map();
    if (!StartDeviceAndInventory(s_tool))
        return ToolFailure("Merge: Unable to create the %s render device!\n", "Null");
    return true;
}

// Exit code 0 keeps what the merge made; any other code removes it.
void ShutdownToolEnvironment(int exitCode)
{
    // These are taken out first because Stop replaces the whole record, and with it the log's name
    // and the list of things made.
    const bool logger = s_tool.logger;
    const std::string logName = s_tool.logName;
    const std::unique_ptr<MadeByCommand> made = std::move(s_tool.made);
    // The services stop while the log is still open, so what they print on the way out can reach
    // it.
    Stop(s_tool);
    // A log cut short (a full disk, the file-size limit) is said with the reason.
    if (const int error = logger ? Plat::ShutdownLogger(exitCode) : 0)
        mputs(("Merge: Warning: could not write the log '" + NameWithEscapes(logName) +
               "' whole: " + OSFile::DescribeError(error) + "\n")
                  .c_str());
    // Done last, after the log is closed, since the log may be among the files to remove. The
    // pointer is null when the set-up failed before it got to the log.
    if (made && exitCode == 0)
        made->Done();
    else if (made)
        made->Remove();
}

// Does nothing outside a merge. It must be called before the file is written: afterwards a new
// file would look like one that had stood there before, and the messages would promise to put it
// back.
void MergeWritesWhole(const std::string& file)
{
    if (!s_tool.made)
        return;
    const std::string native = OSFile::ToNativePath(file.c_str());
    if (OSFile::GetAttributes(native.c_str()) & OSFile::Attr_File)
        s_tool.replacing.insert(native);
    // Both records use the system's spelling of the name as key, and MergeBurnSays has to convert
    // its name the same way to find them.
    s_tool.written[native] = s_tool.made->Places(native);
}

// Prepares the message that is shown if the merge ends during or after a burn, and returns its
// line for MergeBurnUnsays, or -1 outside a merge. With placed false the final file may hold the
// merge's work; with placed true it does.
int MergeBurnSays(const std::string& generic, const std::string& final, bool placed, int previous)
{
    if (!s_tool.made)
        return -1;
    const std::string native = OSFile::ToNativePath(generic.c_str());
    const std::string shown = "'" + NameWithEscapes(native) + "'";
    // What an ending does with the file depends on what it finds at its name: the merge's own, or a
    // file another merge or write put there since, which stays.
    const std::string back =
        s_tool.replacing.count(native)
            ? shown + " is put back as it stood: burn it again"
            : shown + ", which the merge made, is removed: merge again, or remove the final file";
    const std::string anothers =
        shown + " holds the file another merge or write put there since, which stays" +
        (s_tool.replacing.count(native) ? "; the file that stood before this merge is removed" : "");
    const std::string what =
        placed ? "its burn had put '" + NameWithEscapes(final) + "' in place, which keeps what the merge made"
               : "its burn of " + shown + " was under way: '" + NameWithEscapes(final) +
                     "' may hold what the merge made";
    const auto written = s_tool.written.find(native);
    // Both wordings are handed over now, because which one is true depends on what stands at the
    // name when the merge ends. The entry number ties them to the file; -1 stands for one that
    // MergeWritesWhole was not told about.
    const int line =
        s_tool.made->SaysIfEnded("Merge: ended before it was done: " + what + "; " + back + ".\n",
                                 "Merge: ended before it was done: " + what + "; " + anothers + ".\n",
                                 written == s_tool.written.end() ? -1 : written->second);
    // The older line is withdrawn only after the new one is in place, so there is no moment at
    // which an ending would go unexplained.
    s_tool.made->Unsays(previous);
    return line;
}

// Takes back a line from MergeBurnSays once its message no longer applies.
void MergeBurnUnsays(int line)
{
    if (s_tool.made)
        s_tool.made->Unsays(line);
}

// Any step that fails raises a runtime error and leaves the earlier ones running, so
// ShutdownBurner must be called after a failure too.
void SetupBurner(const char* fileName)
{
    // A record that still holds a connection would lose track of what it started if it were filled
    // again, so each set-up needs its shutdown first.
    dbAssert(!s_burner.revControl);
    if (!InitialisePipeline(s_burner, fileName))
        throw std::runtime_error(PipelineLoadError() +
                                 "Burner: Unable to load the pipeline (pipeline.ini).\n");
    // Tested before aliases, server and device are started, so a file outside the generic folders
    // fails early, with the folders named.
    if (!Pipeline::Instance().FindProject(fileName, Pipeline::DataGeneric))
        throw std::runtime_error(
            "Burner: Unable to find associated project for '" + NameWithEscapes(fileName) +
            "': a file to burn must lie in the generic folder (DataGeneric) of a "
            "project in '" +
            NameWithEscapes(Pipeline::Instance().GetIniPath()) + "'." +
            Pipeline::Instance().DescribeFolders(Pipeline::DataGeneric, fileName) + "\n");
    WarnOfOverlap("Burner", fileName, Pipeline::DataGeneric);
    if (!AddToolAlias(s_burner))
        throw std::runtime_error("Burner: Unable to add Tool alias\n");
    const std::string toolsData = PipelinePath(
        "Global", "ToolsData", "Burner: 'ToolsData' not listed under [Global] in pipeline.ini\n");
    if (!AddDataAlias(s_burner, toolsData.c_str()))
        throw std::runtime_error(ToolsDataFailure("Burner", toolsData.c_str()));
    const std::string burnerFolder = PipelinePath(
        "burner", "burnerPath", "Burner: 'burnerPath' not listed under [burner] in pipeline.ini\n");
    // Connected before the burner is created; Stop lets go of them in the opposite order.
    s_burner.revControl = Connect("Burner: 'RevControlPort' not listed under [p4] in pipeline.ini\n",
                                  "Burner: Unable to connect to revision control.\n");
    s_burner.burner = Burner::Create(burnerFolder.c_str());
    if (!s_burner.burner)
        throw std::runtime_error("Burner: Unable to set up the burner.\n");
    if (!StartDeviceAndInventory(s_burner))
        throw std::runtime_error("Burner: Unable to create the Null render device.\n");
}

void ShutdownBurner()
{
    Stop(s_burner);
}

// Null before SetupBurner has connected and after ShutdownBurner. The record keeps ownership, so
// the pointer must be neither deleted nor kept beyond the shutdown.
RevControlAPI* BurnerRevControl()
{
    return s_burner.revControl.get();
}

// Needs only the pipeline, for the server's port, and the connection. No project is looked up, so
// the file may lie outside the projects' folders.
void SetupPerforce(const char* fileName)
{
    dbAssert(!s_perforce.revControl);
    if (!InitialisePipeline(s_perforce, fileName))
        throw std::runtime_error(PipelineLoadError() +
                                 "PerforceMS: Unable to load the pipeline (pipeline.ini).\n");
    s_perforce.revControl = Connect("PerforceMS: 'RevControlPort' not listed under [p4] in pipeline.ini\n",
                                    "PerforceMS: Unable to connect to revision control.\n");
}

// Also fits after a failed set-up, since only what was started is stopped.
void ShutdownPerforce()
{
    Stop(s_perforce);
}

// Borrowed like the burner's connection, but from a separate record: shutting one down leaves the
// other's pointer valid.
RevControlAPI* PerforceRevControl()
{
    return s_perforce.revControl.get();
}
