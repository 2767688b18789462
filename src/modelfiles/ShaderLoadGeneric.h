#pragma once
// Shaders in their tools form: an "SHDR" folder of settings and channels, or for a shader shared by
// many models an "SSHR" chunk naming it.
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

// "SSHR" for a shared shader, else the "SHDR" folder.
void Save(Chunky& chunky, const Shader& shader);
// The next "SHDR" folder into a new shader (not in the Inventory). Bad data throws.
ShaderImp* ReadShader(Chunky& chunky);
// The next "SSHR" chunk: the named shader found or loaded in the parent of the current Inventory
// frame, marked shared. The current frame is the same afterwards.
Inventory::Ref<Shader> LoadSharedShader(Chunky& chunky);
} // namespace ShaderLoadGeneric
