#pragma once
// Animation events on file: FOLD "EVCT" holding one DATA "EVNT" per event (named after it: pairs of
// parameter names and values), inside an event-blueprint file or as a stand-alone event file
// (".events", nothing but the folder after the file header). Every event read becomes event data
// registered in the Inventory. Names that look like paths take one canonical form, so that
// motions, event data and stand-alone files agree on them.
#include "anim/EventList.h"
#include "filesystem/ByteStream.h"
#include "filesystem/Chunky.h"

namespace EventLoad
{
constexpr u32 FolderID = 'EVCT';

// Appends one reference per event of the next "EVCT" folder; the list is not emptied first.
// Chunk and stream errors pass through; an event name or parameter the event data cannot hold
// throws Chunky::Exception (Code_Resource).
void Load(Chunky& chunky, EventList& events);
// Nothing for an empty list.
void Save(Chunky& chunky, const EventList& events);
// A new event data, not registered yet.
ra::EventData* ReadEvent(Chunky& chunky);
void WriteEvent(Chunky& chunky, const ra::EventData& event);

// The stand-alone file of that name into the list; false after the message on 'ART'
// "EVENTS -- '<caller>': Unable to load event '<file name>'!".
bool LoadFile(const char* filename, const char* caller, EventList& events);
bool SaveFile(const char* filename, const EventList& events);
// "DATA:" + name + ".events", or a name with an alias under that alias with the extension
// replaced; null when nothing opens.
ByteStreamPtr OpenEventFile(const char* filename, u32 mode);

// The canonical form of a name holding '\', '/', ':' or '.': the text after the last colon,
// without one leading separator, slashes only, cut at its last dot, lower case, under
// "art/events/". Other names stay as they are. False (out empty) when the result would not fit
// MAXPATH characters with its terminator.
bool MakeEventName(char* out, const char* name);
} // namespace EventLoad
