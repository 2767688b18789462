/*
 * Checks how the manager spends frame time on its objects: cutting long frames into steps, holding
 * back objects out of view, removing finished ones, and drawing by type. Test objects keep the
 * length of each step in m_updates and write calls to the shared log, so the tests compare exact
 * steps and call orders. Display decides what is in view and a later Update acts on it, so tests
 * of hidden objects run the two in turn. Removal happens inside Update, hence the empty updates
 * after Kill.
 */
#include "FXTestFixture.h"
#include "fx/FXLogger.h"
#include "math/Camera.h"
#include "math/Frustumf.h"
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using fxtest::Fixture;
using fxtest::Log;
using fxtest::TestType;

namespace
{
// Builds the text of an effect file, a Lua table with a style and a list of properties.
std::string Fx(const char* style, const std::string& properties)
{
    return std::string("fx = { style = '") + style + "', properties = { " + properties + " } }";
}
// The entry ends in a comma so that several can be joined with +; Lua accepts the one left after
// the last. The value goes in as it stands, so a string must bring its own quotes.
std::string Prop(const char* name, const char* type, const std::string& value)
{
    return std::string("{ name = '") + name + "', type = '" + type + "', value = " + value + " },";
}
} // namespace

class FXUpdateTest : public Fixture
{
protected:
    // Writes an effect file named after the type and creates one object from it. The duration is
    // held to 30, the upper end of the range TestType registers, so the default of 100 becomes 30.
    // A test that needs a longer life sets m_duration on the type itself.
    FXHandle Make(const char* type, float duration = 100.0f)
    {
        WriteFx(type, Fx("STYLE_RING",
                         Prop("Duration", "VARTYPE_FLOAT", std::to_string(duration < 30 ? duration : 30))));
        FXHandle h;
        M().Create(h, type, nullptr, 2);
        return h;
    }
    // A frustum that holds nothing: every plane faces away from the whole world.
    static Frustumf Nowhere()
    {
        Frustumf f;
        for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
            f.GetPlane(i) = Math::Vector4f(0.0f, 1.0f, 0.0f, -1.0e6f);
        return f;
    }
    // Every plane asks for y + 1,000,000 to be positive, which holds for anything these tests
    // place.
    static Frustumf Everywhere()
    {
        Frustumf f;
        for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
            f.GetPlane(i) = Math::Vector4f(0.0f, 1.0f, 0.0f, 1.0e6f);
        return f;
    }
    Camera m_camera;
};

TEST_F(FXUpdateTest, LongFramesAreCutIntoStepsOfAFifthOfASecond)
{
    // A frame of 0.5 s splits into 0.2, 0.2 and 0.1. A frame of zero length still makes one pass,
    // with a step of 0, and exactly 0.2 s leaves no remainder pass.
    struct Row
    {
        float frame;
        u32 passes;
        float last;
    } rows[] = {
        {0.5f, 3, 0.1f},
        {20.0f, 41, 0.0f}, // cut to 8 s: forty steps and the rounding remainder
        {0.0f, 1, 0.0f},
        {0.2f, 1, 0.2f},
    };
    for (const Row& row : rows)
    {
        FXHandle h = Make("timeline");
        M().Update(row.frame);
        ASSERT_FALSE(M().IsDead(h));
        const std::vector<float>& updates = Obj(h)->m_updates;
        ASSERT_EQ(updates.size(), row.passes) << row.frame;
        // The last step is left out, since it holds the remainder and is checked on its own.
        for (u32 i = 0; i + 1 < updates.size(); ++i)
            EXPECT_FLOAT_EQ(updates[i], 0.2f);
        EXPECT_NEAR(updates.back(), row.last, 1e-4f) << row.frame;
        // Removes the object, so that the next row starts with a new one and an empty list of
        // steps.
        M().Kill(h);
        M().Update(0.0f);
    }
}

