// burner: the burner process at the other end of the tools' burn pipe. Started with "-pipe NAME",
// it connects to that pipe, answers the setup message (the path of pipeline.ini) with ready, and
// burns what one request names: generic files of a folder whose names match a pattern, or a list
// of files (a long one in several requests). Each generic file is read with the tools' readers and written in
// its final form under the project's final folder; a progress message follows every file, then the result.
//
// Its test build (made for the client's tests and never shipped; see BurnerFaults.h) fails on
// purpose where it asks BurnerFaults.
#include "BurnerFaults.h"
#include "anim/RenderModel.h"
#include "anim/ResourceTypes.h"
#include "core/CaseFold.h"
#include "core/CrashHandler.h"
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/ToolOptions.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/FolderNames.h"
#include "filesystem/MadeByCommand.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"
#include "model/Shader.h"
#include "model/TeamColourPattern.h"
#include "model/Texture.h"
#include "modelfiles/EngineStartup.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/ShaderLoadFinal.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerProtocol.h"
#include "pipeline/Pipeline.h"
#include "platform/NamedPipe.h"
#include "renderer/Interface.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* const Source = "Burner";
namespace fs = std::filesystem;
// The process that started the burner: once it has ended, no file is burned.
pid_t s_host = 0;

// Bounds of one file list, however many requests bring it.
constexpr size_t MaxListedFiles = 1000000;
constexpr size_t MaxListedBytes = size_t(256) << 20;

// Says why the session with the tool failed, unless an ending signal came here too: a terminal's
// Ctrl-C reaches the tool and this process alike, and the pipe the tool's ending removed or closed
// is no failure of either. The signal then ends this process, unsaid.
void SaySessionFailed(const char* text)
{
    OSFile::GiveWayToAnEndingSignal();
    std::fputs(text, stderr);
}

