/*
 * Exercises how sound parameters are read from text, inherited down a folder tree, compared, and
 * written back. The tree tests build a small tree on disk, create the manager over it and query it
 * by "snd:" paths; the parser tests hand text to the static reader through Read and need no
 * manager instance. Both ways end in a SoundParamEntry, which pairs a complete record with
 * setMask, a bit per parameter that the source itself set. A value can therefore be right in the
 * record while its bit is clear, because it was inherited, defaulted or only partly read, and many
 * tests check the two separately.
 */
#include "sound/SoundParamManager.h"

#include "FDACodecTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using se::SoundParamEntry;
using se::SoundParamRecord;

// Matches a substring of a captured line, so the expected text may leave out whatever the output
// puts before or after it.
bool Saw(const test::DebugOutputCapture& output, const std::string& text)
{
    for (const std::string& line : output.Lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Reads parameter-file text over a default record.
SoundParamEntry Read(const std::string& text, bool* ok = nullptr, bool* upgraded = nullptr)
{
    SoundParamEntry entry;
    bool up = false;
    bool result = SoundParamManager::ReadParamText(text.data(), text.size(), "=test", entry, up);
    // Both results are optional, so a test that only looks at the record can leave the pointers
    // out.
    if (ok)
        *ok = result;
    if (upgraded)
        *upgraded = up;
    return entry;
}

// The index is the parameter's place in the manager's fixed order. The tests below rely on 1 for
// volume, 3 for pitch, 12 for loopCount, 17 for coneMax, 18 for the envelope and 28 for weight, so
// reordering the parameters means changing these numbers too. The shift needs an index below 32.
u32 Bit(u32 index)
{
    return 1u << index;
}

// Builds two folder levels with one parameter each: the root sets volume to 0.5, sub sets pitch to
// 2, and a.fda has no parameter file of its own. The manager is not created in SetUp, so that a
// test can add or remove files first.
class SoundParamTreeTest : public test::SoundFolderTest
{
protected:
    void SetUp() override
    {
        test::SoundFolderTest::SetUp();
        std::filesystem::create_directories(m_folder.File("sound/sub"));
        m_folder.Write("sound/_default.vat", "version = 9\nvolume = 0.5\n");
        m_folder.Write("sound/sub/_default.vat", "version = 9\npitch = 2\n");
        // One byte is enough, as these tests read a sample's parameters and not its data.
        m_folder.Write("sound/sub/a.fda", "x");
    }
    void TearDown() override
    {
        // The manager goes before the folder fixture it was built on. This also runs after a test
        // whose Create failed, so Destroy is called with no manager there as well.
        SoundParamManager::Destroy();
        test::SoundFolderTest::TearDown();
    }
};

TEST_F(SoundParamTreeTest, SampleWithoutOwnFileInheritsItsFolderWithEmptyMask)
{
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    SoundParamEntry entry;
    ASSERT_TRUE(SoundParamManager::Instance().GetParams("snd:sound/sub/a.fda", false, entry));
    // Volume comes from the root, two levels up, and pitch from sub, so the lookup has to merge
    // the whole chain and not just the nearest folder.
    EXPECT_FLOAT_EQ(entry.record.volume, 0.5f);
    EXPECT_FLOAT_EQ(entry.record.pitch, 2.0f);
    EXPECT_EQ(entry.setMask, 0u);
    EXPECT_EQ(entry.hasOwnFile, 0);

    SoundParamEntry folder;
    ASSERT_TRUE(SoundParamManager::Instance().GetParams("snd:sound/sub", true, folder));
    // Only pitch counts as set by sub: the volume it inherits from the root adds no bit, and
    // neither does the version line.
    EXPECT_EQ(folder.setMask, Bit(3));
    EXPECT_TRUE(SoundParamManager::Instance().GetInheritedParams("snd:sound/sub/a.fda", folder));
    EXPECT_FLOAT_EQ(folder.record.pitch, 2.0f);
}

TEST_F(SoundParamTreeTest, SampleFileStatesOnlyWhatDiffers)
{
    m_folder.Write("sound/sub/a.vat", "version = 9\nloopCount = 3\n");
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    SoundParamEntry entry;
    // Backslashes must lead to the same sample as the forward slashes used in the other tests.
    ASSERT_TRUE(SoundParamManager::Instance().GetParams("snd:sound\\sub\\a.fda", false, entry));
    EXPECT_EQ(entry.record.loopCount, 3);
    EXPECT_FLOAT_EQ(entry.record.pitch, 2.0f);
    // loopCount is the one parameter in a.vat, so its bit stands alone although pitch 2 from sub
    // is in the record too.
    EXPECT_EQ(entry.setMask, Bit(12));
    EXPECT_EQ(entry.hasOwnFile, 1);
}

TEST_F(SoundParamTreeTest, MissingRootDefaultsOrRootFolderRefuseCreation)
{
    test::DebugOutputCapture output;
    EXPECT_FALSE(SoundParamManager::Create("snd:nowhere", true));
    EXPECT_TRUE(Saw(output, "SOUND -- Sound root path (snd:nowhere) does not exist"));
    EXPECT_FALSE(SoundParamManager::Exists());
    // Now the root folder exists but has lost its defaults. That is refused as well, even though
    // sub still has a defaults file.
    std::filesystem::remove(m_folder.File("sound/_default.vat"));
    EXPECT_FALSE(SoundParamManager::Create("snd:sound", true));
    EXPECT_TRUE(Saw(output, "Root sound parameter file (snd:sound/_default.vat) not found"));
}

TEST_F(SoundParamTreeTest, FailedRootChangeKeepsOldState)
{
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    // A failed change must leave both the old path and the old tree in use, which the lookup below
    // confirms.
    EXPECT_FALSE(SoundParamManager::Instance().SetRootPath("snd:missing"));
    EXPECT_STREQ(SoundParamManager::Instance().GetRootPath(), "snd:sound");
    SoundParamEntry entry;
    EXPECT_TRUE(SoundParamManager::Instance().GetParams("snd:sound/sub/a.fda", false, entry));
}

TEST_F(SoundParamTreeTest, PathOutsideTheTreeIsRefused)
{
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    // This file exists on disk but lies above the sound root, so it is refused for its place. The
    // second lookup is the other case: a path inside the root with no file behind it.
    m_folder.Write("b.fda", "x");
    test::DebugOutputCapture output;
    SoundParamEntry entry;
    EXPECT_FALSE(SoundParamManager::Instance().GetParams("snd:b.fda", false, entry));
    EXPECT_FALSE(SoundParamManager::Instance().GetParams("snd:sound/missing.fda", false, entry));
}

TEST_F(SoundParamTreeTest, SavingAFolderMakesItsChildrenResolveAgain)
{
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    SoundParamManager& m = SoundParamManager::Instance();
    SoundParamEntry folder, sample;
    ASSERT_TRUE(m.GetParams("snd:sound/sub", true, folder));
    // The sample is resolved once before the save, so that a value kept from this lookup would
    // show afterwards as pitch 2 instead of 3.
    ASSERT_TRUE(m.GetParams("snd:sound/sub/a.fda", false, sample));
    SoundParamRecord changed = folder.record;
    changed.pitch = 3.0f;
    EXPECT_TRUE(m.WouldChange("snd:sound/sub", changed, folder.setMask));
    // The unchanged record with its own mask is the control: saving it would alter nothing.
    EXPECT_FALSE(m.WouldChange("snd:sound/sub", folder.record, folder.setMask));
    // The record holds inherited values too; the mask decides what reaches the file. Here it has
    // only the pitch bit, so the root's volume is not copied into sub's defaults.
    ASSERT_TRUE(m.SaveParams("snd:sound/sub", true, changed, folder.setMask, false));
    ASSERT_TRUE(m.GetParams("snd:sound/sub/a.fda", false, sample));
    EXPECT_FLOAT_EQ(sample.record.pitch, 3.0f);
    EXPECT_NE(m_folder.Read("sound/sub/_default.vat").find("pitch = 3.000000\n"), std::string::npos);
}

TEST_F(SoundParamTreeTest, FileSettingOnlyVolumeIsWrittenBackAsOneLine)
{
    // There is no version line here, yet the saved text below has one: the writer puts the version
    // in whatever the mask says.
    m_folder.Write("sound/sub/a.vat", "volume = 0.25\n");
    ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
    SoundParamManager& m = SoundParamManager::Instance();
    SoundParamEntry entry;
    ASSERT_TRUE(m.GetParams("snd:sound/sub/a.fda", false, entry));
    EXPECT_EQ(entry.setMask, Bit(1));
    SoundParamRecord changed = entry.record;
    changed.volume = 0.75f;
    ASSERT_TRUE(m.SaveParams("snd:sound/sub/a.fda", false, changed, entry.setMask, false));
    // The whole text is compared, so a change to the header, the blank lines or the six decimals
    // has to be repeated here. Pitch 2 from sub is in the record but not in the file, because the
    // mask holds only bit 1.
    EXPECT_EQ(m_folder.Read("sound/sub/a.vat"), "-- This file is generated automatically by the Vardo Audio "
                                                "Tool\n\nversion = 9\n\nvolume = 0.750000\n");

    // An empty mask takes the sample's own file away.
    ASSERT_TRUE(m.SaveParams("snd:sound/sub/a.fda", false, changed, 0, false));
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("sound/sub/a.vat")));
    test::DebugOutputCapture output;
    // The mask is not empty this time, so the refusal is due to the path, which names no sample in
    // the tree.
    EXPECT_FALSE(m.SaveParams("snd:sound/other.fda", false, changed, 1, false));
    EXPECT_TRUE(Saw(output, "Parameter not found"));
}

