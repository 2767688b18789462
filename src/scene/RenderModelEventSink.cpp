/*
 * Turns a fired animation event into up to three independent results: an effect, a sound and a
 * camera shake. OnEvent filters by trigger mode and instance, then runs the three steps in turn;
 * the first two ask ResolveMarker for a place. Updaters added to the instance's pose carry on the
 * placement afterwards, while callbacks in the motion's list react to show, hide, stop and poll
 * codes. Precache looks at the same effect and sound parameters ahead of time.
 */
#include "scene/RenderModelEventSink.h"

#include "anim/CameraResourceManager.h"
#include "anim/Event.h"
#include "anim/EventCallbackList.h"
#include "anim/EventNames.h"
#include "core/Debug.h"
#include "core/FastString.h"
#include "core/LocaleNumbers.h"
#include "core/Profile.h"
#include "core/Random.h"
#include "fx/FXManager.h"
#include "scene/RenderModelFXUpdate.h"
#include "scene/RenderModelInstance.h"
#include "scene/RenderModelSoundUpdate.h"
#include "sound/SoundManagerInterface.h"
#include "sound/SoundPatch.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Whole-text float; 0 when absent, not entirely a number or beyond the float range.
f32 ParamFloat(const ra::Event& event, int param)
{
    const std::optional<std::string> text = event.GetParam(param);
    return text ? LocaleParseFloatF(text->c_str()) : 0.0f;
}

// Shows, hides and stops the effect with its motion; a poll tells whether the effect still lives.
// Without an effects manager there is nothing left to steer, so the callback goes.
EventCallbackList::Callback EffectCallback(const FXHandle& handle)
{
    // The handle is captured by value because the callback outlives SpawnEffect. Returning true
    // keeps the callback, and false says that it is finished.
    return [handle](u32 code) -> bool
    {
        FXManager* fx = FXManager::Instance();
        if (!fx)
            return false;
        switch (code)
        {
        case EventCallbackList::CODE_SHOW:
            fx->SetVisible(handle, true);
            return true;
        case EventCallbackList::CODE_HIDE:
            fx->SetVisible(handle, false);
            return true;
        case EventCallbackList::CODE_STOP:
            fx->Stop(handle);
            return false;
        case EventCallbackList::CODE_POLL:
            return !fx->IsDead(handle);
        default:
            return true;
        }
    };
}

// Stops the sound when the motion hides or stops; a poll tells whether it still plays.
EventCallbackList::Callback SoundCallback(se::SoundHandle handle)
{
    return [handle](u32 code) -> bool
    {
        se::SoundManagerInterface* sounds = se::SoundManagerInterface::Instance();
        if (!sounds || !handle.IsValid())
            return false;
        switch (code)
        {
        // Hiding ends the sound for good and drops the callback, so showing the model again does
        // not resume it, unlike an effect.
        case EventCallbackList::CODE_HIDE:
        case EventCallbackList::CODE_STOP:
            sounds->Stop(handle, 0.0f);
            return false;
        case EventCallbackList::CODE_POLL:
            return !sounds->IsFinished(handle);
        default:
            return true;
        }
    };
}
} // namespace

RenderModelEventSink::RenderModelEventSink(RenderModelInstance* pInstance) : m_pInstance(pInstance) {}

void RenderModelEventSink::Reset()
{
    // OnEvent and ResolveMarker test this pointer before using the instance.
    m_pInstance = nullptr;
}

RenderModelFXUpdate* RenderModelEventSink::CreateFXUpdate(const char*)
{
    // The group name is left to overriding sinks. The result must come from new, since SpawnEffect
    // deletes it for orphaned effects.
    return new RenderModelFXUpdate;
}

RenderModelSoundUpdate* RenderModelEventSink::CreateSoundUpdate()
{
    return new RenderModelSoundUpdate;
}

// Positions pass through unchanged unless a derived sink overrides this.
void RenderModelEventSink::ToWorldPosition(Math::Vector3f&) {}

void RenderModelEventSink::GetTargetPosition(Math::Vector3f&, const char*) {}

void RenderModelEventSink::EventMessage(const ra::Event& event, const char* format, ...)
{
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dbChannelf('ART', "EVENTS -- '%s' -- event '%s' %s", m_pInstance ? m_pInstance->GetModelName() : "",
               event.GetName(), text);
}

