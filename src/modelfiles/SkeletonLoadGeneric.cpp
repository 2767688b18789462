/*
 * Holds the rules that both skeleton layouts share, and the tools layout itself, which gives each
 * bone a chunk of its own. Loading reads the count from the info chunk, creates the skeleton at
 * that size, fills the bones in index order through SetBone, and ends with FinishLoad, which needs
 * all the parents linked. Saving mirrors that order and runs the same finite-number check before a
 * bone is written. Older bone versions are still read, while saving writes the newest alone.
 */
#include "modelfiles/SkeletonLoadGeneric.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/ModelFileError.h"

#include <string>

using Math::Quatf;
using Math::Vector3f;

namespace
{
constexpr u32 kInfoID = 'INFO';
constexpr u32 kBoneID = 'BONE';
constexpr u32 kInfoVersion = 1;
constexpr u32 kBoneVersion = 5;

[[noreturn]] void ThrowBadSkeleton(const std::string& message)
{
    throw Chunky::Exception(message.c_str(), Chunky::Code_Resource);
}
} // namespace

namespace SkeletonLoadCommon
{
void CheckBoneValues(const char* chunk, const char* name, const char* what, const f32* values, u32 count)
{
    // FindNonFinite gives the index of the first bad value, or count when there is none, so at is
    // a valid index inside the branch.
    const u32 at = FindNonFinite(values, count);
    if (at < count)
        ThrowModelFileError("Bone '%s' of chunk '%s' has a %s value that is not a finite number (%g)!",
                            name ? name : "", chunk, what, double(values[at]));
}

void CheckBoneTransform(const char* chunk, const char* name, const Vector3f& position, const Quatf& rotation)
{
    // The components are laid out as x, y, z, w, the order in which the files store them, so the
    // values can be checked as one array.
    const f32 quat[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    CheckBoneValues(chunk, name, "position", &position.x, 3);
    CheckBoneValues(chunk, name, "rotation", quat, 4);
}

void SetBone(Skeleton& skeleton, u32 index, const char* chunk, const char* name, u32 parentIndex,
             const Vector3f& position, const Quatf& rotation)
{
    // The name comes first because the later messages quote it. The transform is checked next,
    // before the bone is touched. A bad parent is found only after the name has been set, so after
    // a throw the skeleton is half filled and should be dropped.
    if (!name || !*name)
        ThrowBadSkeleton("Bone " + std::to_string(index) + " has no name!");
    CheckBoneTransform(chunk, name, position, rotation);
    Bone& bone = skeleton.GetBone(index);
    bone.SetName(ra::MakeName(name));
    // ParentIndexOf stores Bone::InvalidIndex for a root, so SetParent has to take that value as
    // "no parent" and refuse just the other indices outside the skeleton.
    if (!skeleton.SetParent(index, parentIndex))
        ThrowBadSkeleton("Bone '" + std::string(name) + "' has an invalid parent index " +
                         std::to_string(parentIndex) + "!");
    bone.SetPosition(position);
    bone.SetRotation(rotation);
}

u32 ParentIndexOf(const Skeleton& skeleton, const Bone& bone)
{
    const Bone* parent = bone.GetParent();
    if (!parent)
        return Bone::InvalidIndex;
    const u32 parentIndex = parent->GetSkeletonIndex();
    dbAssert(parentIndex < skeleton.GetBoneCount());
    return parentIndex;
}

void FinishLoad(Skeleton& skeleton)
{
    // SetBone accepts a parent with a higher index than its child, as it tests only the range; the
    // order is judged here. With bone 0 naming bone 1 as its parent, each SetBone call passes and
    // this one throws.
    if (!skeleton.BuildRefPose())
        ThrowBadSkeleton("A bone of the skeleton comes before its parent!");
}
} // namespace SkeletonLoadCommon

namespace SkeletonLoadGeneric
{
u32 SkeletonChunkID()
{
    return 'SKEL';
}

u32 SkeletonChunkVersion()
{
    return 3;
}

void Save(Chunky& chunky, const Skeleton& skeleton)
{
    chunky.PushFolderChunk(SkeletonChunkID(), SkeletonChunkVersion());
    // The count has its own chunk ahead of the bones because Load must size the skeleton before it
    // can fill the first one.
    chunky.PushDataChunk(kInfoID, kInfoVersion);
    chunky.Write32(skeleton.GetBoneCount());
    chunky.PopChunk();
    for (u32 i = 0; i < skeleton.GetBoneCount(); ++i)
        SaveBone(chunky, skeleton, skeleton.GetBone(i));
    chunky.PopChunk();
}

void SaveBone(Chunky& chunky, const Skeleton& skeleton, const Bone& bone)
{
    const char* name = ra::GetNameString(bone.GetName());
    const Quatf& rotation = bone.GetRotation();
    const float quat[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    // A bad value throws before the bone's chunk is opened, so no partly written bone chunk is
    // left behind by this check.
    SkeletonLoadCommon::CheckBoneTransform("BONE", name, bone.GetPosition(), rotation);
    // The name travels in the chunk's header, not its data; LoadBone takes it back from the
    // ChunkInfo.
    chunky.PushDataChunk(kBoneID, kBoneVersion, name);
    chunky.Write32(SkeletonLoadCommon::ParentIndexOf(skeleton, bone));
    chunky.Write(&bone.GetPosition().x, 3);
    chunky.Write(quat, 4);
    chunky.PopChunk();
}

std::unique_ptr<Skeleton> Load(Chunky& chunky)
{
    chunky.OpenFolderChunk(SkeletonChunkID(), SkeletonChunkVersion());
    chunky.OpenDataChunk(kInfoID, kInfoVersion);
    u32 boneCount = 0;
    {
        ChunkReader reader(chunky);
        reader.Read(boneCount);
    }
    chunky.PopChunk();
    // Every bone needs a chunk of its own, so a count beyond the folder's bytes cannot be honest.
    if (boneCount > chunky.GetBytesLeft() / Chunky::ChunkHeaderSize)
        ChunkReader::ThrowBadCount();
    auto skeleton = std::make_unique<Skeleton>(boneCount);
    for (u32 i = 0; i < boneCount; ++i)
        LoadBone(chunky, *skeleton, i);
    chunky.PopChunk();
    SkeletonLoadCommon::FinishLoad(*skeleton);
    return skeleton;
}

void LoadBone(Chunky& chunky, Skeleton& skeleton, u32 index)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kBoneID, kBoneVersion);
    // The version decides the layout. Counting the parent index, version 5 takes 4 + 12 + 16 = 32
    // bytes. Version 4 takes 4 + 4 + 48 = 56, version 3 adds 24 at the end for 80, version 2 adds
    // 4 more for 84, and version 1 has another 12 before the matrix for 96. A change to one skip
    // moves everything read after it.
    const u32 version = info.GetVersion();
    ChunkReader reader(chunky);
    u32 parentIndex = 0;
    reader.Read(parentIndex);
    Vector3f position;
    Quatf rotation;
    if (version >= 5)
    {
        reader.ReadArray(&position.x, 3);
        float quat[4];
        reader.ReadArray(quat, 4);
        rotation = Quatf(quat[0], quat[1], quat[2], quat[3]);
    }
    else
    {
        // Older bones held a full local matrix among values no longer used.
        reader.Skip(4);
        if (version == 1)
            reader.Skip(12);
        float m[12];
        reader.ReadArray(m, 12);
        // Checked before it becomes a rotation, which would hide where the bad value stood.
        SkeletonLoadCommon::CheckBoneValues("BONE", info.GetName(), "transform", m, 12);
        const Math::Matrix43f local =
            Math::Matrix43f::FromRows(Vector3f(m[0], m[1], m[2]), Vector3f(m[3], m[4], m[5]),
                                      Vector3f(m[6], m[7], m[8]), Vector3f(m[9], m[10], m[11]));
        // The matrix is stored row by row, with the translation in the last row: m[9] to m[11]
        // become the position, and the rotation is taken from the same matrix.
        position = local.row[3];
        Quatf::FromMatrix43f(rotation, local);
        if (version <= 3)
            reader.Skip(24);
        if (version <= 2)
            reader.Skip(4);
    }
    chunky.PopChunk();
    // Both layouts end in the same call, so old and new bones pass the same name, parent and
    // finite-number checks. A matrix that yields a non-finite rotation is caught here, even though
    // its own values passed.
    SkeletonLoadCommon::SetBone(skeleton, index, "BONE", info.GetName(), parentIndex, position, rotation);
}
} // namespace SkeletonLoadGeneric
