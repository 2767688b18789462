/*
 * Saves a small animated model and its events file through path aliases, loads them back by name
 * and checks what the load gives. The first test goes the whole way: the play list reports a
 * motion's start, advance and end to an event state, which triggers the motion's events into a
 * sink, which asks the current sound manager for the named sound, where a recorder notes the call.
 * The others call the loader directly for an events file that is misplaced, spelled differently or
 * damaged. The fixture installs aliases and loaders that outlive a test, so its teardown must undo
 * them.
 */
#include "EventTreeTestSupport.h"
#include "anim/ActionState.h"
#include "anim/Event.h"
#include "anim/PlayList.h"
#include "anim/ResourceTypes.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "sound/RecordingSoundManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Starts the sound named by an event's "sound" parameter where the model stands.
class SoundSink : public ra::EventSink
{
public:
    void Precache(const ra::Event&, const char*) override {}
    void OnEvent(const ra::Event& event, uintptr_t, bool) override
    {
        // An event without the parameter, or a run without a sound manager, passes through
        // silently. The test counts the GetPatch calls made here, so the patch is asked for by the
        // plain parameter text.
        const std::optional<std::string> sound = event.GetParam(ra::MakeName("sound"));
        se::SoundManagerInterface* sounds = se::SoundManagerInterface::Instance();
        if (sound && sounds)
            sounds->Play3D(sounds->GetPatch(sound->c_str()), Math::Vector3f::Zero(), {});
    }
    void Reset() override {}
};

// Fires a playing motion's events into the sink over the play times the play list reports.
class FireEvents : public PlayList::EventState
{
public:
    explicit FireEvents(ra::EventSink& sink) : m_sink(sink) {}
    void OnMotionStart(const Motion* pMotion, EventCallbackList*) override
    {
        pMotion->TriggerEventsAtStart(&m_sink, 0);
    }
    void OnMotionAdvance(const Motion* pMotion, EventCallbackList*, f32 previousTime, f32 time) override
    {
        // Both ends of the step are handed on, so an event fires in the step whose span holds its
        // time: the one from 0.5 to 0.6 s catches an event at 0.55.
        pMotion->TriggerEventsBetween(&m_sink, 0, previousTime, time);
    }
    void OnCallbacksCleared(const Motion*, EventCallbackList*) override {}
    void OnMotionEnd(const Motion* pMotion, EventCallbackList*) override { pMotion->TriggerEventsAtEnd(&m_sink, 0); }

private:
    // Held by reference, so the sink must outlive this object; the test declares the sink first.
    ra::EventSink& m_sink;
};

class EventModelLoadTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_drive.MakeFolder("generic/units");
        m_drive.MakeFolder("data/units");
        FilePath::AddAlias("generic", "test", 0, FilePathHD::Create("c:\\generic", ByteStream::Mode_Both));
        FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
        // What the program's start-up installs for the tools.
        RenderModelTypeInfo::Loaders loaders;
        loaders.isGenericActive = RenderModelLoadGeneric::IsActive;
        loaders.loadGeneric = RenderModelLoadGeneric::Load;
        loaders.loadFinal = RenderModelLoadInterm::Load;
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
        // With the generic form active, a load by name reaches RenderModelLoadGeneric::Load, which
        // reads what these tests save.
        RenderModelLoadGeneric::SetActive(true);
    }
    void TearDown() override
    {
        // Loaders, aliases and the active flag are static state that the next test would inherit.
        // The base class goes last, as it came first in SetUp.
        RenderModelLoadGeneric::SetActive(false);
        RenderModelTypeInfo::Instance().SetLoaders({});
        FilePath::RemoveAlias("generic", "test");
        FilePath::RemoveAlias("data", "test");
        ModelTest::TearDown();
    }

    // A hero whose action "walk" always plays the looping motion "walk" (anim0, 1 s), which fires
    // "footstep" (sound "sfx/footstep") half a second in.
    static std::unique_ptr<RenderModel> MakeHero()
    {
        auto model = MakeEventModel("units/hero", 1);
        EventList::Ref footstep;
        model->GetEventList()->CreateEvent(footstep, "footstep");
        footstep.Get()->AddParam("sound", "sfx/footstep");
        Motion* walk = model->GetMotionList()->FindOrAddMotion(ra::MakeName("walk"));
        walk->AddAnimNode(&model->GetAnimList()->GetAnimNode(0));
        walk->SetPlayMode(Motion::PLAYMODE_LOOPING);
        // 0.55 lies between two of the test's 0.1 s updates, so rounding in the summed time cannot
        // push the event into a neighbouring step.
        walk->AddEvent(footstep, 0.55f);
        Action* action = model->GetActionTree()->AddAction();
        action->SetName(ra::MakeName("walk"));
        action->AddMotionByPointer(walk, ACTIONLINK_ALWAYS, nullptr);
        return model;
    }

    DriveFolder m_drive;
};
} // namespace

