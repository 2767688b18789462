/*
 * Takes apart, cleans and rebuilds path texts without touching the disk. Functions that need a
 * normal form copy the caller's path, run Normalize on the copy and cut or search that; longer
 * results are assembled in a PathBuilder, whose CopyTo writes to the caller only when the whole
 * text fits. CleanSlashes must run before RemoveDotDot, which looks only for '\'. Replace,
 * SetAlias and the other editing functions write back into the path they were given, while
 * GetExtension and GetFileName return pointers into the caller's text.
 */
#include "filesystem/FilePathUtil.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "filesystem/FileSystemText.h"

#include <cstring>
#include <initializer_list>

namespace
{
// A path under construction in a buffer of MAXPATH + 1 bytes; what would not fit marks it failed.
class PathBuilder
{
public:
    PathBuilder() { m_text[0] = 0; }

    void Append(const char* text, size_t length)
    {
        // m_length never exceeds MAXPATH, so the subtraction cannot wrap. A failed builder refuses
        // later pieces too, even short ones that would fit; otherwise a text with a gap could pass
        // as complete.
        if (!m_ok || length > MAXPATH - m_length)
        {
            m_ok = false;
            return;
        }
        memcpy(m_text + m_length, text, length);
        m_length += u32(length);
        m_text[m_length] = 0;
    }
    void Append(const char* text) { Append(text, strlen(text)); }
    void Append(char c) { Append(&c, 1); }

    char* Data() { return m_text; }
    u32 Length() const { return m_ok ? u32(strlen(m_text)) : 0; }
    char Last() const { return m_length ? m_text[m_length - 1] : 0; }
    bool Ok() const { return m_ok; }
    // Cleaning may shorten the text in place.
    void Resync() { m_length = u32(strlen(m_text)); }

