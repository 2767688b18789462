// Shaders in their final form: the shared reference of version 2, the records shared with the
// tools form, the messages of the final reader, and final shader files.
#include "modelfiles/ShaderLoadFinal.h"
#include "core/Warehouse.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/MemorySource.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "support/ChunkyBuilder.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace test;

namespace
{
// Builds a length-prefixed string: a little-endian u32 byte count, then the characters with no
// terminating zero. "glass" gives 05 00 00 00 and five letters, nine bytes in all.
Bytes Str(const std::string& text)
{
    return Le32(u32(text.size())) + text;
}

// Builds a chunk that carries a name. The name length in the header counts the terminating zero,
// the size field counts the body alone, and the name stands between header and body. For the name
// "glass" around Str("glass") that means a name length of 6 and a size of 9.
Bytes Named(const char* type, const char* id, u32 version, const Bytes& body, const std::string& name)
{
    return ChunkHeader(type, id, version, u32(body.size()), u32(name.size() + 1)) + name + Bytes(1, '\0') +
           body;
}

class ShaderLoadFinalTest : public ModelTest
{
};
} // namespace

// Version 2 takes the shader's name from the chunk name, version 1 from the string in the body.
// Each reader gets "other" in the place it must ignore, so reading the wrong place could not lead
// to the glass shader.
TEST_F(ShaderLoadFinalTest, SharedShaderIsReferencedByItsChunkName)
{
    Inventory::Ref<Shader> glass =
        MakeShader("glass", Inventory::Ref<Texture>(), Inventory::Ref<Texture>(), true);
    ChunkyWriter shared;
    ShaderLoadFinal::Save(*shared, *glass.Get());
    EXPECT_EQ(shared.Result(), ChunkyFileHeader() + Named("DATA", "SSHR", 2, Str("glass"), "glass"));

    // The shader was made before this frame was pushed, so both lookups also show that a shared
    // shader is found from a later frame.
    Inv::Warehouse::Instance()->PushFrame("model");
    ChunkyReader v2(ChunkyFileHeader() + Named("DATA", "SSHR", 2, Str("other"), "glass"));
    Inventory::Ref<Shader> byChunkName = ShaderLoadFinal::LoadSharedShader(v2.Open());
    EXPECT_EQ(byChunkName.Get(), glass.Get());
    ChunkyReader v1(ChunkyFileHeader() + Named("DATA", "SSHR", 1, Str("glass"), "other"));
    Inventory::Ref<Shader> byString = ShaderLoadFinal::LoadSharedShader(v1.Open());
    EXPECT_EQ(byString.Get(), glass.Get());
    Inv::Warehouse::Instance()->PopFrame();
}

// A shader that is not shared is written in full, and both savers must give the same bytes for it.
// A change to the record in one of them has to be made in the other as well.
TEST_F(ShaderLoadFinalTest, ShaderFolderIsTheToolsRecord)
{
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    Inventory::Ref<Shader> skin = MakeShader("skin", a, Inventory::Ref<Texture>());
    ChunkyWriter final, tools;
    ShaderLoadFinal::Save(*final, *skin.Get());
    ShaderLoadGeneric::Save(*tools, *skin.Get());
    EXPECT_EQ(final.Result(), tools.Result());
    ChunkyReader reader(final.Result());
    std::unique_ptr<ShaderImp> back(ShaderLoadFinal::LoadInternal(reader.Open()));
    ASSERT_NE(back, nullptr);
    // The record holds only the texture's name. The handle a keeps the texture loaded, so the
    // reader must arrive at the very same object.
    EXPECT_EQ(back->GetChannelTexture(0).Get(), a.Get());
    for (u32 n = 0; n < 6; ++n)
        EXPECT_EQ(back->GetChannelColour(n), skin.Get()->GetChannelColour(n)) << n;
}

