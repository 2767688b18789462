#pragma once
// One delivery of an animation event to a sink: decides whether the event is detailed enough to fire
// and whether it can be seen, and reads its parameters with %name% substituted from the sink's
// text variables.
#include "anim/EventData.h"
#include "anim/EventSink.h"
#include "math/Frustumf.h"
#include "math/Vector3f.h"

#include <optional>
#include <string>

namespace ra
{
class Event
{
public:
    // A parameter as read: missing, the stored value, or a value with its first %name% substituted.
    class FindParamResult
    {
    public:
        enum Kind : u32
        {
            KIND_MISSING = 0,
            KIND_STORED = 1,
            KIND_SUBSTITUTED = 2,
        };

        FindParamResult() = default;
        static FindParamResult Stored(const char* text);
        static FindParamResult Substituted(std::string text);

        u32 GetKind() const { return m_kind; }
        // Null when missing. The text belongs to this result (or to the name dictionary), so it
        // stays valid as long as the result, whatever else is read meanwhile.
        const char* GetText() const
        {
            return m_kind == KIND_MISSING  ? nullptr
                   : m_kind == KIND_STORED ? m_pStored
                                           : m_substituted.c_str();
        }

    private:
        u32 m_kind = KIND_MISSING;
        const char* m_pStored = nullptr;
        std::string m_substituted;
    };

    // Assertions "m_pSink" and "m_EventRef.IsValid()".
    Event(EventSink* pSink, const EventDataRef::Ref& eventRef);
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    FindParamResult FindParamEx(const Name& param) const;
    // The parameter's text, or nothing when missing.
    std::optional<std::string> GetParam(const Name& param) const;
    // The same by an EventNames parameter id.
    std::optional<std::string> GetParam(int param) const;
    bool HasParam(int param) const;
    // The event data's name; "" without data.
    const char* GetName() const;

    bool IsDetailPassed() const { return m_detailPassed != 0; }
    bool IsAlwaysVisible() const { return m_alwaysVisible != 0; }
    f32 GetSpawnRadius() const { return m_spawnRadius; }
    // Always visible, or the sphere (position, spawn radius) reaches inside the culling frustum.
    bool IsVisible(const Math::Vector3f& position) const;

    EventSink* GetSink() const { return m_pSink; }
    const EventDataRef::Ref& GetEventRef() const { return m_EventRef; }
    const EventData* GetEventData() const;

private:
    // The parameter's value parsed as a number; `missing` when absent.
    f64 ParamNumber(int param, f64 missing, bool* present) const;

    EventSink* m_pSink;
    EventDataRef::Ref m_EventRef;
    u8 m_detailPassed = 0;
    u8 m_alwaysVisible = 0;
    f32 m_spawnRadius = 1.0f;
};
} // namespace ra

// Culling settings for all later events: the detail level (2.0 at start) that an event's
// "detail_level" must not exceed, and the frustum (every plane (0, 1, 0, 0) at start).
void SetEventDetailLevel(f32 level);
f32 GetEventDetailLevel();
void SetEventCullFrustum(const Frustumf& frustum);
const Frustumf& GetEventCullFrustum();
