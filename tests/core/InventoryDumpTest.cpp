/*
 * Checks the two listings a warehouse gives of its entries, plain dump records and rows built by
 * the type's policy, and the report of references still held at shutdown. Sample and SampleType
 * supply a minimal asset type, whose entries get in through Ref::Attach. The listing tests use a
 * warehouse that the fixture starts and stops. Leak tracking is a process-wide switch set when the
 * warehouse starts, so tests that need it run in a child process and pass their result back as the
 * exit code, while the last test relies on the switch being off.
 */
#include "core/InventoryDump.h"

#include "core/Inventory.h"
#include "core/RunOptionHook.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct Sample : Inv::NamedResource
{
};

class SampleRow : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    // A value by which the test can tell that Enumerate got its rows from SampleType::AddDumpItem.
    u32 GetKind() const override { return 42; }
};

// Load and CreateDefault give null, so a Sample enters the warehouse only when a test attaches
// one.
class SampleType : public Inv::ResourceTypeInfo
{
public:
    const char* GetTypeName() override { return m_name.c_str(); }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name, const char* frameName,
                     u32 refCount) override
    {
        info.AddItem(new SampleRow(name, refCount, 0, frameName));
    }
    // Changeable, so that a test can try an overlong type name. The policy object is shared by the
    // whole file, so the old name has to be put back.
    std::string m_name = "Sample";
};

SampleType s_sampleType;

class InventoryDumpTest : public ::testing::Test
{
protected:
    void SetUp() override { Inv::Warehouse::Initialize(); }
    void TearDown() override { Inv::Warehouse::Shutdown(); }
};
} // namespace

// Ties Sample to its policy object. A specialization has to be declared before the first use that
// would instantiate the general template, so it stands ahead of the tests.
template <> struct Inventory::ResourceType<Sample>
{
    static Inv::ResourceTypeInfo* Info() { return &s_sampleType; }
};

TEST_F(InventoryDumpTest, EmptyWarehouseDumpsNothing)
{
    // Begins with three elements, so an empty result shows that DumpInfo replaces the contents
    // instead of appending to them.
    std::vector<Inv::TypeDump> dump(3);
    Inv::Warehouse::Instance()->DumpInfo(dump);
    EXPECT_TRUE(dump.empty());
    Inv::DebugToolDumpInfo info;
    Inv::Warehouse::Instance()->Enumerate(info);
    EXPECT_TRUE(info.GetItems().empty());
}

TEST_F(InventoryDumpTest, DumpsListEveryEntryWithCountAndFrame)
{
    auto add = [](const std::string& name)
    {
        Sample* sample = new Sample;
        sample->SetName(name.c_str());
        Inventory::Ref<Sample> ref;
        // Registers the sample in the current frame under the name it has now, and makes this
        // handle its first reference.
        ref.Attach(sample);
        return ref;
    };
    Inventory::Ref<Sample> a = add("Sounds\\Boom.wav");
    Inventory::Ref<Sample> aAgain = a;
    Inv::Warehouse::Instance()->PushFrame("Mission01");
    Inventory::Ref<Sample> b = add(std::string(300, 'q'));
    Inv::Warehouse::Instance()->PopFrame();
    // Drops the sole reference. The entry stays registered and must still be listed, with a count
    // of 0.
    b.Reset();

    std::vector<Inv::TypeDump> dump;
    Inv::Warehouse::Instance()->DumpInfo(dump);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_STREQ(dump[0].typeName, "Sample");
    ASSERT_EQ(dump[0].items.size(), 2u);
    const Inv::ItemDump* boom = nullptr;
    const Inv::ItemDump* longName = nullptr;
    // Makes no assumption about the order of the items: the one with the known name goes to boom,
    // the other to longName. "Sounds\\Boom.wav" was registered as "sounds/boom".
    for (const Inv::ItemDump& item : dump[0].items)
        (strcmp(item.name, "sounds/boom") == 0 ? boom : longName) = &item;
    ASSERT_NE(boom, nullptr);
    ASSERT_NE(longName, nullptr);
    EXPECT_EQ(boom->refCount, 2u);
    EXPECT_EQ(boom->frameIndex, 0u);
    EXPECT_STREQ(boom->frameName, "_ROOT_FRAME_");
    EXPECT_EQ(strlen(longName->name), 255u);
    EXPECT_EQ(longName->refCount, 0u);
    // The frame was popped before the dump, but an entry keeps the frame in which it was
    // registered.
    EXPECT_EQ(longName->frameIndex, 1u);
    EXPECT_STREQ(longName->frameName, "Mission01");

    Inv::DebugToolDumpInfo info;
    Inv::Warehouse::Instance()->Enumerate(info);
    ASSERT_EQ(info.GetItems().size(), 2u);
    EXPECT_EQ(info.GetItems()[0]->GetKind(), 42u);
    EXPECT_EQ(info.GetItems()[0]->GetName(), dump[0].items[0].name);
}

TEST_F(InventoryDumpTest, TypeNamesAreCutToTheField)
{
    s_sampleType.m_name = std::string(300, 't');
    Sample* sample = new Sample;
    sample->SetName("x");
    Inventory::Ref<Sample> ref;
    ref.Attach(sample);
    std::vector<Inv::TypeDump> dump;
    Inv::Warehouse::Instance()->DumpInfo(dump);
    // Restored ahead of the checks, because a failing ASSERT leaves the function at once. The dump
    // is read after this change, so it must hold its own copy of the name.
    s_sampleType.m_name = "Sample";
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(strlen(dump[0].typeName), 255u);
}

