/*
 * Plays a small plug-in library against PluginHost. The host calls the library's entry function,
 * asks for its classes and descriptors, then picks an exporter by file extension, creates it
 * through its descriptor and runs DoExport. The library's functions record what happened in
 * file-level variables that persist between tests, so a test compares them with a value taken
 * beforehand or with one its own run sets. TestEntry must have run before DoExport, because it
 * supplies the module handle that the dialog is opened with.
 */
#include "max/Plugin.h"
#include "max/MaxScript.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A small exporter plug-in: it shows an options dialog, writes to the listener, and fails when
// the scene has no nodes.
int s_attached = 0;
int s_detached = 0;
HINSTANCE s_module = nullptr;
// Set before the dialog opens, so a cancelled export records its name too.
std::string s_exportedName;
// Counts the exporters alive now, not those ever made: the constructor adds one and the destructor
// takes it away.
int s_exporterObjects = 0;

class TestExporter : public SceneExport
{
public:
    TestExporter() { ++s_exporterObjects; }
    ~TestExporter() override { --s_exporterObjects; }
    int ExtCount() override { return 2; }
    // The host matches these without regard to case: "model.ts2" is found through the second
    // entry, "TS2".
    const char* Ext(int n) override { return n == 0 ? "TST" : (n == 1 ? "TS2" : ""); }
    const char* LongDesc() override { return "Test Exporter"; }
    const char* ShortDesc() override { return "Test"; }
    const char* AuthorName() override { return "Tests"; }
    const char* CopyrightMessage() override { return ""; }
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 2; }
    void ShowAbout(HWND) override {}
    // Cancelling returns TRUE, so the host reports success although no listener line is written.
    // After OK, the result depends on the scene having at least one top-level node.
    int DoExport(const char* name, ExpInterface* ei, Interface* ip, BOOL suppressPrompts,
                 u32 options) override
    {
        EXPECT_NE(ei, nullptr);
        EXPECT_FALSE(suppressPrompts);
        EXPECT_EQ(options, 0u);
        EXPECT_EQ(GetCOREInterface(), ip);
        s_exportedName = name;
        const intptr_t answer = HostUI::ModalDialog(s_module, 103, ip->GetMAXHWnd(), Proc, 0);
        if (answer == 0)
            return TRUE; // cancelled
        mprintf("exported %d nodes\n", ip->GetRootNode()->NumberOfChildren());
        return ip->GetRootNode()->NumberOfChildren() > 0;
    }

private:
    // Any command closes the dialog: OK ends it with 1 and every other button with 0, which is the
    // answer DoExport receives from ModalDialog.
    static intptr_t Proc(HWND dialog, u32 message, uintptr_t wParam, intptr_t)
    {
        if (message == HostUI::MsgCommand)
            HostUI::EndDialog(dialog, HostUI::CommandId(wParam) == HostUI::IdOk ? 1 : 0);
        return 1;
    }
};

class TestClassDesc : public ClassDesc2
{
public:
    int IsPublic() override { return 1; }
    // The caller takes ownership; RunSceneExport has to delete the object once the export is over.
    void* Create(BOOL) override { return new TestExporter; }
    const char* ClassName() override { return "Test Exporter"; }
    SClass_ID SuperClassID() override { return SuperClass::SceneExport; }
    Class_ID ClassID() override { return Class_ID(0x1111, 0x2222); }
    const char* Category() override { return "Scene Exporter"; }
    const char* InternalName() override { return "TestExp"; }
    HINSTANCE HInstance() override { return s_module; }
};

TestClassDesc s_desc;

// The module handle is stored on every call, whatever the reason, while the counters separate
// loading from unloading.
BOOL TestEntry(HINSTANCE module, u32 reason, void*)
{
    s_module = module;
    if (reason == DLL_PROCESS_ATTACH)
        ++s_attached;
    else if (reason == DLL_PROCESS_DETACH)
        ++s_detached;
    return TRUE;
}
const char* TestDescription()
{
    return "Test exporter library";
}
int TestNumberClasses()
{
    return 2;
} // class 1 has no descriptor
// Gives null for class 1 although the count says 2, so the host must cope with a gap and note it.
ClassDesc* TestClassDescAt(int i)
{
    return i == 0 ? &s_desc : nullptr;
}
u32 TestVersion()
{
    return VERSION_3DSMAX;
}
u32 OldVersion()
{
    return (8000u << 16) | (20u << 8);
}

const PluginLibrary kTestLibrary{"test.dle",        TestEntry,       TestDescription,
                                 TestNumberClasses, TestClassDescAt, TestVersion};
// Adds the library to the registered list during static initialisation. It has to stay below
// kTestLibrary, since statics in one file are initialised from top to bottom.
PluginRegistrar s_registrar(kTestLibrary);
} // namespace

