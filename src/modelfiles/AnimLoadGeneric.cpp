/*
 * Keeps an animation as a folder of named chunks, one per track, so that tracks can be matched to
 * the model by name and unknown chunks skipped. Load goes through AnimKeyBlocks::ReadFolder;
 * LoadData registers a new animation, reads its frame info and then lets the track loaders fill
 * it. A bone the model lacks ends the load with an exception, whereas tracks for a missing shader,
 * mesh or camera are dropped with a message. The bounds functions, Register and MakeNode serve the
 * final form as well.
 */
#include "modelfiles/AnimLoadGeneric.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "model/AnimStream.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimKeyBlocks.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/XRefLoad.h"

#include <cstdint>
#include <memory>
#include <string>

using Math::Quatf;
using Math::Vector3f;
using AnimKeyBlocks::ReadKeys;
using AnimKeyBlocks::MakeNode;
using AnimKeyBlocks::Register;
using AnimKeyBlocks::WriteKeys;

namespace
{
constexpr u32 kDataID = 'DATA';
constexpr u32 kInfoID = 'INFO';
constexpr u32 kBoneID = 'BANM';
constexpr u32 kControlID = 'CANM';
constexpr u32 kCameraID = 'CMRA';
constexpr u32 kXRefID = 'XREF';
constexpr u32 kBoundsID = 'ANBV';
constexpr u32 kDataVersion = 3;
constexpr u32 kInfoVersion = 5;
constexpr u32 kBoneVersion = 2;
constexpr u32 kControlVersion = 2;
constexpr u32 kCameraVersion = 1;
constexpr u32 kXRefVersion = 3;
constexpr u32 kBoundsVersion = 1;
constexpr u32 kMaxString = 260;

[[noreturn]] void ThrowBadAnim(const std::string& message)
{
    throw Chunky::Exception(message.c_str(), Chunky::Code_Resource);
}

// Turns a null string into an empty one, because the result goes into std::string and %s, and
// neither may be given a null pointer.
const char* NameText(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "";
}

const char* ModelName(const RenderModel& model)
{
    return model.GetName() ? model.GetName() : "";
}

u32 BoneCountOf(const RenderModel& model)
{
    return model.GetSkeleton() ? model.GetSkeleton()->GetBoneCount() : 0;
}


} // namespace

