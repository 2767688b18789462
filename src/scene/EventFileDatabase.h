#pragma once
// Stand-alone event files, loaded once on first use and kept for the run: events fired by a name
// that a model does not define are looked up here as the name of an event file, and every event of
// that file is precached or triggered. A process-wide singleton, created and destroyed by its
// owner; a file that failed to load keeps an empty list and is not tried again.
#include "anim/EventList.h"
#include "model/Name.h"

#include <map>

class EventFileDatabase : public EventFileSource
{
public:
    // Assertion "s_pDB == NULL".
    static void Create();
    // Assertion "s_pDB != NULL"; releases every list's events.
    static void Destroy();
    // Assertion "s_pDB".
    static EventFileDatabase* Instance();

    // The events of the file of that name, loaded on first use under the Inventory frames
    // "EventFileDatabase" and the file name; the caller's context goes into a failure's message.
    const EventList& GetEventList(const ra::Name& filename, const char* context);
    // Each event gets the context "<event>\n\t<file name>\n\t<context>".
    void Precache(const ra::Name& filename, ra::EventSink* pSink, const char* context) override;
    // Every event of the file that passes its detail and visibility tests, as forced.
    void Trigger(const ra::Name& filename, ra::EventSink* pSink, uintptr_t user,
                 const Math::Matrix43f& transform) override;

private:
    EventFileDatabase() = default;

    static EventFileDatabase* s_pDB;
    std::map<ra::Name, EventList, ra::Name::KeyLess> m_Lists;
};
