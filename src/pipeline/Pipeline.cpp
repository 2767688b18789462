#include "pipeline/Pipeline.h"

#include "core/CaseFold.h"
#include "core/CrashHandler.h"
#include "core/Debug.h"
#include "core/FastString.h"
#include "core/LocaleNumbers.h"
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/StlExString.h"
#include "filesystem/ConfigFile.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

Pipeline* Pipeline::s_instance = nullptr;

namespace
{
constexpr const char* kAliases[Pipeline::FolderKindCount] = {
    "DATASRC", "DATASRCSHARED", "", "INTERM", "GENERIC", "DATA", "LOCALE", "PREVIEW", "AttrLoc"};
// Keys of a project section in reading order, with the folder kind each fills (-1: the parent).
constexpr std::pair<const char*, int> kProjectKeys[] = {
    {"DataSource", Pipeline::DataSource},   {"DataSourceShared", Pipeline::DataSourceShared},
    {"DataBurn", Pipeline::DataBurn},       {"DataIntermediate", Pipeline::DataIntermediate},
    {"DataGeneric", Pipeline::DataGeneric}, {"DataFinal", Pipeline::DataFinal},
    {"DataPreview", Pipeline::DataPreview}, {"LocaleFolder", Pipeline::LocaleFolder},
    {"AttrLoc", Pipeline::AttrLoc},         {"Parent", -1},
};
// The key that names a folder kind ("DataGeneric").
const char* KeyOf(Pipeline::FolderKind kind)
{
    for (const auto& [name, keyKind] : kProjectKeys)
        if (keyKind == kind)
            return name;
    return "";
}
constexpr char kProjectPrefix[] = "project:";
// The priority of a mapper's first source; the next ones count down from it.
constexpr size_t kFirstPriority = 200;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A name as people write it ("generic/", "./generic", "..\\generic", "a//b") in one form: '/'
// between names, no "." or ".." steps and no separator at the end, so that names compare and join
// by their text. A drive stays in front of the path it roots.
std::string NormalForm(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const size_t driveLength = folder.size() >= 2 && std::isalpha(u8(folder[0])) && folder[1] == ':' ? 2 : 0;
    const std::string path = folder.substr(driveLength);
    std::string normal =
        path.empty() ? path : std::filesystem::path(path).lexically_normal().generic_string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return folder.substr(0, driveLength) + normal;
}

std::string ExecutablePath()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The folder of a path with its separator ("/src/" of "/src/pipeline.ini").
std::string FolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The file system's own form of a folder: a rooted Linux folder gets a drive (which stands for the
// drive root) and backslashes; a folder that already has a drive keeps it.
bool CopyOut(const std::string& value, char* out, u32 size)
{
    if (!out || size == 0)
        return false;
    out[0] = '\0';
    if (value.size() >= size)
        return false;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}
} // namespace

Pipeline::Mapper::SharedData::~SharedData()
{
    if (!mapped)
        return;
    for (const Mapping& m : mappings)
        FilePath::RemoveAlias(aliasName.c_str(), m.id.c_str());
}

namespace
{
std::string s_loadError;

int LoadFailure(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int LoadFailure(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    s_loadError.clear();
    // One line: the names and values from the file in it shown escaped.
    StlExString::AppendFormatShownV(s_loadError, format, args);
    va_end(args);
    return code;
}
} // namespace

namespace
{
bool IsProjectSection(const std::string& name)
{
    return strncasecmp(name.c_str(), kProjectPrefix, sizeof(kProjectPrefix) - 1) == 0;
}

// A section given twice in one file is its first copy: the keys only its later copies gave, in
// one set however many copies there are. Said once a process for the section, however many copies
// it has, since every command and name conversion loads the file again.
std::set<std::string> LaterCopiesKeys(const std::string& iniPath,
                                      std::span<const ConfigFile::RepeatedSection* const> repeats, bool say)
{
    std::set<std::string> alone;
    for (const ConfigFile::RepeatedSection* repeat : repeats)
        alone.insert(repeat->keys.begin(), repeat->keys.end());
    if (!say || repeats.empty())
        return alone;
    const std::string section = "PIPELINE -- '" + iniPath + "' gives the section [" + repeats[0]->name + "] ";
    const std::string line = std::to_string(repeats[0]->line);
    const std::string text = repeats.size() == 1
                                 ? section + "twice: the second copy, at line " + line + ", is ignored"
                                 : section + std::to_string(repeats.size() + 1) + " times: the " +
                                       std::to_string(repeats.size()) +
                                       " copies after the first, from line " + line + ", are ignored";
    static std::mutex said;
    static std::set<std::string> saidFor;
    const std::lock_guard lock(said);
    if (saidFor.insert(text).second)
        dbWarningf("%s", text.c_str());
    return alone;
}

// A project section as ConfigFile read it, less the keys its later copies alone gave: read where
// it stands, not copied (a file may hold very many).
struct ProjectSection
{
    const std::string* name;
    const ConfigFile::Section* keys;
    std::set<std::string> dropped;

