// modelinfo: loads an intermediate model file with the model reader and prints what came back:
// meshes with their vertex and triangle counts, bones, markers, cameras and animations.
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "model/Anim.h"
#include "model/AnimList.h"
#include "model/MeshGroup.h"
#include "model/RenderModel.h"
#include "model/Skeleton.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
const char* Text(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "-";
}

void PrintModel(const RenderModel& model)
{
    std::printf("model \"%s\"\n", model.GetName() ? model.GetName() : "");
    if (const ra::MeshGroup* group = model.GetMeshGroup())
    {
        std::printf("meshes: %u\n", group->GetMeshCount());
        for (u32 m = 0; m < group->GetMeshCount(); ++m)
        {
            const ra::Mesh* mesh = group->GetMesh(m).Get();
            u32 vertices = 0, triangles = 0;
            if (mesh)
            {
                if (sp::VertexSet* set = mesh->GetVertexSet(ra::Mesh::Poly_High))
                    vertices = set->GetSize();
                for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
                    if (sp::PrimSet* prims = mesh->GetPrimSet(s, ra::Mesh::Poly_High))
                        triangles += prims->GetIndexCount() / 3;
            }
            std::printf(
                "  mesh %u \"%s\": %u vertices, %u triangles, %u shaders, %u skinned bones, bone %d%s%s\n", m,
                Text(group->GetMeshName(m)), vertices, triangles, mesh ? mesh->GetShaderCount() : 0,
                mesh ? mesh->GetSkinnedTransformCount() : 0, group->GetMeshBoneIndex(m),
                group->GetMeshBoneName(m) ? ", xref " : "",
                group->GetMeshBoneName(m) ? Text(group->GetMeshBoneName(m)) : "");
        }
    }
    else
        std::printf("meshes: none\n");
    if (const Skeleton* skeleton = model.GetSkeleton())
    {
        std::printf("bones: %u\n", skeleton->GetBoneCount());
        for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
        {
            const Bone& bone = skeleton->GetBone(b);
            std::printf("  bone %u \"%s\" parent %s\n", b, Text(bone.GetName()),
                        bone.GetParent() ? Text(bone.GetParent()->GetName()) : "-");
        }
    }
    else
        std::printf("bones: none\n");
    std::printf("markers: %u\n", model.GetOwnMarkerCount());
    for (u32 i = 0; i < model.GetOwnMarkerCount(); ++i)
    {
        const RenderModel::Marker& marker = model.GetMarker(i);
        const Math::Vector3f& t = marker.transform.row[3];
        std::printf("  marker \"%s\" parent %s at (%g, %g, %g)\n", Text(marker.name), Text(marker.parentName),
                    double(t.x), double(t.y), double(t.z));
    }
    std::printf("cameras: %u\n", model.GetCameraCount());
    for (u32 i = 0; i < model.GetCameraCount(); ++i)
    {
        const RenderModel::Camera& camera = model.GetCamera(i);
        std::printf("  camera \"%s\" at (%g, %g, %g) fov %g near %g far %g\n", Text(camera.name),
                    double(camera.position.x), double(camera.position.y), double(camera.position.z),
                    double(camera.fov), double(camera.nearPlane), double(camera.farPlane));
    }
    const AnimList* anims = model.GetAnimList();
    std::printf("animations: %u\n", anims ? anims->GetAnimCount() : 0);
    for (u32 i = 0; anims && i < anims->GetAnimCount(); ++i)
        if (const Anim* anim = anims->GetAnim(s32(i)).Get())
            std::printf("  animation \"%s\": %d frames, %u bone, %u camera and %u control tracks\n",
                        Text(anim->GetName()), anim->GetFrameCount(), anim->GetBoneCount(),
                        anim->GetCameraCount(), anim->GetControlStreamCount());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: modelinfo MODEL.sgm\n", stderr);
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(argv[1], ec);
    if (ec || !std::filesystem::is_regular_file(path, ec))
    {
        std::fprintf(stderr, "modelinfo: cannot open '%s': not a readable file\n", argv[1]);
        return 1;
    }
    // The reader opens files through the file system: an alias whose source is the disk itself.
    auto* source = new FilePathHDRaw(false);
    if (!FilePath::AddAlias("MODEL", "HD", 99, source))
    {
        delete source;
        std::fputs("modelinfo: cannot register the file alias\n", stderr);
        return 1;
    }
    sp::DeviceInfo device;
    device.m_name = "Null";
    if (!sp::Interface::CreateDevice(device))
    {
        std::fputs("modelinfo: cannot start the null renderer\n", stderr);
        FilePath::RemoveAlias("MODEL", "HD");
        return 1;
    }
    Inv::Warehouse::Initialize();
    int status = 0;
    {
        std::unique_ptr<RenderModel> model(RenderModelLoadInterm::Load(("MODEL:" + path.string()).c_str()));
        if (model)
            PrintModel(*model);
        else
        {
            std::fprintf(stderr, "modelinfo: '%s' is not a model file the reader accepts\n", argv[1]);
            status = 1;
        }
    }
    Inv::Warehouse::Shutdown();
    sp::Interface::DestroyDevice();
    FilePath::RemoveAlias("MODEL", "HD");
    return status;
}
