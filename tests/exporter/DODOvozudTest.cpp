// The export driver run by the host: options, log, services, problem list and outcome.
#include "exporter/DODOvozud.h"
#include "ExportedModel.h"
#include "ExporterTestSupport.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/NameShown.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/SGMErrors.h"
#include "filesystem/FilePath.h"
#include "max/MaxScript.h"
#include "model/Anim.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"
#include "support/NotAFile.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace
{
struct DriverFixture : ::testing::Test
{
    test::TempFolder folder;
    Interface host;
    DODOvozud exporter;
    INode* box = nullptr;

    DriverFixture()
    {
        ExporterLibMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x1000)), DLL_PROCESS_ATTACH, nullptr);
        host.MakeCurrent();
        host.GetUITranscript().Clear();
        ClearListener();
        box = AddBox("Box");
    }

    INode* AddBox(const char* name)
    {
        auto* tri = host.Create<TriObject>();
        tri->mesh = test::MakeBox({1, 2, 4, 8, 16, 32});
        return host.CreateObjectNode(tri, name);
    }

    INode* AddBone(const char* name)
    {
        return host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Bone, "Bone"), name);
    }

    // Silent exports choose their options from the file name; interactive ones take the
    // dialog's defaults unless a test scripts it.
    int Export(const std::string& out, bool silent = false)
    {
        return exporter.DoExport(out.c_str(), nullptr, &host, silent);
    }

    std::vector<std::string> Problems()
    {
        std::vector<std::string> lines;
        for (const HostUI::ShownDialog& dialog : host.GetUITranscript().dialogs)
            if (auto it = dialog.listLines.find(SGMErrors::ListId); it != dialog.listLines.end())
                lines.insert(lines.end(), it->second.begin(), it->second.end());
        return lines;
    }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        for (const std::string& line : Problems())
            if (line.rfind("Error", 0) == 0)
                errors.push_back(line);
        return errors;
    }
};
} // namespace

TEST(ExportDriver, LogNameReplacesTheFileNamesExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/art.new/unit.sgm", "/art.new/unit.log"},
        {"C:\\art.new\\unit.sgm", "C:\\art.new\\unit.log"},
        {"/art.new/unit", "/art.new/unit.log"},
        {"unit.tar.sgm", "unit.tar.log"},
        {"unit", "unit.log"},
    };
    for (const auto& [name, log] : cases)
        EXPECT_EQ(DODOvozud::LogFileName(name), log) << name;
}

TEST_F(DriverFixture, SuccessWritesTheModelFileAndItsLogAndSaysTrue)
{
    const std::string out = folder.File("new/deeper/tank.sgm");
    EXPECT_EQ(Export(out), TRUE);
    EXPECT_TRUE(std::filesystem::exists(folder.File("new/deeper/tank.log")));
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    // The lists are empty again once the export is over.
    EXPECT_TRUE(exporter.m_MeshNodes.empty());
    EXPECT_TRUE(exporter.m_BoneNodes.empty());
    EXPECT_TRUE(exporter.m_Materials.empty());
    test::ExportedModel back(out);
    ASSERT_NE(back.model, nullptr);
    EXPECT_STREQ(back.model->GetName(), "tank");
    ASSERT_NE(back.model->GetMeshGroup(), nullptr);
    ASSERT_EQ(back.model->GetMeshGroup()->GetMeshCount(), 1u);
    EXPECT_EQ(back.model->GetMeshGroup()->GetMeshName(0), ra::MakeName("box"));
}

TEST_F(DriverFixture, SilentExportsPickMeshesForReferenceModelsAndKeysOtherwise)
{
    AddBone("Pelvis");
    std::filesystem::create_directories(folder.File("marine/REFERENCE"));
    const std::string reference = folder.File("marine/REFERENCE/REF.SGM");
    ASSERT_EQ(Export(reference, true), TRUE);
    {
        test::ExportedModel back(reference);
        ASSERT_NE(back.model, nullptr);
        EXPECT_STREQ(back.model->GetName(), "marine");
        EXPECT_NE(back.model->GetMeshGroup(), nullptr);
    }
    const std::string keys = folder.File("marine/walk.sgm");
    ASSERT_EQ(Export(keys, true), TRUE);
    test::ExportedModel back(keys);
    EXPECT_TRUE(!back.model || !back.model->GetMeshGroup());
}