TEST_F(ShaderLoadFinalTest, FinalReaderReportsOpacityModesAndStrayTextures)
{
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    ShaderImp* shader = ShaderImp::Create();
    shader->SetName("s");
    shader->SetChannelOp(Shader::CN_Opacity, 2);
    shader->SetChannelTexture(Shader::CN_Reflection, a);
    Inventory::Ref<Shader> ref;
    // Attach hands the newly created shader to the handle, which keeps it alive while the raw
    // pointer is used below and lets it go at the end of the test.
    ref.Attach(shader);
    ChunkyWriter writer;
    ShaderLoadFinal::Save(*writer, *shader);
    // The capture begins after Save, so the messages checked below can come only from the reader.
    ChannelCapture art('ART');
    ChunkyReader reader(writer.Result());
    std::unique_ptr<ShaderImp> back(ShaderLoadFinal::LoadInternal(reader.Open()));
    // Both findings are only reported: the shader is still returned. Op 2 on the opacity channel
    // is named 'Add' in the message.
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(art.Contains("TEXTURES -- 's': opacity channel has mode 'Add'."));
    EXPECT_TRUE(art.Contains("TEXTURES -- 's': has texture on 'Reflection' channel!"));
}

TEST_F(ShaderLoadFinalTest, FinalShaderFilesLiveUnderDataAndKeepLoadedTextures)
{
    char path[MAXPATH + 1];
    // The alias "data:" is put in front, slashes become backslashes and ".vsh" is appended. A path
    // that climbs out with ".." is refused.
    ASSERT_TRUE(ShaderLoadFinal::MakeFilePath(path, "art/fx/water"));
    EXPECT_STREQ(path, "data:art\\fx\\water.vsh");
    EXPECT_FALSE(ShaderLoadFinal::MakeFilePath(path, "../water"));

    MemorySource* files = new MemorySource("/mem/data/");
    const test::ScopedAlias alias("data", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    Inventory::Ref<Shader> skin = MakeShader("skin", a, a);
    ASSERT_TRUE(ShaderLoadFinal::Save("skin", *skin.Get()));
    const Bytes file = files->Get("skin.vsh");
    // The first and the last "TXTR" coincide when the id occurs a single time, although the shader
    // uses the texture on two channels.
    EXPECT_EQ(file.find("TXTR"), file.rfind("TXTR")) << "a texture used twice is stored once";
    EXPECT_NE(file.find("HEAD"), Bytes::npos) << "in its final form";
    ChannelCapture usage('SDUS');
    std::unique_ptr<Shader> back(ShaderLoadFinal::LoadSharedShader("skin", false));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(usage.Contains("SHADER USAGE -- Loading shared shader 'skin'..."));
    // The file holds a copy of tex_a, yet the shader must end up with the object already in
    // memory, not with a second one made from the file.
    EXPECT_EQ(back->GetChannelTexture(0).Get(), a.Get()) << "the loaded texture stays";
    back.reset();

    Inv::Warehouse::Instance()->PushFrame("fresh");
    // The shader holds the texture through its channels, so both handles have to be emptied, and
    // back reset before them, for the purge to drop tex_a. The next load then has to take the
    // texture from the file.
    a = Inventory::Ref<Texture>();
    skin = Inventory::Ref<Shader>();
    Inv::Warehouse::Instance()->PurgeUnreferenced();
    std::unique_ptr<Shader> again(ShaderLoadFinal::LoadSharedShader("skin", false));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->GetChannelTexture(0).IsValid());
    EXPECT_STREQ(again->GetChannelTexture(0).Get()->GetName(), "tex_a");
    // The shader is released before the frame it was loaded in is popped, so it holds no texture
    // beyond that frame.
    again.reset();
    Inv::Warehouse::Instance()->PopFrame();

    DebugOutputCapture output;
    EXPECT_EQ(ShaderLoadFinal::LoadSharedShader("missing", false), nullptr);
    EXPECT_TRUE(output.Contains("RENDER ANIM -- 'missing': Unable to open file!"));
}

