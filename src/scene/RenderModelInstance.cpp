/*
 * Runs one copy of a shared model through animation, events, lighting and shadows. The play list
 * is the hub: the action state drives it, the blender turns it into m_pose, and it reports motion
 * progress to m_triggerEvent, which fires the motions' events into the owned sink. Drawing, marker
 * and bound queries all read m_pose, so they show the state of the last BuildPose. The light and
 * shadow managers are looked up again at each use and may be absent, while the light receiver and
 * caster tree are released in the destructor.
 */
#include "scene/RenderModelInstance.h"

#include "anim/LightManager.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "math/DebugRender.h"
#include "math/Matrix4f.h"
#include "model/BoundVolume.h"
#include "model/Skeleton.h"
#include "renderer/Interface.h"
#include "renderer/RenderState.h"
#include "scene/RenderModelEventSink.h"

namespace
{
ra::Name ModelNameOf(const RenderModel& model)
{
    return ra::MakeName(model.GetName() ? model.GetName() : "");
}
} // namespace

RenderModelInstance::RenderModelInstance(const Inventory::Ref<RenderModel>& renderModelRef,
                                         ra::EventSink* pEventSink, bool lightReceiver)
    : m_model(renderModelRef), m_pose(*renderModelRef.Get()), m_ReceiverID(ra::LightManager::INVALID_RECEIVER)
{
    dbAssert(renderModelRef.IsValid());
    RenderModel& model = GetRenderModel();
    const ra::Name name = ModelNameOf(model);
    // The play list comes first because the action state and the blender are both handed its raw
    // pointer.
    m_pPlayList = std::make_unique<PlayList>(name);
    m_pActionState = std::make_unique<ra::ActionState>(*model.GetClauseList(), *model.GetModifierList(),
                                                       m_pPlayList.get(), name);
    m_pBlender = std::make_unique<PlayBlender>(model, m_pPlayList.get());
    // The back pointer is set before the play list learns of the trigger, whose start, advance and
    // end handlers assert it and do nothing without it.
    m_triggerEvent.m_pRMInstance = this;
    m_pPlayList->SetEventState(&m_triggerEvent);
    m_pEventSink.reset(pEventSink ? pEventSink : new RenderModelEventSink(this));

    if (lightReceiver)
    {
        ra::LightManager* lights = ra::LightManager::i();
        dbAssert(lights);
        if (lights)
        {
            const BoundVolume& bv = model.GetBoundVolume();
            // A model without a valid bound volume gets a receiver of radius 0 rather than none.
            const f32 radius = bv.IsValid() ? bv.GetSphere().GetRadius() : 0.0f;
            m_ReceiverID =
                lights->AddReceiver(Math::Vector3f(0.0f, 0.0f, 0.0f), radius, "RenderModelInstance");
            dbAssert(m_ReceiverID != ra::LightManager::INVALID_RECEIVER);
        }
    }
    ra::MeshGroup* pMeshGroup = model.GetMeshGroup();
    // Without a shadow manager or a mesh group the tree stays null, and the destructor then skips
    // it.
    if (ra::ShadowManager::i() && pMeshGroup)
        m_pShadowCasterTree = pMeshGroup->BuildShadowCasterTree(this);
}

RenderModelInstance::~RenderModelInstance()
{
    if (m_pShadowCasterTree)
        FreeShadowCasterTree(m_pShadowCasterTree);
    m_pShadowCasterTree = nullptr;
    // The manager may have been destroyed before this instance, so it is asked for again instead
    // of being assumed.
    if (m_ReceiverID != ra::LightManager::INVALID_RECEIVER && ra::LightManager::i())
        ra::LightManager::i()->RemoveReceiver(m_ReceiverID);
    // Clearing the play list tells the motions' callbacks to stop their effects and sounds, through
    // the sink's callbacks, while everything they name still exists.
    m_pActionState.reset();
    // These resets are explicit because members are destroyed in reverse order of declaration:
    // left to that, m_triggerEvent and m_pEventSink would go before the play list, whose clearing
    // still calls them. The blender goes before the list it points to.
    m_pBlender.reset();
    m_pPlayList.reset();
    m_pEventSink.reset();
}