TEST_F(DriverFixture, TheOptionsDialogSetsTheFlagsAndCancelWritesNothing)
{
    // The animation a file without meshes holds needs bones.
    AddBone("Pelvis");
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId,
                                    {{DODOvozud::IdExportMeshes, DODOvozud::IdXRefAsLocal}, 1});
    ASSERT_EQ(Export(folder.File("a.sgm")), TRUE);
    const HostUI::ShownDialog& shown = host.GetUITranscript().dialogs.at(0);
    EXPECT_EQ(shown.checks.at(DODOvozud::IdExportMeshes), HostUI::BstUnchecked);
    EXPECT_EQ(shown.checks.at(DODOvozud::IdXRefAsLocal), HostUI::BstChecked);
    EXPECT_EQ(shown.checks.at(DODOvozud::IdExportAnimKeys), HostUI::BstChecked);
    {
        // Without "Export Meshes" the file holds no mesh group.
        test::ExportedModel back(folder.File("a.sgm"));
        EXPECT_TRUE(!back.model || !back.model->GetMeshGroup());
    }

    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, HostUI::IdCancel});
    EXPECT_EQ(Export(folder.File("b.sgm")), TRUE);
    EXPECT_FALSE(std::filesystem::exists(folder.File("b.sgm")));
    EXPECT_EQ(sp::Interface::GetDevice(), nullptr);
    EXPECT_EQ(SGMErrors::InstanceOrNull(), nullptr);

    // Nothing was left behind: the next export starts every service again.
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, 1});
    EXPECT_EQ(Export(folder.File("c.sgm")), TRUE);
    EXPECT_TRUE(std::filesystem::exists(folder.File("c.sgm")));
}

TEST_F(DriverFixture, AnIgnoreShadersPropertyInAnyCaseTurnsShadersOff)
{
    ASSERT_EQ(Export(folder.File("a.sgm")), TRUE);
    EXPECT_EQ(ListenerText().find("IgnoreShaders"), std::string::npos);
    host.AddUserPropertyBool("iGnOrEsHaDeRs", false);
    ASSERT_EQ(Export(folder.File("b.sgm")), TRUE);
    EXPECT_NE(ListenerText().find("Exporter: IgnoreShaders property has turned off shaders!\n"),
              std::string::npos);
    // Without shaders the file is the smaller one.
    EXPECT_LT(std::filesystem::file_size(folder.File("b.sgm")),
              std::filesystem::file_size(folder.File("a.sgm")));
}

TEST_F(DriverFixture, WarningsAreShownButErrorsFailTheExport)
{
    // An XRef to a scene outside every pipeline project is named after its file, with a warning.
    host.CreateObjectNode(host.Create<XRefObject>("/elsewhere/Barrel.max", box->GetObjectRef()), "Barrel");
    EXPECT_EQ(Export(folder.File("a.sgm")), TRUE);
    const std::vector<std::string> warnings = Problems();
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_TRUE(std::any_of(
        warnings.begin(), warnings.end(),
        [](const std::string& line) {
            return line.rfind("Warning : Mesh 'Barrel' refers to a scene outside every pipeline project",
                              0) == 0;
        }))
        << ::testing::PrintToString(warnings);

    // A mesh linked to a bone that was removed from the skeleton is an error; the model is still
    // written.
    host.GetUITranscript().Clear();
    INode* pelvis = host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Bone, "Bone"), "Pelvis");
    INode* gone = host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Bone, "Bone"), "Gone");
    pelvis->AttachChild(gone);
    gone->SetUserPropBuffer("Remove\r\n");
    gone->AttachChild(AddBox("Shield"));
    EXPECT_EQ(Export(folder.File("b.sgm")), FALSE);
    EXPECT_TRUE(std::filesystem::exists(folder.File("b.sgm")));
    const std::vector<std::string> lines = Problems();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Error   : Mesh 'shield' assigned to invalid bone! (Removed from Skeleton?)"),
              lines.end());
}

TEST_F(DriverFixture, ASceneWithoutMeshesWritesNoFileAndFails)
{
    host.ResetScene();
    host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Bone, "Bone"), "Pelvis");
    EXPECT_EQ(Export(folder.File("a.sgm")), FALSE);
    EXPECT_FALSE(std::filesystem::exists(folder.File("a.sgm")));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Error   : No meshes to export!"});
}