TEST_F(EventModelLoadTest, ModelLoadedByNameWithItsEventsPlaysAnActionWhoseEventsFire)
{
    {
        // The block ends the built model before the load, so the counts checked below come from
        // the files.
        const auto hero = MakeHero();
        ASSERT_TRUE(RenderModelLoadGeneric::Save("generic:units/hero.sgm", *hero));
        ASSERT_TRUE(AnimTreeLoadGeneric::Save("generic:units/hero.ebp", *hero));
    }
    Inv::Warehouse::Instance()->PushFrame("game");
    Inventory::Ref<RenderModel> ref;
    // Differs from the saved "units/hero" in case and slash, so this also needs names to match
    // regardless of both.
    Inventory::Load(ref, "Units\\Hero");
    ASSERT_TRUE(ref.IsValid());
    RenderModel& model = *ref.Get();
    ASSERT_EQ(model.GetActionTree()->GetActionCount(), 1);
    ASSERT_EQ(model.GetMotionList()->GetMotionCount(), 1);

    RecordingSoundManager sounds;
    SoundSink sink;
    FireEvents fire(sink);
    PlayList playList(ra::MakeName("units/hero"));
    playList.SetEventState(&fire);
    ra::ActionState state(*model.GetClauseList(), *model.GetModifierList(), &playList, ra::MakeName("units/hero"));
    state.PlayAction(model.GetActionTree()->GetAction(0));
    // 25 steps of 0.1 s make 2.5 s of a 1 s loop: the event is passed at 0.55 and 1.55, and its
    // third time, 2.55, is not reached.
    for (u32 frame = 0; frame < 25; ++frame)
    {
        state.Update(0.1f);
        state.UpdatePlayList();
    }
    std::vector<std::string> played;
    for (const RecordingSoundManager::Call& call : sounds.Calls())
        if (call.op == "GetPatch")
            played.push_back(call.text);
    // 0.55 s in, then once a loop.
    EXPECT_EQ(played, (std::vector<std::string>{"sfx/footstep", "sfx/footstep"}));
    // The order matters: the state was given the model's clause and modifier lists, so it is reset
    // before the model reference is dropped; the global sound manager pointer is cleared before
    // the local recorder goes out of scope; the frame is popped last.
    state.Reset();
    se::SoundManagerInterface::SetInstance(nullptr);
    ref.Reset();
    Inv::Warehouse::Instance()->PopFrame();
}

TEST_F(EventModelLoadTest, EventsFileIsReopenedByItsStreamNameAndOnlyUnderItsOwnAlias)
{
    const auto hero = MakeHero();
    ASSERT_TRUE(RenderModelLoadGeneric::Save("generic:units/hero.sgm", *hero));
    ASSERT_TRUE(AnimTreeLoadGeneric::Save("data:units/hero.ebp", *hero));
    // Only under DATA: not found, the model loads without events.
    EXPECT_FALSE(RenderModelLoadGeneric::OpenEbpFile("units/hero"));
    std::unique_ptr<RenderModel> model(RenderModelLoadGeneric::Load("units/hero", true));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetMotionList()->GetMotionCount(), 0);
    model.reset();

    ASSERT_TRUE(AnimTreeLoadGeneric::Save("generic:units/hero.ebp", *hero));
    for (const char* name : {"units/hero", "GENERIC:units\\hero.sgm"})
    {
        ByteStreamPtr stream = RenderModelLoadGeneric::OpenEbpFile(name);
        ASSERT_TRUE(stream) << name;
        // The stream's own name must be a path that opens again, whichever spelling was asked for.
        EXPECT_TRUE(FilePath::OpenStream(stream->GetName(), ByteStream::Mode_Read)) << stream->GetName();
    }
    Inv::Warehouse::Instance()->PushFrame("second");
    model.reset(RenderModelLoadGeneric::Load("GENERIC:units\\hero.sgm", true));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetMotionList()->GetMotionCount(), 1);
    EXPECT_EQ(model->GetEventList()->GetEventCount(), 1);
    model.reset();
    Inv::Warehouse::Instance()->PopFrame();
}

TEST_F(EventModelLoadTest, DamagedEventsFileFailsTheLoadOnlyWhenEventsAreAsked)
{
    const auto hero = MakeHero();
    ASSERT_TRUE(RenderModelLoadGeneric::Save("generic:units/hero.sgm", *hero));
    // The events file exists but is no chunk file, so the failure below comes from reading it and
    // not from its absence, which the test above shows to be accepted.
    m_drive.Put("generic/units/hero.ebp", "Vardo Chunky but nothing more");
    {
        DebugOutputCapture warnings;
        ChannelCapture channels('ART');
        EXPECT_FALSE(RenderModelLoadGeneric::Load("units/hero", true));
        EXPECT_TRUE(warnings.Contains("RENDER ANIM -- 'generic:units\\hero.ebp': Not a valid chunky file!")) << warnings.Text();
    }
    // With the flag false the same damaged file does not stop the load, and the model comes
    // without motions.
    std::unique_ptr<RenderModel> model(RenderModelLoadGeneric::Load("units/hero", false));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetMotionList()->GetMotionCount(), 0);
    model.reset();
    DebugOutputCapture warnings;
    ChannelCapture channels('ART');
    EXPECT_FALSE(RenderModelLoadGeneric::Load("units/nobody", true));
    EXPECT_TRUE(channels.Contains("RENDER ANIM -- units/nobody: Unable to open file!"));
    EXPECT_TRUE(warnings.Contains("RENDER ANIM -- units/nobody: Unable to open file!"));
}
