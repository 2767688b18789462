/*
 * Tests how an animated scene becomes an AnimInterm: bones and cameras are sampled once per frame
 * of the host's range, while mesh and material values become control tracks thinned by key
 * reduction. The KeyReduction and AnimStreamEditing tests work on bare streams without a scene.
 * The AnimationExport tests key nodes and materials in the host, put them into the exporter's
 * lists, call Build and examine the streams it yields. An item's place in its list is the index
 * its stream or track is found by, so the lists must be filled before Build.
 */
#include "exporter/AnimationExport.h"

#include "ExporterTestSupport.h"
#include "KeyReductionReference.h"
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "exporter/ConvertMatrix.h"
#include "exporter/DODOvozud.h"
#include "exporter/NodeTests.h"
#include "max/SceneImport.h"
#include "model/ShaderImp.h"
#include "modelfiles/AnimLoadInterm.h"
#include "support/ChunkyBuilder.h"
#include "support/SceneModels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Math::Matrix43f;
using Math::Vector3f;

// Values one per frame, key times spread evenly from 0 to 1.
ra::AnimStreamFloat Stream(const std::vector<f32>& values)
{
    ra::AnimStreamFloat stream;
    stream.Resize(u32(values.size()));
    for (u32 k = 0; k < values.size(); ++k)
    {
        // A lone key gets time 0, since dividing by size - 1 would be 0 / 0. Five values get the
        // times 0, 0.25, 0.5, 0.75 and 1.
        stream.SetKeyTime(k, values.size() > 1 ? f32(k) / f32(values.size() - 1) : 0.0f);
        stream.SetKeyValue(k, values[k]);
    }
    return stream;
}

// Drops the key times, so a test can compare the surviving values with a plain list; where times
// matter they are checked separately.
std::vector<f32> Values(const ra::AnimStreamFloat& stream)
{
    std::vector<f32> out;
    for (u32 k = 0; k < stream.GetKeyCount(); ++k)
        out.push_back(stream.GetKeyValue(k));
    return out;
}

using test::ExpectNear;

// Holds the exporter, its options and the model for one export. Tests fill the lists of m_exporter
// through the Add helpers or directly, and set keys on the controllers and materials before Build,
// because Build samples them at once.
class AnimationExport : public test::ExporterTest
{
protected:
    void SetUp() override
    {
        ExporterTest::SetUp();
        // At 30 frames per second a frame lasts 160 ticks, which is why the tests write frame k as
        // k * 160. The range 0 to 640 counts both its ends and so holds frames 0 to 4.
        m_ip.SetFrameRate(30);
        m_ip.SetAnimRange(Interval(0, 4 * 160)); // five frames
        m_options.modelName = "hero";
        m_model.SetAnimList(new AnimListGeneric(m_model));
    }
    void TearDown() override
    {
        // The animation list and the shader references go first, while what the base fixture set
        // up is still there.
        m_model.SetAnimList(nullptr);
        m_shaders.clear();
        ExporterTest::TearDown();
    }

    // The cast is unchecked, so the node must carry a PRSControl as its transform controller.
    // Tests use it to set position, rotation and scale keys directly.
    PRSControl& Controller(INode* node) { return *static_cast<PRSControl*>(node->GetTMController()); }

    INode* AddBone(const char* name, bool active = true)
    {
        return AddBone(m_ip.CreateObjectNode(nullptr, name), active);
    }
    // A bone's index in the animation is its place in m_BoneNodes, so bones are looked up in the
    // order they were added. The active flag comes back from GetBoneFlag as 1 or 0.
    INode* AddBone(INode* node, bool active = true)
    {
        BoneEntry& entry = m_exporter.m_BoneNodes.emplace_back();
        entry.node = node;
        entry.name = node->GetName();
        entry.active = active;
        return node;
    }

    // Adds a material with a shader of its own; its place in m_Materials is the index its tracks
    // are found by. A null mtl is allowed and gives an entry with a shader but no material. The
    // references in m_shaders last until TearDown, even where a test clears m_Materials between
    // cases.
    MaterialEntry& AddMaterial(Mtl* mtl, const char* shaderName = "shader")
    {
        auto entry = std::make_unique<MaterialEntry>();
        entry->pMtl = mtl;
        entry->pShader = ShaderImp::Create();
        entry->pShader->SetName(shaderName);
        Inventory::Ref<Shader> ref;
        ref.Attach(entry->pShader);
        m_shaders.push_back(ref);
        m_exporter.m_Materials.push_back(std::move(entry));
        // The entries are held by pointer, so this reference stays good when m_Materials grows.
        return *m_exporter.m_Materials.back();
    }

    // Returns the host material rather than its entry, so that a test can go on to set keys and
    // maps on it.
    StdMat2* AddStdMat(const char* name)
    {
        auto* mtl = m_ip.Create<StdMat2>();
        mtl->SetName(name);
        AddMaterial(mtl);
        return mtl;
    }

    // The node's place in m_MeshNodes is the index of its visibility track.
    INode* AddMeshNode(const char* name)
    {
        INode* node = m_ip.CreateObjectNode(nullptr, name);
        m_exporter.m_MeshNodes.emplace_back().pNode = node;
        return node;
    }

    // Samples the scene with a skeleton of as many bones as were added (at least one).
    AnimInterm& Build(Skeleton* skeleton = nullptr)
    {
        // A scene without bones gets one named "root", so a test about cameras or materials need
        // not add any. The skeleton is made after that, because its size must match the bone list.
        if (m_exporter.m_BoneNodes.empty())
            AddBone("root");
        m_model.SetSkeleton(skeleton ? skeleton : new Skeleton(u32(m_exporter.m_BoneNodes.size())));
        m_exporter.BuildAnimations(m_options, m_model);
        // One animation is expected, so a test that builds several times must give the model a new
        // list before each build. The reference returned relies on that list keeping the
        // animation.
        EXPECT_EQ(m_model.GetAnimList()->GetAnimCount(), 1u);
        return *static_cast<AnimInterm*>(m_model.GetAnimList()->GetAnim(0).Get());
    }

