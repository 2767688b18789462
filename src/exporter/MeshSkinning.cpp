// Skinning of the exported meshes: weights read from the host's Skin modifier, or every vertex
// rigid to one bone, and the list of bones each skinned mesh uses.
#include "exporter/DODOvozud.h"
#include "exporter/NodeTests.h"
#include "exporter/SGMErrors.h"
#include "max/INode.h"
#include "max/Skin.h"
#include "model/Mesh.h"

#include <algorithm>

namespace
{
// Weight records name bones in 8 bits and the top value means no bone.
constexpr int MaxWeightedBones = VertexWeight::EmptyBone;

// The Skin modifier that deforms the node: the lowest one in its stack, or null.
Modifier* FindSkinModifier(INode* node)
{
    Modifier* found = nullptr;
    Object* obj = node->GetObjectRef();
    // The walk goes from the node's object reference down through nested derived objects and ends
    // at the first object of another kind, or at null.
    while (obj && obj->SuperClassID() == SuperClass::DerivedObject)
    {
        auto* derived = static_cast<IDerivedObject*>(obj);
        for (int m = 0; m < derived->NumModifiers(); ++m)
        {
            Modifier* mod = derived->GetModifier(m);
            if (mod && mod->ClassID() == ClassIDs::Skin)
            {
                found = mod;
                // This leaves only the inner loop: within one derived object the lowest index
                // wins, while a Skin found in a deeper object replaces one found earlier.
                break;
            }
        }
        obj = derived->GetObjRef();
    }
    return found;
}

// Negative when the transform mirrors what it moves.
float Handedness(const Point3& x, const Point3& y, const Point3& z)
{
    // The triple product is the determinant of the three rows. Rows (1,0,0), (0,1,0), (0,0,-1)
    // give (0,0,1) dot (0,0,-1) = -1, a mirror.
    return DotProd(CrossProd(x, y), z);
}

// Packs an accumulator that no bone was added to. BuildSkinning fills the array with it, so a
// vertex it rejects still holds a defined record.
VertexWeight::Packed EmptyWeight()
{
    VertexWeight::Packed packed;
    VertexWeight().GetNormalised(packed);
    return packed;
}
} // namespace

// Fills one flag per point, true where skinning turns the point's surroundings inside out at the
// given time. On false the mirrored array is left untouched, so the caller must not read it as an
// answer.
bool DODOvozud::SkinMirrorsPoints(INode* node, TimeValue time, int pointCount, std::vector<bool>& mirrored)
{
    Modifier* skinModifier = FindSkinModifier(node);
    if (!skinModifier)
        return false;
    auto* skin = static_cast<ISkin*>(skinModifier->GetInterface(I_SKIN));
    if (!skin)
        return false;
    ISkinContextData* context = skin->GetContextInterface(node);
    Matrix3 skinTM;
    if (!context || !skin->GetSkinInitTM(node, skinTM))
    {
        skinModifier->ReleaseInterface(I_SKIN, skin);
        return false;
    }

    // A point goes from where it was bound, through each bone's move since then, to the world
    // (the object transform it is handed over in cancels out); its weights blend the moves.
    std::vector<Matrix3> moves(size_t(std::max(skin->GetNumBones(), 0)));
    for (size_t b = 0; b < moves.size(); ++b)
    {
        INode* bone = skin->GetBone(int(b));
        Matrix3 bindTM;
        // With row vectors the left factor applies first: out of the bind pose, then into the
        // current one. A bone bound at x = 10 that now stands at x = 15 gives a move of +5.
        if (bone && skin->GetBoneInitTM(bone, bindTM))
            moves[b] = Inverse(bindTM) * bone->GetNodeTM(time);
    }
    // Determinants multiply, so the whole path mirrors when exactly one of the skin's bind
    // transform and the blended move does. With signs -1 and -1 the product is positive and the
    // point is not mirrored.
    const float skinSign = Handedness(skinTM.GetRow(0), skinTM.GetRow(1), skinTM.GetRow(2));
    // The context may hold fewer points than the caller asks about. The points beyond it keep the
    // bind transform's sign from the prefill below.
    const int weighted = std::min(pointCount, context->GetNumPoints());
    mirrored.assign(size_t(std::max(pointCount, 0)), skinSign < 0.0f);
    for (int v = 0; v < weighted; ++v)
    {
        Point3 rows[3];
        bool moved = false;
        for (int k = 0; k < context->GetNumAssignedBones(v); ++k)
        {
            const int bone = context->GetAssignedBone(v, k);
            const float weight = context->GetBoneWeight(v, k);
            // Written as a negated test so that a weight that is not a number is skipped as well.
            if (bone < 0 || size_t(bone) >= moves.size() || !(weight > 0.0f))
                continue;
            // The weights need not add up to 1 here: a common positive scale leaves the
            // determinant's sign as it is.
            for (int r = 0; r < 3; ++r)
                rows[r] += moves[size_t(bone)].GetRow(r) * weight;
            moved = true;
        }
        // A point without weights stays where it was bound.
        if (moved)
            mirrored[size_t(v)] = skinSign * Handedness(rows[0], rows[1], rows[2]) < 0.0f;
    }
    // Every exit after GetInterface has to hand the interface back, and only after the last use of
    // skin and context.
    skinModifier->ReleaseInterface(I_SKIN, skin);
    return true;
}