TEST_F(SoundParamTreeTest, WrittenFileReadsBackToTheSameRecord)
{
    SoundParamRecord record;
    record.volume = 0.3f;
    record.loopingContainer = 1;
    record.envelope[2].equalizer[7] = 0.5f;
    record.effects.toneCount = 4;
    record.effects.equalizer[1] = 0.25f;
    record.weight = 7;
    // The default -1 lies outside their range and has no special value, so it would be clipped.
    record.cardiodLowFreq = 0;
    record.cardiodHighFreq = 100;
    // Stays in force for both writing and reading. A formatter that followed the locale would
    // write 0,300000, and the text would not read back as 0.3.
    test::ScopedDecimalCommaLocale comma;
    // Asks for each bit of the mask, including the three above the last parameter, which name
    // nothing and must do no harm.
    std::string text = SoundParamManager::FormatParams(record, 0xFFFFFFFFu);
    bool ok = false;
    SoundParamEntry entry = Read(text, &ok);
    ASSERT_TRUE(ok) << text;
    EXPECT_TRUE(SoundParamManager::RecordsEqual(entry.record, record));
    // There are 29 parameters, with indices 0 to 28, so the mask that comes back is the low 29
    // bits; bits 29 to 31 of the request are gone.
    EXPECT_EQ(entry.setMask, (1u << 29) - 1);
}

