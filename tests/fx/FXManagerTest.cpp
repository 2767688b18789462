/*
 * Runs the effect manager against small Lua effect scripts that the tests write themselves, and
 * judges it by handles, counters and captured messages. The usual path is to write a script, look
 * up its type by name or create an object from it, change that object through its handle and read
 * the state back. Kill alone is not relied on to finish an object: the tests call Update before
 * they expect its handle to be dead. Captures of asserts or 'ART' messages are declared ahead of
 * the calls they judge.
 */
#include "FXTestFixture.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstring>

using fxtest::Fixture;
using fxtest::TestType;

namespace
{
// The property list is empty, so objects made from this script show the defaults that later tests
// compare against, such as scale 1 and length 1.
const char* k_Plain = "fx = { style = 'STYLE_RING', properties = { } }";
}

class FXManagerTest : public Fixture
{
};

TEST_F(FXManagerTest, TypeNamesLookUpWithoutRegardToCase)
{
    WriteFx("spark", k_Plain);
    FXManager::Type* a = M().FindType("SpArK");
    FXManager::Type* b = M().FindType("spark");
    ASSERT_NE(a, nullptr);
    // Both spellings must yield the same pointer, and the count of 1 below shows that the second
    // lookup added no further type.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->GetName(), "spark");
    u32 stats[13];
    M().GetStats(stats);
    EXPECT_EQ(stats[0], 1u);
}

TEST_F(FXManagerTest, DetailRangeDecidesWhetherAnObjectIsCreated)
{
    WriteFx("fine",
            "fx = { style = 'STYLE_RING', properties = { { name = 'Detail_From', type = 'VARTYPE_FLOAT', "
            "value = 0.5 } } }");
    // The script sets Detail_From to 0.5, so a detail of 0.4 refuses the object and 0.6 lets it
    // through.
    M().SetDetail(0.4f);
    FXHandle h;
    M().Create(h, "fine", nullptr, 2);
    EXPECT_EQ(h, FXManager::InvalidHandle);
    // A refused creation must not use up a handle block either.
    EXPECT_EQ(M().GetMemory().GetBlocksTaken(), 0u);
    M().SetDetail(0.6f);
    M().Create(h, "fine", nullptr, 2);
    EXPECT_NE(h, FXManager::InvalidHandle);
    // Detail is held within 0 to 1: 1.7 reads back as 1 and -1 as 0.
    M().SetDetail(1.7f);
    EXPECT_EQ(M().GetDetail(), 1.0f);
    M().SetDetail(-1.0f);
    EXPECT_EQ(M().GetDetail(), 0.0f);
}

TEST_F(FXManagerTest, DestroyingAParentRemovesItsChildrenAndKeepsTheCacheDense)
{
    WriteFx("p", k_Plain);
    FXManager::Type* type = M().FindType("p");
    // One object is created before the family and one after it, so the removal opens a gap in the
    // middle and both neighbours have to survive it.
    FXHandle other, parent;
    M().Create(other, "p", nullptr, 0);
    M().Create(parent, "p", nullptr, 0);
    FXHandle children[3];
    for (FXHandle& c : children)
        M().CreateChild(c, type, nullptr, parent, 0.0f);
    FXHandle last;
    M().Create(last, "p", nullptr, 0);
    std::vector<FXHandle> listed;
    M().GetChildren(parent, listed);
    // Vector equality depends on order, so the children must be listed in the order they were
    // created.
    EXPECT_EQ(listed, std::vector<FXHandle>(children, children + 3));
    EXPECT_EQ(M().GetParent(children[1]), parent);
    M().Kill(parent);
    M().Update(0.0f); // the children finish first, the parent with them
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(parent));
    for (const FXHandle& c : children)
        EXPECT_TRUE(M().IsDead(c));
    // Six objects were created; the parent and its three children go, which leaves 2. The blocks
    // in use must agree with that count.
    EXPECT_EQ(M().GetObjectCount(), 2u);
    EXPECT_EQ(M().GetMemory().GetBlocksInUse(), 2u);
    EXPECT_FALSE(M().IsDead(other));
    EXPECT_FALSE(M().IsDead(last));
}