bool Send(NamedPipe& pipe, const BurnerProtocol::Bytes& bytes)
{
    return NamedPipeMsg::Send(pipe, bytes.data(), u32(bytes.size()));
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The shared shaders whose generic file did not load while a model was read: the Inventory gave the
// model its placeholder in their place.
std::vector<std::string> s_unloadedShaders;

Shader* LoadGenericShader(const char* name, u32 mipMaps)
{
    Shader* shader = ShaderLoadGeneric::Load(name, mipMaps != 0);
    if (!shader && name)
        s_unloadedShaders.push_back(name);
    return shader;
}

Shader* LoadFinalShader(const char* name, u32 mipMaps)
{
    return ShaderLoadFinal::LoadSharedShader(name, mipMaps != 0);
}

// Files the pipeline itself keeps among the generic files: the merge's logs and the burn
// configurations. A burn that burns something passes them without a word.
bool IsPipelineFile(const fs::path& file)
{
    const std::string extension = Lower(std::string(NameExtension(file.string())));
    return extension == ".log" || extension == ".burn";
}

// Where a file of the request lies and what it becomes, found once for the whole request: its
// project (null for a name past the length rule or in no project's generic folder), its place in
// that generic folder ("/units/a.sgm") and its final file (empty for a kind the burner passes).
struct Placed
{
    const char* project = nullptr;
    std::string place;
    fs::path target;
};

// A final folder as it stands on disk, looked up once a run: the files of one folder one after
// another share it.
class FinalFolder
{
public:
    // Null where the folder is not there (yet).
    static const FinalFolder* Of(const std::string& folder)
    {
        static std::map<std::string, FinalFolder> s_known;
        const auto known = s_known.find(folder);
        if (known != s_known.end())
            return &known->second;
        FinalFolder found;
        found.m_native = OSFile::ToNativePath(folder.c_str());
        if (::stat(found.m_native.c_str(), &found.m_status) != 0 || !S_ISDIR(found.m_status.st_mode))
            return nullptr;
        return &s_known.emplace(folder, std::move(found)).first->second;
    }

    // A file in it as it stands, or as it is to be written.
    std::string Spelt(const std::string& name) const
    {
        std::string found;
        return m_native + "/" + (FolderNames::Find(m_native, name, found, &m_status, true) ? found : name);
    }

private:
    std::string m_native;
    struct stat m_status = {};
};

class Burn
{
public:
    explicit Burn(const char* project) : m_project(project)
    {
        const Pipeline& pipeline = Pipeline::Instance();
        m_final = pipeline.GetProjectFolder(project, Pipeline::DataFinal);
    }

    // The final file a generic file becomes; empty for a file outside the generic folder or of a kind
    // the burner passes.
    static fs::path Target(const fs::path& file)
    {
        return fs::path(Burner::FinalFileOf(file.string(), PatternLoad::GetExtension()));
    }

    // Burns one file; false when it failed (its messages say why). Files of other kinds are passed.
    bool File(const fs::path& file, const Placed& placed, BurnMessageList& messages)
    {
        const fs::path relative = placed.place.size() > 1 ? fs::path(placed.place.substr(1)) : fs::path();
        if (relative.empty())
        {
            Burner::AddError(messages, Source, "'%s' is not in the generic folder of project '%s'",
                             file.string().c_str(), m_project.c_str());
            return false;
        }
        const std::string extension = Lower(std::string(NameExtension(file.string())));
        const std::string name = relative.generic_string();
        const fs::path& target = placed.target;
        if (target.empty())
        {
            m_skipped = name;
            return true;
        }
        // A final name past the length rule is refused as a generic one is, before anything is made.
        if (const std::string tooLong = NameTooLong(target.string()); !tooLong.empty())
        {
            Burner::AddError(messages, Source, "Not burned '%s' into its final file: %s", name.c_str(),
                             tooLong.c_str());
            return false;
        }
        // The file is read through the project's generic alias, where a ':' would name an alias: a
        // name that holds one is refused before anything is made.
        if (name.find(':') != std::string::npos)
        {
            Burner::AddError(messages, Source,
                             "Not burned '%s': a ':' in a name under the generic folder would name an alias",
                             name.c_str());
            return false;
        }
        // Nothing is made or written where a link inside the final folder leads.
        const std::string refused =
            Pipeline::Instance().RefusedWrite(target.string(), m_project.c_str(), Pipeline::DataFinal);
        if (!refused.empty())
        {
            Burner::AddError(messages, Source, "Not burned: the final file %s", refused.c_str());
            return false;
        }
        // Folders found as the final file's write finds them, without regard to letter case; the
        // ones made for a file that failed go again.
        const std::string folder = target.parent_path().string();
        std::optional<MadeByCommand> made;
        const FinalFolder* known = FinalFolder::Of(folder);
        if (!known)
        {
            made.emplace(folder);
            FilePathHDRaw::CreatePath(target.string().c_str());
            known = FinalFolder::Of(folder);
        }
        // A file that fails says why with the system's reason for this file alone. The final file is
        // named as it stands on disk: its write keeps the spelling of a file or folder there.
        OSFile::SetLastError(0);
        const std::string final =
            known ? known->Spelt(target.filename().string()) : OSFile::ToNativePath(target.string().c_str());
        const bool burned = extension == ".vtx"   ? BurnTexture(name, final, messages)
                            : extension == ".vsh" ? BurnShader(name, final, messages)
                            : extension == ".sgm" ? BurnModel(name, final, messages)
                                                  : BurnPattern(name, final, messages);
        if (burned && made)
            made->Keep();
        return burned;
    }

    // The name (under the generic folder) of the last file passed as of another kind; empty when
    // the last file was burned or failed.
    std::string Skipped()
    {
        std::string skipped;
        skipped.swap(m_skipped);
        return skipped;
    }

private:
    // The error of a file that could not be read or written, with the system's reason.
    static bool Failed(BurnMessageList& messages, const char* what, const std::string& name,
                       const std::string& reason = OSFile::GetLastErrorSuffix())
    {
        Burner::AddError(messages, Source, "Unable to %s '%s'%s", what, name.c_str(), reason.c_str());
        return false;
    }

    // A final file not written: a reason a folder gives names that folder.
    static bool WriteFailed(BurnMessageList& messages, const char* what, const std::string& final)
    {
        const int error = OSFile::GetLastError();
        return Failed(messages, what, final,
                      error ? ": " + OSFile::DescribeErrorFor(final.c_str(), error) : std::string());
    }

    static bool Burned(BurnMessageList& messages, const char* what, const std::string& name,
                       const std::string& final)
    {
        Burner::AddInfo(messages, Source, "Burned %s '%s' into '%s'", what, NameWithEscapes(name).c_str(),
                        NameWithEscapes(final).c_str());
        return true;
    }

    bool BurnTexture(const std::string& name, const std::string& final, BurnMessageList& messages)
    {
        std::unique_ptr<Texture> texture(TextureLoadGeneric::Load(("GENERIC:" + name).c_str(), false));
        if (!texture)
            return Failed(messages, "read the generic texture", name);
        if (!TextureLoadFinal::Save(("DATA:" + name).c_str(), *texture))
            return WriteFailed(messages, "write the final texture", final);
        return Burned(messages, "texture", name, final);
    }

    bool BurnShader(const std::string& name, const std::string& final, BurnMessageList& messages)
    {
        const std::string stem = name.substr(0, name.size() - 4);
        std::unique_ptr<Shader> shader(ShaderLoadGeneric::Load(("GENERIC:" + stem).c_str(), false));
        if (!shader)
            return Failed(messages, "read the generic shader", name);
        const bool saved = ShaderLoadFinal::Save(("DATA:" + stem).c_str(), *shader);
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        if (!saved)
            return WriteFailed(messages, "write the final shader", final);
        return Burned(messages, "shader", name, final);
    }

    // Team patterns keep one form; the final one is the generic one read back and written again.
    bool BurnPattern(const std::string& name, const std::string& final, BurnMessageList& messages)
    {
        const std::string stem = name.substr(0, name.size() - 4);
        std::unique_ptr<TeamColour::Pattern> pattern(PatternLoad::Load(("GENERIC:" + stem).c_str()));
        if (!pattern)
            return Failed(messages, "read the generic team pattern", name);
        if (!PatternLoad::Save(("DATA:" + stem).c_str(), *pattern))
            return WriteFailed(messages, "write the final team pattern", final);
        return Burned(messages, "team pattern", name, final);
    }

    // The final model file beside the generic one's place under the final folder, with the burn
    // record first.
    bool WriteFinalModelFile(const RenderModel& model, const std::string& name, const std::string& final,
                             BurnMessageList& messages)
    {
        const std::string path = "DATA:" + name.substr(0, name.size() - 4) + ".svm";
        const FileBurnInfo burnInfo;
        if (!RenderModelLoadFinal::Save(path.c_str(), model, &burnInfo))
            return WriteFailed(messages, "write the final model", final);
        return Burned(messages, "model", name, final);
    }

    // A shared shader whose generic file did not load: the final model names it all the same (it
    // holds shared shaders by name alone), so the model burns; what the game draws depends on the
    // shader's own final file, which the warning names.
    void WarnOfUnloadedShaders(const std::string& name, BurnMessageList& messages) const
    {
        const std::vector<std::string> unloaded = std::move(s_unloadedShaders);
        s_unloadedShaders.clear();
        for (const std::string& shader : std::set<std::string>(unloaded.begin(), unloaded.end()))
        {
            char path[MAXPATH + 1] = "";
            if (!ShaderLoadGeneric::MakeFilePath(path, shader.c_str()))
                continue;
            const std::string file = shader + ShaderLoadGeneric::GetExtension();
            std::string folders;
            const Pipeline::Mapper generic =
                Pipeline::Instance().CreateMapper(m_project.c_str(), Pipeline::DataGeneric, false);
            for (const Pipeline::Mapper::Mapping& mapping : generic.GetMappings())
                folders += (folders.empty() ? "'" : ", '") + mapping.folder + "'";
            const std::string looked =
                FilePath::GetPathType(path) == 1
                    ? "whose generic file '" + file + "' in " + folders + " could not be read"
                    : "whose generic file '" + file + "' is in no generic folder (looked in " + folders + ")";
            const std::string final = (m_final / file).string();
            const std::string game =
                FilePath::GetPathType(("DATA:" + file).c_str()) == 1
                    ? "the game loads the final '" + final + "' burned before"
                    : "the game draws it with the placeholder until the shader is burned into '" + final +
                          "'";
            Burner::AddWarning(
                messages, Source,
                "Model '%s' needs the shared shader '%s', %s; the final model names it, and %s", name.c_str(),
                shader.c_str(), looked.c_str(), game.c_str());
        }
    }

    bool BurnModel(const std::string& name, const std::string& final, BurnMessageList& messages)
    {
        s_unloadedShaders.clear();
        std::unique_ptr<RenderModel> model;
        try
        {
            ByteStreamPtr stream = FilePath::OpenStream(("GENERIC:" + name).c_str(), ByteStream::Mode_Read);
            if (stream)
            {
                ByteStreamAdapter adapter(stream.get());
                Chunky chunky(adapter);
                model.reset(RenderModelLoadGeneric::ReadModel(chunky));
            }
        }
        catch (const std::exception& e)
        {
            Burner::AddError(messages, Source, "'%s': %s", name.c_str(), e.what());
        }
        if (!model)
            return Failed(messages, "read the generic model", name);
        WarnOfUnloadedShaders(name, messages);
        const bool written = WriteFinalModelFile(*model, name, final, messages);
        model.reset();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        return written;
    }

    std::string m_project;
    fs::path m_final;
    std::string m_skipped;
};

// The generic folders of a project and its parents, and the project's final folder, mapped to their
// aliases while that project's files burn: the files of one project one after another share them.
class ProjectAliases
{
public:
    ProjectAliases(const Pipeline& pipeline, const char* project, BurnMessageList& messages)
        : m_project(project), m_generic(pipeline.CreateMapper(project, Pipeline::DataGeneric, false)),
          m_final(pipeline.CreateMapper(project, Pipeline::DataFinal, true))
    {
        // Mapping makes a final folder that is not there yet (a freshly synced tree); it is said
        // to, since a misspelt DataFinal would otherwise burn into a new folder without a word.
        const std::string finalFolder = pipeline.GetProjectFolder(project, Pipeline::DataFinal);
        const auto isFolder = [&]
        { return (OSFile::GetAttributes(finalFolder.c_str()) & OSFile::Attr_Folder) != 0; };
        const bool finalExisted = isFolder();
        m_generic.Map();
        // One that could hold no final name (every one past the length rule) is not made: each
        // file is refused for its length.
        m_finalMapped = finalExisted || NameTooLong(finalFolder + "/x").empty();
        if (!m_finalMapped)
            return;
        m_made = std::make_unique<MadeByCommand>(finalFolder);
        OSFile::SetLastError(0);
        m_final.Map();
        if (!finalExisted && isFolder())
            Burner::AddWarning(messages, Source,
                               "The final folder (DataFinal) of project '%s' did not exist: made '%s'",
                               project, NameWithEscapes(finalFolder).c_str());
        // A final folder that is not there to write into (a link to a share not mounted) refuses
        // every file of the project, naming it and why.
        if (!isFolder())
            m_finalRefused = "the final folder (DataFinal) of project '" + std::string(project) + "', '" +
                             NameWithEscapes(finalFolder) + "', could not be made: " +
                             OSFile::DescribeErrorFor((finalFolder + "/x").c_str(), OSFile::GetLastError());
    }
    ~ProjectAliases()
    {
        if (m_finalMapped)
            m_final.Unmap();
        m_generic.Unmap();
    }
    ProjectAliases(const ProjectAliases&) = delete;
    ProjectAliases& operator=(const ProjectAliases&) = delete;
    const char* Project() const { return m_project; }
    // Why no file of the project can be burned; empty when its final folder is there.
    const std::string& FinalRefused() const { return m_finalRefused; }

private:
    const char* m_project;
    std::string m_finalRefused;
    Pipeline::Mapper m_generic, m_final;
    bool m_finalMapped = false;
    // A final folder made for this burn and left empty (nothing burned into it) goes again once the
    // aliases are gone, with the folders made for it.
    std::unique_ptr<MadeByCommand> m_made;
};

// One line for the files of kinds the burner does not burn.
void AddSkipped(BurnMessageList& messages, const std::vector<std::string>& skipped)
{
    const char* const why = "not a generic texture, shader, model or team pattern";
    if (skipped.size() == 1)
        Burner::AddInfo(messages, Source, "Skipped '%s': %s", skipped[0].c_str(), why);
    if (skipped.size() <= 1)
        return;
    constexpr size_t Named = 3;
    std::string names;
    for (size_t i = 0; i < skipped.size() && i < Named; ++i)
        names += (i ? ", '" : "'") + skipped[i] + "'";
    if (skipped.size() > Named)
        names += " and " + std::to_string(skipped.size() - Named) + " more";
    Burner::AddInfo(messages, Source, "Skipped %u files, each %s: %s", u32(skipped.size()), why,
                    names.c_str());
}

// Why the subfolders a folder's burn matched burned nothing; the folder named when given.
std::string SubfoldersNotBurned(const std::vector<std::string>& subfolders, const std::string& folder = "")
{
    std::string names;
    for (const std::string& name : subfolders)
        names += (names.empty() ? "'" : ", '") + name + "'";
    const std::string which =
        folder.empty() ? "its subfolders " + names : "The subfolders " + names + " of '" + folder + "'";
    return which +
           " are not burned: a burn takes the files of one folder, so burn each subfolder by its name";
}

// Each file's project, place and final file (the place as spelt, whether the name reaches the
// generic folder through a link or not).
std::vector<Placed> PlaceFiles(const Pipeline& pipeline, const std::vector<fs::path>& files)
{
    std::vector<Placed> placed(files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string name = files[i].string();
        Placed& at = placed[i];
        if (NameTooLong(name).empty())
            at.project = pipeline.FindProject(name.c_str(), Pipeline::DataGeneric, at.place);
        if (at.project)
            at.target = Burner::FinalFileAt(at.project, at.place, PatternLoad::GetExtension());
    }
    return placed;
}

// Names a list of files: 'a' and 'b', or 'a', 'b' and 'c'.
std::string Named(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "'" : i + 1 == names.size() ? "' and '" : "', '") + names[i];
    return text + "'";
}

