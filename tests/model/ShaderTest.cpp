/*
 * Exercises ShaderImp, which turns the settings of seven channels into a tree of renderer shader
 * nodes. Setters store a value and mark channels dirty; Update then rebuilds the marked channels
 * and decides the blend and alpha reference, so most tests set, call Update and read the tree
 * through GetSpShader. Overrides, the active team and the update hook are static and affect other
 * shaders too, so the fixture clears them after a test.
 */
#include "ImageTestSupport.h"
#include "ModelTestDevice.h"
#include "model/ShaderAnimState.h"
#include "model/ShaderImp.h"
#include "renderer/ShaderCompiler.h"
#include "renderer/ShaderNode.h"
#include "support/TestSupport.h"

#include <memory>

namespace
{
using NodeID = sp::Shader::NodeID;

struct ShaderDeleter
{
    void operator()(ShaderImp* s) const { delete s; }
};
using ShaderPtr = std::unique_ptr<ShaderImp, ShaderDeleter>;

class ShaderTest : public test::ModelDeviceTest
{
protected:
    void TearDown() override
    {
        // Static state outlives the test's shaders and would leak into the next test. It is
        // cleared before the base TearDown so that override textures are let go while the device
        // and the warehouse still exist.
        ShaderImp::ClearActiveTeam();
        for (u32 n = 0; n < Shader::CN_Count; ++n)
        {
            ShaderImp::SetChannelOverride(n, false);
            ShaderImp::SetOverrideTexture(n, {});
        }
        ShaderImp::SetUpdateHook(nullptr);
        test::ModelDeviceTest::TearDown();
    }

    Inventory::Ref<Texture> MakeTexture(const char* name, u32 format)
    {
        Texture* texture = Texture::Create(format, 4, 4, false, false, false);
        EXPECT_NE(texture, nullptr);
        texture->SetName(name);
        Inventory::Ref<Texture> ref;
        ref.Attach(texture);
        return ref;
    }

    static ShaderPtr Make() { return ShaderPtr(ShaderImp::Create()); }
    // Packs the renderer shader's blend pair into one number: source 6 and destination 7 give 67,
    // source 1 and destination 0 give 10. This is the pair Update decided; ShaderImp's own
    // GetBlend returns the pair that was set.
    static u32 Blend(ShaderImp& s)
    {
        u32 src, dst;
        s.GetSpShader()->GetBlend(src, dst);
        return src * 10 + dst;
    }
};
} // namespace

TEST_F(ShaderTest, NewShaderHasTheDefaults)
{
    ShaderPtr s = Make();
    u32 src, dst;
    s->GetBlend(src, dst);
    EXPECT_EQ(src, 1u);
    EXPECT_EQ(dst, 0u);
    EXPECT_TRUE(s->IsOpaque());
    EXPECT_FALSE(s->IsInvisible());
    EXPECT_EQ(s->GetChannelColour(0), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetChannelOp(0), 0u);
    // Both tables are indexed by channel, 0 to 6. The second colours must start equal to the
    // first, and a channel still on its defaults must not count as having data of its own.
    const u32 colours[] = {0xFFFFFFFF, 0xFFE5E5E5, 0xFF000000, 0xFF000000,
                           0xFFFFFFFF, 0xFF000000, 0x00000000};
    const u32 coords[] = {0, 0, sp::Shader::TC_ReflectedNormal, 0, 0, 0, sp::Shader::TC_Vertex};
    for (u32 n = 0; n < Shader::CN_Count; ++n)
    {
        EXPECT_EQ(s->GetChannelColour(n), colours[n]);
        EXPECT_EQ(s->GetChannelColour2(n), colours[n]);
        EXPECT_EQ(s->GetChannelTexCoord(n), coords[n]);
        EXPECT_EQ(s->GetChannelFilter(n), u32(sp::Shader::FM_LinearMipmapPoint));
        EXPECT_FALSE(s->HasOwnChannel(n));
    }
    EXPECT_EQ(s->GetParamInt(), 1);
    EXPECT_EQ(s->GetAlphaRef(), 1);
    ASSERT_NE(s->GetSpShader(), nullptr);
    EXPECT_EQ(s->GetSpShader()->GetRoot(), s->GetOpNode(0));
    EXPECT_STREQ(GetShaderChannelName(3), "Self Illumination");
}