TEST_F(FXUpdateTest, ALongestFrameThatIsNotFiniteAndPositiveIsIgnored)
{
    test::AssertCapture asserts;
    for (float bad : {INFINITY, -INFINITY, NAN, -1.0f, 0.0f, -0.0f})
    {
        // A known limit goes in first, so that a rejected value can be told by its effect: the 20
        // s frame still comes out as 0.2, 0.2 and 0.1.
        M().SetMaxElapsed(0.5f);
        M().SetMaxElapsed(bad);
        FXHandle h = Make("capped");
        M().Update(20.0f);
        ASSERT_FALSE(M().IsDead(h)) << bad;
        const std::vector<float>& updates = Obj(h)->m_updates;
        ASSERT_EQ(updates.size(), 3u) << bad; // still cut to 0.5 s
        EXPECT_NEAR(updates.back(), 0.1f, 1e-4f) << bad;
        M().Kill(h);
        M().Update(0.0f);
    }
    EXPECT_EQ(asserts.Count(), 0u);
    M().SetMaxElapsed(8.0f);
}

TEST_F(FXUpdateTest, AFrameOfAnyLengthTakesABoundedNumberOfSteps)
{
    // 0.2 taken from a float this large leaves it unchanged.
    M().SetMaxElapsed(1.0e7f);
    FXHandle h = Make("endless");
    // Set on the type directly, as the property stops at 30. The object has to outlive all the
    // steps, or it would be gone before they are counted.
    static_cast<TestType*>(M().FindType("endless"))->m_duration = 1.0e6f;
    M().Update(1.0e7f);
    ASSERT_FALSE(M().IsDead(h));
    const std::vector<float>& updates = Obj(h)->m_updates;
    // Floats near 10,000,000 are 1 apart, so taking 0.2 away rounds back to the same number and a
    // loop that waits for the time to run out would not end. The cap stops it, and one closing
    // pass follows. That pass is 0.2 s long as well, so the time left over is dropped and not
    // handed on as one huge step.
    EXPECT_EQ(updates.size(), FXManager::k_MaxUpdateSteps + 1);
    for (float step : updates)
        ASSERT_FLOAT_EQ(step, 0.2f);
    M().Kill(h);
    M().Update(0.0f);
    M().SetMaxElapsed(8.0f);
}

TEST_F(FXUpdateTest, NegativeElapsedTimeIsReportedAndIgnored)
{
    FXHandle h = Make("neg");
    test::DebugOutputCapture output;
    test::ChannelCapture all;
    M().Update(-1.0f);
    EXPECT_TRUE(Obj(h)->m_updates.empty());
    // NaN compares false with everything, so a test for elapsed < 0 alone would let it through.
    M().Update(NAN);
    EXPECT_TRUE(Obj(h)->m_updates.empty());
}

TEST_F(FXUpdateTest, InvisibleObjectsAreUpdatedAboutOnceASecond)
{
    FXHandle h = Make("hidden");
    M().SetVisible(h, false);
    M().Update(0.1f); // a new object is updated at once
    const Frustumf nowhere = Nowhere();
    std::vector<size_t> counts;
    for (int frame = 0; frame < 12; ++frame)
    {
        M().Display(&nowhere, &m_camera, 0, 0, 0, false);
        M().Update(0.1f);
        // The count is taken after both calls, so entry n is the total at the end of frame n. The
        // first 1 is the update made before the loop.
        counts.push_back(Obj(h)->m_updates.size());
    }
    // Frames:            1  2  3  4  5  6  7  8  9 10 11 12
    EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2}));
    // The time skipped is saved up: ten frames of 0.1 s arrive as a single step of 1.0 s, which is
    // not cut into steps of 0.2.
    EXPECT_NEAR(Obj(h)->m_updates.back(), 1.0f, 1e-4f);
}

TEST_F(FXUpdateTest, AtMostAnEighthOfTheCachePlusOneThrottledObjectsPerPass)
{
    std::vector<FXHandle> handles;
    for (int i = 0; i < 16; ++i)
        handles.push_back(Make("crowd"));
    // New objects are updated at once, seen or not. This empty pass uses that up, so the next one
    // shows the throttling.
    M().Update(0.0f);
    const Frustumf nowhere = Nowhere();
    M().Display(&nowhere, &m_camera, 0, 0, 0, false);
    M().Update(1.0f);
    u32 stats[13];
    M().GetStats(stats);
    // Sixteen objects give 16 / 8 + 1 = 3. All sixteen are a full second behind by now, so without
    // the cap they would fall due together.
    EXPECT_EQ(stats[6], 3u);
    M().Update(0.0f);
    M().GetStats(stats);
    EXPECT_EQ(stats[6], 3u);
}