TEST(PluginHost, DiscoversClassesAsTheHostLoadsLibraries)
{
    ASSERT_FALSE(RegisteredPluginLibraries().empty());
    EXPECT_STREQ(RegisteredPluginLibraries().back().fileName, "test.dle");
    // Other tests load the library as well, so only the change in these counters means anything.
    const int attached = s_attached, detached = s_detached;
    {
        PluginHost host({kTestLibrary});
        host.LoadAll();
        host.LoadAll(); // loads once
        EXPECT_EQ(s_attached, attached + 1);
        EXPECT_NE(s_module, nullptr);
        ASSERT_EQ(host.Classes().size(), 1u);
        EXPECT_EQ(host.Classes()[0].desc, &s_desc);
        EXPECT_EQ(host.Classes()[0].module, s_module);
        EXPECT_EQ(host.ClassesOf(SuperClass::SceneExport).size(), 1u);
        EXPECT_TRUE(host.ClassesOf(SuperClass::Material).empty());
        EXPECT_EQ(host.LibraryDescription(0), "Test exporter library");
        ASSERT_EQ(host.Notes().size(), 1u);
        EXPECT_EQ(host.Notes()[0], "test.dle: class 1 has no descriptor");
    }
    // Leaving the block destroyed the host, which is what calls the entry function with the detach
    // reason.
    EXPECT_EQ(s_detached, detached + 1);
}

TEST(PluginHost, LeavesOutLibrariesOfAnotherSdk)
{
    // Both copies start from the working library and change one function each, so each refusal has
    // a single cause: the version for old, the null libClassDesc for broken.
    PluginLibrary old = kTestLibrary;
    old.fileName = "old.dle";
    old.libVersion = OldVersion;
    PluginLibrary broken = kTestLibrary;
    broken.fileName = "broken.dle";
    broken.libClassDesc = nullptr;
    PluginHost host({old, broken});
    host.LoadAll();
    EXPECT_TRUE(host.Classes().empty());
    ASSERT_EQ(host.Notes().size(), 2u);
    EXPECT_NE(host.Notes()[0].find("old.dle: built for another SDK"), std::string::npos);
    EXPECT_EQ(host.Notes()[1], "broken.dle: a discovery function is missing; not loaded");
}

TEST(PluginHost, RunsTheExporterOfTheFileExtension)
{
    Interface ip;
    ip.CreateObjectNode(nullptr, "node");
    PluginHost host({kTestLibrary});
    std::string error;
    ListenerCapture listener;
    // LoadAll was not called on this host, so RunSceneExport has to load the libraries itself. No
    // dialog answer is scripted either, and the listener line below shows that the dialog then
    // ends as if OK was pressed.
    EXPECT_EQ(host.RunSceneExport(ip, "/tmp/out/model.ts2", FALSE, error),
              PluginHost::ExportResult::Succeeded);
    EXPECT_EQ(s_exportedName, "/tmp/out/model.ts2");
    EXPECT_EQ(listener.Text(), "exported 1 nodes\n");
    EXPECT_EQ(s_exporterObjects, 0); // the exporter object is deleted after the export
    ASSERT_EQ(ip.GetUITranscript().dialogs.size(), 1u);
    EXPECT_EQ(ip.GetUITranscript().dialogs[0].dialogId, 103);

    // With Cancel scripted, DoExport returns before it looks at the nodes, so even the emptied
    // scene counts as a success.
    ip.GetUIScript().AnswerDialog(103, {{}, HostUI::IdCancel});
    ip.ResetScene();
    EXPECT_EQ(host.RunSceneExport(ip, "model.TST", FALSE, error), PluginHost::ExportResult::Succeeded);
    // Without the scripted answer the dialog ends with OK again, the empty scene is reached, and
    // DoExport returns 0, which the host reports as Failed.
    ip.GetUIScript().Clear();
    EXPECT_EQ(host.RunSceneExport(ip, "model.tst", FALSE, error), PluginHost::ExportResult::Failed);

    EXPECT_EQ(host.RunSceneExport(ip, "model.sgm", FALSE, error), PluginHost::ExportResult::NoExporter);
    EXPECT_EQ(error, "no exporter plug-in writes '.sgm' files");
    // The dot belongs to the folder, so ".tst/model" must not be taken for an extension.
    EXPECT_EQ(host.RunSceneExport(ip, "dir.tst/model", FALSE, error), PluginHost::ExportResult::NoExporter);
    EXPECT_EQ(error, "the file name 'dir.tst/model' has no extension");
}

TEST(PluginHost, WithoutExporterSaysSo)
{
    Interface ip;
    // test.dle is registered in this program, yet the host must use only the list it is given.
    // With no exporter at all, the message differs from the one for an unmatched extension.
    PluginHost host(std::vector<PluginLibrary>{});
    std::string error;
    EXPECT_EQ(host.RunSceneExport(ip, "model.sgm", FALSE, error), PluginHost::ExportResult::NoExporter);
    EXPECT_EQ(error, "no exporter plug-in is linked");
}
