/*
 * Builds shader node trees through the null device and checks their links, settings, printed form
 * and lifetime. Nodes are made by the shader, linked with SetChild and reached from the root that
 * SetRoot names; the node box counts and prints them. The fixture compares the live count before
 * and after each test, so a node left outside the tree must be destroyed by the test that made it.
 * The last test takes the same route through the public interface and adds compilation, whose
 * cached nodes must vanish with the device.
 */
#include "renderer/NullShader.h"

#include "RendererTestSupport.h"
#include "renderer/NullDevice.h"
#include "renderer/ShaderCompiler.h"
#include "renderer/ShaderNodeBox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using S = sp::Shader;
using NodeID = S::NodeID;

// The node count is taken before the device exists and compared after it is gone, so nodes that
// the device's own compiler might keep are counted as leaks too.
class NullShaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_liveBefore = sp::ShaderNodeBox::GetLiveNodeCount();
        m_device = new sp::NullDevice;
        shader = m_device->CreateShader();
        ASSERT_NE(shader, nullptr);
    }
    // Nodes go first, then the shader, then the device that made it. DestroyTree reaches only what
    // hangs below the root; detached nodes are the test's own business.
    void TearDown() override
    {
        shader->DestroyTree();
        shader->Release();
        m_device->Release();
        EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), m_liveBefore) << "nodes leaked";
    }
    // Makes an op node with two children. Passing InvalidNode leaves that slot empty. The result
    // has no parent until it is linked or made root.
    NodeID Op(u32 op, NodeID child0, NodeID child1)
    {
        const NodeID node = shader->CreateNode(S::NT_Op);
        shader->SetOpType(node, op);
        shader->SetChild(node, 0, child0);
        shader->SetChild(node, 1, child1);
        return node;
    }
    // Gives the tree as nested text, as in "(add colour:constant null)", so that one string
    // compare covers node types, links and settings together.
    std::string PrintRoot() const
    {
        std::string text;
        sp::ShaderNodeBox::PrintNode(S::ToNode(shader->GetRoot()), text);
        return text;
    }

    S* shader = nullptr;

private:
    sp::NullDevice* m_device = nullptr;
    u32 m_liveBefore = 0;
};
} // namespace

TEST_F(NullShaderTest, KeepsItsSettingsAndAnswersForTheDriverStates)
{
    // Starts at 9, which is neither default, so the 1 and 0 below must have been written by
    // GetBlend.
    u32 src = 9;
    u32 dst = 9;
    shader->GetBlend(src, dst);
    EXPECT_EQ(src, 1u);
    EXPECT_EQ(dst, 0u);
    shader->SetBlend(6, 7);
    shader->GetBlend(src, dst);
    EXPECT_EQ(src, 6u);
    EXPECT_EQ(dst, 7u);
    EXPECT_FALSE(shader->GetZWrite());
    shader->SetZWrite(true);
    EXPECT_TRUE(shader->GetZWrite());
    // Blend and z write are remembered, but cull mode, z function and alpha reference are not:
    // whatever is set, the getters give the same fixed answers.
    shader->SetCullMode(sp::CM_None);
    EXPECT_EQ(shader->GetCullMode(), u32(sp::CM_Back));
    shader->SetZFunc(sp::CF_Less);
    EXPECT_EQ(shader->GetZFunc(), u32(sp::CF_Always));
    shader->SetAlphaRef(0x80);
    EXPECT_FALSE(shader->HasAlphaTest());
}

TEST_F(NullShaderTest, BuildsAndPrintsATreeThroughItsDevice)
{
    const NodeID colour = shader->CreateNode(S::NT_Colour);
    const NodeID texture = shader->CreateNode(S::NT_Texture);
    shader->SetRoot(Op(S::OP_Add, colour, texture));
    EXPECT_EQ(PrintRoot(), "(add colour:constant texture:null,uv0,tile,linearmipmappoint)");
    EXPECT_EQ(shader->GetNodeType(texture), u32(S::NT_Texture));
    EXPECT_EQ(shader->GetChild(shader->GetRoot(), 1), texture);

    // Each setter changes one part of the printed text: the colour gains "white", uv0 turns to
    // uv1, tile to clamp, the filter to linear, and the matrix adds "texmatrix".
    shader->SetColour(colour, 0xFFFFFFFF);
    shader->SetTexCoordSource(texture, S::TC_UV1);
    shader->SetAddress(texture, S::AM_Clamp);
    shader->SetFilter(texture, S::FM_Linear);
    shader->SetTextureMatrix(texture, Math::Matrix4f::MakeTranslation(Math::Vector3f(0.5f, 0.25f, 0)));
    EXPECT_EQ(PrintRoot(), "(add colour:constant,white texture:null,uv1,clamp,linear,texmatrix)");
    EXPECT_EQ(shader->GetColour(colour), 0xFFFFFFFFu);
    EXPECT_EQ(shader->GetFilter(texture), u32(S::FM_Linear));

    const u32 live = sp::ShaderNodeBox::GetLiveNodeCount();
    shader->DestroyTree();
    EXPECT_EQ(shader->GetRoot(), S::InvalidNode);
    // The op, the colour and the texture are gone. DestroyTree also clears the root, so a second
    // call from TearDown finds nothing to free.
    EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), live - 3);
}

