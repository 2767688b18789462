/*
 * Keeps a running effect placed relative to its model. Setup turns an event's text parameters into
 * modes, a marker index and a length flag, and Update reads that state each frame to build a
 * matrix and pass it to the effects manager under the stored handle. Both go through virtual
 * queries for the world, the target and the sizes, whose defaults here describe a model standing
 * at the origin. Setup sends the scale once; the length is sent there too, unless it follows the
 * distance, in which case Update sends it.
 */
#include "scene/RenderModelFXUpdate.h"

#include "anim/Event.h"
#include "anim/EventNames.h"
#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "core/FastString.h"
#include "core/LocaleNumbers.h"
#include "core/Profile.h"
#include "fx/FXManager.h"
#include "math/Intersection3D.h"
#include "math/MathPrimitives.h"
#include "model/BoundVolume.h"
#include "scene/RenderModelInstance.h"

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

namespace
{
bool Is(const std::string& text, int value)
{
    return FastString::EqualNoCase(text.c_str(), EventNames::GetValueName(value));
}

// The marker on the instance's model, or -1 after the missing-marker message.
s32 FindOtherMarker(const RenderModelInstance& instance, const std::string& marker, const ra::Event& event)
{
    const u32 index = instance.FindMarker(marker.c_str());
    // The model's unsigned "not found" value becomes -1 here, which Update's test for
    // m_otherMarker >= 0 turns into "use no marker".
    if (index != RenderModel::InvalidIndex)
        return s32(index);
    dbChannelf('ART', "EVENTS -- '%s': Missing marker '%s' referenced in event '%s'!",
               instance.GetModelName(), marker.c_str(), event.GetName());
    return -1;
}

Math::Matrix43f& AlongY(Math::Matrix43f& m, const Math::Vector3f& v)
{
    return Math::Matrix43f::BasisFromYAxis(m, v);
}
} // namespace

// The two words are matched without regard to case and answered by virtual queries, so a subclass
// decides what they measure. The default GetEntitySize reads m_pInstance, which must therefore be
// set before this is called.
f32 RenderModelFXUpdate::ReadSize(const char* text)
{
    f32 size = 0.0f;
    if (FastString::EqualNoCase(text, EventNames::GetValueName(EventNames::VALUE_ENTITY)))
        size = GetEntitySize();
    else if (FastString::EqualNoCase(text, EventNames::GetValueName(EventNames::VALUE_RADIUS)))
        size = GetRadius();
    else
        size = LocaleParseFloatF(text);
    // A game's hook or a model's box may give what no effect can take.
    return std::isfinite(size) ? size : 0.0f;
}

