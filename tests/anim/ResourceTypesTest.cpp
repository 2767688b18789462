/*
 * Checks how each resource type turns a requested name into a key, loads or replaces the resource,
 * and describes it in the inventory's dump. Loading is redirected to small functions in this test
 * that log what they were asked for, so the order of attempts can be compared as a list. Loaders
 * receive the name as the caller wrote it, while the inventory files the result under the
 * translated key. The type objects are shared instances, so the fixture installs its loaders
 * before each test and takes them away afterwards.
 */
#include "anim/ResourceTypes.h"

#include "anim/RenderModel.h"
#include "core/RunOptionHook.h"
#include "model/Anim.h"
#include "model/Mesh.h"
#include "model/ModelTestSupport.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "renderer/Texture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The files the test loaders can read, and the names they were asked for.
std::vector<std::string> s_available;
// Holds every attempt in order, including those that fail.
std::vector<std::string> s_requests;
// Read by the installed loader at the time of a load, so a test can switch over midway without
// setting its loaders again.
bool s_generic = false;

// Compares names exactly, case and slashes included. A test that lists "Data:Art\\Tank.sgm"
// therefore proves that the loader was given the untranslated name.
RenderModel* LoadIfAvailable(const char* name)
{
    s_requests.push_back(name);
    for (const std::string& file : s_available)
        if (file == name)
            return new RenderModel;
    return nullptr;
}

// Leaves two entries for one load, "generic" and then the name, which tells this path apart from
// the final loader's single entry.
RenderModel* LoadGeneric(const char* name, bool withEvents)
{
    EXPECT_TRUE(withEvents);
    s_requests.push_back("generic");
    return LoadIfAvailable(name);
}

bool s_noModels = false;

class ResourceTypesTest : public test::ModelTest
{
protected:
    void SetUp() override
    {
        test::ModelTest::SetUp();
        // These variables live as long as the test program, so whatever the previous test left in
        // them has to go first.
        s_available.clear();
        s_requests.clear();
        s_generic = false;
        s_noModels = false;
        RenderModelTypeInfo::Loaders loaders;
        loaders.isGenericActive = [] { return s_generic; };
        loaders.loadGeneric = LoadGeneric;
        loaders.loadFinal = LoadIfAvailable;
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
        // The query answers for "nomodels" and nothing else, and reads the flag when asked, so a
        // test can turn the option on after SetUp.
        SetRunOptionQuery([](const char* name) { return s_noModels && strcmp(name, "nomodels") == 0; });
    }
    void TearDown() override
    {
        // The hook and the loaders are released before the base class takes down its part, the
        // reverse of the order in SetUp.
        SetRunOptionQuery(nullptr);
        // A test's own loaders go however it ended: later loads would reach them.
        RenderModelTypeInfo::Instance().SetLoaders({});
        ShaderTypeInfo::Instance().SetLoaders({});
        TextureTypeInfo::Instance().SetLoaders({});
        test::ModelTest::TearDown();
    }
};
} // namespace

TEST_F(ResourceTypesTest, MeshAndAnimKeysOnlyLoseTheirCase)
{
    char out[Inv::NAME_BUFFER_SIZE];
    MeshTypeInfo::Instance().TranslateName(out, "Data:Art\\Tanks\\Hull.SGM");
    EXPECT_STREQ(out, "data:art\\tanks\\hull.sgm");
    AnimTypeInfo::Instance().TranslateName(out, "Data:Art\\Walk.Anim");
    EXPECT_STREQ(out, "data:art\\walk.anim");
    // A model key loses more than its case: the "Data:" prefix and the extension go, and
    // backslashes become slashes. The same input gives a mesh a different key.
    RenderModelTypeInfo::Instance().TranslateName(out, "Data:Art\\Tanks\\Hull.SGM");
    EXPECT_STREQ(out, "art/tanks/hull");
    // A name too long for the buffer is cut to leave room for the terminator. Two long mesh names
    // that differ only after the cut would share a key.
    const std::string longName(400, 'X');
    MeshTypeInfo::Instance().TranslateName(out, longName.c_str());
    EXPECT_EQ(strlen(out), Inv::NAME_BUFFER_SIZE - 1);
    EXPECT_STREQ(MeshTypeInfo::Instance().GetTypeName(), "Mesh");
    EXPECT_STREQ(AnimTypeInfo::Instance().GetTypeName(), "Anim");
    EXPECT_STREQ(RenderModelTypeInfo::Instance().GetTypeName(), "Render Model");
    EXPECT_FALSE(MeshTypeInfo::Instance().SupportsReload());
    EXPECT_FALSE(RenderModelTypeInfo::Instance().SupportsReload());
}

