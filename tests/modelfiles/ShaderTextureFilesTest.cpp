// Shaders and textures in their tools form: chunk layouts, older versions and files of their own.
#include "core/Warehouse.h"
#include "filesystem/CodedException.h"
#include "filesystem/FilePath.h"
#include "filesystem/MemorySource.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "support/ChunkyBuilder.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"

#include <cstring>
#include <memory>

using namespace test;

namespace
{
// Writes the bit pattern of the float as a little-endian u32. memcpy reads the bits without
// breaking the aliasing rules; 0.5f is 0x3F000000 and gives the bytes 00 00 00 3F.
Bytes F32(f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return Le32(bits);
}

// A u32 length followed by the bare characters. An empty text is therefore four zero bytes, which
// is how a channel without a texture is written below.
Bytes Str(const std::string& text)
{
    return Le32(u32(text.size())) + text;
}

// The body of a "FOLD" chunk is its nested chunks, so the size given here covers their headers
// too, but not the folder's own name. The name "s" counts as 2 with its zero.
Bytes Named(const char* type, const char* id, u32 version, const Bytes& body, const std::string& name)
{
    return ChunkHeader(type, id, version, u32(body.size()), u32(name.size() + 1)) + name + Bytes(1, '\0') +
           body;
}

// Sixteen floats, row by row, x to w within each row: 64 bytes for a matrix.
Bytes Matrix4(const Math::Matrix4f& m)
{
    Bytes out;
    for (const Math::Vector4f& r : m.row)
        out += F32(r.x) + F32(r.y) + F32(r.z) + F32(r.w);
    return out;
}

// A "CHAN" chunk of the version given for channel n with texture name and the op 1.
Bytes Chan(u32 version, u32 n, const std::string& texture)
{
    Bytes body = Le32(n) + Le32(1) + Le32(0xFF112233u) + Str(texture);
    // The extra byte sits between the texture name and the fields after it. A reader that failed
    // to skip it would see everything behind it shifted: the filter, written as 2, would come out
    // as 0x200.
    if (version == 2)
        body += Bytes(1, '\x7F');
    body += Le32(1) + Le32(2) + Le32(0) + Matrix4(Math::Matrix4f::Identity()) +
            Matrix4(Math::Matrix4f::Identity());
    // The size follows from the body: 156 bytes for versions 1 and 3 with an empty texture name,
    // 157 for version 2, and 161 for version 3 with "tex_a".
    return DataHeader("CHAN", version, u32(body.size())) + body;
}

// Wraps ready-made channel chunks in a shader folder named "s", the name that the reader's
// messages quote. "INFO" comes first and the channels follow it inside the folder's body.
Bytes ShaderFolder(const Bytes& channels)
{
    const Bytes info = Le32(1) + Le32(0) + F32(0.0f) + Le32(0) + Bytes(1, '\0');
    return ChunkyFileHeader() +
           Named("FOLD", "SHDR", 1, DataHeader("INFO", 1, u32(info.size())) + info + channels, "s");
}

class ShaderTextureFiles : public ModelTest
{
};
} // namespace

TEST_F(ShaderTextureFiles, ShaderFolderHasTheFixedLayout)
{
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    Inventory::Ref<Shader> shader = MakeShader("skin", a, Inventory::Ref<Texture>());
    ChunkyWriter writer;
    ShaderLoadGeneric::Save(*writer, *shader.Get());
    // The 17 bytes are four fields of four bytes and one single byte. The values differ from each
    // other, so two swapped fields would show.
    Bytes body = DataHeader("INFO", 1, 17) + Le32(2) + Le32(5) + F32(0.5f) + Le32(7) + Bytes(1, '\x09');
    // All six channels are written, including those without a texture, which carry an empty name.
    for (u32 n = 0; n < 6; ++n)
    {
        Math::Matrix4f m0, m2;
        shader.Get()->GetChannelMatrix(n, m0);
        shader.Get()->GetChannelMatrix2(n, m2);
        // The expected values follow the pattern of MakeShader: channel 4 has op 1 and the colour
        // 0xFF102034. The matrices are asked from the shader itself, so this pins their order and
        // row layout in the chunk, not their contents.
        const Bytes chan = Le32(n) + Le32(n % 3) + Le32(0xFF102030u + n) + Str(n == 0 ? "tex_a" : "") +
                           Le32(n % 2) + Le32(1) + Le32(0) + Matrix4(m0) + Matrix4(m2);
        body += DataHeader("CHAN", 3, u32(chan.size())) + chan;
    }
    EXPECT_EQ(writer.Result(), ChunkyFileHeader() + Named("FOLD", "SHDR", 1, body, "skin"));

    Inventory::Ref<Shader> glass =
        MakeShader("glass", Inventory::Ref<Texture>(), Inventory::Ref<Texture>(), true);
    ChunkyWriter shared;
    ShaderLoadGeneric::Save(*shared, *glass.Get());
    // The tools form writes the shared reference as version 1, where the final form writes version
    // 2. The body and the chunk name hold the same text in both.
    EXPECT_EQ(shared.Result(), ChunkyFileHeader() + Named("DATA", "SSHR", 1, Str("glass"), "glass"));
}

