// PCM made here and speech from espeak-ng go through the codec as a player hears them: analysed,
// coded into an .fda file, loaded, decoded and synthesised. The signal-to-noise ratio of each
// signal at each sample rate and bit rate is printed and held above a floor.
#include "FDACodecTestSupport.h"
#include "sound/FDASndSampleIO.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using test::Pcm;

const u32 s_rates[] = {11025, 22050, 44100};
// Floor maps these values to the columns of its table, so a new bit rate needs a column there as
// well.
const u32 s_bitRates[] = {512, 1024, 2048};

Pcm Tone(u32 rate, f64 hz, f64 amplitude, f64 seconds)
{
    Pcm p(u32(rate * seconds));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = f32(amplitude * std::sin(2.0 * M_PI * hz * f64(i) / rate));
    return p;
}

// Exponential sweep from 100 Hz to 90% of the rate's top frequency.
Pcm Sweep(u32 rate, f64 seconds)
{
    Pcm p(u32(rate * seconds));
    // The frequency at time t is f0 * exp(k * t), and this k makes it reach f1 exactly at the end.
    // The sine below needs the integral of that frequency, hence (exp(k * t) - 1) / k and not
    // frequency times t.
    const f64 f0 = 100.0, f1 = 0.45 * rate, k = std::log(f1 / f0) / seconds;
    for (size_t i = 0; i < p.size(); ++i)
    {
        const f64 t = f64(i) / rate;
        p[i] = f32(12000.0 * std::sin(2.0 * M_PI * f0 * (std::exp(k * t) - 1.0) / k));
    }
    return p;
}

Pcm Noise(u32 rate, f64 seconds)
{
    // The fixed seed repeats the same noise on each run, which the measured floors depend on. The
    // standard does not fix the distribution's algorithm, so another library may produce different
    // samples.
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> level(-8000.0f, 8000.0f);
    Pcm p(u32(rate * seconds));
    for (f32& v : p)
        v = level(random);
    return p;
}

// A sine driven past full scale, clipped as a 16-bit converter clips it.
Pcm Clipped(u32 rate, f64 seconds)
{
    Pcm p = Tone(rate, 330.0, 45000.0, seconds);
    for (f32& v : p)
        v = std::clamp(v, -32768.0f, 32767.0f);
    return p;
}

// 16-bit PCM of a canonical mono WAV file; empty when the file is not one.
Pcm ReadWav(const std::string& path, u32& rate)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a little-endian number without a bounds check, so callers must first make sure the
    // bytes exist. The u8 cast stops a byte such as 0xFF from being sign-extended over the higher
    // bits.
    auto le = [&](size_t at, u32 width)
    {
        u32 v = 0;
        for (u32 i = 0; i < width; ++i)
            v |= u32(u8(bytes[at + i])) << (8 * i);
        return v;
    };
    Pcm p;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return p;
    u32 channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id = bytes.substr(at, 4);
        const u32 size = le(at + 4, 4);
        const size_t body = at + 8;
        // A chunk may claim more bytes than the file has, so only those present are used. The loop
        // condition keeps body within the file, so the subtraction cannot wrap.
        const size_t usable = std::min<size_t>(size, bytes.size() - body);
        if (id == "fmt " && usable >= 16)
        {
            // The data chunk is accepted only after this has been read: until then channels is 0,
            // and samples met earlier would be skipped.
            channels = le(body + 2, 2);
            rate = le(body + 4, 4);
            bits = le(body + 14, 2);
        }
        else if (id == "data" && channels == 1 && bits == 16)
        {
            // Stops before an odd last byte; the s16 cast restores the sign, so 0xFFFF becomes -1.
            for (size_t i = 0; i + 1 < usable; i += 2)
                p.push_back(f32(s16(le(body + i, 2))));
            return p;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return p;
}

// Runs a program the test needs from the system and fails naming the run and what it said: one
// that is missing says so (./dev setup installs it).
void RunNeeded(const std::string& program, const std::vector<std::string>& args, const test::ToolStart& how = {})
{
    // A failure is recorded but does not stop the caller. After a failed run Speech goes on, and
    // ReadWav returns an empty signal if no usable file was written.
    const test::ToolRun run = test::RunTool(program, args, how);
    EXPECT_EQ(run.status, 0) << program << " " << testing::PrintToString(args) << " failed (status "
                             << run.status << "):\n"
                             << run.output;
}