TEST_F(FXUpdateTest, FinishedParentStaysUntilItsChildrenAreGone)
{
    FXHandle parent = Make("emitter", 0.3f);
    FXManager::Type* childType = M().FindType("emitter");
    FXHandle a, b;
    // Parent and children share one type and therefore one duration, so they would finish together
    // unless one object's own clock is changed, as is done for a below.
    M().CreateChild(a, childType, nullptr, parent, 0.0f);
    M().CreateChild(b, childType, nullptr, parent, 0.0f);
    static_cast<TestType*>(childType)->m_duration = 0.3f;
    M().Update(0.2f);
    EXPECT_FALSE(M().IsDead(parent));
    // The next step takes a to -9.8, far from its 0.3 s, while the parent and b go from 0.2 to 0.4
    // and finish.
    Obj(a)->m_time = -10.0f; // a outlives its parent
    M().Update(0.2f);        // parent and b finish
    EXPECT_FALSE(M().IsDead(parent));
    EXPECT_TRUE(M().IsDead(b));
    EXPECT_FALSE(M().IsDead(a));
    const size_t parentUpdates = Obj(parent)->m_updates.size();
    M().Update(0.2f);
    EXPECT_FALSE(M().IsDead(parent));
    EXPECT_EQ(Obj(parent)->m_updates.size(), parentUpdates); // finished: not updated again
    M().Kill(a);
    // This pass removes a. The parent still had a child when the pass began, so it takes another
    // to remove it.
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(a));
    EXPECT_FALSE(M().IsDead(parent)); // removed by the next pass
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(parent));
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

namespace
{
// Spawns one child with a start time of 0.3 on its first update.
class SpawnType : public TestType
{
public:
    using TestType::TestType;
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
};
// Adds no data to each object, so it needs no more memory than the TestObject whose place it
// takes.
class SpawnObject : public fxtest::TestObject
{
public:
    using TestObject::TestObject;
    bool Update(float elapsed) override
    {
        // The list is empty just until the base Update adds its first step, so the child is made
        // once. This test must therefore stay ahead of that call. A type without a sub-effect
        // spawns nothing.
        if (m_updates.empty() && static_cast<SpawnType*>(GetType())->m_sub.get())
        {
            FXHandle child;
            FXManager::Instance()->CreateChild(child, static_cast<SpawnType*>(GetType())->m_sub.get(),
                                               nullptr, m_self, 0.3f);
            s_child = child;
        }
        return TestObject::Update(elapsed);
    }
    // Lets the test reach the child after the pass, since the handle used to create it is local to
    // Update. Being static, it keeps its value until the next spawn.
    static FXHandle s_child;
};
FXHandle SpawnObject::s_child;
void SpawnType::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) SpawnObject(this, self, parent, flags);
}
} // namespace

TEST_F(FXUpdateTest, ObjectCreatedDuringThePassIsUpdatedInTheSameFrameByItsStartTime)
{
    // The types are built by hand, without an effect file, so their properties have to be
    // registered here before the manager gets them.
    SpawnType* spawner = new SpawnType("spawner", nullptr, 1);
    spawner->RegisterProperties();
    TestType* particle = new TestType("particle", spawner, 1);
    particle->RegisterProperties();
    particle->m_duration = 10.0f;
    spawner->m_duration = 10.0f;
    // The spawner owns the particle type from here on, through its scoped pointer.
    spawner->m_sub.reset(particle);
    M().RegisterType(spawner);
    FXHandle h;
    M().Create(h, "spawner", nullptr, 0);
    M().Update(0.1f);
    ASSERT_FALSE(M().IsDead(SpawnObject::s_child));
    // There is one step, and it is the 0.3 given to CreateChild, not the frame's 0.1. It is passed
    // on whole although it is longer than 0.2, so an exact comparison works.
    EXPECT_EQ(Obj(SpawnObject::s_child)->m_updates, std::vector<float>{0.3f});
}