TEST_F(NullShaderTest, SetChildMovesANodeOutOfItsOldSlot)
{
    const NodeID x = shader->CreateNode(S::NT_Colour);
    const NodeID y = shader->CreateNode(S::NT_Light);
    const NodeID first = Op(S::OP_Add, x, S::InvalidNode);
    const NodeID second = Op(S::OP_Mult, y, S::InvalidNode);
    shader->SetRoot(Op(S::OP_SelectA, first, second));

    // Linking x under the second op takes it out of the first, so no node ever has two parents.
    EXPECT_EQ(shader->SetChild(second, 0, x), y);
    EXPECT_EQ(shader->GetChild(first, 0), S::InvalidNode);
    EXPECT_EQ(S::ToNode(x)->pParent, S::ToNode(second));
    EXPECT_EQ(S::ToNode(y)->pParent, nullptr) << "the previous child is detached";

    // InvalidNode empties the slot and hands back the node that was in it. Nothing is destroyed by
    // this, so x and y, now both without a parent, are freed by hand below.
    EXPECT_EQ(shader->SetChild(second, 0, S::InvalidNode), x);
    EXPECT_EQ(S::ToNode(x)->pParent, nullptr);
    shader->DestroyNode(x);
    shader->DestroyNode(y);
}

TEST_F(NullShaderTest, DetachedNodesStayValidUntilDestroyed)
{
    const NodeID leaf = shader->CreateNode(S::NT_Texture);
    const NodeID light = shader->CreateNode(S::NT_Light);
    shader->SetRoot(Op(S::OP_Mult, leaf, light));
    shader->DetachNode(leaf);
    EXPECT_EQ(shader->GetChild(shader->GetRoot(), 0), S::InvalidNode);
    EXPECT_EQ(PrintRoot(), "(mult null light:)");
    // The node is still readable after being detached, with its default coordinate source intact.
    EXPECT_EQ(shader->GetTexCoordSource(leaf), u32(S::TC_UV0));
    shader->DestroyNode(leaf);

    // Destroying the root through the shader forgets it; its children stay.
    shader->DestroyNode(shader->GetRoot());
    EXPECT_EQ(shader->GetRoot(), S::InvalidNode);
    // The parent pointer is cleared when the op goes, so the surviving child does not point at a
    // destroyed node. It must then be destroyed on its own.
    EXPECT_EQ(S::ToNode(light)->pParent, nullptr);
    shader->DestroyNode(light);
}

TEST_F(NullShaderTest, LightParametersRoundTrip)
{
    const NodeID light = shader->CreateNode(S::NT_Light);
    S::LightParams params;
    shader->GetLightParams(light, params);
    // A new light has full strength in its first colour, while the second is black with an alpha
    // of 1.
    EXPECT_EQ(params.colour[0][0], 1.0f);
    EXPECT_EQ(params.colour[1][0], 0.0f);
    EXPECT_EQ(params.colour[1][3], 1.0f);
    EXPECT_EQ(shader->GetLightMask(light), 0xFFu);

    // Gives the sixteen components the values 0/16 to 15/16, all different and exact as floats, so
    // a swapped row or component shows up in the byte compare.
    for (u32 i = 0; i < 4; ++i)
        for (u32 c = 0; c < 4; ++c)
            params.colour[i][c] = float(i * 4 + c) / 16.0f;
    params.value = 0.5f;
    shader->SetLightParams(light, params);
    shader->SetLightMask(light, 0x3);
    S::LightParams back;
    shader->GetLightParams(light, back);
    EXPECT_EQ(memcmp(&back, &params, sizeof back), 0);
    EXPECT_EQ(shader->GetLightMask(light), 0x3u);
    shader->DestroyNode(light);
}

