#pragma once
// An intermediate model file on disk read back by the model reader, with the services the reader
// needs (a disk alias, the null renderer, the Inventory) for as long as the model lives; and real
// scene files exported through the whole road and read back so.
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "exporter/DODOvozud.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/SGMErrors.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "max/SceneImport.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace test
{
class ExportedModel
{
public:
    // path: an absolute path on disk. model is null when the reader refused the file.
    explicit ExportedModel(const std::string& path)
    {
        EXPECT_TRUE(FilePath::AddAlias("E2E", "HD", 99, new FilePathHDRaw(false)));
        sp::DeviceInfo device;
        device.m_name = "Null";
        EXPECT_TRUE(sp::Interface::CreateDevice(device));
        Inv::Warehouse::Initialize();
        model.reset(RenderModelLoadInterm::Load(("E2E:" + path).c_str()));
    }
    ~ExportedModel()
    {
        model.reset();
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        FilePath::RemoveAlias("E2E", "HD");
    }
    ExportedModel(const ExportedModel&) = delete;
    ExportedModel& operator=(const ExportedModel&) = delete;

    std::unique_ptr<RenderModel> model;
};

// A scene of the assimp test models through the host's import, the exporter with its default
// options, the intermediate model file and the model reader.
class SceneExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ExporterLibMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x1000)), DLL_PROCESS_ATTACH, nullptr);
        m_host.MakeCurrent();
    }

    // Imports the scene (a path under the test models, or an absolute one), exports it with the
    // default options and reads the file back.
    void Export(const std::string& relative)
    {
        const std::string scene = relative[0] == '/' ? relative : test::kSceneModels + relative;
        ES_REQUIRE_SCENE_MODEL(scene);
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(m_host, scene.c_str(), report)) << report.error;
        m_host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, 1});
        const std::string out = m_folder.File("model/unit.sgm");
        DODOvozud exporter;
        const int result = exporter.DoExport(out.c_str(), nullptr, &m_host, FALSE);
        std::string problems;
        for (const HostUI::ShownDialog& dialog : m_host.GetUITranscript().dialogs)
            if (auto it = dialog.listLines.find(SGMErrors::ListId); it != dialog.listLines.end())
                for (const std::string& line : it->second)
                    problems += line + "\n";
        m_problems = problems;
        ASSERT_EQ(result, TRUE) << problems;
        EXPECT_EQ(problems.find("Error"), std::string::npos) << problems;
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_TRUE(std::filesystem::exists(m_folder.File("model/unit.log")));

        m_file = std::make_unique<test::ExportedModel>(out);
        m_model = m_file->model.get();
        ASSERT_NE(m_model, nullptr);
    }

    test::TempFolder m_folder;
    Interface m_host;
    std::unique_ptr<test::ExportedModel> m_file;
    RenderModel* m_model = nullptr;
    // The problem list's lines, each ending in a line feed.
    std::string m_problems;
};
} // namespace test