void RenderModelFXUpdate::Setup(RenderModelInstance* pInstance, const ra::Event& event,
                                const FXHandle& handle, const Math::Matrix43f& local)
{
    PROFILE_SCOPE("RenderModelFXUpdate::Setup");
    // These are stored before any parameter is read: the marker search and ReadSize go through
    // m_pInstance, and the scale and length calls need m_handle.
    m_pInstance = pInstance;
    m_handle = handle;
    m_local = local;

    // Each parameter is read (and its %name% substituted) once; the texts below are this call's own.
    m_otherMode = OTHER_NONE;
    // The mode has to be settled before the marker is read, because it selects the model that is
    // searched. A missing parameter leaves OTHER_NONE silently; an unknown word leaves it with a
    // message.
    if (const std::optional<std::string> other = event.GetParam(EventNames::PARAM_FX_OTHER))
    {
        if (Is(*other, EventNames::VALUE_SELF))
            m_otherMode = OTHER_SELF;
        else if (Is(*other, EventNames::VALUE_TARGET))
            m_otherMode = OTHER_TARGET;
        else
            dbChannelf('ART', "Event '%s' spawned FX with invalid '%s' = '%s'", event.GetName(),
                       EventNames::GetParamName(EventNames::PARAM_FX_OTHER), other->c_str());
    }

    m_otherMarker = -1;
    if (const std::optional<std::string> marker = event.GetParam(EventNames::PARAM_FX_OTHER_MARKER))
    {
        if (m_otherMode == OTHER_SELF)
        {
            if (m_pInstance)
                m_otherMarker = FindOtherMarker(*m_pInstance, *marker, event);
        }
        else if (m_otherMode == OTHER_TARGET)
        {
            // The default GetOtherInstance returns null for a target, so unless a subclass
            // overrides it the marker stays -1 and no message is printed.
            if (const RenderModelInstance* other = GetOtherInstance())
                m_otherMarker = FindOtherMarker(*other, *marker, event);
        }
        else
            dbChannelf('ART', "Event '%s' spawned FX with '%s' but no valid '%s'", event.GetName(),
                       marker->c_str(), EventNames::GetParamName(EventNames::PARAM_FX_OTHER_MARKER));
    }

    m_transformMode = TRANSFORM_NONE;
    if (const std::optional<std::string> transform = event.GetParam(EventNames::PARAM_FX_TRANSFORM))
    {
        // Maps the parameter's word to a mode. Text that matches no row leaves TRANSFORM_NONE,
        // under which Update keeps the plain bone placement.
        static const struct
        {
            int value;
            s32 mode;
        } k_modes[] = {
            {EventNames::VALUE_SELF_TO_OTHER, TRANSFORM_SELF_TO_OTHER},
            {EventNames::VALUE_OTHER_MARKER, TRANSFORM_OTHER_MARKER},
            {EventNames::VALUE_OTHER_TO_SELF, TRANSFORM_OTHER_TO_SELF},
            {EventNames::VALUE_BETWEEN, TRANSFORM_BETWEEN},
            {EventNames::VALUE_INTERSECT_SELF, TRANSFORM_INTERSECT_SELF},
            {EventNames::VALUE_INTERSECT_SELF_AWAY, TRANSFORM_INTERSECT_SELF_AWAY},
            {EventNames::VALUE_INTERSECT_OTHER, TRANSFORM_INTERSECT_OTHER},
            {EventNames::VALUE_INTERSECT_OTHER_AWAY, TRANSFORM_INTERSECT_OTHER_AWAY},
        };
        bool known = false;
        for (const auto& entry : k_modes)
            if (Is(*transform, entry.value))
            {
                m_transformMode = entry.mode;
                known = true;
                break;
            }
        if (!known)
            dbChannelf('ART', "Event '%s' spawned FX with invalid 'fx_transform' = '%s'", event.GetName(),
                       transform->c_str());
    }

    FXManager* fx = FXManager::Instance();
    // A missing parameter and an unreadable one differ: without the parameter the scale sent is 1,
    // while text that is neither a known word nor a number reads as 0 and that is sent.
    f32 scale = 1.0f;
    if (const std::optional<std::string> text = event.GetParam(EventNames::PARAM_FX_SCALE))
        scale = ReadSize(text->c_str());
    if (fx)
        fx->SetScale(m_handle, scale);

    f32 length = 1.0f;
    m_lengthFromDistance = false;
    if (const std::optional<std::string> text = event.GetParam(EventNames::PARAM_FX_LENGTH))
    {
        if (Is(*text, EventNames::VALUE_DISTANCE))
            m_lengthFromDistance = true;
        else
            length = ReadSize(text->c_str());
    }
    // With the distance flag on, no length is sent here, since both end points are known only once
    // Update has a parent matrix.
    if (fx && !m_lengthFromDistance)
        fx->SetLength(m_handle, length);
}

Math::Matrix43f RenderModelFXUpdate::GetWorldTransform()
{
    return Math::Matrix43f::Identity();
}

Math::Matrix43f RenderModelFXUpdate::GetTargetWorldTransform()
{
    return Math::Matrix43f::MakeTranslation(Math::Vector3f(0.0f, 0.0f, 3.0f * GetEntitySize()));
}

RenderModelInstance* RenderModelFXUpdate::GetOtherInstance()
{
    return m_otherMode == OTHER_SELF ? m_pInstance : nullptr;
}

f32 RenderModelFXUpdate::GetEntitySize()
{
    if (!m_pInstance)
        return 0.0f;
    // The box of the model's selection block: centre, then half extents.
    const f32* box = m_pInstance->GetRenderModel().GetBox();
    // Only the horizontal half extents count; box[4], the y one, is passed over. Half extents
    // (0.4, 0.9, 0.3) give 0.4.
    const f32 x = box[3], z = box[5];
    return x > z ? x : z;
}

f32 RenderModelFXUpdate::GetRadius()
{
    return 1.0f;
}

bool RenderModelFXUpdate::IsVisible()
{
    return true;
}

Math::Vector3f RenderModelFXUpdate::GetVelocity()
{
    return Math::Vector3f(0.0f, 0.0f, 0.0f);
}

Math::Vector3f RenderModelFXUpdate::MeshIntersection(const Math::Vector3f& origin,
                                                     const Math::Vector3f& direction,
                                                     const RenderModelInstance* pInstance,
                                                     const Math::Matrix43f& world)
{
    Math::Vector3f result = origin + direction;
    // The mesh group is tested first because GetMeshCount asserts that there is one.
    if (!pInstance || !pInstance->GetRenderModel().GetMeshGroup())
        return result;
    const u32 count = pInstance->GetMeshCount();
    f32 best = FLT_MAX;
    const Ray3f ray(origin, direction);
    for (u32 i = 0; i < count; ++i)
    {
        BoundVolume bv;
        Math::Vector3f hit;
        // Passing false lets meshes hidden by the pose be hit as well, unlike in
        // MoveToFirstVisibleMesh.
        if (!pInstance->GetBV(i, bv, world, false) || !bv.IsValid() ||
            !Intersection::RayOBB(bv.GetOBB(), ray, hit))
            continue;
        // Squared lengths order the hits just as true distances would, without a square root. On a
        // tie the mesh with the lower index wins.
        const f32 distance = (hit - origin).LengthSquared();
        if (distance < best)
        {
            best = distance;
            result = hit;
        }
    }
    return result;
}