// Load has no way to create these two types, so an unknown name leaves the reference empty. They
// enter the inventory through SetName and Attach, as the dump test does.
TEST_F(ResourceTypesTest, MeshesAndAnimationsAreNeverLoadedByName)
{
    Inventory::Ref<ra::Mesh> mesh;
    Inventory::Load(mesh, "art/unregistered");
    EXPECT_FALSE(mesh.IsValid());
    Inventory::Ref<Anim> anim;
    Inventory::Load(anim, "art/unregistered");
    EXPECT_FALSE(anim.IsValid());
}

TEST_F(ResourceTypesTest, ModelsLoadFromFinalOrGenericFiles)
{
    s_available = {"Data:Art\\Tank.sgm"};
    Inventory::Ref<RenderModel> model;
    Inventory::Load(model, "Data:Art\\Tank.sgm");
    ASSERT_TRUE(model.IsValid());
    EXPECT_STREQ(static_cast<Inv::NamedResource*>(model.Get())->GetName(), "art/tank");
    EXPECT_EQ(s_requests, (std::vector<std::string>{"Data:Art\\Tank.sgm"}));

    // With the generic switch on, the generic loader takes the place of the final one; a third
    // entry in the log would mean that both had run.
    s_generic = true;
    s_available = {"art/jeep"};
    s_requests.clear();
    Inventory::Ref<RenderModel> jeep;
    Inventory::Load(jeep, "art/jeep");
    ASSERT_TRUE(jeep.IsValid());
    EXPECT_EQ(s_requests, (std::vector<std::string>{"generic", "art/jeep"}));
}

TEST_F(ResourceTypesTest, FailedModelFallsBackToTheMissingModel)
{
    s_available = {RenderModelTypeInfo::MissingModelName};
    Inventory::Ref<RenderModel> model;
    Inventory::Load(model, "art/broken");
    ASSERT_TRUE(model.IsValid());
    EXPECT_EQ(s_requests, (std::vector<std::string>{"art/broken", RenderModelTypeInfo::MissingModelName}));
    // The replacement is filed under the name that was asked for, so looking up the broken name
    // finds the same model.
    Inventory::Ref<RenderModel> again;
    EXPECT_TRUE(Inventory::Find(again, "art/broken"));
    EXPECT_EQ(again, model);

    // Without the stand-in too, the caller gets no model and a message; the program goes on.
    s_available.clear();
    Inventory::Ref<RenderModel> none;
    test::AssertCapture asserts;
    test::DebugOutputCapture output;
    // A new name is needed, because "art/broken" now has a model and would not reach the loaders.
    Inventory::Load(none, "art/also_broken");
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_TRUE(output.Contains("Unable to load model 'art/also_broken', nor the missing model"));
}

TEST_F(ResourceTypesTest, NoModelsLoadsTheMissingModelInstead)
{
    s_noModels = true;
    // The tank is available on purpose: its absence from the log shows that the option skips it
    // and does not merely fail to find it.
    s_available = {RenderModelTypeInfo::MissingModelName, "art/tank"};
    Inventory::Ref<RenderModel> model;
    Inventory::Load(model, "art/tank");
    ASSERT_TRUE(model.IsValid());
    EXPECT_EQ(s_requests, (std::vector<std::string>{RenderModelTypeInfo::MissingModelName}));

    // Without a missing model the named one is loaded after all.
    s_available = {"art/jeep"};
    s_requests.clear();
    Inventory::Ref<RenderModel> jeep;
    Inventory::Load(jeep, "art/jeep");
    ASSERT_TRUE(jeep.IsValid());
    // The missing model is tried first here too, and its failure is what lets the named model
    // through.
    EXPECT_EQ(s_requests, (std::vector<std::string>{RenderModelTypeInfo::MissingModelName, "art/jeep"}));
}

TEST_F(ResourceTypesTest, DumpRowsCarryTheirKinds)
{
    ra::Mesh* mesh = new ra::Mesh;
    mesh->SetName("Art\\Hull");
    Inventory::Ref<ra::Mesh> meshRef;
    meshRef.Attach(mesh);
    // The copy raises the reference count to 2 but adds no row, so the dump still has 3 items.
    Inventory::Ref<ra::Mesh> second = meshRef;
    Anim* anim = new Anim;
    anim->SetName("walk");
    Inventory::Ref<Anim> animRef;
    animRef.Attach(anim);
    s_available = {"art/tank"};
    // A resource is reported with the frame that was on top when it was loaded. The model keeps
    // "level1" after the frame is popped, while the mesh, made earlier, belongs to the root frame.
    Inv::Warehouse::Instance()->PushFrame("level1");
    Inventory::Ref<RenderModel> model;
    Inventory::Load(model, "art/tank");
    Inv::Warehouse::Instance()->PopFrame();

    Inv::DebugToolDumpInfo info;
    Inv::Warehouse::Instance()->Enumerate(info);
    ASSERT_EQ(info.GetItems().size(), 3u);
    std::vector<u32> kinds;
    for (const auto& item : info.GetItems())
    {
        kinds.push_back(item->GetKind());
        EXPECT_EQ(item->GetBytesUsed(), 0u);
        std::string extra;
        item->AppendExtra(extra);
        EXPECT_EQ(extra, "");
        if (item->GetKind() == MeshResourceItem::Kind)
        {
            EXPECT_EQ(item->GetName(), "art\\hull");
            EXPECT_EQ(item->GetRefCount(), 2u);
            EXPECT_EQ(item->GetFrameName(), "_ROOT_FRAME_");
        }
        if (item->GetKind() == RenderModelResourceItem::Kind)
        {
            EXPECT_EQ(item->GetFrameName(), "level1");
        }
    }
    // Sorted so that the check does not depend on the order in which the warehouse lists its
    // items.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<u32>{1, 5, 7}));
}

