/*
 * Checks how the animation tree of a model (events, clauses, conditions, modifiers, motions,
 * actions and the SEUI block) is written to and read from chunk files, in a generic and a final
 * flavour. Round trips go from MakeFullModel through WriteFile and ReadFile to the ExpectSame
 * functions, which compare two models by names and values. Other tests build files by hand with
 * Blueprint, to fix the byte layouts and to try older versions, wrong orders, missing references
 * and damaged input. The fixture installs LoadSourceModel as the generic model loader, which must
 * be in place before a model with external animations is built or read. Exports of the action tree
 * and the motion list are tested through WorkFolder, an alias on a temporary drive.
 */
#include "EventTreeTestSupport.h"
#include "ModelFileBytes.h"
#include "anim/ResourceTypes.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ActionLoad.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/ClauseLoad.h"
#include "modelfiles/EventLoad.h"
#include "modelfiles/MotionLoad.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
Inventory::Ref<RenderModel> s_sourceModel;

// External references name the model "units/source", whose list holds "wave".
RenderModel* LoadSourceModel(const char* name, bool)
{
    // The model starts without animations of its own, so "wave" gets index 0, where MakeFullModel
    // fetches it.
    auto model = MakeEventModel(name, 0);
    Inventory::Ref<Anim> ref;
    auto* anim = new Anim;
    anim->SetName("wave");
    anim->SetFrameCount(5);
    anim->SetDuration(0.5f);
    anim->SetBoneCount(2);
    ref.Attach(anim);
    auto* node = new AnimListNode(2, 0, 0);
    node->SetAnim(ref);
    model->GetAnimList()->AddAnimNode(node, false);
    // The loader signature returns a raw pointer, so the unique_ptr has to give up the model here
    // or it would be destroyed on return.
    return model.release();
}

// Files under the alias "work", on a temporary drive.
class WorkFolder
{
public:
    WorkFolder()
    {
        // The alias and the folder name the same place: code under test opens "work:x" through the
        // alias, while Read and Write reach "work/x" straight on the drive.
        m_drive.MakeFolder("work");
        FilePath::AddAlias("work", "test", 0, FilePathHD::Create("c:\\work", ByteStream::Mode_Both));
    }
    // The alias is registered outside this object and would outlive it. The destructor body runs
    // before m_drive is destroyed, so the alias is gone before its drive is.
    ~WorkFolder() { FilePath::RemoveAlias("work", "test"); }
    // A copy would remove the alias at its own end, while the first object still relies on it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    std::string File(const std::string& name) const { return "work:" + name; }
    Bytes Read(const std::string& name) const { return m_drive.Get("work/" + name); }
    void Write(const std::string& name, const Bytes& bytes) const { m_drive.Put("work/" + name, bytes); }

private:
    // As a member it is ready before the constructor body makes the folder.
    DriveFolder m_drive;
};

// Turns a null string into "", so the result can be streamed and put into a std::string. A name
// without text therefore compares equal to an empty one.
const char* Text(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "";
}

// The two motions belong to different models, so what they refer to is compared by name, not by
// address. Counts are asserted before the loops that index b, because a shorter list in b would
// otherwise be read past its end. A failed assertion leaves just this function, and the caller
// goes on with the next motion. Times and weights must match exactly, without a tolerance.
void ExpectSameMotion(const Motion& a, const Motion& b)
{
    SCOPED_TRACE(Text(a.GetName()));
    EXPECT_STREQ(Text(a.GetName()), Text(b.GetName()));
    ASSERT_EQ(a.GetAnimNodeCount(), b.GetAnimNodeCount());
    for (s32 i = 0; i < a.GetAnimNodeCount(); ++i)
        EXPECT_STREQ(Text(a.GetAnimNode(i)->GetAnim().Get()->GetName()),
                     Text(b.GetAnimNode(i)->GetAnim().Get()->GetName()));
    ASSERT_EQ(a.GetRandMotionCount(), b.GetRandMotionCount());
    for (s32 i = 0; i < a.GetRandMotionCount(); ++i)
    {
        // The name and the pointer are asked for separately, so equal names alone would not show
        // that b has linked the entry to a motion.
        ASSERT_NE(b.GetRandMotion(i), nullptr);
        EXPECT_STREQ(Text(a.GetRandMotionName(i)), Text(b.GetRandMotionName(i)));
        EXPECT_EQ(a.GetRandMotionWeight(i), b.GetRandMotionWeight(i));
    }
    EXPECT_EQ(a.GetRepickRandomOnLoop(), b.GetRepickRandomOnLoop());
    ASSERT_EQ(a.GetEventCount(), b.GetEventCount());
    for (s32 i = 0; i < a.GetEventCount(); ++i)
    {
        EXPECT_STREQ(Text(a.GetEvent(i).eventRef.Get()->GetName()), Text(b.GetEvent(i).eventRef.Get()->GetName()));
        EXPECT_EQ(a.GetEventTime(i), b.GetEventTime(i));
    }
    EXPECT_EQ(a.GetPlayMode(), b.GetPlayMode());
    EXPECT_EQ(a.GetStartDelayMin(), b.GetStartDelayMin());
    EXPECT_EQ(a.GetStartDelayMax(), b.GetStartDelayMax());
    EXPECT_EQ(a.GetLoopDelayMin(), b.GetLoopDelayMin());
    EXPECT_EQ(a.GetLoopDelayMax(), b.GetLoopDelayMax());
    EXPECT_EQ(a.GetExitDelayMin(), b.GetExitDelayMin());
    EXPECT_EQ(a.GetExitDelayMax(), b.GetExitDelayMax());
    EXPECT_EQ(a.GetStartTimeMin(), b.GetStartTimeMin());
    EXPECT_EQ(a.GetStartTimeMax(), b.GetStartTimeMax());
    EXPECT_EQ(a.GetTransitionOutTime(), b.GetTransitionOutTime());
    EXPECT_EQ(a.GetInterruptExitDelay(), b.GetInterruptExitDelay());
    EXPECT_EQ(a.GetInterruptTransitionOut(), b.GetInterruptTransitionOut());
    // Both motions must have a modifier or both must lack one. With that settled, testing a alone
    // is enough before both are dereferenced.
    ASSERT_EQ(a.GetTimingModifier() != nullptr, b.GetTimingModifier() != nullptr);
    if (a.GetTimingModifier())
    {
        EXPECT_STREQ(Text(a.GetTimingModifier()->GetName()), Text(b.GetTimingModifier()->GetName()));
    }
}