Math::Matrix43f RenderModelFXUpdate::MoveToFirstVisibleMesh(const RenderModelInstance* pInstance,
                                                            const Math::Matrix43f& world)
{
    if (!pInstance || !pInstance->GetRenderModel().GetMeshGroup())
        return world;
    const u32 count = pInstance->GetMeshCount();
    for (u32 i = 0; i < count; ++i)
    {
        BoundVolume bv;
        if (pInstance->GetBV(i, bv, world, true) && bv.IsValid())
        {
            // Only the translation is replaced, so the result keeps the orientation and scale of
            // world.
            Math::Matrix43f moved = world;
            moved.SetTranslation(bv.GetOBB().GetCentre());
            return moved;
        }
    }
    return world;
}

bool RenderModelFXUpdate::Update(const Math::Matrix43f& parent)
{
    PROFILE_SCOPE("RenderModelFXUpdate::Update");
    FXManager* fx = FXManager::Instance();
    if (!fx || fx->IsDead(m_handle))
        return false;

    // Matrices apply from left to right: the effect's own offset, then the bone, then the world.
    Math::Matrix43f m = m_local * parent * GetWorldTransform();

    // With OTHER_NONE this stays the identity, so modes that need a second point measure to the
    // origin.
    Math::Matrix43f other = Math::Matrix43f::Identity();
    RenderModelInstance* pOther = nullptr;
    if (m_otherMode == OTHER_TARGET)
    {
        pOther = GetOtherInstance();
        other = MoveToFirstVisibleMesh(pOther, GetTargetWorldTransform());
    }
    else if (m_otherMode != OTHER_NONE)
    {
        pOther = m_pInstance;
        other = GetWorldTransform();
    }
    // The index is checked again each frame, because the setters or an overridden GetOtherInstance
    // may have put another model behind it since Setup.
    if (pOther && m_otherMarker >= 0 && u32(m_otherMarker) < pOther->GetRenderModel().GetMarkerCount())
    {
        Math::Matrix43f marker;
        pOther->GetMarkerTransform(u32(m_otherMarker), marker);
        other = marker * other;
    }

    // Both points are taken before the switch, so the cases can overwrite m and still work from
    // the original positions.
    const Math::Vector3f s = m.GetTranslation();
    const Math::Vector3f o = other.GetTranslation();
    switch (m_transformMode)
    {
    case TRANSFORM_SELF_TO_OTHER:
        AlongY(m, o - s);
        break;
    case TRANSFORM_OTHER_MARKER:
        m = other;
        break;
    case TRANSFORM_OTHER_TO_SELF:
        AlongY(m, s - o);
        break;
    case TRANSFORM_BETWEEN:
        AlongY(m, o - s);
        m.SetTranslation(s + (o - s) * 0.5f);
        break;
    case TRANSFORM_INTERSECT_SELF:
    case TRANSFORM_INTERSECT_SELF_AWAY:
    {
        // The ray runs from the other point towards the effect and lands on this model's side
        // facing that point. On a miss the result is o + (s - o), which is the effect's own
        // position s. The plain mode turns the Y axis back towards the other point; the AWAY mode
        // keeps it along the ray.
        const Math::Vector3f d = s - o;
        m.SetTranslation(MeshIntersection(o, d, m_pInstance, GetWorldTransform()));
        AlongY(m, m_transformMode == TRANSFORM_INTERSECT_SELF ? d * -1.0f : d);
        break;
    }
    case TRANSFORM_INTERSECT_OTHER:
    case TRANSFORM_INTERSECT_OTHER_AWAY:
    {
        const Math::Vector3f d = o - s;
        // The mesh boxes need the model's own placement. The matrix in other will not do, as it
        // may already have been moved to a mesh centre or a marker.
        const Math::Matrix43f w =
            m_otherMode == OTHER_TARGET ? GetTargetWorldTransform() : GetWorldTransform();
        m.SetTranslation(MeshIntersection(s, d, pOther, w));
        AlongY(m, m_transformMode == TRANSFORM_INTERSECT_OTHER ? d * -1.0f : d);
        break;
    }
    default:
        break;
    }

    // Placements near the float range overflow: the effect then stays where it last was.
    if (m_lengthFromDistance)
    {
        // Measured from the final position, after the switch has moved m. With s at z = 0 and o at
        // z = 4, TRANSFORM_BETWEEN puts the effect at z = 2 and the length is 2, not 4.
        const f32 length = (o - m.GetTranslation()).Length();
        if (std::isfinite(length))
            fx->SetLength(m_handle, length);
    }
    if (Math::IsFinite(m))
        fx->SetTransform(m_handle, m);
    // Visibility and velocity are sent even in a frame whose matrix was held back as not finite.
    fx->SetVisible(m_handle, IsVisible());
    fx->SetVelocity(m_handle, GetVelocity());
    return true;
}
