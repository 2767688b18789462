/*
 * Checks what the profiler records and the bytes it writes, with clock, thread value and counters
 * under the tests' control. ProfileTag and ProfileScope make events, a capture drains them, and
 * the result is compared with bytes built by Bytes or with the fields ParseCapture reads. Each
 * recorded event takes one tick from s_ticks, so times also give the order of events across
 * threads. The fixture makes a new ProfileManager for each test, but registered tag names last for
 * the whole process, which is why tests can use static tags.
 */
#include "core/Profile.h"
#include "core/Memory.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Every reading of the counter is one tick later than the previous one, on any thread.
std::atomic<u64> s_ticks{0};
// fetch_add returns the old value, so the first reading after SetUp's reset is 1. Being atomic, it
// gives no two threads the same tick.
u64 TickCounter()
{
    return s_ticks.fetch_add(1) + 1;
}

// A worker sets its own copy before its first event and is then listed as "CPU" and that number.
// The main thread leaves it at 0 and appears as "CPU 0".
thread_local u32 t_threadValue = 0;
u32 TestThreadValue()
{
    return t_threadValue;
}

// Event k (counting from 1) is stamped {k, 10k, 7, 9}.
class CountingHook : public Profile::ProfileHook
{
public:
    u32 GetAllocs() override { return ++m_allocs; }
    u32 GetBytes() override { return ++m_bytes * 10; }
    u32 GetBytesRead() override { return 7; }
    u32 GetBytesWritten() override { return 9; }

private:
    // Atomic because several threads record at once. The two counts step separately, so they are
    // sure to belong together only where events do not overlap.
    std::atomic<u32> m_allocs{0};
    std::atomic<u32> m_bytes{0};
};

