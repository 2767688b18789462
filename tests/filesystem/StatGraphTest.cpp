/*
 * Checks a process-wide registry of named sample channels, the sinks that Update hands those
 * channels to, a sink that writes them as comma-separated rows, and timed blocks that feed a
 * channel with their durations. A sample goes into its channel's history, from which the average
 * and the graph scale are derived, and reaches a sink at the next Update. Channels, sinks and the
 * enabled and paused flags are shared by the whole process, so a test has to undo what it changes.
 * A sink is registered by address and must be removed before it is destroyed. The file tests add a
 * fake clock and a drive folder so that times and paths are predictable.
 */
#include "filesystem/StatGraph.h"
#include "DriveFolder.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/PerfBlock.h"
#include "filesystem/StatgraphFile.h"
#include "platform/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// Channels made by a test, removed at its end so that the process-wide list starts empty.
class Channels
{
public:
    // Handles left empty are skipped. A channel added here must not also be removed by name in the
    // test, or this loop would remove it a second time.
    ~Channels()
    {
        for (StatGraph::ChannelHandle& handle : m_handles)
            if (handle)
                StatGraph::RemoveChannel(handle);
    }
    // Returns a copy, because a reference into the vector would dangle once a later Add makes it
    // reallocate.
    StatGraph::ChannelHandle Add(const char* name)
    {
        m_handles.emplace_back();
        StatGraph::AddChannel(m_handles.back(), name);
        return m_handles.back();
    }

private:
    std::vector<StatGraph::ChannelHandle> m_handles;
};

// Remembers the channel names and flag of the latest Write, and counts the calls, so a test can
// tell whether Update reached it.
class RecordingSink : public StatGraph::Sink
{
public:
    void Write(const StatGraph::ChannelHandle* first, const StatGraph::ChannelHandle* last,
               bool enabled) override
    {
        // Without this the names of successive updates would pile up.
        names.clear();
        for (const StatGraph::ChannelHandle* h = first; h != last; ++h)
            names.push_back(h->channel->name);
        lastEnabled = enabled;
        ++calls;
    }
    std::vector<std::string> names;
    bool lastEnabled = false;
    int calls = 0;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        // Dropping a trailing carriage return lets the expected rows be written without regard to
        // the line ending in the file.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}
} // namespace

TEST(StatGraph, ScaleIsTenTimesThePowerOfFiveThatHoldsTheLargestSample)
{
    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("Frame");
    EXPECT_EQ(h.channel->scale, 0.0f);
    struct Case
    {
        f32 sample;
        f32 scale;
    };
    // Scales run 10, 50, 250, 1250, 6250. A sample of 60 is too large for 50 and takes 250; 5000
    // is too large for 1250 and takes 6250.
    for (const Case& c : {Case{3.0f, 10.0f}, Case{60.0f, 250.0f}, Case{5000.0f, 6250.0f}})
    {
        StatGraph::AddSample(h, c.sample);
        EXPECT_EQ(h.channel->scale, c.scale) << c.sample;
    }
    EXPECT_EQ(StatGraph::GetLastSample(h), 5000.0f);
}

TEST(StatGraph, AverageRunsOverFiftySamples)
{
    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("avg");
    // The sum is divided by fifty even before fifty samples have arrived, so a single 50 averages
    // 1. Sixty samples of 2 then push it out completely.
    StatGraph::AddSample(h, 50.0f);
    EXPECT_FLOAT_EQ(h.channel->average, 1.0f);
    for (int i = 0; i < 60; ++i)
        StatGraph::AddSample(h, 2.0f);
    EXPECT_FLOAT_EQ(h.channel->average, 2.0f);
}

TEST(StatGraph, ScaleIsRecomputedEveryRescalePeriodAndMayShrink)
{
    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("shrink");
    StatGraph::AddSample(h, 5000.0f);
    // The large sample left the fifty-sample history long ago, but the scale holds until the
    // period of 200 runs out. The 200th small sample, added after this loop, triggers the
    // recomputation and brings it down to 10.
    for (int i = 0; i < 199; ++i)
        StatGraph::AddSample(h, 1.0f);
    EXPECT_EQ(h.channel->scale, 6250.0f);
    StatGraph::AddSample(h, 1.0f);
    EXPECT_EQ(h.channel->scale, 10.0f);

    // A period of 0 is not stored as such; the channel stays at 200.
    StatGraph::SetRescalePeriod("SHRINK", 0);
    EXPECT_EQ(h.channel->period, 200u);
    StatGraph::SetRescalePeriod("shrink", 3);
    StatGraph::AddSample(h, 5000.0f);
    // After fifty small samples the 5000 is gone from the history, and with a period of 3 a
    // recomputation falls on one of the samples 50, 51 or 52.
    for (int i = 0; i < 52; ++i)
        StatGraph::AddSample(h, 1.0f);
    EXPECT_EQ(h.channel->scale, 10.0f);
}