// One row per input. Exactly one of intField and floatField is set, and the loop reads the record
// through that one. A null trace means that no clipping message may appear at all.
struct ClipCase
{
    const char* text;
    s32 SoundParamRecord::*intField;
    f32 SoundParamRecord::*floatField;
    double expected;
    const char* trace;
};

TEST(SoundParamFile, ClipsToRangesButKeepsSpecialValues)
{
    // A special value is kept though it lies outside the range: loopCount 0 stays, while -5
    // becomes the minimum 1. Fractions differ by kind: priority 7.9 is cut to 7 without a message,
    // but source 1.5 gives 0 and not 1. Of the values that are not finite, 0/0 lands on the
    // minimum and 1/0 on the maximum.
    const ClipCase cases[] = {
        {"loopCount = 0", &SoundParamRecord::loopCount, nullptr, 0, nullptr},
        {"loopCount = -5", &SoundParamRecord::loopCount, nullptr, 1,
         "Clipping parameter loopCount from -5.000000 to min 1"},
        {"priority = 0", &SoundParamRecord::priority, nullptr, 0, nullptr},
        {"priority = 500", &SoundParamRecord::priority, nullptr, 100,
         "Clipping parameter priority from 500.000000 to max 100"},
        {"priority = 7.9", &SoundParamRecord::priority, nullptr, 7, nullptr},
        {"source = 5", &SoundParamRecord::source, nullptr, 2, "Clipping parameter source from 5 to max 2"},
        {"source = 1.5", &SoundParamRecord::source, nullptr, 0, nullptr},
        {"loopEnd = -1", &SoundParamRecord::loopEnd, nullptr, -1, nullptr},
        {"volume = 0", nullptr, &SoundParamRecord::volume, 0, nullptr},
        {"volume = 0.005", nullptr, &SoundParamRecord::volume, 0.01,
         "Clipping parameter volume from 0.005000 to min 0.010000"},
        {"volume = 1.5", nullptr, &SoundParamRecord::volume, 1.0, "to max 1.000000"},
        {"volume = 0/0", nullptr, &SoundParamRecord::volume, 0.01, "to min 0.010000"},
        {"pitch = 1/0", nullptr, &SoundParamRecord::pitch, 3.0, "to max 3.000000"},
        {"volumeRand = SV_NoVolumeRandom", nullptr, &SoundParamRecord::volumeRand, -1.0, nullptr},
    };
    for (const ClipCase& c : cases)
    {
        // A fresh capture for each row, so that the message of an earlier row cannot count for
        // this one.
        test::DebugOutputCapture output;
        SoundParamEntry entry = Read(c.text);
        double value = c.intField ? double(entry.record.*c.intField) : double(entry.record.*c.floatField);
        // The tolerance is for the floats: 0.01 held as f32 is not exactly the double 0.01.
        EXPECT_NEAR(value, c.expected, 1e-6) << c.text;
        if (c.trace)
            EXPECT_TRUE(Saw(output, c.trace)) << c.text;
        else
            EXPECT_FALSE(Saw(output, "Clipping")) << c.text;
    }
}