// The first level takes width * height * bpp / 8 bytes, and each of the mips further levels adds a
// quarter of the one before, rounded down. 256 * 256 * 4 / 8 = 32768, then 8192, 2048, 512, 128,
// 32, 8, 2, 0 and 0 make 43690.
TEST(TextureResourceItem, BytesAddAQuarterPerMipLevel)
{
    struct Case
    {
        // The mips value counts the levels below the first, so 0 stands for a texture with one
        // level.
        u32 format, bpp, width, height, mips, bytes;
    };
    // The 2 by 2 DXT5 case is charged as a full 4 by 4 block: 16 * 8 / 8 = 16 bytes. The
    // uncompressed 3 by 1 case is not rounded up and takes 3 * 24 / 8 = 9. A texture without a
    // format counts as 0 whatever its size.
    const Case cases[] = {
        {sp::TF_DXT1, 4, 256, 256, 9, 43690},    {sp::TF_DXT1, 4, 256, 256, 0, 32768},
        {sp::TF_DXT5, 8, 2, 2, 0, 16},           {sp::TF_DXT3, 8, 8, 4, 1, 32 + 8},
        {sp::TF_RGBA, 32, 4, 4, 2, 64 + 16 + 4}, {sp::TF_RGB, 24, 3, 1, 0, 9},
        {sp::TF_None, 32, 4, 4, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureResourceItem::ComputeBytes(c.format, c.bpp, c.width, c.height, c.mips), c.bytes)
            << c.format << " " << c.width;
    EXPECT_STREQ(TextureResourceItem::FormatName(sp::TF_RGBAMask), "RGBAMask");
    EXPECT_STREQ(TextureResourceItem::FormatName(sp::TF_None), "Invalid");
}

TEST_F(ResourceTypesTest, TextureRowReadsTheRendererTexture)
{
    sp::Texture* texture = sp::Interface::CreateTexture();
    ASSERT_TRUE(texture->Create(sp::TF_DXT1, 256, 256, true, 0, false));
    TextureResourceItem row("art/grass", 2, "_ROOT_FRAME_", *texture);
    EXPECT_EQ(row.GetKind(), 9u);
    EXPECT_EQ(row.GetWidth(), 256u);
    EXPECT_EQ(row.GetFormatName(), "DXT1");
    EXPECT_EQ(row.HasMips(), texture->GetMipCount() != 0);
    std::string extra;
    row.AppendExtra(extra);
    // The extra text is width, height, bits per pixel, format and a mip mark, joined by commas.
    // The last comma stays when there are no mips. Depth and mips are read back from the texture,
    // so the test holds for whatever the renderer chose.
    EXPECT_EQ(extra,
              "256,256," + std::to_string(row.GetBitsPerPixel()) + ",DXT1," + (row.HasMips() ? "MIP" : ""));
    EXPECT_EQ(row.GetBytesUsed(), TextureResourceItem::ComputeBytes(sp::TF_DXT1, row.GetBitsPerPixel(), 256,
                                                                    256, texture->GetMipCount()));
    texture->Release();

    sp::Texture* flat = sp::Interface::CreateTexture();
    ASSERT_TRUE(flat->Create(sp::TF_RGBA, 1, 1, false, 0, false));
    TextureResourceItem flatRow("flat", 1, "f", *flat);
    std::string flatExtra;
    flatRow.AppendExtra(flatExtra);
    EXPECT_EQ(flatExtra, std::string("1,1,") + std::to_string(flatRow.GetBitsPerPixel()) + ",RGBA," +
                             (flat->GetMipCount() != 0 ? "MIP" : ""));
    flat->Release();
}

namespace
{
bool s_toolsMode = false;
std::vector<std::string> s_shaderRequests;

// Knows one shader, by its exact untranslated name, and colours it green so that it cannot be
// mistaken for the magenta replacement.
Shader* LoadShaderGeneric(const char* name, u32 second)
{
    EXPECT_EQ(second, 0u);
    s_shaderRequests.push_back(std::string("generic ") + name);
    if (strcmp(name, "Art\\Shiny.vsh") != 0)
        return nullptr;
    ShaderImp* shader = new ShaderImp;
    shader->SetChannelColour(0, 0xFF00FF00);
    return shader;
}

// Finds nothing, which forces the replacement.
Shader* LoadShaderFinal(const char* name, u32)
{
    s_shaderRequests.push_back(std::string("final ") + name);
    return nullptr;
}

Texture* LoadTextureFinal(const char* name, u32)
{
    return strcmp(name, "art/grass") == 0 ? Texture::CreateFlat(0xFF00FF00) : nullptr;
}
} // namespace

TEST_F(ResourceTypesTest, ShadersLoadThroughTheToolsSwitchOrFallBackToMagenta)
{
    ShaderTypeInfo::Loaders loaders;
    loaders.isGenericActive = [] { return s_toolsMode; };
    loaders.loadGeneric = LoadShaderGeneric;
    loaders.loadFinal = LoadShaderFinal;
    ShaderTypeInfo::Instance().SetLoaders(loaders);
    // The fixture's SetUp does not clear this list, so the test does so itself.
    s_shaderRequests.clear();

    s_toolsMode = true;
    Inventory::Ref<Shader> shiny;
    Inventory::Load(shiny, "Art\\Shiny.vsh");
    ASSERT_TRUE(shiny.IsValid());
    EXPECT_EQ(shiny.Get()->GetChannelColour(0), 0xFF00FF00u);
    EXPECT_EQ(shiny.Get()->GetName(), ra::MakeName("art/shiny"));

    s_toolsMode = false;
    Inventory::Ref<Shader> missing;
    Inventory::Load(missing, "Data:Art\\Missing.vsh");
    ASSERT_TRUE(missing.IsValid());
    EXPECT_EQ(missing.Get()->GetChannelOp(0), u32(Shader::OP_Colour));
    // Both colours of the channel are magenta, so the result does not depend on which of them is
    // shown.
    EXPECT_EQ(missing.Get()->GetChannelColour(0), 0xFFFF00FFu);
    EXPECT_EQ(missing.Get()->GetChannelColour2(0), 0xFFFF00FFu);
    EXPECT_EQ(missing.Get()->GetName(), ra::MakeName("art/missing"));
    // One entry per load: the replacement shader is built in code and no second file is asked for,
    // unlike the missing model.
    EXPECT_EQ(s_shaderRequests,
              (std::vector<std::string>{"generic Art\\Shiny.vsh", "final Data:Art\\Missing.vsh"}));

    char out[Inv::NAME_BUFFER_SIZE];
    ShaderTypeInfo::Instance().TranslateName(out, "Data:Art\\Tanks\\Hull.VSH");
    EXPECT_STREQ(out, "art/tanks/hull");
}

TEST_F(ResourceTypesTest, TexturesLoadOrFallBackToAFlatMagentaTextureWithTheirRow)
{
    TextureTypeInfo::Loaders loaders;
    // No generic loader or switch is given, and the load then goes straight to the final loader.
    loaders.loadFinal = LoadTextureFinal;
    TextureTypeInfo::Instance().SetLoaders(loaders);

    Inventory::Ref<Texture> grass;
    Inventory::Load(grass, "art/grass");
    ASSERT_TRUE(grass.IsValid());
    Inventory::Ref<Texture> missing;
    Inventory::Load(missing, "Art\\Nothing.tga");
    ASSERT_TRUE(missing.IsValid());
    ASSERT_NE(missing.Get()->GetTexture(), nullptr);
    EXPECT_EQ(missing.Get()->GetTexture()->GetWidth(), 1u);
    // The replacement carries the translated key of the requested name, without the extension.
    EXPECT_STREQ(static_cast<Inv::NamedResource*>(missing.Get())->GetName(), "art/nothing");

    Inv::DebugToolDumpInfo info;
    Inv::Warehouse::Instance()->Enumerate(info);
    u32 textureRows = 0;
    for (const auto& item : info.GetItems())
        if (item->GetKind() == TextureResourceItem::Kind)
        {
            ++textureRows;
            std::string extra;
            item->AppendExtra(extra);
            // Searching backwards from position 0 can match just at the start, so this tests for a
            // prefix. The loaded texture and the replacement are both flat 1 by 1 textures, so one
            // prefix fits both rows.
            EXPECT_EQ(extra.rfind("1,1,", 0), 0u) << extra;
        }
    EXPECT_EQ(textureRows, 2u);
}