// A texture that cannot be written fails the whole shader file, in either form: no file takes the
// name, and one saved before keeps its bytes.
TEST_F(ShaderLoadFinalTest, AShaderFileWhoseTextureCannotBeWrittenIsNotSaved)
{
    // The files go to a folder on disk, because the end of the test lists the directory to see
    // what failed saves left there.
    DriveFolder drive;
    drive.MakeFolder("data");
    const test::ScopedAlias alias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_TRUE(alias.Added());
    // A texture without its device texture has no pixels to give.
    auto* hollow = new Texture;
    hollow->SetName("hollow");
    Inventory::Ref<Texture> broken;
    broken.Attach(hollow);
    Inventory::Ref<Texture> good = MakeTexture("tex_good", 0xFF804020u);
    for (bool finalForm : {true, false})
    {
        const auto save = [&](const char* name, const Shader& shader)
        { return finalForm ? ShaderLoadFinal::Save(name, shader) : ShaderLoadGeneric::Save(name, shader); };
        // Both forms write into one folder, and "old_" keeps the files of the tools form apart.
        // The alias is spelled out because the tools form would otherwise save under "generic:".
        const char* prefix = finalForm ? "data:" : "data:old_";
        const std::string skin = std::string(prefix) + "skin", kept = std::string(prefix) + "kept";
        // This save must succeed, as its bytes are the reference for the failed overwrite below.
        // The temporary handle lives until the end of the full expression, so the shader outlasts
        // the call.
        ASSERT_TRUE(save(kept.c_str(), *MakeShader("kept", good, good).Get()));
        const Bytes before = drive.Get(std::string("data/") + (finalForm ? "" : "old_") + "kept.vsh");
        DebugOutputCapture warnings;
        // The broken texture comes second here and first in the save below, so a failure is
        // covered both after a good texture and before one. The first case has no earlier file of
        // that name, the second has one to preserve.
        EXPECT_FALSE(save(skin.c_str(), *MakeShader("skin", good, broken).Get())) << finalForm;
        EXPECT_TRUE(warnings.Contains("Texture 'hollow' could not be written!")) << finalForm;
        EXPECT_FALSE(save(kept.c_str(), *MakeShader("kept", broken, good).Get())) << finalForm;
        EXPECT_EQ(drive.Get(std::string("data/") + (finalForm ? "" : "old_") + "kept.vsh"), before);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive.Native("data")))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so the names are sorted before the
    // comparison. The exact list also rules out a skin file or a temporary file left over from a
    // failed save.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.vsh", "old_kept.vsh"})) << "nothing else stays behind";
}

TEST_F(ShaderLoadFinalTest, EveryCutOfAShaderFileIsRefused)
{
    MemorySource* files = new MemorySource("/mem/data/");
    const test::ScopedAlias alias("data", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    Inventory::Ref<Texture> a = MakeTexture("tex_cut", 0xFF804020u);
    Inventory::Ref<Shader> skin = MakeShader("cut", a, Inventory::Ref<Texture>());
    ASSERT_TRUE(ShaderLoadFinal::Save("cut", *skin.Get()));
    const Bytes file = files->Get("cut.vsh");
    // With the handles emptied, the test itself no longer keeps tex_cut loaded, so the loads below
    // depend on what the file holds.
    a = Inventory::Ref<Texture>();
    skin = Inventory::Ref<Shader>();
    AssertCapture asserts;
    ExpectEveryCutRefused(file,
                          [&](const Bytes& bytes)
                          {
                              // Each shortened copy replaces the file under the same name, so the
                              // loader goes through its usual way of opening it. The callback
                              // returns true if a shader came back, which counts as the cut being
                              // accepted.
                              files->Put("cut.vsh", bytes);
                              std::unique_ptr<Shader> shader(ShaderLoadFinal::LoadSharedShader("cut", false));
                              // A cut file may bring in its texture before the load fails. Purging
                              // after each attempt keeps such a texture from helping the next one.
                              Inv::Warehouse::Instance()->PurgeUnreferenced();
                              return shader != nullptr;
                          });
    // A damaged file has to be refused through the null result, without an assertion being raised
    // on the way.
    EXPECT_EQ(asserts.Count(), 0u);
}
