// The exporter library as the host discovers and loads it.
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/DODOvozud.h"
#include "max/HostUI.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// Gives distinct non-null handles, such as 0x1001 for 1, which the tests only pass in and compare.
HINSTANCE FakeModule(int n)
{
    return reinterpret_cast<HINSTANCE>(uintptr_t(0x1000 + n));
}
} // namespace

TEST(ExporterPlugin, DescribesOneSceneExporterClass)
{
    EXPECT_EQ(LibNumberClasses(), 1);
    // Index 1 is the first past the count, and -1 shows that a negative index also yields null.
    for (int i : {1, 2, 100, -1})
        EXPECT_EQ(LibClassDesc(i), nullptr) << i;
    ClassDesc* desc = LibClassDesc(0);
    ASSERT_NE(desc, nullptr);
    // This has to run before HInstance() is compared below, as it stores the handle the descriptor
    // reports.
    ExporterLibMain(FakeModule(1), DLL_PROCESS_ATTACH, nullptr);
    EXPECT_EQ(desc->IsPublic(), 1);
    EXPECT_STREQ(desc->ClassName(), "Ember Siege Exporter");
    EXPECT_STREQ(desc->Category(), "Scene Exporter");
    EXPECT_EQ(desc->SuperClassID(), SuperClass::SceneExport);
    EXPECT_EQ(desc->ClassID(), Class_ID(0x43F317C7, 0x24937085));
    EXPECT_STREQ(desc->InternalName(), "DODOvozud");
    EXPECT_EQ(desc->HInstance(), FakeModule(1));
    EXPECT_EQ(LibVersion(), 0x23281500u);

    // The object from Create() belongs to the caller, so the unique_ptr deletes it.
    std::unique_ptr<SceneExport> exporter(static_cast<SceneExport*>(desc->Create()));
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->ExtCount(), 1);
    EXPECT_STREQ(exporter->Ext(0), "SGM");
    // An index past ExtCount() gives an empty string, not null.
    EXPECT_STREQ(exporter->Ext(1), "");
    EXPECT_EQ(exporter->Version(), 2u);
    EXPECT_STREQ(exporter->LongDesc(), "Ember Siege Exporter");
    EXPECT_STREQ(exporter->OtherMessage1(), "");
}

TEST(ExporterPlugin, EntryStoresTheHandleEveryTimeButPreparesControlsOnce)
{
    // This call makes sure the controls are already prepared, so the counts read next are a
    // baseline that holds whichever tests ran earlier in the process.
    ExporterLibMain(FakeModule(2), DLL_PROCESS_ATTACH, nullptr);
    const int custom = HostUI::CustomControlsInitCount();
    const int common = HostUI::CommonControlsInitCount();
    EXPECT_EQ(ExporterLibMain(FakeModule(3), 2, nullptr), TRUE);
    // Each call overwrites the stored handle whatever its reason, so the last one, FakeModule(4),
    // is what remains.
    EXPECT_EQ(ExporterLibMain(FakeModule(4), 3, nullptr), TRUE);
    EXPECT_EQ(GetModuleInstance(), FakeModule(4));
    EXPECT_EQ(HostUI::CustomControlsInitCount(), custom);
    EXPECT_EQ(HostUI::CommonControlsInitCount(), common);
}

TEST(ExporterPlugin, StringsShareOneBufferAndUnknownIdsAreNull)
{
    ExporterLibMain(FakeModule(1), DLL_PROCESS_ATTACH, nullptr);
    const char* first = GetString(IDS_CLASS_NAME);
    const char* second = GetString(IDS_CATEGORY);
    EXPECT_EQ(first, second);
    // The second call has overwritten the text behind the first pointer, so a caller that needs
    // two strings at once must copy the first.
    EXPECT_STREQ(first, "Scene Exporter");
    for (int id : {0, 9, -3})
        EXPECT_EQ(GetString(id), nullptr) << id;
    EXPECT_STREQ(GetString(1), "Ember Siege Exporter for 3DS MAX");
    ASSERT_NE(LibDescription(), nullptr);
    // rfind with position 0 tests for a prefix only, leaving the rest of the description free to
    // change.
    EXPECT_EQ(std::string(LibDescription()).rfind("Ember Siege Exporter", 0), 0u);
}

TEST(ExporterPlugin, TheHostFindsTheLinkedExporterForSgmFiles)
{
    // Nothing here registers the exporter: LoadAll() must find it by itself, and the count of one
    // below would also fail if it were listed twice.
    PluginHost host;
    host.LoadAll();
    EXPECT_TRUE(host.Notes().empty());
    const std::vector<ClassDesc*> exporters = host.ClassesOf(SuperClass::SceneExport);
    ASSERT_EQ(exporters.size(), 1u);
    EXPECT_STREQ(exporters[0]->InternalName(), "DODOvozud");
}
