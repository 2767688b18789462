#pragma once
// The process-wide view of "pipeline.ini": the projects of a source tree with one folder per kind
// of data and a parent each, and the free sections of tool settings. Mappers turn a kind's folders
// of a project and its ancestors into prioritised sources of one path alias.
#include "core/Types.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ConfigFile;

class Pipeline
{
public:
    enum FolderKind
    {
        DataSource = 0,
        DataSourceShared = 1,
        DataBurn = 2,
        DataIntermediate = 3,
        DataGeneric = 4,
        DataFinal = 5,
        LocaleFolder = 6,
        DataPreview = 7,
        AttrLoc = 8,
        FolderKindCount = 9
    };

    // The longest folder pipeline.ini may name, in bytes of its full form with the separator after
    // it: the file layer roots a mapped folder with a drive in front, all within its path buffers.
    static constexpr size_t kLongestFolder = MAXPATH - 3;

    struct Project
    {
        std::string name;
        std::string description;
        // Indexed by FolderKind; every folder but AttrLoc is absolute after loading, with '/'
        // separators, no "." step, no ".." step but after a link that leads to no folder, and no
        // separator at the end.
        std::string folders[FolderKindCount];
        std::string parent;
        std::vector<std::string> extraFolders;
    };

    struct Section
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };

    class Mapper
    {
    public:
        struct Mapping
        {
            std::string id;
            std::string folder;
            bool extra = false;
        };
        struct SharedData
        {
            std::vector<Mapping> mappings;
            std::string projectName;
            bool mapped = false;
            FolderKind kind = DataSource;
            std::string aliasName;
            ~SharedData();
        };

        // Maps every folder into the alias (or aliasOverride when given), highest priority first.
        void Map(const char* aliasOverride = nullptr, bool readOnly = false);
        void Unmap();
        bool IsProject(const char* name) const;
        bool HasAncestor(const char* name) const;
        bool IsEmpty() const { return m_data->projectName.empty(); }
        const char* GetProjectName() const { return IsEmpty() ? nullptr : m_data->projectName.c_str(); }
        const std::vector<Mapping>& GetMappings() const { return m_data->mappings; }

    private:
        friend class Pipeline;
        std::shared_ptr<SharedData> m_data = std::make_shared<SharedData>();
    };

    // 0 success, 1 no "pipeline.ini" in the module's folder or above, 2 unreadable or without
    // sections, 3 the projects could not be read. moduleFileName null: the running program.
    // sayRepeats false: a section given twice is not said (the process that started this one
    // read the same file and said it).
    static int Initialise(const char* moduleFileName, bool sayRepeats = true);
    // Why the last Initialise could not use the pipeline.ini it found (the file and, for a missing
    // key, the key and its section); empty after a success or when no pipeline.ini was found.
    static const std::string& GetLoadError();
    static void Shutdown();
    static Pipeline& Instance();
    static Pipeline* InstanceOrNull() { return s_instance; }

    bool GetValue(const char* section, const char* key, char* out, u32 size) const;
    // Whether a revision-control server keeps the files: "RevControlPort" of [p4] is set and not
    // empty ("RevControlPort=" names none).
    bool NamesServer() const;
    // "RevControlPort" of [p4] whole, as every reader of it takes it; false when it is not listed.
    bool GetServerPort(std::string& port) const;
    // Whether the named server answered this command's first connection: the answer holds for
    // the rest of the command (the pipeline lives for one command).
    enum class ServerAnswer
    {
        NotAsked,
        Answered,
        Silent,
    };
    ServerAnswer GetServerAnswer() const { return m_serverAnswer; }
    void SetServerAnswer(ServerAnswer answer) const { m_serverAnswer = answer; }
    bool GetValueFloat(const char* section, const char* key, f32& out) const;
    bool GetValueBool(const char* section, const char* key, bool& out) const;
    // The value as an absolute folder in the projects' form (relative ones start at the ini file's
    // folder).
    bool GetPath(const char* section, const char* key, char* out, u32 size) const;
    u32 SectionCount() const { return u32(m_sections.size()); }
    const char* GetSectionName(u32 index) const;

    u32 ProjectCount() const { return u32(m_projects.size()); }
    const char* GetProjectName(u32 index) const;
    bool HasProject(const char* name) const;
    const char* GetProjectDescription(const char* name) const;
    const char* GetParentProject(const char* name) const;
    const char* GetProjectFolder(const char* name, FolderKind kind) const;
    // The first project whose folder of that kind holds the file: both its spelling (a leading
    // part of it is the folder, as written, where it leads, or a name that leads there) and where
    // it leads on disk (OnDisk) must lie in the folder, so that a link inside the folder cannot
    // take a write out of it, and a tree reached through a linked folder is found whichever way
    // each name is spelt.
    const char* FindProject(const char* fullPath, FolderKind kind) const;
    // The same, with the name's place in that project's folder (PlaceIn) found in the same look.
    const char* FindProject(const char* fullPath, FolderKind kind, std::string& place) const;
    // The part of the name, as spelt, that follows the project's folder of that kind ("/units/a.sgm"),
    // or empty when the folder does not hold it (FindProject's rule).
    std::string PlaceIn(const char* fullPath, const char* project, FolderKind kind) const;
    // For a message about a file that no project's folder of that kind holds: where the name leads
    // on disk when a link takes it elsewhere (" It leads to '...' on disk."), then each project's
    // folder of that kind with the key that names it, " The folder DataGeneric of project 'main'
    // is '...'." (", which does not exist." for one that is not there).
    std::string DescribeFolders(FolderKind kind, const std::string& name = std::string()) const;
    // Empty unless the folders of that kind of more than one project hold the file; then a
    // sentence naming the projects and their folders and the one it belongs to (the first).
    std::string DescribeOverlap(const char* fullPath, FolderKind kind) const;
    // Where a full name leads on disk: its longest existing leading part (found without regard to
    // letter case, as the disk source finds it) resolved through links, the rest as spelt. The last
    // part is resolved only when it is an existing folder: a whole write replaces a link at a
    // file's name rather than writing through it.
    static std::string OnDisk(const std::string& fullName);
    // OnDisk with each folder asked once while this pipeline is loaded, as the projects' own folders
    // are: a burn asks about the same few folders for every one of its files.
    std::string LeadsTo(const std::string& fullName) const;
    // Where a file written at that name lands: where its folder leads (asked once while this
    // pipeline is loaded) and the name, which a whole write replaces rather than follows.
    std::string WriteLeadsTo(const std::string& fullName) const;
    // Why a file of that kind of the project (a generic, final or shared file) may not be written
    // at that name, naming it and where it leads; empty when it may. It must lead on disk into the
    // project's folder of that kind, and never through a link into a project's source folder: only
    // a folder of that kind set inside a source folder (not linked there) writes into it.
    std::string RefusedWrite(const std::string& fullName, const char* project, FolderKind kind) const;
    // The kind's alias and ':' ("GENERIC:"); DataBurn has no alias and gives ":".
    static void GetAliasName(FolderKind kind, char* out, u32 size);
    // A folder as the hard-disk sources take it: '\' separators, the root as drive "c:".
    static std::string SystemFolder(const std::string& folder);
    // A file or folder name in the form of the projects' folders: full (a relative name starts at
    // the working folder), '/' between names, no "." steps, ".." steps taken as the system takes
    // them (FullNameForLength), no doubled separator and none at the end. Names are compared with
    // the projects' folders, and written, in this form only, so that "generic/../src/x" is where it
    // leads and "generic//x" is in "generic".
    static std::string FullName(const std::string& name);
    // FullName of a name a tool takes from outside, folded once as it is measured, under the
    // length rule and the rule for a stray end (UsableTakenName); `why` says it when refused.
    static std::string UsableName(const std::string& name, std::string& why);
    // UsableName of a name that must stand for one file: one that several files answer to (they
    // differ only in letter case) is refused naming them.
    static std::string UsableOneFileName(const std::string& name, std::string& why);

    Mapper CreateMapper(const char* projectName, FolderKind kind, bool thisProjectOnly) const;

    const std::string& GetIniPath() const { return m_iniPath; }