namespace
{
std::vector<std::string> s_rows;
bool CollectRow(const char* row)
{
    // Copies the row, so the pointer need not stay valid after the call.
    s_rows.push_back(row);
    return true;
}

// Runs the body in a child process with leak tracking on; the child's exit code is the body's.
int InChildWithLeakTracking(int (*body)())
{
    // Has to be installed before Initialize, which is when the "invleaks" option switches tracking
    // on.
    SetRunOptionQuery([](const char* name) { return strcmp(name, "invleaks") == 0; });
    Inv::Warehouse::Initialize();
    Inv::SetLeakRowSink(&CollectRow);
    s_rows.clear();
    return body();
}
} // namespace

TEST(InventoryLeaks, UnreleasedReferencesWriteOneRowEachAtShutdown)
{
    // The exit codes tell which check failed: 2 for the tracked count, 3 for the number of rows, 4
    // for their text and 5 for rows written late.
    EXPECT_EXIT(
        {
            const int code = InChildWithLeakTracking(
                []
                {
                    Sample* sample = new Sample;
                    sample->SetName("Leaky");
                    // On the heap, so that the handles outlive Shutdown and can be deleted after
                    // it.
                    auto* first = new Inventory::Ref<Sample>;
                    first->Attach(sample);
                    auto* second = new Inventory::Ref<Sample>(*first);
                    // Three references are made and this one is given back, so two stay tracked
                    // and two rows are expected.
                    Inventory::Ref<Sample> released(*first);
                    released.Reset();
                    if (first->GetResource()->GetTrackedCount() != 2)
                        return 2;
                    Inv::Warehouse::Shutdown();
                    if (s_rows.size() != 2)
                        return 3;
                    for (const std::string& row : s_rows)
                        if (row.rfind("leaky, ", 0) != 0 || row.find(" : Line ") == std::string::npos)
                            return 4;
                    // Released after the warehouse went: the rows are not written again.
                    delete second;
                    delete first;
                    return s_rows.size() == 2 ? 0 : 5;
                });
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InventoryLeaks, WithoutALeakFileEachLeakIsTracedNeverTrapped)
{
    EXPECT_EXIT(
        {
            const int code = InChildWithLeakTracking(
                []
                {
                    // Takes away the sink that the helper installed, so the leak has to appear in
                    // the debug output.
                    Inv::SetLeakRowSink(nullptr);
                    Sample* sample = new Sample;
                    sample->SetName("Dropped");
                    auto* held = new Inventory::Ref<Sample>;
                    held->Attach(sample);
                    test::AssertCapture asserts;
                    test::TrapCounter traps;
                    test::DebugOutputCapture output;
                    Inv::Warehouse::Shutdown();
                    const bool traced = output.Contains("dropped, ");
                    // A leak is reported but must not stop the program, so neither an assertion
                    // nor a trap may be seen.
                    const bool quiet = asserts.Count() == 0 && traps.Count() == 0;
                    delete held;
                    return traced && quiet ? 0 : 1;
                });
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InventoryLeaks, ReleasingThroughAnotherOwnerIsAnAssertion)
{
    EXPECT_EXIT(
        {
            const int code = InChildWithLeakTracking(
                []
                {
                    Inv::Resource* resource = new Inv::Resource;
                    // Only the addresses matter: they stand for two different owners.
                    int a = 0, b = 0;
                    resource->AddRef(&a);
                    test::AssertCapture asserts;
                    // No reference was taken for b. The call asserts, still lowers the count from
                    // 1 to 0, and leaves the record of a in place, so the tracked count stays at
                    // 1.
                    resource->Release(&b);
                    const bool sawBreak = asserts.Saw("dbBreak");
                    const bool decremented = resource->GetRefCount() == 0;
                    const bool kept = resource->GetTrackedCount() == 1;
                    delete resource;
                    Inv::Warehouse::Shutdown();
                    return sawBreak && decremented && kept && s_rows.empty() ? 0 : 1;
                });
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InventoryLeaks, WithoutTrackingADeletedEntryStillHeldIsAnAssertion)
{
    // Holds only while no test has switched tracking on in this process, which is why the others
    // do so in a child.
    ASSERT_FALSE(Inv::Warehouse::IsLeakTrackingEnabled());
    s_rows.clear();
    Inv::SetLeakRowSink(&CollectRow);
    Inv::Resource* resource = new Inv::Resource;
    int owner = 0;
    resource->AddRef(&owner);
    // The reference is counted, but no record of its owner is kept.
    EXPECT_EQ(resource->GetTrackedCount(), 0u);
    test::AssertCapture asserts;
    // The count is still 1 here. The assertion reports the reference, and no row is written.
    delete resource;
    EXPECT_TRUE(asserts.Saw("m_RefCount == 0"));
    EXPECT_TRUE(s_rows.empty());
    // The sink belongs to the process and not to this test, so it is taken out again.
    Inv::SetLeakRowSink(nullptr);
}