    const std::string* Find(const std::string& lowerKey) const
    {
        const auto found = keys->find(lowerKey);
        return found == keys->end() || dropped.count(lowerKey) ? nullptr : &found->second;
    }
};

// The keys of other sections that name a folder, checked as the project folders are.
constexpr std::pair<const char*, const char*> kFolderKeys[] = {
    {"global", "ToolsData"}, {"burner", "burnerPath"}, {"bugreport", "ExePath"}};

// Empty unless the value holds a NUL byte, which would end it early for every reader of it as a
// C string (a folder cut to another folder, a port to another port); then the message that
// refuses the file, naming the key, its section and line.
std::string HoldsNul(const ConfigFile& config, const std::string& iniPath, const std::string& value,
                     const char* key, const std::string& section)
{
    if (value.find('\0') == std::string::npos)
        return std::string();
    u32 line = 0;
    for (const ConfigFile::ValueWithNul& nul : config.GetValuesWithNul())
        if (nul.section == section && strcasecmp(nul.key.c_str(), key) == 0)
            line = nul.line;
    return "'" + iniPath + "': the value of '" + key + "' in [" + section + "] at line " +
           std::to_string(line) + " holds a NUL byte";
}

// The source id of a project's extra folder (from 0) as its mapper maps it.
std::string ExtraId(const std::string& project, size_t extra)
{
    std::string id;
    StlExString::Format(id, "%s-extra-%02d", project.c_str(), int(extra + 1));
    return id;
}

// A folder no longer than any path the system takes is quoted whole; a longer one names nothing,
// and its start says which value it is.
constexpr size_t kLongestQuoted = PATH_MAX;

// The start of a text too long to quote whole, cut at the end of a character, and "…".
std::string QuotedStart(const std::string& text, size_t longest)
{
    if (text.size() <= longest)
        return text;
    size_t kept = longest;
    while (kept > 0 && (u8(text[kept]) & 0xC0) == 0x80)
        --kept;
    return text.substr(0, kept) + "\xE2\x80\xA6";
}
} // namespace

const std::string& Pipeline::GetLoadError()
{
    return s_loadError;
}

int Pipeline::Initialise(const char* moduleFileName, bool sayRepeats)
{
    s_loadError.clear();
    if (!dbVerify(s_instance == nullptr))
        return 2;
    std::string folder = FolderOf(FullName(moduleFileName ? std::string(moduleFileName) : ExecutablePath()));
    while (!folder.empty() && IsSeparator(folder.back()))
        folder.pop_back();
    std::string iniPath;
    for (;;)
    {
        std::error_code ec;
        const std::string candidate = folder + "/pipeline.ini";
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
        {
            iniPath = candidate;
            break;
        }
        const size_t cut = folder.find_last_of("/\\");
        if (cut == std::string::npos)
            return 1;
        folder.erase(cut);
    }

    ConfigFile config;
    if (!config.Load(iniPath.c_str()) && config.GetUnreadEncoding())
        return LoadFailure(2, "'%s' is saved as %s; it is read as UTF-8 or ASCII: save it as UTF-8",
                           iniPath.c_str(), config.GetUnreadEncoding());
    if (!config.IsLoaded())
        return LoadFailure(2, "'%s' could not be read%s", iniPath.c_str(),
                           OSFile::GetLastErrorSuffix().c_str());
    if (config.GetNumSections() == 0)
        return LoadFailure(2, "'%s' holds no section", iniPath.c_str());
    std::unique_ptr<Pipeline> pipeline(new Pipeline);
    pipeline->m_iniPath = iniPath;
    // One pass over the sections and their keys, and over the repeated headers, sorted into the
    // sections' order (by name, each name's in file order) and walked beside them. The project
    // sections are read apart from the others, never taken out of one list (each removal would
    // move the rest).
    std::vector<const ConfigFile::RepeatedSection*> repeats;
    repeats.reserve(config.GetRepeatedSections().size());
    for (const ConfigFile::RepeatedSection& repeat : config.GetRepeatedSections())
        repeats.push_back(&repeat);
    std::stable_sort(repeats.begin(), repeats.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    auto nextRepeat = repeats.begin();
    std::vector<ProjectSection> projectSections;
    for (const auto& [name, keys] : config.GetSections())
    {
        std::set<std::string> dropped;
        const auto firstRepeat = nextRepeat;
        while (nextRepeat != repeats.end() && (*nextRepeat)->name == name)
            ++nextRepeat;
        if (firstRepeat != nextRepeat)
            dropped = LaterCopiesKeys(iniPath, {firstRepeat, nextRepeat}, sayRepeats);
        if (IsProjectSection(name))
        {
            projectSections.push_back({&name, &keys, std::move(dropped)});
            continue;
        }
        Section section;
        section.name = name;
        for (const auto& value : keys)
            if (!dropped.count(value.first))
                section.values.push_back(value);
        pipeline->m_sections.push_back(std::move(section));
    }
    // Read whole by every reader of it: refused where a NUL would cut it.
    if (const std::string* port = pipeline->FindValue("p4", "RevControlPort"))
        if (const std::string nul = HoldsNul(config, iniPath, *port, "RevControlPort", "p4"); !nul.empty())
            return LoadFailure(3, "%s", nul.c_str());
    for (const auto& [sectionName, key] : kFolderKeys)
        if (const std::string* value = pipeline->FindValue(sectionName, key))
        {
            std::string refused = HoldsNul(config, iniPath, *value, key, sectionName);
            if (refused.empty())
                refused = pipeline->FolderTooLong(pipeline->Absolute(*value), key, sectionName);
            if (!refused.empty())
                return LoadFailure(3, "%s", refused.c_str());
        }

    pipeline->m_projects.reserve(projectSections.size());
    // The keys as ConfigFile keeps them, in lower case.
    static const auto lower = [](const char* key)
    {
        std::string text = key;
        for (char& c : text)
            c = char(std::tolower(u8(c)));
        return text;
    };
    static const std::string kDescription = lower("Description"), kDataExtra = lower("DataExtra");
    static const std::vector<std::string> kLowerKeys = []
    {
        std::vector<std::string> keys;
        for (const auto& [key, kind] : kProjectKeys)
            keys.push_back(lower(key));
        return keys;
    }();
    for (const ProjectSection& section : projectSections)
    {
        Project project;
        project.name = section.name->substr(sizeof(kProjectPrefix) - 1);
        // Its name is the id of its folders' sources: never empty, and whole as a C string.
        if (project.name.empty())
            return LoadFailure(3, "'%s': the section [%s] at line %u names no project", iniPath.c_str(),
                               section.name->c_str(), config.GetLine(*section.name));
        if (project.name.find('\0') != std::string::npos)
            return LoadFailure(3, "'%s': the name of the project in [%s] at line %u holds a NUL byte",
                               iniPath.c_str(), NameWithEscapes(*section.name).c_str(),
                               config.GetLine(*section.name));
        if (const std::string* d = section.Find(kDescription))
            project.description = *d;
        for (size_t k = 0; k < std::size(kProjectKeys); ++k)
        {
            const auto& [key, kind] = kProjectKeys[k];
            const std::string* value = section.Find(kLowerKeys[k]);
            if (!value)
                return LoadFailure(3, "'%s' lacks the key '%s' in [%s]", iniPath.c_str(), key,
                                   section.name->c_str());
            const bool folder = kind >= 0 && kind != AttrLoc;
            if (!folder && value->size() >= 260)
                return LoadFailure(3, "'%s': the value of '%s' in [%s] has 260 or more characters",
                                   iniPath.c_str(), key, section.name->c_str());
            if (!folder)
            {
                (kind < 0 ? project.parent : project.folders[kind]) = *value;
                continue;
            }
            std::string refused = HoldsNul(config, iniPath, *value, key, *section.name);
            if (refused.empty())
            {
                project.folders[kind] = pipeline->Absolute(*value);
                refused = pipeline->FolderTooLong(project.folders[kind], key, *section.name);
            }
            if (!refused.empty())
                return LoadFailure(3, "%s", refused.c_str());
        }
        if (const std::string* extra = section.Find(kDataExtra))
        {
            if (const std::string nul = HoldsNul(config, iniPath, *extra, "DataExtra", *section.name);
                !nul.empty())
                return LoadFailure(3, "%s", nul.c_str());
            size_t pos = 0;
            while ((pos = extra->find_first_not_of("; ", pos)) != std::string::npos)
            {
                const size_t end = extra->find_first_of("; ", pos);
                std::string folder = pipeline->Absolute(extra->substr(pos, end - pos));
                if (const std::string tooLong = pipeline->FolderTooLong(folder, "DataExtra", *section.name);
                    !tooLong.empty())
                    return LoadFailure(3, "%s", tooLong.c_str());
                project.extraFolders.push_back(std::move(folder));
                pos = end;
            }
        }
        pipeline->m_projects.push_back(std::move(project));
    }
    if (pipeline->m_projects.empty())
        return LoadFailure(3, "'%s' holds no project section ([project:name])", iniPath.c_str());
    pipeline->IndexProjects();
    if (const std::string loop = pipeline->ParentLoop(config); !loop.empty())
        return LoadFailure(3, "%s", loop.c_str());
    if (const std::string clash = pipeline->ExtraIdClash(config); !clash.empty())
        return LoadFailure(3, "%s", clash.c_str());
    s_instance = pipeline.release();
    // The report tool's folder (or the tool itself), spelt as on disk: a crash looks for no other
    // spelling of it.
    char bugReport[260];
    if (s_instance->GetPath("bugreport", "ExePath", bugReport, sizeof(bugReport)))
        dbSetBugReportPath(OSFile::ToNativePath(bugReport).c_str());
    return 0;
}

std::string Pipeline::SystemFolder(const std::string& folder)
{
    std::string out = (!folder.empty() && folder[0] == '/') ? "c:" + folder : folder;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

void Pipeline::Shutdown()
{
    if (!dbVerify(s_instance != NULL))
        return;
    delete s_instance;
    s_instance = nullptr;
}

Pipeline& Pipeline::Instance()
{
    dbAssert(s_instance != NULL);
    return *s_instance;
}

namespace
{
bool HasDrive(const std::string& name)
{
    return name.size() >= 2 && std::isalpha(u8(name[0])) && name[1] == ':';
}
} // namespace

std::string Pipeline::FullName(const std::string& name)
{
    // Folded as the tools' length rule folds it, so that a name is measured as it is used.
    return HasDrive(name) ? NormalForm(name) : FullNameForLength(name);
}

std::string Pipeline::UsableName(const std::string& name, std::string& why)
{
    const std::string full = UsableTakenName(name, why);
    return HasDrive(name) && why.empty() ? NormalForm(name) : full;
}

std::string Pipeline::UsableOneFileName(const std::string& name, std::string& why)
{
    const std::string full = UsableName(name, why);
    if (why.empty())
        why = OSFile::WhyNotOneFile(full);
    return full;
}

std::string Pipeline::Absolute(const std::string& value) const
{
    if (HasDrive(value))
        return NormalForm(value);
    // Its ".." steps are taken as the system takes them, through a link from where it leads.
    if (m_iniFolder.empty())
    {
        m_iniFolder = FolderOf(m_iniPath);
        while (m_iniFolder.size() > 1 && m_iniFolder.back() == '/')
            m_iniFolder.pop_back();
    }
    return FullNameIn(m_iniFolder, value);
}

std::string Pipeline::FolderTooLong(const std::string& folder, const char* key,
                                    const std::string& section) const
{
    if (folder.size() + 1 <= kLongestFolder)
        return std::string();
    return "'" + m_iniPath + "': the folder '" + QuotedStart(folder, kLongestQuoted) + "' of '" + key +
           "' in [" + section + "] is too long (" + std::to_string(folder.size() + 1) +
           " bytes as a full folder with its separator, at most " + std::to_string(kLongestFolder) + ")";
}

const std::string* Pipeline::FindValue(const char* section, const char* key) const
{
    if (!section || !key)
        return nullptr;
    for (const Section& s : m_sections)
        if (strcasecmp(s.name.c_str(), section) == 0)
            for (const auto& [k, v] : s.values)
                if (strcasecmp(k.c_str(), key) == 0)
                    return &v;
    return nullptr;
}

bool Pipeline::GetValue(const char* section, const char* key, char* out, u32 size) const
{
    const std::string* value = FindValue(section, key);
    if (out && size)
        out[0] = '\0';
    return value && CopyOut(*value, out, size);
}

bool Pipeline::NamesServer() const
{
    std::string port;
    return GetServerPort(port) && port.find_first_not_of(" \t") != std::string::npos;
}

bool Pipeline::GetServerPort(std::string& port) const
{
    const std::string* value = FindValue("p4", "RevControlPort");
    port = value ? *value : std::string();
    return value != nullptr;
}

bool Pipeline::GetValueFloat(const char* section, const char* key, f32& out) const
{
    out = 0.0f;
    char text[256];
    if (!GetValue(section, key, text, sizeof(text)))
        return false;
    char* end = nullptr;
    const f64 value = LocaleStrToDouble(text, &end);
    if (end == text || *end != '\0')
        return false;
    out = f32(value);
    return true;
}

bool Pipeline::GetValueBool(const char* section, const char* key, bool& out) const
{
    out = false;
    const std::string* value = FindValue(section, key);
    if (!value)
        return false;
    for (const char* yes : {"true", "yes", "1"})
        if (strcasecmp(value->c_str(), yes) == 0)
            return out = true;
    for (const char* no : {"false", "no", "0"})
        if (strcasecmp(value->c_str(), no) == 0)
            return true;
    return false;
}

bool Pipeline::GetPath(const char* section, const char* key, char* out, u32 size) const
{
    if (out && size)
        out[0] = '\0';
    const std::string* value = FindValue(section, key);
    if (!value || value->size() >= 260 || !out || !size)
        return false;
    StlEx::StrNCopy(out, Absolute(*value).c_str(), size);
    return true;
}

const char* Pipeline::GetSectionName(u32 index) const
{
    return dbVerify(index < m_sections.size()) ? m_sections[index].name.c_str() : nullptr;
}

const char* Pipeline::GetProjectName(u32 index) const
{
    return dbVerify(index < m_projects.size()) ? m_projects[index].name.c_str() : nullptr;
}

namespace
{
// A project name as its index keeps it: projects are named without regard to ASCII case.
std::string NameKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        c = FastString::ToLower(c);
    return key;
}
} // namespace

void Pipeline::IndexProjects()
{
    m_projectsByName.clear();
    m_projectsByName.reserve(m_projects.size());
    // Of two projects of one name, the one first in order, as a search from the front finds it.
    for (size_t i = 0; i < m_projects.size(); ++i)
        m_projectsByName.emplace(NameKey(m_projects[i].name), i);
    m_parents.assign(m_projects.size(), kNoParent);
    for (size_t i = 0; i < m_projects.size(); ++i)
        if (!m_projects[i].parent.empty())
            if (const Project* parent = FindProjectByName(m_projects[i].parent.c_str()))
                m_parents[i] = size_t(parent - m_projects.data());
}

const Pipeline::Project* Pipeline::FindProjectByName(const char* name) const
{
    if (!name)
        return nullptr;
    const auto found = m_projectsByName.find(NameKey(name));
    return found == m_projectsByName.end() ? nullptr : &m_projects[found->second];
}

const Pipeline::Project* Pipeline::ParentOf(const Project& project) const
{
    const size_t parent = m_parents[size_t(&project - m_projects.data())];
    return parent == kNoParent ? nullptr : &m_projects[parent];
}

bool Pipeline::HasProject(const char* name) const
{
    return FindProjectByName(name) != nullptr;
}

const char* Pipeline::GetProjectDescription(const char* name) const
{
    const Project* p = FindProjectByName(name);
    return dbVerify(p) ? p->description.c_str() : nullptr;
}

const char* Pipeline::GetParentProject(const char* name) const
{
    const Project* p = FindProjectByName(name);
    return dbVerify(p) ? p->parent.c_str() : nullptr;
}

const char* Pipeline::GetProjectFolder(const char* name, FolderKind kind) const
{
    const Project* p = FindProjectByName(name);
    if (!dbVerify(p) || !dbVerify(kind >= 0 && kind < FolderKindCount))
        return nullptr;
    return p->folders[kind].c_str();
}

namespace
{
// Both separators as one.
std::string Slashed(std::string_view text)
{
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

// How many bytes of name spell folder, when folder is the name or one of its leading folders
// without regard to letter case; else 0. The folded forms are compared, as a letter and its other
// case may differ in length (ı and I, K and the Kelvin sign).
size_t HeldLength(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return 0;
    const std::string lead = CaseFold::Folded(Slashed(folder));
    if (CaseFold::Folded(Slashed(name)).compare(0, lead.size(), lead) != 0)
        return 0;
    for (size_t length = 1; length <= name.size(); ++length)
        if ((length == name.size() || IsSeparator(name[length]) || lead == "/") &&
            CaseFold::Folded(Slashed(std::string_view(name).substr(0, length))) == lead)
            return length;
    return 0;
}

bool HoldsName(const std::string& folder, const std::string& name)
{
    return HeldLength(folder, name) != 0;
}
} // namespace

namespace
{
using FolderLeads = std::unordered_map<std::string, std::optional<std::string>>;

// Where a name with more after it, or a folder, leads: realpath's answer (empty for the root), or
// nothing when it does not resolve. With known, each name is asked once.
std::optional<std::string> FolderLead(const std::string& head, FolderLeads* known)
{
    if (known)
        if (const auto found = known->find(head); found != known->end())
            return found->second;
    char resolved[PATH_MAX];
    std::optional<std::string> lead;
    if (::realpath(head.c_str(), resolved))
        lead = std::strcmp(resolved, "/") == 0 ? std::string() : std::string(resolved);
    if (known)
        known->emplace(head, lead);
    return lead;
}

// Where a name leads taken as a folder with rest after it: resolved whatever it is, or, where it is
// not there, where its longest leading part that is there leads, followed by the rest as spelt.
std::string Climb(std::string head, std::string rest, FolderLeads* known)
{
    for (;;)
    {
        if (const std::optional<std::string> lead = FolderLead(head, known))
            return lead->empty() && rest.empty() ? std::string("/") : NormalForm(*lead + rest);
        const size_t cut = head.find_last_of('/');
        if (cut == std::string::npos || head == "/")
            return NormalForm(head + rest);
        rest = head.substr(cut) + rest;
        head = cut == 0 ? std::string("/") : head.substr(0, cut);
    }
}

// The name as the disk source finds it (without regard to letter case), and whether it is a folder.
std::string NativeName(const std::string& fullName, bool& folder)
{
    // A rooted name in the one form that is there as spelt is its own native name.
    struct stat st;
    bool there = fullName[0] == '/' && NormalForm(fullName) == fullName && ::stat(fullName.c_str(), &st) == 0;
    const std::string native = there ? fullName : OSFile::ToNativePath(fullName.c_str());
    if (!there)
        there = ::stat(native.c_str(), &st) == 0;
    folder = there && S_ISDIR(st.st_mode);
    return native;
}

std::string LeadsOnDisk(const std::string& fullName, FolderLeads* known)
{
    if (fullName.empty())
        return fullName;
    bool folder = false;
    const std::string native = NativeName(fullName, folder);
    // The name itself only when it is a folder; its folders whatever they are.
    if (folder)
        return Climb(native, std::string(), known);
    const size_t cut = native.find_last_of('/');
    if (cut == std::string::npos || native == "/")
        return NormalForm(native);
    return Climb(cut == 0 ? std::string("/") : native.substr(0, cut), native.substr(cut), known);
}

// Whether the folder inner is set inside outer, as written and on disk alike: no link on the way
// from one to the other.
bool SetInside(const std::string& outer, const std::string& outerOnDisk, const std::string& inner,
               const std::string& innerOnDisk)
{
    const size_t written = HeldLength(outer, inner);
    const size_t onDisk = HeldLength(outerOnDisk, innerOnDisk);
    return written && onDisk && CaseFold::Equal(inner.substr(written), innerOnDisk.substr(onDisk));
}
} // namespace

std::string Pipeline::OnDisk(const std::string& fullName)
{
    return LeadsOnDisk(fullName, nullptr);
}

std::string Pipeline::LeadsTo(const std::string& fullName) const
{
    return LeadsOnDisk(fullName, &m_folderLeads);
}

std::string Pipeline::WriteLeadsTo(const std::string& fullName) const
{
    const std::string full = FullName(fullName);
    const size_t cut = full.find_last_of('/');
    if (full.empty() || cut == std::string::npos || cut == 0)
        return LeadsTo(full);
    const std::string folder = full.substr(0, cut);
    auto known = m_writeFolders.find(folder);
    if (known == m_writeFolders.end())
    {
        bool isFolder = false;
        known =
            m_writeFolders.emplace(folder, Climb(NativeName(folder, isFolder), std::string(), &m_folderLeads))
                .first;
    }
    return (known->second == "/" ? std::string() : known->second) + full.substr(cut);
}

const std::string& Pipeline::FolderOnDisk(const Project& project, FolderKind kind) const
{
    if (m_foldersOnDisk.empty())
        m_foldersOnDisk.resize(m_projects.size() * FolderKindCount + 1);
    const size_t index = size_t(&project - m_projects.data()) * FolderKindCount + size_t(kind);
    std::string& known = m_foldersOnDisk[index];
    if (known.empty() && !project.folders[kind].empty())
        known = LeadsTo(project.folders[kind]);
    return known;
}

size_t Pipeline::FolderPrefix(const std::string& full, const std::string& disk, const Project& project,
                              FolderKind kind) const
{
    const std::string& folder = project.folders[kind];
    if (folder.empty())
        return 0;
    const std::string& folderOnDisk = FolderOnDisk(project, kind);
    if (!HoldsName(folderOnDisk, disk))
        return 0;
    if (const size_t length = HeldLength(folder, full))
        return length;
    if (const size_t length = HeldLength(folderOnDisk, full))
        return length;
    // Spelt through a link to the folder or to a folder above it (a tree reached through a linked
    // folder): the leading part that leads to the folder itself.
    for (size_t at = full.find('/', 1);; at = full.find('/', at + 1))
    {
        const std::string lead = full.substr(0, at);
        const std::string leadOnDisk = LeadsTo(lead);
        if (leadOnDisk.size() == folderOnDisk.size() && HoldsName(folderOnDisk, leadOnDisk))
            return lead.size();
        if (at == std::string::npos)
            return 0;
    }
}

std::string Pipeline::RefusedWrite(const std::string& fullName, const char* project, FolderKind kind) const
{
    const Project* p = FindProjectByName(project);
    const std::string full = FullName(fullName);
    if (!p || kind < 0 || kind >= FolderKindCount)
        return "'" + NameWithEscapes(full) + "' is in no project's folder";
    const std::string disk = WriteLeadsTo(full);
    // One line of names from the disk and pipeline.ini: shown escaped.
    const std::string leads =
        "'" + NameWithEscapes(full) + "' leads to '" + NameWithEscapes(disk) + "' on disk, ";
    const std::string& folder = p->folders[kind];
    const std::string& folderOnDisk = FolderOnDisk(*p, kind);
    const size_t prefix = FolderPrefix(full, disk, *p, kind);
    if (!prefix)
        return leads + "outside the folder " + KeyOf(kind) + " of project '" + NameWithEscapes(p->name) +
               "' ('" + NameWithEscapes(folder) + "')";
    for (const Project& q : m_projects)
    {
        const std::string& source = q.folders[DataSource];
        const std::string& sourceOnDisk = FolderOnDisk(q, DataSource);
        if (source.empty() || !HoldsName(sourceOnDisk, disk))
            continue;
        // Written into the source folder only as the folders are set: this kind's folder inside
        // it, or it inside this kind's folder and no link on the way down to the file.
        if (SetInside(source, sourceOnDisk, folder, folderOnDisk) ||
            (SetInside(folder, folderOnDisk, source, sourceOnDisk) &&
             CaseFold::Equal(full.substr(prefix), disk.substr(HeldLength(folderOnDisk, disk)))))
            continue;
        return leads + "through a link into the folder DataSource of project '" + NameWithEscapes(q.name) +
               "' ('" + NameWithEscapes(source) + "')";
    }
    return std::string();
}

const char* Pipeline::FindProject(const char* fullPath, FolderKind kind) const
{
    std::string place;
    return FindProject(fullPath, kind, place);
}

const char* Pipeline::FindProject(const char* fullPath, FolderKind kind, std::string& place) const
{
    place.clear();
    if (!fullPath || !*fullPath || kind < 0 || kind >= FolderKindCount)
        return nullptr;
    const std::string full = FullName(fullPath);
    const std::string disk = LeadsTo(full);
    for (const Project& p : m_projects)
        if (const size_t prefix = FolderPrefix(full, disk, p, kind))
        {
            place = full.substr(prefix);
            return p.name.c_str();
        }
    return nullptr;
}

std::string Pipeline::PlaceIn(const char* fullPath, const char* project, FolderKind kind) const
{
    const Project* p = FindProjectByName(project);
    if (!fullPath || !p || kind < 0 || kind >= FolderKindCount)
        return std::string();
    const std::string full = FullName(fullPath);
    const size_t prefix = FolderPrefix(full, LeadsTo(full), *p, kind);
    return prefix ? full.substr(prefix) : std::string();
}

std::string Pipeline::DescribeOverlap(const char* fullPath, FolderKind kind) const
{
    if (!fullPath || !*fullPath || kind < 0 || kind >= FolderKindCount || m_projects.size() < 2)
        return std::string();
    const std::string full = FullName(fullPath);
    const std::string disk = LeadsTo(full);
    std::vector<const Project*> holders;
    for (const Project& p : m_projects)
        if (FolderPrefix(full, disk, p, kind))
            holders.push_back(&p);
    if (holders.size() < 2)
        return std::string();
    std::string text = "'" + full + "' lies in the " + KeyOf(kind) + " folders of " +
                       std::to_string(holders.size()) + " projects:";
    for (size_t i = 0; i < holders.size(); ++i)
        text +=
            std::string(i ? "," : "") + " '" + holders[i]->name + "' ('" + holders[i]->folders[kind] + "')";
    // One line of names from pipeline.ini and the disk: shown escaped.
    return NameWithEscapes(text + "; it belongs to the first by name, '" + holders[0]->name + "'.");
}

std::string Pipeline::ParentLoop(const ConfigFile& config) const
{
    // Walked from each project in turn; a walk stops at a project an earlier walk went through.
    enum : u8
    {
        NotWalked,
        OnThisWalk,
        Walked
    };
    std::vector<u8> state(m_projects.size(), NotWalked);
    for (size_t start = 0; start < m_projects.size(); ++start)
    {
        std::vector<size_t> walk;
        size_t at = start;
        for (; at != kNoParent && state[at] == NotWalked; at = m_parents[at])
        {
            state[at] = OnThisWalk;
            walk.push_back(at);
        }
        if (at != kNoParent && state[at] == OnThisWalk)
        {
            const auto first = std::find(walk.begin(), walk.end(), at);
            const auto where = [&](size_t i)
            {
                return "'Parent' in [" + std::string(kProjectPrefix) + m_projects[i].name + "] at line " +
                       std::to_string(config.GetLine(kProjectPrefix + m_projects[i].name, "parent"));
            };
            if (walk.end() - first == 1)
                return "'" + m_iniPath + "': project '" + m_projects[at].name + "' is its own parent (" +
                       where(at) + ")";
            std::string names, links;
            for (auto i = first; i != walk.end(); ++i)
            {
                names += (i == first ? "'" : ", '") + m_projects[*i].name + "'";
                links += (i == first ? "" : ", ") + where(*i) + " names '" + m_projects[*i].parent + "'";
            }
            return "'" + m_iniPath + "': the projects " + names +
                   " are parents of each other in a loop: " + links;
        }
        for (const size_t i : walk)
            state[i] = Walked;
    }
    return std::string();
}

std::string Pipeline::ExtraIdClash(const ConfigFile& config) const
{
    static constexpr std::string_view kExtra = "-extra-";
    // The projects numbered in the order a walk down from the chains' tops meets them (there is no
    // loop by now), each with the end of its descendants' numbers: whether one is above another is
    // then one comparison, however long the chain.
    const size_t count = m_projects.size();
    std::vector<size_t> firstChild(count + 1, 0), children(count);
    for (const size_t parent : m_parents)
        if (parent != kNoParent)
            ++firstChild[parent + 1];
    for (size_t i = 0; i < count; ++i)
        firstChild[i + 1] += firstChild[i];
    std::vector<size_t> filled(firstChild.begin(), firstChild.end() - 1);
    for (size_t i = 0; i < count; ++i)
        if (m_parents[i] != kNoParent)
            children[filled[m_parents[i]]++] = i;
    std::vector<size_t> enter(count, 0), leave(count, 0);
    size_t clock = 0;
    std::vector<std::pair<size_t, size_t>> down; // a project and its next child to enter
    down.reserve(count);
    for (size_t top = 0; top < count; ++top)
    {
        if (m_parents[top] != kNoParent)
            continue;
        enter[top] = clock++;
        down.push_back({top, firstChild[top]});
        while (!down.empty())
        {
            auto& [at, next] = down.back();
            if (next == firstChild[at + 1])
            {
                leave[at] = clock;
                down.pop_back();
                continue;
            }
            const size_t child = children[next++];
            enter[child] = clock++;
            down.push_back({child, firstChild[child]});
        }
    }
    const auto isAncestor = [&](const Project* older, const Project* younger)
    {
        const size_t o = size_t(older - m_projects.data()), y = size_t(younger - m_projects.data());
        return enter[o] < enter[y] && enter[y] < leave[o];
    };
    for (const Project& named : m_projects)
    {
        // Only a name that ends as an extra folder's id does ("<project>-extra-<number>").
        const size_t cut = named.name.rfind(kExtra);
        if (cut == std::string::npos)
            continue;
        const std::string number = named.name.substr(cut + kExtra.size());
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const Project* owner = FindProjectByName(named.name.substr(0, cut).c_str());
        const size_t extra = size_t(std::stoul(number));
        if (!owner || extra == 0 || extra > owner->extraFolders.size() ||
            ExtraId(owner->name, extra - 1) != named.name ||
            !(isAncestor(owner, &named) || isAncestor(&named, owner)))
            continue;
        return "'" + m_iniPath + "': the project '" + named.name + "' ([" + kProjectPrefix + named.name +
               "] at line " + std::to_string(config.GetLine(kProjectPrefix + named.name)) +
               ") has the name under which project '" + owner->name + "' maps its extra folder " +
               std::to_string(extra) + " ('DataExtra' in [" + kProjectPrefix + owner->name + "] at line " +
               std::to_string(config.GetLine(kProjectPrefix + owner->name, "dataextra")) +
               "), and one of them is a parent of the other";
    }
    return std::string();
}

void Pipeline::GetAliasName(FolderKind kind, char* out, u32 size)
{
    if (!dbVerify(out && size >= 10) || !dbVerify(kind >= 0 && kind < FolderKindCount))
        return;
    StlEx::StrNCopy(out, (std::string(kAliases[kind]) + ":").c_str(), size);
}

Pipeline::Mapper Pipeline::CreateMapper(const char* projectName, FolderKind kind, bool thisProjectOnly) const
{
    Mapper mapper;
    dbAssert(projectName || !thisProjectOnly);
    if (!dbVerify(kind >= 0 && kind < FolderKindCount))
        return mapper;
    mapper.m_data->kind = kind;
    dbAssert(kind != DataBurn);
    mapper.m_data->aliasName = kAliases[kind];
    const Project* project = FindProjectByName(projectName);
    if (!project)
        return mapper;
    mapper.m_data->projectName = project->name;
    // Guards a parent chain that loops back on itself.
    for (size_t depth = 0; project && depth <= m_projects.size(); ++depth)
    {
        mapper.m_data->mappings.push_back({project->name, project->folders[kind], false});
        if (kind == DataFinal)
            for (size_t e = 0; e < project->extraFolders.size(); ++e)
                mapper.m_data->mappings.push_back(
                    {ExtraId(project->name, e), project->extraFolders[e], true});
        if (thisProjectOnly || project->parent.empty())
            break;
        project = ParentOf(*project);
    }
    return mapper;
}

void Pipeline::Mapper::Map(const char* aliasOverride, bool readOnly)
{
    if (!dbVerify(!m_data->mapped && !m_data->mappings.empty()))
        return;
    if (aliasOverride)
        m_data->aliasName = aliasOverride;
    // Priorities count down from 200 in list order, and whatever comes after the 200th shares 0:
    // those are added last first, since among equal priorities the one added last is asked first.
    const std::vector<Mapping>& mappings = m_data->mappings;
    const size_t counted = std::min<size_t>(mappings.size(), kFirstPriority);
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        const size_t at = i < counted ? i : mappings.size() - 1 - (i - counted);
        const Mapping& m = mappings[at];
        const s32 priority = s32(kFirstPriority - std::min<size_t>(at, kFirstPriority));
        FilePathHD* source =
            FilePathHD::Create(SystemFolder(m.folder).c_str(), (m.extra || readOnly) ? 1 : 3);
        if (!source || !FilePath::AddAlias(m_data->aliasName.c_str(), m.id.c_str(), priority, source))
        {
            delete source;
            dbWarningf("PIPELINE -- Failed to map pipeline alias '%s', folder '%s'",
                       m_data->aliasName.c_str(), m.folder.c_str());
        }
    }
    m_data->mapped = true;
}

void Pipeline::Mapper::Unmap()
{
    if (!dbVerify(m_data->mapped && !m_data->mappings.empty()))
        return;
    for (const Mapping& m : m_data->mappings)
        FilePath::RemoveAlias(m_data->aliasName.c_str(), m.id.c_str());
    m_data->mapped = false;
}

bool Pipeline::Mapper::IsProject(const char* name) const
{
    if (!name)
        return IsEmpty();
    return strcasecmp(m_data->projectName.c_str(), name) == 0;
}

bool Pipeline::Mapper::HasAncestor(const char* name) const
{
    const Pipeline* pipeline = Pipeline::InstanceOrNull();
    if (!pipeline || !name)
        return false;
    const Project* project = pipeline->FindProjectByName(m_data->projectName.c_str());
    for (size_t depth = 0; project && depth <= pipeline->m_projects.size(); ++depth)
    {
        if (project->parent.empty())
            return false;
        if (strcasecmp(project->parent.c_str(), name) == 0)
            return true;
        project = pipeline->ParentOf(*project);
    }
    return false;
}

std::string Pipeline::DescribeFolders(FolderKind kind, const std::string& name) const
{
    std::string text;
    if (!name.empty())
    {
        const std::string full = FullName(name);
        const std::string disk = LeadsTo(full);
        if (disk != full)
            text += " It leads to '" + disk + "' on disk.";
    }
    for (const Project& p : m_projects)
    {
        const std::string& folder = p.folders[kind];
        if (folder.empty())
            continue;
        const bool exists = OSFile::GetAttributes(folder.c_str()) & OSFile::Attr_Folder;
        text += std::string(" The folder ") + KeyOf(kind) + " of project '" + p.name + "' is '" + folder +
                "'" + (exists ? "." : ", which does not exist.");
    }
    // Names from pipeline.ini and the disk, on one line: shown escaped.
    return NameWithEscapes(text);
}
