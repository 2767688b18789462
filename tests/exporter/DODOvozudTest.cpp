// The export driver run by the host: options, log, services, problem list and outcome.
#include "exporter/DODOvozud.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/SGMErrors.h"
#include "filesystem/FilePath.h"
#include "max/MaxScript.h"
#include "model/MeshGroup.h"
#include "model/RenderModel.h"
#include "renderer/Interface.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace
{
RenderModel* ModelWithMeshGroup()
{
    auto* model = new RenderModel;
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Math::Vector3f point(0, 0, 0);
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
    return model;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct DriverFixture : ::testing::Test
{
    test::TempFolder folder;
    Interface host;
    DODOvozud exporter;
    std::optional<ExportOptions> seen;
    // What the fake conversion reports and returns.
    std::vector<std::string> warnings, errors;
    bool buildModel = true;
    bool saveSucceeds = true;
    int saves = 0;

    DriverFixture()
    {
        ExporterLibMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x1000)), DLL_PROCESS_ATTACH, nullptr);
        host.MakeCurrent();
        host.GetUITranscript().Clear();
        ClearListener();
        DODOvozud::SetModelBuilder(
            [this](DODOvozud&, Interface&, ExportOptions& options) -> RenderModel*
            {
                seen = options;
                for (const std::string& w : warnings)
                    SGMErrors::Instance().Warning("%s", w.c_str());
                for (const std::string& e : errors)
                    SGMErrors::Instance().Error("%s", e.c_str());
                return buildModel ? ModelWithMeshGroup() : nullptr;
            });
        DODOvozud::SetModelSaver(
            [this](const ExportOptions& options, RenderModel&)
            {
                ++saves;
                if (!saveSucceeds)
                    return false;
                std::ofstream(options.toolPath.substr(5)) << "model";
                return true;
            });
    }
    ~DriverFixture() override
    {
        DODOvozud::SetModelBuilder(nullptr);
        DODOvozud::SetModelSaver(nullptr);
    }

    int Export(const std::string& out, bool silent = true)
    {
        return exporter.DoExport(out.c_str(), nullptr, &host, silent);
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

TEST_F(DriverFixture, SuccessWritesTheFileAndItsLogAndSaysTrue)
{
    const std::string out = folder.File("new/deeper/tank.sgm");
    EXPECT_EQ(Export(out), TRUE);
    EXPECT_EQ(ReadFile(out), "model");
    EXPECT_TRUE(std::filesystem::exists(folder.File("new/deeper/tank.log")));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->toolPath, "TOOL:" + out);
    EXPECT_EQ(seen->modelName, "tank");
    EXPECT_TRUE(host.GetUITranscript().dialogs.empty());
}

TEST_F(DriverFixture, SilentExportsPickMeshesForReferenceModelsAndKeysOtherwise)
{
    std::filesystem::create_directories(folder.File("marine/REFERENCE"));
    ASSERT_EQ(Export(folder.File("marine/REFERENCE/REF.SGM")), TRUE);
    EXPECT_TRUE(seen->exportMeshes);
    EXPECT_FALSE(seen->exportAnimKeys);
    EXPECT_EQ(seen->modelName, "marine");
    ASSERT_EQ(Export(folder.File("marine/walk.sgm")), TRUE);
    EXPECT_FALSE(seen->exportMeshes);
    EXPECT_TRUE(seen->exportAnimKeys);
    EXPECT_FALSE(seen->xrefAsLocal);
}

TEST_F(DriverFixture, TheOptionsDialogSetsTheFlagsAndCancelWritesNothing)
{
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId,
                                    {{DODOvozud::IdExportMeshes, DODOvozud::IdXRefAsLocal}, 1});
    ASSERT_EQ(Export(folder.File("a.sgm"), false), TRUE);
    EXPECT_FALSE(seen->exportMeshes);
    EXPECT_TRUE(seen->xrefAsLocal);
    EXPECT_TRUE(seen->exportAnimKeys);
    const HostUI::ShownDialog& shown = host.GetUITranscript().dialogs.at(0);
    EXPECT_EQ(shown.checks.at(DODOvozud::IdExportMeshes), HostUI::BstUnchecked);
    EXPECT_EQ(shown.checks.at(DODOvozud::IdXRefAsLocal), HostUI::BstChecked);

    seen.reset();
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, HostUI::IdCancel});
    EXPECT_EQ(Export(folder.File("b.sgm"), false), TRUE);
    EXPECT_FALSE(seen);
    EXPECT_FALSE(std::filesystem::exists(folder.File("b.sgm")));
    EXPECT_EQ(sp::Interface::GetDevice(), nullptr);
    EXPECT_EQ(SGMErrors::InstanceOrNull(), nullptr);

    // Nothing was left behind: the next export starts every service again.
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, 1});
    EXPECT_EQ(Export(folder.File("c.sgm"), false), TRUE);
    EXPECT_TRUE(std::filesystem::exists(folder.File("c.sgm")));
}

TEST_F(DriverFixture, AnIgnoreShadersPropertyInAnyCaseTurnsShadersOff)
{
    ASSERT_EQ(Export(folder.File("a.sgm")), TRUE);
    EXPECT_TRUE(seen->useShaders);
    host.AddUserPropertyBool("iGnOrEsHaDeRs", false);
    ASSERT_EQ(Export(folder.File("a.sgm")), TRUE);
    EXPECT_FALSE(seen->useShaders);
    EXPECT_NE(ListenerText().find("Exporter: IgnoreShaders property has turned off shaders!\n"),
              std::string::npos);
}

TEST_F(DriverFixture, WarningsAreShownButErrorsFailTheExport)
{
    warnings = {"hull has no material"};
    EXPECT_EQ(Export(folder.File("a.sgm")), TRUE);
    ASSERT_EQ(host.GetUITranscript().dialogs.size(), 1u);
    EXPECT_EQ(host.GetUITranscript().dialogs[0].listLines.at(SGMErrors::ListId),
              std::vector<std::string>{"Warning : hull has no material"});

    errors = {"turret welds to 70000 vertices"};
    EXPECT_EQ(Export(folder.File("b.sgm")), FALSE);
    // The model was built: the file is still written beside the listed error.
    EXPECT_TRUE(std::filesystem::exists(folder.File("b.sgm")));
}

TEST_F(DriverFixture, AModelWithoutMeshGroupIsNotSaved)
{
    buildModel = false;
    errors = {"No meshes to export!"};
    EXPECT_EQ(Export(folder.File("a.sgm")), FALSE);
    EXPECT_EQ(saves, 0);
}

TEST_F(DriverFixture, AFailedSaveIsAnErrorAndTheExportFails)
{
    saveSucceeds = false;
    EXPECT_EQ(Export(folder.File("a.sgm")), FALSE);
    EXPECT_EQ(saves, 1);
    const auto& lines = host.GetUITranscript().dialogs.at(0).listLines.at(SGMErrors::ListId);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error   : Could not write the model file '" + folder.File("a.sgm") + "'", 0),
              0u);
}

TEST_F(DriverFixture, WithoutSceneConversionTheExportFails)
{
    DODOvozud::SetModelBuilder(nullptr);
    EXPECT_EQ(Export(folder.File("a.sgm")), FALSE);
    EXPECT_FALSE(std::filesystem::exists(folder.File("a.sgm")));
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
