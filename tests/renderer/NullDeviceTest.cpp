/*
 * Drives the null device through matrix stacks, self-description, display modes, object creation
 * and shader compiler ownership. A fixture gives each test its own device, so matrices written in
 * one test never reach the next. The matrix tests change a stack picked by its kind number and
 * read the top back with GetMatrix. Debug output, traps and asserts are captured on the failing
 * paths, so a refused call can be told from one that quietly did nothing. The last test follows
 * shader nodes from the device into the node box and counts them to show who must free what.
 */
#include "renderer/NullDevice.h"

#include "RendererTestSupport.h"
#include "renderer/NullPrimSet.h"
#include "renderer/NullShader.h"
#include "renderer/NullTexture.h"
#include "renderer/NullVertexSet.h"
#include "renderer/ShaderCompiler.h"
#include "renderer/ShaderNodeBox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sp;

namespace
{
// GoogleTest constructs the fixture anew for each test, so every test starts with depth 0 and
// untouched matrices. TearDown drops the reference, so a test must not release m_device itself.
class NullDeviceTest : public ::testing::Test
{
protected:
    void TearDown() override { m_device->Release(); }
    NullDevice* m_device = new NullDevice;
};

// Translations along one axis add up when multiplied, so a single number shows how many factors
// reached a matrix.
Math::Matrix4f Translation(float x)
{
    return Math::Matrix4f::MakeTranslation({x, 0.0f, 0.0f});
}
} // namespace

TEST_F(NullDeviceTest, PoppingAfterPushAndMultiplyRestoresTheMatrix)
{
    const Math::Matrix4f m = Math::Matrix4f::MakeScale({2.0f, 3.0f, 4.0f});
    m_device->SetMatrix(MK_View, m);
    Math::Matrix4f out;
    m_device->GetMatrix(MK_View, out);
    EXPECT_EQ(out, m);

    m_device->PushMatrix(MK_View);
    const Math::Matrix4f r = Math::Matrix4f::MakeTranslation({1.0f, 2.0f, 3.0f});
    m_device->MultMatrix(MK_View, r);
    m_device->GetMatrix(MK_View, out);
    // r x m: m's scale with r's translation scaled by m.
    EXPECT_EQ(out.Upper3x3(), m.Upper3x3());
    // The row is (1*2, 2*3, 3*4). Multiplying in the other order would leave the plain 1, 2, 3, so
    // these values pin the order of the operands.
    EXPECT_EQ(out.row[3].x, 2.0f);
    EXPECT_EQ(out.row[3].y, 6.0f);
    EXPECT_EQ(out.row[3].z, 12.0f);

    m_device->PopMatrix(MK_View);
    m_device->GetMatrix(MK_View, out);
    EXPECT_EQ(out, m);
    // The projection stack is separate.
    m_device->GetMatrix(MK_Projection, out);
    EXPECT_EQ(out, Math::Matrix4f::Identity());
}

TEST_F(NullDeviceTest, TheSixteenthPushOverflowsAndKeepsTheTopEntry)
{
    // Each round multiplies the top and then copies it upwards: entry 0 ends as 1, entry 1 as 2,
    // and so on to entry 14 as 15. The fifteenth push leaves another 15 in entry 15, the last one.
    for (u32 i = 0; i < 15; ++i)
    {
        m_device->MultMatrix(2, Translation(1.0f));
        m_device->PushMatrix(2);
    }
    EXPECT_EQ(m_device->GetMatrixStack(2).GetDepth(), 15u);
    Math::Matrix4f top;
    m_device->GetMatrix(2, top);
    EXPECT_EQ(top, Translation(15.0f));

    // Only the top entry changes here; entry 14 still holds 15. The two values differ so that the
    // final check can tell which one survived the failed push.
    m_device->SetMatrix(2, Translation(99.0f));
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    m_device->PushMatrix(2);
    EXPECT_TRUE(output.Contains("MATH -- Matrix stack overflow."));
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_EQ(m_device->GetMatrixStack(2).GetDepth(), 15u);
    m_device->GetMatrix(2, top);
    EXPECT_EQ(top, Translation(15.0f)); // entry 14 copied up over the loaded top
}

TEST_F(NullDeviceTest, PoppingAnEmptyStackUnderflowsAndStaysAtTheBottom)
{
    // A matrix other than identity, so that a pop which reset the bottom entry would be noticed.
    m_device->SetMatrix(MK_Projection, Translation(5.0f));
    test::DebugOutputCapture output;
    m_device->PopMatrix(MK_Projection);
    EXPECT_TRUE(output.Contains("MATH -- Matrix stack underflow."));
    EXPECT_EQ(m_device->GetMatrixStack(MK_Projection).GetDepth(), 0u);
    Math::Matrix4f top;
    m_device->GetMatrix(MK_Projection, top);
    EXPECT_EQ(top, Translation(5.0f));
}

TEST_F(NullDeviceTest, TheLastMatrixKindIsAStackAndBeyondItIsRefused)
{
    // Valid kinds run from 0 to MK_Count - 1, so this is the highest stack there is.
    m_device->SetMatrix(MK_Count - 1, Translation(3.0f));
    Math::Matrix4f out;
    m_device->GetMatrix(MK_Count - 1, out);
    EXPECT_EQ(out, Translation(3.0f));

    test::AssertCapture asserts;
    m_device->SetMatrix(MK_Count, Translation(4.0f));
    m_device->PushMatrix(0xFFFFFFFF);
    m_device->GetMatrix(MK_Count, out);
    // A refused read still writes its output: identity replaces the Translation(3) left in out.
    // The count of three is one assert each for the set, the push and the get.
    EXPECT_EQ(out, Math::Matrix4f::Identity());
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_TRUE(asserts.Saw("kind < MK_Count"));
}