TEST(StatGraph, FixedScaleStopsRescalingAndZeroAsksForARescaleAtTheNextSample)
{
    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("fixed");
    StatGraph::SetChannelScale("fixed", 500.0f);
    // 300 samples go well past the period of 200, yet the fixed scale isn't recomputed.
    for (int i = 0; i < 300; ++i)
        StatGraph::AddSample(h, 1.0f);
    EXPECT_EQ(h.channel->scale, 500.0f);
    // A sample above the fixed scale still raises it, to the first step that holds 600: 250 is too
    // small, 1250 is enough.
    StatGraph::AddSample(h, 600.0f);
    EXPECT_EQ(h.channel->scale, 1250.0f);

    // Fifty small samples clear the 600 out of the history, so the rescale requested next can come
    // down to 10.
    for (int i = 0; i < 50; ++i)
        StatGraph::AddSample(h, 1.0f);
    StatGraph::SetChannelScale("Fixed", 0.0f);
    StatGraph::AddSample(h, 1.0f);
    EXPECT_EQ(h.channel->scale, 10.0f);
    // The requested rescale also restarts the countdown, so a full period follows.
    EXPECT_EQ(h.channel->countdown, h.channel->period);
}

TEST(StatGraph, PausedGraphsIgnoreSamples)
{
    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("paused");
    StatGraph::SetPaused(true);
    EXPECT_TRUE(StatGraph::IsPaused());
    StatGraph::AddSampleByName("paused", 7.0f);
    // The flag is shared by the whole process and has to be cleared before other tests add
    // samples. The 7 added while paused is dropped, not kept for later.
    StatGraph::SetPaused(false);
    EXPECT_EQ(StatGraph::GetLastSample(h), 0.0f);
    StatGraph::AddSampleByName("PAUSED", 7.0f);
    EXPECT_EQ(StatGraph::GetLastSample(h), 7.0f);
}

TEST(StatGraph, DuplicateNamesAreReportedAndBothChannelsKept)
{
    test::ChannelCapture stat('STAT');
    Channels channels;
    StatGraph::ChannelHandle first = channels.Add("Dup");
    StatGraph::ChannelHandle second = channels.Add("dUP");
    EXPECT_NE(first.channel, second.channel);
    // Names are stored in lower case, which makes "Dup" and "dUP" clash. The clash is logged, not
    // refused.
    EXPECT_EQ(stat.Lines(), std::vector<std::string>{"Duplicate statgraph channel 'dup'"});
    // Lookup by name stops at the channel added first, so the second one can be reached through
    // its handle but not by name.
    EXPECT_EQ(StatGraph::FindChannel("DUP"), first);
    StatGraph::SetChannelEnabledByName("dup", true);
    EXPECT_TRUE(first.channel->enabled);
    EXPECT_FALSE(second.channel->enabled);
}

