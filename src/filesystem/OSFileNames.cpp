#include "filesystem/OSFileInternal.h"

#include "core/CaseFold.h"
#include "core/Debug.h"
#include "core/NameShown.h"
#include "filesystem/FolderNames.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace OSFileDetail;

namespace
{
std::string s_driveRoot = "/";

inline bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

inline bool IsDrive(const char* path)
{
    const char upper = char(path[0] & 0xDF);
    return upper >= 'A' && upper <= 'Z' && path[1] == ':';
}

// The last part of a path: what follows its last separator, or its drive.
const char* LastPart(const char* path)
{
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p) || (p == path + 1 && IsDrive(path)))
            last = p + 1;
    return last;
}

inline char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The order in which the Windows file system lists a folder.
bool UpperLess(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const char ca = Upper(a[i]);
        const char cb = Upper(b[i]);
        if (ca != cb)
            return u8(ca) < u8(cb);
    }
    return a.size() < b.size();
}

void AppendComponent(std::string& path, std::string_view component)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
}

// Windows pattern elements: '?' becomes QM, '*' before '.' becomes STAR_TO_DOT, '.' before '?' or
// '*' or at the end becomes DOT_OR_END.
enum : char
{
    QM = 1,
    STAR = 2,
    STAR_TO_DOT = 3,
    DOT_OR_END = 4,
};

std::string TranslatePattern(const char* pattern)
{
    if (strcmp(pattern, "*.*") == 0)
        return std::string(1, STAR);
    std::string out;
    for (const char* p = pattern; *p; ++p)
    {
        if (*p == '?')
            out += QM;
        else if (*p == '*')
            out += p[1] == '.' ? STAR_TO_DOT : STAR;
        else if (*p == '.' && (p[1] == '?' || p[1] == '*' || p[1] == 0))
            out += DOT_OR_END;
        else
            out += *p;
    }
    return out;
}

// The UTF-8 code points of text, each folded (CaseFold); a byte that starts no valid sequence is one.
std::vector<std::string> FoldedCodePoints(std::string_view text)
{
    std::vector<std::string> points;
    for (size_t at = 0; at < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 1;
        if (at + length > text.size())
            length = 1;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
                length = 1;
        points.push_back(CaseFold::Folded(text.substr(at, length)));
        at += length;
    }
    return points;
}
} // namespace

namespace OSFileDetail
{
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
} // namespace OSFileDetail

// --- the boundary ---------------------------------------------------------------------------------

void OSFile::SetDriveRoot(const char* folder)
{
    dbAssert(folder && folder[0]);
    s_driveRoot = folder && folder[0] ? folder : "/";
    if (s_driveRoot.back() != '/')
        s_driveRoot += '/';
}

const char* OSFile::GetDriveRoot()
{
    return s_driveRoot.c_str();
}