namespace AnimLoadGeneric
{
u32 GetChunkID()
{
    return 'ANIM';
}

u32 GetChunkVersion()
{
    return 2;
}

// A node with a name borrows its animation from the model of that name and is written as a
// reference; one without a name gets the full data. SaveBounds comes last because ReadFolder skips
// bounds that arrive before there is a node, and it needs no test here as it writes nothing for a
// node without bounds.
void Save(Chunky& chunky, const RenderModel& model, const AnimListNode& node)
{
    const Inventory::Ref<Anim>& ref = node.GetAnim();
    dbAssert(ref.IsValid());
    if (!ref.IsValid())
        return;
    const Anim& anim = *ref.Get();
    chunky.PushFolderChunk(GetChunkID(), GetChunkVersion(), NameText(anim.GetName()));
    if (!node.GetName())
        SaveData(chunky, model, anim);
    else
        SaveXRef(chunky, node, anim);
    SaveBounds(chunky, node, anim);
    chunky.PopChunk();
}

// INFO has to be the first child, since LoadData opens it before it looks at any other chunk. Bone
// tracks are left out for a model without a skeleton, because LoadBoneStream throws on a bone
// track there.
void SaveData(Chunky& chunky, const RenderModel& model, const Anim& anim)
{
    chunky.PushFolderChunk(kDataID, kDataVersion, NameText(anim.GetName()));
    SaveInfo(chunky, anim);
    if (model.GetSkeleton())
        for (u32 i = 0; i < anim.GetBoneCount(); ++i)
            SaveBoneStream(chunky, model, anim, i);
    for (u32 i = 0; i < anim.GetControlStreamCount(); ++i)
        SaveControlStream(chunky, anim, i);
    for (u32 i = 0; i < anim.GetCameraCount(); ++i)
        SaveCameraStreams(chunky, anim, i);
    chunky.PopChunk();
}

void SaveInfo(Chunky& chunky, const Anim& anim)
{
    chunky.PushDataChunk(kInfoID, kInfoVersion);
    chunky.Write32(u32(anim.GetFrameCount()));
    const f32 duration = anim.GetDuration();
    chunky.Write(&duration, 1);
    chunky.PopChunk();
}

void SaveBoneStream(Chunky& chunky, const RenderModel& model, const Anim& anim, u32 track)
{
    // Tracks stand at the skeleton index of their bone; the reader finds them by this name.
    const Skeleton* skeleton = model.GetSkeleton();
    const ra::Name& name = skeleton && track < skeleton->GetBoneCount() ? skeleton->GetBone(track).GetName()
                                                                        : anim.GetBoneName(track);
    chunky.PushDataChunk(kBoneID, kBoneVersion, NameText(name));
    WriteKeys(chunky, anim.GetBonePositionStream(track));
    WriteKeys(chunky, anim.GetBoneRotationStream(track));
    const u8 flag = anim.GetBoneFlag(track);
    chunky.Write(&flag, 1);
    chunky.PopChunk();
}

void SaveControlStream(Chunky& chunky, const Anim& anim, u32 track)
{
    chunky.PushDataChunk(kControlID, kControlVersion, NameText(anim.GetControlName(track)));
    const Anim::ControlTarget& target = anim.GetControlInfo(track);
    chunky.Write32(target.type);
    chunky.Write32(target.channel);
    chunky.Write32(target.field);
    WriteKeys(chunky, anim.GetControlStream(track));
    chunky.PopChunk();
}

void SaveCameraStreams(Chunky& chunky, const Anim& anim, u32 track)
{
    chunky.PushDataChunk(kCameraID, kCameraVersion, NameText(anim.GetCameraName(track)));
    WriteKeys(chunky, anim.GetCameraPositionStream(track));
    WriteKeys(chunky, anim.GetCameraRotationStream(track));
    chunky.PopChunk();
}

void SaveXRef(Chunky& chunky, const AnimListNode& node, const Anim& anim)
{
    chunky.PushDataChunk(kXRefID, kXRefVersion);
    chunky.WriteString(node.GetName());
    chunky.WriteString(NameText(anim.GetName()));
    chunky.PopChunk();
}

void SaveBounds(Chunky& chunky, const AnimListNode& node, const Anim& anim)
{
    if (!node.HasBounds())
        return;
    chunky.PushDataChunk(kBoundsID, kBoundsVersion, NameText(anim.GetName()));
    // Takes three floats starting at x, which relies on Vector3f holding x, y and z back to back;
    // LoadBounds fills its vectors the same way.
    chunky.Write(&node.GetBoundsMin().x, 3);
    chunky.Write(&node.GetBoundsMax().x, 3);
    chunky.PopChunk();
}

AnimListNode* Load(Chunky& chunky, RenderModel& model)
{
    return AnimKeyBlocks::ReadFolder(
        chunky, GetChunkVersion(), Chunky::Kind_Folder, model, [&](Chunky& c) { return LoadData(c, model); },
        [&](Chunky& c) { return LoadXRef(c, model); }, LoadBounds);
}

// Reads one DATA folder into a new animation. The model's list must be an AnimListGeneric, which
// is handed the version of each folder read. Unlike the final loader, this one does not first look
// for a loaded animation of the same name.
Inventory::Ref<Anim> LoadData(Chunky& chunky, RenderModel& model)
{
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk(kDataID, kDataVersion);
    auto* list = dynamic_cast<AnimListGeneric*>(model.GetAnimList());
    dbAssert(list);
    if (!list)
        ThrowBadAnim("Model '" + std::string(ModelName(model)) + "' has no generic animation list!");
    list->SetVersion(info.GetVersion());
    if (!*info.GetName())
        ThrowBadAnim("Animation without a name in model '" + std::string(ModelName(model)) + "'!");
    auto* anim = new Anim;
    anim->SetName(info.GetName());
    // Bone tracks are sized up front so that each can stand at its bone's index whatever the order
    // in the file. Control and camera tracks are appended one by one as their chunks are accepted.
    anim->SetBoneCount(BoneCountOf(model));
    // Registered before its content is read, so that ref holds the animation and lets go of it if
    // a chunk below throws. The raw pointer is good only while ref lives.
    const Inventory::Ref<Anim> ref = Register(anim);
    LoadInfo(chunky, *anim);
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        const bool data = child.GetKind() == Chunky::Kind_Data;
        if (data && child.GetID() == kBoneID)
            LoadBoneStream(chunky, model, *anim);
        else if (data && child.GetID() == kControlID)
            LoadControlStream(chunky, model, *anim);
        else if (data && child.GetID() == kCameraID)
            LoadCameraStreams(chunky, model, *anim);
        else
            ChunkVisit::Skip(chunky, child);
    }
    chunky.PopChunk();
    return ref;
}