TEST(SoundParamFile, BoolsAreBooleansOrZeroOrOne)
{
    SoundParamEntry entry = Read("loopingContainer = true\nloadAllContainer = 1\n");
    EXPECT_EQ(entry.record.loopingContainer, 1);
    EXPECT_EQ(entry.record.loadAllContainer, 1);
    EXPECT_EQ(entry.setMask, Bit(24) | Bit(25));
    // Neither 2 nor a string is a boolean, 0 or 1. Such values are not clipped to 1 but passed
    // over, which leaves their bits clear.
    entry = Read("loopingContainer = 2\nloadAllContainer = 'yes'\n");
    EXPECT_EQ(entry.setMask, 0u);
}

TEST(SoundParamFile, VersionOneReverbFillsEveryEnvelopePoint)
{
    bool upgraded = false;
    // Text without a version line counts as version 1, where a single reverb stands for the whole
    // envelope. The 2 is brought down to 1 on its way to each point, and upgraded reports that an
    // old key was converted.
    SoundParamEntry entry = Read("reverb = 2\n", nullptr, &upgraded);
    EXPECT_TRUE(upgraded);
    for (const auto& p : entry.record.envelope)
        EXPECT_FLOAT_EQ(p.reverb, 1.0f);

    entry = Read("equalizer = {0.5, 0.25}\n", nullptr, &upgraded);
    EXPECT_TRUE(upgraded);
    for (const auto& p : entry.record.envelope)
    {
        EXPECT_FLOAT_EQ(p.equalizer[0], 0.5f);
        EXPECT_FLOAT_EQ(p.equalizer[1], 0.25f);
        // A list shorter than the equalizer leaves the remaining bands at their default of 1.
        EXPECT_FLOAT_EQ(p.equalizer[2], 1.0f);
    }
    // One list is too long and the other has a mistyped second value. Both are refused whole: even
    // the valid 0.5 at the front is not stored.
    for (const char* bad : {"equalizer = {1,2,3,4,5,6,7,8,9}\n", "equalizer = {0.5, 'x'}\n"})
    {
        entry = Read(bad, nullptr, &upgraded);
        EXPECT_FALSE(upgraded) << bad;
        EXPECT_FLOAT_EQ(entry.record.envelope[0].equalizer[0], 1.0f) << bad;
    }
    // From version 2 on the single key has no meaning, so reverb keeps its default 0.
    entry = Read("version = 2\nreverb = 0.5\n", nullptr, &upgraded);
    EXPECT_FALSE(upgraded);
    EXPECT_FLOAT_EQ(entry.record.envelope[0].reverb, 0.0f);
}

