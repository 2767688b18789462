#pragma once
// Model files of the arm model for the model file tests: chunks written apart, a model folder with
// chunks appended, the arm model with its bones stored parents first and its animations, and the
// ids of a model folder's children.
#include "filesystem/Chunky.h"
#include "model/BoundVolume.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "support/ChunkyBuilder.h"

#include <cstring>
#include <memory>
#include <vector>

namespace test
{
using Math::Vector3f;
using ra::MakeName;

// What a writer wrote after the file header: chunks to nest in hand-built files.
template <class WriteFn> inline Bytes Chunks(WriteFn&& write)
{
    ChunkyWriter writer;
    write(*writer);
    return writer.Result().substr(ChunkyFileHeader().size());
}

inline Bytes Volume(std::initializer_list<Vector3f> points)
{
    BoundVolume bv;
    const std::vector<Vector3f> list(points);
    bv.SetFromPoints(list.data(), u32(list.size()));
    return Chunks([&](Chunky& chunky) { WriteBoundVolumeChunk(chunky, bv); });
}

// Appends chunks to the end of the file's top folder.
inline Bytes AppendToModelFolder(const Bytes& file, const Bytes& chunks)
{
    Bytes out = file + chunks;
    const size_t sizeAt = ChunkyFileHeader().size() + 12;
    u32 size;
    std::memcpy(&size, out.data() + sizeAt, 4);
    size += u32(chunks.size());
    std::memcpy(out.data() + sizeAt, &size, 4);
    return out;
}

// Generic animations of the arm model: every bone moves, the mesh "body" blinks, the camera "cam"
// travels.
inline Inventory::Ref<Anim> MakeArmGenericAnim(const char* name, float offset)
{
    auto* anim = new Anim;
    anim->SetName(name);
    anim->SetFrameCount(12);
    anim->SetDuration(0.4f);
    anim->SetBoneCount(3);
    for (u32 b = 0; b < 3; ++b)
    {
        auto* positions = new ra::AnimStreamVector3f;
        positions->AddKey(0.0f, Vector3f(offset, f32(b), 0));
        positions->AddKey(1.0f, Vector3f(offset, f32(b), 1));
        anim->SetBonePositionStream(b, positions);
        auto* rotations = new ra::AnimStreamQuatf;
        rotations->AddKey(0.5f, Math::Quatf(0, 0.6f, 0, 0.8f));
        anim->SetBoneRotationStream(b, rotations);
        anim->SetBoneFlag(b, b != 1);
    }
    anim->SetControlStreamCount(1);
    auto* blink = new ra::AnimStreamFloat;
    blink->AddKey(0.0f, 1.0f);
    blink->AddKey(1.0f, 0.0f);
    Anim::ControlTarget visibility;
    visibility.type = Anim::Control_Mesh;
    anim->SetControlName(0, MakeName("body"));
    anim->SetControl(0, visibility, blink);
    anim->SetCameraCount(1);
    anim->SetCameraName(0, MakeName("cam"));
    auto* travel = new ra::AnimCameraStreamVector3f;
    travel->AddKey(0.0f, Vector3f(offset, 2, 3));
    anim->SetCameraPositionStream(0, travel);
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    return ref;
}

// The arm model of the model file tests with its bones stored parents first, as this layout needs:
// root, arm, hand.
inline std::unique_ptr<RenderModel> MakeGenericArmModel()
{
    const std::unique_ptr<RenderModel> arm(MakeArmModel({}, 4, false));
    auto model = std::make_unique<RenderModel>();
    model->SetName(arm->GetName());
    model->SetSkeleton(MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)},
                                     {"arm", 0, Vector3f(0, 1, 0)},
                                     {"hand", 1, Vector3f(0, 1, 1)}}));
    model->SetMeshGroup(MakeArmMeshGroup(model->GetSkeleton()));
    model->SetAnimList(new AnimListGeneric(*model));
    model->SetMarkerCount(arm->GetOwnMarkerCount());
    for (u32 i = 0; i < arm->GetOwnMarkerCount(); ++i)
        model->SetMarker(i, arm->GetMarker(i));
    model->SetCameraCount(arm->GetCameraCount());
    for (u32 i = 0; i < arm->GetCameraCount(); ++i)
        model->SetCamera(i, arm->GetCamera(i));
    return model;
}

inline std::vector<u32> TopLevelIds(const Bytes& file, u32 folderVersion = 1)
{
    ChunkyReader reader(file);
    Chunky& chunky = reader.Open();
    chunky.OpenFolderChunk('VSGM', folderVersion);
    std::vector<u32> ids;
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        ids.push_back(info.GetID());
        if (info.GetKind() == Chunky::Kind_Folder)
            chunky.OpenFolderChunk(info.GetID(), info.GetVersion());
        else
            chunky.OpenDataChunk(info.GetID(), info.GetVersion());
        chunky.PopChunk();
    }
    return ids;
}
} // namespace test