constexpr u32 MaxFrames = ra::AnimStreamFloat::MaxKeys;

// Takes frame count and duration directly from a version 5 chunk, or works them out from first
// frame, last frame and frame rate in an older one. Both paths then pass the same checks before
// the animation is changed.
void LoadInfo(Chunky& chunky, Anim& anim)
{
    const u32 version = chunky.OpenDataChunk(kInfoID, kInfoVersion).GetVersion();
    ChunkReader reader(chunky);
    u32 frameCount = 0;
    f32 duration = 0.0f;
    if (version >= 5)
    {
        reader.Read(frameCount);
        reader.Read(duration);
    }
    else
    {
        // The older layouts differ in what surrounds the three values. Version 1 has 4 extra bytes
        // in front; behind them, versions 1 and 2 have 24 + 4 + 24 = 52 bytes to pass over,
        // version 3 has 24 + 24 = 48, and version 4 has none.
        if (version == 1)
            reader.Skip(4);
        u32 first = 0, last = 0;
        f32 fps = 0.0f;
        reader.Read(first);
        reader.Read(last);
        reader.Read(fps);
        if (version <= 3)
            reader.Skip(24);
        if (version <= 2)
            reader.Skip(4);
        if (version <= 3)
            reader.Skip(24);
        const std::string name = NameText(anim.GetName());
        // A last frame below the first would wrap the subtraction, and a difference of 0xFFFFFFFF
        // would wrap the 1 added below to a count of 0.
        if (last < first || last - first == 0xFFFFFFFF)
            ThrowBadAnim("Animation '" + name + "' has a frame range that wraps!");
        if (!(fps > 0.0f))
            ThrowBadAnim("Animation '" + name + "' has no frame rate!");
        // Both ends of the range count. Frames 10 to 39 at a rate of 30 give 39 - 10 + 1 = 30
        // frames and 30 / 30 = 1.0 second.
        frameCount = last - first + 1;
        duration = f32(frameCount) / fps;
    }
    chunky.PopChunk();
    // Needed for computed values as well: an infinite frame rate passes the test above but gives a
    // duration of 0. The negated comparison also refuses NaN.
    if (frameCount == 0 || !(duration > 0.0f))
        ThrowBadAnim("Animation '" + std::string(NameText(anim.GetName())) +
                     "' has no frames or no duration!");
    // The intermediate file's limit: one key per frame in a stream. Poses and bounds are made
    // per frame, so a count from the file must not go past it.
    if (frameCount > MaxFrames)
        ThrowBadAnim("Animation '" + std::string(NameText(anim.GetName())) + "' has " + std::to_string(frameCount) +
                     " frames; at most " + std::to_string(MaxFrames) + " are allowed!");
    anim.SetFrameCount(s32(frameCount));
    anim.SetDuration(duration);
}

// Places the track at the skeleton index of the bone named by the chunk, so file order does not
// matter. The index is also held against the animation's own track count, which LoadData took from
// the same skeleton.
void LoadBoneStream(Chunky& chunky, const RenderModel& model, Anim& anim)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kBoneID, kBoneVersion);
    const Skeleton* skeleton = model.GetSkeleton();
    if (!skeleton)
        ThrowBadAnim("Animation '" + std::string(NameText(anim.GetName())) + "' has bone tracks but model '" +
                     ModelName(model) + "' has no skeleton!");
    const ra::Name name = ra::MakeName(info.GetName());
    const u32 boneIndex = skeleton->FindBone(name);
    if (boneIndex == Bone::InvalidIndex || boneIndex >= anim.GetBoneCount())
        ThrowBadAnim("Animation '" + std::string(NameText(anim.GetName())) + "' names bone '" +
                     info.GetName() + "' that model '" + ModelName(model) + "' lacks!");
    anim.SetBoneName(boneIndex, name);
    ChunkReader reader(chunky);
    if (auto* positions = ReadKeys<ra::AnimStreamVector3f>(reader))
        anim.SetBonePositionStream(boneIndex, positions);
    if (auto* rotations = ReadKeys<ra::AnimStreamQuatf>(reader))
        anim.SetBoneRotationStream(boneIndex, rotations);
    u8 flag = 0;
    // Version 1 holds the flag as a signed word in which only values above 0 count as set, so 5
    // becomes 1 and -1 becomes 0. Later chunks hold a single byte, taken as it is.
    if (info.GetVersion() == 1)
    {
        s32 word = 0;
        reader.Read(word);
        flag = word > 0;
    }
    else
    {
        reader.Read(flag);
    }
    anim.SetBoneFlag(boneIndex, flag);
    chunky.PopChunk();
}

