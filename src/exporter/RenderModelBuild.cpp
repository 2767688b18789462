// The render model from the scanned lists: meshes, markers, cameras, skeleton, mesh group and,
// when asked for, the animation. A failing step leaves no model behind, with an error saying why.
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "exporter/ExportMarkers.h"
#include "exporter/NodeTests.h"
#include "exporter/SGMErrors.h"
#include "max/INode.h"
#include "max/Interface.h"

#include <memory>

RenderModel* DODOvozud::BuildRenderModel(const ExportOptions& options)
{
    // Deleting the model deletes its animation list, mesh group and skeleton with it.
    auto model = std::make_unique<RenderModel>();
    model->SetName(options.modelName.c_str());
    model->SetAnimList(new AnimListGeneric(*model));
    auto fail = [this]
    {
        // A skeleton the mesh group never took goes too.
        m_pSkeleton.reset();
        return nullptr;
    };

    if (!BuildMeshes(*model, options))
        return fail();
    for (INode* node : m_MarkerNodes)
    {
        if (!ExportMarkers(*model, node, options.time))
            continue;
        // The skeleton knows a bone by its entry's name, which carries the suffix that sets
        // apart bones whose nodes share a name.
        INode* parent = node->GetParentNode();
        if (const int bone = parent ? FindBoneEntry(parent) : -1; bone >= 0)
            model->GetMarker(model->GetOwnMarkerCount() - 1).parentName =
                ra::MakeName(m_BoneNodes[size_t(bone)].name.c_str());
    }
    for (INode* node : m_CameraNodes)
        ExportCameras(*model, node, options.time);
    if (!BuildSkeleton(*model) || !BuildMeshGroup(*model, options))
        return fail();
    SGMErrors& errors = SGMErrors::Instance();
    if (options.exportAnimKeys && model->GetSkeleton())
    {
        BuildAnimations(options, *model);
        if (!RemapMeshIndices(*model, options))
            return fail();
    }
    else if (options.exportAnimKeys)
    {
        // A still scene exported with its meshes has lost nothing.
        Interface* host = m_host ? m_host : GetCOREInterface();
        if (!options.exportMeshes || (host && HasAnimatedTransform(host->GetRootNode())))
            errors.Warning("The animation is not exported: the scene has no skeleton (no bone nodes).");
    }
    // Without meshes the file holds the animation alone: an empty one is of no use to anybody.
    if (!options.exportMeshes && model->GetAnimList()->GetAnimCount() == 0)
    {
        if (options.exportAnimKeys && options.chosenByName)
            errors.Error("Nothing to export: the file name chose an animation export (only a file 'ref.sgm' "
                         "in a folder named 'reference' takes the meshes); without meshes only the animation "
                         "is written, and there is none; no file was written.");
        else if (options.exportAnimKeys)
            errors.Error(
                "Nothing to export: without meshes only the animation is written, and there is none; "
                "no file was written.");
        else
            errors.Error(
                "Nothing to export: neither meshes nor animation keys are chosen; no file was written.");
        return fail();
    }
    return model.release();
}
