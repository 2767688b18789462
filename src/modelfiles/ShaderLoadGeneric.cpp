/*
 * Reads and writes shaders as chunks and as whole files, with one set of routines for both forms
 * and the tools form's entry points on top. The forms differ in what they pass in: default alias,
 * texture functions, message style and highest 'SSHR' version. Channels store their textures by
 * name and look them up in the Inventory when read, so a shader file holds its textures ahead of
 * the shader. The chunk routines throw on bad data; LoadFile and SaveFile turn that into a warning
 * and null or false.
 */
#include "modelfiles/ShaderLoadGeneric.h"
#include "filesystem/OSFile.h"

#include "core/Debug.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/ShaderImp.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/InventoryFrames.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ShaderChunks.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "modelfiles/XRefLoad.h"

#include <cstring>
#include <exception>
#include <memory>
#include <set>

namespace
{
// Only SetActive and IsActive touch this; the loading and saving code below does not consult it.
bool s_active = false;
// Counts the terminator, so a shared shader name may have up to 259 characters.
constexpr u32 NameBufferSize = 260;
// Stored shaders hold the channels before the light modulation one.
constexpr u32 StoredChannels = 6;

const char* ShaderName(const Shader& shader)
{
    const char* name = ra::GetNameString(shader.GetName());
    return name ? name : "";
}

// Text for the message in ReadChannel only. Values 3 and 4 share a name, and a value past the
// table, such as 7, gives "Invalid" instead of reading beyond it.
const char* OpacityModeName(u32 op)
{
    static const char* const names[] = {"", "Texture", "Add", "Blend", "Blend", "Invalid"};
    return op < 6 ? names[op] : "Invalid";
}

void WriteMatrix(Chunky& chunky, const Math::Matrix4f& m)
{
    // Writes sixteen floats in one run from the first row's x, which relies on the rows lying one
    // after another without gaps. ReadChannel fills its matrices the same way.
    chunky.Write(&m.row[0].x, 16);
}

// Reads one 'CHAN' record, field by field in the order WriteShaderFolder writes them; a change to
// one side needs the same change, and a new version, on the other. The shader is set only after
// the whole record has been read.
void ReadChannel(ChunkReader& reader, u32 version, Shader& shader, bool finalForm)
{
    u32 index = 0, op = 0, colour = 0;
    reader.Read(index);
    if (index >= Shader::CN_Count)
        ThrowModelFileError("Shader '%s' has no channel %u!", ShaderName(shader), index);
    reader.Read(op);
    reader.Read(colour);
    char textureName[NameBufferSize];
    reader.ReadString(textureName, NameBufferSize);
    // Version 2 has one more byte after the texture name. Without the skip, the address, filter
    // and all that follows would be read one byte early.
    if (version == 2)
        reader.Skip(1);
    Inventory::Ref<Texture> texture;
    // Comes before the texture lookup, so it reports the mode stored in the file and not the plain
    // colour that replaces it when the texture is missing.
    if (finalForm && index == Shader::CN_Opacity && op != 0)
        dbChannelf('ART', "TEXTURES -- '%s': opacity channel has mode '%s'.", ShaderName(shader),
                   OpacityModeName(op));
    if (textureName[0])
    {
        if (index != 0)
        {
            const char* channelName = GetShaderChannelName(index);
            dbChannelf('ART', "%s -- '%s': has texture on '%s' channel!", finalForm ? "TEXTURES" : "SHADER",
                       ShaderName(shader), channelName ? channelName : "Light Modulation");
        }
        // A missing texture does not fail the load: the channel becomes a plain colour,
        // 0xFFFF00FF, and its texture reference stays invalid. The rest of the record is still
        // read and applied.
        if (!Inventory::Find(texture, textureName))
        {
            dbChannelf('ART', "TEXTURES -- '%s': unable to find texture '%s'. Using pink!\n",
                       ShaderName(shader), textureName);
            op = Shader::OP_Colour;
            colour = 0xFFFF00FF;
        }
    }
    u32 address = 0, filter = 0, texCoord = 0;
    reader.Read(address);
    reader.Read(filter);
    reader.Read(texCoord);
    Math::Matrix4f matrix0, matrix2;
    reader.ReadArray(&matrix0.row[0].x, 16);
    reader.ReadArray(&matrix2.row[0].x, 16);
    shader.SetChannelOp(index, op);
    shader.SetChannelColour(index, colour);
    // The record holds one colour and two matrices, so the colour also fills the second colour,
    // and the first matrix also fills matrix 1 below.
    shader.SetChannelColour2(index, colour);
    shader.SetChannelTexture(index, texture);
    shader.SetChannelAddress(index, address);
    shader.SetChannelFilter(index, filter);
    shader.SetChannelTexCoord(index, texCoord);
    shader.SetChannelMatrix(index, matrix0);
    shader.SetChannelMatrix1(index, matrix0);
    shader.SetChannelMatrix2(index, matrix2);
}
// A texture folder of a shader file into the Inventory.
void LoadShaderTexture(Chunky& chunky, bool mipMaps)
{
    std::unique_ptr<Texture> texture(TextureLoadGeneric::Load(chunky, mipMaps));
    if (!texture)
        return;
    Inventory::Ref<Texture> ref;
    ref.Attach(texture.get());
    // The unique_ptr keeps the texture until the reference is valid, so one that could not be
    // attached is deleted on return.
    if (ref.IsValid())
        texture.release();
}
} // namespace