// The position returned is the bone index that weight records, skinned transforms and the group's
// mesh bone indices all use. A linear search, giving -1 for a node that is not in the list.
int DODOvozud::FindBoneEntry(INode* pBone) const
{
    dbAssert(pBone);
    for (size_t i = 0; i < m_BoneNodes.size(); ++i)
        if (m_BoneNodes[i].node == pBone)
            return int(i);
    return -1;
}

// Fills cWeight from one of two sources, then lists on the mesh the bones those weights use. A
// mesh that stays rigid also returns true, with its transform count untouched, and BuildMeshGroup
// then looks for a bone for it to follow.
bool DODOvozud::BuildMeshSkinning(unsigned meshIndex, const ExportOptions& options)
{
    dbAssert(meshIndex < m_MeshNodes.size());
    MeshNodeEntry& entry = m_MeshNodes[meshIndex];

    bool skinned = false;
    // The property takes precedence: a Skin modifier on such a node is not read at all.
    if (entry.pNode->UserPropExists("ForceSkinning"))
    {
        if (!BuildForcedSkinning(meshIndex, options))
            return false;
        skinned = true;
    }
    else
    {
        const int result = BuildSkinning(meshIndex);
        // BuildSkinning returns 0 for an error already reported, 1 for a mesh without usable skin
        // and 2 when the weights are filled in.
        if (result == 0)
            return false;
        skinned = result == 2;
    }
    if (!skinned)
        return true;

    // The bones in the order the vertices first name them.
    std::vector<u8> bones;
    // Vertices naming bones 7 and 2, then 2 and 5, give the list 7, 2, 5. Empty slots are left
    // out.
    for (const VertexWeight::Packed& weight : entry.cWeight)
        for (u8 bone : weight.bone)
            if (bone != VertexWeight::EmptyBone && std::find(bones.begin(), bones.end(), bone) == bones.end())
                bones.push_back(bone);
    if (bones.empty())
        return true;

    ra::Mesh* mesh = entry.meshRef.Get();
    dbAssert(mesh);
    mesh->SetSkinnedTransformCount(u32(bones.size()));
    for (size_t i = 0; i < bones.size(); ++i)
    {
        const u32 index = bones[i];
        dbAssert(index != u32(-1));
        dbAssert(index < m_BoneNodes.size());
        // Slot i holds the bone's name and its skeleton index, which must stay a pair. The weight
        // records are not renumbered to slots; they go on naming bones by skeleton index.
        mesh->SetSkinnedTransformName(u32(i), ra::MakeName(m_BoneNodes[index].name.c_str()));
        mesh->SetSkinnedTransformBoneIndex(u32(i), index);
    }
    return true;
}

