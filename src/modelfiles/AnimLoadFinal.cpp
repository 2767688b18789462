/*
 * Writes and reads one animation as a packed stream in which nothing marks where a record begins,
 * so each save function and its load counterpart must handle the same fields in the same order.
 * Save chooses between the animation's own data and a reference by whether the node has a name,
 * then adds the bounds. Load gives its callbacks to AnimKeyBlocks::ReadFolder, which wraps a
 * loaded animation in a node and passes that node on for the bounds. Bounds go through
 * AnimLoadGeneric, so both forms share one layout for them.
 */
#include "modelfiles/AnimLoadFinal.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimKeyBlocks.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TreeNames.h"
#include "modelfiles/XRefLoad.h"

#include <cstdint>
#include <memory>
#include <string>

using AnimKeyBlocks::MakeNode;
using AnimKeyBlocks::ReadKeys;
using AnimKeyBlocks::WriteKeys;

namespace
{
constexpr u32 kVersion = 3;
constexpr u32 kDataID = 'DATA';
constexpr u32 kDataVersion = 2;
constexpr u32 kXRefID = 'XREF';
constexpr u32 kXRefVersion = 1;

// The least bytes of each record: its name's length, each key block's count, and its fixed words.
constexpr u32 kMinBoneRecord = 4 + 4 + 4 + 1;
constexpr u32 kMinControlRecord = 4 + 12 + 4;
constexpr u32 kMinCameraRecord = 4 + 4 + 4;

u32 BoneCountOf(const RenderModel& model)
{
    return model.GetSkeleton() ? model.GetSkeleton()->GetBoneCount() : 0;
}


// A record count that is not below 0 and whose records can fit the bytes left.
u32 ReadRecordCount(ChunkReader& reader, u32 minRecord)
{
    s32 count = 0;
    reader.Read(count);
    if (count <= 0)
        return 0;
    // Dividing avoids the overflow that count * minRecord could have. With 130 bytes left and bone
    // records of at least 13 bytes, a count of 10 passes and 11 throws before the caller sizes
    // anything by it.
    if (u32(count) > reader.Remaining() / minRecord)
        ChunkReader::ThrowPastEnd();
    return u32(count);
}

// Leaves the reader at the start of the next record. An empty key block yields null and the track
// gets no stream, but its count has been consumed, which keeps the flag byte and the later records
// aligned.
void loadBoneStream(ChunkReader& reader, Anim& anim, u32 track)
{
    PROFILE_SCOPE("AnimLoadFinal::loadBoneStream");
    anim.SetBoneName(track, ra::MakeName(TreeNames::Read(reader).c_str()));
    if (auto* positions = ReadKeys<ra::AnimStreamVector3f>(reader))
        anim.SetBonePositionStream(track, positions);
    if (auto* rotations = ReadKeys<ra::AnimStreamQuatf>(reader))
        anim.SetBoneRotationStream(track, rotations);
    u8 flag = 0;
    reader.Read(flag);
    anim.SetBoneFlag(track, flag);
}

// The target is held in a local because it precedes the keys in the file, while SetControl needs
// it together with the finished stream. A track without keys therefore keeps its name but not the
// target stored with it.
void loadControlStream(ChunkReader& reader, Anim& anim, u32 track)
{
    PROFILE_SCOPE("AnimLoadFinal::loadControlStream");
    anim.SetControlName(track, ra::MakeName(TreeNames::Read(reader).c_str()));
    Anim::ControlTarget target;
    reader.Read(target.type);
    reader.Read(target.channel);
    reader.Read(target.field);
    // A track without keys keeps a defined, empty descriptor.
    anim.GetControlInfo(track) = Anim::ControlTarget();
    if (auto* stream = ReadKeys<ra::AnimStreamFloat>(reader))
        anim.SetControl(track, target, stream);
}

void loadCameraStream(ChunkReader& reader, Anim& anim, u32 track)
{
    PROFILE_SCOPE("AnimLoadFinal::loadCameraStream");
    anim.SetCameraName(track, ra::MakeName(TreeNames::Read(reader).c_str()));
    if (auto* positions = ReadKeys<ra::AnimCameraStreamVector3f>(reader))
        anim.SetCameraPositionStream(track, positions);
    if (auto* rotations = ReadKeys<ra::AnimCameraStreamQuatf>(reader))
        anim.SetCameraRotationStream(track, rotations);
}
} // namespace