// The expected bytes of a message, little-endian.
class Bytes
{
public:
    // Keeps the low byte alone, so the wider forms can pass a shifted value without masking it.
    // Returning the object lets calls be chained.
    Bytes& U8(u32 v)
    {
        m_bytes.push_back(u8(v));
        return *this;
    }
    // The low half goes first: 0x1234 becomes 34 12. The wider forms are built on this one and
    // keep the same order.
    Bytes& U16(u32 v) { return U8(v).U8(v >> 8); }
    Bytes& U32(u32 v) { return U16(v).U16(v >> 16); }
    Bytes& U64(u64 v) { return U32(u32(v)).U32(u32(v >> 32)); }
    // A 16-bit length and the characters, with no NUL at the end.
    Bytes& Text(const std::string& s)
    {
        U16(u32(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Name(u32 id, const std::string& s) { return U32(id).Text(s); }
    // A begin event takes 1 + 4 + 8 + 16 = 29 bytes. k is the event's place in the order of
    // recording, from which CountingHook derives the first two counters.
    Bytes& Begin(u32 nameId, u64 time, u32 k)
    {
        return U8(0).U32(nameId).U64(time).U32(k).U32(10 * k).U32(7).U32(9);
    }
    // An end event is shorter, 25 bytes, as it names no tag; which begin it closes follows from
    // the nesting.
    Bytes& End(u64 time, u32 k) { return U8(1).U64(time).U32(k).U32(10 * k).U32(7).U32(9); }
    const std::vector<u8>& Get() const { return m_bytes; }

private:
    std::vector<u8> m_bytes;
};

// Type 0 is a begin, 1 an end and 2 a marker. An end leaves name empty, and a marker leaves the
// four counters at zero.
struct CapturedEvent
{
    u32 type;
    std::string name;
    u64 time;
    u32 counters[4];
};

struct CapturedThread
{
    std::string name;
    std::vector<CapturedEvent> events;
};

struct Capture
{
    u32 magic = 0;
    u32 version = 0;
    u64 frequency = 0;
    u64 span = 0;
    std::map<u32, std::string> names;
    std::vector<u32> counterIds;
    std::vector<CapturedThread> threads;
    bool complete = false;
};

// Decodes little-endian values and remembers failure: once m_ok is false it stays so, and callers
// can test it once per loop instead of after each read. It refers to the bytes without copying
// them, so the vector has to outlive it.
class Reader
{
public:
    explicit Reader(const std::vector<u8>& bytes) : m_bytes(bytes) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_bytes.size(); }
    u64 Get(u32 size)
    {
        // Comparing with what is left cannot overflow, because m_pos never passes the end. A
        // failed read returns 0 and does not move.
        if (m_bytes.size() - m_pos < size)
        {
            m_ok = false;
            return 0;
        }
        u64 v = 0;
        for (u32 i = 0; i < size; ++i)
            v |= u64(m_bytes[m_pos + i]) << (8 * i);
        m_pos += size;
        return v;
    }
    std::string Text()
    {
        // If the length itself cannot be read it counts as 0, so the result is an empty text with
        // the failure already noted.
        const u32 length = u32(Get(2));
        if (m_bytes.size() - m_pos < length)
        {
            m_ok = false;
            return {};
        }
        std::string s(m_bytes.begin() + m_pos, m_bytes.begin() + m_pos + length);
        m_pos += length;
        return s;
    }

private:
    const std::vector<u8>& m_bytes;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Reads in the order WriteCapture is expected to write: header, names, counter ids, then each
// thread with its events. The Ok tests in the loops stop a damaged count from running on after the
// bytes are used up.
Capture ParseCapture(const std::vector<u8>& bytes)
{
    Capture c;
    Reader r(bytes);
    c.magic = u32(r.Get(4));
    c.version = u32(r.Get(4));
    c.frequency = r.Get(8);
    c.span = r.Get(8);
    const u32 nameCount = u32(r.Get(4));
    for (u32 i = 0; i < nameCount && r.Ok(); ++i)
    {
        const u32 id = u32(r.Get(4));
        c.names[id] = r.Text();
    }
    const u32 counterCount = u32(r.Get(1));
    for (u32 i = 0; i < counterCount && r.Ok(); ++i)
        c.counterIds.push_back(u32(r.Get(4)));
    const u32 threadCount = u32(r.Get(4));
    for (u32 t = 0; t < threadCount && r.Ok(); ++t)
    {
        CapturedThread thread;
        // Looking up an id that was not listed adds an empty entry to the map, which the size
        // comparison at the end then notices.
        thread.name = c.names[u32(r.Get(4))];
        const u32 eventCount = u32(r.Get(4));
        for (u32 e = 0; e < eventCount && r.Ok(); ++e)
        {
            CapturedEvent event{u32(r.Get(1)), {}, 0, {}};
            // An end has no name field and a marker no counters. Reading either here would shift
            // everything after it.
            if (event.type != 1)
                event.name = c.names[u32(r.Get(4))];
            event.time = r.Get(8);
            if (event.type != 2)
                for (u32& counter : event.counters)
                    counter = u32(r.Get(4));
            thread.events.push_back(event);
        }
        c.threads.push_back(std::move(thread));
    }
    // The size differs from nameCount when an id was listed twice or an event or thread used an
    // unlisted one. Bytes left over also make the capture incomplete.
    c.complete = r.Ok() && r.AtEnd() && c.names.size() == nameCount;
    return c;
}

// Empties the recorded events as it reads them, so a second call shows only what was recorded
// since the first.
Capture TakeCapture()
{
    std::vector<u8> bytes;
    ProfileManager::Get()->WriteCapture(bytes);
    Capture c = ParseCapture(bytes);
    EXPECT_TRUE(c.complete);
    return c;
}

// Writes a thread's event types as digits, so that a sequence can be compared at a glance: a scope
// around a marker gives "021".
std::string Types(const CapturedThread& thread)
{
    std::string s;
    for (const CapturedEvent& e : thread.events)
        s += char('0' + e.type);
    return s;
}

class ProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ProfileManager::GetInstance())
            ProfileManager::DestroyInstance();
        // The clock starts over before a manager exists, and recording goes on last, so the first
        // event of a test is stamped by m_hook and gets tick 1.
        s_ticks = 0;
        ProfileManager::SetCounter(&TickCounter, 1000);
        ProfileManager::SetThreadValueSource(&TestThreadValue);
        ProfileManager::CreateInstance()->SetHook(&m_hook);
        ProfileManager::SetRecording(true);
    }
    void TearDown() override
    {
        // Recording stops before the manager goes. The counter and thread value source are static,
        // so they are reset for tests outside this fixture.
        ProfileManager::SetRecording(false);
        ProfileManager::DestroyInstance();
        ProfileManager::SetCounter(nullptr, 0);
        ProfileManager::SetThreadValueSource(nullptr);
    }

    CountingHook m_hook;
};