// Final files are found without regard to letter case in every part of their names, so two generic
// files whose names differ only in case (Arm.sgm and arm.sgm, units/arm.sgm and Units/arm.sgm) write
// one final file: the last would win, and how the final file or its folder is spelt on disk cannot
// tell whose it is. A request that names one of them while another stands on disk, or names both,
// is refused whole, naming every one; so is one whose name stands for several files on disk.
void RefuseSharedTargets(const std::vector<fs::path>& files, const std::vector<Placed>& placed,
                         BurnMessageList& problems)
{
    struct Writers
    {
        std::string target;
        std::vector<std::string> asked, others; // named by the request; on disk beside them
    };
    std::map<std::string, Writers> writers; // by the final file, folded
    std::vector<std::string> keys;          // in the request's order
    // The spellings of a folder are looked for once, however many of its files are named.
    std::map<fs::path, std::vector<std::string>> folders;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string target = placed[i].target.string();
        if (target.empty())
            continue;
        const std::string file = files[i].string();
        const std::string key = CaseFold::Folded(target);
        const auto [at, added] = writers.try_emplace(key);
        if (added)
            keys.push_back(key);
        // Where none stands, the final file is named as the last of the request would write it.
        at->second.target = target;
        at->second.asked.push_back(file);
        const fs::path parent = files[i].parent_path();
        auto folder = folders.find(parent);
        if (folder == folders.end())
            folder = folders
                         .emplace(parent, parent.has_filename() ? OSFile::SpellingsOnDisk(parent.c_str())
                                                                : std::vector<std::string>{parent.string()})
                         .first;
        const std::vector<std::string> spellings =
            OSFile::SpellingsOnDisk(folder->second, files[i].filename().string());
        if (spellings.size() < 2)
            continue;
        if (const std::string why = Burner::WhichSpelling(file, spellings); !why.empty())
        {
            Burner::AddError(problems, Source, "%s", why.c_str());
            continue;
        }
        for (const std::string& other : spellings)
            if (other != file)
                at->second.others.push_back(other);
    }
    for (const std::string& key : keys)
    {
        Writers& each = writers.at(key);
        // The files on disk that the request does not name come first, then the request's own.
        std::vector<std::string> all;
        std::sort(each.others.begin(), each.others.end());
        for (const std::string& other : each.others)
            if (std::find(each.asked.begin(), each.asked.end(), other) == each.asked.end() &&
                std::find(all.begin(), all.end(), other) == all.end())
                all.push_back(other);
        all.insert(all.end(), each.asked.begin(), each.asked.end());
        if (all.size() < 2)
            continue;
        // The final file as it stands on disk, or would be written.
        const std::string final = OSFile::ToNativePath(each.target.c_str());
        Burner::AddError(problems, Source, "%s would %s write '%s'; nothing was burned", Named(all).c_str(),
                         all.size() == 2 ? "both" : "all", final.c_str());
    }
}

