/*
 * Reads an event's parameters, fills variables into their text and decides whether the event
 * passes the detail level and is in view. The constructor reads the detail level, the visibility
 * override and the radius once; the cull frustum is consulted at each IsVisible call. Parameter
 * lookups all run through FindParamEx, so each sees the substituted text.
 */
#include "anim/Event.h"

#include "anim/EventNames.h"
#include "core/LocaleNumbers.h"
#include "core/Profile.h"
#include "math/Intersection3D.h"
#include "math/MathPrimitives.h"

#include <cstring>

namespace
{
f32 s_eventDetailLevel = 2.0f;

Frustumf& CullFrustum()
{
    // Built at the first call, so it is ready even for callers that run during static
    // initialization.
    static Frustumf s_frustum;
    return s_frustum;
}
} // namespace

void SetEventDetailLevel(f32 level)
{
    // Events that already exist keep the result they computed when they were constructed.
    s_eventDetailLevel = level;
}

f32 GetEventDetailLevel()
{
    return s_eventDetailLevel;
}

void SetEventCullFrustum(const Frustumf& frustum)
{
    CullFrustum() = frustum;
}

const Frustumf& GetEventCullFrustum()
{
    return CullFrustum();
}

namespace ra
{
Event::FindParamResult Event::FindParamResult::Stored(const char* text)
{
    FindParamResult r;
    r.m_kind = KIND_STORED;
    // Only the pointer is kept, so the result must not outlive the event data that holds the text.
    r.m_pStored = text;
    return r;
}

Event::FindParamResult Event::FindParamResult::Substituted(std::string text)
{
    FindParamResult r;
    r.m_kind = KIND_SUBSTITUTED;
    r.m_substituted = std::move(text);
    return r;
}

Event::Event(EventSink* pSink, const EventDataRef::Ref& eventRef) : m_pSink(pSink), m_EventRef(eventRef)
{
    dbAssert(m_pSink);
    dbAssert(m_EventRef.IsValid());

    bool present = false;
    // A missing parameter counts as 0. At level 2 an event asking for 2 passes and one asking for
    // 3 does not.
    m_detailPassed = s_eventDetailLevel >= ParamNumber(EventNames::PARAM_DETAIL_LEVEL, 0.0, &present);

    // The mere presence of this parameter is enough, whatever its text; the other one needs a
    // number that is not 0.
    if (FindParamEx(EventNames::GetParamKey(EventNames::PARAM_FX_WEATHER)).GetKind() !=
        FindParamResult::KIND_MISSING)
        m_alwaysVisible = 1;
    else
    {
        const f64 outside = ParamNumber(EventNames::PARAM_SPAWN_OUTSIDE_CAMERA_VIEW, 0.0, &present);
        m_alwaysVisible = present && outside != 0.0;
    }

    // A missing radius gives 1, while unreadable text gives 0 and so a test of the centre alone.
    m_spawnRadius = f32(ParamNumber(EventNames::PARAM_SPAWN_RADIUS, 1.0, &present));
}

const EventData* Event::GetEventData() const
{
    return m_EventRef.IsValid() ? m_EventRef.Get() : nullptr;
}

f64 Event::ParamNumber(int param, f64 missing, bool* present) const
{
    const FindParamResult r = FindParamEx(EventNames::GetParamKey(param));
    *present = r.GetKind() != FindParamResult::KIND_MISSING;
    // A float parameter: text beyond the float range reads as 0, as any unreadable text does.
    return *present ? LocaleParseFloatF(r.GetText()) : missing;
}

Event::FindParamResult Event::FindParamEx(const Name& param) const
{
    PROFILE_SCOPE("ra::Event::FindParamEx");
    const EventData* pData = GetEventData();
    if (!pData)
        return {};
    const s32 index = pData->FindParamIndex(param);
    if (index < 0)
        return {};
    const char* value = pData->GetParamValue(u32(index));
    const char* open = strchr(value, '%');
    // Text without a '%' is handed out without a copy.
    if (!open)
        return FindParamResult::Stored(value);

    // Only the first %name% is replaced; a '%' without its partner takes the rest as the name.
    const char* nameStart = open + 1;
    const char* close = strchr(nameStart, '%');
    const size_t nameLength = close ? size_t(close - nameStart) : strlen(nameStart);
    const char* rest = close ? close + 1 : "";
    // A name that is too long, or an event without a sink, counts as an unknown variable. If
    // surface is "wood", "step_%surface%_01" becomes "step_wood_01"; if it is unknown, the marker
    // vanishes and "step__01" remains.
    const char* variable = m_pSink && nameLength < EventSink::MAX_VARIABLE_NAME
                               ? m_pSink->FindVariableByPart(nameStart, u32(nameLength))
                               : nullptr;
    std::string text(value, size_t(open - value));
    text += variable ? variable : "";
    text += rest;
    return FindParamResult::Substituted(std::move(text));
}

std::optional<std::string> Event::GetParam(const Name& param) const
{
    const FindParamResult r = FindParamEx(param);
    if (r.GetKind() == FindParamResult::KIND_MISSING)
        return std::nullopt;
    // The text is copied because a substituted one lives in the local result and ends with it.
    return std::string(r.GetText());
}

std::optional<std::string> Event::GetParam(int param) const
{
    return GetParam(EventNames::GetParamKey(param));
}

bool Event::HasParam(int param) const
{
    // A parameter whose text comes out empty still counts as present.
    return FindParamEx(EventNames::GetParamKey(param)).GetKind() != FindParamResult::KIND_MISSING;
}

const char* Event::GetName() const
{
    const EventData* pData = GetEventData();
    // Without data the name is an empty string, not null, so callers can use it as text directly.
    return pData ? pData->GetName().GetString() : "";
}

bool Event::IsVisible(const Math::Vector3f& position) const
{
    if (m_alwaysVisible)
        return true;
    // The radius comes from a file: a negative or NaN one tests the centre alone instead of
    // failing the sphere's own check.
    const f32 radius = m_spawnRadius >= 0.0f ? m_spawnRadius : 0.0f;
    return Intersection::TestFrustumSphere(CullFrustum(), Spheref(position, radius));
}
} // namespace ra