TEST_F(NullShaderTest, NodeOperationsCheckTheNodeType)
{
    const NodeID colour = shader->CreateNode(S::NT_Colour);
    const NodeID op = shader->CreateNode(S::NT_Op);
    test::AssertCapture asserts;
    // Pairs a setter with the text of the assert it must raise. The lambdas capture nothing, which
    // lets them be stored as plain function pointers.
    struct Case
    {
        const char* expression;
        void (*call)(S*, NodeID);
    } cases[] = {
        {"pNode->nodeType == NT_Op", [](S* s, NodeID n) { s->SetOpType(n, S::OP_Add); }},
        {"pNode->nodeType == NT_Texture", [](S* s, NodeID n) { s->SetFilter(n, S::FM_Point); }},
        {"pNode->nodeType == NT_Light", [](S* s, NodeID n) { s->SetLightMask(n, 1); }},
    };
    for (const Case& c : cases)
    {
        // Clears earlier asserts, so that one case cannot pass on the text left by another.
        asserts.Clear();
        c.call(shader, colour);
        EXPECT_TRUE(asserts.Saw(c.expression)) << c.expression;
    }
    asserts.Clear();
    // A getter used on the wrong type asserts and returns 0 as well.
    EXPECT_EQ(shader->GetColour(op), 0u);
    EXPECT_TRUE(asserts.Saw("pNode->nodeType == NT_Colour"));
    EXPECT_EQ(S::ToNode(colour)->colour, 0xFFFF00FFu) << "nothing was written into the wrong node";

    asserts.Clear();
    // An op has slots 0 and 1 only. The refused link must leave the colour without a parent.
    EXPECT_EQ(shader->SetChild(op, 2, colour), S::InvalidNode);
    EXPECT_TRUE(asserts.Saw("param < 2"));
    EXPECT_EQ(S::ToNode(colour)->pParent, nullptr);

    asserts.Clear();
    // InvalidNode is caught by an assert before it is used as a node, and the answer is OP_Unset.
    EXPECT_EQ(shader->GetOpType(S::InvalidNode), u32(S::OP_Unset));
    EXPECT_TRUE(asserts.Saw("pNode"));
    // Neither node was ever linked below a root, so TearDown would not free them.
    shader->DestroyNode(colour);
    shader->DestroyNode(op);
}

namespace
{
using NullDeviceShaders = test::FacadeTest;
} // namespace

TEST_F(NullDeviceShaders, TheExportRoadsDeviceBuildsCompilesAndReleasesShaders)
{
    sp::DeviceInfo info;
    info.m_name = "Null";
    ASSERT_TRUE(sp::Interface::CreateDevice(info));
    // Taken once the device exists, so the final comparison also shows that destroying the device
    // frees no more nodes than were added since.
    const u32 live = sp::ShaderNodeBox::GetLiveNodeCount();
    S* shader = sp::Interface::CreateShader();
    ASSERT_NE(shader, nullptr);

    // Lighting plus self illumination, times the diffuse texture.
    const NodeID add = shader->CreateNode(S::NT_Op);
    shader->SetOpType(add, S::OP_Add);
    shader->SetChild(add, 0, shader->CreateNode(S::NT_Light));
    shader->SetChild(add, 1, shader->CreateNode(S::NT_Colour));
    const NodeID root = shader->CreateNode(S::NT_Op);
    shader->SetOpType(root, S::OP_Mult);
    shader->SetChild(root, 0, add);
    shader->SetChild(root, 1, shader->CreateNode(S::NT_Texture));
    shader->SetRoot(root);

    sp::ShaderCompiler* compiler = sp::ShaderCompiler::Get();
    ASSERT_NE(compiler, nullptr) << "the null device owns the compiler";
    sp::ShaderCompiler::Result result;
    compiler->Compile(S::ToNode(shader->GetRoot()), result);
    ASSERT_EQ(result.pEntry->passes.size(), 1u);
    // Two ops, the light, the colour and the texture: the whole tree of five fits into a single
    // pass.
    EXPECT_EQ(result.nodes.size(), 5u);

    // The shader's own nodes go first, while the device is still there. The compiler keeps nodes
    // of its own until DestroyDevice, so the count is compared only after that.
    shader->DestroyTree();
    shader->Release();
    sp::Interface::DestroyDevice();
    EXPECT_EQ(sp::ShaderCompiler::Get(), nullptr);
    EXPECT_EQ(sp::ShaderNodeBox::GetLiveNodeCount(), live) << "the compiler's cached copy goes with it";
}
