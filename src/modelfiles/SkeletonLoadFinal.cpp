/*
 * Stores a skeleton as one flat data chunk and rebuilds it: a bone count, then the bones back to
 * back in index order with nothing marking where one ends. saveBone and loadBone must therefore
 * agree field by field, since a single differing byte shifts all the bones after it. Value checks
 * and parent linking are left to SkeletonLoadCommon, and the reference pose is built last, when
 * the whole hierarchy is in place.
 */
#include "modelfiles/SkeletonLoadFinal.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/SkeletonLoadGeneric.h"

#include <string>

using Math::Quatf;
using Math::Vector3f;

namespace
{
constexpr u32 kMaxBoneName = 260;
// Name length word, parent index, position and rotation: the least one bone can take.
constexpr u32 kMinBoneBytes = 4 + 4 + 12 + 16;

void saveBone(Chunky& chunky, const Skeleton& skeleton, const Bone& bone)
{
    const char* name = ra::GetNameString(bone.GetName());
    const Quatf& rotation = bone.GetRotation();
    const float quat[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    // Checked ahead of the bone's first write, so a NaN or infinity throws before any of its
    // fields go out.
    SkeletonLoadCommon::CheckBoneTransform("SKEL", name, bone.GetPosition(), rotation);
    chunky.WriteString(name ? name : "");
    chunky.Write32(SkeletonLoadCommon::ParentIndexOf(skeleton, bone));
    chunky.Write(&bone.GetPosition().x, 3);
    chunky.Write(quat, 4);
}

void loadBone(ChunkReader& reader, Skeleton& skeleton, u32 index)
{
    PROFILE_SCOPE("loadBone");
    std::string name;
    reader.ReadString(name, kMaxBoneName + 1);
    u32 parentIndex = 0;
    reader.Read(parentIndex);
    Vector3f position;
    reader.ReadArray(&position.x, 3);
    float quat[4];
    reader.ReadArray(quat, 4);
    SkeletonLoadCommon::SetBone(skeleton, index, "SKEL", name.c_str(), parentIndex, position,
                                Quatf(quat[0], quat[1], quat[2], quat[3]));
}
} // namespace

namespace SkeletonLoadFinal
{
u32 SkeletonChunkID()
{
    return 'SKEL';
}

u32 SkeletonChunkVersion()
{
    return 5;
}

void Save(Chunky& chunky, const Skeleton& skeleton)
{
    chunky.PushDataChunk(SkeletonChunkID(), SkeletonChunkVersion());
    chunky.Write32(skeleton.GetBoneCount());
    for (u32 i = 0; i < skeleton.GetBoneCount(); ++i)
        saveBone(chunky, skeleton, skeleton.GetBone(i));
    chunky.PopChunk();
}

std::unique_ptr<Skeleton> Load(Chunky& chunky)
{
    PROFILE_SCOPE("SkeletonLoadFinal::Load");
    chunky.OpenDataChunk(SkeletonChunkID(), SkeletonChunkVersion());
    ChunkReader reader(chunky);
    u32 boneCount = 0;
    reader.Read(boneCount);
    // Dividing the bytes left cannot overflow as multiplying the count could. At 36 bytes a bone,
    // 360 bytes left admit 10 bones at most. The check must stay ahead of the allocation, which is
    // sized by this count.
    if (boneCount > reader.Remaining() / kMinBoneBytes)
        ChunkReader::ThrowBadCount();
    auto skeleton = std::make_unique<Skeleton>(boneCount);
    for (u32 i = 0; i < boneCount; ++i)
        loadBone(reader, *skeleton, i);
    chunky.PopChunk();
    SkeletonLoadCommon::FinishLoad(*skeleton);
    return skeleton;
}
} // namespace SkeletonLoadFinal
