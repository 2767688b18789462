#pragma once
// The units the command tests merge: the arm model of the model file tests with one skinned mesh,
// its bones in parent-first order as the generic form wants them.
#include "anim/MeshGroup.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace test
{
// The arm model with one skinned mesh whose shaders have the given names; no external mesh.
inline RenderModel* MakeUnit(std::initializer_list<const char*> anims,
                             std::initializer_list<const char*> shaderNames = {"skin", "metal"})
{
    RenderModel* model = test::MakeArmModel(anims, 4, false);
    // The generic form wants every parent before its children.
    model->SetSkeleton(test::MakeSkeleton({{"root", Bone::InvalidIndex, Math::Vector3f(0, 0, 0)},
                                           {"arm", 0, Math::Vector3f(0, 1, 0)},
                                           {"hand", 1, Math::Vector3f(0, 2, 1)}}));
    Inventory::Ref<Texture> texture = test::MakeTexture("tex_a", 0xFF804020u);
    // A name given twice is the one shader used twice.
    std::vector<Inventory::Ref<Shader>> shaders;
    std::vector<std::string> names;
    for (const char* name : shaderNames)
    {
        const auto seen = std::find(names.begin(), names.end(), name);
        shaders.push_back(seen != names.end() ? shaders[size_t(seen - names.begin())]
                                              : test::MakeShader(name, texture, Inventory::Ref<Texture>()));
        names.emplace_back(name);
    }
    Inventory::Ref<ra::Mesh> body = test::MakeMesh("body", shaders, {"root", "arm", "hand"});
    ra::MeshGroup* group = new ra::MeshGroup;
    group->SetSkeleton(model->GetSkeleton());
    group->SetMeshCount(1);
    group->SetMeshName(0, ra::MakeName("body"));
    group->SetMesh(0, body);
    group->SetMeshSkinnedTransformCount(0, 3);
    for (u32 t = 0; t < 3; ++t)
        group->SetMeshSkinnedTransform(0, t, t, t);
    group->SetBoundVolume(body.Get()->GetBoundVolume());
    model->SetMeshGroup(group);
    return model;
}

// Writes a unit as an intermediate file, with a warehouse and device of its own when none is up.
inline bool WriteUnitFile(const std::string& toolPath, std::initializer_list<const char*> anims,
                          std::initializer_list<const char*> shaderNames = {"skin", "metal"})
{
    const bool ownServices = !Inv::Warehouse::IsInitialized();
    std::vector<std::string> calls;
    if (ownServices)
    {
        sp::RecordingDevice::CreateActive(&calls);
        Inv::Warehouse::Initialize();
    }
    Inv::Warehouse::Instance()->PushFrame("built");
    bool saved;
    {
        std::unique_ptr<RenderModel> model(MakeUnit(anims, shaderNames));
        saved = RenderModelLoadInterm::Save(toolPath.c_str(), *model, true, true, true);
    }
    Inv::Warehouse::Instance()->PopFrame();
    if (ownServices)
    {
        Inv::Warehouse::Shutdown();
        sp::Interface::DestroyDevice();
        sp::RecordingDevice::UnregisterDriver();
        sp::Interface::ResetState();
    }
    return saved;
}
// A project tree's folders with the burner in its folder and the unit interm/units/<unit>.sgm (one
// animation, "walk", its shaders named as given); false where the unit could not be written.
inline bool WriteUnitTree(const TempFolder& tree, const std::string& unit = "tank",
                          std::initializer_list<const char*> shaderNames = {"skin", "metal"})
{
    for (const char* folder : {"src", "interm/units", "generic/units", "final", "tools", "burner"})
        std::filesystem::create_directories(tree.File(folder));
    if (!PlaceProgram(ES_BURNER_TOOL, tree.File("burner/BurnerImp.exe")).empty())
        return false;
    if (!FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)))
        return false;
    const bool written =
        WriteUnitFile("TOOL:" + tree.File("interm/units/" + unit + ".sgm"), {"walk"}, shaderNames);
    FilePath::RemoveAlias("TOOL", "HD");
    return written;
}
} // namespace test
