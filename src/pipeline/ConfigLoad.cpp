/*
 * Collects the burn scripts that apply to a file or folder, nearest first, and merges them into
 * one configuration. The outermost script found supplies the groups and targets and is parsed once
 * per generic folder, then kept in m_bases. The nearer scripts only set parameters on those
 * targets, applied from the outside in so that the nearest value wins. Each parameter carries an
 * inherited flag, which loading sets and saving works out again against the parent folder's
 * result. Saving writes just the values that differ, and removes the script when none do.
 */
#include "pipeline/ConfigLoad.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "luaconfig/LuaConfig.h"
#include "luaconfig/LuaConfigSave.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"

#include <algorithm>
#include <memory>
#include <strings.h>

namespace
{
const char* const Source = "ConfigIO";

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The backslash is chosen only for a path that has backslashes and no forward slash: "a\b" gives
// '\', while "a/b", "a\b/c" and a bare "a" all give '/'.
char SeparatorOf(const std::string& path)
{
    return path.find('/') != std::string::npos || path.find('\\') == std::string::npos ? '/' : '\\';
}

bool IsFile(const std::string& path)
{
    return (OSFile::GetAttributes(path.c_str()) & OSFile::Attr_File) != 0;
}

bool IsFolder(const std::string& path)
{
    return (OSFile::GetAttributes(path.c_str()) & OSFile::Attr_Folder) != 0;
}

// Takes off one separator at most, and leaves a path of a single character alone so that the root
// "/" does not become empty.
std::string WithoutTrailingSeparator(std::string folder)
{
    if (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    return folder;
}

// The folder that holds a path ("" when it has none).
std::string ParentOf(const std::string& path)
{
    const std::string trimmed = WithoutTrailingSeparator(path);
    const size_t cut = trimmed.find_last_of("\\/");
    // "/a/b/" gives "/a", "/a" gives "/" and "a" gives "". The root gives itself, so a loop that
    // climbs by this function needs its own stop there.
    return cut == std::string::npos ? std::string() : trimmed.substr(0, cut == 0 ? 1 : cut);
}

// Compares the texts only: case, the kind of separator and one trailing separator are ignored, but
// "..", links and relative paths are not resolved.
bool SameFolder(std::string a, std::string b)
{
    std::replace(a.begin(), a.end(), '/', '\\');
    std::replace(b.begin(), b.end(), '/', '\\');
    return strcasecmp(WithoutTrailingSeparator(a).c_str(), WithoutTrailingSeparator(b).c_str()) == 0;
}

// The generic folder of the project that holds the path; false with the failure's text.
bool FindGenericFolder(const char* path, std::string& generic, std::string& error)
{
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    const char* project = pipeline && path ? pipeline->FindProject(path, Pipeline::DataGeneric) : nullptr;
    if (!project)
    {
        StlExString::Format(error, "File [%s] does not belong to a pipeline project.", path ? path : "");
        return false;
    }
    const char* folder = pipeline->GetProjectFolder(project, Pipeline::DataGeneric);
    // Belonging to a project is not enough: the project may have no generic folder set, and the
    // chain of scripts would then have no place to stop.
    if (!folder || !folder[0])
    {
        StlExString::Format(error, "Project [%s] does not have a generic path.", project);
        return false;
    }
    generic = folder;
    return true;
}

void Report(BurnMessageList* messages, const char* text)
{
    // The text goes through "%s" because it can hold names taken from a script, and a percent sign
    // in one must not be read as a format. The channel gets it even when there is no message list.
    dbChannelf('BURN', "%s", text);
    if (messages)
        Burner::AddWarning(*messages, Source, "%s", text);
}

// The keys of the current table and the types of their values, taken before any is entered.
std::vector<std::pair<std::string, LuaConfig::Type>> Entries(LuaConfig& lc)
{
    std::vector<std::pair<std::string, LuaConfig::Type>> entries;
    for (LuaConfig::TableIterator it = lc.TableBegin(); it != lc.TableEnd(); ++it)
        entries.emplace_back(it.GetName(), it.GetType());
    return entries;
}

bool RunScript(LuaConfig& lc, const char* script)
{
    DiskFileStream stream;
    return stream.Open(script, ByteStream::Mode_Read, true) && LuaConfigSave::LoadFromStream(&lc, stream);
}

// A table entry is entered only when it is a table; PushTable would make one.
bool EnterTable(LuaConfig& lc, const char* key)
{
    if (lc.GetType(key) != LuaConfig::TYPE_Table)
        return false;
    lc.PushTable(key);
    return true;
}

// Walks the nested tables of one script and stores what it finds in the configuration. Each Read
// method expects its table to be the current one and leaves the same table current on success and
// failure alike, so every PushTable needs its PopTable before any return. A failure is reported at
// the innermost level first, and the callers then add their own context.
class Parser
{
public:
    // The script name and the configuration are held, not copied, so both must outlive the parser.
    // The name serves only in messages.
    Parser(const char* script, BurnerConfig& config, BurnMessageList* messages)
        : m_script(script), m_config(config), m_messages(messages)
    {
    }

    // Each entry is a table of two strings, the name under "1" and the value under "2". An entry
    // that is not a table ends the read with a failure, while a table lacking either string is
    // reported and skipped and the read still succeeds.
    bool ReadParams(LuaConfig& lc, BurnerConfig::TargetID id)
    {
        for (const auto& [key, type] : Entries(lc))
        {
            if (type != LuaConfig::TYPE_Table)
            {
                Fail("Invalid table '%s'.", key.c_str());
                return false;
            }
            lc.PushTable(key.c_str());
            BurnerConfig::Param param;
            const bool complete = lc.GetStdString("1", param.name) && lc.GetStdString("2", param.value);
            lc.PopTable();
            if (!complete)
            {
                Fail("Invalid name/value pair in target '%s' table is '%s'.", m_config.GetTargetName(id),
                     key.c_str());
                continue;
            }
            // The lookup must come before SetParam, while the configuration still holds the value
            // from the outer scripts. With "High" there already, "high" here counts as inherited
            // and "Low" does not; a name not seen before is never inherited.
            BurnerConfig::Param existing;
            param.inherited = m_config.FindParam(param.name.c_str(), id, existing) &&
                              strcasecmp(existing.value.c_str(), param.value.c_str()) == 0;
            m_config.SetParam(param, id);
        }
        return true;
    }

    // A target without a "params" table is valid and keeps the parameters it already has.
    bool ReadTargetParams(LuaConfig& lc, BurnerConfig::TargetID id)
    {
        if (!EnterTable(lc, "params"))
            return true;
        const bool ok = ReadParams(lc, id);
        lc.PopTable();
        if (!ok)
            Fail("Invalid Parameter in target '%s'.", m_config.GetTargetName(id));
        return ok;
    }

    // Changes parameters of targets that are already in the configuration and never adds one, so
    // the base script's targets have to be read before this runs.
    bool ReadGroupParams(LuaConfig& lc, const std::string& group)
    {
        if (!EnterTable(lc, "targets"))
        {
            Fail("Invalid 'targets' table in target group '%s'.", group.c_str());
            return false;
        }
        bool ok = true;
        for (const auto& [key, type] : Entries(lc))
        {
            if (type != LuaConfig::TYPE_Table)
            {
                Fail("Invalid table '%s' in target group '%s'.", key.c_str(), group.c_str());
                ok = false;
                // Leaves the loop instead of returning, so that the "targets" table is still
                // popped below.
                break;
            }
            lc.PushTable(key.c_str());
            std::string target;
            if (!lc.GetStdString("target", target))
            {
                Fail("Could not read name for target.");
                lc.PopTable();
                ok = false;
                break;
            }
            const BurnerConfig::TargetID id = m_config.GetTargetID(group.c_str(), target.c_str());
            if (id == BurnerConfig::TargetID::InvalidID)
            {
                // Named in the issue as a warning that fails the load, never the end of the process.
                Fail("'%s': Burn Params '%s' does not have matching target '%s' in base burn_targets!",
                     m_script, group.c_str(), target.c_str());
                lc.PopTable();
                ok = false;
                break;
            }
            const bool read = ReadTargetParams(lc, id);
            lc.PopTable();
            if (!read)
            {
                Fail("Invalid target in target group '%s'.", group.c_str());
                ok = false;
                break;
            }
        }
        lc.PopTable();
        return ok;
    }

    // All three strings are required. Parameters are not read here, even for the base script: they
    // come from its "burn_params" table.
    bool ReadTarget(LuaConfig& lc, const std::string& group)
    {
        std::string name, destination, plugin;
        if (!lc.GetStdString("target", name))
            return Fail("Could not read name for target.");
        if (!lc.GetStdString("destination", destination))
            return Fail("Could not read destination for target '%s'.", name.c_str());
        if (!lc.GetStdString("plugin", plugin))
            return Fail("Could not read pluginName for target '%s'.", name.c_str());
        if (!m_config.AddTarget(group.c_str(), name.c_str(), destination.c_str(), plugin.c_str()))
            return Fail("Could not add new target.");
        return true;
    }

    bool ReadTargetGroup(LuaConfig& lc)
    {
        // The wildcard is optional: it starts as ".*" and the result of reading it is not checked,
        // unlike that of the name.
        std::string name, wildcard = ".*";
        if (!lc.GetStdString("name", name))
            return Fail("Could not read name for target group.");
        lc.GetStdString("wildcard", wildcard);
        // The group is added before its targets, because ReadTarget adds each of them by the
        // group's name.
        if (!m_config.AddTargetGroup(name.c_str(), wildcard.c_str()))
            return Fail("Could not add new target group.");
        if (!EnterTable(lc, "targets"))
            return Fail("Invalid 'targets' table in target group '%s'.", name.c_str());
        bool ok = true;
        for (const auto& [key, type] : Entries(lc))
        {
            if (type != LuaConfig::TYPE_Table)
            {
                ok = Fail("Invalid table '%s' in target group '%s'.", key.c_str(), name.c_str());
                break;
            }
            lc.PushTable(key.c_str());
            const bool read = ReadTarget(lc, name);
            lc.PopTable();
            if (!read)
            {
                ok = Fail("Invalid target in target group '%s'.", name.c_str());
                break;
            }
        }
        lc.PopTable();
        return ok;
    }

    // "burn_params": a missing one counts as empty when optional.
    bool ReadBurnParams(LuaConfig& lc, bool required)
    {
        if (lc.GetType("burn_params") != LuaConfig::TYPE_Table)
        {
            // Only an absent "burn_params" is forgiven. One that is present with another type,
            // such as a number, fails even when the table is optional.
            if (!required && lc.GetType("burn_params") == LuaConfig::TYPE_Nil)
                return true;
            return Fail("Unable to find 'burn_data' in '%s'", m_script);
        }
        lc.PushTable("burn_params");
        bool ok = true;
        for (const auto& [key, type] : Entries(lc))
        {
            if (type != LuaConfig::TYPE_Table)
            {
                ok = Fail("Invalid target param table '%s' in configuration '%s'.", key.c_str(), m_script);
                break;
            }
            lc.PushTable(key.c_str());
            std::string name;
            // The group's name is read first because ReadGroupParams needs it to find the targets.
            // Both outcomes meet at the one PopTable below.
            bool read = lc.GetStdString("name", name);
            if (!read)
                Fail("Could not read name for target group.");
            else
                read = ReadGroupParams(lc, name);
            lc.PopTable();
            if (!read)
            {
                ok = Fail("Invalid target group parameter in configuration '%s'.", m_script);
                break;
            }
        }
        lc.PopTable();
        return ok;
    }

    // Returns false in every case, so a caller can report and fail in one statement. Text past
    // 1023 characters is cut. The format attribute counts from 2 because the hidden object pointer
    // is argument 1.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Report(m_messages, text);
        return false;
    }

private:
    const char* m_script;
    BurnerConfig& m_config;
    BurnMessageList* m_messages;
};

// Writes the form ReadParams reads. The key counts written parameters, not list positions: if the
// first of three is inherited, the other two become "1" and "2", with no gap.
void WriteParams(LuaConfig& lc, const BurnerConfig& config, BurnerConfig::TargetID id)
{
    u32 written = 0;
    for (const BurnerConfig::Param& param : *config.GetParamList(id))
    {
        if (param.inherited)
            continue;
        char key[16];
        snprintf(key, sizeof key, "%u", ++written);
        lc.PushTable(key);
        lc.SetString("1", param.name);
        lc.SetString("2", param.value);
        lc.PopTable();
    }
}

// Destination and plugin are left out, since they belong to the base script and ReadGroupParams
// does not read them.
void WriteTarget(LuaConfig& lc, const BurnerConfig& config, BurnerConfig::TargetID id)
{
    lc.SetString("target", config.GetTargetName(id));
    lc.PushTable("params");
    WriteParams(lc, config, id);
    lc.PopTable();
}

void WriteGroup(LuaConfig& lc, const BurnerConfig& config, const char* group)
{
    lc.SetString("name", group);
    lc.PushTable("targets");
    u32 written = 0;
    for (u32 t = 0; t < config.GetTargetCount(group); ++t)
    {
        const BurnerConfig::TargetID id = config.GetTargetID(t, group);
        // A target with nothing of its own is left out whole, and the numbering below skips it, so
        // the keys stay consecutive.
        if (config.IsTargetInherited(id))
            continue;
        char key[16];
        snprintf(key, sizeof key, "%u", ++written);
        lc.PushTable(key);
        WriteTarget(lc, config, id);
        lc.PopTable();
    }
    lc.PopTable();
}
} // namespace

