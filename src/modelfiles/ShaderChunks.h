#pragma once
// The shader records that the tools form and the final form share: the "SHDR" folder of one "INFO"
// chunk and a "CHAN" chunk per stored channel, and the textures a shader file holds before it.
#include "core/Inventory.h"
#include "core/Types.h"

class Chunky;
class Shader;
class ShaderImp;
class Texture;

namespace ShaderChunks
{
void WriteShaderFolder(Chunky& chunky, const Shader& shader);
// The next "SHDR" folder into a new shader. The final form also reports an opacity channel that
// is not a plain colour and names its texture messages "TEXTURES". Bad data throws.
ShaderImp* ReadShaderFolder(Chunky& chunky, bool finalForm);
// The next "SSHR" chunk (up to highestVersion; from version 2 the name is the chunk's, before it the
// stored string): the named shader found or loaded in the parent of the current Inventory frame,
// marked shared. Bad data throws.
Inventory::Ref<Shader> ReadSharedShader(Chunky& chunky, u32 highestVersion);
// The texture through the given folder writer; one it could not write throws the model file error
// "Texture '<name>' could not be written!", failing the save.
void WriteTexture(Chunky& chunky, const Texture& texture, bool (*save)(Chunky&, const Texture&));
// Each distinct texture of the stored channels once, through WriteTexture.
void WriteTexturesOnce(Chunky& chunky, const Shader& shader, bool (*save)(Chunky&, const Texture&));
// The shader's name, "" when unnamed.
const char* GetShaderName(const Shader& shader);
// The shader file of a name: under the name's own alias and folder, else defaultAlias ("GENERIC:"),
// no folder and the name; with ".vsh" in place of its extension. False when the name is refused.
bool MakeFilePath(char* out, const char* name, const char* defaultAlias);
// A shader file: its "TXTR" folders handed to loadTexture, its "SHDR" folder read. Null after the
// warning "RENDER ANIM -- '<name>': <error>" when it cannot be read.
Shader* LoadFile(const char* name, const char* defaultAlias, bool finalForm,
                 void (*loadTexture)(Chunky&, bool), bool mipMaps);
// Writes a shader file: the distinct textures of the stored channels, then the shader.
bool SaveFile(const char* name, const char* defaultAlias, const Shader& shader,
              bool (*saveTexture)(Chunky&, const Texture&), void (*saveShader)(Chunky&, const Shader&));
} // namespace ShaderChunks
