// Length-prefixed string reads over any bytes: each read ends in a terminated text inside the
// caller's buffer, a false result or a ByteStream::Exception; strings written read back equal.
#include "FuzzAssert.h"
#include "filesystem/ByteStream.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/RamStream.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The count of the string at the stream's position, where the stream holds one.
bool CountAhead(const uint8_t* bytes, const RamStream& stream, u32& count)
{
    if (stream.GetSize() - stream.GetPos() < sizeof count)
        return false;
    memcpy(&count, bytes + stream.GetPos(), sizeof count);
    return true;
}

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

void RoundTrip(const std::string& text)
{
    RamStream out;
    out.Allocate(16, ByteStream::Mode_Both);
    ByteStreamAdapter adapter(&out);
    Check(adapter.WriteString(text.c_str()), "adapter string write");
    Check(ByteStream::WriteString(out, text.c_str()), "stream string write");
    out.Seek(0);
    std::vector<char> buffer(text.size() + 1);
    Check(adapter.ReadString(buffer.data(), u32(buffer.size())) == text.size(), "adapter read length");
    Check(text == buffer.data(), "adapter read text");
    Check(ByteStream::ReadString(out, buffer.data(), u32(buffer.size())), "stream read");
    Check(text == buffer.data(), "stream read text");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size < 2 || size > 0xFFFFFFFFu)
        return 0;
    // Byte 0 sizes the caller's buffers, byte 1 picks the first read; the rest is the stream.
    const u32 maxLen = 1u + data[0];
    const u32 selector = data[1];
    RamStream stream;
    static u8 s_empty;
    stream.Attach(size > 2 ? const_cast<uint8_t*>(data + 2) : &s_empty, u32(size - 2), false,
                  ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&stream);

    // Buffers of exactly maxLen characters, so that a write past them is caught.
    std::vector<char> text(maxLen);
    std::vector<char16_t> wide(maxLen);
    std::string standard;
    for (u32 i = 0; i < 64 && stream.GetPos() < stream.GetSize(); ++i)
    {
        const u32 before = stream.GetPos();
        text[0] = 'x';
        wide[0] = u'x';
        try
        {
            switch ((selector + i) % 5)
            {
            case 0:
                // The stream's own read is given a buffer its string fits, as its callers size
                // theirs (an overrun is reported as their error); a longer one goes to the
                // adapter's read, which refuses it.
                if (u32 count = 0; CountAhead(data + 2, stream, count) && count >= maxLen)
                    adapter.ReadString(text.data(), maxLen);
                else if (ByteStream::ReadString(stream, text.data(), maxLen))
                    Check(strnlen(text.data(), maxLen) < maxLen, "terminated text");
                else
                    Check(text[0] == 0, "failed read leaves an empty text");
                break;
            case 1:
                if (ByteStream::ReadWString(stream, wide.data(), maxLen))
                    Check(std::char_traits<char16_t>::length(wide.data()) < maxLen, "terminated wide text");
                break;
            case 2:
            {
                const u32 length = adapter.ReadString(text.data(), maxLen);
                Check(length < maxLen && text[length] == 0, "adapter text terminated at its length");
                break;
            }
            case 3:
            {
                const u32 length = adapter.ReadWString(wide.data(), maxLen);
                Check(length < maxLen && wide[length] == 0, "adapter wide text terminated at its length");
                break;
            }
            case 4:
                adapter.ReadStdString(standard);
                Check(standard.size() < 1024, "standard string bound");
                break;
            }
        }
        catch (const ByteStream::Exception&)
        {
        }
        Check(stream.GetPos() <= stream.GetSize(), "position inside the stream");
        if (stream.GetPos() == before)
            break; // nothing left that can be read
    }

    RoundTrip(std::string(reinterpret_cast<const char*>(data + 2),
                          strnlen(reinterpret_cast<const char*>(data + 2), size - 2)));
    return 0;
}