TEST_F(ShaderTest, TheFixedTreeCombinesLightAndChannels)
{
    ShaderPtr s = Make();
    sp::Shader* sp = s->GetSpShader();
    // From the root down: n0 adds n1 and n5; n1 joins n2 and n4; n2 joins n3 and channel 3; n3
    // joins the light and channel 6; n4 joins channels 0 and 4; n5 joins channels 2 and 1. Child
    // order matters, since the select ops name a side.
    const NodeID n0 = s->GetOpNode(0), n1 = s->GetOpNode(1), n2 = s->GetOpNode(2), n3 = s->GetOpNode(3),
                 n4 = s->GetOpNode(4), n5 = s->GetOpNode(5);
    EXPECT_EQ(sp->GetChild(n0, 0), n1);
    EXPECT_EQ(sp->GetChild(n0, 1), n5);
    EXPECT_EQ(sp->GetChild(n1, 0), n2);
    EXPECT_EQ(sp->GetChild(n1, 1), n4);
    EXPECT_EQ(sp->GetChild(n2, 0), n3);
    EXPECT_EQ(sp->GetNodeType(sp->GetChild(n3, 0)), u32(sp::Shader::NT_Light));
    EXPECT_EQ(sp->GetChild(n2, 1), s->GetChannelResultNode(3));
    EXPECT_EQ(sp->GetChild(n3, 1), s->GetChannelResultNode(6));
    EXPECT_EQ(sp->GetChild(n4, 0), s->GetChannelResultNode(0));
    EXPECT_EQ(sp->GetChild(n4, 1), s->GetChannelResultNode(4));
    EXPECT_EQ(sp->GetChild(n5, 0), s->GetChannelResultNode(2));
    EXPECT_EQ(sp->GetChild(n5, 1), s->GetChannelResultNode(1));
    // Channel 5 hangs nowhere in the tree, so it has no result node.
    EXPECT_EQ(s->GetChannelResultNode(5), sp::Shader::InvalidNode);
    EXPECT_EQ(sp->GetOpType(n0), u32(sp::Shader::OP_Add));
    // Channel 4 still has op 0 here; giving it a texture op can turn this into a multiply, as
    // OpacityChannelDecidesOverDiffuse shows.
    EXPECT_EQ(sp->GetOpType(n4), u32(sp::Shader::OP_SelectA));
    EXPECT_EQ(sp->GetOpType(n3), u32(sp::Shader::OP_SelectB)) << "channel 6's default alpha is 0";
    EXPECT_EQ(sp->GetColour(s->GetChannelResultNode(1)), 0xFFE5E5E5u);
}

TEST_F(ShaderTest, ChannelOpsBuildTextureColourAndOpNodes)
{
    ShaderPtr s = Make();
    sp::Shader* sp = s->GetSpShader();
    Inventory::Ref<Texture> tex = MakeTexture("art/diffuse", Texture::RGB);
    s->SetChannelTexture(0, tex);
    s->SetChannelOp(0, Shader::OP_TextureMultColour);
    s->SetChannelAddress(0, sp::Shader::AM_Tile);
    s->Update();
    // Read after Update, since the setters alone do not rebuild the tree. The texture is child 0
    // of the op node and the colour child 1; both ids are kept to prove that later ops reuse these
    // nodes.
    NodeID result = s->GetChannelResultNode(0);
    EXPECT_EQ(sp->GetOpType(result), u32(sp::Shader::OP_Mult));
    const NodeID textureNode = sp->GetChild(result, 0), colourNode = sp->GetChild(result, 1);
    EXPECT_EQ(sp->GetTexture(textureNode), tex.Get()->GetTexture());
    EXPECT_EQ(sp->GetAddress(textureNode), u32(sp::Shader::AM_Tile));
    EXPECT_EQ(sp->GetColour(colourNode), 0xFFFFFFFFu);

    s->SetChannelOp(0, Shader::OP_Texture);
    s->Update();
    EXPECT_EQ(s->GetChannelResultNode(0), textureNode) << "the texture node is reused";
    // The parent's link must follow as well: n4 now points straight at the texture node, with no
    // op node between.
    EXPECT_EQ(sp->GetChild(s->GetOpNode(4), 0), textureNode);

    s->SetChannelOp(0, Shader::OP_TextureBlendColour);
    s->Update();
    result = s->GetChannelResultNode(0);
    EXPECT_EQ(sp->GetOpType(result), u32(sp::Shader::OP_Blend));
    EXPECT_EQ(sp->GetChild(result, 1), colourNode) << "the colour node is reused";

    // An op with a single operand needs no op node, so the result is the colour node itself.
    s->SetChannelOp(0, Shader::OP_Colour);
    s->Update();
    EXPECT_EQ(s->GetChannelResultNode(0), colourNode);
}

