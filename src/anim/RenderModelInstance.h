#pragma once
// One animated, drawable copy of a shared render model: the model reference, the instance's pose,
// its light receiver and its tree of shadow casters, the two visibility flags, and the queries the
// event sink and the shadow manager read (mesh count and selection, marker transforms, bound
// volumes of meshes).
#include "anim/ShadowManager.h"
#include "core/Inventory.h"
#include "math/Matrix43f.h"
#include "model/AnimPose.h"
#include "model/RenderModel.h"

class BoundVolume;

class RenderModelInstance
{
public:
    // With a light receiver the light manager must exist; the receiver sits at the origin with the
    // radius of the model's bound sphere. The caster tree is built when the shadow manager exists.
    RenderModelInstance(const Inventory::Ref<RenderModel>& renderModelRef, bool lightReceiver);
    ~RenderModelInstance();
    RenderModelInstance(const RenderModelInstance&) = delete;
    RenderModelInstance& operator=(const RenderModelInstance&) = delete;

    const Inventory::Ref<RenderModel>& GetRenderModelRef() const { return m_model; }
    RenderModel& GetRenderModel() const { return *m_model.Get(); }
    AnimPose& GetPose() { return m_pose; }
    const AnimPose& GetPose() const { return m_pose; }
    u32 GetReceiverID() const { return m_ReceiverID; }
    ra::ShadowManager::SCNode* GetShadowCasterTree() const { return m_pShadowCasterTree; }

    // The receiver follows the flag.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible != 0; }
    void SetCastShadowWhenHidden(bool cast) { m_castShadowWhenHidden = cast; }
    bool GetCastShadowWhenHidden() const { return m_castShadowWhenHidden != 0; }

    u32 GetMeshCount() const;
    u8 GetMeshChildSelection(u32 meshIndex) const;
    // m in: ignored; out: the marker's local matrix, on its bone's pose matrix when it has a bone.
    void GetMarkerTransform(u32 index, Math::Matrix43f& m) const;
    // The mesh's bound volume placed by world (on its bone's pose when it has one); false, out
    // untouched, when visibleOnly and the pose hides the mesh.
    bool GetBV(u32 meshIndex, BoundVolume& out, const Math::Matrix43f& world, bool visibleOnly) const;

    // Unregisters every caster of the tree and frees it.
    static void FreeShadowCasterTree(ra::ShadowManager::SCNode* node);

private:
    Inventory::Ref<RenderModel> m_model;
    AnimPose m_pose;
    u32 m_ReceiverID;
    ra::ShadowManager::SCNode* m_pShadowCasterTree = nullptr;
    u8 m_visible = 0;
    u8 m_castShadowWhenHidden = 0;
};
