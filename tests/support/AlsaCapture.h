#pragma once
// The test program's ALSA configuration, written before ALSA first reads it (it reads it once per
// process): the device "capture" writes what it plays as the WAV file capture.wav of the returned
// folder and throws the sound away, so tests need no sound card. Every other name fails to open.
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>

namespace test
{
inline const TempFolder& AlsaCaptureFolder()
{
    static TempFolder s_folder;
    static const bool s_written = []
    {
        // The file plug-in reads '%' in its file name as the start of a field (%r, the rate).
        std::string capture;
        for (const char c : s_folder.File("capture.wav"))
            capture += c == '%' ? std::string("%%") : std::string(1, c);
        s_folder.Write("asound.conf", "pcm.discard { type null }\n"
                                      "pcm.capture { type file slave.pcm \"discard\" file " +
                                          Quoted(capture) + " format \"wav\" }\n");
        // ALSA cuts ALSA_CONFIG_PATH at every blank and colon, which TMPDIR's name may hold: it is
        // given the file by the name of this process's descriptor of it, which holds neither.
        const int config = ::open(s_folder.File("asound.conf").c_str(), O_RDONLY | O_CLOEXEC);
        return config >= 0 &&
               setenv("ALSA_CONFIG_PATH", ("/proc/self/fd/" + std::to_string(config)).c_str(), 1) == 0;
    }();
    EXPECT_TRUE(s_written);
    return s_folder;
}
} // namespace test