void RenderModelEventSink::Precache(const ra::Event& event, const char* context)
{
    if (!event.IsDetailPassed())
        return;
    {
        PROFILE_SCOPE("PrecacheFX");
        // A name made by substitution depends on the moment it fires: only stored names load early.
        const ra::Event::FindParamResult fx =
            event.FindParamEx(EventNames::GetParamKey(EventNames::PARAM_FX));
        if (fx.GetKind() == ra::Event::FindParamResult::KIND_STORED && FXManager::Instance())
            FXManager::Instance()->TypePrecache(fx.GetText(), context);
    }
    {
        PROFILE_SCOPE("PrecacheSound");
        const ra::Event::FindParamResult sound =
            event.FindParamEx(EventNames::GetParamKey(EventNames::PARAM_SOUND));
        // A missing sound manager skips only this half; the effect above has already been handled.
        if (sound.GetKind() == ra::Event::FindParamResult::KIND_STORED &&
            se::SoundManagerInterface::Instance())
            se::SoundManagerInterface::Instance()->Precache(sound.GetText(), context);
    }
}

void RenderModelEventSink::OnEvent(const ra::Event& event, uintptr_t user, bool forced)
{
    // Forcing bypasses the trigger mode only, not the instance check below.
    if (!forced && m_triggerMode != ACTIVE_TRIGGER_MODE)
        return;
    // A sink whose instance is gone has nowhere to put anything.
    if (!m_pInstance)
        return;
    EventCallbackList* pCallbacks = reinterpret_cast<EventCallbackList*>(user);
    // Each step decides for itself whether the event concerns it, so an effect that cannot be
    // created does not silence the sound or the shake.
    SpawnEffect(event, pCallbacks);
    PlaySound(event, pCallbacks);
    ShakeCamera(event);
}

// Finds the place for one effect or sound. The default result, identity matrices and no bone,
// stands when no marker is named or the named one is missing; the random offset is then unused.
// Each call draws its own random values, so the effect and the sound of one event can land on
// different markers of a random set.
RenderModelEventSink::Placement RenderModelEventSink::ResolveMarker(const ra::Event& event)
{
    Placement place;
    if (!m_pInstance)
        return place;
    const RenderModel& model = m_pInstance->GetRenderModel();

    std::optional<std::string> marker = event.GetParam(EventNames::PARAM_MARKER);
    if (marker &&
        FastString::EqualNoCase(marker->c_str(), EventNames::GetValueName(EventNames::VALUE_RANDOM_SET)))
    {
        std::vector<std::string> set;
        // Absent entries are skipped, so the choice is made among the names actually given, up to
        // ten.
        for (int p = EventNames::PARAM_RANDOM_MARKER_0; p <= EventNames::PARAM_RANDOM_MARKER_9; ++p)
            if (std::optional<std::string> entry = event.GetParam(p))
                set.push_back(std::move(*entry));
        // Cleared first because the text is the random-set keyword, not a marker name. With no
        // entries it stays empty and the default placement is used.
        marker.reset();
        if (!set.empty())
            marker = set[Random::GlobalIntBelow(u32(set.size()))];
    }

    Math::Matrix43f variance = Math::Matrix43f::Identity();
    Math::Vector3f offset(0.0f, 0.0f, 0.0f);
    const int axes[3] = {EventNames::PARAM_MARKER_VARIANCE_X, EventNames::PARAM_MARKER_VARIANCE_Y,
                         EventNames::PARAM_MARKER_VARIANCE_Z};
    f32* components[3] = {&offset.x, &offset.y, &offset.z};
    for (int axis = 0; axis < 3; ++axis)
        if (std::optional<std::string> text = event.GetParam(axes[axis]))
        {
            // The value is a half-width around zero: with 2, a random 0.75 gives (0.75 - 0.5) * 2
            // * 2 = 1, and a random 0 gives -2.
            const f32 v = LocaleParseFloatF(text->c_str());
            *components[axis] = (Random::GlobalUnitFloat() - 0.5f) * 2.0f * v;
        }
    variance.SetTranslation(offset);

    if (marker)
    {
        const u32 index = m_pInstance->FindMarker(marker->c_str());
        if (index != RenderModel::InvalidIndex)
        {
            Math::Matrix43f local;
            model.GetMarkerLocalTransform(index, local);
            place.local = variance * local;
            place.bone = model.GetMarkerBoneIndex(index);
            const AnimPose& pose = m_pInstance->GetPose();
            // A bone index outside the pose is turned into no bone, with an identity parent. The
            // marker's local transform is kept in that case.
            if (place.bone != RenderModel::InvalidIndex && place.bone < pose.GetBoneCount())
                place.parent = pose.GetBoneMatrix(place.bone);
            else
                place.bone = RenderModel::InvalidIndex;
            return place;
        }
        dbChannelf('ART', "EVENTS -- '%s:' Missing marker '%s' referenced in event '%s'!",
                   m_pInstance->GetModelName(), marker->c_str(), event.GetName());
    }
    // This lookup only decides whether to report; the root marker's transform is not used for the
    // result.
    if (m_pInstance->FindMarker("root") == RenderModel::InvalidIndex)
        dbChannelf('ART', "EVENTS -- '%s:' Unable to find root marker for event '%s'!",
                   m_pInstance->GetModelName(), event.GetName());
    return place;
}

