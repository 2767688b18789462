#pragma once
// Models that hold meshes or animations another model refers to, loaded once through the
// Inventory into the parent of the current frame.
#include "anim/RenderModel.h"
#include "core/Inventory.h"

#include <string>

namespace XRefLoad
{
// Whether a model name read from a file may become a path: bounded, and never climbing out of its
// alias root (no ".." component, no leading separator).
bool IsSafeName(const char* name);
// The model of that name (found, loaded, or the render model type's default). The current
// Inventory frame is the same afterwards. A name that IsSafeName refuses throws.
Inventory::Ref<RenderModel> Load(const char* xrefFilename);
// The model name that older references stored as a file path: its folder and file name, without
// alias and extension. A path that cannot be split throws.
std::string ModelNameFromPath(const char* path);
} // namespace XRefLoad