    // Copies into out when the text fits below limit characters.
    bool CopyTo(char* out, u32 limit = MAXPATH + 1) const
    {
        // The default limit admits MAXPATH characters, s_replaceLimit one fewer. On refusal out is
        // not touched.
        if (!m_ok || m_length >= limit)
            return false;
        memcpy(out, m_text, m_length + 1);
        return true;
    }

private:
    char m_text[MAXPATH + 1];
    u32 m_length = 0;
    bool m_ok = true;
};

// A copy of a caller's path that must fit into MAXPATH characters.
bool CopyPath(char* out, const char* path)
{
    size_t length = strlen(path);
    if (length > MAXPATH)
        return false;
    memcpy(out, path, length + 1);
    return true;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Results of replacing operations must stay below MAXPATH characters.
const u32 s_replaceLimit = MAXPATH;

// Finds the next "\.." that is a whole component (followed by '\' or the end).
char* FindParentReference(char* from)
{
    for (char* hit = strstr(from, "\\.."); hit; hit = strstr(hit + 1, "\\.."))
        if (hit[3] == '\\' || hit[3] == 0)
            return hit;
    return nullptr;
}

bool Join(char* out, const char* folder, const char* name, bool cleanResult)
{
    PathBuilder path;
    // An empty folder yields the name alone, without a separator and without cleaning.
    if (!folder[0])
        return (path.Append(name), path.CopyTo(out));
    path.Append(folder);
    if (!path.Ok())
        return false;
    FilePathUtil::CleanSlashes(path.Data());
    // CopyTo and Last go by m_length, so it must be measured again after the text was shortened.
    path.Resync();
    if (path.Last() != '\\')
        path.Append('\\');
    path.Append(name);
    if (!path.Ok())
        return false;
    // "a" and "\b" give "a\\b" up to here; with cleanResult it becomes "a\b".
    if (cleanResult)
        FilePathUtil::CleanSlashes(path.Data());
    path.Resync();
    return path.CopyTo(out);
}
} // namespace

bool FilePathUtil::Normalize(char* path)
{
    dbAssert(path != nullptr);
    if (!path)
        return false;
    char* colon = strchr(path, ':');
    // A single letter before the colon is enough, so drive paths pass, unlike in HasAlias.
    if (!colon || colon == path)
        return false;
    for (char* c = path; c != colon; ++c)
        *c = fsdetail::ToLower(*c);
    // "DATA:/a//b/../c.txt" is cleaned to "a\b\..\c.txt" after the colon and ends as
    // "data:a\c.txt". Both steps can only shorten the text, so the caller's buffer stays large
    // enough.
    if (colon[1])
    {
        CleanSlashes(colon + 1);
        RemoveDotDot(colon + 1);
    }
    return true;
}

void FilePathUtil::CleanSlashes(char* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return;
    for (char* c = text; *c; ++c)
        if (*c == '/')
            *c = '\\';
    // Copying starts behind a leading pair so that a network prefix survives the collapsing.
    char* const from = text + ((text[0] == '\\' && text[1] == '\\') ? 2 : 0);
    char* out = from;
    for (const char* in = from; *in; ++in)
    {
        if (*in == '\\' && out > from && out[-1] == '\\')
            continue;
        *out++ = *in;
    }
    *out = 0;
    if (text[0] == '\\' && text[1] != '\\')
        memmove(text, text + 1, strlen(text));
}

void FilePathUtil::RemoveDotDot(char* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return;
    size_t start = 0;
    while (char* hit = FindParentReference(text + start))
    {
        size_t at = size_t(hit - text);
        // Nothing stands before this reference, so it stays and the search goes on behind it.
        if (at == start)
        {
            start = at + 3;
            continue;
        }
        // In "a\b\..\c" the hit is at 3 and cut walks back to 'b' at 2, then to the '\' before it;
        // "\c" moves there and leaves "a\c". start is unchanged, so a further ".." can now remove
        // "a".
        char* cut = hit;
        while (cut != text && cut[-1] != '\\')
            --cut;
        // cut is the first character of the component before; ".." there is no parent to drop.
        if (hit - cut == 2 && cut[0] == '.' && cut[1] == '.')
        {
            start = at + 3;
            continue;
        }
        if (cut != text)
            --cut;
        memmove(cut, hit + 3, strlen(hit + 3) + 1);
    }
}

bool FilePathUtil::SplitPath(const char* fullPath, char* alias, char* folder, char* name, char* extension)
{
    dbAssert(fullPath != nullptr);
    // Outputs are emptied before anything can fail; fullPath must therefore not share a buffer
    // with them.
    for (char* out : {alias, folder, name, extension})
        if (out)
            out[0] = 0;
    if (!fullPath)
        return false;
    // A name too long for the buffers can come from outside (a command line, a scene): refused, not
    // a programming error.
    size_t length = strlen(fullPath);
    if (length >= MAXPATH)
        return false;
    if (length == 0)
        return true;
    char copy[MAXPATH + 1];
    memcpy(copy, fullPath, length + 1);
    if (!Normalize(copy))
        return false;

    // Normalize succeeds only with a colon, so this pointer is not null. "data:v1.2\a.b.dds"
    // splits into "data:", "v1.2\", "a.b" and ".dds"; searching the dot in the name part alone
    // keeps a dotted folder from counting as an extension.
    const char* colon = strchr(copy, ':');
    const char* rest = colon + 1;
    const char* lastSeparator = strrchr(rest, '\\');
    const char* namePart = lastSeparator ? lastSeparator + 1 : rest;
    const char* dot = strrchr(namePart, '.');
    const char* nameEnd = dot ? dot : namePart + strlen(namePart);
    auto put = [](char* out, const char* begin, const char* end)
    {
        if (out)
        {
            memcpy(out, begin, size_t(end - begin));
            out[end - begin] = 0;
        }
    };
    put(alias, copy, rest);
    put(folder, rest, namePart);
    put(name, namePart, nameEnd);
    put(extension, nameEnd, nameEnd + strlen(nameEnd));
    return true;
}

bool FilePathUtil::MakePath(char* fullPath, const char* alias, const char* folder, const char* name,
                            const char* extension)
{
    dbAssert(fullPath && alias && folder && name && extension);
    if (!fullPath || !alias || !folder || !name || !extension || !alias[0])
        return false;
    PathBuilder path;
    path.Append(alias);
    if (path.Last() != ':')
        path.Append(':');
    if (folder[0])
    {
        const char* f = folder;
        // One leading separator is dropped, but a leading pair of '\' is kept for a network
        // folder.
        if (f[0] == '/' || (f[0] == '\\' && f[1] != '\\'))
            ++f;
        path.Append(f);
        // folder is tested instead of f, because f is empty when folder was a lone separator.
        if (!IsSeparator(folder[strlen(folder) - 1]))
            path.Append('\\');
    }
    path.Append(name);
    if (extension[0])
    {
        if (extension[0] != '.' && path.Last() != '.')
            path.Append('.');
        path.Append(extension);
    }
    // fullPath is written last, from the builder's own buffer, so it may be one of the inputs.
    if (!path.Ok() || !Normalize(path.Data()))
        return false;
    path.Resync();
    return path.CopyTo(fullPath);
}

bool FilePathUtil::JoinPath(char* out, const char* folder, const char* name)
{
    dbAssert(out && folder && name);
    if (!out || !folder || !name)
        return false;
    return Join(out, folder, name, true);
}

char* FilePathUtil::CombinePath(char* out, const char* folder, const char* name)
{
    dbAssert(out && folder && name);
    if (!out || !folder || !name)
        return nullptr;
    return Join(out, folder, name, false) ? out : nullptr;
}

bool FilePathUtil::HasAlias(const char* path)
{
    dbAssert(path != nullptr);
    if (!path)
        return false;
    const char* colon = strchr(path, ':');
    return colon && colon - path >= 2;
}

bool FilePathUtil::GetAlias(const char* path, char* out)
{
    dbAssert(path && out);
    if (!path || !out)
        return false;
    out[0] = 0;
    const char* colon = strchr(path, ':');
    if (!colon)
        return false;
    // The alias is returned without its colon and in its original case; a one-letter drive counts
    // here too.
    PathBuilder alias;
    alias.Append(path, size_t(colon - path));
    return alias.CopyTo(out);
}

const char* FilePathUtil::GetExtension(const char* path)
{
    dbAssert(path != nullptr);
    if (!path)
        return nullptr;
    const char* dot = strrchr(path, '.');
    // Returning path itself means there is no dot; CopyExtension compares the pointers to detect
    // that, so "a." still succeeds with an empty text.
    return dot ? dot + 1 : path;
}

bool FilePathUtil::CopyExtension(const char* path, char* out)
{
    dbAssert(path && out);
    if (!path || !out)
        return false;
    out[0] = 0;
    const char* extension = GetExtension(path);
    if (extension == path)
        return false;
    PathBuilder copy;
    copy.Append(extension);
    return copy.CopyTo(out);
}

bool FilePathUtil::HasExtension(const char* path, const char* extension)
{
    dbAssert(path && extension);
    if (!path || !extension)
        return false;
    const char* dot = strrchr(path, '.');
    if (!dot)
        return false;
    if (extension[0] == '.')
        ++extension;
    return FastString::EqualNoCase(dot + 1, extension);
}

const char* FilePathUtil::GetFileName(const char* path)
{
    dbAssert(path != nullptr);
    if (!path)
        return nullptr;
    // A path ending in a separator gives the empty text at its end.
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            name = c + 1;
    return name;
}

bool FilePathUtil::GetBaseName(const char* path, char* out)
{
    dbAssert(path && out);
    if (!path || !out)
        return false;
    out[0] = 0;
    const char* name = GetFileName(path);
    // name equals path when there is no separator or colon: a bare "a.txt" is refused, while
    // "data:a.b.txt" gives "a.b".
    if (!path[0] || name == path)
        return false;
    const char* dot = strrchr(name, '.');
    PathBuilder base;
    base.Append(name, dot ? size_t(dot - name) : strlen(name));
    return base.CopyTo(out);
}

bool FilePathUtil::GetRelativeFolder(const char* path, char* out)
{
    dbAssert(path && out);
    if (!path || !out)
        return false;
    out[0] = 0;
    char copy[MAXPATH + 1];
    if (!CopyPath(copy, path) || !Normalize(copy))
        return false;
    const char* rest = strchr(copy, ':') + 1;
    const char* lastSeparator = strrchr(rest, '\\');
    // The last '\' is left out: "data:tex\sub\a.dds" gives "tex\sub". A file directly behind the
    // alias gives an empty folder and true.
    if (lastSeparator)
    {
        memcpy(out, rest, size_t(lastSeparator - rest));
        out[lastSeparator - rest] = 0;
    }
    return true;
}

u32 FilePathUtil::GetFolder(const char* path, char* out, u32 size)
{
    dbAssert(path && out);
    if (!path || !out)
        return 0;
    char copy[MAXPATH + 1];
    if (!CopyPath(copy, path) || !Normalize(copy))
        return 0;
    size_t length = strlen(copy);
    // A buffer of size bytes holds size - 1 characters and the terminator.
    if (size != 0 && size <= length)
        length = size - 1;
    // "data:tex\a.dds" with size 10 is cut to "data:tex\" and returns 8; with size 8 it is cut to
    // "data:te", which stays in out, and returns 0. The alias comes first, so 0 is never the index
    // of a '\'.
    memcpy(out, copy, length);
    out[length] = 0;
    char* lastSeparator = strrchr(out, '\\');
    if (!lastSeparator)
        return 0;
    lastSeparator[1] = 0;
    return u32(lastSeparator - out);
}

bool FilePathUtil::HasPathSeparator(const char* text)
{
    dbAssert(text != nullptr);
    return text && strpbrk(text, "\\/") != nullptr;
}

bool FilePathUtil::SetExtension(char* path, const char* extension)
{
    dbAssert(path != nullptr);
    if (!path)
        return false;
    char* dot = strrchr(path, '.');
    if (extension && extension[0] == '.')
        ++extension;
    // A null, empty or "." extension removes the present one.
    if (!extension || !extension[0])
    {
        if (dot)
            *dot = 0;
        return true;
    }
    PathBuilder result;
    if (dot)
        result.Append(path, size_t(dot - path));
    else
        result.Append(path);
    result.Append('.');
    result.Append(extension);
    return result.CopyTo(path, s_replaceLimit);
}

bool FilePathUtil::SetFileName(char* path, const char* name)
{
    dbAssert(path && name);
    if (!path || !name)
        return false;
    dbAssert(!HasPathSeparator(name));
    if (HasPathSeparator(name))
        return false;
    char copy[MAXPATH + 1];
    if (!CopyPath(copy, path))
        return false;
    CleanSlashes(copy);
    PathBuilder result;
    // The offset is taken from the cleaned copy, since cleaning can shift positions against path.
    result.Append(copy, size_t(GetFileName(copy) - copy));
    result.Append(name);
    return result.CopyTo(path, s_replaceLimit);
}

bool FilePathUtil::SetAlias(char* path, const char* alias)
{
    dbAssert(path && alias);
    if (!path || !alias)
        return false;
    const char* colon = strchr(alias, ':');
    // "new" and "new:" are both accepted, "new:x" is refused.
    size_t aliasLength = colon ? size_t(colon - alias) : strlen(alias);
    dbAssert(aliasLength != 0);
    dbAssert(!colon || colon[1] == 0);
    if (aliasLength == 0 || (colon && colon[1] != 0))
        return false;

    PathBuilder name;
    name.Append(alias, aliasLength);
    if (!name.Ok())
        return false;
    char result[MAXPATH + 1];
    // An existing alias is exchanged. A path without one, a drive path included, is put whole
    // behind the new alias, so "c:\x" becomes "data:c:\x".
    if (HasAlias(path))
    {
        char oldAlias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1], extension[MAXPATH + 1];
        if (!SplitPath(path, oldAlias, folder, file, extension) ||
            !MakePath(result, name.Data(), folder, file, extension))
            return false;
    }
    else
    {
        name.Append(':');
        name.Append(path);
        if (!name.Ok() || !Normalize(name.Data()))
            return false;
        name.Resync();
        if (!name.CopyTo(result))
            return false;
    }
    // Every failure has returned by now, so a refused call leaves path as it was.
    memcpy(path, result, strlen(result) + 1);
    return true;
}

