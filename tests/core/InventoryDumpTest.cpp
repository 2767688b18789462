#include "core/InventoryDump.h"

#include "core/Inventory.h"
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
    u32 GetKind() const override { return 42; }
};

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

template <> struct Inventory::ResourceType<Sample>
{
    static Inv::ResourceTypeInfo* Info() { return &s_sampleType; }
};

TEST_F(InventoryDumpTest, EmptyWarehouseDumpsNothing)
{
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
        ref.Attach(sample);
        return ref;
    };
    Inventory::Ref<Sample> a = add("Sounds\\Boom.wav");
    Inventory::Ref<Sample> aAgain = a;
    Inv::Warehouse::Instance()->PushFrame("Mission01");
    Inventory::Ref<Sample> b = add(std::string(300, 'q'));
    Inv::Warehouse::Instance()->PopFrame();
    b.Reset();

    std::vector<Inv::TypeDump> dump;
    Inv::Warehouse::Instance()->DumpInfo(dump);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_STREQ(dump[0].typeName, "Sample");
    ASSERT_EQ(dump[0].items.size(), 2u);
    const Inv::ItemDump* boom = nullptr;
    const Inv::ItemDump* longName = nullptr;
    for (const Inv::ItemDump& item : dump[0].items)
        (strcmp(item.name, "sounds/boom") == 0 ? boom : longName) = &item;
    ASSERT_NE(boom, nullptr);
    ASSERT_NE(longName, nullptr);
    EXPECT_EQ(boom->refCount, 2u);
    EXPECT_EQ(boom->frameIndex, 0u);
    EXPECT_STREQ(boom->frameName, "_ROOT_FRAME_");
    EXPECT_EQ(strlen(longName->name), 255u);
    EXPECT_EQ(longName->refCount, 0u);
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
    s_sampleType.m_name = "Sample";
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(strlen(dump[0].typeName), 255u);
}