TEST_F(ShaderTest, ChannelFourShowsChannelZerosColourAndMarksBoth)
{
    ShaderPtr s = Make();
    s->SetChannelColour(4, 0x80FFFFFF);
    // Channel 4's result depends on channel 0's colour, so a change marks both: bits 0 and 4,
    // 0x11.
    EXPECT_EQ(s->GetDirtyChannels(), (1u << 0) | (1u << 4));
    s->SetChannelColour(0, 0xFF112233);
    s->Update();
    // Channel 4 was given 0x80FFFFFF, but with op 0 its node shows the colour of channel 0. Update
    // then leaves the dirty mask empty.
    EXPECT_EQ(s->GetSpShader()->GetColour(s->GetChannelResultNode(4)), 0xFF112233u);
    EXPECT_EQ(s->GetDirtyChannels(), 0u);
}

TEST_F(ShaderTest, UnchangedValuesAndSecondColoursMarkNothing)
{
    ShaderPtr s = Make();
    Inventory::Ref<Texture> tex = MakeTexture("art/a", Texture::RGB);
    s->SetChannelTexture(2, tex);
    // Clears the mark left by the first assignment, so that the mask below reflects the repeated
    // values alone.
    s->Update();
    s->SetChannelTexture(2, tex);
    // This is channel 1's default colour, so the call changes nothing and the channel gets no data
    // of its own.
    s->SetChannelColour(1, 0xFFE5E5E5);
    EXPECT_EQ(s->GetDirtyChannels(), 0u);
    EXPECT_FALSE(s->HasOwnChannel(1));
    // A second colour is stored, which gives channel 3 its own data, but it does not feed the tree
    // and so needs no rebuild.
    s->SetChannelColour2(3, 0xFF123456);
    EXPECT_EQ(s->GetDirtyChannels(), 0u);
    EXPECT_EQ(s->GetChannelColour2(3), 0xFF123456u);
    EXPECT_TRUE(s->HasOwnChannel(3));
}

TEST_F(ShaderTest, ChannelFiveIsKeptButNeverInTheTree)
{
    ShaderPtr s = Make();
    s->SetChannelOp(5, Shader::OP_Texture);
    s->SetChannelColour(5, 0xFF0000FF);
    s->Update();
    // The settings can be read back, 1 being OP_Texture, although Update builds no node from them.
    EXPECT_EQ(s->GetChannelOp(5), 1u);
    EXPECT_EQ(s->GetChannelColour(5), 0xFF0000FFu);
    EXPECT_EQ(s->GetChannelResultNode(5), sp::Shader::InvalidNode);
}