TEST(Profile, StripPathKeepsTheTextAfterTheLastSeparator)
{
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\game\\src\\alpha.cpp", "alpha.cpp"},
        {"/work/src/core/Profile.cpp", "Profile.cpp"},
        {"src\\mixed/dir\\beta.cpp", "beta.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"folder\\", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ProfileStripPath(c.path), c.expected) << c.path;
}

TEST(ProfileSpinLock, ReleasingALockThatIsNotHeldIsAProgrammingError)
{
    test::AssertCapture asserts;
    Profile::SpinLock lock;
    lock.Lock();
    lock.Unlock();
    EXPECT_EQ(asserts.Count(), 0u);
    // The lock was already released, so this call has to fail the assertion; the first pair must
    // pass without one.
    lock.Unlock();
    EXPECT_TRUE(asserts.Saw("m_lock == 1"));
}

TEST_F(ProfileTest, CaptureOfTwoThreadsNamesCountersThenEachThreadAndItsTags)
{
    // Each thread is joined before the next starts, which fixes the ticks and counter steps: 1 and
    // 2 for Alpha, 3 and 4 for Beta. Only then can the whole capture be compared byte for byte.
    static ProfileTag s_alpha("Alpha", "C:\\game\\src\\alpha.cpp", 12);
    static ProfileTag s_beta("Beta");
    std::thread(
        []
        {
            t_threadValue = 3;
            ProfileScope scope(s_alpha);
        })
        .join();
    std::thread(
        []
        {
            t_threadValue = 5;
            ProfileScope scope(s_beta);
        })
        .join();

    std::vector<u8> capture;
    ProfileManager::Get()->WriteCapture(capture);

    Bytes expected;
    // The span is the last time less the first, 4 - 1 = 3.
    expected.U8('F').U8('O').U8('R').U8('P').U32(3).U64(1000).U64(4 - 1);
    // Ids are numbered within the capture: the four counters, then each thread's name followed by
    // the tags it used. A tag with a file reads as line, file without folders, name; one without a
    // file is its name alone.
    expected.U32(8)
        .Name(0, "Allocs")
        .Name(1, "Bytes")
        .Name(2, "Bytes Read")
        .Name(3, "Bytes Written")
        .Name(4, "CPU 3")
        .Name(5, "12,alpha.cpp,Alpha")
        .Name(6, "CPU 5")
        .Name(7, "Beta");
    expected.U8(4).U32(0).U32(1).U32(2).U32(3);
    expected.U32(2);
    // Thread "CPU 3" has name id 4 and two events: tag 5 begins at tick 1 and ends at tick 2.
    expected.U32(4).U32(2).Begin(5, 1, 1).End(2, 2);
    expected.U32(6).U32(2).Begin(7, 3, 3).End(4, 4);
    EXPECT_EQ(capture, expected.Get());
}

TEST_F(ProfileTest, EndedThreadIsCapturedOnceMoreThenReleased)
{
    static ProfileTag s_tag("Worker");
    // A thread that ends with nothing left to read is released at once.
    std::thread(
        []
        {
            t_threadValue = 10;
            {
                ProfileScope scope(s_tag);
            }
            // Called by the worker itself after its scope has closed, so its buffer is empty when
            // it ends and "CPU 10" does not show up below.
            ProfileManager::Get()->ClearEvents();
        })
        .join();
    std::thread(
        []
        {
            t_threadValue = 9;
            ProfileScope scope(s_tag);
        })
        .join();

    // The worker has already ended, yet its two events are still there to read. Once this capture
    // has taken them the thread is dropped, so the next one lists nothing.
    const Capture first = TakeCapture();
    ASSERT_EQ(first.threads.size(), 1u);
    EXPECT_EQ(first.threads[0].name, "CPU 9");
    EXPECT_EQ(Types(first.threads[0]), "01");

    EXPECT_TRUE(TakeCapture().threads.empty());
}

TEST_F(ProfileTest, ScopesNestAndMarkersStandAlone)
{
    static ProfileTag s_outer("Outer", "frame.cpp", 10);
    static ProfileTag s_inner("Inner", "frame.cpp", 20);
    static ProfileTag s_marker("Tick");
    {
        ProfileScope outer(s_outer);
        {
            ProfileScope inner(s_inner);
            // The marker records when it is made and nothing when it goes, though it leaves the
            // block together with inner.
            ProfileScope marker(s_marker, true);
        }
    }

    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    const CapturedThread& thread = c.threads[0];
    EXPECT_EQ(thread.name, "CPU 0");
    // Outer and inner begin, the marker stands third, then inner ends before outer: ticks 1 to 5,
    // so the span below is 4.
    ASSERT_EQ(Types(thread), "00211");
    EXPECT_EQ(thread.events[0].name, "10,frame.cpp,Outer");
    EXPECT_EQ(thread.events[1].name, "20,frame.cpp,Inner");
    EXPECT_EQ(thread.events[2].name, "Tick");
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(thread.events[i].time, i + 1);
    // The marker reads the counters too, but carries none.
    EXPECT_EQ(thread.events[3].counters[0], 4u);
    EXPECT_EQ(thread.events[4].counters[0], 5u);
    EXPECT_EQ(c.span, 4u);
}

TEST_F(ProfileTest, ScopeRecordsOnlyWhatHappensWhileRecordingIsOn)
{
    static ProfileTag s_tag("Toggled");
    ProfileManager::SetRecording(false);
    {
        ProfileScope scope(s_tag);
        ProfileScope marker(s_tag, true);
        // Switched on before its end: a scope without a begin records no end either.
        ProfileManager::SetRecording(true);
    }
    EXPECT_TRUE(TakeCapture().threads.empty());

    {
        ProfileScope scope(s_tag);
        // The begin is already recorded and the end falls while recording is off, so the capture
        // holds a begin without an end.
        ProfileManager::SetRecording(false);
    }
    ProfileManager::SetRecording(true);
    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    EXPECT_EQ(Types(c.threads[0]), "0");
}

TEST_F(ProfileTest, NamedBeginIsListedAsTagTextColonNameWithCommasBlanked)
{
    static ProfileTag s_load("Load", "file.cpp", 12);
    const ProfileTagId id = s_load.GetId();
    {
        std::string name = "a,b";
        // The text has to be taken over during the call, since the string is overwritten before
        // the capture. Commas separate line, file and tag in the listed name, so the one in "a,b"
        // turns into a blank.
        ProfileManager::Get()->RecordEvent(id, name.c_str(), true, false, true);
        name = "overwritten";
    }
    {
        const std::string longName(3000, 'x');
        ProfileScope scope(s_load, longName.c_str());
    }

    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    const CapturedThread& thread = c.threads[0];
    ASSERT_EQ(Types(thread), "001");
    EXPECT_EQ(thread.events[0].name, "12,file.cpp,Load:a b");
    const std::string prefix = "12,file.cpp,Load:";
    // The whole listed name is cut at 2047 characters. The prefix takes 17 of them, which leaves
    // 2030 of the 3000 x.
    EXPECT_EQ(thread.events[1].name, prefix + std::string(2047 - prefix.size(), 'x'));
}

TEST_F(ProfileTest, TagRegistersOnceWhenThreadsConstructItAtOnce)
{
    // Holds all eight threads until the last is there, so that they reach the static tag together.
    std::latch start(8);
    auto site = []
    {
        // The language lets one thread construct a function's static while the others wait, so one
        // name is registered and all eight get the same id. The path in __FILE__ is cut off in the
        // listed name.
        static ProfileTag s_tag("SharedSite", __FILE__, 77);
        ProfileScope scope(s_tag);
        return s_tag.GetId();
    };
    // The site's tag is made once in the process: a repeated run finds it made and registers nothing.
    static std::atomic<bool> s_siteMade{false};
    const u32 registered = s_siteMade.exchange(true) ? 0 : 1;
    const u32 namesBefore = ProfileManager::GetNameCount();
    std::vector<ProfileTagId> ids(8);
    std::vector<std::thread> threads;
    for (u32 i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i]
            {
                t_threadValue = i;
                start.arrive_and_wait();
                ids[i] = site();
            });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(ProfileManager::GetNameCount(), namesBefore + registered);
    for (ProfileTagId id : ids)
        EXPECT_EQ(id, ids[0]);
    const Capture c = TakeCapture();
    EXPECT_EQ(c.threads.size(), 8u);
    for (const CapturedThread& thread : c.threads)
    {
        ASSERT_EQ(Types(thread), "01");
        EXPECT_EQ(thread.events[0].name, "77,ProfileTest.cpp,SharedSite");
    }
}

