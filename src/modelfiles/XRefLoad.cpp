/*
 * Gates model names read from files before the Inventory loads them; ModelNameFromPath only cuts
 * an old stored path down to a name, and leaves the check to Load.
 */
#include "modelfiles/XRefLoad.h"

#include "filesystem/FilePathUtil.h"

#include "modelfiles/InventoryFrames.h"
#include "modelfiles/ModelFileError.h"

#include <cstring>

namespace XRefLoad
{
bool IsSafeName(const char* name)
{
    if (!name || !name[0] || std::strlen(name) >= MAXPATH || name[0] == '/' || name[0] == '\\')
        return false;
    // The part after the first colon is tested again, so "data:/x" is refused just like "/x".
    const char* colon = std::strchr(name, ':');
    const char* path = colon ? colon + 1 : name;
    if (path[0] == '/' || path[0] == '\\')
        return false;
    for (const char* p = path; *p;)
    {
        const size_t length = std::strcspn(p, "/\\");
        // Whole components are compared: "a/../b" is refused, "a/..b" passes.
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += length;
        if (*p)
            ++p;
    }
    return true;
}

Inventory::Ref<RenderModel> Load(const char* xrefFilename)
{
    if (!IsSafeName(xrefFilename))
        ThrowModelFileError("Refusing the external model name '%.260s'!", xrefFilename ? xrefFilename : "");
    Inventory::Ref<RenderModel> ref;
    // Must stand before the load, which then happens in the parent frame; leaving the function,
    // even by a throw, ends the scope.
    ParentFrameScope parent;
    Inventory::Load(ref, xrefFilename);
    return ref;
}

std::string ModelNameFromPath(const char* path)
{
    const size_t size = std::strlen(path) + 1;
    std::string folder(size, '\0'), name(size, '\0');
    if (!FilePathUtil::SplitPath(path, nullptr, folder.data(), name.data(), nullptr))
        ThrowModelFileError("Invalid external reference path '%.260s'!", path);
    // Both buffers are zero-padded to the path's length; c_str() drops the padding, which would
    // otherwise end up inside the name.
    return std::string(folder.c_str()) + name.c_str();
}
} // namespace XRefLoad