TEST_F(ShaderTest, BlendDecisions)
{
    struct Case
    {
        const char* what;
        u32 format; // texture on channel 0, or INVALID for none
        u32 op;
        u32 colour;
        u32 blend;   // decided, src * 10 + dst
        u8 alphaRef; // automatic reference after Update
        bool isOpaque;
    };
    // Each row starts from blend 67. It survives in the RGBA and DXT5 rows, with alpha reference
    // 1; the others fall back to 10. DXT1 gets reference 0x80 instead, and the rest 0. Blend 10
    // does not imply opaque: a colour alpha of 0x80 without a texture gives 10 and is still not
    // opaque.
    const Case cases[] = {
        {"colour alpha 0x80, no texture", Texture::INVALID, 0, 0x80FFFFFF, 10, 0, false},
        {"rgba texture", Texture::RGBA, 1, 0xFFFFFFFF, 67, 1, false},
        {"dxt1 texture", Texture::DXT1, 1, 0xFFFFFFFF, 10, 0x80, false},
        {"rgb texture", Texture::RGB, 1, 0xFFFFFFFF, 10, 0, true},
        {"dxt5 times translucent colour", Texture::DXT5, 3, 0x80FFFFFF, 67, 1, false},
        {"luminance plus colour", Texture::Luminance, 2, 0x10FFFFFF, 10, 0, false},
    };
    for (const Case& c : cases)
    {
        ShaderPtr s = Make();
        s->SetBlend(6, 7);
        s->SetChannelColour(0, c.colour);
        s->SetChannelOp(0, c.op);
        if (c.format != Texture::INVALID)
            s->SetChannelTexture(0, MakeTexture(c.what, c.format));
        s->Update();
        EXPECT_EQ(Blend(*s), c.blend) << c.what;
        EXPECT_EQ(s->GetAlphaRef(), c.alphaRef) << c.what;
        EXPECT_EQ(s->IsOpaque(), c.isOpaque) << c.what;
        u32 src, dst;
        s->GetBlend(src, dst);
        EXPECT_EQ(src * 10 + dst, 67u) << "the shader keeps the blend it was given";
    }
}

TEST_F(ShaderTest, OpacityChannelDecidesOverDiffuse)
{
    ShaderPtr s = Make();
    s->SetBlend(6, 7);
    // Channel 0 stays opaque white, so 67 can only come from the alpha of channel 4's texture, and
    // n4 must multiply the two channels.
    s->SetChannelTexture(4, MakeTexture("art/alpha", Texture::RGBA));
    s->SetChannelOp(4, Shader::OP_Texture);
    s->Update();
    EXPECT_EQ(Blend(*s), 67u);
    EXPECT_EQ(s->GetSpShader()->GetOpType(s->GetOpNode(4)), u32(sp::Shader::OP_Mult));
    EXPECT_FALSE(s->IsOpaque());

    // Same texture, but with the adding op it no longer counts as opacity: the blend drops to 10
    // and n4 goes back to SelectA.
    s->SetChannelOp(4, Shader::OP_TextureAddColour);
    s->Update();
    EXPECT_EQ(Blend(*s), 10u);
    EXPECT_EQ(s->GetSpShader()->GetOpType(s->GetOpNode(4)), u32(sp::Shader::OP_SelectA));
}

TEST_F(ShaderTest, AFixedAlphaReferenceStaysFixed)
{
    ShaderPtr s = Make();
    // An explicit reference switches the automatic choice off. Without this call the DXT1 texture
    // would make it 0x80, as in BlendDecisions.
    s->SetAlphaRef(0x40);
    s->SetBlend(6, 7);
    s->SetChannelTexture(0, MakeTexture("art/mask", Texture::DXT1));
    s->SetChannelOp(0, Shader::OP_Texture);
    s->Update();
    EXPECT_EQ(s->GetAlphaRef(), 0x40);
}

TEST_F(ShaderTest, InvisibleWhenBlendedWithZeroAlpha)
{
    ShaderPtr s = Make();
    s->SetBlend(6, 7);
    s->SetChannelColour(0, 0x00FFFFFF);
    // Answered from the settings directly, with no Update before it. The blend set above matters
    // as well, since a new shader does not blend.
    EXPECT_TRUE(s->IsInvisible());
    // OP_Texture leaves the channel colour unused, so its zero alpha no longer hides the shader.
    s->SetChannelOp(0, Shader::OP_Texture);
    EXPECT_FALSE(s->IsInvisible());
}