// Appends a track only once its target is accepted and its keys are read, so a dropped or empty
// chunk leaves no gap in the track numbers. Targets other than shaders and meshes are not looked
// up in the model. A shader channel out of range throws even if the model lacks that shader,
// because it is tested before the lookup.
void LoadControlStream(Chunky& chunky, const RenderModel& model, Anim& anim)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kControlID, kControlVersion);
    ChunkReader reader(chunky);
    Anim::ControlTarget target;
    reader.Read(target.type);
    reader.Read(target.channel);
    reader.Read(target.field);
    const char* targetName = info.GetName();
    const ra::MeshGroup* group = model.GetMeshGroup();
    if (target.type == Anim::Control_Shader || target.type == Anim::Control_Mesh)
    {
        const bool shader = target.type == Anim::Control_Shader;
        if (shader && target.channel >= AnimPose::ShaderChannelCount)
            ThrowBadAnim("Animation '" + std::string(NameText(anim.GetName())) + "' animates channel " +
                         std::to_string(target.channel) + " of shader '" + targetName + "'!");
        ra::Name name;
        // A model without a mesh group has no shader or mesh to offer, so all such tracks are
        // dropped for it.
        const bool known = group && ra::FindName(targetName, name) &&
                           (shader ? group->FindShader(name) : group->FindMesh(name)) >= 0;
        if (!known)
        {
            dbChannelf('ANIM',
                       shader ? "Could not find shader '%s' in model '%s' for animation '%s'"
                              : "Could not find mesh '%s' in model '%s' for animation '%s'",
                       targetName, ModelName(model), NameText(anim.GetName()));
            chunky.PopChunk();
            return;
        }
    }
    // Older files stored colour values 1.0 lower.
    const bool raise = info.GetVersion() == 1 && target.field == 0;
    // The lambda changes the values while the stream is being filled, so a stored -0.25 ends up as
    // 0.75. When raise is false the loop stops at its first test.
    ra::AnimStreamFloat* stream = ReadKeys<ra::AnimStreamFloat>(reader,
                                                                [raise](ra::AnimKey<f32>* keys, u32 count)
                                                                {
                                                                    for (u32 k = 0; raise && k < count; ++k)
                                                                        keys[k].value += 1.0f;
                                                                });
    chunky.PopChunk();
    if (!stream)
        return;
    const u32 track = anim.GetControlStreamCount();
    anim.SetControlStreamCount(track + 1);
    anim.SetControlName(track, ra::MakeName(targetName));
    anim.SetControl(track, target, stream);
}

// The track's index is its turn among the accepted chunks, not the camera's index in the model, so
// the name set here is the link between the two. Unlike a control track, a camera track without
// keys is kept.
void LoadCameraStreams(Chunky& chunky, const RenderModel& model, Anim& anim)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kCameraID, kCameraVersion);
    ra::Name name;
    if (!ra::FindName(info.GetName(), name) || model.FindCamera(name) == RenderModel::InvalidIndex)
    {
        dbChannelf('ANIM', "Could not find camera '%s' in model '%s' for animation '%s'", info.GetName(),
                   ModelName(model), NameText(anim.GetName()));
        chunky.PopChunk();
        return;
    }
    const u32 track = anim.GetCameraCount();
    anim.SetCameraCount(track + 1);
    anim.SetCameraName(track, name);
    ChunkReader reader(chunky);
    if (auto* positions = ReadKeys<ra::AnimCameraStreamVector3f>(reader))
        anim.SetCameraPositionStream(track, positions);
    if (auto* rotations = ReadKeys<ra::AnimCameraStreamQuatf>(reader))
        anim.SetCameraRotationStream(track, rotations);
    chunky.PopChunk();
}