namespace ShaderChunks
{
void WriteShaderFolder(Chunky& chunky, const Shader& shader)
{
    const char* name = ShaderName(shader);
    chunky.PushFolderChunk('SHDR', 1, name);
    // Has to be the first chunk in the folder, because ReadShaderFolder opens it before it looks
    // at any other.
    chunky.PushDataChunk('INFO', 1);
    u32 src = 0, dst = 0;
    shader.GetBlend(src, dst);
    chunky.Write32(src);
    chunky.Write32(dst);
    const f32 paramFloat = shader.GetParamFloat();
    chunky.Write(&paramFloat, 1);
    // The cast keeps the bits, and the reader casts back: -1 is stored as 0xFFFFFFFF and comes
    // back as -1.
    chunky.Write32(u32(shader.GetParamInt()));
    const u8 paramByte = shader.GetParamByte();
    chunky.Write(&paramByte, 1);
    chunky.PopChunk();
    for (u32 n = 0; n < StoredChannels; ++n)
    {
        chunky.PushDataChunk('CHAN', 3);
        chunky.Write32(n);
        chunky.Write32(shader.GetChannelOp(n));
        chunky.Write32(shader.GetChannelColour(n));
        const Inventory::Ref<Texture>& texture = shader.GetChannelTexture(n);
        // Every stored channel is written, used or not. An empty string stands for no texture, and
        // ReadChannel then skips the lookup.
        chunky.WriteString(texture.IsValid() ? texture.Get()->GetName() : "");
        chunky.Write32(shader.GetChannelAddress(n));
        chunky.Write32(shader.GetChannelFilter(n));
        chunky.Write32(shader.GetChannelTexCoord(n));
        Math::Matrix4f m;
        shader.GetChannelMatrix(n, m);
        WriteMatrix(chunky, m);
        shader.GetChannelMatrix2(n, m);
        WriteMatrix(chunky, m);
        chunky.PopChunk();
    }
    chunky.PopChunk();
}

ShaderImp* ReadShaderFolder(Chunky& chunky, bool finalForm)
{
    // Owned here until the end, so that an exception from a bad chunk deletes the half-read
    // shader.
    std::unique_ptr<ShaderImp> shader(ShaderImp::Create());
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk('SHDR', 1);
    if (!info.GetName()[0])
        ThrowModelFileError("A shader without a name!");
    shader->SetName(info.GetName());
    chunky.OpenDataChunk('INFO', 1);
    {
        ChunkReader reader(chunky);
        u32 src = 0, dst = 0, paramInt = 0;
        f32 paramFloat = 0.0f;
        u8 paramByte = 0;
        reader.Read(src);
        reader.Read(dst);
        reader.Read(paramFloat);
        reader.Read(paramInt);
        reader.Read(paramByte);
        shader->SetBlend(src, dst);
        shader->SetParamFloat(paramFloat);
        shader->SetParamInt(s32(paramInt));
        shader->SetParamByte(paramByte);
    }
    chunky.PopChunk();
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (child.GetID() != 'CHAN' || child.GetKind() != Chunky::Kind_Data)
            continue;
        // 3 is the highest version accepted, so the chunk may be older; its own version goes to
        // ReadChannel, which needs it for the record's layout.
        const Chunky::ChunkInfo chan = chunky.OpenDataChunk('CHAN', 3);
        ChunkReader reader(chunky);
        ReadChannel(reader, chan.GetVersion(), *shader, finalForm);
        chunky.PopChunk();
    }
    chunky.PopChunk();
    return shader.release();
}