    // The control track of that target; null when none was made.
    static const ra::AnimStreamFloat* Track(const Anim& anim, u32 type, u32 index, u32 channel, u32 field)
    {
        for (u32 c = 0; c < anim.GetControlStreamCount(); ++c)
        {
            const Anim::ControlTarget& t = anim.GetControlInfo(c);
            // Type, index, channel and field must all match, and the first match wins. Where two
            // tracks share a target, as in ControlTrackNeedsAnAnimationToJoin, the later one can
            // be reached only by its position.
            if (t.type == type && t.m_index == index && t.channel == channel && t.field == field)
                return anim.GetControlStream(c);
        }
        return nullptr;
    }

    DODOvozud m_exporter;
    ExportOptions m_options;
    RenderModel m_model;
    std::vector<Inventory::Ref<Shader>> m_shaders;
};
} // namespace

TEST(KeyReduction, KeepsWhatInterpolationCannotGive)
{
    // Each row gives one value per frame and the values that must survive. The tolerance is 0.005:
    // 0.5 and 0.504 lie 0.004 apart and shrink to one key, while 0 and 1 both stay. The plateau
    // keeps three of its five equal keys, although its two end keys alone would describe it; the
    // result of the passes counts here, not the smallest possible set.
    struct Case
    {
        const char* what;
        std::vector<f32> values;
        std::vector<f32> kept;
    };
    const Case cases[] = {
        {"straight line", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.0f, 1.0f}},
        // The first pass tests frames 1 and 3 only, keeps both, and removes nothing.
        {"step", {0.0f, 0.0f, 0.5f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.5f, 1.0f, 1.0f}},
        // Within tolerance of the first key even at the end.
        {"drift", {0.0f, 0.002f, 0.004f}, {0.0f}},
        {"two keys apart", {0.0f, 1.0f}, {0.0f, 1.0f}},
        {"two keys close", {0.5f, 0.504f}, {0.5f}},
        {"one key", {0.3f}, {0.3f}},
        {"plateau", {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        ra::AnimStreamFloat stream = Stream(c.values);
        ReduceKeys(stream);
        EXPECT_EQ(Values(stream), c.kept) << c.what;
        // Thinning must leave the times strictly rising, or interpolation between neighbouring
        // keys would have no span to work with.
        for (u32 k = 1; k < stream.GetKeyCount(); ++k)
            EXPECT_LT(stream.GetKey(k - 1).time, stream.GetKey(k).time) << c.what;
    }
}

// Compares ReduceKeys with a reference that removes keys from the stream and puts them back, over
// 200 made-up curves. The seed is fixed, so a failing run number names the same curve again on the
// next run with the same library.
TEST(KeyReduction, MatchesRemovingAndPuttingBackKeys)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<f32> step(-0.01f, 0.01f);
    for (int run = 0; run < 200; ++run)
    {
        // Lengths run from 1 to 120, which takes in streams too short to have an inner key.
        std::vector<f32> values(1 + random() % 120);
        f32 v = 0.0f;
        for (f32& value : values)
        {
            // Runs of small steps, still stretches and jumps.
            const u32 kind = random() % 4;
            // Kind 0 holds the value, kinds 1 and 2 move it by up to 0.01, and kind 3 by up to
            // 0.2. Small steps fall on both sides of the 0.005 tolerance, so the decision to keep
            // or drop a key is often close.
            v = kind == 0 ? v : (kind == 3 ? v + 20.0f * step(random) : v + step(random));
            value = v;
        }
        ra::AnimStreamFloat ours = Stream(values), literal = Stream(values);
        ReduceKeys(ours);
        test::ReduceKeysByRemoval(literal, 0.005f);
        // A differing count ends the test here, since the loop below uses the same index on both
        // streams. Times and values are then compared exactly: both ways must keep the same keys,
        // not merely similar curves.
        ASSERT_EQ(ours.GetKeyCount(), literal.GetKeyCount()) << "run " << run;
        for (u32 k = 0; k < ours.GetKeyCount(); ++k)
        {
            EXPECT_EQ(ours.GetKey(k).time, literal.GetKey(k).time) << "run " << run;
            EXPECT_EQ(ours.GetKey(k).value, literal.GetKey(k).value) << "run " << run;
        }
    }
}

TEST(AnimStreamEditing, KeyTimesClampAndInsertKeepsOrder)
{
    ra::AnimStreamFloat stream;
    stream.Resize(3);
    // Times are limited to 0 to 1. Not-a-number becomes 0, and the value just above 1, such as a
    // summed frame step can reach, becomes 1.
    stream.SetKeyTime(0, -0.5f);
    stream.SetKeyTime(1, std::nanf(""));
    stream.SetKeyTime(2, 1.0000001f);
    EXPECT_EQ(stream.GetKey(0).time, 0.0f);
    EXPECT_EQ(stream.GetKey(1).time, 0.0f);
    EXPECT_EQ(stream.GetKey(2).time, 1.0f);

    ra::AnimStreamFloat ordered;
    // The keys go in as 1, 0 and 0.5 and must come out sorted by time. The fourth call hits the
    // time 0.5 again, so 2 becomes 5 and the count stays at three.
    EXPECT_TRUE(ordered.InsertKey(1.0f, 3.0f));
    EXPECT_TRUE(ordered.InsertKey(0.0f, 1.0f));
    EXPECT_TRUE(ordered.InsertKey(0.5f, 2.0f));
    EXPECT_TRUE(ordered.InsertKey(0.5f, 5.0f)); // same time: the value is replaced
    EXPECT_EQ(Values(ordered), (std::vector<f32>{1.0f, 5.0f, 3.0f}));
    ordered.RemoveKey(1);
    EXPECT_EQ(Values(ordered), (std::vector<f32>{1.0f, 3.0f}));
}