TEST(StatGraph, ChannelsAreKeptInNameOrderForTheSinks)
{
    Channels channels;
    channels.Add("zeta");
    channels.Add("Alpha");
    channels.Add("mid");
    RecordingSink sink;
    ASSERT_TRUE(StatGraph::AddSink(&sink));
    StatGraph::SetEnabled(true);
    StatGraph::Update();
    StatGraph::SetEnabled(false);
    // The sink is a local object, so it must be unregistered before the test returns. The second
    // Update then no longer reaches it, and the call count stays 1.
    StatGraph::RemoveSink(&sink);
    EXPECT_EQ(sink.names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_TRUE(sink.lastEnabled);
    StatGraph::Update();
    EXPECT_EQ(sink.calls, 1);
}

TEST(StatGraph, PaletteGivesThirdsOfEachColour)
{
    // The index is read as three base-3 digits, red lowest, then green, then blue, each worth 127.
    // 3 is one green step, 9 one blue step, and 26 = 2 + 2*3 + 2*9 gives 254 in all three.
    EXPECT_EQ(StatGraph::PaletteColour(0), 0xFF000000u);
    EXPECT_EQ(StatGraph::PaletteColour(1), 0xFF7F0000u);
    EXPECT_EQ(StatGraph::PaletteColour(3), 0xFF007F00u);
    EXPECT_EQ(StatGraph::PaletteColour(9), 0xFF00007Fu);
    EXPECT_EQ(StatGraph::PaletteColour(26), 0xFFFEFEFEu);

    Channels channels;
    StatGraph::ChannelHandle h = channels.Add("colour");
    RecordingSink sink;
    ASSERT_TRUE(StatGraph::AddSink(&sink)); // the palette counter becomes 255
    StatGraph::SetChannelEnabled(h, true);
    EXPECT_EQ(h.channel->colour, StatGraph::PaletteColour(255));
    // Disabling takes a palette entry too, so the counter moves on from 255 to 256.
    StatGraph::SetChannelEnabled(h, false);
    EXPECT_EQ(h.channel->colour, StatGraph::PaletteColour(256));
    StatGraph::RemoveSink(&sink);
}

TEST(StatGraph, AFifthOrRepeatedSinkIsRefused)
{
    RecordingSink sinks[5];
    test::AssertCapture asserts;
    // Four sinks fill the table; the fifth is refused with an assertion.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(StatGraph::AddSink(&sinks[i]));
    EXPECT_FALSE(StatGraph::AddSink(&sinks[4]));
    EXPECT_TRUE(asserts.Saw("free != nullptr"));
    EXPECT_FALSE(StatGraph::AddSink(&sinks[0]));
    EXPECT_EQ(asserts.Count(), 2u);
    StatGraph::Update();
    EXPECT_EQ(sinks[0].calls, 1);
    EXPECT_EQ(sinks[4].calls, 0);
    // The fifth removal raises the third assertion, while removing a null sink below is silently
    // ignored.
    for (RecordingSink& sink : sinks)
        StatGraph::RemoveSink(&sink);
    EXPECT_EQ(asserts.Count(), 3u); // the fifth was never added
    StatGraph::RemoveSink(nullptr);
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST(StatGraph, UnknownNamesAndHandlesAreProgrammingErrors)
{
    test::AssertCapture asserts;
    StatGraph::SetRescalePeriod("nothing", 5);
    StatGraph::SetChannelScale("nothing", 5.0f);
    EXPECT_FALSE(StatGraph::IsChannelEnabledByName("nothing"));
    StatGraph::AddSampleByName("nothing", 1.0f);
    EXPECT_EQ(asserts.Count(), 4u);
    // These calls tolerate an unknown name, as does SetRescalePeriod when the period is 0, so the
    // count stays at 4.
    StatGraph::SetChannelEnabledByName("nothing", true);
    StatGraph::RemoveChannelByName("nothing");
    StatGraph::SetRescalePeriod("nothing", 0);
    EXPECT_EQ(asserts.Count(), 4u);

    // This channel was not registered. Removing it is reported, but the handle is cleared all the
    // same.
    StatGraph::Channel stray;
    StatGraph::ChannelHandle handle{&stray};
    StatGraph::RemoveChannel(handle);
    EXPECT_FALSE(handle);
    EXPECT_EQ(asserts.Count(), 5u);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}

TEST(StatGraph, RemovingByNameFreesTheChannel)
{
    StatGraph::ChannelHandle h;
    StatGraph::AddChannel(h, "gone");
    // Removal works from the name alone, so h must not be used afterwards.
    StatGraph::RemoveChannelByName("GONE");
    EXPECT_FALSE(StatGraph::FindChannel("gone"));
}

// --- the file sink and timed blocks --------------------------------------------------------------

namespace
{
// Gives each test its own clock and drive folder. Both are members, so they exist before SetUp
// starts the time service and until after TearDown has stopped it.
class StatgraphFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Plat::InitTime());
        // Maps the log alias to the folder that Statgraph() reads back through the drive.
        ASSERT_TRUE(
            FilePath::AddAlias("log", "stats", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both)));
    }
    void TearDown() override
    {
        FilePath::RemoveAlias("log", "stats");
        Plat::ShutdownTime();
    }
    std::string Statgraph(const char* file = "statgraph.txt") const
    {
        return m_drive.Get(std::string("logs/2006-05-04.13-22-01/") + file);
    }

    test::FakeClock m_clock;
    test::DriveFolder m_drive;
};
} // namespace

