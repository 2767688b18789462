// The render model from the scanned lists: meshes, markers, cameras, skeleton, mesh group and,
// when asked for, the animation. A failing step leaves no model behind.
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "exporter/ExportMarkers.h"
#include "max/INode.h"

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
    if (options.exportAnimKeys && model->GetSkeleton())
    {
        BuildAnimations(options, *model);
        if (!RemapMeshIndices(*model, options))
            return fail();
    }
    return model.release();
}
