// Configuration text of any content: reading never fails or reads out of bounds, and what was read
// is written and read back to the same sections, keys and values.
#include "core/Debug.h"
#include "filesystem/ConfigFile.h"
#include "filesystem/RamStream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void IgnoreAssert(const char*, u32, const char*) {}

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

void Load(ConfigFile& config, const void* data, u32 size)
{
    RamStream stream;
    stream.Allocate(size ? size : 1, ByteStream::Mode_Both);
    stream.Write(data, size);
    stream.Seek(0);
    Check(config.Read(&stream), "read");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Reports the hook lets through go on instead of trapping, as in the tests.
    static const bool s_hooked = (dbSetAssertHook(&IgnoreAssert), dbSetTrapCounting(true), true);
    (void)s_hooked;
    if (size > 1 << 16)
        return 0;
    ConfigFile config;
    Load(config, data, u32(size));

    RamStream written;
    written.Allocate(16, ByteStream::Mode_Both);
    Check(config.Write(written), "write");
    ConfigFile back;
    Load(back, written.GetBuffer(), written.GetSize());

    Check(back.GetNumSections() == config.GetNumSections(), "section count");
    for (u32 s = 0; s < config.GetNumSections(); ++s)
    {
        const std::string section = config.GetSectionName(s);
        Check(section == back.GetSectionName(s), "section name");
        config.SetSection(section.c_str());
        back.SetSection(section.c_str());
        Check(config.GetNumKeys() == back.GetNumKeys(), "key count");
        for (u32 k = 0; k < config.GetNumKeys(); ++k)
        {
            const std::string key = config.GetKeyName(k);
            Check(key == back.GetKeyName(k), "key name");
            std::string a, b;
            const bool hasA = config.GetValueString(key.c_str(), a);
            const bool hasB = back.GetValueString(key.c_str(), b);
            Check(hasA == hasB && a == b, "value");
        }
    }
    return 0;
}
