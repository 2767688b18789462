/*
 * Draws one indexed primitive set twice through the renderer interface and inspects what the
 * recording device stored for each draw. The device has to be active before the vertex set, shader
 * and primitive set are made, and the draws happen between BeginScene and EndScene.
 */
#include "renderer/RecordingDevice.h"

#include "RendererTestSupport.h"
#include "renderer/PrimSet.h"
#include "renderer/Shader.h"
#include "renderer/VertexSet.h"

#include <gtest/gtest.h>

namespace
{
using RecordingDeviceTest = test::FacadeTest;

// A draw keeps the positions its index range reaches through the vertex range, and the blend its
// shader had at that moment.
TEST_F(RecordingDeviceTest, ADrawKeepsThePositionsOfItsRangesAndItsShadersBlend)
{
    sp::RecordingDevice* device = sp::RecordingDevice::CreateActive();
    ASSERT_NE(device, nullptr);
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    ASSERT_TRUE(vertices->Create(components, 6, 0));
    const Math::Vector3f points[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
    ASSERT_TRUE(vertices->WriteArray(sp::VC_Position, points, 0, 6));
    sp::Shader* shader = sp::Interface::CreateShader();
    shader->SetBlend(0, 6);
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    ASSERT_TRUE(prims->Create(vertices, shader, 0));
    prims->SetIndexCount(6);
    prims->SetPrimitiveType(3);
    const u16 indices[6] = {0, 1, 2, 2, 1, 0};
    prims->WriteIndices(0, 6, indices);
    prims->SetVertexRange(vertices->AddRange(2, 4));
    // Three indices from position 1 are 1, 2, 2. The vertex range starts at vertex 2, so they
    // reach vertices 3, 4, 4, the x values expected below.
    prims->SetIndexRange(1, 3);

    ASSERT_TRUE(sp::Interface::BeginScene());
    sp::Interface::Render(prims);
    // Changed between the draws: the first record must still hold 0 and 6 afterwards, which fails
    // if the device looks the blend up in the shader later.
    shader->SetBlend(8, 9);
    sp::Interface::Render(prims);
    sp::Interface::EndScene();

    ASSERT_EQ(device->GetDraws().size(), 2u);
    const auto& draw = device->GetDraws()[0];
    EXPECT_EQ(draw.positions, (std::vector<Math::Vector3f>{{3, 0, 0}, {4, 0, 0}, {4, 0, 0}}));
    EXPECT_EQ(draw.blendSource, 0u);
    EXPECT_EQ(draw.blendDestination, 6u);
    EXPECT_EQ(device->GetDraws()[1].blendSource, 8u);
    EXPECT_EQ(device->GetDraws()[1].blendDestination, 9u);
    sp::Release(prims);
    sp::Release(vertices);
    shader->DestroyTree();
    sp::Release(shader);
}
} // namespace
