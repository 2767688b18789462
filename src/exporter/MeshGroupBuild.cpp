// The model's mesh group from the mesh list, and the animation's control tracks pointed at the
// group's shaders and meshes.
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "exporter/DODOvozud.h"
#include "exporter/ModelPaths.h"
#include "exporter/NodeTests.h"
#include "exporter/SGMErrors.h"
#include "max/INode.h"
#include "model/Anim.h"
#include "model/ShaderImp.h"

#include <memory>
#include <set>
#include <string>

// Builds the group in mesh-list order, so that index i means the same mesh in m_MeshNodes and in
// the group; RemapMeshIndices relies on this and on the group being in the model already. A false
// return leaves m_pSkeleton with the exporter and frees the half-built group.
bool DODOvozud::BuildMeshGroup(RenderModel& model, const ExportOptions& options)
{
    SGMErrors& errors = SGMErrors::Instance();
    if (m_MeshNodes.empty())
    {
        if (options.exportMeshes)
        {
            errors.Error("No meshes to export!");
            return false;
        }
        // A file of animation alone holds no mesh group: its bone tracks need only the skeleton.
        model.SetSkeleton(m_pSkeleton.release());
        return true;
    }

    auto group = std::make_unique<ra::MeshGroup>();
    // The group gets the plain pointer while m_pSkeleton still holds it; after the release()
    // further down, get() would return null.
    group->SetSkeleton(m_pSkeleton.get());
    group->SetMeshCount(u32(m_MeshNodes.size()));
    BoundVolume bounds;
    bounds.Reset();
    for (u32 i = 0; i < u32(m_MeshNodes.size()); ++i)
    {
        MeshNodeEntry& entry = m_MeshNodes[i];
        dbAssert(entry.meshRef.IsValid());
        if (!entry.meshRef.IsValid())
            return false;
        const ra::Mesh& mesh = *entry.meshRef.Get();
        group->SetMesh(i, entry.meshRef);
        group->SetMeshName(i, mesh.GetName());

        char xrefName[260];
        bool inProject = true;
        std::string unusablePipeline;
        // With xrefAsLocal set the lookup is skipped, and the mesh is treated like one of the
        // scene's own.
        if (!options.xrefAsLocal && GetXRefModelName(entry.pNode, xrefName, &inProject, &unusablePipeline))
        {
            group->SetMeshBoneName(i, ra::MakeName(xrefName));
            // Only the first unusable pipeline met is kept, since later meshes find the string
            // already filled.
            if (m_pipelineError.empty())
                m_pipelineError = unusablePipeline;
            if (!inProject && unusablePipeline.empty())
                errors.Warning("Mesh '%s' refers to a scene outside every pipeline project; its model is "
                               "named '%s' after the file itself.",
                               entry.GetName(), xrefName);
        }

        // A rigid mesh follows its own bone, or the bone it is linked to directly.
        if (mesh.GetSkinnedTransformCount() == 0)
        {
            // The node itself is tried before its parent, and no search goes further up. When
            // neither is a bone, no bone index is set for the mesh.
            INode* boneNode = nullptr;
            if (IsBoneNode(entry.pNode, options.time))
                boneNode = entry.pNode;
            else if (INode* parent = entry.pNode->GetParentNode(); IsBoneNode(parent, options.time))
                boneNode = parent;
            if (boneNode)
            {
                int bone = FindBoneEntry(boneNode);
                if (bone < 0)
                {
                    errors.Error("Mesh '%s' assigned to invalid bone! (Removed from Skeleton?)",
                                 ra::GetNameString(mesh.GetName()));
                    bone = 0;
                }
                group->SetMeshBoneIndex(i, bone);
            }
        }
        // The group's bound grows mesh by mesh, so each mesh needs its own bound set before this
        // runs.
        bounds.Merge(mesh.GetBoundVolume());
    }
    group->SetBoundVolume(bounds);
    // The model takes over the group here and the skeleton on the next line, once nothing can fail
    // any more.
    model.SetMeshGroup(group.release());
    model.SetSkeleton(m_pSkeleton.release());
    return true;
}

// Rewrites each control stream's target of the first animation from the exporter's own lists to
// positions in the group, and gives the stream the target's name. A model without animation or
// without a group has nothing to rewrite, which counts as success.
bool DODOvozud::RemapMeshIndices(RenderModel& model, const ExportOptions& /*options*/)
{
    AnimList* list = model.GetAnimList();
    const ra::MeshGroup* group = model.GetMeshGroup();
    if (!list || list->GetAnimCount() == 0 || !group)
        return true;
    Anim* anim = list->GetAnim(0).Get();
    if (!anim)
        return true;

    // The group keeps the list's order, so every exported mesh maps onto itself.
    std::set<ra::Name, ra::Name::KeyLess> nodeNames;
    for (const MeshNodeEntry& entry : m_MeshNodes)
        nodeNames.insert(ra::MakeName(entry.GetName()));
    // An entry of -1 marks a mesh whose name is not among the nodes; its streams keep their index.
    std::vector<s32> meshIndexRemap(m_MeshNodes.size(), -1);
    for (u32 i = 0; i < u32(meshIndexRemap.size()) && i < group->GetMeshCount(); ++i)
        if (nodeNames.count(group->GetMeshName(i)) != 0)
            meshIndexRemap[i] = s32(i);

    for (u32 c = 0; c < anim->GetControlStreamCount(); ++c)
    {
        Anim::ControlTarget& ref = anim->GetControlInfo(c);
        ra::Name name;
        if (ref.type == Anim::Control_Shader)
        {
            // Until now m_index counts in m_Materials, so the shader must be fetched from there
            // first and then looked up by name in the group.
            const ShaderImp* shader =
                ref.m_index < m_Materials.size() ? m_Materials[ref.m_index]->pShader : nullptr;
            dbAssert(shader);
            const s32 found = shader ? group->FindShader(shader->GetName()) : -1;
            dbAssert(found >= 0 && "ref.m_index != ra::MeshGroup::InvalidIndex");
            if (found >= 0)
            {
                // If material 3 uses the shader at group position 1, m_index goes from 3 to 1. A
                // second run would take that 1 for a material index, so the remap must run once
                // per animation.
                ref.m_index = u32(found);
                name = group->GetShader(u32(found)).Get()->GetName();
            }
        }
        else if (ref.type == Anim::Control_Mesh)
        {
            const bool listed = ref.m_index < meshIndexRemap.size();
            dbAssert(listed && "ref.m_index == meshIndexRemap[ ref.m_index ]");
            if (listed && meshIndexRemap[ref.m_index] >= 0)
            {
                dbAssert(s32(ref.m_index) == meshIndexRemap[ref.m_index]);
                ref.m_index = u32(meshIndexRemap[ref.m_index]);
                name = group->GetMeshName(ref.m_index);
            }
        }
        // A stream that found no target, or is of another type, is given the default-constructed
        // name.
        anim->SetControlName(c, name);
    }
    return true;
}
