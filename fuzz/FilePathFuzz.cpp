// Path texts of any content through the path utilities, the alias-name split, file sets and the
// wildcard matcher: every result stays inside its MAXPATH + 1 byte buffer, is terminated, and the
// parts of a split path are the normalised path in order.
#include "FuzzAssert.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/OSFile.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Aborts rather than asserts, so a broken rule stops the fuzzer in a build without assertions too.
void Check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// A caller's path buffer of exactly MAXPATH + 1 bytes on the heap, so that a write past it is caught.
class PathBuffer
{
public:
    // A longer text is cut to MAXPATH characters, which leaves the last byte for the terminator.
    // The bytes after the terminator stay uninitialised.
    explicit PathBuffer(const std::string& text = "") : m_text(new char[MAXPATH + 1])
    {
        const size_t length = std::min<size_t>(text.size(), MAXPATH);
        memcpy(m_text.get(), text.data(), length);
        m_text[length] = 0;
    }
    char* Get() { return m_text.get(); }
    // The search stops at the end of the buffer, so a text without a terminator gives MAXPATH + 1
    // instead of a read past it. CheckTerminated relies on that value.
    size_t Length() const { return strnlen(m_text.get(), MAXPATH + 1); }
    void CheckTerminated(const char* what) const { Check(Length() <= MAXPATH, what); }

private:
    std::unique_ptr<char[]> m_text;
};

// Splits the input at zero bytes into up to three texts.
void SplitInput(const uint8_t* data, size_t size, std::string (&texts)[3])
{
    size_t at = 0;
    for (std::string& text : texts)
    {
        // at may equal size here, which searches zero bytes and leaves the text empty. The bytes
        // "a", 0, "b", 0, "c", 0, "d" give "a", "b" and "c"; the "d" is dropped.
        const uint8_t* zero = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
        const size_t end = zero ? size_t(zero - data) : size;
        text.assign(reinterpret_cast<const char*>(data + at), end - at);
        at = zero ? end + 1 : size;
    }
}

// What the calls below ask of their caller, who chooses these names: a refusal of anything else is
// reported as the caller's error, so the harness keeps to it.
bool IsFileName(const std::string& name)
{
    return !FilePathUtil::HasPathSeparator(name.c_str());
}

bool IsAliasName(const std::string& alias)
{
    // Accepts "data" and "data:", but not an empty text, ":" or "a:b": a colon may stand only at
    // the end, after at least one character.
    const size_t colon = alias.find(':');
    return colon != 0 && !alias.empty() && (colon == std::string::npos || colon + 1 == alias.size());
}

bool FitsFileSet(const std::string& prefix, const std::string& name)
{
    // The prefix and name together must fit in MAXPATH, the limit checked on the set's names
    // afterwards.
    return !name.empty() && prefix.size() + name.size() <= MAXPATH;
}

