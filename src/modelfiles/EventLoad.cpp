/*
 * Reads and writes lists of events, each a data chunk that carries the event's name and pairs of
 * parameter and value texts. Load and Save work on a folder within any chunky; LoadFile and
 * SaveFile put them over an event file of its own and turn exceptions into a message and false. On
 * the way in, ReadEvent brings each name into one form through MakeEventName before the event
 * joins the list.
 */
#include "modelfiles/EventLoad.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TreeNames.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr u32 kFolderVersion = 1;
constexpr u32 kEventID = 'EVNT';
constexpr u32 kEventVersion = 3;
constexpr const char* kPrefix = "art/events/";

// Parameter names and values are interned names too.
std::string ReadText(ChunkReader& reader)
{
    return TreeNames::Read(reader);
}

void WriteText(Chunky& chunky, const char* text)
{
    // A null value is written as an empty text and is read back as one.
    chunky.WriteString(text ? text : "");
}
} // namespace

namespace EventLoad
{
void Load(Chunky& chunky, EventList& events)
{
    PROFILE_SCOPE("EventLoad::Load");
    chunky.OpenFolderChunk(FolderID, kFolderVersion);
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (!ChunkVisit::Is(info, Chunky::Kind_Data, kEventID))
        {
            ChunkVisit::Skip(chunky, info);
            continue;
        }
        EventList::Ref ref;
        // ReadEvent gives up ownership of a raw pointer, which goes straight into the reference.
        EventDataRef::Wrap(ref, ReadEvent(chunky));
        if (ref.IsValid())
            events.AddEvent(ref);
    }
    chunky.PopChunk();
}

void Save(Chunky& chunky, const EventList& events)
{
    if (events.GetEventCount() == 0)
        return;
    chunky.PushFolderChunk(FolderID, kFolderVersion);
    for (s32 i = 0; i < events.GetEventCount(); ++i)
    {
        const EventList::Ref& ref = events.GetEvent(i);
        if (!ref.IsValid())
        {
            dbBreak();
            continue;
        }
        WriteEvent(chunky, *ref.Get());
    }
    chunky.PopChunk();
}

// The caller owns the result. Until release() the unique_ptr frees the event if a bad name, a bad
// count or a cut chunk throws.
ra::EventData* ReadEvent(Chunky& chunky)
{
    auto event = std::make_unique<ra::EventData>();
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kEventID, kEventVersion);
    char name[MAXPATH];
    // MakeEventName accepts an empty name and returns true for it, hence the second test.
    if (!MakeEventName(name, info.GetName()) || name[0] == '\0')
        ThrowModelFileError("Event name '%.64s' is empty or too long!", info.GetName());
    event->SetName(name);
    ChunkReader reader(chunky);
    u32 count = 0;
    reader.Read(count);
    // Each pair takes two four-byte lengths at least.
    if (count > reader.Remaining() / 8)
        ChunkReader::ThrowPastEnd();
    // The check above limits the rounds: 20 bytes left allow two pairs at most.
    for (u32 i = 0; i < count; ++i)
    {
        const std::string param = ReadText(reader);
        const std::string value = ReadText(reader);
        if (param.empty())
            ThrowModelFileError("Event '%s' has a parameter without a name!", name);
        event->AddParam(param.c_str(), value.c_str());
    }
    chunky.PopChunk();
    return event.release();
}

void WriteEvent(Chunky& chunky, const ra::EventData& event)
{
    chunky.PushDataChunk(kEventID, kEventVersion, static_cast<const Inv::NamedResource&>(event).GetName());
    chunky.Write32(event.GetParamCount());
    for (u32 i = 0; i < event.GetParamCount(); ++i)
    {
        WriteText(chunky, TreeNames::Text(event.GetParamName(i)));
        WriteText(chunky, event.GetParamValue(i));
    }
    chunky.PopChunk();
}

// A name without alias such as "x/y" becomes "DATA:x/y.events"; one with an alias is split and put
// together again with that ending. A path that cannot be built gives an empty stream, which
// ChunkyFile::Use turns into an exception.
ByteStreamPtr OpenEventFile(const char* filename, u32 mode)
{
    char path[MAXPATH + 1] = {};
    if (FilePathUtil::HasAlias(filename))
    {
        char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
        if (!FilePath::SplitPath(filename, alias, folder, file, nullptr) ||
            !FilePath::MakePath(path, alias, folder, file, ".events"))
            return ByteStreamPtr();
    }
    else
    {
        const std::string joined = std::string("DATA:") + filename + ".events";
        // "DATA:" and ".events" take 12 characters, so filename may have MAXPATH - 12. The buffer
        // has one more for the closing zero.
        if (joined.size() > MAXPATH)
            return ByteStreamPtr();
        std::memcpy(path, joined.c_str(), joined.size() + 1);
    }
    return FilePath::OpenStream(path, mode);
}

// Events are added one by one, so those read before an error stay in the list although the result
// is false. caller serves the message only.
bool LoadFile(const char* filename, const char* caller, EventList& events)
{
    dbAssert(filename);
    dbAssert(caller);
    if (!filename || !caller)
        return false;
    try
    {
        ChunkyFile::Use(OpenEventFile(filename, ByteStream::Mode_Read), [&](Chunky& chunky) { Load(chunky, events); });
        return true;
    }
    catch (const std::exception&)
    {
        dbChannelf('ART', "EVENTS -- '%s': Unable to load event '%s'!", caller, filename);
        return false;
    }
}

bool SaveFile(const char* filename, const EventList& events)
{
    dbAssert(filename);
    if (!filename)
        return false;
    try
    {
        ChunkyFile::Use(OpenEventFile(filename, ByteStream::Mode_Write), [&](Chunky& chunky) { Save(chunky, events); });
        return true;
    }
    catch (const std::exception&)
    {
        dbChannelf('ART', "EVENTS -- '%s': Unable to save!", filename);
        return false;
    }
}

// A name without slash, backslash, colon or dot is kept as it is, letter case included. Anything
// else is treated as a path: "DATA:Art\Events\Foo.events" becomes "art/events/foo", and "Sub/Foo"
// becomes "art/events/sub/foo". out needs room for MAXPATH characters and is an empty string on
// failure.
bool MakeEventName(char* out, const char* name)
{
    out[0] = '\0';
    if (!name)
        return false;
    std::string text(name);
    if (text.find_first_of("\\/:.") != std::string::npos)
    {
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos)
            text.erase(0, colon + 1);
        if (!text.empty() && (text[0] == '/' || text[0] == '\\'))
            text.erase(0, 1);
        for (char& c : text)
            c = c == '\\' ? '/' : c;
        const size_t dot = text.rfind('.');
        if (dot != std::string::npos)
            text.resize(dot);
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        // Has to come after slashes and letter case are evened out, or "Art\Events\" would not
        // match and the prefix would be put in twice.
        if (text.compare(0, std::strlen(kPrefix), kPrefix) != 0)
            text.insert(0, kPrefix);
    }
    if (text.size() >= MAXPATH)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}
} // namespace EventLoad
