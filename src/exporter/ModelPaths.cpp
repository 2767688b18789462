/*
 * Turns file paths into the names an export works with. NameStart and IsReferenceModel do the
 * string work on views of the caller's text, so nothing is copied until a result goes into a
 * 260-character output. Source paths pass through ConvertSourceFilenameToData first; when that
 * fails, the name comes from the path itself. GetXRefModelName joins these steps: it tests the
 * node, converts the referenced file's path, applies the REFERENCE rule and finishes with
 * ToForwardSlashes.
 */
#include "exporter/ModelPaths.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "exporter/NodeTests.h"
#include "filesystem/FilePath.h"
#include "filesystem/NameEnding.h"
#include "max/INode.h"
#include "pipeline/Pipeline.h"
#include "pipeline/SourceFilename.h"

#include <cstring>
#include <string_view>
#include <strings.h>

namespace
{
// The position just past the last separator (either slash or the alias colon), 0 when none.
size_t NameStart(std::string_view path)
{
    // For "C:\art\hero.max" the last separator is at 6, so the name starts at 7.
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// A file "REF" whose folder (given with its trailing separator) is "REFERENCE": parent becomes the
// folder that holds "REFERENCE", without its trailing separator.
bool IsReferenceModel(std::string_view name, std::string_view folder, std::string_view& parent)
{
    // The view need not end in a zero, so the length is checked before the compare; this also
    // rejects longer names such as "REF2".
    if (name.size() != 3 || strncasecmp(name.data(), "REF", 3) != 0)
        return false;
    if (!folder.empty())
        folder.remove_suffix(1);
    const std::string_view last = folder.substr(NameStart(folder));
    if (last.size() != 9 || strncasecmp(last.data(), "REFERENCE", 9) != 0)
        return false;
    // From "C:\art\hero\REFERENCE\" this leaves "C:\art\hero". The result is a view into the
    // caller's path, valid only as long as that text, and it is set only when the answer is true.
    parent = folder.substr(0, NameStart(folder));
    if (!parent.empty())
        parent.remove_suffix(1);
    return true;
}
} // namespace

void ModelNameFromPath(char* out, const char* path)
{
    std::string_view p = path ? path : "";
    std::string_view name = NameWithoutExtension(p.substr(NameStart(p)));
    std::string_view parent;
    if (IsReferenceModel(name, p.substr(0, NameStart(p)), parent))
        name = parent.substr(NameStart(parent));
    // The name is a slice of the path with no terminator of its own, so its length must be passed
    // along.
    StlEx::StrNCopy(out, name.data(), u32(name.size()), 260);
}

bool IsReferenceModelPath(const char* path)
{
    // Either separator: the host hands over operating-system paths.
    static constexpr char kFolder[] = "REFERENCE";
    static constexpr char kFile[] = "REF.SGM";
    const size_t folder = sizeof(kFolder) - 1, file = sizeof(kFile) - 1;
    const size_t len = path ? std::strlen(path) : 0;
    // The shortest match is 9 + 1 + 7 = 17 characters; anything shorter would put tail before the
    // start of the path.
    if (len < folder + 1 + file)
        return false;
    // In "C:\hero\REFERENCE\REF.SGM", 25 characters long, tail lands at 25 - 7 - 1 - 9 = 8, the R
    // of the folder.
    const char* tail = path + len - file - 1 - folder;
    return strncasecmp(tail, kFolder, folder) == 0 && (tail[folder] == '\\' || tail[folder] == '/') &&
           strcasecmp(tail + folder + 1, kFile) == 0;
}

bool DataNameFromSource(char* outName, const char* inName, std::string* why)
{
    dbAssert(outName);
    dbAssert(inName);
    if (!outName)
        return false;
    // Emptied before the remaining checks, so a null inName or a failed split leaves an empty
    // string rather than old contents.
    outName[0] = '\0';
    if (!inName)
        return false;
    char data[260];
    char alias[MAXPATH + 1], folder[MAXPATH + 1], name[MAXPATH + 1], extension[MAXPATH + 1];
    if (!ConvertSourceFilenameToData(data, inName, why))
    {
        const std::string_view path = inName;
        const std::string_view base = NameWithoutExtension(path.substr(NameStart(path)));
        StlEx::StrNCopy(outName, base.data(), u32(base.size()), 260);
        return false;
    }
    if (!FilePath::SplitPath(data, alias, folder, name, extension))
        return false;
    const size_t folderLength = std::strlen(folder);
    StlEx::StrNCopy(outName, folder, u32(folderLength), 260);
    // Measured from what really arrived in outName, so the name is appended at its end and given
    // only the room left of the 260 characters.
    const size_t used = std::strlen(outName);
    StlEx::StrNCopy(outName + used, name, u32(std::strlen(name)), u32(260 - used));
    return true;
}

std::string UnusablePipeline(const char* file)
{
    // The conversions load the pipeline for each name and give it back; one still loaded belongs
    // to a caller that has read it already.
    if (!file || Pipeline::InstanceOrNull())
        return std::string();
    // Only a result of 0 leaves a pipeline loaded that has to be shut down here; results from 2 up
    // carry an error text, and 1 gives an empty string just as 0 does.
    const int result = Pipeline::Initialise(file);
    if (result == 0)
        Pipeline::Shutdown();
    return result >= 2 ? Pipeline::GetLoadError() : std::string();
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

bool GetXRefModelName(INode* pNode, char* outName, bool* inProject, std::string* unusablePipeline)
{
    dbAssert(pNode);
    dbAssert(outName);
    // Set before the early returns, so it turns false only when the conversion of a real reference
    // fails.
    if (inProject)
        *inProject = true;
    if (!outName)
        return false;
    outName[0] = '\0';
    if (!IsXRefMesh(pNode))
        return false;
    Object* pObject = pNode->GetObjectRef();
    dbAssert(pObject);
    // The cast relies on IsXRefMesh having matched both the super class and the class of this same
    // object.
    const char* file = static_cast<XRefObject*>(pObject)->GetFileName();

    char data[260];
    std::string name;
    if (ConvertSourceFilenameToData(data, file))
    {
        char alias[MAXPATH + 1], folder[MAXPATH + 1], base[MAXPATH + 1], extension[MAXPATH + 1];
        if (FilePath::SplitPath(data, alias, folder, base, extension))
        {
            std::string_view parent;
            // The parent is a view into the local folder buffer; assigning it to the string copies
            // it. A folder "hero\reference\" with base "ref" gives "hero".
            if (IsReferenceModel(base, folder, parent))
                name = parent;
            else
                name = std::string(folder) + base;
        }
    }
    else
    {
        // Outside every project the referenced model is named as an output model would be.
        if (inProject)
            *inProject = false;
        if (unusablePipeline)
            *unusablePipeline = UnusablePipeline(file);
        char own[260];
        ModelNameFromPath(own, file);
        name = own;
    }
    ToForwardSlashes(outName, name.c_str());
    return true;
}
