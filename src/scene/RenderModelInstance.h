#pragma once
// One animated, drawable copy of a shared render model. It owns what differs between copies: the
// action state with its variables, the play list, the pose blender, the pose, the event sink that
// turns the motions' events into effects, sounds and camera shakes, a light receiver and a tree of
// shadow casters. Per frame its owner calls Update, BuildPose, UpdatePlayList, then Display. The
// queries the event sink and the shadow manager read (mesh count and selection, marker transforms,
// bound volumes of meshes) live here too.
#include "anim/ActionState.h"
#include "anim/AnimPose.h"
#include "anim/EventSink.h"
#include "anim/PlayBlender.h"
#include "anim/PlayList.h"
#include "anim/RenderModel.h"
#include "anim/ShadowManager.h"
#include "core/Inventory.h"
#include "math/Matrix43f.h"

#include <memory>

class BoundVolume;
class Texture;

class RenderModelInstance : public ShadowCasterOwner
{
public:
    // The play list's event state: it fires the playing motions' events into the instance's sink,
    // handing each the motion's callback list.
    class TriggerAnimEvent : public PlayList::EventState
    {
    public:
        void OnMotionStart(const Motion* pMotion, EventCallbackList* pCallbacks) override;
        void OnMotionAdvance(const Motion* pMotion, EventCallbackList* pCallbacks, f32 previousTime,
                             f32 time) override;
        void OnCallbacksCleared(const Motion* pMotion, EventCallbackList* pCallbacks) override;
        void OnMotionEnd(const Motion* pMotion, EventCallbackList* pCallbacks) override;

        RenderModelInstance* m_pRMInstance = nullptr;
    };

    // The instance owns the sink it is given; without one it makes a RenderModelEventSink of its
    // own. With a light receiver the light manager must exist; the receiver sits at the origin with
    // the radius of the model's bound sphere. The caster tree is built when the shadow manager exists.
    RenderModelInstance(const Inventory::Ref<RenderModel>& renderModelRef, ra::EventSink* pEventSink,
                        bool lightReceiver);
    ~RenderModelInstance();
    RenderModelInstance(const RenderModelInstance&) = delete;
    RenderModelInstance& operator=(const RenderModelInstance&) = delete;

    // Per frame, in this order: the action state and play-state timing; the pose and the updaters
    // that follow its bones; removal of exited motions and their event notifications.
    void Update(f32 dt);
    void BuildPose();
    void UpdatePlayList();
    // The arguments go to the mesh group's drawing unchanged. Lights are loaded under the parent
    // matrix of the instance (the caller has pushed the view matrix and multiplied the instance's
    // world onto it); the instance's shadow casters are updated while its meshes are drawn.
    void Display(u32 polyLevel, const Math::Matrix43f* transform, Texture* fowTexture, f32 fowWidth,
                 f32 fowHeight, bool skipDraw);
    // Updates the shadow casters at world without drawing.
    void UpdateShadowsAt(const Math::Matrix43f& world);
    // Boxes on the global debug channel: the blended bounds, the model's volume and every mesh's.
    void DebugDrawBounds(const Math::Matrix43f& world, bool bright, bool visibleOnly);

    void StopAllMotions();
    ra::ActionState& GetActionState() { return *m_pActionState; }
    const ra::ActionState& GetActionState() const { return *m_pActionState; }
    PlayList& GetPlayList() { return *m_pPlayList; }
    PlayBlender& GetBlender() { return *m_pBlender; }
    void SetScale(f32 scale) { m_pBlender->SetScale(scale); }
    void SetFreePlay(bool on) { m_pPlayList->SetFreePlay(on); }
    // The sink's too when it is a RenderModelEventSink.
    void SetTriggerMode(u32 mode);
    // Replaces (and deletes) the owned sink.
    void SetEventSink(ra::EventSink* p);
    ra::EventSink* GetEventSink() const { return m_pEventSink.get(); }

    // The marker or bone of that name on the model; RenderModel::InvalidIndex when there is none.
    // Names never interned cannot name a marker, so none is interned here.
    u32 FindMarker(const char* name) const;

    const Inventory::Ref<RenderModel>& GetRenderModelRef() const { return m_model; }
    RenderModel& GetRenderModel() const { return *m_model.Get(); }
    // The model's asset name; "" when it has none.
    const char* GetModelName() const { return GetRenderModel().GetName() ? GetRenderModel().GetName() : ""; }
    AnimPose& GetPose() { return m_pose; }
    const AnimPose& GetPose() const { return m_pose; }
    u32 GetReceiverID() const { return m_ReceiverID; }
    ra::ShadowManager::SCNode* GetShadowCasterTree() const { return m_pShadowCasterTree; }

    // The receiver follows the flag.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible != 0; }
    void SetCastShadowWhenHidden(bool cast) { m_castShadowWhenHidden = cast; }
    bool GetCastShadowWhenHidden() const { return m_castShadowWhenHidden != 0; }
    bool CastsShadow(u32 meshIndex) const override
    {
        return GetCastShadowWhenHidden() || (IsVisible() && GetPose().IsVisible(meshIndex));
    }
    const RenderModel& GetCasterModel() const override { return GetRenderModel(); }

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
    std::unique_ptr<ra::ActionState> m_pActionState;
    std::unique_ptr<PlayList> m_pPlayList;
    std::unique_ptr<PlayBlender> m_pBlender;
    AnimPose m_pose;
    std::unique_ptr<ra::EventSink> m_pEventSink;
    TriggerAnimEvent m_triggerEvent;
    u32 m_ReceiverID;
    ra::ShadowManager::SCNode* m_pShadowCasterTree = nullptr;
    u8 m_visible = 0;
    u8 m_castShadowWhenHidden = 0;
};