void SplitAndCheck(const std::string& path)
{
    // Each part has its own heap buffer, so an overrun in one does not land unseen in another.
    PathBuffer alias, folder, name, extension;
    if (!FilePathUtil::SplitPath(path.c_str(), alias.Get(), folder.Get(), name.Get(), extension.Get()))
        return;
    for (const PathBuffer* part : {&alias, &folder, &name, &extension})
        part->CheckTerminated("split part terminated");
    // For an empty path that splits, termination is all that is asked; the checks below need an
    // alias.
    if (path.empty())
        return;
    PathBuffer normal(path);
    Check(FilePathUtil::Normalize(normal.Get()), "a split path normalises");
    // The parts are joined with nothing between them, so the colon, each '\\' and the dot must
    // belong to one of the parts.
    const std::string joined = std::string(alias.Get()) + folder.Get() + name.Get() + extension.Get();
    Check(joined == normal.Get(), "split parts are the normalised path in order");
    // Two characters at least: the colon and one before it.
    Check(alias.Length() >= 2 && alias.Get()[alias.Length() - 1] == ':', "alias ends in its colon");

    PathBuffer made;
    if (FilePathUtil::MakePath(made.Get(), alias.Get(), folder.Get(), name.Get(), extension.Get()))
        made.CheckTerminated("made path terminated");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    // Allows texts well past MAXPATH, so that overlong input is tried, while bounding the work of
    // one run.
    if (size > 4 * MAXPATH)
        return 0;
    std::string texts[3];
    SplitInput(data, size, texts);
    const std::string& path = texts[0];
    const std::string& other = texts[1];
    const std::string& third = texts[2];

    {
        // Each block below starts from a new copy, because these calls change their buffer in
        // place.
        PathBuffer normal(path);
        if (FilePathUtil::Normalize(normal.Get()))
        {
            const char* colon = strchr(normal.Get(), ':');
            Check(colon && colon != normal.Get(), "normalised path has an alias");
            // Searched from the colon on, so the alias itself is not covered by this check.
            Check(!strchr(colon, '/'), "normalised path has only '\\'");
            for (const char* c = normal.Get(); c != colon; ++c)
                Check(!(*c >= 'A' && *c <= 'Z'), "normalised alias in lower case");
        }
        // Outside the condition, since the buffer must stay terminated when Normalize refuses the
        // path as well.
        normal.CheckTerminated("normalised path terminated");
    }
    SplitAndCheck(path);

    PathBuffer out;
    // These calls get the whole path, not a copy cut to MAXPATH, so they have to bound what they
    // write to out themselves.
    FilePathUtil::GetAlias(path.c_str(), out.Get());
    out.CheckTerminated("alias terminated");
    FilePathUtil::CopyExtension(path.c_str(), out.Get());
    out.CheckTerminated("extension terminated");
    FilePathUtil::GetBaseName(path.c_str(), out.Get());
    out.CheckTerminated("base name terminated");
    FilePathUtil::GetRelativeFolder(path.c_str(), out.Get());
    out.CheckTerminated("relative folder terminated");
    // A size from 0 to MAXPATH + 1, the whole buffer. A first byte of 5 gives size 5, so the
    // folder may have four characters at most; size 0 is asked only to leave out terminated.
    const u32 small = other.empty() ? 0 : u8(other[0]) % (MAXPATH + 2);
    const u32 index = FilePathUtil::GetFolder(path.c_str(), out.Get(), small);
    out.CheckTerminated("folder terminated");
    Check(small == 0 || out.Length() < small, "folder inside the given size");
    Check(index == 0 || (index < out.Length() && out.Get()[index] == '\\'), "folder index at its '\\'");
    // The answers of these three are not checked; they are called to catch reads out of bounds.
    FilePathUtil::HasExtension(path.c_str(), other.c_str());
    FilePathUtil::HasAlias(path.c_str());
    FilePathUtil::HasPathSeparator(path.c_str());

    {
        PathBuffer target(path);
        const size_t before = target.Length();
        // A path already at MAXPATH may keep its length, but a successful call must not grow it to
        // MAXPATH or beyond.
        if (FilePathUtil::SetExtension(target.Get(), other.c_str()))
            Check(target.Length() < MAXPATH || target.Length() <= before, "extension set below MAXPATH");
        target.CheckTerminated("extension set terminated");
    }
    {
        PathBuffer target(path);
        // The name is tested first, so SetFileName is not called with a separator in it.
        if (IsFileName(other) && FilePathUtil::SetFileName(target.Get(), other.c_str()))
            Check(target.Length() < MAXPATH, "file name set below MAXPATH");
        target.CheckTerminated("file name set terminated");
    }
    {
        PathBuffer target(path);
        if (IsAliasName(other))
            FilePathUtil::SetAlias(target.Get(), other.c_str());
        target.CheckTerminated("alias set terminated");
    }
    {
        PathBuffer target(path);
        // The replacement must be shorter than MAXPATH before the call is made; the text searched
        // for may be empty or overlong.
        if (third.size() < MAXPATH && FilePathUtil::Replace(target.Get(), other.c_str(), third.c_str()))
            Check(target.Length() < MAXPATH, "replaced below MAXPATH");
        target.CheckTerminated("replaced terminated");
        PathBuffer removed(path);
        FilePathUtil::Remove(removed.Get(), other.c_str());
        removed.CheckTerminated("removed terminated");
    }
    {
        PathBuffer joined, combined, inPlace(path);
        FilePathUtil::JoinPath(joined.Get(), path.c_str(), other.c_str());
        joined.CheckTerminated("joined terminated");
        FilePathUtil::CombinePath(combined.Get(), path.c_str(), other.c_str());
        combined.CheckTerminated("combined terminated");
        // The output is also the first input here, so JoinPath must not overwrite what it still
        // has to read.
        FilePathUtil::JoinPath(inPlace.Get(), inPlace.Get(), other.c_str());
        inPlace.CheckTerminated("joined in place terminated");
    }
    {
        PathBuffer clean(path), dots(path);
        FilePathUtil::CleanSlashes(clean.Get());
        // For a path over MAXPATH the copy was already cut, so the bound is looser there.
        Check(clean.Length() <= path.size(), "cleaning never lengthens");
        FilePathUtil::RemoveDotDot(dots.Get());
        Check(dots.Length() <= path.size(), "removing parents never lengthens");
    }

    {
        PathBuffer alias, relative;
        if (path.size() <= MAXPATH && FilePath::ParseName(path.c_str(), alias.Get(), relative.Get()))
        {
            alias.CheckTerminated("parsed alias terminated");
            relative.CheckTerminated("parsed path terminated");
        }
        // An overlong prefix becomes an empty one, so the file set is still tried with the names.
        const std::string prefix = other.size() <= MAXPATH ? other : "";
        FilePath::FileSet set(prefix.c_str());
        for (const std::string* name : {&path, &third})
            if (FitsFileSet(prefix, *name))
                set.AddFile(name->c_str());
        for (u32 i = 0; i < set.GetCount(); ++i)
            Check(strlen(set.GetFileName(i)) <= MAXPATH, "file set name inside MAXPATH");
    }

    // The match result is ignored; the lengths are limited before the call.
    if (path.size() <= MAXPATH && other.size() <= 255)
        OSFile::MatchWildcard(path.c_str(), other.c_str());
    return 0;
}