TEST_F(ProfileTest, TagTextIsCutAt512Characters)
{
    test::AssertCapture asserts;
    const std::string name(600, 'n');
    ProfileTag tag(name.c_str(), "long.cpp", 5);
    // The long text is reported once, and the tag still works with what was kept.
    EXPECT_EQ(asserts.Count(), 1u);
    {
        ProfileScope scope(tag);
    }
    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    // The cut counts the whole text: "5,long.cpp," takes 11 characters, leaving 501 of the 600 n.
    EXPECT_EQ(c.threads[0].events[0].name, "5,long.cpp," + std::string(512 - 11, 'n'));
}

TEST_F(ProfileTest, TagsKeepTheirTextWhenTheManagerIsCreatedAgain)
{
    static ProfileTag s_tag("Survivor");
    {
        ProfileScope scope(s_tag);
    }
    ProfileManager::DestroyInstance();
    // The new manager needs the hook again, and the scope recorded before went with the old one,
    // so a single pair is expected. The tag is not registered anew.
    ProfileManager::CreateInstance()->SetHook(&m_hook);
    {
        ProfileScope scope(s_tag);
    }

    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    ASSERT_EQ(Types(c.threads[0]), "01");
    EXPECT_EQ(c.threads[0].events[0].name, "Survivor");
}