namespace AnimLoadFinal
{
u32 GetChunkId()
{
    return 'ANIM';
}

u32 GetChunkVersion()
{
    return kVersion;
}

// A name on the node is that of the model the animation is borrowed from. If the run goes on past
// the assert with an invalid reference, nothing is written, not even an empty folder.
void Save(Chunky& chunky, const RenderModel&, const AnimListNode& node)
{
    const Inventory::Ref<Anim>& ref = node.GetAnim();
    dbAssert(ref.IsValid());
    if (!ref.IsValid())
        return;
    const Anim& anim = *ref.Get();
    chunky.PushFolderChunk(GetChunkId(), kVersion, TreeNames::Text(anim.GetName()));
    if (!node.GetName())
        saveAnimData(chunky, anim);
    else
        saveXRef(chunky, node, anim);
    // Bounds come last because ReadFolder applies them to the node made so far and skips them when
    // there is none yet.
    if (node.HasBounds())
        saveAnimBV(chunky, node, anim);
    chunky.PopChunk();
}

void saveXRef(Chunky& chunky, const AnimListNode& node, const Anim& anim)
{
    chunky.PushDataChunk(kXRefID, kXRefVersion);
    chunky.WriteString(node.GetName());
    TreeNames::Write(chunky, anim.GetName());
    chunky.PopChunk();
}

// Each count stands directly before its records and is written even when it is 0, since the reader
// has no other sign that a section is empty. The chunk also carries the animation's name, without
// which loadAnimData refuses it.
void saveAnimData(Chunky& chunky, const Anim& anim)
{
    chunky.PushDataChunk(kDataID, kDataVersion, TreeNames::Text(anim.GetName()));
    chunky.Write32(u32(anim.GetFrameCount()));
    const f32 duration = anim.GetDuration();
    chunky.Write(&duration, 1);
    chunky.Write32(anim.GetBoneCount());
    for (u32 i = 0; i < anim.GetBoneCount(); ++i)
        saveBoneStream(chunky, anim, i);
    chunky.Write32(anim.GetControlStreamCount());
    for (u32 i = 0; i < anim.GetControlStreamCount(); ++i)
        saveControlStream(chunky, anim, i);
    chunky.Write32(anim.GetCameraCount());
    for (u32 i = 0; i < anim.GetCameraCount(); ++i)
        saveCameraStream(chunky, anim, i);
    chunky.PopChunk();
}

void saveBoneStream(Chunky& chunky, const Anim& anim, u32 track)
{
    TreeNames::Write(chunky, anim.GetBoneName(track));
    WriteKeys(chunky, anim.GetBonePositionStream(track));
    WriteKeys(chunky, anim.GetBoneRotationStream(track));
    const u8 flag = anim.GetBoneFlag(track);
    chunky.Write(&flag, 1);
}

void saveControlStream(Chunky& chunky, const Anim& anim, u32 track)
{
    TreeNames::Write(chunky, anim.GetControlName(track));
    const Anim::ControlTarget& target = anim.GetControlInfo(track);
    const u32 words[3] = {target.type, target.channel, target.field};
    chunky.Write(words, 3);
    WriteKeys(chunky, anim.GetControlStream(track));
}

void saveCameraStream(Chunky& chunky, const Anim& anim, u32 track)
{
    TreeNames::Write(chunky, anim.GetCameraName(track));
    WriteKeys(chunky, anim.GetCameraPositionStream(track));
    WriteKeys(chunky, anim.GetCameraRotationStream(track));
}

void saveAnimBV(Chunky& chunky, const AnimListNode& node, const Anim& anim)
{
    AnimLoadGeneric::SaveBounds(chunky, node, anim);
}

// Kind_Data tells ReadFolder that this form keeps the animation in a data chunk, where the generic
// form uses a folder. A null from loadXRef ends the folder at once, so bounds behind a refused
// reference are not read.
AnimListNode* Load(Chunky& chunky, RenderModel& model)
{
    return AnimKeyBlocks::ReadFolder(
        chunky, kVersion, Chunky::Kind_Data, model, [&](Chunky& c) { return loadAnimData(c, model); },
        [&](Chunky& c) { return loadXRef(c, model); }, loadAnimBV);
}

Inventory::Ref<Anim> loadAnimData(Chunky& chunky, const RenderModel& model)
{
    PROFILE_SCOPE("AnimLoadFinal::loadAnimData");
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kDataID, kDataVersion);
    if (!*info.GetName())
        ThrowModelFileError("Animation without a name in model '%s'!", TreeNames::ModelName(model));
    Inventory::Ref<Anim> shared;
    // The match is by name alone; the chunk's frame count and bone records are not compared with
    // the animation found.
    if (Inventory::Find(shared, info.GetName()))
    {
        chunky.PopChunk();
        return shared;
    }
    const u32 boneCount = BoneCountOf(model);
    ChunkReader reader(chunky);
    u32 frameCount = 0;
    f32 duration = 0.0f;
    reader.Read(frameCount);
    reader.Read(duration);
    // Written as !(duration > 0.0f) so that a NaN is refused too, which a test for duration <=
    // 0.0f would let through.
    if (frameCount == 0 || !(duration > 0.0f))
        ThrowModelFileError("Animation '%s' has no frames or no duration!", info.GetName());
    // Burned from generic files, which hold at most one key per frame in a stream; bounds are
    // posed frame by frame at load, so a larger count from the file would stall the loader.
    if (frameCount > ra::AnimStreamFloat::MaxKeys)
        ThrowModelFileError("Animation '%s' has %u frames; at most %u are allowed!", info.GetName(), frameCount,
                            ra::AnimStreamFloat::MaxKeys);
    // Everything is read into an animation of its own, registered only once whole.
    auto anim = std::make_unique<Anim>();
    anim->SetName(info.GetName());
    anim->SetBoneCount(boneCount);
    anim->SetFrameCount(s32(frameCount));
    anim->SetDuration(duration);
    // Record i goes to bone i with no lookup by name, so the count must fit the skeleton exactly:
    // for 40 bones, 40 records or none are accepted and 39 throws. With none, the tracks stay
    // without streams.
    const u32 bones = ReadRecordCount(reader, kMinBoneRecord);
    if (bones != 0 && bones != boneCount)
        ThrowModelFileError("Animation '%s' has %u bone records for the %u bones of model '%s'!", info.GetName(),
                            bones, boneCount, TreeNames::ModelName(model));
    for (u32 i = 0; i < bones; ++i)
        loadBoneStream(reader, *anim, i);
    const u32 controls = ReadRecordCount(reader, kMinControlRecord);
    anim->SetControlStreamCount(controls);
    for (u32 i = 0; i < controls; ++i)
        loadControlStream(reader, *anim, i);
    // A version 1 chunk has no camera section, so no count may be read from it.
    if (info.GetVersion() >= 2)
    {
        const u32 cameras = ReadRecordCount(reader, kMinCameraRecord);
        anim->SetCameraCount(cameras);
        for (u32 i = 0; i < cameras; ++i)
            loadCameraStream(reader, *anim, i);
    }
    chunky.PopChunk();
    // Register destroys the object itself when it fails, so ownership is given up before the call.
    return AnimKeyBlocks::Register(anim.release());
}