// Checks every vertex even after an error, so that the artist gets all the bad ones listed in one
// export. The result starts at 2 and can only drop to 0.
int DODOvozud::BuildSkinning(unsigned meshIndex)
{
    dbAssert(meshIndex < m_MeshNodes.size());
    MeshNodeEntry& entry = m_MeshNodes[meshIndex];
    INode* node = entry.pNode;
    SGMErrors& errors = SGMErrors::Instance();

    Modifier* skinModifier = FindSkinModifier(node);
    if (!skinModifier)
        return 1;
    auto* skin = static_cast<ISkin*>(skinModifier->GetInterface(I_SKIN));
    if (!skin)
    {
        errors.Error("ISkin modifier not installed. Cannot export weighted mesh!");
        return 0;
    }
    ISkinContextData* context = skin->GetContextInterface(node);
    if (!context)
    {
        skinModifier->ReleaseInterface(I_SKIN, skin);
        return 1;
    }

    // Weights pair with positions by index, so a skin of another point count would misplace them.
    const int pointCount = context->GetNumPoints();
    if (pointCount < 0 || size_t(pointCount) != entry.cVertex.size())
    {
        errors.Error("Mesh '%s': the Skin modifier weights %d points, but the mesh has %d vertices!",
                     node->GetName(), pointCount, int(entry.cVertex.size()));
        skinModifier->ReleaseInterface(I_SKIN, skin);
        return 0;
    }

    int result = 2;
    entry.cWeight.assign(size_t(pointCount), EmptyWeight());
    for (int v = 0; v < pointCount; ++v)
    {
        const int assigned = context->GetNumAssignedBones(v);
        if (assigned <= 0)
        {
            errors.Error("Mesh '%s', vertex %d is not weighted to any bones!", node->GetName(), v);
            result = 0;
            continue;
        }

        // Collects one vertex's influences, and accepted counts the AddWeight calls, so two
        // entries for the same bone count as two.
        VertexWeight accumulator;
        int accepted = 0;
        for (int k = 0; k < assigned; ++k)
        {
            const int skinBone = context->GetAssignedBone(v, k);
            if (skinBone < 0)
                continue;
            const float weight = context->GetBoneWeight(v, k);
            // Zero weights do not use up the limit of four: weights 0.5, 0.3, 0.2, 0 and 0 count
            // as three bones.
            if (weight == 0.0f)
                continue;
            // Written so that a weight that is not a number is refused too.
            if (!(weight >= 0.0f && weight <= 1.0f))
            {
                errors.Error(
                    "Mesh '%s', vertex %d has an invalid weight!  Make sure it is normalized / weighted!",
                    node->GetName(), v);
                result = 0;
                continue;
            }
            INode* boneNode = skin->GetBone(skinBone);
            // FindBoneEntry asserts on a null node, so a bone slot without a node is turned into
            // -1 before the call.
            int bone = boneNode ? FindBoneEntry(boneNode) : -1;
            if (bone < 0)
            {
                errors.Error("Mesh '%s', vertex %d is weighted by an invalid bone! (Removed from Skeleton?)",
                             node->GetName(), v);
                // Bone 0 stands in so that the rest of the mesh is still checked; without any bone
                // there is nothing to stand in.
                bone = 0;
                if (m_BoneNodes.empty())
                {
                    result = 0;
                    continue;
                }
            }
            // This has to come before the cast to u8 below, which would turn index 256 into 0, and
            // the EmptyBone value itself would read as no bone.
            if (bone >= MaxWeightedBones)
            {
                errors.Error(
                    "Mesh '%s', vertex %d is weighted by bone '%s', but only the first %d bones can carry "
                    "weights!",
                    node->GetName(), v, m_BoneNodes[size_t(bone)].name.c_str(), MaxWeightedBones);
                result = 0;
                continue;
            }
            accumulator.AddWeight(u8(bone), weight);
            ++accepted;
        }

        // Tested before the sum, which reads just four weights.
        if (accepted > 4)
        {
            errors.Error(
                "Mesh '%s', vertex %d is weighted by too many bones!  A maximum of 4 bones is supported!",
                node->GetName(), v);
            result = 0;
            continue;
        }
        // Reached when bones are assigned but each one had a zero weight or was refused above.
        if (accepted == 0)
        {
            errors.Error("Mesh '%s', vertex %d is not weighted to any bones!", node->GetName(), v);
            result = 0;
            continue;
        }
        const float sum =
            accumulator.weight[0] + accumulator.weight[1] + accumulator.weight[2] + accumulator.weight[3];
        // Only an excess is refused: 0.75 + 0.5 = 1.25 is an error, while 0.5 + 0.25 = 0.75 goes
        // on to GetNormalised.
        if (sum > 1.0f)
        {
            errors.Error("Mesh '%s', vertex %d has an invalid bone weight!  Make sure it is normalized!",
                         node->GetName(), v);
            result = 0;
            continue;
        }
        accumulator.GetNormalised(entry.cWeight[size_t(v)]);
    }

    skinModifier->ReleaseInterface(I_SKIN, skin);
    return result;
}

// Binds the whole mesh to one bone with full weight, so that it takes the skinned path although it
// moves rigidly.
bool DODOvozud::BuildForcedSkinning(unsigned meshIndex, const ExportOptions& options)
{
    dbAssert(meshIndex < m_MeshNodes.size());
    MeshNodeEntry& entry = m_MeshNodes[meshIndex];
    INode* node = entry.pNode;

    int bone = -1;
    // A node that is itself a bone but is missing from the skeleton's list ends with -1; its
    // parent is not tried instead.
    if (IsBoneNode(node, options.time))
        bone = FindBoneEntry(node);
    else
    {
        INode* parent = node->GetParentNode();
        dbAssert(m_MeshNodes[meshIndex].pNode->GetParentNode());
        if (parent && IsBoneNode(parent, options.time))
            bone = FindBoneEntry(parent);
    }
    if (bone < 0)
    {
        SGMErrors::Instance().Error("Force Skinned Mesh '%s' is not a bone!", node->GetName());
        return false;
    }
    if (bone >= MaxWeightedBones)
    {
        SGMErrors::Instance().Error(
            "Force Skinned Mesh '%s' is bound to bone '%s', but only the first %d bones can "
            "carry weights!",
            node->GetName(), m_BoneNodes[size_t(bone)].name.c_str(), MaxWeightedBones);
        return false;
    }

    VertexWeight rigid;
    rigid.AddWeight(u8(bone), 1.0f);
    VertexWeight::Packed packed;
    rigid.GetNormalised(packed);
    // One packed record is copied to every vertex, which keeps cWeight the same length as cVertex.
    entry.cWeight.assign(entry.cVertex.size(), packed);
    return true;
}