TEST_F(ProfileTest, CaptureEmptiesBuffersAndKeepsListingLiveThreads)
{
    static ProfileTag s_tag("Live");
    // The first latch makes sure both workers have recorded before the capture; the second keeps
    // them alive through two captures, so that they count as live threads with empty buffers.
    std::latch recorded(2);
    std::latch finish(1);
    std::vector<std::thread> threads;
    for (u32 i = 0; i < 2; ++i)
        threads.emplace_back(
            [&, i]
            {
                t_threadValue = 20 + i;
                {
                    ProfileScope scope(s_tag);
                }
                recorded.count_down();
                finish.wait();
            });
    recorded.wait();

    const Capture first = TakeCapture();
    ASSERT_EQ(first.threads.size(), 2u);
    EXPECT_EQ(Types(first.threads[0]) + Types(first.threads[1]), "0101");

    const Capture second = TakeCapture();
    EXPECT_EQ(second.span, 0u);
    ASSERT_EQ(second.threads.size(), 2u);
    EXPECT_TRUE(second.threads[0].events.empty());
    EXPECT_TRUE(second.threads[1].events.empty());
    // Compared as a set because either worker may have recorded first.
    EXPECT_EQ((std::set<std::string>{second.threads[0].name, second.threads[1].name}),
              (std::set<std::string>{"CPU 20", "CPU 21"}));

    finish.count_down();
    for (std::thread& t : threads)
        t.join();
    // Both threads have ended with nothing left to read, so they are gone at once and get no
    // further capture.
    EXPECT_TRUE(TakeCapture().threads.empty());
}

TEST_F(ProfileTest, BufferGrowsPastItsReservedRoomWithoutLosingEvents)
{
    static ProfileTag s_tag("Busy");
    // time runs on across both rounds: 12500 scopes use ticks 1 to 25000, and the second round has
    // to start at 25001. An event lost or repeated between the captures would break the sequence.
    for (u32 round = 0, time = 0; round < 2; ++round)
    {
        const u32 scopes = round == 0 ? 12500 : 3000;
        for (u32 i = 0; i < scopes; ++i)
            ProfileScope scope(s_tag);

        const Capture c = TakeCapture();
        ASSERT_EQ(c.threads.size(), 1u);
        const std::vector<CapturedEvent>& events = c.threads[0].events;
        ASSERT_EQ(events.size(), 2 * scopes);
        for (u32 i = 0; i < events.size(); ++i)
        {
            ASSERT_EQ(events[i].type, i % 2);
            ASSERT_EQ(events[i].time, ++time);
        }
    }
}