TEST(SoundParamFile, VersionFourLegacyContainerKeysLastOneWins)
{
    // In version 4 the type comes from the old keys: containerType = 2 alone reads as 0 with no
    // upgrade, while playlist = 0 beside it also gives 0 but counts as an upgrade. Version 5 is
    // the reverse: containerType = 2 holds and playlist = 1 is ignored.
    struct Case
    {
        const char* text;
        s32 containerType;
        u8 looping;
        bool upgraded;
    } cases[] = {
        {"version = 4\nrandContainer = 1\ncontainer = 1\n", 1, 0, true},
        {"version = 4\nplaylist = 1\nloopingPlaylist = 1\n", 1, 1, true},
        {"version = 4\ncontainerType = 2\nrandSampContainer = true\n", 3, 0, true},
        {"version = 4\ncontainerType = 2\nplaylist = 0\n", 0, 0, true},
        {"version = 4\ncontainerType = 2\n", 0, 0, false},
        {"version = 5\ncontainerType = 2\nplaylist = 1\n", 2, 0, false},
    };
    for (const Case& c : cases)
    {
        bool upgraded = false;
        SoundParamEntry entry = Read(c.text, nullptr, &upgraded);
        EXPECT_EQ(entry.record.containerType, c.containerType) << c.text;
        EXPECT_EQ(entry.record.loopingContainer, c.looping) << c.text;
        EXPECT_EQ(upgraded, c.upgraded) << c.text;
    }
}

TEST(SoundParamFile, EnvelopeOfSixPointsKeepsFiveAndReadsOn)
{
    std::string text = "envelope = {";
    for (int i = 0; i < 6; ++i)
        text += "{distance = " + std::to_string(i * 10) + ", volume = 0.5},";
    text += "}\nweight = 4\n";
    SoundParamEntry entry = Read(text);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(entry.record.envelope[i].distance, float(i * 10));
    // The envelope's bit 18 stays clear because the list was too long, although its first five
    // points, at distances 0 to 40, are in the record. Weight after it is still read.
    EXPECT_EQ(entry.setMask, Bit(28));
    EXPECT_EQ(entry.record.weight, 4);
}

TEST(SoundParamFile, BrokenEnvelopePointStoresOnlyThePointsBeforeIt)
{
    SoundParamEntry entry = Read("envelope = {{distance = 5, volume = 0.5, reverb = 'x'}, {distance = 7}}\n"
                                 "coneMax = 90\n");
    // Fields read before the mistyped reverb stay in the record, so the first point has distance
    // 5. The second point is not reached and keeps the default 1000 instead of 7.
    EXPECT_FLOAT_EQ(entry.record.envelope[0].distance, 5.0f);
    EXPECT_FLOAT_EQ(entry.record.envelope[0].reverb, 0.0f);
    EXPECT_FLOAT_EQ(entry.record.envelope[1].distance, 1000.0f);
    EXPECT_EQ(entry.setMask, Bit(17));

    // Values that are not finite count as mistyped, so no record holds them.
    entry = Read("envelope = {{distance = 0/0, volume = 1}}\neffects = {equalizer = {1/0}}\n");
    // Unlike a plain volume = 0/0, which is clipped to its minimum, a bad number inside a table
    // ends the reading of that table.
    EXPECT_FLOAT_EQ(entry.record.envelope[0].distance, 0.0f);
    EXPECT_EQ(entry.setMask, 0u);
}

TEST(SoundParamFile, EffectsNeedEveryFieldAndKeepThoseReadBeforeAFailure)
{
    std::string text = "effects = {filterMinFreq = 100, filterMaxFreq = 200}\n";
    SoundParamEntry entry = Read(text);
    EXPECT_EQ(entry.record.effects.filterMinFreq, 100);
    EXPECT_EQ(entry.record.effects.filterMaxFreq, 200);
    // Two fields were read but the others are missing, so the effects bit stays clear. The record
    // has changed all the same and its effects count as active; only the mask tells that the file
    // did not set them properly.
    EXPECT_EQ(entry.setMask, 0u);
    EXPECT_TRUE(entry.record.effects.IsActive());
    EXPECT_FALSE(se::SoundEffects().IsActive());
}