TEST_F(FXManagerTest, StaleHandlesAreIgnoredByEveryOperation)
{
    WriteFx("p", k_Plain);
    FXHandle h;
    M().Create(h, "p", nullptr, 0);
    M().Kill(h);
    M().Update(0.0f);
    ASSERT_TRUE(M().IsDead(h));
    // Declared once the object is dead, so the zero count at the end covers just the calls on
    // stale handles, which must stay silent.
    test::AssertCapture asserts;
    M().SetTransform(h, Math::Matrix43f::Identity());
    M().SetScale(h, 3.0f);
    M().SetVisible(h, false);
    M().Stop(h);
    Math::Matrix43f out;
    // Getters answer a dead handle with a neutral value: false, 0, nullptr or InvalidHandle.
    EXPECT_FALSE(M().GetTransform(h, &out));
    EXPECT_EQ(M().GetScale(h), 0.0f);
    EXPECT_EQ(M().GetObject(h), nullptr);
    EXPECT_EQ(M().GetParent(h), FXManager::InvalidHandle);
    EXPECT_TRUE(M().IsDead(FXManager::InvalidHandle));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FXManagerTest, ObjectBaseSettersClampAsDocumented)
{
    WriteFx("p", k_Plain);
    FXHandle h;
    M().Create(h, "p", nullptr, 0);
    M().SetScale(h, -2.0f);
    EXPECT_EQ(M().GetScale(h), 0.0f);
    M().SetLength(h, -1.0f);
    EXPECT_EQ(M().GetLength(h), 0.0f);
    FXManager::Object* o = M().GetObject(h);
    o->SetCullRadius(0.0f);
    EXPECT_FLOAT_EQ(o->GetCullRadius(), 0.1f);
    // The cull radius never reads back below Radius2 here: with Radius2 at 5, a request for 1
    // gives 5.
    M().SetRadius2(h, 5.0f);
    o->SetCullRadius(1.0f);
    EXPECT_FLOAT_EQ(o->GetCullRadius(), 5.0f);
    Math::Matrix43f m = Math::Matrix43f::MakeTranslation(Math::Vector3f(1, 2, 3));
    M().SetTransform(h, m);
    Math::Matrix43f back;
    EXPECT_TRUE(M().GetTransform(h, &back));
    EXPECT_EQ(back.GetTranslation(), Math::Vector3f(1, 2, 3));
}

TEST_F(FXManagerTest, SetVisibleReachesTheObjectOnlyOnChange)
{
    WriteFx("p", k_Plain);
    FXHandle h, child;
    M().Create(h, "p", nullptr, 0);
    M().CreateChild(child, M().FindType("p"), nullptr, h, 0.0f);
    M().SetVisible(h, false);
    // The repeated value must stop at the manager, so the counts below remain 1. The child is
    // never addressed directly; the change reaches it through its parent.
    M().SetVisible(h, false);
    EXPECT_EQ(Obj(h)->m_visibleCalls, 1);
    EXPECT_EQ(Obj(child)->m_visibleCalls, 1);
    EXPECT_FALSE(Obj(child)->IsVisible());
}

TEST_F(FXManagerTest, TypeNamesAreLowerCaseAndParentsCountTheirChildrensReferences)
{
    TestType* parent = new TestType("Parent", nullptr, 1);
    TestType* child = new TestType("CHILD", parent, 1);
    EXPECT_STREQ(child->GetName(), "child");
    child->Rename("MiXed");
    EXPECT_STREQ(child->GetName(), "mixed");
    // A reference on the child also counts on its parent, whose count goes from 0 to 1 and back to
    // 0 on Release.
    child->AddRef();
    EXPECT_EQ(parent->GetRefCount(), 1);
    child->Release();
    EXPECT_EQ(parent->GetRefCount(), 0);
    // The child goes first because it was built with a pointer to the parent.
    delete child;
    delete parent;
}

TEST_F(FXManagerTest, MissingTypeIsReplacedByTheDefaultTypeUnderItsOwnName)
{
    WriteFx("badfx", k_Plain);
    test::ChannelCapture art('ART');
    // The second argument is text that must turn up in the message, so a missing type can be
    // traced to whoever asked for it.
    FXManager::Type* t = M().FindType("nothere", "event 7");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetName(), "nothere");
    EXPECT_TRUE(art.Contains("FX -- type (nothere) not found. Replacing it with default FX (badfx)."));
    EXPECT_TRUE(art.Contains("event 7"));
}

TEST_F(FXManagerTest, WithoutTheDefaultTypeCreateYieldsTheInvalidHandle)
{
    // No badfx script is written in this test, so the fallback fails as well and creation has
    // nothing to use.
    test::ChannelCapture art('ART');
    FXHandle h;
    M().Create(h, "nothere", nullptr, 2);
    EXPECT_EQ(h, FXManager::InvalidHandle);
    EXPECT_TRUE(art.Contains("FX -- Missing bad fx 'badfx'"));
}