// The type is asserted first because it selects which pair of values is compared, and a's type is
// then valid for b too.
void ExpectSameClause(const ra::Clause& a, const ra::Clause& b)
{
    SCOPED_TRACE(Text(a.GetName()));
    EXPECT_STREQ(Text(a.GetName()), Text(b.GetName()));
    ASSERT_EQ(a.GetType(), b.GetType());
    EXPECT_STREQ(Text(a.GetVariableName()), Text(b.GetVariableName()));
    EXPECT_EQ(a.GetOperator(), b.GetOperator());
    switch (a.GetType())
    {
    case ra::Clause::VARIABLE_FLOAT:
        EXPECT_EQ(a.GetFloatValue(), b.GetFloatValue());
        EXPECT_EQ(a.GetFloatValue2(), b.GetFloatValue2());
        break;
    case ra::Clause::VARIABLE_BOOL:
        EXPECT_EQ(a.GetBoolValue(), b.GetBoolValue());
        EXPECT_EQ(a.GetBoolValue2(), b.GetBoolValue2());
        break;
    // Types other than float and bool are compared by their name values.
    default:
        EXPECT_STREQ(Text(a.GetNameValue()), Text(b.GetNameValue()));
        EXPECT_STREQ(Text(a.GetNameValue2()), Text(b.GetNameValue2()));
    }
}

// Entries are compared in order, since position i of a is held against position i of b. Motions
// and sub-actions each carry a link type and a condition that may be null.
void ExpectSameEntries(const Action& a, const Action& b)
{
    SCOPED_TRACE(Text(a.GetName()));
    EXPECT_STREQ(Text(a.GetName()), Text(b.GetName()));
    ASSERT_EQ(a.GetMotionCount(), b.GetMotionCount());
    for (s32 i = 0; i < a.GetMotionCount(); ++i)
    {
        EXPECT_STREQ(Text(a.GetMotion(i)->GetName()), Text(b.GetMotion(i)->GetName()));
        EXPECT_EQ(a.GetMotionConditionType(i), b.GetMotionConditionType(i));
        // An entry can have no condition, as an ACTIONLINK_ELSE entry added with nullptr does, so
        // presence is compared before the names.
        ASSERT_EQ(a.GetMotionCondition(i) != nullptr, b.GetMotionCondition(i) != nullptr);
        if (a.GetMotionCondition(i))
        {
            EXPECT_STREQ(Text(a.GetMotionCondition(i)->GetName()), Text(b.GetMotionCondition(i)->GetName()));
        }
    }
    ASSERT_EQ(a.GetSubActionCount(), b.GetSubActionCount());
    for (s32 i = 0; i < a.GetSubActionCount(); ++i)
    {
        // As with random motions, the link itself is checked as well as its name: b must have
        // found the action that the name refers to.
        ASSERT_NE(b.GetSubAction(i), nullptr);
        EXPECT_STREQ(Text(a.GetSubActionName(i)), Text(b.GetSubActionName(i)));
        EXPECT_EQ(a.GetSubActionConditionType(i), b.GetSubActionConditionType(i));
        ASSERT_EQ(a.GetSubActionCondition(i) != nullptr, b.GetSubActionCondition(i) != nullptr);
        if (a.GetSubActionCondition(i))
        {
            EXPECT_STREQ(Text(a.GetSubActionCondition(i)->GetName()),
                         Text(b.GetSubActionCondition(i)->GetName()));
        }
    }
}

// Goes from clauses to conditions to actions, the direction in which they refer to one another, so
// the first failure reported lies closest to the cause. The lists must agree in order as well as
// in content.
void ExpectSameActionTree(const RenderModel& a, const RenderModel& b)
{
    const ra::ClauseList& ca = *a.GetClauseList();
    const ra::ClauseList& cb = *b.GetClauseList();
    ASSERT_EQ(ca.GetClauseCount(), cb.GetClauseCount());
    for (s32 i = 0; i < ca.GetClauseCount(); ++i)
        ExpectSameClause(*ca.GetClauseConst(i), *cb.GetClauseConst(i));
    const ConditionList& ka = *a.GetConditionList();
    const ConditionList& kb = *b.GetConditionList();
    ASSERT_EQ(ka.GetConditionCount(), kb.GetConditionCount());
    for (s32 i = 0; i < ka.GetConditionCount(); ++i)
    {
        const ra::Condition& x = *ka.GetConditionConst(i);
        const ra::Condition& y = *kb.GetConditionConst(i);
        EXPECT_STREQ(Text(x.GetName()), Text(y.GetName()));
        ASSERT_EQ(x.GetClauseCount(), y.GetClauseCount());
        for (s32 c = 0; c < x.GetClauseCount(); ++c)
        {
            EXPECT_STREQ(Text(x.GetClauseConst(c)->GetName()), Text(y.GetClauseConst(c)->GetName()));
            // The condition refers to the reading model's own clause.
            EXPECT_EQ(y.GetClauseConst(c), cb.GetClauseConst(cb.FindClauseIndex(y.GetClauseConst(c)->GetName())));
        }
    }
    const ActionTree& ta = *a.GetActionTree();
    const ActionTree& tb = *b.GetActionTree();
    ASSERT_EQ(ta.GetActionCount(), tb.GetActionCount());
    for (s32 i = 0; i < ta.GetActionCount(); ++i)
        ExpectSameEntries(*ta.GetActionConst(i), *tb.GetActionConst(i));
}

// Modifiers come before motions, because ExpectSameMotion compares a motion's modifier just by
// name and leaves its values to this loop.
void ExpectSameMotionList(const RenderModel& a, const RenderModel& b)
{
    const ra::ModifierList& ma = *a.GetModifierList();
    const ra::ModifierList& mb = *b.GetModifierList();
    ASSERT_EQ(ma.GetModifierCount(), mb.GetModifierCount());
    for (s32 i = 0; i < ma.GetModifierCount(); ++i)
    {
        const ra::Modifier& x = *ma.GetModifierConst(i);
        const ra::Modifier& y = *mb.GetModifierConst(i);
        EXPECT_STREQ(Text(x.GetName()), Text(y.GetName()));
        EXPECT_STREQ(Text(x.GetVariableName()), Text(y.GetVariableName()));
        EXPECT_EQ(x.GetType(), y.GetType());
        EXPECT_EQ(x.GetRefValue(), y.GetRefValue());
        EXPECT_EQ(x.GetInitialValue(), y.GetInitialValue());
    }
    const MotionList& la = *a.GetMotionList();
    const MotionList& lb = *b.GetMotionList();
    ASSERT_EQ(la.GetMotionCount(), lb.GetMotionCount());
    for (s32 i = 0; i < la.GetMotionCount(); ++i)
        ExpectSameMotion(*la.GetMotionConst(i), *lb.GetMotionConst(i));
}

// Combines the comparisons above and adds events with their parameters and the SEUI values. Of the
// animation list just the number of named nodes is compared, not their names or bounds.
void ExpectSameModel(const RenderModel& a, const RenderModel& b)
{
    const EventList& ea = *a.GetEventList();
    const EventList& eb = *b.GetEventList();
    ASSERT_EQ(ea.GetEventCount(), eb.GetEventCount());
    for (s32 i = 0; i < ea.GetEventCount(); ++i)
    {
        const ra::EventData& x = *ea.GetEvent(i).Get();
        const ra::EventData& y = *eb.GetEvent(i).Get();
        EXPECT_STREQ(Text(x.GetName()), Text(y.GetName()));
        // Parameters are compared by index, so their order within an event has to survive as well.
        ASSERT_EQ(x.GetParamCount(), y.GetParamCount());
        for (u32 p = 0; p < x.GetParamCount(); ++p)
        {
            EXPECT_STREQ(Text(x.GetParamName(p)), Text(y.GetParamName(p)));
            EXPECT_STREQ(x.GetParamValue(p), y.GetParamValue(p));
        }
    }
    ExpectSameActionTree(a, b);
    ExpectSameMotionList(a, b);
    EXPECT_EQ(a.GetSeuiValue(), b.GetSeuiValue());
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(a.GetFootprint()[i], b.GetFootprint()[i]);
    for (u32 i = 0; i < 15; ++i)
        EXPECT_EQ(a.GetBox()[i], b.GetBox()[i]);
    const AnimList& la = *a.GetAnimList();
    const AnimList& lb = *b.GetAnimList();
    ASSERT_EQ(la.GetNamedNodeCount(), lb.GetNamedNodeCount());
}