// Takes the animation from another model's list, or returns null with a message. Unlike the
// generic loader, it makes no placeholder when the other model lacks the animation.
AnimListNode* loadXRef(Chunky& chunky, RenderModel& model)
{
    PROFILE_SCOPE("AnimLoadFinal::loadXRef");
    chunky.OpenDataChunk(kXRefID, kXRefVersion);
    std::string modelName, animName;
    {
        ChunkReader reader(chunky);
        modelName = TreeNames::Read(reader);
        animName = TreeNames::Read(reader);
    }
    chunky.PopChunk();
    ra::Name animKey;
    const bool known = ra::FindName(animName.c_str(), animKey);
    const AnimList* ownList = model.HasAnimList() ? model.GetAnimList() : nullptr;
    if (known && ownList && ownList->FindAnim(animKey) >= 0)
    {
        dbChannelf('ANIM', "'%s': XRef'ed Anim '%s' is already present locally, resave the motion tree!",
                   TreeNames::ModelName(model), animName.c_str());
        return nullptr;
    }
    // xrefList points into this model, so the reference has to live until the animation has been
    // taken from the list.
    const Inventory::Ref<RenderModel> xrefModel = XRefLoad::Load(modelName.c_str());
    const AnimList* xrefList =
        xrefModel.IsValid() && xrefModel.Get()->HasAnimList() ? xrefModel.Get()->GetAnimList() : nullptr;
    const s32 found = known && xrefList ? xrefList->FindAnim(animKey) : -1;
    if (found < 0)
    {
        dbChannelf('ANIM', "'%s': XRef'ed Anim '%s' in model '%s' is missing!", TreeNames::ModelName(model),
                   animName.c_str(), modelName.c_str());
        return nullptr;
    }
    std::unique_ptr<AnimListNode> node = MakeNode(model, xrefList->GetAnim(found));
    // The name is what makes Save write this node as an XREF again instead of copying the keys
    // into this model's file.
    if (!modelName.empty())
        node->SetName(modelName.c_str());
    return node.release();
}

void loadAnimBV(Chunky& chunky, AnimListNode& node)
{
    PROFILE_SCOPE("AnimLoadFinal::loadAnimBV");
    AnimLoadGeneric::LoadBounds(chunky, node);
}
} // namespace AnimLoadFinal