void RenderModelInstance::TriggerAnimEvent::OnMotionStart(const Motion* pMotion,
                                                          EventCallbackList* pCallbacks)
{
    dbAssert(m_pRMInstance);
    dbAssert(pMotion);
    // The callback list travels through the sink's interface as a plain integer, so whatever an
    // event starts can be tied to the motion that started it.
    if (m_pRMInstance && pMotion)
        pMotion->TriggerEventsAtStart(m_pRMInstance->GetEventSink(), reinterpret_cast<uintptr_t>(pCallbacks));
}

void RenderModelInstance::TriggerAnimEvent::OnMotionAdvance(const Motion* pMotion,
                                                            EventCallbackList* pCallbacks, f32 previousTime,
                                                            f32 time)
{
    dbAssert(m_pRMInstance);
    dbAssert(pMotion);
    if (m_pRMInstance && pMotion)
        pMotion->TriggerEventsBetween(m_pRMInstance->GetEventSink(), reinterpret_cast<uintptr_t>(pCallbacks),
                                      previousTime, time);
}

// Needs neither the motion nor the instance, only the list, so it does not check them as the other
// handlers do. This is the path by which effects and sounds are stopped when a motion's callbacks
// are cleared.
void RenderModelInstance::TriggerAnimEvent::OnCallbacksCleared(const Motion*, EventCallbackList* pCallbacks)
{
    if (pCallbacks)
        pCallbacks->CallAll(EventCallbackList::CODE_STOP);
}

void RenderModelInstance::TriggerAnimEvent::OnMotionEnd(const Motion* pMotion, EventCallbackList* pCallbacks)
{
    dbAssert(m_pRMInstance);
    dbAssert(pMotion);
    if (m_pRMInstance && pMotion)
        pMotion->TriggerEventsAtEnd(m_pRMInstance->GetEventSink(), reinterpret_cast<uintptr_t>(pCallbacks));
}

// Leaves m_pose alone: marker and bound queries keep answering from the previous pose until
// BuildPose runs.
void RenderModelInstance::Update(f32 dt)
{
    m_pActionState->Update(dt);
}

void RenderModelInstance::BuildPose()
{
    // The pose must be complete before the updaters are notified, since they place effects from
    // its bone matrices; the other way round, effects would trail the model by a frame.
    m_pBlender->BuildPose(m_pose);
    m_pose.NotifyEventsOfPosition();
}

void RenderModelInstance::UpdatePlayList()
{
    m_pActionState->UpdatePlayList();
}

void RenderModelInstance::StopAllMotions()
{
    m_pActionState->StopAllMotions();
}

void RenderModelInstance::SetTriggerMode(u32 mode)
{
    // Only the library's own sink type takes a trigger mode, so a sink of another type is passed
    // over. A sink installed later does not receive the mode set here.
    if (auto* sink = dynamic_cast<RenderModelEventSink*>(m_pEventSink.get()))
        sink->SetTriggerMode(mode);
    m_pPlayList->SetTriggerMode(mode);
}

void RenderModelInstance::SetEventSink(ra::EventSink* p)
{
    dbAssert(p == 0 || p != m_pEventSink.get());
    // Resetting a unique_ptr to the pointer it already holds would delete the sink and keep its
    // address, hence the early return. Null is accepted and leaves the instance without a sink; no
    // default one is made again.
    if (p && p == m_pEventSink.get())
        return;
    m_pEventSink.reset(p);
}

u32 RenderModelInstance::FindMarker(const char* name) const
{
    ra::Name key;
    if (!name || !ra::FindName(name, key))
        return RenderModel::InvalidIndex;
    return GetRenderModel().FindMarker(key);
}