namespace
{
// The folder an operating-system path starts from ("/", the drive root; empty for the working
// folder) and its parts.
std::string SplitPath(const char* path, std::vector<std::string_view>& components)
{
    std::string base;
    const char* rest = path;
    if (IsDrive(path))
    {
        base = s_driveRoot;
        rest = path + 2;
    }
    else if (IsSeparator(path[0]))
    {
        base = "/";
    }
    components.clear();
    for (const char* p = rest; *p;)
    {
        while (IsSeparator(*p))
            ++p;
        const char* end = p;
        while (*end && !IsSeparator(*end))
            ++end;
        if (end != p)
            components.emplace_back(p, size_t(end - p));
        p = end;
    }
    return base;
}

// Whether the disk that holds `path` (an existing Linux path on `device`) finds a name in any letter
// case (a FAT card, a share of a Windows server, a folder that folds case): a stat there succeeds
// for a spelling that no entry has, so the spelling is read from the folders as it is where the
// spelling given is not found. Each disk is looked at once per process, by the first name on it
// with a letter: a name spelt with its letters' case flipped is found there, and the folder does
// not list both spellings.
bool IgnoresCase(const std::string& path, dev_t device)
{
    static std::mutex s_lock;
    static std::vector<std::pair<dev_t, bool>> s_disks;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        for (const auto& [disk, ignores] : s_disks)
            if (disk == device)
                return ignores;
    }
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    for (;;)
    {
        const size_t slash = rest.find_last_of('/');
        const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        const std::string folder = slash == std::string_view::npos ? std::string(".")
                                   : slash == 0                    ? std::string("/")
                                                                   : std::string(rest.substr(0, slash));
        if (FolderNames::AsciiCaseFlipped(name) != name)
        {
            // A name whose folder lies on another disk (the disk's own top folder) tells nothing.
            struct stat st;
            if (stat(folder.c_str(), &st) != 0 || st.st_dev != device)
                return false;
            std::string flipped = folder;
            AppendComponent(flipped, FolderNames::AsciiCaseFlipped(name));
            bool ignores = stat(flipped.c_str(), &st) == 0;
            if (ignores)
            {
                // Both spellings found: one file, or two on a disk that keeps case.
                const std::vector<std::string> listed = FolderNames::FindAll(folder, name);
                ignores = std::find(listed.begin(), listed.end(), name) == listed.end() ||
                          std::find(listed.begin(), listed.end(), FolderNames::AsciiCaseFlipped(name)) ==
                              listed.end();
            }
            std::lock_guard<std::mutex> lock(s_lock);
            s_disks.emplace_back(device, ignores);
            return ignores;
        }
        if (slash == std::string_view::npos || slash == 0)
            return false;
        rest = rest.substr(0, slash);
    }
}

// The folder of the first `count` parts of a path that stands on disk, each spelt as its folder
// lists it; status, when its return is true, what the folder is.
std::string SpeltFolder(const std::string& base, const std::vector<std::string_view>& components,
                        size_t count, struct stat& status, bool& known)
{
    std::string spelt;
    known = FolderNames::SpeltFolder(
        base, std::vector<std::string_view>(components.begin(), components.begin() + count), spelt, status);
    return spelt;
}

// A path that stands on disk, each part spelt as its folder lists it.
std::string SpeltAsListed(const std::string& base, const std::vector<std::string_view>& components)
{
    if (components.empty())
        return base.empty() ? std::string(".") : base;
    struct stat folder;
    bool known = false;
    std::string spelt = SpeltFolder(base, components, components.size() - 1, folder, known);
    if (spelt == "." && base.empty())
        spelt.clear();
    std::string found;
    // A folder that may be entered but not read keeps the spelling given, which was found.
    const bool listed = FolderNames::Find(spelt.empty() ? std::string(".") : spelt, components.back(), found,
                                          known ? &folder : nullptr, true);
    AppendComponent(spelt, listed ? std::string_view(found) : components.back());
    return spelt;
}
} // namespace

