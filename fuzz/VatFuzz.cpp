// Any bytes run as a sound parameter file end in a record or a reported failure: no crash, no
// hang, no assertion, no file touched. Whatever is read formats back into text that reads again.
#include "FuzzAssert.h"
#include "sound/SoundParamManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size > (1u << 20))
        return 0;
    se::SoundParamEntry entry;
    bool upgraded = false;
    if (!SoundParamManager::ReadParamText(reinterpret_cast<const char*>(data), size, "=fuzz", entry,
                                          upgraded))
        return 0;
    const std::string text = SoundParamManager::FormatParams(entry.record, entry.setMask);
    se::SoundParamEntry again;
    if (!SoundParamManager::ReadParamText(text.data(), text.size(), "=again", again, upgraded))
    {
        fprintf(stderr, "formatted parameters failed to read:\n%s\n", text.c_str());
        abort();
    }
    return 0;
}