TEST_F(ProfileTest, ConcurrentRecordersLoseNothingWhileCapturesRun)
{
    static ProfileTag s_outer("Outer");
    static ProfileTag s_inner("Inner");
    constexpr u32 Threads = 4;
    constexpr u32 Iterations = 20000;
    std::atomic<u32> running{Threads};
    std::vector<std::thread> threads;
    for (u32 i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&, i]
            {
                t_threadValue = i + 1;
                for (u32 n = 0; n < Iterations; ++n)
                {
                    ProfileScope outer(s_outer);
                    // Every third iteration gives the inner scope a name of its own, so named and
                    // plain events are mixed in the same buffer.
                    ProfileScope inner(s_inner, n % 3 == 0 ? "named" : nullptr);
                }
                running.fetch_sub(1);
            });

    // A thread's events are spread over many captures. Appending them under its name, in the order
    // of the captures, rebuilds its full sequence.
    std::map<std::string, std::vector<CapturedEvent>> seen;
    auto collect = [&]
    {
        Capture c = TakeCapture();
        for (CapturedThread& thread : c.threads)
            seen[thread.name].insert(seen[thread.name].end(), thread.events.begin(), thread.events.end());
    };
    u32 captures = 0;
    while (running.load() > 0)
    {
        collect();
        ++captures;
    }
    for (std::thread& t : threads)
        t.join();
    // Takes what was recorded after the last capture in the loop; the threads have ended by now,
    // but their remaining events are still handed out.
    collect();

    EXPECT_GT(captures, 0u);
    ASSERT_EQ(seen.size(), Threads);
    for (const auto& [name, events] : seen)
    {
        ASSERT_EQ(events.size(), 4 * Iterations) << name;
        for (u32 i = 0; i < events.size(); ++i)
        {
            const u32 n = i / 4;
            // Each iteration gives two begins and two ends, so places 0 and 1 are type 0 and
            // places 2 and 3 type 1. That makes 80000 events per thread.
            ASSERT_EQ(events[i].type, (i % 4) / 2) << name << " event " << i;
            if (i % 4 < 2)
            {
                const char* expected = i % 4 == 0 ? "Outer" : (n % 3 == 0 ? "Inner:named" : "Inner");
                ASSERT_EQ(events[i].name, expected) << name << " event " << i;
            }
            if (i > 0)
            {
                // Times rise without being consecutive, because the other threads take ticks from
                // the same counter.
                ASSERT_GT(events[i].time, events[i - 1].time) << name << " event " << i;
            }
        }
    }
}