TEST_F(FXUpdateTest, DrawingGroupsByTypeSortOrderFirstAndRestoresTheRenderState)
{
    std::vector<std::string> calls;
    // The device is handed the address of calls, so the vector has to stay alive until the device
    // is destroyed at the end.
    sp::RecordingDevice* device = sp::RecordingDevice::CreateActive(&calls);
    ASSERT_NE(device, nullptr);
    WriteFx("two", Fx("STYLE_BEAM",
                      Prop("SortOrder", "VARTYPE_INT", "2") + Prop("Duration", "VARTYPE_FLOAT", "30")));
    WriteFx("one", Fx("STYLE_BEAM",
                      Prop("SortOrder", "VARTYPE_INT", "1") + Prop("Duration", "VARTYPE_FLOAT", "30")));
    WriteFx("plain", Fx("STYLE_RING", Prop("Duration", "VARTYPE_FLOAT", "30")));
    // This property keeps the objects from being rendered while Display's last argument is false.
    // The type still gets its begin and end lines, and the second Display, with true, renders it.
    WriteFx("faction", Fx("STYLE_RING",
                          Prop("Vesper_Kin", "VARTYPE_BOOL", "1") + Prop("Duration", "VARTYPE_FLOAT", "30")));
    FXHandle h;
    // The names are mixed on purpose: drawing in order of creation would not give the grouped
    // blocks expected below.
    for (const char* name : {"plain", "two", "one", "faction", "two", "one", "plain"})
        M().Create(h, name, nullptr, 2);
    M().Update(0.0f);

    sp::Light light;
    // The three channels differ, so the grey light used for effects could not pass for this one if
    // it were left in place.
    light.colour[0] = 0.9f;
    light.colour[1] = 0.3f;
    light.colour[2] = 0.0f;
    sp::Interface::SetLight(0, light);
    const float ambient[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    sp::Interface::SetAmbientColour(ambient);
    sp::Interface::SetFogEnable(true);
    // Calls and log lines from the preparation are dropped, so that what follows counts Display's
    // own work.
    device->ClearCalls();
    Log().clear();

    const Frustumf all = Everywhere();
    M().Display(&all, &m_camera, 0, 0, 0, false);
    std::vector<std::string> order;
    for (const std::string& line : Log())
        if (line.rfind("update", 0) != 0)
            order.push_back(line);
    std::vector<std::string> plainBlock = {"begin plain", "render plain", "render plain", "end plain"};
    std::vector<std::string> factionBlock = {"begin faction", "end faction"};
    std::vector<std::string> expected = {"begin one", "render one", "render one", "end one",
                                         "begin two", "render two", "render two", "end two"};
    // Types without a sort order come after, grouped by type in an order of their own.
    std::vector<std::string> rest(order.begin() + 8, order.end());
    // Plain and faction have no sort order set, so both arrangements of their two blocks are
    // accepted.
    std::vector<std::string> a = plainBlock, b = factionBlock;
    a.insert(a.end(), factionBlock.begin(), factionBlock.end());
    b.insert(b.end(), plainBlock.begin(), plainBlock.end());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 8), expected);
    EXPECT_TRUE(rest == a || rest == b);

    // Effects are lit with grey light; afterwards light 0, ambient and fog are as they were.
    sp::Light after;
    sp::Interface::GetLight(0, after);
    EXPECT_EQ(memcmp(&after, &light, sizeof light), 0);
    EXPECT_EQ(memcmp(sp::Interface::GetAmbientColour(), ambient, sizeof ambient), 0);
    EXPECT_TRUE(sp::Interface::GetFogEnable());
    EXPECT_EQ(device->GetLight(0).colour[0], light.colour[0]);
    EXPECT_GE(device->CountCalls("SetLight("), 2u);
    EXPECT_EQ(device->CountCalls("SetAmbientColour("), 2u); // grey for the effects, then the old one

    Log().clear();
    M().Display(&all, &m_camera, 0, 0, 0, true);
    EXPECT_NE(std::find(Log().begin(), Log().end(), "render faction"), Log().end());
    // The device is shared by the whole program, and the test after this one requires that there
    // is none.
    sp::Interface::DestroyDevice();
    sp::RecordingDevice::UnregisterDriver();
}