void RenderModelEventSink::SpawnEffect(const ra::Event& event, EventCallbackList* pCallbacks)
{
    const std::optional<std::string> name = event.GetParam(EventNames::PARAM_FX);
    if (!name || name->empty())
        return;
    FXManager* fx = FXManager::Instance();
    if (!fx)
        return;
    FXHandle handle;
    fx->Create(handle, name->c_str(), nullptr, 2);
    // Checked before the placement, so a failed effect draws no random numbers and allocates no
    // updater.
    if (handle == FXManager::InvalidHandle)
        return;

    const Placement place = ResolveMarker(event);
    const std::optional<std::string> group = event.GetParam(EventNames::PARAM_FX_TARGET_GROUP_NAME);
    RenderModelFXUpdate* pUpdate = CreateFXUpdate(group ? group->c_str() : nullptr);
    // Setup must come before the first Update, which applies the bone's current matrix at once
    // instead of waiting for the pose.
    pUpdate->Setup(m_pInstance, event, handle, place.local);
    (void)pUpdate->Update(place.parent);
    // An orphan needs the updater just for that one placement. Otherwise the pose receives it and
    // it must not be deleted here.
    if (event.HasParam(EventNames::PARAM_FX_ORPHAN))
        delete pUpdate;
    else
        m_pInstance->GetPose().AddEventUpdate(place.bone, pUpdate);

    // Following the model and obeying the motion are separate choices: an effect orphaned from the
    // model can still be stopped by its motion, and the reverse.
    if (pCallbacks && !event.HasParam(EventNames::PARAM_FX_MOTION_ORPHAN))
        pCallbacks->Add(EffectCallback(handle));
}

bool RenderModelEventSink::RollSoundChance(const ra::Event& event)
{
    const std::optional<std::string> percent = event.GetParam(EventNames::PARAM_SOUND_PERCENT);
    if (!percent || percent->empty())
        return true;
    char* end = nullptr;
    (void)LocaleStrToDouble(percent->c_str(), &end);
    // The whole text must be a number, so "0.5x" is reported. The sound still plays, as bad text
    // counts as no limit.
    if (!end || end == percent->c_str() || *end != '\0')
    {
        EventMessage(event, "param '%s' is not a number!", percent->c_str());
        return true;
    }
    // A number beyond the float range counts as 0, as every event parameter read as a float does.
    f32 chance = LocaleParseFloatF(percent->c_str());
    if (chance < 0.0f)
    {
        EventMessage(event, "percent must be above Zero!");
        chance = 0.0f;
    }
    else if (chance > 1.0f)
    {
        EventMessage(event, "percent must be below One!");
        return true;
    }
    else if (chance == 1.0f)
        return true;
    // With a chance of 0 this passes only if the random number is exactly 0.
    return Random::GlobalUnitFloat() <= chance;
}