void WriteTexture(Chunky& chunky, const Texture& texture, bool (*save)(Chunky&, const Texture&))
{
    if (!save(chunky, texture))
        ThrowModelFileError("Texture '%s' could not be written!", texture.GetName() ? texture.GetName() : "");
}

void WriteTexturesOnce(Chunky& chunky, const Shader& shader, bool (*save)(Chunky&, const Texture&))
{
    std::set<const Texture*> written;
    for (u32 n = 0; n < StoredChannels; ++n)
    {
        const Inventory::Ref<Texture>& texture = shader.GetChannelTexture(n);
        // Compares texture objects, not names. If channels 0 and 3 share a texture, the insert for
        // channel 3 reports it as present and it is not written again.
        if (texture.IsValid() && written.insert(texture.Get()).second)
            WriteTexture(chunky, *texture.Get(), save);
    }
}

const char* GetShaderName(const Shader& shader)
{
    return ShaderName(shader);
}

Shader* LoadFile(const char* name, const char* defaultAlias, bool finalForm,
                 void (*loadTexture)(Chunky&, bool), bool mipMaps)
{
    try
    {
        char path[MAXPATH + 1];
        // Thrown inside the try block, so a refused name ends in the same warning and null as an
        // unreadable file. The format prints at most 260 characters of it.
        if (!MakeFilePath(path, name, defaultAlias))
            ThrowModelFileError("Refusing the shader name '%.260s'!", name ? name : "");
        return ChunkyFile::Read(path,
                              [&](Chunky& chunky)
                              {
                                  chunky.OpenFolderChunk('SHRF', 1);
                                  std::unique_ptr<ShaderImp> result;
                                  Chunky::ChunkInfo child;
                                  // Folders are handled in file order, so textures are loaded
                                  // before a shader that follows them looks them up. A second
                                  // 'SHDR' folder would replace the first, whose shader is then
                                  // deleted; with none, the result stays null.
                                  while (chunky.PeekNextChunk(child))
                                  {
                                      if (child.GetKind() != Chunky::Kind_Folder)
                                          continue;
                                      if (child.GetID() == 'TXTR')
                                          loadTexture(chunky, mipMaps);
                                      else if (child.GetID() == 'SHDR')
                                          result.reset(ReadShaderFolder(chunky, finalForm));
                                  }
                                  chunky.PopChunk();
                                  return result.release();
                              });
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- '%s': %s", name ? name : "", e.what());
        return nullptr;
    }
}

bool SaveFile(const char* name, const char* defaultAlias, const Shader& shader,
              bool (*saveTexture)(Chunky&, const Texture&), void (*saveShader)(Chunky&, const Shader&))
{
    try
    {
        char path[MAXPATH + 1];
        if (!MakeFilePath(path, name, defaultAlias))
            ThrowModelFileError("Refusing the shader name '%.260s'!", name ? name : "");
        return ChunkyFile::Write(path,
                              [&](Chunky& chunky)
                              {
                                  chunky.PushFolderChunk('SHRF', 1, ShaderName(shader));
                                  // Must come before the shader: LoadFile reads in file order, and
                                  // a channel whose texture is not yet registered turns pink.
                                  WriteTexturesOnce(chunky, shader, saveTexture);
                                  saveShader(chunky, shader);
                                  chunky.PopChunk();
                                  return true;
                              });
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", name ? name : "", e.what());
        return false;
    }
}

