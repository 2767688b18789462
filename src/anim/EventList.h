#pragma once
// A list of event references: a model's events, or those of one event file.
#include "anim/Event.h"
#include "anim/NameIndex.h"
#include "math/Matrix43f.h"

#include <vector>

// Where a name that a list does not define is looked up as an event file. The event file database
// stands above the lists and sets itself as their source while it exists.
class EventFileSource
{
public:
    virtual void Precache(const ra::Name& filename, ra::EventSink* pSink, const char* context) = 0;
    virtual void Trigger(const ra::Name& filename, ra::EventSink* pSink, uintptr_t user,
                         const Math::Matrix43f& transform) = 0;

protected:
    virtual ~EventFileSource() = default;
};

class EventList
{
public:
    using Ref = EventDataRef::Ref;

    // Creates, names and registers new event data, appends it and returns it through `ref`.
    void CreateEvent(Ref& ref, const char* name);
    void AddEvent(const Ref& ref);
    // Assertions "eventIndex >= 0" and "eventIndex < GetEventCount()".
    void RemoveEvent(s32 eventIndex);
    void Clear();

    s32 GetEventCount() const { return s32(m_Events.size()); }
    // Assertions "index >= 0" and "index < GetEventCount()"; an empty reference out of range.
    const Ref& GetEvent(s32 index) const;
    s32 FindEventIndex(const ra::Name& name) const;

    // Each event that passes its detail test is precached with the context "<event name>\n\t<context>".
    void PrecacheAll(ra::EventSink* pSink, const char* context) const;
    // Each event that passes its detail test and is visible from the transform's translation is
    // delivered as forced.
    void TriggerAll(ra::EventSink* pSink, uintptr_t user, const Math::Matrix43f& transform) const;

    // The event of that name, or else every event of the event file of that name through the event
    // file database (which must exist then). Nothing without a sink.
    void PrecacheByName(const ra::Name& name, ra::EventSink* pSink, const char* context) const;
    // A triggered event is delivered as forced when it passes its detail and visibility tests.
    void TriggerByName(const ra::Name& name, ra::EventSink* pSink, uintptr_t user,
                       const Math::Matrix43f& transform) const;

    static void SetFileSource(EventFileSource* pFiles) { s_pFiles = pFiles; }

private:
    // Registered event data keeps its name, so only adding and removing change the index.
    ra::NameIndex m_index;
    std::vector<Ref> m_Events;
    static inline EventFileSource* s_pFiles = nullptr;
};