// Version 2 channels carry one byte more; a texture that is not loaded turns the channel pink; a
// texture on another channel than the first is reported by the channel's name.
TEST_F(ShaderTextureFiles, ChannelsOfEveryVersionAreRead)
{
    // The returned handle is dropped at once. The texture can still be found by name, since
    // nothing purges the warehouse before the read.
    MakeTexture("tex_a", 0xFF804020u);
    ChannelCapture art('ART');
    ChunkyReader reader(
        ShaderFolder(Chan(1, 0, "") + Chan(2, 1, "") + Chan(3, 2, "tex_a") + Chan(3, 3, "none")));
    std::unique_ptr<ShaderImp> shader(ShaderLoadGeneric::ReadShader(reader.Open()));
    ASSERT_NE(shader, nullptr);
    // The three channels were written with the same values in versions 1, 2 and 3, so one set of
    // checks shows that each layout is read in step.
    for (u32 n = 0; n < 3; ++n)
    {
        EXPECT_EQ(shader->GetChannelOp(n), 1u) << n;
        EXPECT_EQ(shader->GetChannelColour2(n), 0xFF112233u) << n;
        EXPECT_EQ(shader->GetChannelFilter(n), 2u) << n;
    }
    EXPECT_TRUE(shader->GetChannelTexture(2).IsValid());
    EXPECT_TRUE(art.Contains("SHADER -- 's': has texture on 'Reflection' channel!"));
    // The file gives this channel op 1, so the 0 shows that the reader resets the op when the
    // texture is missing, besides setting the colour to pink.
    EXPECT_EQ(shader->GetChannelOp(3), 0u);
    EXPECT_EQ(shader->GetChannelColour(3), 0xFFFF00FFu);
    EXPECT_FALSE(shader->GetChannelTexture(3).IsValid());
    EXPECT_TRUE(art.Contains("TEXTURES -- 's': unable to find texture 'none'. Using pink!"));
}

TEST_F(ShaderTextureFiles, TextureFolderRoundTripsAndOlderInfoIsRead)
{
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    ChunkyWriter writer;
    ASSERT_TRUE(TextureLoadGeneric::Save(*writer, *a.Get()));
    ChunkyReader reader(writer.Result());
    std::unique_ptr<Texture> back(TextureLoadGeneric::Load(reader.Open(), false));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "tex_a");
    EXPECT_EQ(back->GetWidth(), a.Get()->GetWidth());
    EXPECT_EQ(back->GetHeight(), a.Get()->GetHeight());

    // The same folder with a version 1 "INFO": three values before the count.
    const Bytes saved = writer.Result();
    // The search finds the id, which stands 4 bytes into the chunk header, after the type. The
    // chunk therefore starts at info - 4.
    const size_t info = saved.find("INFO");
    ASSERT_NE(info, Bytes::npos);
    // From the id on, 16 bytes of header and the 4-byte count are left out, and a chunk with a
    // 16-byte body takes their place. Whatever follows "INFO" is kept unchanged.
    Bytes older = saved.substr(0, info - 4) + ChunkHeader("DATA", "INFO", 1, 16, 0) + Le32(9) + Le32(9) +
                  Le32(9) + Le32(1) + saved.substr(info + 16 + 4);
    // The new "INFO" is 12 bytes longer, so the folder's size must be worked out again. Taken off
    // are the 24 bytes of the file header, the 20 of the folder header and the 6 of "tex_a" with
    // its zero.
    const u32 folderSize = u32(older.size() - 24 - 20 - 6);
    // The size field lies 12 bytes into the folder header, behind type, id and version.
    older.replace(24 + 12, 4, Le32(folderSize));
    ChunkyReader olderReader(older);
    std::unique_ptr<Texture> fromOlder(TextureLoadGeneric::Load(olderReader.Open(), false));
    ASSERT_NE(fromOlder, nullptr);
    EXPECT_EQ(fromOlder->GetWidth(), a.Get()->GetWidth());

    // A folder without images gives no texture.
    ChunkyReader empty(ChunkyFileHeader() +
                       Named("FOLD", "TXTR", 1, DataHeader("INFO", 3, 4) + Le32(1), "t"));
    // The count in "INFO" promises one image but no image chunk follows; the result is null, not a
    // texture without pixels.
    EXPECT_EQ(TextureLoadGeneric::Load(empty.Open(), false), nullptr);
}