TEST(AnimStreamEditing, FullStreamRefusesAnotherKey)
{
    ra::AnimStreamFloat stream;
    stream.Resize(ra::AnimStreamFloat::MaxKeys);
    // Dividing by 65536, a power of two, is exact in floats, so all key times differ. The time
    // 0.9999 used below lies between keys 65529 and 65530 and would need a new key, while 0 is the
    // time of key 0.
    for (u32 k = 0; k < stream.GetKeyCount(); ++k)
        stream.SetKeyTime(k, f32(k) / 65536.0f);
    // The capture must be in place before the insertion that is refused, or its message would be
    // missed.
    test::ChannelCapture anim('ANIM');
    EXPECT_FALSE(stream.InsertKey(0.9999f, 1.0f));
    EXPECT_EQ(stream.GetKeyCount(), ra::AnimStreamFloat::MaxKeys);
    EXPECT_EQ(anim.Lines(),
              std::vector<std::string>{"Animation has exceeded 65535 key frames. Failing addition."});
    // A key at a time already held only changes its value.
    EXPECT_TRUE(stream.InsertKey(0.0f, 4.0f));
    EXPECT_EQ(stream.GetKeyValue(0), 4.0f);
}

TEST_F(AnimationExport, FramesZeroToHundredAtThirtyFramesPerSecond)
{
    m_ip.SetAnimRange(Interval(0, 100 * 160));
    INode* mover = AddBone("mover");
    AddBone("idle", false);
    Controller(mover).Position().SetKey(0, Point3(0, 0, 0));
    Controller(mover).Position().SetKey(100 * 160, Point3(100, 0, 50));
    AnimInterm& anim = Build();

    EXPECT_EQ(anim.GetName(), ra::MakeName("hero"));
    // Both ends of the range are frames, so 0 to 100 makes 101. The duration counts frames, not
    // the gaps between them: 101 / 30 seconds, not 100 / 30.
    EXPECT_EQ(anim.GetFrameCount(), 101);
    EXPECT_FLOAT_EQ(anim.GetDuration(), 101.0f / 30.0f);
    ASSERT_EQ(anim.GetBoneCount(), 2u);
    EXPECT_EQ(anim.GetBoneName(0), ra::MakeName("mover"));
    EXPECT_EQ(anim.GetBoneFlag(0), 1);
    EXPECT_EQ(anim.GetBoneFlag(1), 0);
    // The inactive bone is marked by its flag and still gets a key for each frame. Bone streams
    // are not thinned, although this motion is a straight line that two keys could describe.
    for (u32 b = 0; b < 2; ++b)
    {
        const ra::AnimStreamMatrix43f* stream = anim.GetBoneMatrixStream(b);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->GetKeyCount(), 101u) << "bone streams keep every frame";
    }
    const ra::AnimStreamMatrix43f& stream = *anim.GetBoneMatrixStream(0);
    for (u32 k = 0; k < 101; ++k)
    {
        EXPECT_NEAR(stream.GetKey(k).time, f32(k) / 100.0f, 1e-5f);
        Matrix43f expected;
        ConvertMatrixNoScale(expected, mover->GetNodeTM(TimeValue(k * 160)));
        ExpectNear(stream.GetKey(k).value, expected, 1e-6f, "frame " + std::to_string(k));
    }
    EXPECT_EQ(stream.GetKey(0).time, 0.0f);
    // The step 1 / 100 added a hundred times in floats falls a hair short of 1.
    EXPECT_NEAR(stream.GetKey(100).time, 1.0f, 2e-6f);
    // A host point (x, y, z) lands at (-x, z, -y).
    EXPECT_NEAR(stream.GetKey(100).value.row[3].x, -100.0f, 1e-4f);
    EXPECT_NEAR(stream.GetKey(100).value.row[3].y, 50.0f, 1e-4f);
}

TEST_F(AnimationExport, FrameRangeFollowsTheHostsTicks)
{
    // Worked at 160 ticks per frame: 250 / 160 gives frame 1 and 1000 / 160 gives frame 6, so six
    // frames, with the first sampled at tick 250 and not at 160. From -500 to 500 the ends become
    // -3 and 3, which makes seven.
    struct Case
    {
        Interval range;
        int fps;
        u32 frames;
        f32 firstTick;
    };
    // Ends are truncated to frames toward zero; sampling starts at the range's own start.
    const Case cases[] = {
        {Interval(0, 100 * 160), 30, 101, 0.0f},
        {Interval(250, 1000), 30, 6, 250.0f},  // frames 1 to 6
        {Interval(-500, 500), 30, 7, -500.0f}, // frames -3 to 3
        {Interval(0, 0), 25, 1, 0.0f},
        {Interval(1600, 0), 30, 1, 1600.0f}, // ends before it starts: its first frame only
        {Interval(), 30, ra::AnimStreamFloat::MaxKeys, f32(TIME_NegInfinity)},
    };
    for (const Case& c : cases)
    {
        m_ip.SetFrameRate(c.fps);
        m_ip.SetAnimRange(c.range);
        const AnimFrameRange range = AnimFrameRange::FromHost(m_ip);
        EXPECT_EQ(range.frameCount, c.frames) << c.range.Start();
        EXPECT_EQ(range.startTick, c.firstTick) << c.range.Start();
        EXPECT_EQ(range.ticksPerFrame, f32(m_ip.GetTicksPerFrame()));
        EXPECT_FLOAT_EQ(range.duration, f32(c.frames) / f32(c.fps));
    }
    // Three billion does not fit a 32-bit tick, so both directions stop at the host's infinities
    // instead of overflowing in the conversion. Fractions are cut off, not rounded.
    EXPECT_EQ(SampleTick(-3.0e9f), TIME_NegInfinity);
    EXPECT_EQ(SampleTick(3.0e9f), TIME_PosInfinity);
    EXPECT_EQ(SampleTick(159.9f), 159);
}