bool SendProgress(NamedPipe& pipe, const BurnMessageList& messages)
{
    return Send(pipe, BurnerFaults::Progress(
                          BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Progress, messages)));
}

// A list too long for one request comes in several of one type, and an empty one ends it. False
// when the tools went away before the end.
bool ReadFileLists(NamedPipe& pipe, NamedPipeMsg& message, std::vector<fs::path>& files,
                   BurnMessageList& problems)
{
    const u32 type = message.GetType();
    size_t bytes = 0;
    for (;;)
    {
        u32 changelist = 0;
        std::vector<std::string> names;
        std::string error;
        if (!BurnerProtocol::ReadFileList(message.GetData(), message.GetMessageSize(), changelist, names,
                                          error))
        {
            Burner::AddError(problems, Source, "Bad file list: %s", error.c_str());
            return true;
        }
        if (names.empty())
            return true;
        for (const std::string& name : names)
        {
            bytes += name.size();
            files.push_back(fs::path(name));
        }
        if (files.size() > MaxListedFiles || bytes > MaxListedBytes)
        {
            Burner::AddError(problems, Source, "Bad file list: more than %u files or %u MiB of names",
                             u32(MaxListedFiles), u32(MaxListedBytes >> 20));
            return true;
        }
        if (!NamedPipeMsg::Receive(pipe, message))
            return false;
        if (message.GetType() != type)
        {
            Burner::AddError(problems, Source, "Bad file list: a request of another kind before its end");
            return true;
        }
    }
}

