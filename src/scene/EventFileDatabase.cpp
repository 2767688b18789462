/*
 * Maps file names to event lists and loads a list when it is first asked for. Precache and Trigger
 * both go through GetEventList, so whichever comes first pays for the load. Create also registers
 * the object with EventList as its file source, and Destroy withdraws it.
 */
#include "scene/EventFileDatabase.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "core/Warehouse.h"
#include "modelfiles/EventLoad.h"

EventFileDatabase* EventFileDatabase::s_pDB = nullptr;

void EventFileDatabase::Create()
{
    dbAssert(s_pDB == NULL);
    // A repeated call keeps the existing object and its loaded lists.
    if (!s_pDB)
    {
        s_pDB = new EventFileDatabase;
        EventList::SetFileSource(s_pDB);
    }
}

void EventFileDatabase::Destroy()
{
    dbAssert(s_pDB != NULL);
    // Unregistered before the delete, so that EventList is not left holding a dangling pointer.
    EventList::SetFileSource(nullptr);
    delete s_pDB;
    s_pDB = nullptr;
}

EventFileDatabase* EventFileDatabase::Instance()
{
    dbAssert(s_pDB);
    return s_pDB;
}

const EventList& EventFileDatabase::GetEventList(const ra::Name& filename, const char* context)
{
    const auto found = m_Lists.find(filename);
    if (found != m_Lists.end())
        return found->second;
    // The entry is made before loading, which is why a failed file is still found next time. Map
    // references survive later insertions, so returned lists stay valid until Destroy.
    EventList& list = m_Lists[filename];
    const char* text = filename.GetString();
    Inv::Warehouse* warehouse = Inv::Warehouse::Instance();
    if (warehouse)
    {
        warehouse->PushFrame("EventFileDatabase");
        warehouse->PushFrame(text);
    }
    EventLoad::LoadFile(text, context ? context : "", list);
    if (warehouse)
    {
        // Two pops balance the two pushes above.
        warehouse->PopFrame();
        warehouse->PopFrame();
    }
    return list;
}

void EventFileDatabase::Precache(const ra::Name& filename, ra::EventSink* pSink, const char* context)
{
    const EventList& list = GetEventList(filename, context);
    std::string text;
    StlExString::Format(text, "%s\n\t%s", filename.GetString(), context ? context : "");
    list.PrecacheAll(pSink, text.c_str());
}

void EventFileDatabase::Trigger(const ra::Name& filename, ra::EventSink* pSink, uintptr_t user,
                                const Math::Matrix43f& transform)
{
    GetEventList(filename, "EVENT TRIGGER").TriggerAll(pSink, user, transform);
}
