#pragma once
// Chunks that the generic and the intermediate model folders share: the textures and shaders of
// the mesh group, written before the skeleton and read into the Inventory.
#include "core/Inventory.h"

class Chunky;
class Shader;
class Texture;
namespace ra
{
class MeshGroup;
}

namespace ModelFolderChunks
{
// Every texture of the flagged, non-shared shaders once ("TXTR"), then every flagged shader
// ("SSHR" for a shared one, else "SHDR"), in entry order.
void WriteTexturesAndShaders(Chunky& chunky, const ra::MeshGroup& group);
// The same, each texture and shader written by the given step.
using TextureWriter = void (*)(Chunky& chunky, const Texture& texture);
using ShaderWriter = void (*)(Chunky& chunky, const Shader& shader);
void WriteTexturesAndShadersWith(Chunky& chunky, const ra::MeshGroup& group, TextureWriter saveTexture,
                                 ShaderWriter saveShader);
// The next "TXTR" folder, registered under its name; invalid when it holds no image.
Inventory::Ref<Texture> ReadTexture(Chunky& chunky);
// The next "SHDR" folder, registered under its name. Bad data throws.
Inventory::Ref<Shader> ReadShader(Chunky& chunky);
// After the model folder is closed: the folder must end where the file does. A save that stopped
// part way leaves the folder's size unwritten, with what it wrote after the folder. Throws.
void CheckModelFolderEnd(Chunky& chunky);
} // namespace ModelFolderChunks