// espeak-ng's speech at the rate, through sox. The test fails when either program is missing.
Pcm Speech(const test::TempFolder& folder, u32 rate)
{
    const std::string raw = folder.File("speech.wav"),
                      converted = folder.File("speech_" + std::to_string(rate) + ".wav");
    RunNeeded("espeak-ng", {"-w", raw,
                            "The archers hold the northern gate. Fire the catapults at dawn, and send the "
                            "cavalry around the hill."},
              test::WithSoundRuntimeIn(folder.Path()));
    // One channel of 16 bits is the only layout ReadWav accepts.
    RunNeeded("sox", {raw, "-r", std::to_string(rate), "-c", "1", "-b", "16", converted});
    // Stays 0 when the file cannot be read, so the comparison below fails as well.
    u32 read = 0;
    Pcm p = ReadWav(converted, read);
    EXPECT_EQ(read, rate);
    return p;
}

struct Signal
{
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; what they
    // need comes in as arguments.
    Pcm (*make)(const test::TempFolder&, u32);
};

const Signal s_signals[] = {
    {"tone", [](const test::TempFolder&, u32 rate) { return Tone(rate, 440.0, 16000.0, 1.0); }},
    {"sweep", [](const test::TempFolder&, u32 rate) { return Sweep(rate, 1.0); }},
    {"noise", [](const test::TempFolder&, u32 rate) { return Noise(rate, 1.0); }},
    {"clipped", [](const test::TempFolder&, u32 rate) { return Clipped(rate, 1.0); }},
    {"speech", [](const test::TempFolder& folder, u32 rate) { return Speech(folder, rate); }},
};

// The floor of each signal at each rate and bit rate (512, 1024, 2048), in dB: the first
// measurement less 2 dB, rounded down.
f64 Floor(const std::string& signal, u32 rate, u32 bitRate)
{
    // A floor may be negative: -1 dB lets the error carry about 1.26 times the power of the
    // signal. A signal or rate without an entry makes at() throw.
    static const std::map<std::string, std::map<u32, std::array<f64, 3>>> s_floors = {
        {"tone", {{11025, {27, 27, 27}}, {22050, {29, 29, 29}}, {44100, {29, 30, 30}}}},
        {"sweep", {{11025, {18, 22, 22}}, {22050, {12, 23, 23}}, {44100, {11, 14, 14}}}},
        {"noise", {{11025, {4, 15, 15}}, {22050, {0.5, 4, 16}}, {44100, {-1, 0.4, 3}}}},
        {"clipped", {{11025, {24, 24, 24}}, {22050, {24, 25, 25}}, {44100, {23, 25, 25}}}},
        {"speech", {{11025, {11, 15, 15}}, {22050, {7, 15, 16}}, {44100, {7, 15, 16}}}},
    };
    const u32 column = bitRate == 512 ? 0 : bitRate == 1024 ? 1 : 2;
    return s_floors.at(signal).at(rate)[column];
}

class FDARoundTrip : public test::SoundFolderTest
{
protected:
    // Through an .fda file on disk.
    Pcm ThroughFile(const Pcm& pcm, u32 rate, u32 bitRate)
    {
        std::unique_ptr<FDASndSample> coded = test::Encode(pcm, rate, bitRate);
        EXPECT_TRUE(SaveFDA("snd:roundtrip.fda", *coded));
        std::unique_ptr<FDASndSample> loaded(LoadFDA("snd:roundtrip.fda", false));
        if (!loaded)
        {
            ADD_FAILURE() << "the saved file did not load";
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // added by hand and silence of the right length lets the caller finish its
            // measurement.
            return Pcm(pcm.size(), 0.0f);
        }
        EXPECT_EQ(loaded->GetDataSize(), coded->GetDataSize());
        // With the stored bytes equal, any loss measured afterwards comes from the codec and not
        // from saving or loading.
        EXPECT_EQ(std::memcmp(loaded->GetBlock(0), coded->GetBlock(0), coded->GetDataSize()), 0);
        return test::Decode(*loaded, u32(pcm.size()))[0];
    }
};
} // namespace