TEST_F(ShaderTest, LightModulationChannelSelectsTheLightOp)
{
    ShaderPtr s = Make();
    // Only the alpha matters here: the default colour has alpha 0 and gives SelectB, while alpha
    // 0xFF gives SelectA.
    s->SetChannelColour(6, 0xFF000000);
    s->Update();
    EXPECT_EQ(s->GetSpShader()->GetOpType(s->GetOpNode(3)), u32(sp::Shader::OP_SelectA));
    // The channel's op is still 0: the texture alone is enough to turn n3 into a blend.
    s->SetChannelTexture(6, MakeTexture("art/light", Texture::RGB));
    s->Update();
    EXPECT_EQ(s->GetSpShader()->GetOpType(s->GetOpNode(3)), u32(sp::Shader::OP_Blend));
}

TEST_F(ShaderTest, GlobalOverridesRebuildTheChannel)
{
    ShaderPtr s = Make();
    // Op and colour are stored first and take effect through the flag. No setter of this shader is
    // called, so Update itself has to notice the override.
    ShaderImp::SetOverrideOp(1, Shader::OP_Colour);
    ShaderImp::SetOverrideColour(1, 0xFF00FF00);
    ShaderImp::SetChannelOverride(1, true);
    EXPECT_TRUE(ShaderImp::IsChannelOverridden(1));
    s->Update();
    EXPECT_EQ(s->GetSpShader()->GetColour(s->GetChannelResultNode(1)), 0xFF00FF00u);
    // The override never touched the shader's own colour, so the default 0xFFE5E5E5 returns once
    // the flag is off.
    ShaderImp::SetChannelOverride(1, false);
    s->Update();
    EXPECT_EQ(s->GetSpShader()->GetColour(s->GetChannelResultNode(1)), 0xFFE5E5E5u);
}

TEST_F(ShaderTest, ActiveTeamShowsItsTexture)
{
    ShaderPtr s = Make();
    s->SetChannelOp(0, Shader::OP_Texture);
    // Sizes the list of team textures, so it comes before SetTeamTexture, whose index must be
    // below this count.
    s->SetTeamCount(2);
    Inventory::Ref<Texture> red = MakeTexture("art/red", Texture::RGB),
                            blue = MakeTexture("art/blue", Texture::RGB);
    s->SetTeamTexture(0, red);
    // The slot was empty, so the returned reference is empty too.
    EXPECT_EQ(s->SetTeamTexture(1, blue), Inventory::Ref<Texture>());
    s->Update();
    // Without an active team channel 0 falls back on its own texture, and none was set: the node
    // exists but holds null.
    EXPECT_EQ(s->GetSpShader()->GetTexture(s->GetChannelResultNode(0)), nullptr);
    ShaderImp::SetActiveTeam(1);
    s->Update();
    EXPECT_EQ(s->GetSpShader()->GetTexture(s->GetChannelResultNode(0)), blue.Get()->GetTexture());
    test::AssertCapture asserts;
    // With a count of 2 the valid teams are 0 and 1, so 2 is the first index to assert.
    s->SetTeamTexture(2, red);
    EXPECT_TRUE(asserts.Saw("team < m_TeamTextureRefs.size()"));
}

TEST_F(ShaderTest, UpdateHookReplacesTheRendererShader)
{
    ShaderPtr s = Make();
    // Static so that the lambda can use it without a capture; a lambda that captures cannot become
    // a plain function pointer.
    static sp::Shader* s_other;
    s_other = sp::Interface::CreateShader();
    ShaderImp::SetUpdateHook([](Shader*) { return s_other; });
    EXPECT_EQ(s->Update(), s_other);
    // The hook goes before s_other is released below, so that no Update can hand out a released
    // shader.
    ShaderImp::SetUpdateHook(nullptr);
    EXPECT_EQ(s->Update(), s->GetSpShader());
    s_other->Release();
}