TEST_F(ProfileTest, TimeSpanRunsFromTheEarliestFirstToTheLatestLastEvent)
{
    EXPECT_EQ(ProfileManager::Get()->GetTimeSpan(), 0u);

    static ProfileTag s_tag("Span");
    // The latches force the ticks noted at the scopes: the worker begins before this thread's
    // scope ends, and ends only after it. Neither thread covers the whole span alone: 1 to 3 here,
    // 2 to 4 in the worker, 4 - 1 = 3 together.
    std::latch begun(1);
    std::latch release(1);
    std::thread worker;
    {
        ProfileScope scope(s_tag); // 1
        worker = std::thread(
            [&]
            {
                ProfileScope scope(s_tag); // 2
                begun.count_down();
                release.wait();
            }); // 4
        begun.wait();
    } // 3
    release.count_down();
    worker.join();
    // This thread's first event to the worker's last.
    EXPECT_EQ(ProfileManager::Get()->GetTimeSpan(), 3u);

    test::AssertCapture asserts;
    ProfileManager::Get()->ClearEvents();
    EXPECT_EQ(ProfileManager::Get()->GetTimeSpan(), 0u);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(ProfileTest, DumpToFileWritesTheCaptureAndKeepsEventsWhenItCannot)
{
    static ProfileTag s_tag("Dumped");
    {
        ProfileScope scope(s_tag);
    }

    const test::TempFolder folder;
    {
        test::AssertCapture asserts;
        // The folder does not exist, so the file cannot be opened. The failed call must leave the
        // events alone, as the dump after it still expects the begin and the end.
        EXPECT_FALSE(ProfileManager::Get()->DumpToFile(folder.File("missing/capture.bin").c_str()));
        EXPECT_TRUE(asserts.Saw("dbBreak"));
    }

    ASSERT_TRUE(ProfileManager::Get()->DumpToFile(folder.File("profile_dump.bin").c_str()));
    const std::string text = folder.Read("profile_dump.bin");
    const std::vector<u8> bytes(text.begin(), text.end());

    const Capture c = ParseCapture(bytes);
    ASSERT_TRUE(c.complete);
    // The bytes F, O, R, P read as one little-endian number.
    EXPECT_EQ(c.magic, 0x50524F46u);
    ASSERT_EQ(c.threads.size(), 1u);
    EXPECT_EQ(Types(c.threads[0]), "01");
    EXPECT_EQ(c.threads[0].events[0].name, "Dumped");

    // A dump that succeeds drains the buffers as WriteCapture does; the main thread is alive and
    // stays listed with no events.
    const Capture after = TakeCapture();
    ASSERT_EQ(after.threads.size(), 1u);
    EXPECT_TRUE(after.threads[0].events.empty());
}

TEST_F(ProfileTest, MemoryReportListsThePoolsOfTheMemoryLibrary)
{
    // A pool of the test's own has stable figures; "Default" moves with every allocation.
    MemNamedPool pool("ProfileReportPool");
    void* block = MemPoolAlloc(pool, 100);

    // The byte already in the vector must still be there afterwards: the report is appended, not
    // written over it.
    std::vector<u8> report{0xAA};
    ProfileManager::Get()->WriteMemoryReport(report);

    MMPoolBase* pools[127];
    // The count is capped at the size of the array, so MemGetPools is not asked for more than
    // fits.
    const u32 count = MemGetPools(pools, std::min<u32>(MemGetPoolCount(), 127));

    Bytes header;
    // 1000 is the frequency given in SetUp, and the 1 after it the first tick, as this test has
    // recorded no event before the report.
    header.U8(0xAA).U8('O').U8('M').U8('E').U8('M').U32(1).U64(1000).U64(1).U32(count);
    const std::vector<u8>& head = header.Get();
    ASSERT_GE(report.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), report.begin()));

    size_t at = head.size();
    auto u16At = [&](size_t i) { return u32(report[i]) | u32(report[i + 1]) << 8; };
    auto u32At = [&](size_t i) { return u16At(i) | u16At(i + 2) << 16; };
    bool sawOwnPool = false;
    for (u32 i = 0; i < count; ++i)
    {
        ASSERT_LE(at + 2, report.size());
        const u32 length = u16At(at);
        // An entry is a two-byte length, the name and two four-byte figures. The size is checked
        // before each read, so a short report fails the test instead of reading past its end.
        ASSERT_LE(at + 2 + length + 8, report.size());
        const std::string name(report.begin() + long(at) + 2, report.begin() + long(at) + 2 + length);
        EXPECT_EQ(name, MemGetPoolName(pools[i]));
        at += 2 + length;
        if (pools[i] == pool.Get())
        {
            sawOwnPool = true;
            // One block of 100 bytes is the pool's whole use, so both figures are 100.
            EXPECT_EQ(u32At(at), 100u);
            EXPECT_EQ(u32At(at + 4), 100u);
        }
        at += 8;
    }
    EXPECT_EQ(at, report.size());
    EXPECT_TRUE(sawOwnPool);
    MemPoolFree(pool, block);
}

TEST_F(ProfileTest, DefaultHookStampsTheMemoryLibrarysCounters)
{
    ProfileManager* manager = ProfileManager::Get();
    // Null brings back the manager's own hook instead of leaving it without one, so GetHook can be
    // called through right away.
    manager->SetHook(nullptr);
    Profile::ProfileHook* hook = manager->GetHook();
    ASSERT_NE(hook, &m_hook);
    u32 allocations, bytes;
    MemGetCounters(&allocations, &bytes);
    EXPECT_EQ(hook->GetAllocs(), allocations);
    EXPECT_EQ(hook->GetBytes(), bytes);
    EXPECT_EQ(hook->GetBytesRead(), 0u);
    EXPECT_EQ(hook->GetBytesWritten(), 0u);

    static ProfileTag s_tag("Counted");
    u32 allocationsAfter, bytesAfter;
    {
        ProfileScope scope(s_tag);
    }
    MemGetCounters(&allocationsAfter, &bytesAfter);
    const Capture c = TakeCapture();
    ASSERT_EQ(c.threads.size(), 1u);
    // The exact figures at each event are not known, as other allocations may happen in between.
    // They have to lie between the readings taken before and after the scope.
    for (const CapturedEvent& e : c.threads[0].events)
    {
        EXPECT_GE(e.counters[0], allocations);
        EXPECT_LE(e.counters[0], allocationsAfter);
        EXPECT_GE(e.counters[1], bytes);
        EXPECT_LE(e.counters[1], bytesAfter);
        EXPECT_EQ(e.counters[2], 0u);
        EXPECT_EQ(e.counters[3], 0u);
    }
}
} // namespace