namespace OSFileDetail
{
// The Linux path of an operating-system path (see OSFile::ToNativePath). When `status` is given, it
// receives what the path leads to and `exists` whether it leads anywhere: a whole write learns in
// the same walk what it would replace.
std::string Resolve(const char* path, struct stat* status, bool* exists)
{
    std::vector<std::string_view> components;
    const std::string base = SplitPath(path, components);

    struct stat own;
    struct stat& st = status ? *status : own;
    if (exists)
        *exists = false;
    const auto join = [&](size_t count)
    {
        std::string joined = base;
        for (size_t i = 0; i < count; ++i)
            AppendComponent(joined, components[i]);
        return joined.empty() ? std::string(".") : joined;
    };
    std::string direct = join(components.size());
    if (stat(direct.c_str(), &st) == 0)
    {
        if (exists)
            *exists = true;
        return IgnoresCase(direct, st.st_dev) ? SpeltAsListed(base, components) : direct;
    }

    // Every folder above an existing path exists: the longest existing start of the path is found
    // from its end, and the walk goes down from there, taking each existing part's spelling from
    // the disk; once a part is missing, the rest is taken as written.
    size_t known = components.size();
    struct stat folder;
    bool folderKnown = false;
    while (known > 0 && !folderKnown)
    {
        --known;
        folderKnown = stat(join(known).c_str(), &folder) == 0;
    }
    std::string resolved = join(known);
    if (folderKnown && IgnoresCase(resolved, folder.st_dev))
    {
        bool same = false;
        resolved = SpeltFolder(base, components, known, folder, same);
    }
    if (known == 0 && base.empty())
        resolved.clear();
    bool onDisk = true, changed = false;
    for (size_t i = known; i < components.size(); ++i)
    {
        const std::string_view component = components[i];
        // Below the folder just looked at, the exact spelling is looked for among its names; deeper,
        // on the disk first.
        const bool inKnown = i == known && folderKnown;
        std::string candidate = resolved;
        AppendComponent(candidate, component);
        if (onDisk && (inKnown || !Exists(candidate)))
        {
            std::string found;
            if (FolderNames::Find(resolved, component, found, inKnown ? &folder : nullptr, inKnown))
            {
                AppendComponent(resolved, found);
                changed = changed || found != component;
                continue;
            }
            onDisk = false;
        }
        resolved = std::move(candidate);
    }
    if (resolved.empty())
        resolved = ".";
    // Only a part spelled otherwise on disk can make the path lead somewhere now.
    if (exists && changed && onDisk)
        *exists = stat(resolved.c_str(), &st) == 0;
    return resolved;
}
} // namespace OSFileDetail

std::string OSFile::ToNativePath(const char* path)
{
    return Resolve(path);
}

std::string OSFile::SpeltOnDisk(const char* path, bool& found)
{
    struct stat st;
    const std::string native = Resolve(path, &st, &found);
    return found ? native : std::string(path);
}

std::vector<std::string> OSFile::SpellingsOnDisk(const char* path)
{
    std::string_view text = path ? path : "";
    while (!text.empty() && IsSeparator(text.back()))
        text.remove_suffix(1);
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1]))
        --cut;
    const std::string_view name = text.substr(cut);
    if (name.empty() || name == "." || name == ".." || (cut == 0 && IsDrive(path) && text.size() == 2))
        return {};
    const std::string trimmed(text);
    std::vector<std::string_view> components;
    std::vector<std::string> found{SplitPath(trimmed.c_str(), components)};
    for (const std::string_view component : components)
    {
        found = SpellingsOnDisk(found, component);
        if (found.empty())
            break;
    }
    return found;
}