private:
    Pipeline() = default;
    const Project* FindProjectByName(const char* name) const;
    // Each project's parent as FindProjectByName finds it, by index (kNoParent for none): indexed
    // once the projects are read, so that every walk up a chain takes one step per parent.
    static constexpr size_t kNoParent = SIZE_MAX;
    void IndexProjects();
    const Project* ParentOf(const Project& project) const;
    // Empty, or the message that refuses the file: a chain of parents that comes back to a project
    // (the projects in the loop), and a project named as an extra folder of one in its chain is
    // mapped (two sources of one alias under one id).
    std::string ParentLoop(const ConfigFile& config) const;
    std::string ExtraIdClash(const ConfigFile& config) const;
    const std::string* FindValue(const char* section, const char* key) const;
    // The size of the leading part of the spelt name that is the project's folder of that kind by
    // FindProject's rule, or 0 when the folder does not hold the name.
    size_t FolderPrefix(const std::string& full, const std::string& disk, const Project& project,
                        FolderKind kind) const;
    const std::string& FolderOnDisk(const Project& project, FolderKind kind) const;
    // A folder value in the projects' form: a relative one starts at the ini file's folder, and its
    // ".." steps are taken as a name's are (FullNameIn), so that it leads where the system leads it.
    std::string Absolute(const std::string& value) const;
    // Empty when a folder value made absolute fits kLongestFolder; else the message that refuses the
    // file, naming the folder (its start, when longer than the limit), its key and section, its
    // length and the limit.
    std::string FolderTooLong(const std::string& folder, const char* key, const std::string& section) const;

    static Pipeline* s_instance;

    std::string m_iniPath;
    // The folder of m_iniPath, which relative folder values start at; found at first use.
    mutable std::string m_iniFolder;
    std::vector<Project> m_projects;
    // The first project of each name, by the name in lower case (names compare without regard to
    // ASCII case), and each project's parent (IndexProjects).
    std::unordered_map<std::string, size_t> m_projectsByName;
    std::vector<size_t> m_parents;
    std::vector<Section> m_sections;
    // Where the projects' folders lead on disk, found at first use.
    mutable std::vector<std::string> m_foldersOnDisk;
    mutable ServerAnswer m_serverAnswer = ServerAnswer::NotAsked;
    // Where the folders of the names asked about lead (nothing for one that does not resolve),
    // found at first use; see LeadsTo.
    mutable std::unordered_map<std::string, std::optional<std::string>> m_folderLeads;
    // The same for the folders written into, by their names as spelt.
    mutable std::unordered_map<std::string, std::string> m_writeFolders;
};