void RenderModelInstance::Display(u32 polyLevel, const Math::Matrix43f* transform, Texture* fowTexture,
                                  f32 fowWidth, f32 fowHeight, bool skipDraw)
{
    PROFILE_SCOPE("RenderModelInstance::Display");
    const RenderModel& model = GetRenderModel();
    const ra::MeshGroup* pMeshGroup = model.GetMeshGroup();
    dbAssert(pMeshGroup);
    if (!pMeshGroup)
        return;
    const bool receiver = m_ReceiverID != ra::LightManager::INVALID_RECEIVER;
    if (!skipDraw)
    {
        // Shader animation and lights matter only for drawing, so a shadow-only call skips them;
        // the shadow set-up below runs either way.
        m_pose.ApplyShaderAnimation();
        if (receiver && ra::LightManager::i())
        {
            // The lights go in under the parent's matrix, not the instance's own.
            Math::Matrix4f saved;
            sp::Interface::GetMatrix(sp::MK_View, saved);
            // Popping exposes the parent's matrix and relies on the caller having pushed one for
            // this instance. The push and set afterwards restore the same depth and the same top
            // matrix for the drawing below.
            sp::Interface::PopMatrix(sp::MK_View);
            ra::LightManager::i()->Activate(m_ReceiverID);
            sp::Interface::PushMatrix(sp::MK_View);
            sp::Interface::SetMatrix(sp::MK_View, saved);
        }
    }
    ra::ShadowManager* shadows = ra::ShadowManager::i();
    if (shadows)
    {
        if (receiver)
        {
            shadows->SetCurrentReceiver(m_ReceiverID);
            shadows->SetCurrentSCParent(m_pShadowCasterTree);
        }
        else
            shadows->SetCurrentSCParent(nullptr);
    }
    model.Display(m_pose, polyLevel, transform, fowTexture, fowWidth, fowHeight, skipDraw);
    // Cleared again so that whatever is drawn next does not work on this instance's casters.
    if (shadows && receiver)
        shadows->SetCurrentSCParent(nullptr);
}

void RenderModelInstance::UpdateShadowsAt(const Math::Matrix43f& world)
{
    sp::Interface::PushMatrix(sp::MK_View);
    sp::Interface::MultMatrix(sp::MK_View, Math::detail::Widen(world));
    // The world is already on the matrix stack, so no transform is passed. Skipping the draw also
    // keeps Display from popping the matrix pushed here.
    Display(1, nullptr, nullptr, 0.0f, 0.0f, true);
    sp::Interface::PopMatrix(sp::MK_View);
}

void RenderModelInstance::DebugDrawBounds(const Math::Matrix43f& world, bool bright, bool visibleOnly)
{
    // The intensity is shifted into a different byte for each kind of box. When bright, the
    // blended bounds get 0x800000FF, the whole model 0x80FF0000 and each mesh 0x8000FF00;
    // otherwise 0x80 takes the place of 0xFF.
    const u32 intensity = bright ? 255u : 128u;
    const char* channel = DebugRender::GetGlobalChannel();
    auto draw = [channel](const BoundVolume& bv, u32 colour)
    {
        DebugRender::Box box;
        bv.GetOBB().GetCorners(box.corner);
        box.colour = colour;
        DebugRender::DrawBox(box, channel);
    };
    BoundVolume blended;
    m_pBlender->BuildBoundVolume(blended, world);
    draw(blended, 0x80000000u | intensity);
    // Taken as a copy because Transform changes the volume in place, and the original belongs to
    // the model that all copies share.
    BoundVolume whole = GetRenderModel().GetBoundVolume();
    whole.Transform(world);
    draw(whole, 0x80000000u | (intensity << 16));
    for (u32 i = 0; i < GetMeshCount(); ++i)
    {
        BoundVolume mesh;
        if (GetBV(i, mesh, world, visibleOnly))
            draw(mesh, 0x80000000u | (intensity << 8));
    }
}

void RenderModelInstance::FreeShadowCasterTree(ra::ShadowManager::SCNode* node)
{
    if (!node)
        return;
    if (node->type == ra::ShadowManager::SCNode::SCNODE_PARENT)
    {
        // Children are freed first, while the parent's list can still be walked.
        for (ra::ShadowManager::SCNode* child : node->children)
            FreeShadowCasterTree(child);
        delete node;
        return;
    }
    dbAssert(node->type == ra::ShadowManager::SCNode::SCNODE_CHILD);
    // A manager destroyed before the instance has freed its records already.
    if (ra::ShadowManager::i())
        ra::ShadowManager::i()->RemoveShadowCaster(node->shadow);
    // The node is deleted whether or not a manager was there to drop its shadow record.
    delete node;
}