std::vector<std::string> OSFile::SpellingsOnDisk(const std::vector<std::string>& folders,
                                                 std::string_view name)
{
    std::vector<std::string> found;
    for (const std::string& folder : folders)
    {
        const size_t before = found.size();
        for (const std::string& entry : FolderNames::FindAll(folder, name))
        {
            found.push_back(folder);
            AppendComponent(found.back(), entry);
        }
        // A folder that may be entered but not read still holds the name as spelt.
        std::string spelt = folder;
        AppendComponent(spelt, name);
        if (found.size() == before && Exists(spelt))
            found.push_back(std::move(spelt));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string OSFile::WhyNotOneFile(const std::string& path)
{
    return WhyNotOneFile(path, SpellingsOnDisk(path.c_str()));
}

std::string OSFile::WhyNotOneFile(const std::string& path, const std::vector<std::string>& spellings)
{
    if (spellings.size() < 2)
        return std::string();
    std::vector<std::string_view> components;
    std::string asGiven = SplitPath(path.c_str(), components);
    for (const std::string_view component : components)
        AppendComponent(asGiven, component);
    if (std::find(spellings.begin(), spellings.end(), asGiven) != spellings.end())
        return std::string();
    std::string why = "'" + NameWithEscapes(path) + "' stands for " + (spellings.size() == 2 ? "both " : "");
    for (size_t i = 0; i < spellings.size(); ++i)
        why += (i == 0                      ? "'"
                : i + 1 == spellings.size() ? "' and '"
                                            : "', '") +
               NameWithEscapes(spellings[i]);
    return why + "', whose names differ only in letter case";
}

// --- listings -------------------------------------------------------------------------------------

bool OSFile::FindEntries(const char* searchPath, const std::function<void(const FindEntry&)>& visit)
{
    dbAssert(searchPath && searchPath[0]);
    if (!searchPath || !searchPath[0])
        return false;
    const char* pattern = LastPart(searchPath);
    const std::string folderPart(searchPath, size_t(pattern - searchPath));
    const std::string folder = folderPart.empty() ? std::string(".") : ToNativePath(folderPart.c_str());

    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (MatchWildcard(pattern, entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), UpperLess);

    for (const std::string& name : names)
    {
        std::string full = folder;
        AppendComponent(full, name);
        struct stat linkStat;
        struct stat targetStat;
        if (lstat(full.c_str(), &linkStat) != 0)
            continue;
        const bool isLink = S_ISLNK(linkStat.st_mode);
        const bool targetIsFolder = stat(full.c_str(), &targetStat) == 0 && S_ISDIR(targetStat.st_mode);
        FindEntry entry;
        entry.name = name.c_str();
        entry.folder = targetIsFolder;
        entry.hidden = name[0] == '.';
        entry.linkToFolder = isLink && targetIsFolder;
        visit(entry);
    }
    return true;
}

bool OSFile::IsPattern(const char* name)
{
    if (!name || !strpbrk(LastPart(name), "*?"))
        return false;
    // Asked of the entry, not of where it leads: a link that leads nowhere stands at its name too.
    return !Exists(Resolve(name));
}

bool OSFile::MatchWildcard(const char* pattern, const char* name)
{
    dbAssert(pattern && name);
    if (!pattern || !name)
        return false;
    // Letters are matched a code point at a time, folded as names are compared (CaseFold).
    const std::vector<std::string> p = FoldedCodePoints(TranslatePattern(pattern));
    const std::vector<std::string> n = FoldedCodePoints(name);
    const size_t plen = p.size();
    const size_t nlen = n.size();
    size_t lastDotIndex = nlen;
    for (size_t j = 0; j < nlen; ++j)
        if (n[j] == ".")
            lastDotIndex = j;

    // can[j] after step i: the first i pattern elements can match the first j code points.
    std::vector<u8> can(nlen + 1, 0);
    std::vector<u8> next(nlen + 1, 0);
    can[0] = 1;
    for (size_t i = 0; i < plen; ++i)
    {
        std::fill(next.begin(), next.end(), u8(0));
        const std::string& element = p[i];
        const char code = element.size() == 1 ? element[0] : 0;
        for (size_t j = 0; j <= nlen; ++j)
        {
            if (!can[j])
                continue;
            switch (code)
            {
            case STAR:
                for (size_t k = j; k <= nlen; ++k)
                    next[k] = 1;
                break;
            case STAR_TO_DOT:
            {
                // Up to the last '.' of the name, never past it.
                const size_t limit = lastDotIndex >= j ? lastDotIndex : nlen;
                for (size_t k = j; k <= limit; ++k)
                    next[k] = 1;
                break;
            }
            case QM:
                if (j < nlen && n[j] != ".")
                    next[j + 1] = 1;
                else
                    next[j] = 1; // at a '.' or the end, '?' matches nothing
                break;
            case DOT_OR_END:
                if (j < nlen && n[j] == ".")
                    next[j + 1] = 1;
                else if (j == nlen)
                    next[j] = 1;
                break;
            default:
                if (j < nlen && n[j] == element)
                    next[j + 1] = 1;
                break;
            }
        }
        can.swap(next);
    }
    return can[nlen] != 0;
}