// A skeleton and its animation need no mesh group: a scene of bones alone (motion capture) gives
// an animation file that the merge reads onto the reference model's skeleton.
TEST_F(DriverFixture, AnAnimationExportOfBonesWithoutMeshesWritesTheAnimation)
{
    host.ResetScene();
    host.SetAnimRange(Interval(0, 4 * host.GetTicksPerFrame()));
    INode* pelvis = AddBone("Pelvis");
    INode* spine = AddBone("Spine");
    pelvis->AttachChild(spine);
    auto& moves = *static_cast<PRSControl*>(spine->GetTMController());
    moves.Position().SetKey(0, Point3(0, 0, 1));
    moves.Position().SetKey(4 * host.GetTicksPerFrame(), Point3(0, 2, 1));

    const std::string out = folder.File("walk.sgm");
    EXPECT_EQ(Export(out, true), TRUE) << ::testing::PrintToString(Problems());
    EXPECT_EQ(Problems(), std::vector<std::string>{});
    ASSERT_TRUE(std::filesystem::exists(out));
    test::ExportedModel services(out);
    RenderModel reference;
    reference.SetSkeleton(test::HostBones::Collect(host).MakeSkeleton());
    reference.SetAnimList(new AnimListGeneric(reference));
    ASSERT_TRUE(RenderModelLoadInterm::LoadAnims(reference, ("E2E:" + out).c_str()));
    ASSERT_EQ(reference.GetAnimList()->GetAnimCount(), 1u);
    const Anim& anim = *reference.GetAnimList()->GetAnim(0).Get();
    EXPECT_EQ(anim.GetFrameCount(), 5);
    ASSERT_EQ(anim.GetBoneCount(), 2u);
    EXPECT_EQ(anim.GetBoneName(0), ra::MakeName("pelvis"));
    EXPECT_EQ(anim.GetBoneName(1), ra::MakeName("spine"));
}

// An animation is carried by bones: a scene that moves without any says so, and an export that
// would then hold nothing fails instead of writing an empty file.
TEST_F(DriverFixture, AnAnimationWithoutSkeletonIsNotExportedAndSaysWhy)
{
    const std::string notExported =
        "Warning : The animation is not exported: the scene has no skeleton (no bone nodes).";
    const std::string nothingLeft = "Error   : Nothing to export: without meshes only the animation is "
                                    "written, and there is none; no file was written.";
    // Without a dialog the file name made the choice, and the message says so.
    const std::string nothingByName =
        "Error   : Nothing to export: the file name chose an animation export (only a file 'ref.sgm' in a "
        "folder named 'reference' takes the meshes); without meshes only the animation is written, and "
        "there is none; no file was written.";
    const std::string nothingChosen =
        "Error   : Nothing to export: neither meshes nor animation keys are chosen; no file was written.";
    const struct
    {
        const char* name;
        bool animated;
        bool silent;
        std::vector<int> clicks; // unchecks the options dialog's boxes
        int result;
        std::vector<std::string> problems;
    } cases[] = {
        {"walk.sgm", true, true, {}, FALSE, {notExported, nothingByName}},
        {"still.sgm", false, true, {}, FALSE, {notExported, nothingByName}},
        {"referance/ref.sgm", false, true, {}, FALSE, {notExported, nothingByName}},
        {"meshless.sgm", false, false, {DODOvozud::IdExportMeshes}, FALSE, {notExported, nothingLeft}},
        {"both.sgm", true, false, {}, TRUE, {notExported}},
        {"static.sgm", false, false, {}, TRUE, {}},
        {"none.sgm",
         false,
         false,
         {DODOvozud::IdExportMeshes, DODOvozud::IdExportAnimKeys},
         FALSE,
         {nothingChosen}},
    };
    for (const auto& c : cases)
    {
        host.ResetScene();
        host.GetUITranscript().Clear();
        INode* node = AddBox("Box");
        if (c.animated)
        {
            auto& moves = *static_cast<PRSControl*>(node->GetTMController());
            moves.Position().SetKey(0, Point3(0, 0, 0));
            moves.Position().SetKey(10 * host.GetTicksPerFrame(), Point3(5, 0, 0));
        }
        if (!c.silent)
            host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {c.clicks, 1});
        EXPECT_EQ(Export(folder.File(c.name), c.silent), c.result) << c.name;
        std::vector<std::string> problems = Problems();
        std::erase(problems, "Warning : Object [Box] has no material assigned to it.");
        EXPECT_EQ(problems, c.problems) << c.name;
        EXPECT_EQ(std::filesystem::exists(folder.File(c.name)), c.result == TRUE) << c.name;
    }
}

