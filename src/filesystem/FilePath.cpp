#include "filesystem/FilePath.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "core/Memory.h"
#include "core/StlExString.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/FileSystemText.h"
#include "filesystem/OSFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace
{
struct SourceEntry
{
    std::string idText;
    FilePath::SourceID id;
    s32 priority = 0;
    u64 added = 0; // order of registration, from one counter
    SharedPtr<FilePath::Source> source;
};

// Descending priority; among equals the newest comes first.
struct AskedBefore
{
    bool operator()(const SourceEntry& a, const SourceEntry& b) const
    {
        return a.priority != b.priority ? a.priority > b.priority : a.added > b.added;
    }
};

// A source's id text as its key: ids are compared without regard to ASCII case.
std::string IdKey(const char* idText)
{
    std::string key(idText);
    fsdetail::ToLower(key.data());
    return key;
}

struct AliasEntry
{
    std::string name; // lower case
    // In the order they are asked; each registration and removal finds its place without moving
    // the others, however many sources one alias holds (a project with its parents and many extra
    // folders maps thousands).
    std::set<SourceEntry, AskedBefore> sources;
    std::unordered_map<std::string, std::set<SourceEntry, AskedBefore>::iterator> byId;
};

struct ObserverEntry
{
    std::string name;
    FilePath::OpenObserver* observer;
};

// The process-wide state; used from one thread at a time and never locked.
struct Table
{
    // By name, which is the order the aliases are offered in; entries never move.
    std::map<std::string, AliasEntry> aliases;
    u32 lastSourceId = 0;
    u64 lastAdded = 0;
    std::vector<ObserverEntry> observers;
    // alias (lower case, no colon) -> folder key (lower case, ending in '\' or empty) -> listeners
    std::map<std::string, std::map<std::string, std::vector<FilePath::ChangeListener*>>> listeners;
};

Table& GetTable()
{
    static Table s_table;
    return s_table;
}

const char* const s_missingAlias = "FILESYSTEM -- filepath failure, missing alias '%s'";

AliasEntry* FindAlias(const char* lowerName)
{
    auto& aliases = GetTable().aliases;
    const auto found = aliases.find(lowerName);
    return found == aliases.end() ? nullptr : &found->second;
}

bool HasSource(const AliasEntry& entry, const char* idText)
{
    return entry.byId.count(IdKey(idText)) != 0;
}

// The alias and relative path of a name, and the alias's entry; warns when the alias is missing.
struct Lookup
{
    char alias[MAXPATH + 1];
    char path[MAXPATH + 1];
    AliasEntry* entry = nullptr;

    explicit Lookup(const char* name)
    {
        alias[0] = path[0] = 0;
        if (!FilePath::ParseName(name, alias, path))
            return;
        entry = FindAlias(alias);
        if (!entry)
            dbWarningf(s_missingAlias, name);
    }
};

// ---- storage of file sets ------------------------------------------------------------------

MMPoolBase* FileSysMem()
{
    static MemNamedPool s_pool("FileSysMem", 0, 0x10000, 1);
    return s_pool;
}

template <class T> struct FileSysMemAllocator
{
    using value_type = T;
    FileSysMemAllocator() = default;
    template <class U> FileSysMemAllocator(const FileSysMemAllocator<U>&) {}
    T* allocate(size_t count)
    {
        if (count > 0xFFFFFFFFu / sizeof(T))
            throw std::bad_alloc();
        void* p = MemPoolAlloc(FileSysMem(), u32(count * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { MemPoolFree(FileSysMem(), p); }
    template <class U> bool operator==(const FileSysMemAllocator<U>&) const { return true; }
};

// Collects the bare names a source reports.
class NameList : public FilePath::FileListObj
{
public:
    void AddFile(const char* name) override
    {
        if (name && name[0])
            m_names.emplace_back(name);
    }
    std::vector<std::string> m_names;
};

bool IsDotEntry(const std::string& name)
{
    return name == "." || name == "..";
}

void Search(FilePath::Source& source, const std::string& folder, const std::string& outPrefix,
            const std::string& mask, bool recurse, FilePath::SEARCH_Type type, FilePath::FileSet& set,
            size_t prefixLength)
{
    if (folder.size() + mask.size() > MAXPATH)
        return;
    NameList found;
    source.FindFiles((folder + mask).c_str(), &found);
    for (const std::string& name : found.m_names)
    {
        if (IsDotEntry(name))
            continue;
        if (prefixLength + outPrefix.size() + name.size() > MAXPATH || folder.size() + name.size() > MAXPATH)
        {
            dbWarningf("FILESYSTEM -- path too long, skipped '%s%s'", outPrefix.c_str(), name.c_str());
            continue;
        }
        u32 pathType = source.GetPathType((folder + name).c_str());
        bool wanted = type == FilePath::SEARCH_Both || (type == FilePath::SEARCH_Files && pathType == 1) ||
                      (type == FilePath::SEARCH_Folders && pathType == 2);
        if (wanted)
            set.AddFile((outPrefix + name).c_str());
    }
    if (!recurse || folder.size() + 1 > MAXPATH)
        return;
    NameList all;
    source.FindFiles((folder + "*").c_str(), &all);
    for (const std::string& name : all.m_names)
    {
        // Each level adds at least two characters, so the MAXPATH bound ends every descent.
        if (IsDotEntry(name) || folder.size() + name.size() + 1 > MAXPATH)
            continue;
        if (source.GetPathType((folder + name).c_str()) == 2)
            Search(source, folder + name + '\\', outPrefix + name + '\\', mask, recurse, type, set,
                   prefixLength);
    }
}
} // namespace

const FilePath::SourceID FilePath::SourceID::InvalidID;

FilePath::FileListObj::~FileListObj() = default;
FilePath::Source::~Source() = default;
FilePath::OpenObserver::~OpenObserver() = default;
FilePath::ChangeListener::~ChangeListener() = default;

bool FilePath::Source::HasChanged(std::vector<FixedString<MAXPATH>>&)
{
    return false;
}

// ---- file sets -----------------------------------------------------------------------------

struct FilePath::FileSet::Data
{
    FixedString<MAXPATH> prefix;
    std::vector<FixedString<MAXPATH>, FileSysMemAllocator<FixedString<MAXPATH>>> names;
    std::unordered_set<std::string> lowerNames;
};

FilePath::FileSet::FileSet(const char* prefix) : m_data(new Data)
{
    m_data->prefix = prefix ? prefix : "";
}

FilePath::FileSet::FileSet(const FileSet& other) = default;
FilePath::FileSet& FilePath::FileSet::operator=(const FileSet& other) = default;
FilePath::FileSet::~FileSet() = default;

void FilePath::FileSet::AddFile(const char* name)
{
    dbAssert(name != nullptr && name[0] != 0);
    // A name past MAXPATH comes from the caller's data, not a fault of the caller: it is left out.
    if (!name || !name[0] || strlen(name) > MAXPATH)
        return;
    const u32 prefixLength = m_data->prefix.length();
    const size_t nameLength = strlen(name);
    if (prefixLength + nameLength > MAXPATH)
        return;
    char full[MAXPATH + 1];
    memcpy(full, m_data->prefix.c_str(), prefixLength);
    memcpy(full + prefixLength, name, nameLength + 1);
    if (!FilePathUtil::Normalize(full))
    {
        FilePathUtil::CleanSlashes(full);
        FilePathUtil::RemoveDotDot(full);
    }
    std::string key(full);
    fsdetail::ToLower(key.data());
    if (m_data->lowerNames.insert(std::move(key)).second)
        m_data->names.emplace_back(full);
}

u32 FilePath::FileSet::GetCount() const
{
    return u32(m_data->names.size());
}

const char* FilePath::FileSet::GetFileName(u32 index) const
{
    dbAssert(index < m_data->names.size());
    return index < m_data->names.size() ? m_data->names[index].c_str() : "";
}

void FilePath::FileSet::Sort(const std::function<bool(const char*, const char*)>& less)
{
    std::sort(m_data->names.begin(), m_data->names.end(),
              [&](const FixedString<MAXPATH>& a, const FixedString<MAXPATH>& b)
              { return less(a.c_str(), b.c_str()); });
}

// ---- registration --------------------------------------------------------------------------

bool FilePath::AddAlias(const char* alias, const char* idText, s32 priority, Source* source)
{
    dbAssert(alias != nullptr);
    dbAssert(idText != nullptr && idText[0] != 0);
    dbAssert(priority >= 0);
    if (!alias || !idText || !idText[0] || priority < 0)
        return false;
    const bool wellFormed = strlen(alias) >= 2 && strlen(alias) <= MAXPATH && !strchr(alias, ':');
    dbAssert(wellFormed);
    if (!wellFormed || !source)
        return false;

    std::string name(alias);
    fsdetail::ToLower(name.data());
    AliasEntry* entry = FindAlias(name.c_str());
    if (entry)
    {
        const bool duplicate = HasSource(*entry, idText);
        dbAssert(!duplicate);
        if (duplicate)
            return false;
    }
    else
    {
        entry = &GetTable().aliases.emplace(name, AliasEntry{name, {}, {}}).first->second;
    }

    SourceEntry added;
    added.idText = idText;
    added.id = SourceID(++GetTable().lastSourceId);
    added.priority = priority;
    added.added = ++GetTable().lastAdded;
    added.source = SharedPtr<Source>(source);
    entry->byId.emplace(IdKey(idText), entry->sources.insert(std::move(added)).first);
    return true;
}

bool FilePath::HasAlias(const char* alias, const char* idText)
{
    if (!alias || !idText)
        return false;
    std::string name(alias);
    fsdetail::ToLower(name.data());
    const AliasEntry* entry = FindAlias(name.c_str());
    return entry && HasSource(*entry, idText);
}

bool FilePath::RemoveAlias(const char* alias, const char* idText)
{
    dbAssert(alias && idText);
    if (!alias || !idText)
        return false;
    std::string name(alias);
    fsdetail::ToLower(name.data());
    AliasEntry* entry = FindAlias(name.c_str());
    if (!entry)
    {
        dbWarningf("FILESYSTEM -- filepath failed to remove alias, missing alias '%s'", alias);
        return false;
    }
    const auto found = entry->byId.find(IdKey(idText));
    if (found == entry->byId.end())
        return false;
    // Out of the index first: the source goes with its entry, and its end may use the table.
    const auto at = found->second;
    entry->byId.erase(found);
    entry->sources.erase(at);
    return true;
}

bool FilePath::RegisterOpenObserver(const char* name, OpenObserver* observer)
{
    dbAssert(name && observer);
    if (!name || !observer)
        return false;
    for (const ObserverEntry& entry : GetTable().observers)
    {
        bool duplicate = FastString::EqualNoCase(entry.name.c_str(), name);
        dbAssert(!duplicate);
        if (duplicate)
            return false;
    }
    GetTable().observers.push_back({name, observer});
    return true;
}

bool FilePath::UnregisterOpenObserver(const char* name)
{
    auto& observers = GetTable().observers;
    auto it = std::find_if(observers.begin(), observers.end(),
                           [name](const ObserverEntry& entry)
                           { return name && FastString::EqualNoCase(entry.name.c_str(), name); });
    const bool registered = it != observers.end();
    dbAssert(registered);
    if (registered)
        observers.erase(it);
    return registered;
}

// ---- names ---------------------------------------------------------------------------------

bool FilePath::ParseName(const char* name, char* alias, char* path)
{
    dbAssert(name && alias && path);
    if (!name || !alias || !path)
        return false;
    alias[0] = path[0] = 0;
    const size_t length = strlen(name);
    if (length > MAXPATH) // a name too long to be one of ours, not a fault of the caller
        return false;
    const char* colon = strchr(name, ':');
    const char* relative = name;
    if (colon)
    {
        memcpy(alias, name, size_t(colon - name));
        alias[colon - name] = 0;
        fsdetail::ToLower(alias);
        relative = colon + 1;
    }
    memcpy(path, relative, strlen(relative) + 1);
    FilePathUtil::CleanSlashes(path);
    return true;
}

bool FilePath::SplitPath(const char* fullPath, char* alias, char* folder, char* name, char* extension)
{
    return FilePathUtil::SplitPath(fullPath, alias, folder, name, extension);
}

bool FilePath::MakePath(char* fullPath, const char* alias, const char* folder, const char* name,
                        const char* extension)
{
    return FilePathUtil::MakePath(fullPath, alias, folder, name, extension);
}

void FilePath::ToLowerForwardSlashes(char* path)
{
    dbAssert(path != nullptr);
    for (; path && *path; ++path)
        *path = *path == '\\' ? '/' : fsdetail::ToLower(*path);
}

bool FilePath::IsAliasPath(const char* name)
{
    if (!name)
        return false;
    const char* colon = strchr(name, ':');
    if (!colon || colon == name || size_t(colon - name) > MAXPATH)
        return false;
    std::string alias(name, size_t(colon - name));
    fsdetail::ToLower(alias.data());
    return FindAlias(alias.c_str()) != nullptr;
}

// ---- files ---------------------------------------------------------------------------------

ByteStreamPtr FilePath::Open(const char* name, u32 mode, SourceID& source)
{
    const bool validMode =
        mode == ByteStream::Mode_Read || mode == ByteStream::Mode_Write || mode == ByteStream::Mode_Both;
    dbAssert(validMode);
    // A stream that does not open says why through the system's reason of this open alone.
    OSFile::SetLastError(0);
    if (!validMode || !name || !name[0])
        return ByteStreamPtr();
    Lookup lookup(name);
    if (!lookup.entry)
        return ByteStreamPtr();
    for (const SourceEntry& entry : lookup.entry->sources)
    {
        dbAssert(entry.id.IsValid());
        if (source.IsValid() && source != entry.id)
            continue;
        ByteStream* stream = entry.source->OpenStream(lookup.path, mode);
        if (!stream)
            continue;
        // Observers may touch the table, so the entry is not used after them.
        const SourceID id = entry.id;
        const std::string idText = entry.idText;
        for (const ObserverEntry& observer : std::vector<ObserverEntry>(GetTable().observers))
            observer.observer->OnOpen(lookup.path, lookup.alias, idText.c_str());
        stream->SetName(name);
        source = id;
        return ByteStreamPtr(stream);
    }
    return ByteStreamPtr();
}

ByteStreamPtr FilePath::OpenStream(const char* name, u32 mode)
{
    SourceID any;
    return Open(name, mode, any);
}

ByteStreamPtr FilePath::OpenStreamFromSource(const char* name, u32 mode, SourceID source)
{
    if (!dbVerify(source.IsValid()))
        return ByteStreamPtr();
    return Open(name, mode, source);
}

ByteStreamPtr FilePath::OpenStreamGetSource(const char* name, u32 mode, SourceID& source)
{
    if (!dbVerify(source == SourceID::InvalidID))
        return ByteStreamPtr();
    return Open(name, mode, source);
}

FilePath::SourceID FilePath::FindSource(const char* name, u32 mode)
{
    if (!name || !name[0])
        return SourceID::InvalidID;
    Lookup lookup(name);
    if (lookup.entry)
        for (const SourceEntry& entry : lookup.entry->sources)
            if (entry.source->CanAccess(lookup.path, mode))
                return entry.id;
    return SourceID::InvalidID;
}

u32 FilePath::GetPathType(const char* name)
{
    if (!name || !name[0])
        return 0;
    Lookup lookup(name);
    if (lookup.entry)
        for (const SourceEntry& entry : lookup.entry->sources)
            if (u32 type = entry.source->GetPathType(lookup.path))
                return type;
    return 0;
}

bool FilePath::DeleteFile(const char* name)
{
    dbAssert(name != nullptr && name[0] != 0);
    if (!name || !name[0])
        return false;
    Lookup lookup(name);
    if (!lookup.entry)
        return false;
    for (const SourceEntry& entry : lookup.entry->sources)
        if (entry.source->GetPathType(lookup.path) != 0)
            return entry.source->DeleteFile(lookup.path);
    return true;
}

bool FilePath::FindFile(char* name, u32 mode)
{
    if (!name || !name[0])
        return false;
    Lookup lookup(name);
    if (!lookup.entry)
        return false;
    for (const SourceEntry& entry : lookup.entry->sources)
    {
        char resolved[MAXPATH + 1];
        resolved[0] = 0;
        if (entry.source->ResolveName(resolved, lookup.path, mode))
        {
            resolved[MAXPATH] = 0;
            memcpy(name, resolved, strlen(resolved) + 1);
            return true;
        }
    }
    dbTracef("Could not find file [%s]", name);
    return false;
}

bool FilePath::ConvertToAliasPath(char* path)
{
    dbAssert(path != nullptr);
    if (!path)
        return false;
    if (IsAliasPath(path))
        return true;
    char lower[MAXPATH + 1];
    const size_t length = strlen(path);
    if (length > MAXPATH) // a name too long to be one of ours, not a fault of the caller
        return false;
    memcpy(lower, path, length + 1);
    fsdetail::ToLower(lower);

    for (const auto& [name, alias] : GetTable().aliases)
    {
        for (const SourceEntry& entry : alias.sources)
        {
            char relative[MAXPATH + 1];
            relative[0] = 0;
            if (entry.source->MakeRelative(relative, lower))
            {
                relative[MAXPATH] = 0;
                std::string result = alias.name + ':' + relative;
                result.resize(std::min<size_t>(result.size(), MAXPATH));
                memcpy(path, result.c_str(), result.size() + 1);
                return true;
            }
        }
    }
    dbTracef("Could not convert file [%s]", path);
    return false;
}

FilePath::FileSet FilePath::FindFiles(const char* searchPath, bool recurse, SEARCH_Type type)
{
    const bool valid = searchPath && searchPath[0] && strlen(searchPath) <= MAXPATH;
    if (!dbVerify(valid))
        return FileSet();
    char alias[MAXPATH + 1], folder[MAXPATH + 1], pattern[MAXPATH + 1], extension[MAXPATH + 1];
    if (!FilePathUtil::SplitPath(searchPath, alias, folder, pattern, extension) || !alias[0])
    {
        dbWarningf(s_missingAlias, searchPath);
        return FileSet();
    }
    std::string prefix = std::string(alias) + folder;
    FileSet set(prefix.c_str());
    alias[strlen(alias) - 1] = 0; // the colon
    AliasEntry* entry = FindAlias(alias);
    if (!entry)
    {
        dbWarningf(s_missingAlias, searchPath);
        return set;
    }
    const std::string mask = std::string(pattern) + extension;
    // Sources are held while they search, in case a search changes the table.
    std::vector<SharedPtr<Source>> sources;
    for (const SourceEntry& source : entry->sources)
        sources.push_back(source.source);
    for (const SharedPtr<Source>& source : sources)
        Search(*source, folder, "", mask, recurse, type, set, prefix.size());
    return set;
}

// ---- change listeners ----------------------------------------------------------------------

namespace
{
// The alias (lower case, without its colon) and the lower-cased folder of an alias path.
bool ListenerKeys(const char* aliasPath, std::string& alias, std::string& folder)
{
    char aliasPart[MAXPATH + 1], folderPart[MAXPATH + 1];
    if (!aliasPath || strlen(aliasPath) > MAXPATH ||
        !FilePathUtil::SplitPath(aliasPath, aliasPart, folderPart, nullptr, nullptr) || !aliasPart[0])
        return false;
    aliasPart[strlen(aliasPart) - 1] = 0;
    fsdetail::ToLower(aliasPart);
    fsdetail::ToLower(folderPart);
    alias = aliasPart;
    folder = folderPart;
    return true;
}
} // namespace

bool FilePath::AddChangeListener(const char* aliasPath, ChangeListener* listener)
{
    dbAssert(aliasPath && listener);
    std::string alias, folder;
    if (!listener || !ListenerKeys(aliasPath, alias, folder))
        return false;
    std::vector<ChangeListener*>& set = GetTable().listeners[alias][folder];
    if (std::find(set.begin(), set.end(), listener) == set.end())
        set.push_back(listener);
    return true;
}

void FilePath::RemoveChangeListener(ChangeListener* listener, const char* aliasPath)
{
    auto& table = GetTable().listeners;
    auto drop = [listener](std::vector<ChangeListener*>& set)
    { set.erase(std::remove(set.begin(), set.end(), listener), set.end()); };
    if (aliasPath)
    {
        std::string alias, folder;
        if (!ListenerKeys(aliasPath, alias, folder))
            return;
        auto aliasEntry = table.find(alias);
        if (aliasEntry == table.end())
            return;
        auto folderEntry = aliasEntry->second.find(folder);
        if (folderEntry != aliasEntry->second.end())
            drop(folderEntry->second);
        return;
    }
    for (auto aliasEntry = table.begin(); aliasEntry != table.end();)
    {
        auto& folders = aliasEntry->second;
        for (auto folderEntry = folders.begin(); folderEntry != folders.end();)
        {
            drop(folderEntry->second);
            folderEntry = folderEntry->second.empty() ? folders.erase(folderEntry) : std::next(folderEntry);
        }
        aliasEntry = folders.empty() ? table.erase(aliasEntry) : std::next(aliasEntry);
    }
}

void FilePath::Update()
{
    // Listeners may change the tables, so each alias works on copies of what it needs.
    std::vector<std::pair<std::string, std::vector<SharedPtr<Source>>>> aliases;
    for (const auto& [name, entry] : GetTable().aliases)
    {
        aliases.emplace_back(entry.name, std::vector<SharedPtr<Source>>());
        for (const SourceEntry& source : entry.sources)
            aliases.back().second.push_back(source.source);
    }
    std::vector<FixedString<MAXPATH>> changed;
    for (const auto& entry : aliases)
    {
        const std::string& alias = entry.first;
        const std::vector<SharedPtr<Source>>& sources = entry.second;
        auto listeners = GetTable().listeners.find(alias);
        if (listeners == GetTable().listeners.end())
        {
            for (const SharedPtr<Source>& source : sources)
                source->HasChanged(changed);
            continue;
        }
        std::vector<std::string> collected;
        for (const SharedPtr<Source>& source : sources)
        {
            if (!source->HasChanged(changed))
                continue;
            for (const FixedString<MAXPATH>& name : changed)
            {
                char path[MAXPATH + 1];
                StlEx::StrCopy(path, name.c_str(), sizeof path);
                fsdetail::ToLower(path);
                if (!FilePathUtil::SetAlias(path, alias.c_str()))
                    continue;
                bool seen = std::any_of(collected.begin(), collected.end(),
                                        [&](const std::string& other)
                                        { return FastString::EqualNoCase(other.c_str(), path); });
                if (!seen)
                    collected.push_back(path);
            }
        }
        if (collected.empty())
            continue;
        // A listener removed by another's call is not called afterwards.
        auto stillListening = [&alias = alias](const std::string& folder, ChangeListener* listener)
        {
            auto& table = GetTable().listeners;
            auto aliasEntry = table.find(alias);
            if (aliasEntry == table.end())
                return false;
            auto folderEntry = aliasEntry->second.find(folder);
            return folderEntry != aliasEntry->second.end() &&
                   std::find(folderEntry->second.begin(), folderEntry->second.end(), listener) !=
                       folderEntry->second.end();
        };
        const auto folders = listeners->second;
        for (const auto& [folder, set] : folders)
            for (const std::string& name : collected)
                if (name.find(folder) != std::string::npos)
                    for (ChangeListener* listener : set)
                        if (stillListening(folder, listener))
                            listener->OnFileChanged(name.c_str());
    }
}