// While a test runs, a request for a generic model is answered by LoadSourceModel, so external
// references resolve without model files on disk. The loaders sit in a shared instance and
// therefore have to be reset after each test.
class EventBlueprintTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // The base class sets up first and tears down last, so the loaders are installed and
        // cleared while its set-up is in force.
        ModelTest::SetUp();
        RenderModelTypeInfo::Loaders loaders;
        loaders.isGenericActive = [] { return true; };
        loaders.loadGeneric = LoadSourceModel;
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
    }
    void TearDown() override
    {
        // An empty Loaders value takes LoadSourceModel out again, so tests that run later in this
        // process do not get its models by accident.
        RenderModelTypeInfo::Instance().SetLoaders({});
        ModelTest::TearDown();
    }

    // The model of the tests: four own animations, the external "wave" of "units/source", the tree
    // of BuildTree and a SEUI block of its own.
    static std::unique_ptr<RenderModel> MakeFullModel()
    {
        auto model = MakeEventModel("units/tank", 4);
        Inventory::Ref<RenderModel> source;
        // This goes through the loader installed in SetUp; called without it, there would be no
        // "units/source" to take "wave" from.
        Inventory::Load(source, "units/source");
        auto* node = new AnimListNode(2, 0, 0);
        node->SetAnim(source.Get()->GetAnimList()->GetAnim(0));
        // The node is named after the model that holds the animation, not after "wave". It also
        // makes this a named node, which ExpectSameModel counts.
        node->SetName("units/source");
        node->SetBounds(Math::Vector3f(-1, -2, -3), Math::Vector3f(1, 2, 3));
        // The four own animations take indices 0 to 3, so this node becomes index 4, the one used
        // below for the third motion and in the import test.
        model->GetAnimList()->AddAnimNode(node, false);
        BuildTree(*model, TreeSizes{}, 4);
        // The third motion also plays the external animation.
        model->GetMotionList()->GetMotion(2)->AddAnimNode(&model->GetAnimList()->GetAnimNode(4));
        model->SetSeuiValue(7);
        // The four values differ, so a swapped or shifted field would show. The negative one
        // stands at index 2, where reading accepts it; a negative value at index 0 makes a file
        // fail, as the SEUI test checks.
        const f32 footprint[4] = {1.5f, 2.5f, -3.0f, 4.0f};
        model->SetFootprint(footprint);
        const f32 box[15] = {1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        model->SetBox(box);
        return model;
    }

    // The model's exported action tree and motion list, "<name>.ertr" and "<name>.erml".
    static void ExportBoth(const WorkFolder& folder, const RenderModel& model, const std::string& name)
    {
        // A failed assertion returns from this helper but does not stop the calling test, which
        // then carries on without the file.
        ASSERT_TRUE(ActionLoadGeneric::ExportActionTree(folder.File(name + ".ertr").c_str(), model));
        ASSERT_TRUE(MotionLoadGeneric::ExportMotionList(folder.File(name + ".erml").c_str(), model));
    }

    template <class Write> static Bytes WriteFile(Write&& write)
    {
        // The result is a whole file with its header, ready for ReadFile or for a byte comparison.
        ChunkyWriter writer;
        write(*writer);
        return writer.Result();
    }

    // Reads a file into a fresh model of the same own animations, in a frame of its own.
    template <class Read> static std::unique_ptr<RenderModel> ReadFile(const Bytes& file, Read&& read, bool* ok)
    {
        // The model comes back even when the read returned false, so callers have to look at *ok.
        // If the read throws, *ok keeps the value the caller gave it and the model is freed as the
        // stack unwinds.
        auto model = MakeEventModel("units/tank", 4);
        ChunkyReader reader(file);
        *ok = read(reader.Open(), *model);
        return model;
    }
};

// Pairs the write and read functions of one flavour, so that one test body can run over both. The
// name appears in failure messages through SCOPED_TRACE.
struct Flavour
{
    const char* name;
    void (*write)(Chunky&, const RenderModel&);
    bool (*read)(Chunky&, RenderModel&);
};

const Flavour kFlavours[] = {{"generic", AnimTreeLoadGeneric::Write, AnimTreeLoadGeneric::Read},
                             {"final", AnimTreeLoadFinal::Write, AnimTreeLoadFinal::Read}};
} // namespace

// The model is written, read back, compared field by field and written again. The second writing
// guards what the comparison leaves out: a value that is in the file but lost on reading would
// change the bytes.
TEST_F(EventBlueprintTest, WholeTreeRoundTripsFieldByFieldInBothFlavours)
{
    const auto model = MakeFullModel();
    for (const Flavour& flavour : kFlavours)
    {
        SCOPED_TRACE(flavour.name);
        const Bytes file = WriteFile([&](Chunky& c) { flavour.write(c, *model); });
        // Starts as false, because ReadFile sets it just when the read function returns.
        bool ok = false;
        const auto read = ReadFile(file, flavour.read, &ok);
        ASSERT_TRUE(ok);
        ExpectSameModel(*model, *read);
        // What was read writes the same bytes again.
        EXPECT_EQ(file, WriteFile([&](Chunky& c) { flavour.write(c, *read); }));
    }
}

