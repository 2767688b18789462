/*
 * Writes the textures and shaders of a mesh group into a chunky file, and reads single ones back
 * into the Inventory. Writing makes two passes over the group, textures first and shaders second,
 * with the actual chunk writers passed in, so that several model formats can share the selection
 * rules. Reading builds an object, registers it through an Inventory reference and only then gives
 * up its own hold on it.
 */
#include "modelfiles/ModelFolderChunks.h"

#include "anim/MeshGroup.h"
#include "filesystem/Chunky.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ShaderChunks.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"

#include <memory>
#include <set>

namespace ModelFolderChunks
{
void WriteTexturesAndShaders(Chunky& chunky, const ra::MeshGroup& group)
{
    WriteTexturesAndShadersWith(
        chunky, group,
        [](Chunky& c, const Texture& texture)
        { ShaderChunks::WriteTexture(c, texture, &TextureLoadGeneric::Save); },
        [](Chunky& c, const Shader& shader) { ShaderLoadGeneric::Save(c, shader); });
}

void WriteTexturesAndShadersWith(Chunky& chunky, const ra::MeshGroup& group, TextureWriter saveTexture,
                                 ShaderWriter saveShader)
{
    // Keyed by address, so a texture used by two shaders goes out once: the first insert returns
    // true and writes it, the second returns false.
    std::set<const Texture*> written;
    for (u32 s = 0; s < group.GetShaderCount(); ++s)
    {
        const Inventory::Ref<Shader>& shader = group.GetShader(s);
        // A shared shader is left out of this pass only; the second pass still writes the shader
        // itself.
        if (!group.GetShaderFlag(s) || !shader.IsValid() || shader.Get()->IsShared())
            continue;
        for (u32 n = 0; n < Shader::CN_Count; ++n)
        {
            const Inventory::Ref<Texture>& texture = shader.Get()->GetChannelTexture(n);
            if (texture.IsValid() && written.insert(texture.Get()).second)
                saveTexture(chunky, *texture.Get());
        }
    }
    for (u32 s = 0; s < group.GetShaderCount(); ++s)
        if (group.GetShaderFlag(s) && group.GetShader(s).IsValid())
            saveShader(chunky, *group.GetShader(s).Get());
}

Inventory::Ref<Texture> ReadTexture(Chunky& chunky)
{
    Inventory::Ref<Texture> ref;
    std::unique_ptr<Texture> texture(TextureLoadGeneric::Load(chunky, false));
    if (!texture)
        return ref;
    // The unique_ptr keeps ownership until the reference is known to be valid. If registration
    // fails, the texture's name can still be read for the message and the throw deletes the
    // texture.
    ref.Attach(texture.get());
    if (!ref.IsValid())
        ThrowModelFileError("Texture '%s' could not be registered!", texture->GetName());
    texture.release();
    return ref;
}

Inventory::Ref<Shader> ReadShader(Chunky& chunky)
{
    std::unique_ptr<ShaderImp> shader(ShaderLoadGeneric::ReadShader(chunky));
    Inventory::Ref<Shader> ref;
    if (!shader)
        return ref;
    ref.Attach(shader.get());
    if (!ref.IsValid())
        ThrowModelFileError("Shader '%s' could not be registered!", ra::GetNameString(shader->GetName()));
    // Released only after the validity check, for the same reason as in ReadTexture.
    shader.release();
    return ref;
}
} // namespace ModelFolderChunks

void ModelFolderChunks::CheckModelFolderEnd(Chunky& chunky)
{
    Chunky::ChunkInfo next;
    if (chunky.PeekNextChunk(next))
        ThrowModelFileError("the model folder ends before the file does: the file was not written whole");
}