TEST_F(AnimationExport, SingleFrameRangeWritesKeyZeroOnly)
{
    m_ip.SetAnimRange(Interval(320, 320));
    INode* node = AddMeshNode("box");
    // Visibility rises from 0 at tick 0 to 1 at tick 640, so the one frame at tick 320 must read
    // 0.5. Sampling at tick 0 would give 0 instead.
    node->SetVisibility(0, 0.0f);
    node->SetVisibility(640, 1.0f);
    AnimInterm& anim = Build();
    EXPECT_EQ(anim.GetFrameCount(), 1);
    EXPECT_FLOAT_EQ(anim.GetDuration(), 1.0f / 30.0f);
    ASSERT_EQ(anim.GetBoneMatrixStream(0)->GetKeyCount(), 1u);
    EXPECT_EQ(anim.GetBoneMatrixStream(0)->GetKey(0).time, 0.0f);
    const ra::AnimStreamFloat* visibility = Track(anim, Anim::Control_Mesh, 0, 0, 0);
    ASSERT_NE(visibility, nullptr);
    ASSERT_EQ(visibility->GetKeyCount(), 1u);
    EXPECT_FLOAT_EQ(visibility->GetKeyValue(0), 0.5f); // sampled at tick 320
}

TEST_F(AnimationExport, RangeBeyondWhatAStreamHoldsIsCutWithAWarning)
{
    // Frames 0 to 70000 make 70001, more than the 65535 keys a stream can hold. The frame count
    // must shrink along with the streams, and the warning gives both numbers.
    m_ip.SetAnimRange(Interval(0, 70000 * m_ip.GetTicksPerFrame()));
    AddMeshNode("box");
    AnimInterm& anim = Build();
    EXPECT_EQ(anim.GetFrameCount(), s32(ra::AnimStreamFloat::MaxKeys));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Warning : The animation range holds 70001 frames; only the "
                                                "first 65535 are exported."});
}

TEST_F(AnimationExport, BoneWithTargetLooksAtIt)
{
    INode* bone = AddBone("eye");
    INode* target = m_ip.CreateObjectNode(nullptr, "focus");
    // The bone stands still while its target moves from (5, 2, 3) to (1, 2, 9), so the aim changes
    // from frame to frame and has to be worked out anew for each key.
    Controller(bone).Position().SetKey(0, Point3(1, 2, 3));
    Controller(target).Position().SetKey(0, Point3(5, 2, 3));
    Controller(target).Position().SetKey(4 * 160, Point3(1, 2, 9));
    bone->SetTarget(target);
    AnimInterm& anim = Build();
    const ra::AnimStreamMatrix43f& stream = *anim.GetBoneMatrixStream(0);
    ASSERT_EQ(stream.GetKeyCount(), 5u);
    for (u32 k = 0; k < 5; ++k)
    {
        const TimeValue t = TimeValue(k * 160);
        Matrix43f m, aim, expected;
        ConvertMatrixNoScale(m, bone->GetNodeTM(t));
        ConvertMatrixNoScale(aim, target->GetNodeTM(t));
        // The bone's position and its own up row come from its transform; only the direction comes
        // from the target.
        Matrix43f::LookAt(expected, m.row[3], aim.row[3], m.row[1]);
        ExpectNear(stream.GetKey(k).value, expected, 1e-6f, "frame " + std::to_string(k));
        // Its forward row points at the target.
        Vector3f toTarget = aim.row[3] - m.row[3];
        toTarget.Normalize();
        EXPECT_NEAR(Math::Dot(stream.GetKey(k).value.row[2], toTarget), 1.0f, 1e-5f);
    }
}

TEST_F(AnimationExport, CameraStreamsWithAndWithoutTarget)
{
    m_ip.SetAnimRange(Interval(0, 2 * 160));
    // The two cameras take different paths: one without a target keeps its own rotation, turned to
    // the engine's view direction, and one with a target is aimed at it for each frame.
    INode* free = m_ip.CreateObjectNode(nullptr, "FreeCam");
    Controller(free).Position().SetKey(0, Point3(0, 0, 0));
    Controller(free).Position().SetKey(320, Point3(10, 0, 0));
    Controller(free).Rotation().SetKey(0, Quat(0, 0, 0, 1));
    INode* aimed = m_ip.CreateObjectNode(nullptr, "TargetCam");
    INode* target = m_ip.CreateObjectNode(nullptr, "TargetCam.Target");
    Controller(aimed).Position().SetKey(0, Point3(0, -10, 0));
    // A scaled target: its point is taken as its transform gives it, scale and all.
    Controller(target).ScaleTrack().SetKey(0, Point3(2, 2, 2));
    Controller(target).Position().SetKey(0, Point3(3, 0, 1));
    aimed->SetTarget(target);
    // This order gives the camera indices used below: 0 is the free camera, 1 the aimed one.
    m_exporter.m_CameraNodes = {free, aimed};
    AnimInterm& anim = Build();

    ASSERT_EQ(anim.GetCameraCount(), 2u);
    EXPECT_EQ(anim.GetCameraName(0), ra::MakeName("FreeCam"));
    EXPECT_EQ(anim.GetCameraName(1), ra::MakeName("TargetCam"));
    for (u32 c = 0; c < 2; ++c)
    {
        INode* node = c == 0 ? free : aimed;
        const ra::AnimCameraStreamVector3f* positions = anim.GetCameraPositionStream(c);
        const ra::AnimCameraStreamQuatf* rotations = anim.GetCameraRotationStream(c);
        ASSERT_NE(positions, nullptr);
        ASSERT_NE(rotations, nullptr);
        ASSERT_EQ(positions->GetKeyCount(), 3u);
        ASSERT_EQ(rotations->GetKeyCount(), 3u);
        for (u32 k = 0; k < 3; ++k)
        {
            const TimeValue t = TimeValue(k * 160);
            Matrix43f m;
            ConvertMatrixNoScale(m, node->GetNodeTM(t));
            Matrix43f expected = m;
            if (c == 0)
            {
                // Turning two rows around is a half turn about the remaining row 1, so the axes
                // keep their handedness and a quaternion can still express them.
                expected.row[0] = -m.row[0];
                expected.row[2] = -m.row[2];
            }
            else
            {
                Matrix43f aim;
                // The target goes through ConvertMatrix, which keeps the scale, while the camera
                // itself goes through ConvertMatrixNoScale. The scale of 2 on the target makes the
                // two conversions differ.
                ConvertMatrix(aim, target->GetNodeTM(t));
                Matrix43f::LookAt(expected, m.row[3], aim.row[3], m.row[1]);
            }
            EXPECT_EQ(positions->GetKey(k).time, f32(k) / 2.0f);
            EXPECT_EQ(rotations->GetKey(k).time, f32(k) / 2.0f);
            EXPECT_NEAR(positions->GetKeyValue(k).x, expected.row[3].x, 1e-5f);
            EXPECT_NEAR(positions->GetKeyValue(k).y, expected.row[3].y, 1e-5f);
            EXPECT_NEAR(positions->GetKeyValue(k).z, expected.row[3].z, 1e-5f);
            // Rotations are compared as matrices because a quaternion and its negative stand for
            // the same rotation, so comparing components could fail on equal results.
            Matrix43f fromQuat;
            Matrix43f::FromQuatf(fromQuat, rotations->GetKeyValue(k), expected.row[3]);
            ExpectNear(fromQuat, expected, 1e-5f,
                       "camera " + std::to_string(c) + " frame " + std::to_string(k));
        }
    }
    // The free camera moved along host x, which is engine -x.
    EXPECT_NEAR(anim.GetCameraPositionStream(0)->GetKeyValue(2).x, -10.0f, 1e-5f);
}

