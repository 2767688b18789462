#pragma once
// Shaders in their final (game) form: "SHDR" folders (the records of the tools form) and "SSHR"
// references by name (version 2: the name is the chunk's), and final shader files (".vsh", under
// "DATA" unless the name has an alias) holding the final forms of the shader's textures and then
// the shader.
#include "core/Inventory.h"

class Chunky;
class Shader;
class ShaderImp;

namespace ShaderLoadFinal
{
constexpr u32 GetFolderID()
{
    return 'SHDR';
}
constexpr u32 GetFolderVersion()
{
    return 1;
}
constexpr u32 GetDataID()
{
    return 'SSHR';
}
constexpr u32 GetDataVersion()
{
    return 2;
}
inline const char* GetExtension()
{
    return ".vsh";
}
bool MakeFilePath(char* out, const char* name);

// "SSHR" version 2 for a shared shader, else the "SHDR" folder.
void Save(Chunky& chunky, const Shader& shader);
// The next "SHDR" folder into a new shader (not in the Inventory). Bad data throws.
ShaderImp* LoadInternal(Chunky& chunky);
// The next "SSHR" chunk: the named shader found or loaded in the parent of the current Inventory
// frame, marked shared.
Inventory::Ref<Shader> LoadSharedShader(Chunky& chunky);
// One final "TXTR" folder of a shader file into the Inventory, unless a texture of its name is
// registered already (the new one is then dropped).
void LoadShaderTexture(Chunky& chunky, bool mipMaps);

// A final shader file's shader (its textures registered), or null after a warning.
Shader* LoadSharedShader(const char* name, bool mipMaps);
bool Save(const char* name, const Shader& shader);
} // namespace ShaderLoadFinal
