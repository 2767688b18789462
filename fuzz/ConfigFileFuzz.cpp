// Configuration text of any content: reading never fails (but for a text in a wide encoding, refused
// naming it) or reads out of bounds, and what was read is written and read back to the same sections,
// keys and values.
#include "FuzzAssert.h"
#include "filesystem/ConfigFile.h"
#include "filesystem/RamStream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// Reads the text; false where it is refused for its wide encoding, which only `outside` text may be.
bool Load(ConfigFile& config, const void* data, u32 size, bool outside = false)
{
    RamStream stream;
    stream.Allocate(size ? size : 1, ByteStream::Mode_Both);
    stream.Write(data, size);
    stream.Seek(0);
    const bool read = config.Read(&stream);
    Check(read || (outside && config.GetUnreadEncoding()), "read");
    return read;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size > 1 << 16)
        return 0;
    ConfigFile config;
    // A text saved in a wide encoding is refused whole, naming it; what was written is never refused.
    if (!Load(config, data, u32(size), true))
        return 0;

    RamStream written;
    written.Allocate(16, ByteStream::Mode_Both);
    Check(config.Write(written), "write");
    ConfigFile back;
    Load(back, written.GetBuffer(), written.GetSize());

    // Compared as read, not by selecting each section: a name read from a file (one past the
    // length of a name a program sets, or with a carriage return inside) is no name for SetSection,
    // which takes it for a programming error.
    Check(back.GetNumSections() == config.GetNumSections(), "section count");
    for (u32 s = 0; s < config.GetNumSections(); ++s)
        Check(std::string(config.GetSectionName(s)) == back.GetSectionName(s), "section name");
    const auto& sections = config.GetSections();
    const auto& again = back.GetSections();
    for (auto a = sections.begin(), b = again.begin(); a != sections.end(); ++a, ++b)
    {
        Check(a->first == b->first, "section name");
        Check(a->second.size() == b->second.size(), "key count");
        for (auto x = a->second.begin(), y = b->second.begin(); x != a->second.end(); ++x, ++y)
        {
            Check(x->first == y->first, "key name");
            Check(x->second == y->second, "value");
        }
    }
    return 0;
}