TEST_F(AnimationExport, VisibilityTrackForEveryMeshNode)
{
    // The four nodes cover a constant value, the user property that forces 0, a straight fade and
    // a fade that returns.
    INode* still = AddMeshNode("still");
    INode* hidden = AddMeshNode("hidden");
    hidden->SetUserPropBuffer("ForceInvisible\r\n");
    INode* fading = AddMeshNode("fading");
    fading->SetVisibility(0, 1.0f);
    fading->SetVisibility(4 * 160, 0.0f);
    INode* blinking = AddMeshNode("blinking");
    blinking->SetVisibility(0, 1.0f);
    blinking->SetVisibility(2 * 160, 0.0f);
    blinking->SetVisibility(4 * 160, 1.0f);
    (void)still;
    AnimInterm& anim = Build();

    const ra::AnimStreamFloat* tracks[4];
    for (u32 i = 0; i < 4; ++i)
    {
        tracks[i] = Track(anim, Anim::Control_Mesh, i, 0, Anim::MeshField_Visibility);
        ASSERT_NE(tracks[i], nullptr) << i;
    }
    // Visibility tracks are made even for constant values, which shrink to one key. The blinking
    // node samples as 1, 0.5, 0, 0.5, 1; both halves lie on straight lines and are dropped, but
    // the middle 0 stays, as its neighbours would give 1.
    EXPECT_EQ(Values(*tracks[0]), std::vector<f32>{1.0f});
    EXPECT_EQ(Values(*tracks[1]), std::vector<f32>{0.0f});
    EXPECT_EQ(Values(*tracks[2]), (std::vector<f32>{1.0f, 0.0f}));
    EXPECT_EQ(Values(*tracks[3]), (std::vector<f32>{1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(anim.GetControlStreamCount(), 4u);
    EXPECT_TRUE(m_model.GetAnimList()->GetAnimNode(0).GetAnim().IsValid());
}

TEST_F(AnimationExport, MaterialTracksOnlyWhereValuesChange)
{
    StdMat2* still = AddStdMat("still");
    StdMat2* glowing = AddStdMat("glowing");
    // The self-illumination samples are 0, 0.5, 1, 1.5 and 2, limited to 0, 0.5, 1, 1, 1. The
    // corner at frame 2 must stay, which gives the keys 0, 1, 1. Opacity falls to 0.5 by frame 2
    // and then holds, so it keeps three keys for the same reason.
    glowing->SetSelfIllum(0.0f, 0);
    glowing->SetSelfIllum(2.0f, 4 * 160); // limited to 1
    glowing->SetOpacity(1.0f, 0);
    glowing->SetOpacity(0.5f, 2 * 160);
    AddMaterial(m_ip.Create<Mtl>(Class_ID(0x1234, 0), "Other"));
    AddMaterial(nullptr); // a wire-colour shader
    (void)still;
    AnimInterm& anim = Build();

    // Channel 0 is diffuse, 3 self-illumination and 4 opacity. Unlike mesh visibility, a constant
    // material value makes no track. The material of another class and the null one add neither
    // tracks nor messages.
    for (u32 channel : {0u, 3u, 4u})
        EXPECT_EQ(Track(anim, Anim::Control_Shader, 0, channel, 0), nullptr) << channel;
    const ra::AnimStreamFloat* selfIllum = Track(anim, Anim::Control_Shader, 1, 3, 0);
    ASSERT_NE(selfIllum, nullptr);
    EXPECT_EQ(Values(*selfIllum), (std::vector<f32>{0.0f, 1.0f, 1.0f}));
    const ra::AnimStreamFloat* opacity = Track(anim, Anim::Control_Shader, 1, 4, 0);
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(Values(*opacity), (std::vector<f32>{1.0f, 0.5f, 0.5f}));
    EXPECT_EQ(anim.GetControlStreamCount(), 2u);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(AnimationExport, OpacityMapAmountTrackReplacesPlainOpacity)
{
    // The map amount and the plain opacity share one target, channel 4 field 0, so at most one
    // track may appear. The warning needs three things together: an animated map amount, an
    // opacity other than 0, and meshes being exported.
    struct Case
    {
        const char* what;
        bool animateMap;
        bool animateOpacity;
        f32 opacity;
        bool exportMeshes;
        bool mapTrack;
        bool opacityTrack;
        bool warning;
    };
    const Case cases[] = {
        {"map animated", true, false, 1.0f, true, true, false, true},
        {"map animated, opacity 0", true, false, 0.0f, true, true, false, false},
        {"map animated, meshes not exported", true, false, 1.0f, false, true, false, false},
        {"map still, opacity animated", false, true, 1.0f, true, false, true, false},
        {"nothing animated", false, false, 1.0f, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        m_exporter.m_Materials.clear();
        m_model.SetAnimList(new AnimListGeneric(m_model));
        // Starting the error list again drops the messages of the case before, so Lines() below
        // shows this case's alone.
        SGMErrors::Destroy();
        SGMErrors::Create(nullptr, &m_ip);
        m_options.exportMeshes = c.exportMeshes;
        StdMat2* mtl = AddStdMat("Glass");
        mtl->SetSubTexmap(StdMapID::Opacity, m_ip.Create<Texmap>());
        mtl->SetOpacity(c.opacity, 0);
        if (c.animateOpacity)
            mtl->SetOpacity(0.25f, 4 * 160);
        mtl->SetTexmapAmt(StdMapID::Opacity, 1.0f, 0);
        if (c.animateMap)
            mtl->SetTexmapAmt(StdMapID::Opacity, 0.0f, 4 * 160);
        AnimInterm& anim = Build();

        const ra::AnimStreamFloat* track = Track(anim, Anim::Control_Shader, 0, 4, 0);
        EXPECT_EQ(track != nullptr, c.mapTrack || c.opacityTrack) << c.what;
        if (track)
        {
            // The two sources end on different values, 0 for the map amount and 0.25 for the
            // opacity, so the last key tells which one was sampled.
            const std::vector<f32> expected =
                c.mapTrack ? std::vector<f32>{1.0f, 0.0f} : std::vector<f32>{1.0f, 0.25f};
            EXPECT_EQ(Values(*track), expected) << c.what;
        }
        EXPECT_EQ(anim.GetControlStreamCount(), track ? 1u : 0u) << c.what;
        // An animated map amount also sets the channel's op to 3; a track of plain opacity must
        // not do so.
        EXPECT_EQ(m_exporter.m_Materials[0]->pShader->GetChannelOp(4) == 3, c.mapTrack) << c.what;
        const std::vector<std::string> warning = {
            "Warning : Material [Glass]: Material opacity not set to zero when animating texture opacity - "
            "exported file may not look the same."};
        EXPECT_EQ(Lines(), c.warning ? warning : std::vector<std::string>{}) << c.what;
        m_exporter.m_BoneNodes.clear();
    }
}

TEST_F(AnimationExport, DiffuseMapAmountWarnsOnColouredDiffuseWhenMeshesAreExported)
{
    // The track and the op are expected in each row; only the warning varies. It depends on meshes
    // being exported and on the diffuse colour not being black, and the row with 0.1 in blue alone
    // shows that a single component is enough.
    struct Case
    {
        const char* what;
        Color diffuse;
        bool exportMeshes;
        bool warning;
    };
    const Case cases[] = {
        {"grey, meshes exported", Color(0.5f, 0.5f, 0.5f), true, true},
        {"blue only, meshes exported", Color(0.0f, 0.0f, 0.1f), true, true},
        {"grey, meshes not exported", Color(0.5f, 0.5f, 0.5f), false, false},
        {"black", Color(0.0f, 0.0f, 0.0f), true, false},
    };
    for (const Case& c : cases)
    {
        m_exporter.m_Materials.clear();
        m_exporter.m_BoneNodes.clear();
        m_model.SetAnimList(new AnimListGeneric(m_model));
        SGMErrors::Destroy();
        SGMErrors::Create(nullptr, &m_ip);
        m_options.exportMeshes = c.exportMeshes;
        StdMat2* mtl = AddStdMat("Skin");
        mtl->SetDiffuse(c.diffuse, 0);
        mtl->SetSubTexmap(StdMapID::Diffuse, m_ip.Create<Texmap>());
        mtl->SetTexmapAmt(StdMapID::Diffuse, 0.0f, 0);
        // The amount runs straight from 0 to 0.8, so the five samples shrink to the two end keys.
        mtl->SetTexmapAmt(StdMapID::Diffuse, 0.8f, 4 * 160);
        AnimInterm& anim = Build();

        const ra::AnimStreamFloat* track = Track(anim, Anim::Control_Shader, 0, 0, 0);
        ASSERT_NE(track, nullptr) << c.what;
        EXPECT_EQ(Values(*track), (std::vector<f32>{0.0f, 0.8f})) << c.what;
        EXPECT_EQ(m_exporter.m_Materials[0]->pShader->GetChannelOp(0), 3u) << c.what;
        const std::vector<std::string> warning = {"Warning : Material [Skin]: Material diffuse not set to "
                                                  "black when animating texture diffuse amount - "
                                                  "exported file may not look the same."};
        EXPECT_EQ(Lines(), c.warning ? warning : std::vector<std::string>{}) << c.what;
    }

    // A still amount, or a map switched off, makes no track and leaves the op alone.
    m_exporter.m_Materials.clear();
    m_exporter.m_BoneNodes.clear();
    m_model.SetAnimList(new AnimListGeneric(m_model));
    StdMat2* off = AddStdMat("Off");
    off->SetSubTexmap(StdMapID::Diffuse, m_ip.Create<Texmap>());
    off->SetTexmapAmt(StdMapID::Diffuse, 0.0f, 0);
    off->SetTexmapAmt(StdMapID::Diffuse, 0.8f, 4 * 160);
    off->EnableMap(StdMapID::Diffuse, FALSE);
    // The op is read before Build, so the check compares with what the shader started with and
    // needs no fixed number. The amount is animated here; switching the map off is what must
    // suppress the track.
    const u32 op = m_exporter.m_Materials[0]->pShader->GetChannelOp(0);
    AnimInterm& anim = Build();
    EXPECT_EQ(Track(anim, Anim::Control_Shader, 0, 0, 0), nullptr);
    EXPECT_EQ(m_exporter.m_Materials[0]->pShader->GetChannelOp(0), op);
}

TEST_F(AnimationExport, BitmapOffsetAndTilingTracksPerChannel)
{
    // Fields 1 to 4 are the U offset, V offset, U tiling and V tiling of a channel's map. Offsets
    // are written with their sign turned, tilings as the change relative to the first one.
    StdMat2* mtl = AddStdMat("Water");
    auto* diffuse = m_ip.Create<BitmapTex>();
    diffuse->GetUVGen()->SetUOffs(0.0f, 0);
    diffuse->GetUVGen()->SetUOffs(0.4f, 4 * 160);
    diffuse->GetUVGen()->SetVScl(2.0f, 0);
    diffuse->GetUVGen()->SetVScl(3.0f, 2 * 160);
    mtl->SetSubTexmap(StdMapID::Diffuse, diffuse);
    auto* glow = m_ip.Create<BitmapTex>(); // self-illumination: channel 3
    glow->GetUVGen()->SetVOffs(0.0f, 0);
    glow->GetUVGen()->SetVOffs(1.0f, 4 * 160);
    glow->GetUVGen()->SetUScl(0.0f, 0); // no ratio to a tiling of 0
    glow->GetUVGen()->SetUScl(1.0f, 4 * 160);
    mtl->SetSubTexmap(StdMapID::SelfIllum, glow);
    auto* shine = m_ip.Create<BitmapTex>(); // shininess strength: channel 5, but switched off
    shine->GetUVGen()->SetUOffs(0.0f, 0);
    shine->GetUVGen()->SetUOffs(1.0f, 4 * 160);
    mtl->SetSubTexmap(StdMapID::ShinStrength, shine);
    mtl->EnableMap(StdMapID::ShinStrength, FALSE);
    // A map of another class has no coordinate generator to read.
    mtl->SetSubTexmap(StdMapID::Specular, m_ip.Create<Texmap>(Class_ID(0x1234, 0), "Checker"));
    AnimInterm& anim = Build();

    const ra::AnimStreamFloat* uOffset = Track(anim, Anim::Control_Shader, 0, 0, 1);
    ASSERT_NE(uOffset, nullptr);
    // An offset of 0.4 comes out as -0.4. The first key may be minus zero, which compares equal to
    // zero.
    EXPECT_EQ(Values(*uOffset), (std::vector<f32>{-0.0f, -0.4f}));
    const ra::AnimStreamFloat* vScale = Track(anim, Anim::Control_Shader, 0, 0, 4);
    ASSERT_NE(vScale, nullptr);
    // The tiling goes from 2 to 3 by frame 2 and then holds: 3 / 2 - 1 = 0.5. The samples 0, 0.25,
    // 0.5, 0.5, 0.5 thin to three keys.
    EXPECT_EQ(Values(*vScale), (std::vector<f32>{0.0f, 0.5f, 0.5f}));
    EXPECT_EQ(Track(anim, Anim::Control_Shader, 0, 0, 2), nullptr);
    EXPECT_EQ(Track(anim, Anim::Control_Shader, 0, 0, 3), nullptr);
    const ra::AnimStreamFloat* vOffset = Track(anim, Anim::Control_Shader, 0, 3, 2);
    ASSERT_NE(vOffset, nullptr);
    EXPECT_EQ(Values(*vOffset), (std::vector<f32>{-0.0f, -1.0f}));
    EXPECT_EQ(Track(anim, Anim::Control_Shader, 0, 3, 3), nullptr);
    // Channel 0's two tracks in parameter order, then channel 3's.
    ASSERT_EQ(anim.GetControlStreamCount(), 3u);
    EXPECT_EQ(anim.GetControlInfo(0).field, 1u);
    EXPECT_EQ(anim.GetControlInfo(1).field, 4u);
    EXPECT_EQ(anim.GetControlInfo(2).channel, 3u);
}

TEST_F(AnimationExport, GettersReadTheSceneAtATime)
{
    auto* mtl = m_ip.Create<StdMat2>();
    // Values outside 0 to 1 are limited by the getters: -1 reads as 0, and the map amount of 3
    // below reads as 1.
    mtl->SetSelfIllum(-1.0f, 0);
    mtl->SetOpacity(0.25f, 0);
    mtl->SetTexmapAmt(StdMapID::Opacity, 3.0f, 0);
    mtl->SetTexmapAmt(StdMapID::Diffuse, 0.75f, 0);
    EXPECT_EQ(GetSelfIllumAmount(mtl, 0), 0.0f);
    EXPECT_EQ(GetOpacityAmount(mtl, 0), 0.25f);
    EXPECT_EQ(GetOpacityMapAmount(mtl, 0), 1.0f);
    EXPECT_EQ(GetDiffuseMapAmount(mtl, 0), 0.75f);
    StdUVGen uvGen;
    uvGen.SetUOffs(0.5f, 0);
    uvGen.SetVOffs(-0.25f, 0);
    uvGen.SetUScl(2.0f, 0);
    uvGen.SetUScl(4.0f, 100);
    uvGen.SetVScl(4.0f, 0);
    uvGen.SetVScl(1.0f, 100);
    EXPECT_EQ(GetUOffset(&uvGen, 0), -0.5f);
    EXPECT_EQ(GetVOffset(&uvGen, 0), 0.25f);
    // The tiling at tick 100 is measured against the one at tick 0: 4 / 2 - 1 = 1 for U and 1 / 4
    // - 1 = -0.75 for V.
    EXPECT_EQ(GetUScaleChange(&uvGen, 100), 1.0f);
    EXPECT_EQ(GetVScaleChange(&uvGen, 100), -0.75f);
    INode* node = m_ip.CreateObjectNode(nullptr, "n");
    node->SetVisibility(0, 0.5f);
    EXPECT_EQ(GetNodeVisibility(node, 0), 0.5f);
    // The property is found in lower case and with a value after it, as well as in the bare form
    // used for the hidden mesh node, and it overrides the keyed 0.5.
    node->SetUserPropBuffer("forceinvisible = 1");
    EXPECT_EQ(GetNodeVisibility(node, 0), 0.0f);
}

TEST_F(AnimationExport, AnimatedFbxCharacterBonesMatchTheHost)
{
    // Sampled keys reproduce the host's world transforms of every bone, in engine axes, to within
    // 1e-5 per matrix element (relative to the element's size above 1); written to an intermediate
    // file and read back as local bone tracks, chained again through the skeleton, to within 1e-4.
    const std::string path = test::kSceneModels + "FBX/huesitos.fbx";
    ES_REQUIRE_SCENE_MODEL(path);
    SceneImport::Report report;
    ASSERT_TRUE(SceneImport::Load(m_ip, path.c_str(), report)) << report.error;
    const test::HostBones bones = test::HostBones::Collect(m_ip);
    for (INode* bone : bones.nodes)
        AddBone(bone);
    // A node that passes the bone test is left out here, so it is not exported both as a bone and
    // as a camera.
    for (INode* node : test::SceneNodes(m_ip))
        if (!IsBoneNode(node, 0) && IsCameraNode(node, 0))
            m_exporter.m_CameraNodes.push_back(node);
    const u32 boneCount = u32(m_exporter.m_BoneNodes.size());
    ASSERT_GE(boneCount, 4u);
    ASSERT_EQ(m_exporter.m_CameraNodes.size(), 1u);
    const AnimFrameRange range = AnimFrameRange::FromHost(m_ip);
    ASSERT_GT(range.frameCount, 10u);
    AnimInterm& anim = Build(bones.MakeSkeleton());

    EXPECT_EQ(anim.GetFrameCount(), s32(range.frameCount));
    EXPECT_FLOAT_EQ(anim.GetDuration(), f32(range.frameCount) / 25.0f);
    EXPECT_EQ(anim.GetCameraCount(), 1u);
    // host[b][k] is bone b at frame k. The bones were added in the order of bones.nodes, so b
    // means the same bone here, in the exporter's list and in the animation.
    const std::vector<std::vector<Matrix43f>> host = bones.Sample(range);
    // A bone counts as moving once a row of one of its keys, axis or position, lies more than 1e-3
    // from the first key's. Without this count, a character loaded in a still pose would pass the
    // comparisons below just as well.
    u32 moving = 0;
    for (u32 b = 0; b < boneCount; ++b)
    {
        const ra::AnimStreamMatrix43f& stream = *anim.GetBoneMatrixStream(b);
        ASSERT_EQ(stream.GetKeyCount(), range.frameCount);
        INode* node = m_exporter.m_BoneNodes[b].node;
        bool moved = false;
        for (u32 k = 0; k < range.frameCount; ++k)
        {
            const Matrix43f& key = stream.GetKey(k).value;
            ExpectNear(key, host[b][k], 1e-5f, std::string(node->GetName()) + " frame " + std::to_string(k));
            const Matrix43f& first = stream.GetKey(0).value;
            for (int r = 0; r < 4; ++r)
                moved = moved || (key.row[r] - first.row[r]).Length() > 1e-3f;
        }
        moving += moved ? 1 : 0;
    }
    EXPECT_GE(moving, 2u) << "the character's bones are animated";

    test::ChunkyWriter writer;
    AnimLoadInterm::Save(*writer, m_model, m_model.GetAnimList()->GetAnimNode(0));
    // The animation is read into a second model with a newly made skeleton, so playback depends on
    // what was written to the file and not on the first model.
    RenderModel loaded;
    loaded.SetSkeleton(bones.MakeSkeleton());
    test::ChunkyReader reader(writer.Result());
    // Load returns a plain pointer, which the test takes over and frees.
    std::unique_ptr<AnimListNode> node(AnimLoadInterm::Load(reader.Open(), loaded));
    ASSERT_NE(node, nullptr);
    const Anim& played = *node->GetAnim().Get();
    EXPECT_EQ(played.GetFrameCount(), s32(range.frameCount));
    bones.ExpectPlayedBack(played, host, 1e-4f);
}

TEST_F(AnimationExport, ControlTrackNeedsAnAnimationToJoin)
{
    INode* node = AddMeshNode("box");
    // The model's list is still empty at this point. The call must report failure and must not
    // create an animation of its own to hold the track.
    EXPECT_FALSE(m_exporter.BuildShaderControlStream(m_model, {Anim::Control_Mesh, 0, 0, 0},
                                                     &GetNodeVisibility, node, true));
    EXPECT_EQ(m_model.GetAnimList()->GetAnimCount(), 0u);
    // With one, a constant value kept as one key; not kept, no track.
    AnimInterm& anim = Build();
    EXPECT_EQ(anim.GetControlStreamCount(), 1u);
    // Build has already made a visibility track for this node, so this call adds a second one with
    // the same target. The last argument decides about constant values: true keeps them as one
    // key, false makes no track.
    EXPECT_TRUE(m_exporter.BuildShaderControlStream(m_model, {Anim::Control_Mesh, 0, 0, 0},
                                                    &GetNodeVisibility, node, true));
    EXPECT_FALSE(m_exporter.BuildShaderControlStream(m_model, {Anim::Control_Mesh, 0, 0, 0},
                                                     &GetNodeVisibility, node, false));
    // Two tracks, not three: the call that returned false must leave nothing behind.
    ASSERT_EQ(anim.GetControlStreamCount(), 2u);
    EXPECT_EQ(anim.GetControlStream(1)->GetKeyCount(), 1u);
}
