/*
 * Checks what triggering or precaching an event by name does: the model's own event list is asked
 * first, and a name it lacks is taken as the path of an event file, whose events all go to the
 * sink. The fixture saves a file with two events on a test drive, and a recording sink shows what
 * arrived. The database is a single shared instance that must be created before use and destroyed
 * once.
 */
#include "scene/EventFileDatabase.h"
#include "anim/AnimTestSupport.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "modelfiles/EventLoad.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
class EventFileDatabaseTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        m_drive.MakeFolder("data/art/events");
        FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
        EventFileDatabase::Create();
        // Two events in "art/events/blast".
        EventList file;
        EventList::Ref ref;
        file.CreateEvent(ref, "smoke");
        file.CreateEvent(ref, "flash");
        ASSERT_TRUE(EventLoad::SaveFile("art/events/blast", file));
    }
    // Members outlive this call, so the event list is emptied here, before the database and then
    // the base fixture's warehouse go away.
    void TearDown() override
    {
        m_own.Clear();
        EventFileDatabase::Destroy();
        FilePath::RemoveAlias("data", "test");
        WarehouseTest::TearDown();
    }

    DriveFolder m_drive;
    RecordingSink m_sink;
    EventList m_own; // a model that defines no events
};
} // namespace

TEST_F(EventFileDatabaseTest, NameTheModelLacksTriggersTheEventFileLoadedOnce)
{
    // The model's list is empty, so the name leads to the file. Both events arrive in file order,
    // with the user value 7 passed on.
    m_own.TriggerByName(ra::MakeName("art/events/blast"), &m_sink, 7, Math::Matrix43f::Identity());
    ASSERT_EQ(m_sink.EventNames(), (std::vector<std::string>{"smoke", "flash"}));
    EXPECT_TRUE(m_sink.Received_()[0].forced);
    EXPECT_EQ(m_sink.Received_()[0].user, 7u);
    // The file is gone; the events read the first time still fire.
    std::filesystem::remove(m_drive.Native("data/art/events/blast.events"));
    m_sink.Clear();
    // Asks the database directly. With the file removed, two events can only come from the list it
    // kept.
    EventFileDatabase::Instance()->Trigger(ra::MakeName("art/events/blast"), &m_sink, 0, Math::Matrix43f::Identity());
    EXPECT_EQ(m_sink.EventNames().size(), 2u);
}

TEST_F(EventFileDatabaseTest, FileThatFailsToLoadIsReportedOnceAndStaysEmpty)
{
    ChannelCapture channels('ART');
    // The second trigger finds the failed name already known, so one line is logged, not two.
    for (int i = 0; i < 2; ++i)
        m_own.TriggerByName(ra::MakeName("art/events/none"), &m_sink, 0, Math::Matrix43f::Identity());
    EXPECT_TRUE(m_sink.EventNames().empty());
    ASSERT_EQ(channels.Lines().size(), 1u);
    EXPECT_EQ(channels.Lines()[0], "EVENTS -- 'EVENT TRIGGER': Unable to load event 'art/events/none'!");
    // A failed name still yields a usable list with no events.
    EXPECT_EQ(EventFileDatabase::Instance()->GetEventList(ra::MakeName("art/events/none"), "X").GetEventCount(), 0);
}

TEST_F(EventFileDatabaseTest, PrecacheGivesEachEventThreeLinesOfContext)
{
    m_own.PrecacheByName(ra::MakeName("art/events/blast"), &m_sink, "unit spawn");
    ASSERT_EQ(m_sink.Received_().size(), 2u);
    // The lines are the event's name, the file's name and the caller's context, each after the
    // first indented by a tab.
    EXPECT_EQ(m_sink.Received_()[0].context, "smoke\n\tart/events/blast\n\tunit spawn");
    EXPECT_EQ(m_sink.Received_()[1].context, "flash\n\tart/events/blast\n\tunit spawn");
}

TEST_F(EventFileDatabaseTest, NameTheModelDefinesFiresItsOwnEventOnly)
{
    EventList::Ref ref;
    // The event has the same name as the file, so one event instead of two proves that the model's
    // own comes first. Its precache context is then passed on unaltered.
    m_own.CreateEvent(ref, "art/events/blast");
    m_own.TriggerByName(ra::MakeName("art/events/blast"), &m_sink, 3, Math::Matrix43f::Identity());
    EXPECT_EQ(m_sink.EventNames(), (std::vector<std::string>{"art/events/blast"}));
    m_sink.Clear();
    m_own.PrecacheByName(ra::MakeName("art/events/blast"), &m_sink, "as is");
    ASSERT_EQ(m_sink.Received_().size(), 1u);
    EXPECT_EQ(m_sink.Received_()[0].context, "as is");
    m_sink.Clear();
    // A null sink is accepted even though the event exists.
    m_own.TriggerByName(ra::MakeName("art/events/blast"), nullptr, 3, Math::Matrix43f::Identity());
    EXPECT_TRUE(m_sink.Received_().empty());
}

// Runs without the fixture, so no database exists at first. Captured assertions let the test go
// on, and the first destroy clears the pointer, which makes the second one assert.
TEST(EventFileDatabase, UseWithoutTheDatabaseOrCreatingItTwiceIsAnAssertion)
{
    AssertCapture asserts;
    EXPECT_EQ(EventFileDatabase::Instance(), nullptr);
    EXPECT_TRUE(asserts.Saw("s_pDB"));
    EventFileDatabase::Create();
    EventFileDatabase::Create();
    EXPECT_TRUE(asserts.Saw("s_pDB == NULL"));
    EventFileDatabase::Destroy();
    EventFileDatabase::Destroy();
    EXPECT_TRUE(asserts.Saw("s_pDB != NULL"));
}