void RenderModelEventSink::PlaySound(const ra::Event& event, EventCallbackList* pCallbacks)
{
    const std::optional<std::string> name = event.GetParam(EventNames::PARAM_SOUND);
    if (!name || name->empty())
        return;
    // Rolled before the patch and the marker are looked up, so a sound that loses the roll costs
    // neither.
    if (!RollSoundChance(event))
        return;
    se::SoundManagerInterface* sounds = se::SoundManagerInterface::Instance();
    if (!sounds)
        return;
    se::SoundManagerInterface::PatchRef patch = sounds->GetPatch(name->c_str());

    const Placement place = ResolveMarker(event);
    // Only the translation of the local transform goes to the hook; the bone's matrix reaches the
    // sound through the updater's Update below.
    Math::Vector3f position = place.local.GetTranslation();
    ToWorldPosition(position);
    // A sound has nowhere to play from a position that overflowed.
    if (!Math::IsFinite(position))
        return;
    const se::SoundHandle handle = sounds->Play3D(patch, position, {});
    if (!handle.IsValid())
        return;

    // A looping sound does not end by itself, so it gets a callback whenever the motion has a
    // list, even when orphaned from the model. A one-shot sound gets one only if the event asks to
    // be cut off with the motion.
    if (patch.IsValid() && patch.Get()->IsLooping())
    {
        if (!event.HasParam(EventNames::PARAM_SOUND_ORPHAN))
        {
            RenderModelSoundUpdate* pUpdate = CreateSoundUpdate();
            pUpdate->Setup(m_pInstance, event, patch, handle, place.local);
            (void)pUpdate->Update(place.parent);
            m_pInstance->GetPose().AddEventUpdate(place.bone, pUpdate);
        }
        if (pCallbacks)
            pCallbacks->Add(SoundCallback(handle));
    }
    else if (pCallbacks && event.HasParam(EventNames::PARAM_SOUND_MOTION_CUTOFF))
        pCallbacks->Add(SoundCallback(handle));
}

void RenderModelEventSink::ShakeCamera(const ra::Event& event)
{
    // The duration parameter marks an event as a shake; without it the other shake parameters are
    // ignored silently.
    const std::optional<std::string> durationText = event.GetParam(EventNames::PARAM_CAM_SHAKE_DURATION);
    if (!durationText)
        return;
    // Both hooks receive the origin as their starting value, so a sink that overrides neither
    // shakes around (0, 0, 0).
    Math::Vector3f centre(0.0f, 0.0f, 0.0f);
    if (event.HasParam(EventNames::PARAM_CAM_SHAKE_TARGET))
    {
        const std::optional<std::string> group = event.GetParam(EventNames::PARAM_FX_TARGET_GROUP_NAME);
        GetTargetPosition(centre, group ? group->c_str() : nullptr);
    }
    else
        ToWorldPosition(centre);

    const f32 duration = LocaleParseFloatF(durationText->c_str());
    const f32 intensity = ParamFloat(event, EventNames::PARAM_CAM_SHAKE_INTENSITY);
    const f32 radius = ParamFloat(event, EventNames::PARAM_CAM_SHAKE_RADIUS);
    const f32 falloff = ParamFloat(event, EventNames::PARAM_CAM_SHAKE_FALLOFF);
    // Absent or malformed numbers read as 0 and fail this test, so one comparison covers missing,
    // unreadable, zero and negative values, and the message below names all four parameters.
    if (duration > 0.0f && intensity > 0.0f && radius > 0.0f && falloff > 0.0f)
    {
        // Nothing to shake in a program without cameras.
        if (CameraResourceManager* cameras = CameraResourceManager::Find())
            cameras->GetCameraEventShake()->Shake(duration, centre, intensity, radius, falloff);
        // Returns even without cameras, keeping the message for bad parameters alone.
        return;
    }
    dbChannelf('ART', "Cam Shake event parameters missing. '%s','%s','%s', and '%s' required!",
               EventNames::GetParamName(EventNames::PARAM_CAM_SHAKE_DURATION),
               EventNames::GetParamName(EventNames::PARAM_CAM_SHAKE_INTENSITY),
               EventNames::GetParamName(EventNames::PARAM_CAM_SHAKE_RADIUS),
               EventNames::GetParamName(EventNames::PARAM_CAM_SHAKE_FALLOFF));
}