TEST_F(ShaderTest, BadChannelIndicesAssert)
{
    ShaderPtr s = Make();
    test::AssertCapture asserts;
    // The last channel is 6, so 7 is the first bad index. The write must be dropped, not land on
    // another channel.
    s->SetChannelColour(7, 1);
    EXPECT_TRUE(asserts.Saw("n < CN_Count"));
    EXPECT_FALSE(s->HasOwnChannel(0));
}

TEST_F(ShaderTest, CopySecondColoursAndMatrices)
{
    ShaderPtr s = Make();
    // Copying when nothing was set must not create channel data, or each plain shader would grow
    // by it.
    s->CopySecondColoursAndMatrices();
    for (u32 n = 0; n < Shader::CN_Count; ++n)
        EXPECT_FALSE(s->HasOwnChannel(n)) << n;

    Math::Matrix4f second = Math::Matrix4f::MakeTranslation({0.25f, 0.5f, 0.0f});
    // Sets all seven channels, so that the checks below can tell the copied ones from the one left
    // out.
    for (u32 n = 0; n < Shader::CN_Count; ++n)
    {
        s->SetChannelColour2(n, 0xFF000000 + n);
        s->SetChannelMatrix1(n, second);
    }
    s->CopySecondColoursAndMatrices();
    Math::Matrix4f m;
    for (u32 n = 0; n < 6; ++n)
    {
        EXPECT_EQ(s->GetChannelColour(n), 0xFF000000 + n);
        s->GetChannelMatrix(n, m);
        EXPECT_TRUE(m == second);
    }
    // The copy stops at channel 5. Channel 6 was given second values as well but keeps its default
    // colour 0 and the identity matrix.
    EXPECT_EQ(s->GetChannelColour(6), 0u);
    s->GetChannelMatrix(6, m);
    EXPECT_TRUE(m == Math::Matrix4f::Identity());
}

TEST_F(ShaderTest, CompilesThroughTheNullDevice)
{
    // The recording device is the null device: its compiler takes the tree of a textured shader.
    ShaderPtr s = Make();
    s->SetName("art/compiled");
    s->SetChannelTexture(0, MakeTexture("art/c", Texture::DXT5));
    s->SetChannelOp(0, Shader::OP_TextureMultColour);
    s->SetBlend(6, 7);
    // Update must come before Compile: the compiler walks the renderer shader's tree, which
    // reflects the texture and op only once it is rebuilt.
    sp::Shader* compiled = s->Update();
    ASSERT_NE(compiled, nullptr);
    EXPECT_STREQ(compiled->GetName(), "art/compiled");
    EXPECT_EQ(s->GetName(), ra::MakeName("art/compiled"));
    sp::ShaderCompiler* compiler = sp::ShaderCompiler::Get();
    ASSERT_NE(compiler, nullptr);
    sp::ShaderCompiler::Result result;
    compiler->Compile(sp::Shader::ToNode(compiled->GetRoot()), result);
    ASSERT_NE(result.pEntry, nullptr);
    EXPECT_FALSE(result.pEntry->passes.empty());
    // Six op nodes, the light, channel 0's op, texture and colour, and one colour each for
    // channels 1, 2, 3, 4 and 6.
    EXPECT_EQ(result.nodes.size(), 15u);
}

TEST(ShaderAnimState, DefaultsAreOneZeroZeroOneOne)
{
    ShaderAnimState state;
    // The floats lie in one array, five to a channel, so channel 2 starts at f[10]. Code that
    // indexes the array directly relies on this layout.
    const float* f = state.GetFloats();
    for (u32 c = 0; c < ShaderAnimState::ChannelCount; ++c)
    {
        EXPECT_EQ(f[c * 5 + 0], 1.0f);
        EXPECT_EQ(f[c * 5 + 1], 0.0f);
        EXPECT_EQ(f[c * 5 + 2], 0.0f);
        EXPECT_EQ(f[c * 5 + 3], 1.0f);
        EXPECT_EQ(f[c * 5 + 4], 1.0f);
    }
}
