/*
 * Binds the shared shader chunk routines to the game's form: shader files sit under DATA by
 * default, textures go through the final texture routines, and reading asks for the final form's
 * messages. A shader marked shared is stored as a reference by name, any other in full.
 */
#include "modelfiles/ShaderLoadFinal.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "modelfiles/InventoryFrames.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ShaderChunks.h"
#include "modelfiles/TextureLoadFinal.h"

#include <exception>
#include <memory>

namespace ShaderLoadFinal
{
bool MakeFilePath(char* out, const char* name)
{
    return ShaderChunks::MakeFilePath(out, name, "DATA:");
}

void Save(Chunky& chunky, const Shader& shader)
{
    const char* name = ShaderChunks::GetShaderName(shader);
    if (shader.IsShared())
    {
        chunky.PushDataChunk('SSHR', GetDataVersion(), name);
        // The name is stored twice; ReadSharedShader takes the chunk's name from version 2 on and
        // does not read this string.
        chunky.WriteString(name);
        chunky.PopChunk();
        return;
    }
    ShaderChunks::WriteShaderFolder(chunky, shader);
}

ShaderImp* LoadInternal(Chunky& chunky)
{
    PROFILE_SCOPE("ShaderLoadFinal::LoadInternal");
    return ShaderChunks::ReadShaderFolder(chunky, true);
}

Inventory::Ref<Shader> LoadSharedShader(Chunky& chunky)
{
    return ShaderChunks::ReadSharedShader(chunky, GetDataVersion());
}

void LoadShaderTexture(Chunky& chunky, bool mipMaps)
{
    PROFILE_SCOPE("LoadShaderTexture");
    std::unique_ptr<Texture> texture(TextureLoadFinal::Load(chunky, mipMaps));
    if (!texture)
        return;
    Inventory::Ref<Texture> existing;
    // Returning early deletes the newly read texture, which the unique_ptr still owns.
    if (Inventory::Find(existing, texture->GetName()))
        return;
    Inventory::Ref<Texture> ref;
    ref.Attach(texture.get());
    // The unique_ptr lets go only once the reference is valid; otherwise it deletes the texture on
    // return.
    if (ref.IsValid())
        texture.release();
}

Shader* LoadSharedShader(const char* name, bool mipMaps)
{
    dbChannelf('SDUS', "SHADER USAGE -- Loading shared shader '%s'...", name ? name : "");
    return ShaderChunks::LoadFile(name, "DATA:", true, &LoadShaderTexture, mipMaps);
}

bool Save(const char* name, const Shader& shader)
{
    return ShaderChunks::SaveFile(name, "DATA:", shader, &TextureLoadFinal::Save, &Save);
}
} // namespace ShaderLoadFinal
