#pragma once
// The test program's ALSA configuration, written before ALSA first reads it (it reads it once per
// process): the device "capture" writes what it plays as the WAV file capture.wav of the returned
// folder and throws the sound away, so tests need no sound card. Every other name fails to open.
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test
{
inline const TempFolder& AlsaCaptureFolder()
{
    static TempFolder s_folder;
    static const bool s_written = []
    {
        s_folder.Write("asound.conf", "pcm.discard { type null }\n"
                                      "pcm.capture { type file slave.pcm \"discard\" file \"" +
                                          s_folder.File("capture.wav") + "\" format \"wav\" }\n");
        return setenv("ALSA_CONFIG_PATH", s_folder.File("asound.conf").c_str(), 1) == 0;
    }();
    EXPECT_TRUE(s_written);
    return s_folder;
}
} // namespace test
