/*
 * Translates numeric shader codes into their text names. Each public function owns a static table
 * in which a name's position is its code, and NameAt does the bounds check for them all. The
 * returned strings are literals, so callers must not free them.
 */
#include "renderer/Shader.h"

namespace sp
{
namespace
{
template <size_t N> const char* NameAt(const char* const (&names)[N], u32 value)
{
    // N is deduced from the table, so the limit follows its length: with four node types, 3 gives
    // "light" and 4 gives null.
    return value < N ? names[value] : nullptr;
}
} // namespace

const char* Shader::GetNodeTypeName(u32 type)
{
    static const char* const names[] = {"op", "colour", "texture", "light"};
    return NameAt(names, type);
}

const char* Shader::GetOpTypeName(u32 op)
{
    static const char* const names[] = {"selecta", "selectb",        "add",       "mult",
                                        "invert",  "alphareplicate", "blend",     "alphacombine",
                                        "dot3",    "lookup",         "lookupdudv"};
    // Adding an op code without its name stops the build here; the order of the names is not
    // checked and must follow the codes.
    static_assert(sizeof(names) / sizeof(names[0]) == OP_Count);
    return NameAt(names, op);
}

const char* Shader::GetColourSourceName(u32 source)
{
    static const char* const names[] = {"constant", "diffuse", "specular"};
    return NameAt(names, source);
}

const char* Shader::GetTexCoordSourceName(u32 source)
{
    static const char* const names[] = {"uv0", "uv1", "uv2", "uv3", "vertex", "normal", "reflectednormal"};
    static_assert(sizeof(names) / sizeof(names[0]) == TC_Count);
    return NameAt(names, source);
}

const char* Shader::GetAddressName(u32 address)
{
    static const char* const names[] = {"clamp", "tile", "mirror"};
    return NameAt(names, address);
}

const char* Shader::GetFilterName(u32 filter)
{
    static const char* const names[] = {"point",
                                        "linear",
                                        "pointmipmappoint",
                                        "pointmipmaplinear",
                                        "linearmipmappoint",
                                        "linearmipmaplinear",
                                        "anisotropic"};
    static_assert(sizeof(names) / sizeof(names[0]) == FM_Count);
    return NameAt(names, filter);
}
} // namespace sp