TEST_F(FXManagerTest, NamesThatCannotBeEffectFilePathsAreRefusedWithAMessage)
{
    // With the default type present, a nullptr below proves that a refused name gets no
    // replacement, unlike a name that is merely missing.
    WriteFx("badfx", k_Plain);
    m_folder.Write("outside.lua", k_Plain);
    for (const std::string& name : {std::string(400, 'a'), std::string("../../outside"),
                                    std::string("a/../../x"), std::string("DATA:x"), std::string("/abs"),
                                    std::string("\\abs"), std::string("a\\b..\\c"), std::string("a..")})
    {
        test::ChannelCapture art('ART');
        EXPECT_EQ(M().FindType(name.c_str()), nullptr) << name;
        EXPECT_TRUE(art.Contains("cannot name an effect file; refused.")) << name;
        EXPECT_FALSE(art.Contains("Replacing it")) << name;
    }
    // A sub-effect named so is refused the same way, without the stand-in.
    WriteFx("escape", "fx = { style = 'STYLE_RING', properties = { { name = 'Sub', type = 'VARTYPE_STRING', "
                      "value = '../../../outside' } } }");
    test::ChannelCapture art('ART');
    TestType* t = static_cast<TestType*>(M().FindType("escape"));
    ASSERT_NE(t, nullptr);
    // Only the sub-effect is refused; the type that names it still loads.
    EXPECT_EQ(t->m_sub.get(), nullptr);
    EXPECT_TRUE(art.Contains("cannot name an effect file; refused."));
    // Two dots inside a path segment are fine, whereas a segment that ends in them, as in 'a..',
    // is refused.
    EXPECT_TRUE(FXManager::IsUsableTypeName("fire/sparks..big"));
}

TEST_F(FXManagerTest, EffectFileNamesKeepAnExistingExtension)
{
    char out[260];
    FXManager::SetFolder("DATA:ART/FX/");
    EXPECT_TRUE(FXManager::MakeEffectFileName(out, "blood_spray"));
    EXPECT_STREQ(out, "DATA:ART/FX/blood_spray.lua");
    EXPECT_TRUE(FXManager::MakeEffectFileName(out, "Fire.LUA"));
    EXPECT_STREQ(out, "DATA:ART/FX/Fire.LUA");
    // The folder takes 12 characters, the name 250 and '.lua' 4, so 266 cannot fit in 260. On
    // failure the buffer must hold an empty string rather than a cut path.
    const std::string tooLong(250, 'x');
    EXPECT_FALSE(FXManager::MakeEffectFileName(out, tooLong.c_str()));
    EXPECT_STREQ(out, "");
}

TEST(FXManagerDisabled, AnswersEveryLookupWithNothing)
{
    // Plain TEST has no fixture, so this test creates and destroys the instance itself.
    FXManager::CreateInstance(true, false);
    FXHandle h;
    FXManager::Instance()->Create(h, "anything", nullptr, 2);
    EXPECT_EQ(h, FXManager::InvalidHandle);
    EXPECT_EQ(FXManager::Instance()->FindType("anything"), nullptr);
    FXManager::DestroyInstance();
    EXPECT_EQ(FXManager::Instance(), nullptr);
}

TEST_F(FXManagerTest, NumbersThatAreNotFiniteDoNotReachAnEffect)
{
    WriteFx("still", k_Plain);
    FXHandle h;
    M().Create(h, "still", nullptr, 2);
    Math::Matrix43f placed = Math::Matrix43f::Identity();
    // A position other than zero makes a kept transform distinguishable from a reset one.
    placed.row[3] = Math::Vector3f(1, 2, 3);
    M().SetTransform(h, placed);
    test::AssertCapture asserts;
    const float nan = std::nanf(""), inf = INFINITY;
    for (float bad : {nan, inf, -inf})
    {
        // Position and axis are spoiled in separate copies, so each must be rejected by itself.
        Math::Matrix43f m = placed;
        m.row[3].y = bad;
        M().SetTransform(h, m);
        m = placed;
        m.row[1].x = bad;
        M().SetTransform(h, m);
        M().SetVelocity(h, Math::Vector3f(bad, 0, 0));
        M().SetScale(h, bad);
        M().SetLength(h, bad);
        M().SetRadius2(h, bad);
    }
    // Finite but negative, and it too must leave Radius2 at 0.1.
    M().SetRadius2(h, -1.0f);
    Math::Matrix43f got;
    ASSERT_TRUE(M().GetTransform(h, &got));
    // A byte comparison shows that no part of a rejected matrix was taken over.
    EXPECT_EQ(memcmp(&got, &placed, sizeof got), 0);
    const FXManager::Object* o = M().GetObject(h);
    EXPECT_EQ(o->GetVelocity(), Math::Vector3f(0, 0, 0));
    EXPECT_EQ(o->GetScale(), 1.0f);
    EXPECT_EQ(o->GetLength(), 1.0f);
    EXPECT_EQ(o->GetRadius2(), 0.1f);
    EXPECT_EQ(asserts.Count(), 0u);
}