TEST_F(FXUpdateTest, WithoutADeviceDrawingLeavesTheLightsAlone)
{
    ASSERT_EQ(sp::Interface::GetDevice(), nullptr);
    Make("nodevice");
    M().Update(0.0f);
    Log().clear();
    const Frustumf all = Everywhere();
    M().Display(&all, &m_camera, 0, 0, 0, false);
    EXPECT_EQ(Log(), (std::vector<std::string>{"begin nodevice", "render nodevice", "end nodevice"}));
    EXPECT_EQ(M().GetLightManager(), nullptr);
}

TEST_F(FXUpdateTest, UsageStatisticsCountSimulatedSecondsPerTypePath)
{
    WriteFx("used", Fx("STYLE_RING", Prop("Duration", "VARTYPE_FLOAT", "30")));
    FXHandle a, b;
    M().Create(a, "used", nullptr, 0);
    M().Create(b, "used", nullptr, 0);
    M().Update(0.5f); // each: 0.2, 0.2, 0.1
    FXLogger* logger = M().GetLogger();
    ASSERT_NE(logger, nullptr);
    // The fields are name, objects created, total seconds, average seconds and updates. Two
    // objects of 0.5 s make 1.000 in total and 0.500 each, and three steps for each make 6.
    EXPECT_EQ(logger->Rows(), std::vector<std::string>{"used,2,1.000,0.500,6"});
}

// One emitter on screen, one effect off screen and a finished parent whose child lives on, frame
// by frame at 30 frames a second.
TEST_F(FXUpdateTest, TimelineOfVisibleHiddenAndFinishedObjects)
{
    FXHandle seen = Make("seen");
    FXHandle hidden = Make("hidden_fx");
    FXHandle parent = Make("parent_fx", 0.1f);
    FXHandle child;
    M().CreateChild(child, M().FindType("seen"), nullptr, parent, 0.0f);
    // At y = 5000 the object lies outside the view set up below, which ends at y = 100.
    M().SetTransform(hidden, Math::Matrix43f::MakeTranslation(Math::Vector3f(0, 5000, 0)));
    Frustumf view;
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        view.GetPlane(i) = Math::Vector4f(0.0f, -1.0f, 0.0f, 100.0f); // y below 100
    struct Row
    {
        size_t seenUpdates, hiddenUpdates;
        bool parentDead, childDead;
    };
    const Row expected[] = {
        // frame 1: everything new is updated at once
        {1, 1, false, false},
        {2, 1, false, false},
        {3, 1, false, false},
        {4, 1, false, false},
        // the parent finished (0.1 s) but its child keeps it
        {5, 1, false, false},
        {6, 1, false, false},
    };
    for (size_t frame = 0; frame < std::size(expected); ++frame)
    {
        // Update comes before Display here, so in frame 1 nothing has been judged out of view yet
        // and the hidden effect gets its first update as a new object.
        M().Update(1.0f / 30.0f);
        M().Display(&view, &m_camera, 0, 0, 0, false);
        const Row& row = expected[frame];
        EXPECT_EQ(Obj(seen)->m_updates.size(), row.seenUpdates) << frame;
        EXPECT_EQ(Obj(hidden)->m_updates.size(), row.hiddenUpdates) << frame;
        EXPECT_EQ(M().IsDead(parent), row.parentDead) << frame;
        EXPECT_EQ(M().IsDead(child), row.childDead) << frame;
    }
    M().Kill(child);
    // The child goes in this pass and its finished parent in the one after, the same two-pass
    // order as for any parent that waits for children.
    M().Update(1.0f / 30.0f);
    EXPECT_TRUE(M().IsDead(child));
    EXPECT_FALSE(M().IsDead(parent));
    M().Update(1.0f / 30.0f);
    EXPECT_TRUE(M().IsDead(parent));
    // After a second off screen the hidden effect gets one update covering the whole second.
    for (int i = 0; i < 30; ++i)
    {
        M().Update(1.0f / 30.0f);
        M().Display(&view, &m_camera, 0, 0, 0, false);
    }
    // After its first update the hidden effect has gone through 5 + 2 + 30 = 37 frames, about 1.23
    // s. That is enough for one saved-up update of a second but not for two.
    EXPECT_EQ(Obj(hidden)->m_updates.size(), 2u);
    EXPECT_NEAR(Obj(hidden)->m_updates.back(), 1.0f, 0.05f);
}