bool FilePathUtil::Replace(char* path, const char* search, const char* replacement)
{
    dbAssert(path && search && replacement);
    if (!path || !search || !replacement)
        return false;
    if (strlen(replacement) >= MAXPATH)
        return false;
    char work[MAXPATH + 1], lower[MAXPATH + 1], find[MAXPATH + 1];
    if (!CopyPath(work, path) || !Normalize(work) || !CopyPath(find, search))
        return false;
    memcpy(lower, work, strlen(work) + 1);
    // Lower-casing keeps the length, so an offset found in lower also holds in work, whose letter
    // case is kept in the result.
    fsdetail::ToLower(lower);
    fsdetail::ToLower(find);
    CleanSlashes(find);
    const char* hit = find[0] ? strstr(lower, find) : nullptr;
    if (!hit)
        return false;

    // The cleaned search text is what matched, so its length is the length to cut.
    const size_t at = size_t(hit - lower);
    PathBuilder tail;
    tail.Append(replacement);
    tail.Append(work + at + strlen(find));
    if (!tail.Ok())
        return false;
    // Removing "tex" from "data:a\tex\b" leaves the tail "\b"; cleaning drops its leading '\', so
    // the joined text is "data:a\b" without a doubled separator.
    CleanSlashes(tail.Data());
    PathBuilder result;
    result.Append(work, at);
    result.Append(tail.Data());
    return result.CopyTo(path, s_replaceLimit);
}

bool FilePathUtil::Remove(char* path, const char* search)
{
    if (!Replace(path, search, ""))
        return false;
    // Removing "tex\" from "data:tex\a.dds" gives "data:a.dds" and then "a.dds". The alias is
    // skipped by passing null to SplitPath; a drive letter is no alias and stays.
    if (HasAlias(path))
    {
        char folder[MAXPATH + 1], name[MAXPATH + 1], extension[MAXPATH + 1];
        if (!SplitPath(path, nullptr, folder, name, extension))
            return false;
        PathBuilder result;
        result.Append(folder);
        result.Append(name);
        result.Append(extension);
        return result.CopyTo(path);
    }
    return true;
}