TEST_F(StatgraphFileTest, ColumnsAppearAsChannelsAreEnabledAndTheHeaderComesLast)
{
    Channels channels;
    StatGraph::ChannelHandle b = channels.Add("b");
    StatGraph::ChannelHandle a = channels.Add("a");
    channels.Add("never");
    {
        // The header can be written last only, since a channel enabled later adds a column. The
        // file is therefore read after this scope has destroyed the sink.
        StatgraphFile file;
        ASSERT_TRUE(StatGraph::AddSink(&file));
        StatGraph::SetChannelEnabled(a, true);
        StatGraph::AddSample(a, 1.5f);
        // b has a sample but isn't enabled yet, so the first row contains just the time and a.
        StatGraph::AddSample(b, 9.0f);
        m_clock.Advance(1000);
        StatGraph::Update();

        // From this row on b has a column, showing its last sample, 9. The row already written
        // keeps its shorter length.
        StatGraph::SetChannelEnabled(b, true);
        StatGraph::AddSample(a, 2.0f);
        m_clock.Advance(250);
        StatGraph::Update();

        // A column outlives its channel being disabled: the value is left empty, "1.500,,9.000,",
        // so b stays in its place.
        StatGraph::SetChannelEnabled(a, false);
        m_clock.Advance(250);
        StatGraph::Update();
        StatGraph::RemoveSink(&file);
        EXPECT_EQ(file.GetColumnCount(), 2u);
    }
    EXPECT_EQ(Lines(Statgraph()),
              (std::vector<std::string>{"1.000,1.500,", "1.250,2.000,9.000,", "1.500,,9.000,", "time,a,b,"}));
}

TEST_F(StatgraphFileTest, NothingIsWrittenBeforeAChannelIsEnabled)
{
    Channels channels;
    channels.Add("idle");
    {
        StatgraphFile file;
        ASSERT_TRUE(StatGraph::AddSink(&file));
        StatGraph::Update();
        StatGraph::RemoveSink(&file);
    }
    EXPECT_EQ(Statgraph(), "");
}

TEST_F(StatgraphFileTest, EachSinkTakesTheNextNumberedFile)
{
    Channels channels;
    StatGraph::SetChannelEnabled(channels.Add("x"), true);
    StatgraphFile first, second;
    // With a channel enabled, even an empty range makes a sink take its file. The second finds the
    // plain name in use and gets number 1.
    first.Write(nullptr, nullptr, true);
    second.Write(nullptr, nullptr, true);
    EXPECT_TRUE(m_drive.Exists("logs/2006-05-04.13-22-01/statgraph.txt"));
    EXPECT_TRUE(m_drive.Exists("logs/2006-05-04.13-22-01/statgraph.1.txt"));
}

TEST_F(StatgraphFileTest, ARowNeverOverrunsItsLineAndColumnsStopAt128)
{
    Channels channels;
    for (int i = 0; i < 140; ++i)
    {
        char name[16];
        // Zero padding makes the name order, in which sinks receive channels, equal to the number
        // order, so the long values come first.
        snprintf(name, sizeof name, "c%03d", i);
        StatGraph::ChannelHandle h = channels.Add(name);
        StatGraph::SetChannelEnabled(h, true);
        // 1e30 with three decimals takes 35 characters plus a comma, against 6 for "1.000,", so
        // the line length is the limit that bites before all 140 channels fit.
        StatGraph::AddSample(h, i < 70 ? 1e30f : 1.0f);
    }
    {
        StatgraphFile file;
        ASSERT_TRUE(StatGraph::AddSink(&file));
        StatGraph::Update();
        StatGraph::Update();
        StatGraph::RemoveSink(&file);
        EXPECT_LE(file.GetColumnCount(), StatgraphFile::MaxColumns);
    }
    std::vector<std::string> lines = Lines(Statgraph());
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), StatgraphFile::LineSize);
    // Every column the header names has its value in the rows.
    auto commas = [](const std::string& line) { return std::count(line.begin(), line.end(), ','); };
    // Each field, the time included, ends with a comma, so equal counts mean that the header and
    // the rows hold the same columns.
    EXPECT_EQ(commas(lines[0]), commas(lines[2]));
    EXPECT_EQ(commas(lines[1]), commas(lines[2]));

    // With short values the limit is the column count.
    Channels small;
    for (int i = 0; i < 140; ++i)
    {
        char name[16];
        snprintf(name, sizeof name, "s%03d", i);
        StatGraph::SetChannelEnabled(small.Add(name), true);
    }
    StatgraphFile wide;
    wide.Write(nullptr, nullptr, true);
    // The range is built by hand because the 140 channels with long values are still registered,
    // and Update would pass them to the sink as well.
    std::vector<StatGraph::ChannelHandle> handles;
    for (int i = 0; i < 140; ++i)
    {
        char name[16];
        snprintf(name, sizeof name, "s%03d", i);
        handles.push_back(StatGraph::FindChannel(name));
    }
    wide.Write(handles.data(), handles.data() + handles.size(), true);
    EXPECT_EQ(wide.GetColumnCount(), StatgraphFile::MaxColumns);
}

