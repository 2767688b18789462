#pragma once
// What the engine tests share: tones, run options of their own, and a sound tree whose patches
// load through the Inventory.
#include "MixerTestSupport.h"

#include "core/Warehouse.h"
#include "filesystem/OSFile.h"
#include "platform/RunOptions.h"
#include "sound/FDASndSampleIO.h"
#include "sound/SoundParamManager.h"
#include "sound/SoundPatch.h"
#include "support/AlsaCapture.h"
#include "support/ScopedRunOptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test
{
constexpr f32 kPi = 3.14159265f;

// amplitude x sin at `hz`, `seconds` long, at 22050 Hz.
inline Pcm Tone(f32 hz, f32 seconds, f32 amplitude)
{
    Pcm pcm(size_t(seconds * 22050.0f));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = amplitude * std::sin(2.0f * kPi * hz * f32(i) / 22050.0f);
    return pcm;
}

// The mixer tests' sound tree, whose root defaults also allow eight of a patch at once, with
// samples coded from any PCM and patches loaded through the Inventory as the engine loads them.
class EngineTree : public SoundTree
{
public:
    EngineTree()
    {
        m_folder.Write("sound/_default.vat", "version = 9\nloopCount = 1\nmaxPolyphony = 8\n");
        SoundParamManager::Instance().Refresh();
    }

    // sound/<name>.fda coded from pcm at 22050 Hz, with its own parameter file when vat is not
    // empty. 1024 bits a block keeps the tests' tones clean.
    void WriteSample(const std::string& name, const Pcm& pcm, const std::string& vat, u32 bitRate = 1024)
    {
        // The mixer frees the transform engines when it stops; coding needs them again.
        StartCodec();
        std::unique_ptr<FDASndSample> coded = Encode(pcm, 22050, bitRate);
        // A sample that could not be written ends the test, which would go on without it.
        if (!SaveFDA(("snd:sound/" + name + ".fda").c_str(), *coded))
            throw std::runtime_error("the set-up could not write the sample '" + name + "'");
        if (!vat.empty())
            WriteVat(name, vat);
        SoundParamManager::Instance().Refresh();
    }

    Inventory::Ref<se::SoundPatch> Patch(const char* name)
    {
        Inventory::Ref<se::SoundPatch> ref;
        Inventory::Load(ref, name);
        return ref;
    }

    TempFolder& Folder() { return m_folder; }
};
} // namespace test
