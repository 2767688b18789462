#include "exporter/ModelPaths.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "filesystem/FilePath.h"
#include "pipeline/SourceFilename.h"

#include <cstring>
#include <string_view>
#include <strings.h>

namespace
{
// The position just past the last separator (either slash or the alias colon), 0 when none.
size_t NameStart(std::string_view path)
{
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

std::string_view StripExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}
} // namespace

void ModelNameFromPath(char* out, const char* path)
{
    std::string_view p = path ? path : "";
    std::string_view name = StripExtension(p.substr(NameStart(p)));
    if (name.size() == 3 && strncasecmp(name.data(), "REF", 3) == 0)
    {
        std::string_view folder = p.substr(0, NameStart(p));
        if (!folder.empty())
            folder.remove_suffix(1);
        std::string_view last = folder.substr(NameStart(folder));
        if (last.size() == 9 && strncasecmp(last.data(), "REFERENCE", 9) == 0)
        {
            std::string_view parent = folder.substr(0, NameStart(folder));
            if (!parent.empty())
                parent.remove_suffix(1);
            name = parent.substr(NameStart(parent));
        }
    }
    StlEx::StrNCopy(out, name.data(), u32(name.size()), 260);
}

bool IsReferenceModelPath(const char* path)
{
    // Either separator: the host hands over operating-system paths.
    static constexpr char kFolder[] = "REFERENCE";
    static constexpr char kFile[] = "REF.SGM";
    const size_t folder = sizeof(kFolder) - 1, file = sizeof(kFile) - 1;
    const size_t len = path ? std::strlen(path) : 0;
    if (len < folder + 1 + file)
        return false;
    const char* tail = path + len - file - 1 - folder;
    return strncasecmp(tail, kFolder, folder) == 0 && (tail[folder] == '\\' || tail[folder] == '/') &&
           strcasecmp(tail + folder + 1, kFile) == 0;
}

bool DataNameFromSource(char* outName, const char* inName)
{
    dbAssert(outName);
    dbAssert(inName);
    if (!outName)
        return false;
    outName[0] = '\0';
    if (!inName)
        return false;
    char data[260];
    char alias[MAXPATH + 1], folder[MAXPATH + 1], name[MAXPATH + 1], extension[MAXPATH + 1];
    if (!ConvertSourceFilenameToData(data, inName))
    {
        const std::string_view path = inName;
        const std::string_view base = StripExtension(path.substr(NameStart(path)));
        StlEx::StrNCopy(outName, base.data(), u32(base.size()), 260);
        return false;
    }
    if (!FilePath::SplitPath(data, alias, folder, name, extension))
        return false;
    const size_t folderLength = std::strlen(folder);
    StlEx::StrNCopy(outName, folder, u32(folderLength), 260);
    const size_t used = std::strlen(outName);
    StlEx::StrNCopy(outName + used, name, u32(std::strlen(name)), u32(260 - used));
    return true;
}

void ToForwardSlashes(char* newPath, const char* oldPath)
{
    dbAssert(newPath);
    dbAssert(oldPath);
    if (!newPath)
        return;
    StlEx::StrNCopy(newPath, oldPath ? oldPath : "", u32(oldPath ? std::strlen(oldPath) : 0), 260);
    FilePath::ToLowerForwardSlashes(newPath);
}