TEST_F(FXUpdateTest, DetailCullingRemovesObjectsOutsideTheirRange)
{
    WriteFx("coarse", Fx("STYLE_RING", Prop("Detail_From", "VARTYPE_FLOAT", "0.5") +
                                           Prop("Duration", "VARTYPE_FLOAT", "30")));
    FXHandle h, child;
    M().Create(h, "coarse", nullptr, 0);
    FXHandle other = Make("steady");
    // The child's own type has no detail range. It is removed because of its parent, while the
    // other object of the same type stays.
    M().CreateChild(child, M().FindType("steady"), nullptr, h, 0.0f);
    // A detail of 0.2 lies below the 0.5 at which the coarse effect begins, so it is out of range
    // once culling is on.
    M().SetDetail(0.2f);
    M().Update(0.1f);
    EXPECT_FALSE(M().IsDead(h)); // culling is off
    M().SetDetailCulling(true);
    M().Update(0.1f); // the child goes with its ancestor out of range
    EXPECT_TRUE(M().IsDead(child));
    M().Update(0.1f);
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_FALSE(M().IsDead(other));
}

TEST_F(FXUpdateTest, StatisticsKeepPeaksUntilReset)
{
    FXHandle a = Make("stat_a");
    // The handle is dropped but the object lives on in the manager, which makes the peak 2 while
    // one object is left after the kill.
    Make("stat_b");
    M().Update(0.0f);
    M().Kill(a);
    M().Update(0.0f);
    u32 stats[13];
    M().GetStats(stats);
    EXPECT_EQ(stats[0], 2u); // types
    EXPECT_EQ(stats[4], 1u); // objects now
    EXPECT_EQ(stats[5], 2u); // and at their peak
    EXPECT_EQ(stats[11], 0u);
    // Even the object count returns to zero while the second object still lives, so these are
    // stored figures and not a count made on request.
    M().ResetStats();
    M().GetStats(stats);
    for (u32 s : stats)
        EXPECT_EQ(s, 0u);
    M().TypePrecache("stat_a", "ctx");
    EXPECT_NE(std::find(Log().begin(), Log().end(), "precache stat_a"), Log().end());
    M().Reset();
    EXPECT_EQ(M().GetObjectCount(), 0u);
    // Reset has to release the types along with the objects; one left behind would still be
    // counted here.
    EXPECT_EQ(FXManager::Type::GetLiveCount(), 0u);
}

TEST_F(FXUpdateTest, UsageDumpWritesTheHeaderAndOneRowPerTypePath)
{
    // No effect has been created yet, so the dump holds just its header line.
    M().DumpLog();
    std::vector<std::string> files;
    // The search goes through subfolders, so the test depends on the file's name and not on its
    // place below the log folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_folder.Path() + "/logs"))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "fxdump.csv");
    std::ifstream in(files[0]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Name,NumCreated,TotalUpdateTime,AvgUpdateTime,NumUpdates\r\n");

    // Two holders name the same sub-effect. Each holder has its own type object for it, so usage
    // is counted under the path, holder_a>spark apart from holder_b>spark.
    WriteFx("holder_a", Fx("STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'spark'") +
                                             Prop("Duration", "VARTYPE_FLOAT", "30")));
    WriteFx("holder_b", Fx("STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'spark'") +
                                             Prop("Duration", "VARTYPE_FLOAT", "30")));
    WriteFx("spark", Fx("STYLE_RING", Prop("Duration", "VARTYPE_FLOAT", "30")));
    FXHandle a, b, x, y;
    M().Create(a, "holder_a", nullptr, 0);
    M().Create(b, "holder_b", nullptr, 0);
    M().CreateChild(x, static_cast<TestType*>(M().FindType("holder_a"))->m_sub.get(), nullptr, a, 0.0f);
    M().CreateChild(y, static_cast<TestType*>(M().FindType("holder_b"))->m_sub.get(), nullptr, b, 0.0f);
    std::vector<std::string> rows = M().GetLogger()->Rows();
    // Sorted so that the comparison does not depend on the order in which the logger keeps its
    // rows. The times and update counts are 0 because no Update has run since the objects were
    // made.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"holder_a,1,0.000,0.000,0", "holder_a>spark,1,0.000,0.000,0",
                                              "holder_b,1,0.000,0.000,0", "holder_b>spark,1,0.000,0.000,0"}));
}