int RunSession(NamedPipe& pipe)
{
    NamedPipeMsg message;
    std::string error, iniPath;
    u32 value = 0;
    if (!NamedPipeMsg::Receive(pipe, message) || message.GetType() != BurnerProtocol::MSG_Setup ||
        !BurnerProtocol::ReadSetup(message.GetData(), message.GetMessageSize(), iniPath, value, error))
    {
        SaySessionFailed(("burner: no setup message (" + error + ")\n").c_str());
        return 1;
    }
    if (const std::optional<int> end = BurnerFaults::AfterSetup(pipe))
        return *end;
    const fs::path ini = fs::path(Slashes(iniPath));
    // The tool that started this process read the same file and said what it repeats.
    int loaded =
        iniPath.empty() ? 1 : Pipeline::Initialise((ini.parent_path() / "burner").string().c_str(), false);
    // The search walks up from the named file's folder: with that file gone it would find the
    // pipeline of another tree higher up, which is not the one the tools burn for.
    if (loaded == 0 && Pipeline::FullName(iniPath) != Pipeline::FullName(Pipeline::Instance().GetIniPath()))
    {
        Pipeline::Shutdown();
        loaded = 1;
    }
    if (loaded != 0)
    {
        BurnMessageList list;
        const std::string& cause = Pipeline::GetLoadError();
        if (iniPath.empty())
            Burner::AddError(list, Source, "Unable to read the pipeline: the tools named no pipeline.ini");
        else if (!cause.empty())
            Burner::AddError(list, Source, "Unable to read the pipeline: %s", cause.c_str());
        else
            Burner::AddError(list, Source, "Unable to read the pipeline '%s': no such file", iniPath.c_str());
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, list));
        return 1;
    }
    if (!Send(pipe, BurnerProtocol::MakeReady()) || !NamedPipeMsg::Receive(pipe, message))
        return 1;
    if (const std::optional<int> end = BurnerFaults::AfterRequest(pipe))
        return *end;

    std::vector<fs::path> files;
    BurnMessageList problems;
    // Subfolders whose names the pattern matches: a burn takes the files of one folder, so they are
    // said not to be burned.
    std::vector<std::string> subfolders;
    std::string listed;
    if (message.GetType() == BurnerProtocol::MSG_BurnRequest)
    {
        BurnerProtocol::BurnRequest request;
        if (!BurnerProtocol::ReadBurnRequest(message.GetData(), message.GetMessageSize(), request, error))
            Burner::AddError(problems, Source, "Bad burn request: %s", error.c_str());
        else
        {
            try
            {
                // The pattern names whole file names, spelt as they are.
                const boost::regex pattern(request.pattern, boost::regex::perl);
                std::error_code ec;
                listed = request.folder;
                // A folder spelt in another letter case is the one on disk, as in a single name; one
                // that several folders answer to is none of them.
                const std::string why = Burner::WhichSpelling(request.folder);
                if (!why.empty())
                    Burner::AddError(problems, Source, "%s", why.c_str());
                const std::string folder = OSFile::ToNativePath(request.folder.c_str());
                for (const fs::directory_entry& entry :
                     why.empty() ? fs::directory_iterator(folder, ec) : fs::directory_iterator())
                {
                    // A writer's temporary is no file of the project's, whatever the pattern.
                    const std::string name = entry.path().filename().string();
                    if (!boost::regex_match(name, pattern) || OSFile::IsWriteLeftover(name))
                        continue;
                    std::error_code kind;
                    if (entry.is_regular_file(kind))
                        files.push_back(entry.path());
                    else if (entry.is_directory(kind))
                        subfolders.push_back(entry.path().filename().string());
                }
                std::sort(subfolders.begin(), subfolders.end());
                if (!why.empty())
                    ; // said above
                else if (ec)
                    Burner::AddError(problems, Source, "Unable to list '%s': %s", request.folder.c_str(),
                                     ec.message().c_str());
                else if (files.empty())
                    Burner::AddError(problems, Source,
                                     "Nothing to burn: no file in '%s' matches '%s' (whole names, spelt "
                                     "as they are)%s",
                                     request.folder.c_str(), request.pattern.c_str(),
                                     subfolders.empty() ? ""
                                                        : ("; " + SubfoldersNotBurned(subfolders)).c_str());
            }
            catch (const std::exception& e)
            {
                Burner::AddError(problems, Source, "Bad pattern '%s': %s", request.pattern.c_str(), e.what());
            }
        }
    }
    else if (message.GetType() == BurnerProtocol::MSG_FileList ||
             message.GetType() == BurnerProtocol::MSG_FileListAsync)
    {
        if (!ReadFileLists(pipe, message, files, problems))
            return 1;
    }
    else
        Burner::AddError(problems, Source, "Unknown request");
    for (fs::path& file : files)
        file = Pipeline::FullName(file.string());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    const Pipeline& pipeline = Pipeline::Instance();
    const std::vector<Placed> placed = PlaceFiles(pipeline, files);
    RefuseSharedTargets(files, placed, problems);
    BurnerFaults::CheckRequest(problems);
    if (!problems.empty())
    {
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, problems));
        return 1;
    }

    u32 burned = 0, failed = 0;
    unsigned long index = 0;
    std::unique_ptr<ProjectAliases> aliases;
    std::vector<std::string> skipped, pipelineFiles;
    for (const fs::path& file : files)
    {
        if (const std::optional<int> end = BurnerFaults::BeforeFile(pipe, ++index, file))
            return *end;
        // A host that has ended (crashed, or been killed) waits for no file: none is written after it.
        if (getppid() != s_host)
        {
            SaySessionFailed(("burner: its host (process " + std::to_string(s_host) +
                              ") has ended; the burn stops before '" + NameWithEscapes(file.string()) +
                              "'.\n")
                                 .c_str());
            return 1;
        }
        BurnMessageList messages;
        const std::string tooLong = NameRefused(file.string());
        const char* project = placed[index - 1].project;
        bool ok = false;
        if (!tooLong.empty())
            Burner::AddError(messages, Source, "Not burned: %s", tooLong.c_str());
        else if (!project)
            Burner::AddError(messages, Source, "'%s' is in no project's generic folder%s",
                             file.string().c_str(),
                             pipeline.DescribeFolders(Pipeline::DataGeneric, file.string()).c_str());
        // Found as the readers find it, without regard to letter case.
        else if (!(OSFile::GetAttributes(file.string().c_str()) & OSFile::Attr_File))
            Burner::AddNoSuchFile(messages, Source, file.string().c_str());
        else
        {
            if (!aliases || aliases->Project() != project)
            {
                aliases.reset();
                aliases = std::make_unique<ProjectAliases>(pipeline, project, messages);
            }
            if (!aliases->FinalRefused().empty())
                Burner::AddError(messages, Source, "Not burned '%s': %s", file.string().c_str(),
                                 aliases->FinalRefused().c_str());
            else
            {
                const std::string overlap =
                    pipeline.DescribeOverlap(file.string().c_str(), Pipeline::DataGeneric);
                if (!overlap.empty())
                    Burner::AddWarning(messages, Source, "%s", overlap.c_str());
                Burn burn(project);
                ok = burn.File(file, placed[index - 1], messages);
                const std::string passed = burn.Skipped();
                if (!passed.empty())
                    (IsPipelineFile(file) ? pipelineFiles : skipped).push_back(passed);
                else if (ok)
                    ++burned;
            }
        }
        failed += !ok;
        if (!SendProgress(pipe, messages))
            return 1;
        BurnerFaults::AfterProgress();
    }
    aliases.reset();
    BurnMessageList summary;
    // The pipeline's own files are named only when nothing else was burned; the others in one line.
    if (burned == 0 && failed == 0)
        skipped.insert(skipped.end(), pipelineFiles.begin(), pipelineFiles.end());
    AddSkipped(summary, skipped);
    if (!subfolders.empty())
        Burner::AddWarning(summary, Source, "%s", SubfoldersNotBurned(subfolders, listed).c_str());
    Burner::AddInfo(summary, Source, "%u file(s) burned, %u failed", burned, failed);
    bool succeeded = failed == 0;
    BurnerFaults::Result(burned, succeeded);
    const bool sent = Send(pipe, BurnerProtocol::MakeResult(burned, succeeded, summary));
    BurnerFaults::AfterResult();
    return sent ? 0 : 1;
}
} // namespace