// A file cut short must be turned away whatever the place of the cut. The callback hands back the
// result of the read, and a CodedException passes through it to the helper.
TEST_F(EventBlueprintTest, EveryCutOfEitherFlavourIsRefused)
{
    const auto model = MakeFullModel();
    for (const Flavour& flavour : kFlavours)
    {
        SCOPED_TRACE(flavour.name);
        const Bytes file = WriteFile([&](Chunky& c) { flavour.write(c, *model); });
        // Set up before the cuts are tried, so the count at the end covers them all: damaged input
        // has to end in an error, not in an engine assert.
        AssertCapture asserts;
        ExpectEveryCutRefused<CodedException>(file,
                                              [&](const Bytes& bytes)
                                              {
                                                  // Declared inside the callback, so the result of one
                                                  // cut cannot carry over to the next.
                                                  bool ok = false;
                                                  ReadFile(bytes, flavour.read, &ok);
                                                  return ok;
                                              });
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

TEST_F(EventBlueprintTest, FilesSaveAndLoadThroughPathsWithBurnInfoSkipped)
{
    WorkFolder folder;
    const auto model = MakeFullModel();
    const std::string generic = folder.File("tank.ebp");
    const std::string final = folder.File("tank.sve");
    ASSERT_TRUE(AnimTreeLoadGeneric::Save(generic.c_str(), *model));
    // Passing burn info makes the final file begin with an extra chunk, while the generic file
    // above is saved without one.
    FileBurnInfo burn;
    ASSERT_TRUE(AnimTreeLoadFinal::Save(final.c_str(), *model, &burn));
    // After the file header come four characters for the kind of chunk and four for its id, so
    // these eight bytes show that a data chunk FBIF stands ahead of the tree. Load has to step
    // over it.
    EXPECT_EQ(folder.Read("tank.sve").substr(ChunkyFileHeader().size(), 8), "DATAFBIF");
    using LoadFn = bool (*)(const char*, RenderModel&);
    // The two Load functions share one signature, so path and function can travel as a pair, and
    // both files must give the same model.
    for (const auto& [path, load] :
         {std::pair<std::string, LoadFn>{generic, AnimTreeLoadGeneric::Load}, {final, AnimTreeLoadFinal::Load}})
    {
        auto read = MakeEventModel("units/tank", 4);
        ASSERT_TRUE(load(path.c_str(), *read));
        ExpectSameModel(*model, *read);
    }
    // Capturing starts after the successful loads, so the message looked for below comes from the
    // missing file.
    DebugOutputCapture warnings;
    auto read = MakeEventModel("units/tank", 4);
    EXPECT_FALSE(AnimTreeLoadGeneric::Load(folder.File("none.ebp").c_str(), *read));
    EXPECT_TRUE(warnings.Contains("RENDER ANIM -- '" + folder.File("none.ebp") + "': Unable to open file!"));
}

// A model without events, clauses, actions or motions still writes an empty MTRE folder and the
// SEUI chunk, and no folders for the other lists.
TEST_F(EventBlueprintTest, ModelWithoutTreeWritesOnlyMotionFolderAndSeui)
{
    auto model = MakeEventModel("units/bare", 1);
    const Bytes file = WriteFile([&](Chunky& c) { AnimTreeLoadGeneric::Write(c, *model); });
    // Footprint and box are taken from the model itself, so the expected bytes follow whatever
    // values it was built with.
    const f32* fp = model->GetFootprint();
    const f32* box = model->GetBox();
    Bytes seui = Le32(1);
    for (u32 i = 0; i < 4; ++i)
        seui += LeF(fp[i]);
    for (u32 i = 0; i < 15; ++i)
        seui += LeF(box[i]);
    // 4 bytes for the value, 4 floats for the footprint and 15 for the box: 4 + 16 + 60 = 80.
    ASSERT_EQ(seui.size(), 80u);
    const Bytes expected =
        ChunkyFileHeader() + Fold("VEBP", 4, "", Fold("MTRE", 3, "", "") + Data("SEUI", 3, "", seui));
    EXPECT_EQ(file, expected);
}

// Fixes the layouts against bytes put together by hand. A round trip cannot do this, since a
// mistake made alike in writing and reading would cancel out there.
TEST_F(EventBlueprintTest, ChunkLayoutsMatchHandBuiltBytes)
{
    RenderModel model;
    model.SetName("m");
    ra::Modifier* modifier = model.GetModifierList()->FindOrAddModifier(ra::MakeName("speedup"));
    modifier->SetVariableName(ra::MakeName("speed"));
    modifier->SetType(ra::Modifier::TYPE_SCALED);
    modifier->SetRefValue(2.0f);
    modifier->SetInitialValue(0.5f);
    // Clause, condition, event and motion are made before what refers to them, because AddClause,
    // AddEvent and AddMotionByPointer take the objects themselves and not their names.
    ra::Clause* clause = model.GetClauseList()->FindOrCreateClause(ra::MakeName("crouch"), ra::Clause::VARIABLE_BOOL);
    clause->SetVariableName(ra::MakeName("crouched"));
    clause->SetOperator(ra::Clause::OP_NOT_EQUAL);
    clause->SetBoolValue(true);
    model.GetConditionList()->FindOrAddCondition(ra::MakeName("low"))->AddClause(clause, false);
    EventList::Ref event;
    model.GetEventList()->CreateEvent(event, "boom");
    event.Get()->AddParam("sound", "bang");
    Motion* motion = model.GetMotionList()->FindOrAddMotion(ra::MakeName("duck"));
    motion->AddEvent(event, 0.5f);
    Action* action = model.GetActionTree()->AddAction();
    action->SetName(ra::MakeName("hide"));
    // The same motion is added twice with different links, to show an entry with a condition next
    // to one without.
    action->AddMotionByPointer(motion, ACTIONLINK_IF, model.GetConditionList()->GetCondition(0));
    action->AddMotionByPointer(motion, ACTIONLINK_ELSE, nullptr);

    const auto chunks = [](auto&& write)
    {
        // The file header is cut off, so what remains is the bytes of the chunks alone.
        ChunkyWriter writer;
        write(*writer);
        return writer.Result().substr(ChunkyFileHeader().size());
    };
    // TYPE_SCALED is stored as 1, followed by the reference value 2.0 and the initial value 0.5.
    // The modifier's own name "speedup" is in the chunk header, and the variable "speed" is in the
    // content.
    EXPECT_EQ(chunks([&](Chunky& c) { ModifierLoad::Save(c, *model.GetModifierList()); }),
              Fold("MODL", 1, "", Data("MODF", 2, "speedup", Str("speed") + Le32(1) + Floats({2.0f, 0.5f}))));
    // The first 1 is the bool type, the one after "crouched" is the operator OP_NOT_EQUAL, and the
    // two bytes are the value true and the second value, left at false.
    EXPECT_EQ(chunks([&](Chunky& c) { ClauseLoad::Save(c, *model.GetClauseList()); }),
              Fold("CLST", 1, "", Data("CLAS", 2, "crouch", Le32(1) + Str("crouched") + Le32(1) + B({1, 0}))));
    // A condition stores the number of its clauses and their names, not the clauses, so reading it
    // needs the clause list.
    EXPECT_EQ(chunks([&](Chunky& c) { ConditionLoad::Save(c, *model.GetConditionList()); }),
              Fold("CONL", 1, "", Data("COND", 1, "low", Le32(1) + Str("crouch"))));
    EXPECT_EQ(chunks([&](Chunky& c) { EventLoad::Save(c, *model.GetEventList()); }),
              Fold("EVCT", 1, "", Data("EVNT", 3, "boom", Le32(1) + Str("sound") + Str("bang"))));
    // Two entries: "duck" with link 0 (ACTIONLINK_IF) and the condition "low", then "duck" with
    // link 2 (ACTIONLINK_ELSE) and a zero where the condition's name would stand.
    const Bytes entries = Le32(2) + Str("duck") + Le32(0) + Str("low") + Str("duck") + Le32(2) + Le32(0);
    // The entries are the same bytes in both flavours. Generic gives each action a chunk of its
    // own, named after it, while final puts a count and the actions with their names into one ACTS
    // chunk.
    EXPECT_EQ(chunks([&](Chunky& c) { ActionLoadGeneric::Save(c, *model.GetActionTree()); }),
              Fold("ACTR", 1, "", Data("ACTN", 1, "hide", entries)));
    EXPECT_EQ(chunks([&](Chunky& c) { ActionLoadFinal::Save(c, *model.GetActionTree()); }),
              Data("ACTS", 1, "", Le32(1) + Str("hide") + entries));
    // This motion has no animations and one event, "boom" at 0.5. The last of the three closing
    // bytes says whether a modifier's name follows, so at 0 the chunk ends there.
    const Bytes mton = Le32(0) + Le32(0) + B({1}) + Le32(1) + Str("boom") + LeF(0.5f) + Le32(1) +
                       Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) + B({0, 0, 0});
    EXPECT_EQ(chunks([&](Chunky& c) { MotionLoadFinal::Save(c, *model.GetMotionList()); }),
              Fold("MTRE", 3, "", Data("MTON", 4, "duck", mton)));
}

namespace
{
// A generic or final file with the folders given, after the file header.
Bytes Blueprint(const Bytes& children)
{
    // The children stay in the order given. Readers resolve names against what they have read so
    // far, so tests use this to choose a right or a wrong order.
    return ChunkyFileHeader() + Fold("VEBP", 4, "", children);
}

Bytes Seui(u32 version, f32 halfX)
{
    // Version 2 stops after the value and four floats, 4 + 16 = 20 bytes; from version 3 on the 15
    // box floats follow, which makes 80. Version 4 gets the layout of version 3, so its number is
    // the one thing a reader can object to.
    Bytes content = Le32(3) + Floats({halfX, 2, 3, 4});
    if (version >= 3)
        content += Floats({0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    return Data("SEUI", version, "", content);
}

Bytes ActionChunk(const char* name, const Bytes& entries)
{
    // The content starts with the number of entries, which the caller must include in "entries".
    // This is the generic form; final files use one ACTS chunk instead.
    return Data("ACTN", 1, name, entries);
}
} // namespace

TEST_F(EventBlueprintTest, SeuiVersionTwoKeepsTheBoxAndVersionFourOrNegativeExtentsFail)
{
    auto model = MakeEventModel("units/tank", 1);
    // The values are copied because the model they come from is replaced two lines below. They
    // serve as the expected box of a different model, which works because models from
    // MakeEventModel start with the same box.
    const std::vector<f32> box(model->GetBox(), model->GetBox() + 15);
    bool ok = false;
    model = ReadFile(Blueprint(Seui(2, 1.0f)), AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(model->GetSeuiValue(), 3u);
    EXPECT_EQ(model->GetFootprint()[3], 4.0f);
    EXPECT_EQ(std::vector<f32>(model->GetBox(), model->GetBox() + 15), box);
    model = ReadFile(Blueprint(Seui(3, 1.0f)), AnimTreeLoadGeneric::Read, &ok);
    // The box written by Seui begins 0, 0, 0, 1, so index 3 holds 1 if the floats were read from
    // the right place.
    EXPECT_EQ(model->GetBox()[3], 1.0f);

    WorkFolder folder;
    // The first file has a good layout with a version that is too new, the second a good version
    // with -1 as the first footprint value.
    for (const Bytes& bad : {Blueprint(Seui(4, 1.0f)), Blueprint(Seui(3, -1.0f))})
    {
        folder.Write("bad.ebp", bad);
        AssertCapture asserts;
        DebugOutputCapture warnings;
        auto target = MakeEventModel("units/tank", 1);
        EXPECT_FALSE(AnimTreeLoadGeneric::Load(folder.File("bad.ebp").c_str(), *target));
        // Just the start of the message is checked, since the two files fail for different
        // reasons.
        EXPECT_TRUE(warnings.Contains("RENDER ANIM -- '" + folder.File("bad.ebp") + "': "));
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

TEST_F(EventBlueprintTest, MissingReferencesAreWorkedAroundInGenericAndFailFinal)
{
    // Motion "m" plays the missing "ghost", fires the missing "nothing" and follows the missing
    // modifier "slow"; action "a" guards it by the missing "cond" and names the missing "m2".
    const Bytes mton = Le32(1) + Str("ghost") + Le32(0) + B({1}) + Le32(1) + Str("nothing") + LeF(0.1f) +
                       Le32(1) + Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) + B({0, 0, 1}) + Str("slow");
    // The motions stand before the actions in the file, so "m" is already known when the action is
    // read and just "m2" counts as missing.
    const Bytes motions = Fold("MTRE", 3, "", Data("MTON", 4, "m", mton));
    // The first entry has link 0, which needs its condition; the second has link 3,
    // ACTIONLINK_ALWAYS, and a zero for no condition.
    const Bytes entries = Le32(2) + Str("m") + Le32(0) + Str("cond") + Str("m2") + Le32(3) + Le32(0);
    ChannelCapture channels;
    bool ok = false;
    auto model = ReadFile(Blueprint(motions + Fold("ACTR", 1, "", ActionChunk("a", entries))),
                          AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    const Motion& m = *model->GetMotionList()->GetMotionConst(0);
    // The missing animation is replaced by a placeholder node, so the motion still has one
    // animation to play.
    ASSERT_EQ(m.GetAnimNodeCount(), 1);
    EXPECT_STRCASEEQ(m.GetAnimNode(0)->GetName(), "MOTION_ERROR - m");
    // The placeholder's animation carries the missing name, so the motion still tells which
    // animation it wants.
    EXPECT_STREQ(Text(m.GetAnimNode(0)->GetAnim().Get()->GetName()), "ghost");
    // Missing events and modifiers get no placeholder; the motion simply goes without them.
    EXPECT_EQ(m.GetEventCount(), 0);
    EXPECT_EQ(m.GetTimingModifier(), nullptr);
    const Action& a = *model->GetActionTree()->GetActionConst(0);
    // The entry for "m2" is dropped. The entry for "m" stays, but without its condition the IF
    // link has nothing to test and becomes ACTIONLINK_ALWAYS.
    ASSERT_EQ(a.GetMotionCount(), 1);
    EXPECT_EQ(a.GetMotionConditionType(0), u32(ACTIONLINK_ALWAYS));
    EXPECT_EQ(a.GetMotionCondition(0), nullptr);
    for (const char* line : {"'units/tank': Animation 'ghost' referenced in motion 'm' is missing!",
                             "EVENTS -- 'units/tank': Event 'nothing' referenced in motion 'm' is missing!",
                             "'units/tank': Modifier 'slow' referenced in motion 'm' is missing!",
                             "'units/tank': Condition 'cond' referenced in action 'a' is missing!",
                             "'units/tank': Motion 'm2' referenced in action 'a' is missing!"})
        EXPECT_TRUE(channels.Contains(line)) << line;

    // The lines of the generic read have to go, or the checks below would find them and say
    // nothing about the final read.
    channels.Clear();
    const Bytes acts = Data("ACTS", 1, "", Le32(1) + Str("a") + entries);
    model = ReadFile(Blueprint(motions + acts), AnimTreeLoadFinal::Read, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(channels.Contains("'units/tank': Animation 'ghost' referenced in motion 'm' is missing!"));
    // The final reader gives up at the missing animation, which comes before the events in the
    // chunk, so the missing event is not reached.
    EXPECT_FALSE(channels.Contains("Event 'nothing'"));
}

TEST_F(EventBlueprintTest, LinksOutsideTheFourAreRefusedWithAMessage)
{
    const Bytes mton = Le32(0) + Le32(0) + B({1}) + Le32(0) + Le32(1) + Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                       B({0, 0, 0});
    const Bytes motions = Fold("MTRE", 3, "", Data("MTON", 4, "m", mton));
    // Links run from 0 to 3, so 4 is the first value outside. The motion "m" exists in the file,
    // which leaves the link as the one thing wrong with it.
    const Bytes entries = Le32(1) + Str("m") + Le32(4) + Le32(0);
    WorkFolder folder;
    folder.Write("generic.ebp", Blueprint(motions + Fold("ACTR", 1, "", ActionChunk("a", entries))));
    // The same entry goes into both flavours, because each has its own way of storing actions and
    // both must refuse it.
    folder.Write("final.sve", Blueprint(motions + Data("ACTS", 1, "", Le32(1) + Str("a") + entries)));
    using LoadFn = bool (*)(const char*, RenderModel&);
    for (const auto& [file, load] : {std::pair<const char*, LoadFn>{"generic.ebp", AnimTreeLoadGeneric::Load},
                                     {"final.sve", AnimTreeLoadFinal::Load}})
    {
        AssertCapture asserts;
        DebugOutputCapture warnings;
        auto model = MakeEventModel("units/tank", 1);
        EXPECT_FALSE(load(folder.File(file).c_str(), *model));
        EXPECT_TRUE(warnings.Contains("Action 'a' has an entry 'm' of the unknown link 4!")) << file;
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

TEST_F(EventBlueprintTest, ConditionsBeforeClausesLoseTheirClausesWithMessages)
{
    // A version 1 float clause: type 0, the variable "speed", operator 4 and a single value of 2.
    // The second value that version 2 adds is absent.
    const Bytes clauses = Fold("CLST", 1, "", Data("CLAS", 1, "fast", Le32(0) + Str("speed") + Le32(4) + LeF(2)));
    // Two chunks share the name "go", so this also shows that they are merged into one condition.
    const Bytes conditions = Fold("CONL", 1, "", Data("COND", 1, "go", Le32(1) + Str("fast")) +
                                                     Data("COND", 1, "go", Le32(1) + Str("fast")));
    ChannelCapture channels('ANIM');
    bool ok = false;
    auto model = ReadFile(Blueprint(conditions + clauses), AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(model->GetConditionList()->GetConditionCount(), 1);
    // Clause names are looked up while the condition is read. "fast" follows later in the file and
    // is not linked afterwards, so the condition stays empty.
    EXPECT_EQ(model->GetConditionList()->GetConditionConst(0)->GetClauseCount(), 0);
    EXPECT_TRUE(channels.Contains("'units/tank': Clause 'fast' in condition 'go' is missing, ignoring it!"));
    // In the right order, two chunks of one name give one condition with the clauses of both; a
    // version 1 clause keeps its second value at the default.
    model = ReadFile(Blueprint(clauses + conditions), AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    // Both chunks name "fast", and the clause is held twice: merging adds up the clauses without
    // removing repeats.
    EXPECT_EQ(model->GetConditionList()->GetConditionConst(0)->GetClauseCount(), 2);
    EXPECT_EQ(model->GetClauseList()->GetClauseConst(0)->GetFloatValue(), 2.0f);
    EXPECT_EQ(model->GetClauseList()->GetClauseConst(0)->GetFloatValue2(), 0.0f);
}

TEST_F(EventBlueprintTest, OlderMotionChunksKeepDefaultsAndObsoleteFormIsReadWithOneReport)
{
    // Version 1: no start-time, exit-delay or interrupt fields, one dropped float.
    const Bytes v1 = Le32(1) + Str("anim0") + Le32(0) + B({0}) + Le32(0) + Le32(2) + Floats({1, 2, 3, 4}) +
                     LeF(99) + LeF(0.5f) + B({0});
    // Obsolete version 2 with an embedded, Absolute modifier and two unsorted events.
    EventList::Ref unused;
    // Events come first in the file, so the motions below can find "late" and "early" by name.
    const Bytes events = Fold("EVCT", 1, "", Data("EVNT", 3, "late", Le32(0)) + Data("EVNT", 3, "early", Le32(0)));
    const Bytes mdat = Le32(1) + Str("anim0") + B({1}) + Le32(0) + Le32(2) + Str("late") + LeF(0.9f) +
                       Str("early") + LeF(0.1f) + Le32(1) + Floats({1, 2, 3, 4}) + LeF(0) + LeF(0.7f) + Le32(1) +
                       Str("phase") + Le32(1) + LeF(3);
    // Holds one old MTON chunk and two obsolete MOTN folders, the second of them empty. Having two
    // matters for the last check, which expects a single report for the whole file.
    const Bytes tree = Fold("MTRE", 3, "",
                            Data("MTON", 1, "old", v1) + Fold("MOTN", 2, "", Data("MDAT", 2, "older", mdat)) +
                                Fold("MOTN", 2, "", ""));
    ChannelCapture channels('ANIM');
    bool ok = false;
    auto model = ReadFile(Blueprint(events + tree), AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    const Motion& old = *model->GetMotionList()->GetMotionConst(0);
    EXPECT_EQ(old.GetPlayMode(), 2u);
    // The chunk has 99 just before this 0.5. If the dropped float were not skipped, the transition
    // time would be 99.
    EXPECT_EQ(old.GetTransitionOutTime(), 0.5f);
    // Version 1 has no such fields, so these keep the zero or false of a new motion.
    EXPECT_EQ(old.GetStartTimeMax(), 0.0f);
    EXPECT_EQ(old.GetExitDelayMax(), 0.0f);
    EXPECT_FALSE(old.GetInterruptExitDelay());
    const Motion& older = *model->GetMotionList()->GetMotionConst(1);
    ASSERT_EQ(older.GetEventCount(), 2);
    // The chunk lists "late" at 0.9 before "early" at 0.1. Reading has to put the events in order
    // of time, so "early" comes first.
    EXPECT_STREQ(Text(older.GetEvent(0).eventRef.Get()->GetName()), "early");
    ASSERT_NE(older.GetTimingModifier(), nullptr);
    EXPECT_EQ(older.GetTimingModifier()->GetType(), u32(ra::Modifier::TYPE_ABSOLUTE));
    // The embedded modifier has no chunk name of its own and is kept under the name of the motion,
    // "older".
    EXPECT_STREQ(Text(older.GetTimingModifier()->GetName()), "older");
    // The 0.7 near the end of the float fields does not end up as the transition time, which stays
    // at zero.
    EXPECT_EQ(older.GetTransitionOutTime(), 0.0f);
    u32 reports = 0;
    // A comparison adds 1 for a matching line and 0 for others, so the sum is the number of
    // reports.
    for (const std::string& line : channels.Lines())
        reports += line.find("Obsolete motion tree detected") != std::string::npos;
    EXPECT_EQ(reports, 1u);
}

TEST_F(EventBlueprintTest, AbsoluteModifierWithEarlyEventsIsWarnedAbout)
{
    // anim0 lasts 1 s: an event below 0.25 s is warned about, one at 0.25 s is not.
    for (const auto& [time, warned] : {std::pair{0.2f, true}, std::pair{0.25f, false}})
    {
        // One event "e" at the time under test, and a closing byte of 1, so the name of the
        // modifier "pos" follows.
        const Bytes mton = Le32(1) + Str("anim0") + Le32(0) + B({0}) + Le32(1) + Str("e") + LeF(time) + Le32(0) +
                           Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) + B({0, 0, 1}) + Str("pos");
        // The event and the modifier are placed before the motion that names them. The modifier
        // has type 0, the absolute one that the warning is about.
        const Bytes file = Blueprint(Fold("EVCT", 1, "", Data("EVNT", 3, "e", Le32(0))) +
                                     Fold("MODL", 1, "", Data("MODF", 1, "pos", Str("t") + Le32(0) + LeF(1))) +
                                     Fold("MTRE", 3, "", Data("MTON", 4, "m", mton)));
        ChannelCapture channels('ART');
        bool ok = false;
        ReadFile(file, AnimTreeLoadFinal::Read, &ok);
        // The event time draws a warning and nothing more: the file reads in both cases.
        EXPECT_TRUE(ok);
        EXPECT_EQ(channels.Contains("WARNING -- Motion 'm' has an absolute modifier"), warned) << time;
    }
}

TEST_F(EventBlueprintTest, ExportedTreeAndMotionListImportIntoAnotherModel)
{
    WorkFolder folder;
    const auto model = MakeFullModel();
    ExportBoth(folder, *model, "tank");
    const std::string tree = folder.File("tank.ertr");
    const std::string list = folder.File("tank.erml");
    // The target has the same four own animations, but the exports carry neither animations nor
    // events. The external node and the events are therefore added by hand, or the motions would
    // lose them on import.
    auto target = MakeEventModel("units/tank", 4);
    auto* node = new AnimListNode(2, 0, 0);
    node->SetAnim(model->GetAnimList()->GetAnim(4));
    node->SetName("units/source");
    target->GetAnimList()->AddAnimNode(node, false);
    for (s32 i = 0; i < model->GetEventList()->GetEventCount(); ++i)
        target->GetEventList()->AddEvent(model->GetEventList()->GetEvent(i));
    // The motion list goes first, because the actions of the tree are linked to motions by name
    // and would drop entries whose motion is not there yet.
    ASSERT_TRUE(MotionLoadGeneric::ImportMotionList(list.c_str(), *target));
    ASSERT_TRUE(ActionLoadGeneric::ImportActionTree(tree.c_str(), *target));
    // The tree and the motion list are compared, not the whole model, since the exports have no
    // SEUI block.
    ExpectSameActionTree(*model, *target);
    ExpectSameMotionList(*model, *target);
}

TEST_F(EventBlueprintTest, EmptyExportsCarryEmptyFoldersAndImportAsEmpty)
{
    WorkFolder folder;
    ExportBoth(folder, *MakeEventModel("units/empty", 1), "empty");
    const std::string tree = folder.File("empty.ertr");
    const std::string list = folder.File("empty.erml");
    // An export keeps its CLST folder even with no clauses to write, while empty conditions and
    // actions leave no folder.
    EXPECT_EQ(folder.Read("empty.ertr"), ChunkyFileHeader() + Fold("ERTR", 1, "", Fold("CLST", 1, "", "")));
    EXPECT_EQ(folder.Read("empty.erml"),
              ChunkyFileHeader() + Fold("ERML", 1, "", Fold("MODL", 1, "", "") + Fold("MTRE", 3, "", "")));
    auto target = MakeEventModel("units/tank", 4);
    // Gives the target the default tree, with four motions and two modifiers, so that the counts
    // below can show whether an import changed it.
    BuildTree(*target, TreeSizes{}, 4);
    // The empty motion list cannot replace motions the tree plays: the target keeps all.
    AssertCapture asserts;
    // The actions refer to motions that the empty list does not have, so the import is refused
    // before the modifiers are touched as well.
    EXPECT_FALSE(MotionLoadGeneric::ImportMotionList(list.c_str(), *target));
    EXPECT_EQ(target->GetMotionList()->GetMotionCount(), 4);
    EXPECT_EQ(target->GetModifierList()->GetModifierCount(), 2);
    // Importing a tree replaces actions, conditions and clauses together, not just the actions.
    ASSERT_TRUE(ActionLoadGeneric::ImportActionTree(tree.c_str(), *target));
    EXPECT_EQ(target->GetActionTree()->GetActionCount(), 0);
    EXPECT_EQ(target->GetConditionList()->GetConditionCount(), 0);
    EXPECT_EQ(target->GetClauseList()->GetClauseCount(), 0);
    // With the tree gone the empty list imports too; files without the folders read as empty.
    EXPECT_TRUE(MotionLoadGeneric::ImportMotionList(list.c_str(), *target));
    EXPECT_EQ(target->GetMotionList()->GetMotionCount(), 0);
    EXPECT_EQ(target->GetModifierList()->GetModifierCount(), 0);
    // These files have the outer folder but none inside it, which must be accepted like empty
    // inner folders.
    folder.Write("bare.ertr", ChunkyFileHeader() + Fold("ERTR", 1, "", ""));
    folder.Write("bare.erml", ChunkyFileHeader() + Fold("ERML", 1, "", ""));
    EXPECT_TRUE(ActionLoadGeneric::ImportActionTree(folder.File("bare.ertr").c_str(), *target));
    EXPECT_TRUE(MotionLoadGeneric::ImportMotionList(folder.File("bare.erml").c_str(), *target));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(EventBlueprintTest, FailedImportsLeaveTheModelAsItWas)
{
    WorkFolder folder;
    const auto model = MakeFullModel();
    ExportBoth(folder, *model, "tank");
    auto target = MakeEventModel("units/tank", 4);
    // Two of each instead of the default sizes, so what the target holds differs from the file and
    // a partial import would show in the snapshot.
    BuildTree(*target, TreeSizes{2, 2, 2, 2}, 4);
    // What the model holds, as its own exports and its animation count.
    const auto snapshot = [&]
    {
        // The animation count is added because the exports hold motions and actions but no
        // animation list, so an animation left behind by a failed import would go unnoticed.
        return WriteFile([&](Chunky& c) { ActionLoadGeneric::WriteExportedTree(c, *target); }) +
               WriteFile([&](Chunky& c) { MotionLoadGeneric::WriteExportedMotionList(c, *target); }) +
               Le32(target->GetAnimList()->GetAnimCount());
    };
    using ReadFn = bool (*)(Chunky&, RenderModel&);
    for (const auto& [name, read] : {std::pair<const char*, ReadFn>{"tank.ertr", ActionLoadGeneric::ReadExportedTree},
                                     {"tank.erml", MotionLoadGeneric::ReadExportedMotionList}})
    {
        SCOPED_TRACE(name);
        // Takes up the messages about references that this target cannot resolve; they are not
        // checked here.
        ChannelCapture quiet;
        // Every cut fails its import and changes nothing; the whole file imports.
        ExpectEveryCutRefused<CodedException>(folder.Read(name),
                                              [&, read = read](const Bytes& bytes)
                                              {
                                                  // Taken anew for each call, because a whole file
                                                  // does import and changes the target, and the second
                                                  // file starts from that state.
                                                  const Bytes before = snapshot();
                                                  try
                                                  {
                                                      ChunkyReader reader(bytes);
                                                      return read(reader.Open(), *target);
                                                  }
                                                  catch (...)
                                                  {
                                                      // Compared inside the handler, after the failed read
                                                      // has been unwound, so the state seen is what a
                                                      // caller would be left with. The size tells which
                                                      // cut failed.
                                                      EXPECT_EQ(snapshot(), before) << bytes.size();
                                                      // Passed on so that the helper still sees the
                                                      // exception it counts as a refusal.
                                                      throw;
                                                  }
                                              });
    }
    DebugOutputCapture warnings;
    // Here the cut file goes through the path function, which turns the exception into false and a
    // warning that names the file.
    folder.Write("cut.ertr", folder.Read("tank.ertr").substr(0, 40));
    EXPECT_FALSE(ActionLoadGeneric::ImportActionTree(folder.File("cut.ertr").c_str(), *target));
    EXPECT_TRUE(warnings.Contains("RENDER ANIM -- 'work:cut.ertr': Unable to import action tree!"));
}

TEST_F(EventBlueprintTest, ImportedMotionListRebindsTheActionTreeByName)
{
    WorkFolder folder;
    auto model = MakeEventModel("units/tank", 4);
    BuildTree(*model, TreeSizes{}, 4);
    const std::string list = folder.File("tank.erml");
    ASSERT_TRUE(MotionLoadGeneric::ExportMotionList(list.c_str(), *model));
    // Kept as an address to compare with and not dereferenced later, since the import replaces the
    // motions.
    const Motion* before = model->GetMotionList()->GetMotionConst(0);
    // The list was exported from this same model, so it has a motion for each name the actions
    // use. That is why it may replace motions that are in use.
    ASSERT_TRUE(MotionLoadGeneric::ImportMotionList(list.c_str(), *model));
    const MotionList& motions = *model->GetMotionList();
    EXPECT_NE(motions.GetMotionConst(0), before);
    const ActionTree& tree = *model->GetActionTree();
    for (s32 a = 0; a < tree.GetActionCount(); ++a)
        for (s32 m = 0; m < tree.GetActionConst(a)->GetMotionCount(); ++m)
        {
            const Motion* motion = tree.GetActionConst(a)->GetMotion(m);
            // An action still holding a motion of the old list would point at a replaced object,
            // so each pointer must be the one the new list gives for that name.
            EXPECT_EQ(motion, motions.GetMotionConst(motions.FindMotionIndex(motion->GetName())));
        }
}

TEST_F(EventBlueprintTest, MotionsThatWouldReplaceThosePlayedAndOverlongNamesAreRefused)
{
    const Bytes mton = Le32(0) + Le32(0) + B({1}) + Le32(0) + Le32(1) + Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                       B({0, 0, 0});
    // This folder is used twice in one file, before and after the actions. The second one would
    // replace "m" while action "a" plays it, so reading throws, in both flavours.
    const Bytes motions = Fold("MTRE", 3, "", Data("MTON", 4, "m", mton));
    const Bytes actions = Fold("ACTR", 1, "", ActionChunk("a", Le32(1) + Str("m") + Le32(3) + Le32(0)));
    AssertCapture asserts;
    bool ok = false;
    EXPECT_THROW(ReadFile(Blueprint(motions + actions + motions), AnimTreeLoadGeneric::Read, &ok), Chunky::Exception);
    EXPECT_THROW(ReadFile(Blueprint(motions + Data("ACTS", 1, "", Le32(1) + Str("a") + Le32(1) + Str("m") +
                                                                      Le32(3) + Le32(0)) +
                                    motions),
                          AnimTreeLoadFinal::Read, &ok),
                 Chunky::Exception);
    // Names of 260 characters read; one more overruns the buffer.
    for (const size_t length : {size_t(260), size_t(261)})
    {
        // The entry names a motion that does not exist. Generic reading works around that, so the
        // length of the name alone decides whether the file reads.
        const Bytes entries = Le32(1) + Str(std::string(length, 'q')) + Le32(3) + Le32(0);
        try
        {
            ReadFile(Blueprint(Fold("ACTR", 1, "", ActionChunk("a", entries))), AnimTreeLoadGeneric::Read, &ok);
            // Reached just when nothing was thrown, so it fails if the 261 character name gets
            // through; the handler checks the opposite case.
            EXPECT_EQ(length, 260u);
        }
        catch (const ByteStream::Exception& e)
        {
            EXPECT_EQ(length, 261u);
            EXPECT_STREQ(e.what(), "String buffer overrun!");
        }
    }
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(EventBlueprintTest, SecondMotionFindsThePlaceholderAndTwoAnimationsAreListed)
{
    // Builds a motion chunk from its animation part, count included, and a fixed rest without
    // events or modifier.
    const auto mton = [](const Bytes& anims)
    { return anims + Le32(0) + B({1}) + Le32(0) + Le32(1) + Floats({0, 0, 0, 0, 0, 0, 0, 0, 0}) + B({0, 0, 0}); };
    // "a" plays "ghost" alone; "b" plays "ghost" and "anim0", so it both repeats the missing name
    // and has two animations.
    const Bytes tree = Fold("MTRE", 3, "",
                            Data("MTON", 4, "a", mton(Le32(1) + Str("ghost"))) +
                                Data("MTON", 4, "b", mton(Le32(2) + Str("ghost") + Str("anim0"))));
    ChannelCapture channels;
    bool ok = false;
    auto model = ReadFile(Blueprint(tree), AnimTreeLoadGeneric::Read, &ok);
    ASSERT_TRUE(ok);
    u32 missing = 0;
    std::vector<std::string> listed;
    // Missing animations are counted over all channels, while the listing is taken from 'MTAN'
    // alone and keeps its order.
    for (const CapturedMessage& message : channels.Messages())
        for (const std::string& line : message.lines)
        {
            missing += line.find("Animation 'ghost' referenced in motion") != std::string::npos;
            if (message.channel == 'MTAN')
                listed.push_back(line);
        }
    // The name is missing twice but reported once, because by the time "b" is read the placeholder
    // made for "a" answers to "ghost".
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(listed, (std::vector<std::string>{"'units/tank': Motion 'b' has more than one animation:",
                                                "'units/tank': Animation: ghost", "'units/tank': Animation: anim0"}));
    const MotionList& motions = *model->GetMotionList();
    // Both motions share one node, so the placeholder is found again and not made twice.
    EXPECT_EQ(motions.GetMotionConst(0)->GetAnimNode(0), motions.GetMotionConst(1)->GetAnimNode(0));
    EXPECT_EQ(model->GetCameraCount(), 0u);
}