TEST_F(ShaderTextureFiles, ShaderFilesLiveUnderGenericWithTheirTextures)
{
    char path[MAXPATH + 1];
    // A path without an alias gets "generic:". One that brings its own keeps it in lower case, and
    // an extension already present is replaced by ".vsh", not added to.
    ASSERT_TRUE(ShaderLoadGeneric::MakeFilePath(path, "art/units/skin"));
    EXPECT_STREQ(path, "generic:art\\units\\skin.vsh");
    ASSERT_TRUE(ShaderLoadGeneric::MakeFilePath(path, "DATA:art/units/skin.tga"));
    EXPECT_STREQ(path, "data:art\\units\\skin.vsh");
    EXPECT_FALSE(ShaderLoadGeneric::MakeFilePath(path, "../skin"));

    MemorySource* files = new MemorySource("/mem/generic/");
    const test::ScopedAlias alias("generic", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    Inventory::Ref<Texture> a = MakeTexture("tex_a", 0xFF804020u);
    Inventory::Ref<Shader> skin = MakeShader("skin", a, a);
    ASSERT_TRUE(ShaderLoadGeneric::Save("skin", *skin.Get()));
    const Bytes file = files->Get("skin.vsh");
    EXPECT_EQ(file.find("TXTR"), file.rfind("TXTR"));
    // The original texture is still held by a during the load, yet the shader read back must carry
    // a texture object of its own. The final loader's test expects the opposite, the loaded object
    // being kept.
    Inv::Warehouse::Instance()->PushFrame("loaded");
    std::unique_ptr<Shader> back(ShaderLoadGeneric::Load("skin", false));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), ra::MakeName("skin"));
    ASSERT_TRUE(back->GetChannelTexture(0).IsValid());
    EXPECT_NE(back->GetChannelTexture(0).Get(), a.Get());
    // The shader and its hold on the texture go before the frame is popped.
    back.reset();
    Inv::Warehouse::Instance()->PopFrame();
    DebugOutputCapture output;
    EXPECT_EQ(ShaderLoadGeneric::Load("missing", false), nullptr);
    EXPECT_TRUE(output.Contains("RENDER ANIM -- 'missing': Unable to open file!"));
}

TEST_F(ShaderTextureFiles, VtxFilesAreChunkyInAnyLetterCase)
{
    MemorySource* files = new MemorySource("/mem/tex/");
    const test::ScopedAlias alias("tex", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    Inventory::Ref<Texture> a = MakeTexture("tree", 0xFF00FF00u);
    // The extension alone decides the file format, so each spelling has to be recognised on saving
    // as well as on loading.
    for (const char* name : {"tex:tree.vtx", "tex:tree.VTX", "tex:tree.Vtx"})
    {
        ASSERT_TRUE(TextureLoadGeneric::Save(name, *a.Get())) << name;
        std::unique_ptr<Texture> back(TextureLoadGeneric::Load(name, false));
        ASSERT_NE(back, nullptr) << name;
        // The name comes back without the alias and without the extension, whichever way the
        // extension was spelled.
        EXPECT_STREQ(back->GetName(), "tree");
    }
    // Comparing the first four bytes with those of a chunky file header shows that the saver
    // really wrote a chunky file. The round trip alone would not tell, as another format could
    // pass it too.
    EXPECT_EQ(files->Get("tree.vtx").substr(0, 4), ChunkyFileHeader().substr(0, 4));
}
