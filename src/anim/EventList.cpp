/*
 * Holds an ordered list of event references with a name index beside it, and delivers the events
 * to a sink. AddEvent, RemoveEvent and Clear change both containers together, because the index
 * stores positions in the list. Delivery wraps a reference in a temporary Event, which works out
 * the detail and visibility tests for that sink. Lookups by name try this list first and then the
 * shared file source.
 */
#include "anim/EventList.h"

#include "core/StlExString.h"

void EventList::CreateEvent(Ref& ref, const char* name)
{
    ra::EventData* pNewEvent = new ra::EventData;
    dbAssert(pNewEvent);
    // The name has to be set before Wrap, which asserts it. If the Inventory refuses the data, the
    // list stays unchanged and the reference comes back empty.
    pNewEvent->SetName(name);
    EventDataRef::Wrap(ref, pNewEvent);
    if (ref.IsValid())
        AddEvent(ref);
}

void EventList::AddEvent(const Ref& ref)
{
    m_Events.push_back(ref);
    // An empty reference takes up a position but is not indexed, so a lookup by name cannot return
    // it.
    if (ref.IsValid())
        m_index.Append(ref.Get()->GetName(), u32(m_Events.size() - 1));
}

void EventList::RemoveEvent(s32 eventIndex)
{
    dbAssert(eventIndex >= 0);
    dbAssert(eventIndex < GetEventCount());
    if (eventIndex >= 0 && eventIndex < GetEventCount())
    {
        m_Events.erase(m_Events.begin() + eventIndex);
        // Erasing shifts every later event down by one: removing 1 of 4 turns positions 2 and 3
        // into 1 and 2, so the stored positions must be rebuilt.
        m_index.Rebuild(u32(m_Events.size()),
                        [&](u32 i) { return m_Events[i].IsValid() ? m_Events[i].Get() : nullptr; });
    }
}

void EventList::Clear()
{
    m_Events.clear();
    m_index.Clear();
}

const EventList::Ref& EventList::GetEvent(s32 index) const
{
    dbAssert(index >= 0);
    dbAssert(index < GetEventCount());
    static const Ref s_empty;
    return index >= 0 && index < GetEventCount() ? m_Events[size_t(index)] : s_empty;
}

s32 EventList::FindEventIndex(const ra::Name& name) const
{
    return m_index.Find(name);
}

void EventList::PrecacheAll(ra::EventSink* pSink, const char* context) const
{
    if (!pSink)
        return;
    for (const Ref& ref : m_Events)
    {
        if (!ref.IsValid())
            continue;
        std::string text;
        StlExString::Format(text, "%s\n\t%s", ref.Get()->GetName().GetString(), context ? context : "");
        const ra::Event event(pSink, ref);
        if (event.IsDetailPassed())
            pSink->Precache(event, text.c_str());
    }
}

void EventList::TriggerAll(ra::EventSink* pSink, uintptr_t user, const Math::Matrix43f& transform) const
{
    if (!pSink)
        return;
    for (const Ref& ref : m_Events)
    {
        if (!ref.IsValid())
            continue;
        const ra::Event event(pSink, ref);
        if (event.IsDetailPassed() && event.IsVisible(transform.GetTranslation()))
            pSink->OnEvent(event, user, true);
    }
}

void EventList::PrecacheByName(const ra::Name& name, ra::EventSink* pSink, const char* context) const
{
    if (!pSink)
        return;
    const s32 index = FindEventIndex(name);
    if (index < 0)
    {
        // The list's own event wins over a file of the same name; the file source is asked just
        // when the index has no match.
        dbAssert(s_pFiles);
        if (s_pFiles)
            s_pFiles->Precache(name, pSink, context);
        return;
    }
    const ra::Event event(pSink, m_Events[size_t(index)]);
    if (event.IsDetailPassed())
        pSink->Precache(event, context);
}

void EventList::TriggerByName(const ra::Name& name, ra::EventSink* pSink, uintptr_t user,
                              const Math::Matrix43f& transform) const
{
    if (!pSink)
        return;
    const s32 index = FindEventIndex(name);
    if (index < 0)
    {
        dbAssert(s_pFiles);
        if (s_pFiles)
            s_pFiles->Trigger(name, pSink, user, transform);
        return;
    }
    const ra::Event event(pSink, m_Events[size_t(index)]);
    if (event.IsDetailPassed() && event.IsVisible(transform.GetTranslation()))
        pSink->OnEvent(event, user, true);
}