Inventory::Ref<Shader> ReadSharedShader(Chunky& chunky, u32 highestVersion)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('SSHR', highestVersion);
    char name[NameBufferSize] = {};
    if (info.GetVersion() >= 2)
    {
        const char* chunkName = info.GetName();
        // Tested before the copy: 259 characters and the terminator just fill the 260 bytes, so a
        // name of 260 is refused.
        if (strlen(chunkName) >= NameBufferSize)
            ThrowModelFileError("A shared shader name of over %u characters!", NameBufferSize - 1);
        strcpy(name, chunkName);
    }
    else
    {
        ChunkReader reader(chunky);
        reader.ReadString(name, NameBufferSize);
    }
    chunky.PopChunk();
    if (!name[0])
        ThrowModelFileError("A shared shader without a name!");
    Inventory::Ref<Shader> shaderRef;
    {
        // The inner block limits the parent frame to the load itself; the scope ends before the
        // result is checked.
        ParentFrameScope parent;
        Inventory::Load(shaderRef, name);
    }
    if (!shaderRef.IsValid())
        ThrowModelFileError("Unable to load the shared shader '%s'!", name);
    // Makes a later save store this shader as a reference by name again instead of a full folder.
    shaderRef.Get()->SetShared(true);
    return shaderRef;
}

bool MakeFilePath(char* out, const char* name, const char* defaultAlias)
{
    // A shader name read from a file becomes a path: it must stay under its alias root.
    if (!XRefLoad::IsSafeName(name))
        return false;
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1], extension[MAXPATH + 1];
    // With an alias, the name's own extension is replaced, so DATA:tank.abc becomes DATA:tank.vsh
    // whatever the default alias. Without one, 'tank' and GENERIC: give GENERIC:tank.vsh. The
    // callers here pass a buffer of MAXPATH + 1 characters.
    if (FilePathUtil::HasAlias(name))
        return FilePathUtil::SplitPath(name, alias, folder, file, extension) &&
               FilePathUtil::MakePath(out, alias, folder, file, ShaderLoadGeneric::GetExtension());
    return FilePathUtil::MakePath(out, defaultAlias, "", name, ShaderLoadGeneric::GetExtension());
}
} // namespace ShaderChunks

namespace ShaderLoadGeneric
{
void SetActive(bool active)
{
    s_active = active;
}

bool IsActive()
{
    return s_active;
}

bool MakeFilePath(char* out, const char* name)
{
    return ShaderChunks::MakeFilePath(out, name, "GENERIC:");
}

Shader* Load(const char* name, bool mipMaps)
{
    return ShaderChunks::LoadFile(name, "GENERIC:", false, &LoadShaderTexture, mipMaps);
}

bool Save(const char* name, const Shader& shader)
{
    // Save is overloaded; the parameter type of SaveFile selects the one that takes a Chunky, not
    // this function.
    return ShaderChunks::SaveFile(name, "GENERIC:", shader, &TextureLoadGeneric::Save, &Save);
}

void Save(Chunky& chunky, const Shader& shader)
{
    const char* name = ShaderName(shader);
    if (shader.IsShared())
    {
        chunky.PushDataChunk('SSHR', 1, name);
        // This string is what counts in version 1: ReadSharedShader uses the chunk's name only
        // from version 2 on. LoadSharedShader below accepts no version above 1, so the two must
        // change together.
        chunky.WriteString(name);
        chunky.PopChunk();
        return;
    }
    ShaderChunks::WriteShaderFolder(chunky, shader);
}

ShaderImp* ReadShader(Chunky& chunky)
{
    return ShaderChunks::ReadShaderFolder(chunky, false);
}

Inventory::Ref<Shader> LoadSharedShader(Chunky& chunky)
{
    return ShaderChunks::ReadSharedShader(chunky, 1);
}
} // namespace ShaderLoadGeneric