// The names the pipeline gives textures and referenced models are baked into the file: with a
// pipeline.ini that is there but cannot be read, the export fails, says why and writes nothing.
TEST_F(DriverFixture, APipelineIniThatCannotBeReadFailsTheExportAndWritesNothing)
{
    std::string ini = test::kPipelineIni;
    ini.erase(ini.find("DataPreview=preview\n"), 20);
    std::filesystem::create_directories(folder.File("tree"));
    folder.Write("tree/pipeline.ini", ini);
    // A line of the list shows its names as every name is shown.
    const std::string expected =
        NameWithEscapes("Error   : Pipeline: '" + folder.File("tree/pipeline.ini") +
                        "' lacks the key 'DataPreview' in [project:main]; no file was written.");

    // The output in the broken tree.
    const std::string inside = folder.File("tree/interm/units/tank.sgm");
    EXPECT_EQ(Export(inside), FALSE);
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(Errors(), std::vector<std::string>{expected});

    // The output elsewhere, a referenced scene in the broken tree.
    host.GetUITranscript().Clear();
    host.CreateObjectNode(
        host.Create<XRefObject>(folder.File("tree/src/art/props/Barrel.max").c_str(), box->GetObjectRef()),
        "Barrel");
    const std::string outside = folder.File("out/tank.sgm");
    EXPECT_EQ(Export(outside), FALSE);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_EQ(Errors(), std::vector<std::string>{expected});
    const std::vector<std::string> problems = Problems();
    EXPECT_TRUE(std::none_of(problems.begin(), problems.end(),
                             [](const std::string& line)
                             { return line.find("outside every pipeline project") != std::string::npos; }))
        << ::testing::PrintToString(problems);

    // Once it reads, the same export is written.
    folder.Write("tree/pipeline.ini", test::kPipelineIni);
    host.GetUITranscript().Clear();
    EXPECT_EQ(Export(outside), TRUE) << ::testing::PrintToString(Problems());
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// A folder stands where the file should go, named with an ending or without: the export is refused
// before its log starts, so nothing is left beside the folder.
TEST_F(DriverFixture, AFailedSaveIsAnErrorAndTheExportFails)
{
    for (const char* name : {"a.sgm", "units"})
    {
        host.GetUITranscript().Clear();
        std::filesystem::create_directories(folder.File(name));
        EXPECT_EQ(Export(folder.File(name)), FALSE) << name;
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{"Error   : Could not write the model file '" +
                                           NameWithEscapes(folder.File(name)) + "': Is a directory."})
            << name;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{name}) << name;
        std::filesystem::remove(folder.File(name));
    }
}

// A pipe, a socket or a link to either where the model file should go, a read-only model there, a
// name two models answer to, and a name that makes no model file (nothing or only dots and blanks
// before its extension, a dot at its end, another extension): the export is refused before its log
// starts, and nothing is written.
TEST_F(DriverFixture, ANameOrAFileThatTakesNoModelIsRefusedBeforeTheLog)
{
    struct Case
    {
        std::string what, name, reason;
        std::function<bool(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"nothing before the extension",
         "props/.sgm",
         "its name has nothing before its extension '.sgm'",
         {}},
        {"nothing before the extension, in capitals",
         "props/.SGM",
         "its name has nothing before its extension '.SGM'",
         {}},
        {"a dot at the end",
         "props/hide.sgm.",
         "its name ends in a dot, where its extension '.sgm' belongs",
         {}},
        {"another extension", "props/hide.sgm.log", "a model file's name ends in its extension '.sgm'", {}},
        {"only dots and blanks before the extension",
         "props/. .SGM",
         "its name has only dots and blanks ('. ') before its extension '.SGM'",
         {}},
        // What the model's write would refuse, whoever runs the export.
        {"a read-only model", "props/old.sgm", "File is read-only",
         [](const std::string& path)
         {
             test::WriteFile(path, "the old model");
             return ::chmod(path.c_str(), 0444) == 0;
         }},
        {"a name two models answer to", "props/TWIN.sgm",
         "'" + folder.File("props/TWIN.sgm") + "' stands for both '" + folder.File("props/Twin.sgm") +
             "' and '" + folder.File("props/twin.sgm") + "', whose names differ only in letter case",
         [](const std::string& path)
         {
             const std::string at = path.substr(0, path.size() - std::string("TWIN.sgm").size());
             test::WriteFile(at + "Twin.sgm", "one");
             test::WriteFile(at + "twin.sgm", "another");
             return std::filesystem::is_regular_file(at + "twin.sgm");
         }},
    };
    for (const test::NotAFile& kind : test::NotFiles())
        cases.push_back({kind.what, "props/new.sgm", "Not a regular file", kind.make});
    for (const Case& c : cases)
    {
        host.GetUITranscript().Clear();
        std::filesystem::create_directories(folder.File("props"));
        if (c.make)
        {
            ASSERT_TRUE(c.make(folder.File(c.name))) << c.what;
        }
        const std::vector<std::string> before = test::Entries(folder.Path());
        EXPECT_EQ(Export(folder.File(c.name)), FALSE) << c.what;
        EXPECT_EQ(Errors(), std::vector<std::string>{"Error   : Could not write the model file '" +
                                                     NameWithEscapes(folder.File(c.name)) +
                                                     "': " + NameWithEscapes(c.reason) + "."})
            << c.what;
        EXPECT_EQ(test::Entries(folder.Path()), before) << c.what;
        std::filesystem::remove_all(folder.File("props"));
    }
}

