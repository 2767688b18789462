/*
 * Checks how event lists are named, read from chunky data, saved and loaded. Expected files are
 * built byte by byte from header, fold and data helpers, then either parsed in memory or compared
 * with what a save leaves on the test drive. The fixture sets up the warehouse and a path alias
 * before each test, since both the in-memory reads and the file round trips run against that
 * shared state. Failures are checked in two forms: exceptions from parsing chunks, and a false
 * return with a channel message from loading by name.
 */
#include "modelfiles/EventLoad.h"
#include "ModelFileBytes.h"
#include "core/Warehouse.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
class EventLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Inv::Warehouse::Initialize();
        m_drive.MakeFolder("data/art/events");
        // Files saved under a relative name land below this root, so "empty" is found on the drive
        // as data/empty.events.
        FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, with the alias removed before the warehouse shuts down.
        FilePath::RemoveAlias("data", "test");
        Inv::Warehouse::Shutdown();
    }

    // Parses a complete file image without touching the drive. Exceptions from the loader pass
    // through to the caller, which the version and bad-parameter checks rely on.
    static EventList Read(const Bytes& file)
    {
        EventList list;
        ChunkyReader reader(file);
        EventLoad::Load(reader.Open(), list);
        return list;
    }

    DriveFolder m_drive;
};
} // namespace

// A name containing a separator is lower-cased, gets forward slashes, loses its alias and
// extension, and is placed under art/events unless already there. A bare name such as "Explosion"
// keeps its case. In "a.b/c" everything from the dot onward goes, even the later separator,
// leaving "art/events/a".
TEST_F(EventLoadTest, PathLikeNamesTakeTheCanonicalForm)
{
    const struct
    {
        const char* name;
        const char* canonical;
    } cases[] = {{"Art\\Events\\Explosion.lua", "art/events/explosion"},
                 {"fx/explosion", "art/events/fx/explosion"},
                 {"DATA:art/events/explosion.events", "art/events/explosion"},
                 {"\\Fx\\Boom", "art/events/fx/boom"},
                 {"Explosion", "Explosion"},
                 {"a.b/c", "art/events/a"}};
    for (const auto& c : cases)
    {
        char out[MAXPATH];
        ASSERT_TRUE(EventLoad::MakeEventName(out, c.name)) << c.name;
        EXPECT_STREQ(out, c.canonical) << c.name;
    }
    char out[MAXPATH];
    // An overlong name must return false and also leave an empty string, not a truncated name.
    EXPECT_FALSE(EventLoad::MakeEventName(out, std::string(300, 'x').c_str()));
    EXPECT_STREQ(out, "");
}

