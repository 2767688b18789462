// Effect textures and meshes through the Inventory, with the texture loaders a host installs.
#include "FXTestFixture.h"
#include "anim/RenderModel.h"
#include "anim/ResourceTypes.h"
#include "core/Warehouse.h"
#include "fx/FXRibbon.h"
#include "fx/FXUtil.h"
#include "model/Texture.h"
#include "modelfiles/TextureLoadFinal.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"
#include "renderer/Shader.h"
#include "support/TestSupport.h"

#include <cstring>

namespace
{
// Names passed to LoadFinal, in call order. These two lists outlive a single test, so SetUp
// empties them.
std::vector<std::string> s_requests;
std::vector<u32> s_qualities; // the texture quality each load ran at

// Records the name and quality before matching, so a failed load is counted too. The match is
// case-sensitive: the effect folder arrives as "DATA:ART/FX/", the fallback's path as
// "Data:Art/FX/". A null result tells the caller that the texture is missing.
Texture* LoadFinal(const char* name, u32)
{
    s_requests.push_back(name);
    s_qualities.push_back(TextureLoadFinal::GetTextureQuality());
    if (strcmp(name, "DATA:ART/FX/spark") == 0)
        return Texture::CreateFlat(0xFF00FF00);
    if (strcmp(name, "Data:Art/FX/BadTextureFx") == 0)
        return Texture::CreateFlat(0xFFFF00FF);
    return nullptr;
}

class FXAssetTest : public fxtest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The device is made before the Warehouse starts, and TearDown undoes the steps in
        // reverse: loaders, Warehouse, device, driver.
        ASSERT_NE(sp::RecordingDevice::CreateActive(), nullptr);
        Inv::Warehouse::Initialize();
        TextureTypeInfo::Loaders loaders;
        loaders.loadFinal = LoadFinal;
        TextureTypeInfo::Instance().SetLoaders(loaders);
        s_requests.clear();
        s_qualities.clear();
    }
    void TearDown() override
    {
        TextureTypeInfo::Instance().SetLoaders({});
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
        Fixture::TearDown();
    }
};
} // namespace

TEST_F(FXAssetTest, TexturesLoadOnceUnderTheEffectFolder)
{
    Inventory::Ref<Texture> a, b;
    FXLoadTextureFile("spark.tga", a);
    ASSERT_TRUE(a.IsValid());
    FXLoadTextureFile("spark.tga", b);
    EXPECT_EQ(a.Get(), b.Get());
    // The name gained the folder and lost its extension. One request for two calls shows that the
    // second was served from the Inventory.
    EXPECT_EQ(s_requests, std::vector<std::string>{"DATA:ART/FX/spark"});
}

TEST_F(FXAssetTest, MissingTextureBecomesTheFallbackUnderTheRequestedName)
{
    test::ChannelCapture art('ART');
    Inventory::Ref<Texture> a, b;
    FXLoadTextureFile("ART:gone.dds", a);
    ASSERT_TRUE(a.IsValid());
    EXPECT_TRUE(art.Contains("FX -- Texture 'ART:gone.dds' is missing, using default!"));
    // Emptied so that the check below sees just what the second load reports.
    art.Clear();
    FXLoadTextureFile("ART:gone.dds", b);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_FALSE(art.Contains("missing"));
    // A name with its own "ART:" prefix gets no effect folder. The second load adds no request
    // because the fallback is now held under the missing name.
    EXPECT_EQ(s_requests, (std::vector<std::string>{"ART:gone", "Data:Art/FX/BadTextureFx"}));
}

TEST_F(FXAssetTest, TexturesLoadAtFullDetailAndTheGameQualityIsKept)
{
    const u32 game = TextureLoadFinal::GetTextureQuality();
    // Each round asks for a new name ("gone0", "gone1", "gone3"), so the request reaches the
    // loader again and is followed by the fallback: two entries a round.
    for (u32 quality : {0u, 1u, 3u})
    {
        TextureLoadFinal::SetTextureQuality(quality);
        s_qualities.clear();
        Inventory::Ref<Texture> texture;
        // Found, then the fallback for a missing one: both loads at full detail.
        FXLoadTextureFile(("gone" + std::to_string(quality)).c_str(), texture);
        EXPECT_EQ(s_qualities, (std::vector<u32>{3, 3})) << quality;
        EXPECT_EQ(TextureLoadFinal::GetTextureQuality(), quality);
    }
    // The quality is a static setting, so the value found at the start is put back for later
    // tests.
    TextureLoadFinal::SetTextureQuality(game);
}

TEST_F(FXAssetTest, EffectShaderMultipliesTheTextureByTheVertexColour)
{
    struct Row
    {
        // The blending mode handed to FXLoadTexture, then the source and destination factors
        // expected from it. Modes 0 and 5 share the pair 1, 0.
        int blending;
        u32 src, dst;
    } rows[] = {{1, 6, 7}, {2, 1, 1}, {3, 4, 0}, {0, 1, 0}, {5, 1, 0}};
    for (const Row& row : rows)
    {
        Inventory::Ref<Texture> texture;
        sp::Shader* shader = nullptr;
        FXLoadTexture("spark", row.blending, row.blending == 1, texture, shader);
        ASSERT_NE(shader, nullptr);
        // 99 matches no row, so a GetBlend that left its outputs untouched would fail.
        u32 src = 99, dst = 99;
        shader->GetBlend(src, dst);
        EXPECT_EQ(src, row.src) << row.blending;
        EXPECT_EQ(dst, row.dst) << row.blending;
        const sp::Shader::NodeID root = shader->GetRoot();
        EXPECT_EQ(shader->GetOpType(root), u32(sp::Shader::OP_Mult));
        const sp::Shader::NodeID tex = shader->GetChild(root, 0);
        EXPECT_EQ(shader->GetTexture(tex), texture.Get()->GetTexture());
        // The address mode follows the flag passed as the third argument, which is true just for
        // the row with blending 1.
        EXPECT_EQ(shader->GetAddress(tex), row.blending == 1 ? 1u : 0u);
        EXPECT_EQ(shader->GetFilter(tex), 1u);
        EXPECT_EQ(shader->GetColourSource(shader->GetChild(root, 1)), u32(sp::Shader::CS_Diffuse));
        FXRibbon::ReleaseShader(shader);
    }
}

TEST_F(FXAssetTest, MissingMeshLeavesTheReferenceEmpty)
{
    Inventory::Ref<RenderModel> mesh;
    // The call returns true even though no mesh was found, so the result can't be used to tell
    // whether the mesh loaded; the reference has to be tested.
    EXPECT_TRUE(FXLoadGeometry("ring_mesh", mesh));
    EXPECT_FALSE(mesh.IsValid());
}