// A file "a/b.tga" gives "a/b.tga.burn", and a folder gives the default script name inside it. The
// script itself need not exist, but the path must: for anything that is neither file nor folder
// the result is false and the text is empty.
bool ConfigLoad::GetBurnFilename(const char* path, std::string& out)
{
    out.clear();
    if (!path || !path[0])
        return false;
    std::string name = path;
    if (IsFile(name))
        name += ".burn";
    else if (IsFolder(name))
    {
        name = WithoutTrailingSeparator(name);
        name += SeparatorOf(name);
        name += k_DefaultBurnFilename;
    }
    else
        return false;
    // Path texts live in 260-character buffers: a longer one is refused.
    if (name.size() >= PathSize)
    {
        dbTracef("The burn script of '%.200s' does not fit in %u characters", path, PathSize);
        return false;
    }
    out = name;
    return true;
}

// Climbs from the start folder until one holds the named file, and gives back that folder, not the
// file's path. The stop folder is itself searched before the climb ends; with a null one the climb
// goes on to the root.
bool ConfigLoad::FindConfigFile(const char* name, const char* startFolder, const char* stopFolder,
                                std::string& found)
{
    found.clear();
    if (!name || !startFolder)
        return false;
    std::string folder = startFolder;
    // Path texts live in 260-character buffers: a longer folder is refused, not cut.
    if (folder.size() >= PathSize)
        return false;
    if (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    for (;;)
    {
        if (folder.empty())
            return false;
        // The root already ends in a separator, so a second one is not added.
        std::string candidate = folder;
        if (!IsSeparator(candidate.back()))
            candidate += SeparatorOf(folder);
        candidate += name;
        if (IsFile(candidate))
        {
            found = folder;
            return true;
        }
        if (stopFolder && SameFolder(folder, stopFolder))
            return false;
        // The climb is over when no separator is left, as in "C:", or when the folder is the
        // single character "/".
        const size_t cut = folder.find_last_of("\\/");
        if (cut == std::string::npos || folder.size() == 1)
            return false;
        // A separator at position 0 is kept, so "/a" leads to "/" and not to an empty text: the
        // root is searched too.
        folder = cut == 0 ? folder.substr(0, 1) : folder.substr(0, cut);
    }
}

// The chain runs from nearest to outermost. For "/p/g/a/b.tga" with the generic folder "/p/g" it
// can hold "b.tga.burn", then the default scripts of "/p/g/a" and "/p/g". Folders without a script
// are passed over, and a chain with no script at all is an error.
bool ConfigLoad::BuildChain(const char* path, std::string& genericFolder, std::vector<std::string>& chain,
                            std::string& error)
{
    chain.clear();
    std::string own;
    if (!GetBurnFilename(path, own))
    {
        StlExString::Format(error, "Unable to get burn filename for %s", path ? path : "");
        return false;
    }
    if (!FindGenericFolder(path, genericFolder, error))
        return false;
    const char* generic = genericFolder.c_str();
    if (IsFile(own))
        chain.push_back(own);
    // The search starts at the parent even for a folder, whose default script is already in the
    // chain as its own, so it is not added twice.
    std::string start = ParentOf(path);
    std::string found;
    while (!start.empty() && FindConfigFile(k_DefaultBurnFilename, start.c_str(), generic, found))
    {
        chain.push_back(found + SeparatorOf(found) + k_DefaultBurnFilename);
        // The climb has to end here. Starting again above the generic folder, FindConfigFile would
        // no longer meet its stop folder and would take in scripts from outside the project.
        if (SameFolder(found, generic))
            break;
        start = ParentOf(found);
        // The root is its own parent, and without this test its script would be added again
        // without end.
        if (start == found)
            break;
    }
    if (chain.empty())
    {
        StlExString::Format(error, "Filename [%s] does not have a burn configuration script.", path);
        return false;
    }
    return true;
}

// A failure can leave the configuration partly filled, because scripts are applied to it directly.
// The caller should use it only when the result is true.
bool ConfigLoad::Load(const char* path, BurnerConfig& config, BurnMessageList& messages)
{
    std::string genericFolder, error;
    std::vector<std::string> chain;
    if (!BuildChain(path, genericFolder, chain, error))
    {
        Burner::AddWarning(messages, Source, "%s", error.c_str());
        return false;
    }
    // The outermost script is the only one read for targets. It leaves the chain here so that its
    // parameters are not applied a second time below.
    const std::string top = chain.back();
    chain.pop_back();
    auto base = m_bases.find(genericFolder);
    if (base == m_bases.end())
    {
        BurnerConfig parsed;
        if (!ParseBase(top.c_str(), parsed, &messages))
        {
            Burner::AddWarning(messages, Source, "Unable to load default configuration %s.", top.c_str());
            return false;
        }
        // Stored only after a full parse, so a base that failed is tried again at the next load.
        base = m_bases.emplace(genericFolder, parsed).first;
    }
    // The nearer scripts are applied to the caller's copy, which keeps the cached base free of
    // their values.
    config = base->second;
    // Runs backwards through the chain, outermost first: with the file's own script at 0 and a
    // folder's at 1, the folder's is applied first and the file's can override it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!ParseParams(it->c_str(), config, &messages))
        {
            Burner::AddWarning(messages, Source, "Unable to load configuration %s.", it->c_str());
            return false;
        }
    std::string own;
    GetBurnFilename(path, own);
    // Without a script of its own the path gets all its values from above, so each is marked
    // inherited, including those the loads flagged as new.
    if (!IsFile(own) && !MarkAllInherited(config))
        return false;
    return true;
}

// Starts from an empty configuration and needs both "burn_version" and "burn_targets".
// "burn_params" may be absent.
bool ConfigLoad::ParseBase(const char* script, BurnerConfig& config, BurnMessageList* messages)
{
    config.Clear();
    LuaConfig lc("burn");
    Parser parser(script, config, messages);
    if (!RunScript(lc, script))
        return parser.Fail("Burner configuration '%s' not parsed.  Syntax Error?.", script);
    u32 version = 0;
    if (!lc.GetUnsigned("burn_version", version))
        return parser.Fail("Unable to find 'burn_version' in '%s'", script);
    config.SetVersion(version);
    if (!EnterTable(lc, "burn_targets"))
        return parser.Fail("Unable to find 'burn_data' in '%s'", script);
    bool ok = true;
    for (const auto& [key, type] : Entries(lc))
    {
        if (type != LuaConfig::TYPE_Table)
        {
            ok = parser.Fail("Invalid target group table '%s' in configuration '%s'.", key.c_str(), script);
            break;
        }
        lc.PushTable(key.c_str());
        const bool read = parser.ReadTargetGroup(lc);
        lc.PopTable();
        if (!read)
        {
            ok = parser.Fail("Invalid target group in configuration '%s'.", script);
            break;
        }
    }
    lc.PopTable();
    // The parameters come last because they are matched to targets by name, and they are not read
    // at all if a group failed.
    return ok && parser.ReadBurnParams(lc, false);
}

// Adds to the configuration it is given and does not clear it. "burn_params" is required here, and
// any targets or version in such a script are ignored.
bool ConfigLoad::ParseParams(const char* script, BurnerConfig& config, BurnMessageList* messages)
{
    LuaConfig lc("burn");
    Parser parser(script, config, messages);
    if (!RunScript(lc, script))
        return parser.Fail("Burner configuration '%s' not parsed.  Syntax Error?.", script);
    return parser.ReadBurnParams(lc, true);
}

bool ConfigLoad::MarkAllInherited(BurnerConfig& config)
{
    for (u32 g = 0; g < config.GetGroupCount(); ++g)
    {
        const char* group = config.GetGroupName(g);
        for (u32 t = 0; t < config.GetTargetCount(group); ++t)
        {
            const BurnerConfig::TargetID id = config.GetTargetID(t, group);
            // The list is copied because SetParam changes the configuration it belongs to during
            // the loop.
            const BurnerConfig::ParamList params = *config.GetParamList(id);
            for (BurnerConfig::Param param : params)
            {
                param.inherited = true;
                if (!config.SetParam(param, id))
                {
                    dbTracef("Unable to save corrected parameter %s to input config file.",
                             param.name.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

// A group without targets does not count against the result, and a configuration with no groups
// gives true, which Save takes as nothing to write.
bool ConfigLoad::IsAllInherited(const BurnerConfig& config)
{
    for (u32 g = 0; g < config.GetGroupCount(); ++g)
    {
        const char* group = config.GetGroupName(g);
        if (config.GetTargetCount(group) > 0 && !config.IsGroupInherited(group))
            return false;
    }
    return true;
}

// Sets the inherited flags anew by comparing each parent parameter with the value in the
// configuration, since values may have changed after loading. Parameters the parent lacks keep
// their flag. One that the parent has and the configuration lacks is a failure.
bool ConfigLoad::Validate(const char* path, BurnerConfig& config)
{
    std::string generic, error;
    if (!FindGenericFolder(path, generic, error))
    {
        dbTracef("%s", error.c_str());
        return false;
    }
    std::string parentFolder;
    // With no script above there is nothing to inherit from, and the flags stay as they are.
    if (!FindConfigFile(k_DefaultBurnFilename, ParentOf(path).c_str(), generic.c_str(), parentFolder))
        return true;
    BurnerConfig parent;
    BurnMessageList discarded;
    const std::string parentScript = parentFolder + SeparatorOf(parentFolder) + k_DefaultBurnFilename;
    // The script's own path is passed, so Load treats it as a file in the parent folder and takes
    // in that folder's default script along with those above it.
    if (!Load(parentScript.c_str(), parent, discarded))
    {
        dbTracef("Unable to load parent config %s for validation", parentScript.c_str());
        return false;
    }
    for (u32 g = 0; g < parent.GetGroupCount(); ++g)
    {
        const char* group = parent.GetGroupName(g);
        for (u32 t = 0; t < parent.GetTargetCount(group); ++t)
        {
            // The parent's target ID is used on the other configuration as well, which relies on
            // both having been built from the same base targets.
            const BurnerConfig::TargetID id = parent.GetTargetID(t, group);
            for (const BurnerConfig::Param& inherited : *parent.GetParamList(id))
            {
                BurnerConfig::Param param;
                if (!config.FindParam(inherited.name.c_str(), id, param))
                {
                    dbTracef("Unable to load the parameter %s from input config file.",
                             inherited.name.c_str());
                    return false;
                }
                // Case is ignored, as in loading: a parent's "High" and a value of "high" match,
                // and the parameter will not be written.
                param.inherited = strcasecmp(param.value.c_str(), inherited.value.c_str()) == 0;
                if (!config.SetParam(param, id))
                {
                    dbTracef("Unable to save corrected parameter %s to input config file.",
                             param.name.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

bool ConfigLoad::Save(RevControlAPI* revControl, s32 changelist, const char* path, BurnerConfig& config)
{
    std::string script;
    if (!GetBurnFilename(path, script))
    {
        dbTracef("Unable to get burn filename for %s", path ? path : "");
        return false;
    }
    // This must come before any decision below, since the flags it sets determine whether a script
    // is needed and what goes in it. They stay changed in the caller's configuration even if the
    // save then fails.
    if (!Validate(path, config))
    {
        dbChannelf('BURN', "Unable to validate burner configuration %s against its parent.", script.c_str());
        return false;
    }
    if (!revControl)
        return false;
    // The generic folder's own script is the project's base: a script of parameters alone would
    // replace its targets.
    std::string generic, error;
    if (FindGenericFolder(path, generic, error) && IsFolder(path) && SameFolder(path, generic))
    {
        dbChannelf('BURN', "Refusing to replace the base burn configuration %s", script.c_str());
        return false;
    }
    // Nothing differs from the parent, so the path needs no script and an existing one is removed,
    // from revision control first and then from disk.
    if (IsAllInherited(config))
    {
        switch (revControl->GetFileStatus(script.c_str()))
        {
        // A script open for edit is reverted first and then goes on to the delete of the next
        // case.
        case RevControlAPI::Status_OpenedForEdit:
            if (!revControl->RevertFile(script.c_str(), changelist, false))
            {
                dbChannelf('BURN', "Unable to revert %s in changelist %i", script.c_str(), changelist);
                return false;
            }
            [[fallthrough]];
        case RevControlAPI::Status_NotOpened:
            if (!revControl->DeleteFile(script.c_str(), changelist))
            {
                dbChannelf('BURN', "unable to open %s for delete in changelist %i", script.c_str(),
                           changelist);
                return false;
            }
            break;
        // A script that was only being added is reverted, with no delete to follow.
        case RevControlAPI::Status_OpenedForAdd:
            if (!revControl->RevertFile(script.c_str(), changelist, false))
            {
                dbChannelf('BURN', "Unable to revert %s in changelist %i", script.c_str(), changelist);
                return false;
            }
            break;
        default:
            break;
        }
        // The file can still be on disk after the steps above, for example when it was only being
        // added. Left there, it would be found again by the next load.
        if (IsFile(script) && OSFile::Delete(script.c_str()) != OSFile::Result_Done)
        {
            dbChannelf('BURN', "Unable to remove stale burn file %s", script.c_str());
            return false;
        }
        return true;
    }
    // The result of the sync is not checked; the open that follows decides whether the save goes
    // on.
    revControl->SyncFile(script.c_str(), 0);
    // A script already open in another changelist is accepted and written too, so the change does
    // not always end up in the changelist passed in.
    const int opened = revControl->OpenForEditOrAdd(script.c_str(), changelist);
    if (opened != RevControlAPI::Open_Opened && opened != RevControlAPI::Open_InOtherChangelist &&
        opened != RevControlAPI::Open_InThisChangelist)
    {
        dbTracef("Unable to open %s for add or edit", script.c_str());
        return false;
    }
    DiskFileStream stream;
    FilePathHDRaw::CreatePath(script.c_str());
    if (!stream.Open(script.c_str(), ByteStream::Mode_Write, false))
    {
        dbChannelf('BURN', "Burner configuration '%s' not opened for writing.", script.c_str());
        return false;
    }
    // Builds the table that ReadBurnParams reads, from the groups that have something of their
    // own. The keys count written groups: if the first of three is inherited, the others become
    // "1" and "2".
    LuaConfig lc("burn");
    lc.PushTable("burn_params");
    u32 written = 0;
    for (u32 g = 0; g < config.GetGroupCount(); ++g)
    {
        const char* group = config.GetGroupName(g);
        if (config.IsGroupInherited(group))
            continue;
        char key[16];
        snprintf(key, sizeof key, "%u", ++written);
        lc.PushTable(key);
        WriteGroup(lc, config, group);
        lc.PopTable();
    }
    lc.PopTable();
    if (!LuaConfigSave::SaveFieldToStream(&lc, "burn_params", true, true, stream))
    {
        dbChannelf('BURN', "Burner configuration '%s' not written.", script.c_str());
        return false;
    }
    return true;
}

// Gives the latest modification time in the whole chain, so an edit to a parent folder's script or
// the base counts as much as one to the path's own. On failure the time is 0.
bool ConfigLoad::GetNewestTime(const char* path, u32& time)
{
    time = 0;
    std::string genericFolder, error;
    std::vector<std::string> chain;
    if (!BuildChain(path, genericFolder, chain, error))
    {
        dbTracef("%s", error.c_str());
        return false;
    }
    for (const std::string& script : chain)
        time = std::max(time, OSFile::GetModifiedTime(script.c_str()));
    return true;
}