// A model file that cannot be opened, under a plain file or with no descriptor left (a low
// "ulimit -n"), fails the export naming the file and the system's reason; nothing is written.
TEST_F(DriverFixture, AnExportThatCannotOpenItsModelFileSaysWhy)
{
    const auto exportTo = [&](const std::string& out)
    {
        host.GetUITranscript().Clear();
        std::string lines = Export(out) ? "exported\n" : "";
        for (const std::string& line : Errors())
            lines += line + "\n";
        return lines;
    };
    // What the export does with descriptors, as it succeeds and as it fails, is first done here.
    EXPECT_EQ(exportTo(folder.File("first.sgm")), "exported\n");
    folder.Write("plain", "a file");
    const std::string underFile = folder.File("plain/box.sgm");
    EXPECT_EQ(exportTo(underFile), "Error   : Could not write the model file '" + NameWithEscapes(underFile) +
                                       "': Not a directory.\n");
    // A name under a plain file is refused before the write: the write's own failure, which the
    // export without a descriptor meets, is made here on a full disk.
    for (const test::WriteFaultCase& c : test::WriteFaults())
        if (c.fault == test::WriteFault::DiskFull)
        {
            test::ScopedWriteFault full(c, folder.File("full"), "box.sgm");
            EXPECT_EQ(full.Run([&] { return exportTo(full.Target()); }),
                      "Error   : Could not write the model file '" + NameWithEscapes(full.Target()) +
                          "': " + c.reason + ".\n");
        }
    const std::string out = folder.File("box.sgm");
    EXPECT_EQ(test::RunWithoutFreeDescriptor([&] { return exportTo(out); }),
              "Error   : Could not write the model file '" + NameWithEscapes(out) +
                  "': Too many open files.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DriverFixture, MeshesAreSavedInRenderPriorityOrderAndEqualPrioritiesKeepTheirScanOrder)
{
    box->SetUserPropInt("RenderPriority", 2);
    AddBox("Low")->SetUserPropInt("RenderPriority", -1);
    // More nodes than an insertion sort would handle alone, all of priority 0.
    std::vector<std::string> names{"low"};
    for (int i = 0; i < 20; ++i)
    {
        const std::string name = "Plain" + std::to_string(i);
        AddBox(name.c_str());
        names.push_back("plain" + std::to_string(i));
    }
    names.push_back("box");
    ASSERT_EQ(Export(folder.File("a.sgm")), TRUE);
    test::ExportedModel back(folder.File("a.sgm"));
    ASSERT_NE(back.model, nullptr);
    const ra::MeshGroup& group = *back.model->GetMeshGroup();
    std::vector<std::string> order;
    for (u32 m = 0; m < group.GetMeshCount(); ++m)
        order.push_back(ra::GetNameString(group.GetMeshName(m)));
    EXPECT_EQ(order, names);
}

TEST_F(DriverFixture, ARendererThatWillNotStartFailsWithItsMessage)
{
    sp::DeviceInfo device;
    device.m_name = "Null";
    ASSERT_TRUE(sp::Interface::CreateDevice(device));
    const int result = Export(folder.File("a.sgm"));
    sp::Interface::DestroyDevice();
    EXPECT_EQ(result, FALSE);
    EXPECT_NE(ListenerText().find("Unable to initialize ZOVUZI!"), std::string::npos);
    EXPECT_EQ(SGMErrors::InstanceOrNull(), nullptr);
    // The alias was removed: a later export adds it again.
    EXPECT_EQ(Export(folder.File("b.sgm")), TRUE);
    EXPECT_TRUE(std::filesystem::exists(folder.File("b.sgm")));
}

TEST(ExportDriver, RenderPriorityOrdersNodesAscendingWithZeroForNone)
{
    Interface host;
    INode* high = host.CreateObjectNode(nullptr, "high");
    INode* low = host.CreateObjectNode(nullptr, "low");
    INode* none = host.CreateObjectNode(nullptr, "none");
    high->SetUserPropInt("RenderPriority", 2);
    low->SetUserPropInt("RenderPriority", -1);
    std::vector<INode*> nodes = {high, none, low};
    std::sort(nodes.begin(), nodes.end(), RenderPriorityLess);
    EXPECT_EQ(nodes, (std::vector<INode*>{low, none, high}));
}
