#pragma once
// Shaders in their tools form: an "SHDR" folder of settings and channels, or for a shader shared by
// many models an "SSHR" chunk naming it; and shader files of their own (".vsh"), which hold the
// shader's textures and then the shader.
#include "core/Inventory.h"

class Chunky;
class Shader;
class ShaderImp;

namespace ShaderLoadGeneric
{
constexpr u32 ShaderChunkID()
{
    return 'SHDR';
}
constexpr u32 SharedShaderChunkID()
{
    return 'SSHR';
}
inline const char* GetExtension()
{
    return ".vsh";
}

// The process-wide tools switch, off at start: while on, shaders load through this file.
void SetActive(bool active);
bool IsActive();
// The shader file of a name: under the name's own alias and folder, else GENERIC:name; with ".vsh"
// in place of its extension. False when the name is refused or the path does not fit.
bool MakeFilePath(char* out, const char* name);

// "SSHR" for a shared shader, else the "SHDR" folder.
void Save(Chunky& chunky, const Shader& shader);
// The next "SHDR" folder into a new shader (not in the Inventory). Bad data throws.
ShaderImp* ReadShader(Chunky& chunky);
// The next "SSHR" chunk: the named shader found or loaded in the parent of the current Inventory
// frame, marked shared. The current frame is the same afterwards.
Inventory::Ref<Shader> LoadSharedShader(Chunky& chunky);

// The shader of a shader file (its textures registered in the Inventory), or null after a warning.
Shader* Load(const char* name, bool mipMaps);
// Writes the shader's file: its channels' textures once each, then the shader.
bool Save(const char* name, const Shader& shader);
} // namespace ShaderLoadGeneric