void RenderModelInstance::SetVisible(bool visible)
{
    // The flag starts at 0, so an instance counts as hidden until this is called with true.
    // Display does not test it; CastsShadow does, unless casting while hidden is switched on.
    m_visible = visible;
    if (m_ReceiverID != ra::LightManager::INVALID_RECEIVER && ra::LightManager::i())
        ra::LightManager::i()->SetReceiverVisible(m_ReceiverID, visible);
}

u32 RenderModelInstance::GetMeshCount() const
{
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    return pMeshGroup ? pMeshGroup->GetMeshCount() : 0;
}

u8 RenderModelInstance::GetMeshChildSelection(u32 meshIndex) const
{
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    // An index out of range and an empty mesh slot both give 0, the same as a mesh whose selection
    // is 0.
    if (!pMeshGroup || meshIndex >= pMeshGroup->GetMeshCount())
        return 0;
    const ra::Mesh* mesh = pMeshGroup->GetMesh(meshIndex).Get();
    return mesh ? mesh->GetChildSelection() : 0;
}

void RenderModelInstance::GetMarkerTransform(u32 index, Math::Matrix43f& m) const
{
    const RenderModel& model = GetRenderModel();
    const u32 markerCount = model.GetMarkerCount();
    dbAssert(index != RenderModel::InvalidIndex);
    dbAssert(index < markerCount);
    // An index out of range leaves m as the caller passed it, so callers should check the index or
    // initialise m.
    if (index >= markerCount)
        return;
    model.GetMarkerLocalTransform(index, m);
    const u32 bone = model.GetMarkerBoneIndex(index);
    if (bone != RenderModel::InvalidIndex)
    {
        dbAssert(bone < m_pose.GetBoneCount());
        // The result is in model space; RenderModelFXUpdate::Update multiplies the world on
        // afterwards. A marker without a bone keeps its local matrix.
        if (bone < m_pose.GetBoneCount())
            m = m * m_pose.GetBoneMatrix(bone);
    }
}

bool RenderModelInstance::GetBV(u32 meshIndex, BoundVolume& out, const Math::Matrix43f& world,
                                bool visibleOnly) const
{
    PROFILE_SCOPE("RenderModelInstance::GetBV");
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    if (!pMeshGroup || meshIndex >= pMeshGroup->GetMeshCount())
        return false;
    // Each refusal comes before out is written, so a false return leaves the caller's volume
    // unchanged.
    if (visibleOnly && !m_pose.IsVisible(meshIndex))
        return false;
    const ra::Mesh* mesh = pMeshGroup->GetMesh(meshIndex).Get();
    if (!mesh)
        return false;
    out = mesh->GetBoundVolume();
    Math::Matrix43f transform = world;
    const s32 bone = pMeshGroup->GetMeshBoneIndex(meshIndex);
    if (bone != -1)
    {
        const Skeleton* skeleton = GetRenderModel().GetSkeleton();
        dbAssert(u32(bone) < m_pose.GetBoneCount());
        dbAssert(skeleton && u32(bone) < skeleton->GetBoneCount());
        // The inverse reference transform takes the volume from the reference pose into the bone's
        // space, and the pose matrix brings it to where the bone is now. With translations only, a
        // bone at y = 2 in the reference pose and y = 3 in the current one moves a box centre from
        // 2.5 to 0.5 and then to 3.5. When the test fails, the volume is placed by world alone.
        if (u32(bone) < m_pose.GetBoneCount() && skeleton && u32(bone) < skeleton->GetBoneCount())
            transform = skeleton->GetBone(u32(bone)).GetInverseRefTransform() *
                        m_pose.GetBoneMatrix(u32(bone)) * world;
    }
    out.Transform(transform);
    return true;
}
