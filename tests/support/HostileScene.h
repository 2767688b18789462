#pragma once
// A scene whose names carry a hostile name: a skinned triangle whose node, mesh, bone, material and
// texture are named with it, for the tools that list, export and show what a scene holds.
#include "support/TempFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace test
{
// The text as a JSON string: quotes, backslashes and control bytes escaped, the rest as it is.
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            (out += '\\') += c;
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out += escape;
        }
        else
            out += c;
    }
    return out + "\"";
}

// The names the scene gives its parts: `name` followed by what the part is.
struct HostileSceneNames
{
    std::string node, mesh, bone, material, texture;
};

inline HostileSceneNames HostileSceneNamesOf(const std::string& name)
{
    return {name + "body", name + "mesh", name + "bone", name + "paint", name + "tex.tga"};
}

// Writes `scene.gltf` (with `scene.bin`) into the folder: one triangle with texture coordinates,
// vertex colours (which the host does not keep: a note names the mesh) and a skin of one bone, its
// material's texture the picture at names.texture beside the scene, written where `picture`.
inline std::string WriteHostileScene(const TempFolder& folder, const std::string& name, bool picture)
{
    const HostileSceneNames names = HostileSceneNamesOf(name);
    std::string buffer;
    const auto floats = [&buffer](std::initializer_list<float> values)
    {
        for (const float v : values)
            buffer.append(reinterpret_cast<const char*>(&v), 4);
    };
    floats({0, 0, 0, 1, 0, 0, 0, 1, 0});                      // positions, at 0
    floats({0, 0, 1, 0, 0, 1});                               // texture coordinates, at 36
    floats({1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});             // colours, at 60
    buffer.append(12, '\0');                                  // joints, at 108
    floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});             // weights, at 120
    buffer += std::string("\0\0\1\0\2\0\0\0", 8);             // indices, at 168
    floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); // the bone's inverse bind matrix, at 176
    folder.Write("scene.bin", buffer);
    const auto view = [](int offset, int length)
    {
        return "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
               ",\"byteLength\":" + std::to_string(length) + "}";
    };
    const auto accessor = [](int view, int type, const char* shape, const char* bounds = "", int count = 3)
    {
        return "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + std::to_string(type) +
               ",\"count\":" + std::to_string(count) + ",\"type\":\"" + shape + "\"" + bounds + "}";
    };
    folder.Write("scene.gltf",
                 "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0,1]}],"
                 "\"nodes\":[{\"name\":" +
                     JsonString(names.node) + ",\"mesh\":0,\"skin\":0},{\"name\":" + JsonString(names.bone) +
                     "}],\"skins\":[{\"joints\":[1],\"inverseBindMatrices\":6}],"
                     "\"meshes\":[{\"name\":" +
                     JsonString(names.mesh) +
                     ",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1,\"COLOR_0\":2,"
                     "\"JOINTS_0\":3,\"WEIGHTS_0\":4},\"indices\":5,\"material\":0}]}],"
                     "\"materials\":[{\"name\":" +
                     JsonString(names.material) +
                     ",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
                     "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":" +
                     JsonString(names.texture) +
                     "}],\"buffers\":[{\"byteLength\":240,\"uri\":\"scene.bin\"}],\"bufferViews\":[" +
                     view(0, 36) + "," + view(36, 24) + "," + view(60, 48) + "," + view(108, 12) + "," +
                     view(120, 48) + "," + view(168, 6) + "," + view(176, 64) + "],\"accessors\":[" +
                     accessor(0, 5126, "VEC3", ",\"min\":[0,0,0],\"max\":[1,1,0]") + "," +
                     accessor(1, 5126, "VEC2") + "," + accessor(2, 5126, "VEC4") + "," +
                     accessor(3, 5121, "VEC4") + "," + accessor(4, 5126, "VEC4") + "," +
                     accessor(5, 5123, "SCALAR") + "," + accessor(6, 5126, "MAT4", "", 1) + "]}");
    if (picture)
    {
        // One grey pixel, 24 bits, uncompressed.
        std::string tga(18, '\0');
        tga[2] = 2;
        tga[12] = 1;
        tga[14] = 1;
        tga[16] = 24;
        folder.Write(names.texture, tga + "\x60\x60\x60");
    }
    return folder.File("scene.gltf");
}
} // namespace test