TEST_F(FDARoundTrip, EverySignalComesBackAboveItsFloorAtEveryRateAndBitRate)
{
    std::printf("%-8s %6s %8s %8s\n", "signal", "rate", "bitrate", "SNR dB");
    for (const Signal& signal : s_signals)
        for (u32 rate : s_rates)
        {
            // Made once per rate and shared by the three bit rates, so the speech programs run
            // only once for each rate.
            const Pcm pcm = signal.make(m_folder, rate);
            // Stops the test when a signal is empty or too short, as after a failed speech run,
            // before any ratio is taken.
            ASSERT_GT(pcm.size(), rate / 2u) << signal.name;
            for (u32 bitRate : s_bitRates)
            {
                const f64 snr = test::SignalToNoise(pcm, ThroughFile(pcm, rate, bitRate));
                std::printf("%-8s %6u %8u %8.2f\n", signal.name, rate, bitRate, snr);
                EXPECT_GT(snr, Floor(signal.name, rate, bitRate))
                    << signal.name << " at " << rate << " Hz, " << bitRate << " bits";
            }
        }
}

TEST_F(FDARoundTrip, SilenceStaysSilent)
{
    for (u32 rate : s_rates)
        for (u32 bitRate : s_bitRates)
        {
            const Pcm decoded = ThroughFile(Pcm(rate, 0.0f), rate, bitRate);
            // No tolerance is allowed: each sample must be exactly zero and the length must match.
            EXPECT_EQ(decoded, Pcm(rate, 0.0f)) << rate << " Hz, " << bitRate << " bits";
        }
}

TEST_F(FDARoundTrip, ToneKeepsItsFrequencyAndLevel)
{
    for (u32 rate : s_rates)
        for (u32 bitRate : s_bitRates)
        {
            const Pcm tone = Tone(rate, 1000.0, 12000.0, 0.5);
            const Pcm decoded = ThroughFile(tone, rate, bitRate);
            // The window is centred, away from the signal's ends: at 11025 Hz the tone has 5512
            // samples and the window starts at 2244.
            const u32 size = 1024, start = u32(tone.size() / 2 - size / 2);
            EXPECT_EQ(test::PeakBin(decoded, start, size), test::PeakBin(tone, start, size))
                << rate << " Hz, " << bitRate << " bits";
            const f64 levelDb = 20.0 * std::log10(test::Rms(decoded) / test::Rms(tone));
            // One decibel allows a level ratio between about 0.89 and 1.12, taken over the whole
            // signal including its ends.
            EXPECT_NEAR(levelDb, 0.0, 1.0) << rate << " Hz, " << bitRate << " bits";
        }
}

TEST_F(FDARoundTrip, StereoBlocksAlternateLeftAndRight)
{
    const u32 rate = 22050;
    // The channels differ in pitch and level, so swapped or mixed channels would fail both the
    // ratio and the peak checks.
    const Pcm left = Tone(rate, 440.0, 12000.0, 0.5), right = Tone(rate, 1500.0, 9000.0, 0.5);
    std::unique_ptr<FDASndSample> coded = test::Encode({left, right}, rate, 1024);
    ASSERT_TRUE(SaveFDA("snd:stereo.fda", *coded));
    std::unique_ptr<FDASndSample> loaded(LoadFDA("snd:stereo.fda", false));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetChannels(), 2u);
    const std::vector<Pcm> back = test::Decode(*loaded, u32(left.size()));
    // 20 dB means that the error has less than a hundredth of the signal's power.
    EXPECT_GT(test::SignalToNoise(left, back[0]), 20.0);
    EXPECT_GT(test::SignalToNoise(right, back[1]), 20.0);
    const u32 size = 1024, start = u32(left.size() / 2 - size / 2);
    EXPECT_EQ(test::PeakBin(back[0], start, size), test::PeakBin(left, start, size));
    EXPECT_EQ(test::PeakBin(back[1], start, size), test::PeakBin(right, start, size));
}