TEST_F(StatgraphFileTest, PerfBlockTimesItsBlockAndFeedsItsChannel)
{
    {
        // Constructing the block registers its channel, and leaving this scope removes it again.
        PerfBlock block("Load");
        ASSERT_TRUE(StatGraph::FindChannel("load"));
        // A running block marks its start with a non-zero counter, so the clock leaves 0 first.
        m_clock.Advance(1);
        block.Start();
        m_clock.Advance(2);
        block.Pause();
        m_clock.Advance(50);
        block.Resume();
        m_clock.Advance(3);
        block.End();
        EXPECT_FALSE(block.IsRunning());
        EXPECT_FALSE(block.WasRead());
        // 2 + 3 milliseconds were timed and the 50 spent paused left out; a tick is a microsecond.
        // Reading the ticks is what marks the result as read, so the order of these checks
        // matters.
        EXPECT_EQ(block.GetTicks(), 5000u);
        EXPECT_TRUE(block.WasRead());
        EXPECT_FLOAT_EQ(block.GetSeconds(), 0.005f);
        EXPECT_FLOAT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("load")), 5000.0f);
        // The channel receives seconds times this scale, so 4 ms now arrives as 4 instead of 4000.
        // The history stays in ticks, hence the average of 5000 and 4000 below.
        block.SetScale(1e3f);
        block.Start();
        m_clock.Advance(4);
        block.End();
        EXPECT_FLOAT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("load")), 4.0f);
        EXPECT_EQ(block.GetAverageTicks(), 4500u);
    }
    EXPECT_FALSE(StatGraph::FindChannel("load"));

    PerfBlock unnamed("");
    EXPECT_TRUE(unnamed.WasRead());
    unnamed.Start();
    m_clock.Advance(1);
    unnamed.End();
    EXPECT_EQ(unnamed.GetTicks(), 1000u);
}

TEST(PerfBlock, HistoryAveragesTheLastEightTimings)
{
    PerfBlock block("");
    // Filling sets all eight entries, so the count is 8 even when the value is 0.
    block.FillHistory(0);
    EXPECT_EQ(block.GetHistoryCount(), 8u);
    EXPECT_EQ(block.GetAverageTicks(), 0u);
    block.FillHistory(80);
    EXPECT_EQ(block.GetAverageTicks(), 80u);
    // One of eight entries of 80 is replaced by 0: 7 * 80 / 8 = 70.
    block.AddHistory(0);
    EXPECT_EQ(block.GetAverageTicks(), 70u);
    for (int i = 0; i < 7; ++i)
        block.AddHistory(0);
    EXPECT_EQ(block.GetAverageTicks(), 0u);
    // The oldest zero makes way for 16, and 16 / 8 = 2.
    block.AddHistory(16);
    EXPECT_EQ(block.GetAverageTicks(), 2u);

    // A history that isn't full divides by the entries it has, (10 + 20) / 2 = 15, unlike a
    // channel's average.
    PerfBlock fresh("");
    fresh.AddHistory(10);
    fresh.AddHistory(20);
    EXPECT_EQ(fresh.GetHistoryCount(), 2u);
    EXPECT_EQ(fresh.GetAverageTicks(), 15u);
}