// Wraps an animation of another model in a node for this one. Null, which makes ReadFolder give up
// the folder, is returned when this model's own list already has the animation or the other model
// cannot be loaded. If that model loads but lacks the animation, an empty one takes its place.
AnimListNode* LoadXRef(Chunky& chunky, RenderModel& model)
{
    const u32 version = chunky.OpenDataChunk(kXRefID, kXRefVersion).GetVersion();
    std::string modelName, animName;
    {
        ChunkReader reader(chunky);
        reader.ReadString(modelName, kMaxString + 1);
        reader.ReadString(animName, kMaxString + 1);
    }
    chunky.PopChunk();
    // Only version 1 stores a path here; later chunks hold the model name itself.
    if (version == 1 && !modelName.empty())
        modelName = XRefLoad::ModelNameFromPath(modelName.c_str());
    if (animName.empty())
        ThrowBadAnim("External animation reference without a name in model '" +
                     std::string(ModelName(model)) + "'!");
    ra::Name animKey;
    const AnimList* ownList = model.HasAnimList() ? model.GetAnimList() : nullptr;
    if (ownList && ra::FindName(animName.c_str(), animKey) && ownList->FindAnim(animKey) >= 0)
    {
        dbChannelf('ANIM', "'%s': XRef'ed Anim '%s' is already present locally, resave the motion tree!",
                   ModelName(model), animName.c_str());
        return nullptr;
    }
    const Inventory::Ref<RenderModel> xrefModel = XRefLoad::Load(modelName.c_str());
    if (!xrefModel.IsValid())
    {
        dbChannelf('ANIM', "'%s': XRef'ed model '%s' of Anim '%s' could not be loaded!", ModelName(model),
                   modelName.c_str(), animName.c_str());
        return nullptr;
    }
    // A model of another form may have no animation list at all.
    const AnimList* xrefList = xrefModel.Get()->HasAnimList() ? xrefModel.Get()->GetAnimList() : nullptr;
    // The name is looked up afresh because loading the other model may have been what registered
    // it.
    const s32 found = xrefList && ra::FindName(animName.c_str(), animKey) ? xrefList->FindAnim(animKey) : -1;
    Inventory::Ref<Anim> anim;
    if (found >= 0)
    {
        anim = xrefList->GetAnim(found);
    }
    else
    {
        // The placeholder gets a name and bone tracks but no keys. It keeps the node alive, and
        // with it the other model's name, so a later Save can write the reference again.
        auto* empty = new Anim;
        empty->SetName(animName.c_str());
        empty->SetBoneCount(BoneCountOf(model));
        anim = Register(empty);
        dbChannelf('ANIM', "'%s': XRef'ed Anim '%s' in model '%s' is missing!", ModelName(model),
                   animName.c_str(), modelName.c_str());
    }
    std::unique_ptr<AnimListNode> node = MakeNode(model, anim);
    if (!modelName.empty())
        node->SetName(modelName.c_str());
    return node.release();
}

void LoadBounds(Chunky& chunky, AnimListNode& node)
{
    chunky.OpenDataChunk(kBoundsID, kBoundsVersion);
    ChunkReader reader(chunky);
    Vector3f min, max;
    reader.ReadArray(&min.x, 3);
    reader.ReadArray(&max.x, 3);
    chunky.PopChunk();
    node.SetBounds(min, max);
}
} // namespace AnimLoadGeneric

namespace AnimKeyBlocks
{
Inventory::Ref<Anim> Register(Anim* anim)
{
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    if (!ref.IsValid())
    {
        // Without a valid reference nothing else holds the object, so it is freed here; a caller
        // must not use its pointer after the throw.
        delete anim;
        ThrowBadAnim("Animation could not be registered!");
    }
    return ref;
}

// The control table is sized by the tracks the animation has at this moment, so they must all be
// loaded before the call, as ReadFolder does. Bone and camera sizes come from the model that gets
// the node, even if the animation was borrowed from another. The reference is dereferenced
// unchecked and must be valid.
std::unique_ptr<AnimListNode> MakeNode(const RenderModel& model, const Inventory::Ref<Anim>& anim)
{
    auto node = std::make_unique<AnimListNode>(BoneCountOf(model), model.GetCameraCount(),
                                               anim.Get()->GetControlStreamCount());
    node->SetAnim(anim);
    return node;
}
} // namespace AnimKeyBlocks