TEST_F(EventLoadTest, ChunkNamesBecomeCanonicalAndParametersKeepDuplicatesInFileOrder)
{
    const Bytes params = Le32(3) + Str("sound") + Str("bang") + Str("marker") + Str("a") + Str("marker") + Str("b");
    // The unknown JUNK chunk between the two events must be skipped, and event versions 1 and 2
    // must both still load.
    const EventList list = Read(ChunkyFileHeader() + Fold("EVCT", 1, "",
                                                          Data("EVNT", 1, "Art\\Events\\Explosion.lua", params) +
                                                              Data("JUNK", 1, "", "") +
                                                              Data("EVNT", 2, "Plain", Le32(0))));
    ASSERT_EQ(list.GetEventCount(), 2);
    const ra::EventData& event = *list.GetEvent(0).Get();
    EXPECT_STREQ(event.GetName().GetString(), "art/events/explosion");
    ASSERT_EQ(event.GetParamCount(), 3u);
    // Collected by index because a name can repeat: the two "marker" entries must both survive,
    // with "a" before "b".
    std::vector<std::string> markers;
    for (u32 i = 0; i < event.GetParamCount(); ++i)
        if (event.GetParamName(i) == ra::MakeName("marker"))
            markers.push_back(event.GetParamValue(i));
    EXPECT_EQ(markers, (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(event.FindParam("sound"), "bang");
    EXPECT_EQ(list.GetEvent(1).Get()->GetParamCount(), 0u);
    try
    {
        // The writer produces version 3, so 4 stands for a newer format. The try block is used so
        // that the message can be checked as well as the type.
        Read(ChunkyFileHeader() + Fold("EVCT", 1, "", Data("EVNT", 4, "new", Le32(0))));
        ADD_FAILURE() << "a version 4 event was read";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Unsupported (newer) Chunk Version!");
    }
}

TEST_F(EventLoadTest, StandAloneFilesOpenByNameOrAliasPathAndRoundTrip)
{
    EventList events;
    EventList::Ref ref;
    events.CreateEvent(ref, "art/events/explosion");
    ref.Get()->AddParam("fx", "big_bang");
    ASSERT_TRUE(EventLoad::SaveFile("art/events/explosion", events));
    // The event name travels in the chunk header; the payload holds only a parameter count
    // followed by name and value strings.
    EXPECT_EQ(m_drive.Get("data/art/events/explosion.events"),
              ChunkyFileHeader() +
                  Fold("EVCT", 1, "", Data("EVNT", 3, "art/events/explosion", Le32(1) + Str("fx") + Str("big_bang"))));
    // The second name carries an alias and a .lua extension, yet must open the same .events file.
    for (const char* name : {"art/events/explosion", "DATA:art/events/explosion.lua"})
    {
        Inv::Warehouse::Instance()->PushFrame(name);
        EventList read;
        EXPECT_TRUE(EventLoad::LoadFile(name, "TEST", read)) << name;
        ASSERT_EQ(read.GetEventCount(), 1) << name;
        EXPECT_STREQ(read.GetEvent(0).Get()->FindParam("fx"), "big_bang");
        Inv::Warehouse::Instance()->PopFrame();
    }
}

TEST_F(EventLoadTest, EmptyOrMissingFilesFailToLoadWithTheMessage)
{
    ASSERT_TRUE(EventLoad::SaveFile("empty", EventList()));
    // An empty list saves successfully as a bare header with no EVCT fold, but loading it back
    // counts as failure, just like a missing file.
    EXPECT_EQ(m_drive.Get("data/empty.events"), ChunkyFileHeader());
    ChannelCapture channels('ART');
    EventList list;
    EXPECT_FALSE(EventLoad::LoadFile("empty", "EVENT TRIGGER", list));
    EXPECT_FALSE(EventLoad::LoadFile("nothing/here", "EVENT TRIGGER", list));
    EXPECT_TRUE(channels.Contains("EVENTS -- 'EVENT TRIGGER': Unable to load event 'empty'!"));
    EXPECT_TRUE(channels.Contains("EVENTS -- 'EVENT TRIGGER': Unable to load event 'nothing/here'!"));
}

TEST_F(EventLoadTest, EveryCutIsRefusedAndBadParametersFailWithoutAssertion)
{
    // The last parameter has an empty value, which is legal; an empty parameter name is refused
    // below.
    const Bytes file = ChunkyFileHeader() +
                       Fold("EVCT", 1, "", Data("EVNT", 3, "boom", Le32(2) + Str("sound") + Str("bang") + Str("fx") +
                                                                 Str("")));
    u32 frame = 0;
    ExpectEveryCutRefused<CodedException>(file,
                                          [&](const Bytes& bytes)
                                          {
                                              // The counter gives each attempt its own frame name:
                                              // "0", "1" and so on.
                                              Inv::Warehouse::Instance()->PushFrame(std::to_string(frame++).c_str());
                                              const bool read = Read(bytes).GetEventCount() == 1;
                                              Inv::Warehouse::Instance()->PopFrame();
                                              return read;
                                          });
    AssertCapture asserts;
    // Three refusals: an empty parameter name, a count of 0x40000000 with no parameter bytes
    // behind it, and an empty event name. Each must throw without raising an assertion.
    for (const Bytes& bad : {Data("EVNT", 3, "boom", Le32(1) + Str("") + Str("x")),
                             Data("EVNT", 3, "boom", Le32(0x40000000)), Data("EVNT", 3, "", Le32(0))})
        EXPECT_THROW(Read(ChunkyFileHeader() + Fold("EVCT", 1, "", bad)), Chunky::Exception);
    EXPECT_EQ(asserts.Count(), 0u);
}
