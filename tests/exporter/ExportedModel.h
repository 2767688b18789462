#pragma once
// An intermediate model file on disk read back by the model reader, with the services the reader
// needs (a disk alias, the null renderer, the Inventory) for as long as the model lives.
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "model/RenderModel.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"

#include <gtest/gtest.h>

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
} // namespace test
