#pragma once
// What model tests share: a warehouse and a recording renderer device for the length of a test,
// and small builders of skeletons and models.
#include "anim/MeshGroup.h"
#include "core/Warehouse.h"
#include "model/Skeleton.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace test
{
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetRenderer();
        m_device = sp::RecordingDevice::CreateActive(&m_calls);
        ASSERT_NE(m_device, nullptr);
        Inv::Warehouse::Initialize();
    }
    void TearDown() override
    {
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Shutdown();
        ResetRenderer();
    }
    static void ResetRenderer()
    {
        if (sp::Interface::GetDevice())
            sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
        sp::Interface::ResetState();
    }

    sp::RecordingDevice* m_device = nullptr;
    std::vector<std::string> m_calls;
};

struct BoneSpec
{
    const char* name;
    u32 parent;
    Math::Vector3f position;
};

// Named bones with parents and positions, reference pose built.
inline Skeleton* MakeSkeleton(const std::vector<BoneSpec>& bones)
{
    Skeleton* skeleton = new Skeleton(u32(bones.size()));
    for (u32 i = 0; i < bones.size(); ++i)
    {
        Bone& bone = skeleton->GetBone(i);
        bone.SetName(ra::MakeName(bones[i].name));
        bone.SetPosition(bones[i].position);
        EXPECT_TRUE(skeleton->SetParent(i, bones[i].parent));
    }
    EXPECT_TRUE(skeleton->BuildRefPose());
    return skeleton;
}

// A mesh group of meshes with these names only, bound around the origin.
inline ra::MeshGroup* MakeNamedMeshGroup(std::initializer_list<const char*> names)
{
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Math::Vector3f point(0, 0, 0);
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    group->SetMeshCount(u32(names.size()));
    u32 i = 0;
    for (const char* name : names)
        group->SetMeshName(i++, ra::MakeName(name));
    return group;
}
} // namespace test