const char* const kUsage = "usage: burner -pipe NAME [-notrap] [-debug]\n";

int main(int argc, char** argv)
{
    s_host = getppid();
    StartTool();
    // It runs from a private copy that the burn removes: its crash records go to the user's state
    // folder, where they stay.
    CrashReportKeepRecordsInStateFolder();
    std::string pipeName;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
        {
            std::fputs(kUsage, stdout);
            std::fputs(
                "The burner process that the tools' burner client starts: connects to the pipe NAME and\n"
                "burns the generic files a request names into their final form under the project's\n"
                "final folder, with a progress message per file.\n",
                stdout);
            return AnswerStatus("burner", 0);
        }
        if (!strcmp(argv[i], "-pipe") && i + 1 < argc)
            pipeName = argv[++i];
        else if (IsToolOption(argv[i]))
            return UnknownOption("burner", argv[i], kUsage);
        // "--" ends the options; the burner takes no file after it.
        else if (IsEndOfOptions(argv[i]) && i + 1 == argc)
            break;
        else if (strcmp(argv[i], "-notrap") && strcmp(argv[i], "-debug"))
        {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (pipeName.empty())
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (const std::optional<int> end = BurnerFaults::Start())
        return *end;
    NamedPipe pipe(pipeName.c_str(), NamedPipe::Mode_Client);
    if (!pipe.Open() || !pipe.Connect())
    {
        SaySessionFailed(("burner: cannot open the pipe '" + NameWithEscapes(pipeName) + "'\n").c_str());
        return 1;
    }
    // As every tool starts: run options, the loaders (of the tools' forms, so that a shared shader a
    // generic model names loads from its generic file) and the texture library.
    const EngineStartup startup(true);
    // Shared shaders load as every tool loads them, noting the ones whose file did not load.
    ShaderTypeInfo::Loaders shaders;
    shaders.isGenericActive = &ShaderLoadGeneric::IsActive;
    shaders.loadGeneric = &LoadGenericShader;
    shaders.loadFinal = &LoadFinalShader;
    ShaderTypeInfo::Instance().SetLoaders(shaders);
    sp::DeviceInfo device;
    device.m_name = "Null";
    if (!sp::Interface::CreateDevice(device))
    {
        std::fprintf(stderr, "burner: cannot start the null renderer\n");
        return 1;
    }
    Inv::Warehouse::Initialize();
    const int status = RunSession(pipe);
    Inv::Warehouse::Shutdown();
    sp::Interface::DestroyDevice();
    if (Pipeline::InstanceOrNull())
        Pipeline::Shutdown();
    pipe.Close();
    return status;
}