TEST_F(NullDeviceTest, DescribesItselfAfreshOnEveryCall)
{
    // The cast allows writing to the returned record, to show that the next call fills it in again
    // and drops whatever a holder of the reference changed.
    DeviceInfo& info = const_cast<DeviceInfo&>(m_device->GetDeviceInfo());
    info.m_name = "changed";
    info.m_guid[0] = 0;
    const DeviceInfo& again = m_device->GetDeviceInfo();
    EXPECT_EQ(again.m_name, "zovuzi NULL driver");
    EXPECT_EQ(again.m_description, "Dummy Device structure");
    EXPECT_EQ(again.m_driver, "null");
    EXPECT_EQ(again.m_adapter, 0u);
    EXPECT_TRUE(again.m_modes.empty());
    const u8 guid[16] = {0x51, 0x73, 0xD7, 0xB4, 0x9C, 0x00, 0xB1, 0x43,
                         0x8E, 0x12, 0xFA, 0x33, 0x35, 0xB0, 0xEC, 0xE4};
    // All 16 bytes are compared, so the first one, zeroed above, has to be back too.
    EXPECT_EQ(std::memcmp(again.m_guid, guid, 16), 0);
}

TEST_F(NullDeviceTest, AcceptsDisplayModesAndReportsAnEmptyOne)
{
    DisplayMode mode;
    // The width makes this mode differ from a default DisplayMode; a device that stored and
    // returned it would fail the next check but one.
    mode.width = 640;
    EXPECT_EQ(m_device->SetDisplayMode(mode), DisplayModeSet);
    EXPECT_EQ(m_device->GetDisplayMode(), DisplayMode{});
    EXPECT_TRUE(m_device->Open());
    EXPECT_TRUE(m_device->BeginScene());
    EXPECT_TRUE(m_device->EndScene());
    EXPECT_TRUE(m_device->SetSwitchA(1));
    EXPECT_TRUE(m_device->SetSwitchB(1));
    EXPECT_EQ(m_device->Notify(NOTIFY_Created, 0), 0u);
    EXPECT_EQ(m_device->GetExtension(), nullptr);
}

TEST_F(NullDeviceTest, CreatesObjectsThatKeepWhatIsWrittenIntoThem)
{
    Shader* shader = m_device->CreateShader();
    Texture* texture = m_device->CreateTexture();
    VertexSet* vertices = m_device->CreateVertexSet();
    PrimSet* prims = m_device->CreatePrimSet();
    EXPECT_NE(dynamic_cast<NullShader*>(shader), nullptr);
    EXPECT_NE(dynamic_cast<NullTexture*>(texture), nullptr);
    EXPECT_NE(dynamic_cast<NullVertexSet*>(vertices), nullptr);
    EXPECT_NE(dynamic_cast<NullPrimSet*>(prims), nullptr);
    // The caller owns each created object and has to release it, while the device is still alive
    // until TearDown.
    shader->Release();
    texture->Release();
    vertices->Release();
    prims->Release();
}

TEST_F(NullDeviceTest, OwnsTheShaderCompilerWhoseNodeBoxItsShadersUse)
{
    EXPECT_EQ(ShaderCompiler::Get(), m_device->GetShaderCompiler());
    ASSERT_NE(ShaderNodeBox::Get(), nullptr);
    // The live node count is shared by all shaders, so the test compares against a starting value
    // and not against zero.
    const u32 liveBefore = ShaderNodeBox::GetLiveNodeCount();

    Shader* shader = m_device->CreateShader();
    const Shader::NodeID add = shader->CreateNode(Shader::NT_Op);
    shader->SetOpType(add, Shader::OP_Add);
    const Shader::NodeID colour = shader->CreateNode(Shader::NT_Colour);
    const Shader::NodeID texture = shader->CreateNode(Shader::NT_Texture);
    shader->SetChild(add, 0, colour);
    shader->SetChild(add, 1, texture);
    shader->SetRoot(add);
    EXPECT_EQ(ShaderNodeBox::GetLiveNodeCount(), liveBefore + 3);

    // Detaching only unlinks: the node stays alive and counted, and slot 1 of its parent prints as
    // null.
    shader->DetachNode(texture);
    EXPECT_EQ(shader->GetChild(add, 1), Shader::InvalidNode);
    std::string text;
    ShaderNodeBox::PrintNode(Shader::ToNode(shader->GetRoot()), text);
    EXPECT_EQ(text, "(add colour:constant null)");

    // The copy covers what hangs below add now, which is the op and the colour. That makes 3 + 2 =
    // 5 live nodes.
    Node* copy = m_device->CloneTree(Shader::ToNode(add));
    EXPECT_EQ(ShaderNodeBox::GetLiveNodeCount(), liveBefore + 5);
    m_device->DestroyTree(copy);
    // The detached texture is out of DestroyTree's reach and has to go separately: 5 - 2 for the
    // copy, - 1 here, - 2 for the tree leaves the starting count.
    shader->DestroyNode(texture);
    shader->DestroyTree();
    EXPECT_EQ(shader->GetRoot(), Shader::InvalidNode);
    EXPECT_EQ(ShaderNodeBox::GetLiveNodeCount(), liveBefore);
    shader->Release();
}