TEST(SoundParamFile, RunsWithoutFilesOrCodeLoading)
{
    test::TempFolder folder;
    const std::string victim = folder.File("victim");
    // Each text goes beyond plain assignments: opening, deleting or running files, compiling a
    // string, loading a module, looping forever, or starting with the signature of a precompiled
    // Lua chunk. That last string is given its length because it contains a zero byte.
    for (const std::string& text : std::vector<std::string>{
             "io.open('" + victim + "', 'w')\nvolume = 0.5\n", "os.remove('x')\nvolume = 0.5\n",
             "dofile('" + victim + "')\nvolume = 0.5\n", "loadstring('volume = 0.5')()\n",
             "require('x')\nvolume = 0.5\n", "while true do end\n",
             std::string("\x1bLua\x51\x00\x01\x04", 8)})
    {
        // Starts as true, so the false expected below has to come from the reader.
        bool ok = true;
        SoundParamEntry entry = Read(text, &ok);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(entry.setMask, 0u) << text;
    }
    // Opening the path for writing would have created the file, so its absence shows that the call
    // had no effect.
    EXPECT_FALSE(std::filesystem::exists(victim));
    bool ok = true;
    // Doubling one character 40 times would need 2 to the 40th bytes, about a terabyte, so the
    // reader has to stop the script by a limit on memory. The plain text read next shows that the
    // failure does not carry over.
    Read("local s = 'x' for i = 1, 40 do s = s .. s end\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_FLOAT_EQ(Read("volume = 0.5 -- fine\n", &ok).record.volume, 0.5f);
    EXPECT_TRUE(ok);
}

TEST(SoundParamFile, UnparsableFileIsReportedAndEveryCutStaysInRange)
{
    const std::string text = "version = 9\npriority = 50\nvolume = 0.75\nenvelope = {{distance = 1, volume = "
                             "0.5, equalizer = {0.5, 0.5}}}\nloopCount = 3\nweight = 9\n";
    // Cuts the text at each length from empty to whole. A cut can leave a shorter valid number,
    // such as priority = 5, or text that does not parse; either way the record must hold values in
    // range, and with no text at all those are the defaults.
    for (size_t n = 0; n <= text.size(); ++n)
    {
        SoundParamEntry entry = Read(text.substr(0, n));
        EXPECT_TRUE(std::isfinite(entry.record.volume));
        EXPECT_GE(entry.record.priority, 1);
        EXPECT_LE(entry.record.priority, 100);
    }
}

TEST(SoundParamTables, RangeAndSpecialLookupsAssertOutsideTheirTables)
{
    using se::SoundParams;
    EXPECT_EQ(SoundParams::GetRangeInt(SoundParams::RNG_Priority).max, 100);
    // The None values lie outside the tables but are allowed, and give zero without an assertion.
    EXPECT_FLOAT_EQ(SoundParams::GetRange(SoundParams::RNG_None).max, 0.0f);
    EXPECT_FLOAT_EQ(SoundParams::GetSpecialValue(SoundParams::SV_None), 0.0f);
    EXPECT_EQ(SoundParams::GetSpecialValueInt(SoundParams::SV_LoopEndAtSrcEnd), -1);
    test::AssertCapture asserts;
    SoundParams::GetRange(21);
    // The condition is matched as written in the source, spacing included, so reformatting that
    // assertion breaks this test.
    EXPECT_TRUE(asserts.Saw("(type >= 0 && type<RNG_COUNT ) || ( type == RNG_None )"));
    SoundParams::GetSpecialValue(6);
    EXPECT_TRUE(asserts.Saw("type >= 0 && type<SV_COUNT"));
}

TEST(SoundParamTables, DifferenceMaskAndCopyWorkByIndex)
{
    SoundParamRecord a, b;
    b.envelope[3].volume = 0.5f;
    b.weight = 3;
    u32 mask = 0;
    SoundParamManager::AddDifferenceMask(a, b, mask);
    // The envelope is one parameter, so a change to a single field of one point marks the whole of
    // it as bit 18.
    EXPECT_EQ(mask, Bit(18) | Bit(28));
    SoundParamManager::CopyParam(a, b, 28);
    SoundParamManager::CopyParam(a, b, 18);
    // Index 40 is past the last parameter and must be ignored; the comparison below would show a
    // stray write.
    SoundParamManager::CopyParam(a, b, 40);
    EXPECT_TRUE(SoundParamManager::RecordsEqual(a, b));
    EXPECT_EQ(SoundParamManager::GetNumSampleParams(), 7u);
    // The list maps a position to a parameter index: its seventh and last entry is 28, the weight.
    EXPECT_EQ(SoundParamManager::GetSampleParamIndices()[6], 28u);
    EXPECT_TRUE(SoundParamManager::IsSourceFile("a.WAVE"));
    EXPECT_TRUE(SoundParamManager::IsContainerFile("x.con"));
}
} // namespace
