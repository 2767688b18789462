/*
 * Checks that ChunkReader reads typed values out of an open chunk and refuses whatever would cross
 * the chunk's end. ChunkFile builds a two-chunk file in memory and opens the first chunk; a
 * ChunkReader made on its Chunky then starts at the current position with the bytes that are left.
 * The failure cases compare exception codes and, in the table of reads past the end, the stream
 * position before and after. The last test ties the Chunky error values to their codes and
 * messages.
 */
#include "filesystem/ChunkReader.h"

#include "filesystem/RamStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One data chunk holding the bytes that fill() writes, then a second chunk that no read may reach.
class ChunkFile
{
public:
    // Writes the file into a temporary stream, copies the bytes out, attaches them for reading and
    // leaves 'TEST' open, so a test can create its ChunkReader at once.
    explicit ChunkFile(const std::function<void(Chunky&)>& fill)
    {
        RamStream out;
        // 64 bytes is a starting size: the first test's file takes 24 + 20 + 39 + 24 = 107 bytes,
        // so the stream has to grow.
        out.Allocate(64, ByteStream::Mode_Write);
        {
            ByteStreamAdapter adapter(&out);
            Chunky writer(adapter);
            writer.PushDataChunk('TEST', 1);
            fill(writer);
            writer.PopChunk();
            writer.PushDataChunk('NEXT', 1);
            writer.Write32(0xFEEDFACEu);
            writer.PopChunk();
        }
        // The temporary stream dies with the constructor, so the bytes are copied into a member
        // that lives as long as the reading stream.
        const u8* p = static_cast<const u8*>(out.GetBuffer());
        m_bytes.assign(p, p + out.GetSize());
        m_stream.Attach(m_bytes.data(), u32(m_bytes.size()), false, ByteStream::Mode_Read);
        // Constructing a Chunky reads the file header, so it has to wait until the stream has its
        // bytes. That's why it is held by pointer instead of being a plain member.
        m_chunky = std::make_unique<Chunky>(m_adapter);
        m_chunkEnd =
            m_stream.GetPos() + Chunky::ChunkHeaderSize + m_chunky->OpenDataChunk('TEST', 1).GetSize();
    }
    Chunky& chunky() { return *m_chunky; }
    u32 Pos() const { return m_stream.GetPos(); }
    u32 ChunkEnd() const { return m_chunkEnd; }

private:
    // The order matters: the stream reads from the bytes, the adapter points to the stream and the
    // Chunky uses the adapter. Destruction runs the other way, so none outlives what it relies on.
    std::vector<u8> m_bytes;
    RamStream m_stream;
    ByteStreamAdapter m_adapter{&m_stream};
    std::unique_ptr<Chunky> m_chunky;
    u32 m_chunkEnd = 0;
};

// Fails if read() returns normally or throws a Chunky::Exception with another code or text. An
// exception of another type isn't caught here and ends the test.
template <class F> void ExpectPastEnd(F&& read)
{
    try
    {
        read();
        ADD_FAILURE() << "no exception";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), u32(Chunky::Code_PastChunkEnd));
        EXPECT_STREQ(e.what(), "Read past the Chunk end!");
    }
}
} // namespace

TEST(ChunkReader, ReadsValuesArraysStringsAndCountedArraysOfTheChunk)
{
    ChunkFile file(
        [](Chunky& c)
        {
            const u32 word = 0x01020304u;
            const float floats[3] = {1.5f, -2.0f, 0.25f};
            const u16 shorts[2] = {7, 65535};
            const u32 count = 3;
            const u8 bytes[3] = {9, 8, 7};
            c.Write(&word, 1);
            c.Write(floats, 3);
            c.WriteString("mesh");
            c.Write(shorts, 2);
            c.Write(&count, 1);
            c.Write(bytes, 3);
            c.WriteString("");
        });
    ChunkReader reader(file.chunky());
    EXPECT_EQ(reader.Remaining(), 4u + 12u + 8u + 4u + 4u + 3u + 4u);
    u32 word = 0;
    reader.Read(word);
    EXPECT_EQ(word, 0x01020304u);
    float floats[3] = {};
    reader.ReadArray(floats, 3);
    EXPECT_EQ(floats[0], 1.5f);
    EXPECT_EQ(floats[1], -2.0f);
    EXPECT_EQ(floats[2], 0.25f);
    char name[16];
    // The result is the number of characters, without the length prefix or the terminator.
    EXPECT_EQ(reader.ReadString(name, sizeof name), 4u);
    EXPECT_STREQ(name, "mesh");
    // Two bytes are the first short, 7, so the next read gets 65535.
    reader.Skip(2);
    u16 last = 0;
    reader.Read(last);
    EXPECT_EQ(last, 65535u);
    std::vector<u8> bytes;
    // The count comes from the chunk and 3 is the most the caller accepts; a count equal to that
    // limit passes.
    EXPECT_EQ(reader.ReadCountedArray(bytes, 3), 3u);
    EXPECT_EQ(bytes, (std::vector<u8>{9, 8, 7}));
    std::string empty = "x";
    reader.ReadString(empty);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(reader.Remaining(), 0u);
    file.chunky().PopChunk();
}

TEST(ChunkReader, ReadsBeyondTheChunkThrowPastEndAndReadNothing)
{
    // The chunk holds a count of 0x40000001 followed by 8 bytes: a count whose byte size wraps to
    // 4 in 32 bits, and counts just beyond what is left.
    const struct
    {
        const char* what;
        std::function<void(ChunkReader&)> read;
    } cases[] = {
        {"one value too many",
         [](ChunkReader& r)
         {
             // Four values are 16 bytes, and the chunk has 12.
             u32 v[4];
             r.ReadArray(v, 4);
         }},
        {"a count whose byte size overflows",
         [](ChunkReader& r)
         {
             // A check on the wrapped size would see 4 bytes against the 12 left, pass, and let
             // the read run far beyond this one-element array.
             u32 v[1];
             r.ReadArray(v, 0x40000001u);
         }},
        {"the largest count",
         [](ChunkReader& r)
         {
             u8 v[1];
             r.ReadArray(v, 0xFFFFFFFFu);
         }},
        {"a counted array longer than the chunk",
         [](ChunkReader& r)
         {
             // The caller's limit is the largest u32, so it can't be what refuses the count; the 8
             // bytes left after the count must.
             std::vector<u32> v;
             r.ReadCountedArray(v, 0xFFFFFFFFu);
         }},
        {"a string longer than the chunk",
         [](ChunkReader& r)
         {
             std::string s;
             r.ReadString(s, 0xFFFFFFFFu);
         }},
        {"a skip past the end", [](ChunkReader& r) { r.Skip(13); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new file for each case, so one refused read can't affect the position the next one
        // starts from.
        ChunkFile file(
            [](Chunky& w)
            {
                const u32 words[3] = {0x40000001u, 1, 2};
                w.Write(words, 3);
            });
        ChunkReader reader(file.chunky());
        const u32 before = file.Pos();
        ExpectPastEnd([&] { c.read(reader); });
        EXPECT_LE(file.Pos(), file.ChunkEnd()); // never into the next chunk
        // The counted array and the string have to read their four-byte count before they can
        // refuse it, so an unchanged position is demanded of the other cases alone.
        if (std::string(c.what).find("counted") == std::string::npos &&
            std::string(c.what).find("string") == std::string::npos)
        {
            EXPECT_EQ(file.Pos(), before);
            EXPECT_EQ(reader.Remaining(), 12u);
        }
    }
}

TEST(ChunkReader, CountAboveTheCallersMaximumIsRefusedBeforeAllocating)
{
    ChunkFile file(
        [](Chunky& w)
        {
            // Two elements take 8 bytes and 8 are left, so the chunk could supply them. The
            // caller's limit of 1 is what refuses the count, with its own code and before the
            // vector grows.
            const u32 words[3] = {2, 10, 20};
            w.Write(words, 3);
        });
    ChunkReader reader(file.chunky());
    std::vector<u32> values;
    try
    {
        reader.ReadCountedArray(values, 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), u32(Chunky::Code_BadChunk));
        EXPECT_STREQ(e.what(), "Invalid element count in chunk!");
    }
    EXPECT_TRUE(values.empty());
}

TEST(ChunkReader, StringLongerThanItsBufferIsAnOverrun)
{
    // Six characters need seven bytes with the terminator. This failure is a
    // ByteStream::Exception, not a Chunky one, and leaves the buffer as an empty string.
    ChunkFile file([](Chunky& w) { w.WriteString("abcdef"); });
    ChunkReader reader(file.chunky());
    char buffer[6];
    try
    {
        reader.ReadString(buffer, sizeof buffer);
        ADD_FAILURE() << "no exception";
    }
    catch (const ByteStream::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), 0u);
        EXPECT_STREQ(e.what(), "String buffer overrun!");
    }
    EXPECT_STREQ(buffer, "");
}

TEST(ChunkReader, StartsWhereTheChunkWasLeft)
{
    ChunkFile file(
        [](Chunky& w)
        {
            const u32 words[2] = {5, 6};
            w.Write(words, 2);
        });
    u32 first = 0;
    // Taking 4 of the 8 bytes through the Chunky first shows that the reader counts from the
    // current position, not from the start of the content.
    file.chunky().Read(&first, 1);
    ChunkReader reader(file.chunky());
    EXPECT_EQ(reader.Remaining(), 4u);
    u32 second = 0;
    reader.Read(second);
    EXPECT_EQ(second, 6u);
    ExpectPastEnd([&] { reader.Read(second); });
}

TEST(ChunkReader, EmptyArraysTakeNothingFromTheStreamsWindow)
{
    // An empty vector has no address: reading none into it copies nothing from the window.
    ChunkFile file(
        [](Chunky& w)
        {
            const u32 words[2] = {0, 7};
            w.Write(words, 2);
        });
    ChunkReader reader(file.chunky());
    std::vector<u32> values;
    // The zero count itself is consumed, which leaves the 4 bytes of the 7. The two empty reads
    // after it must not move the position.
    EXPECT_EQ(reader.ReadCountedArray(values, 4), 0u);
    EXPECT_TRUE(values.empty());
    reader.ReadArray(static_cast<u32*>(nullptr), 0);
    EXPECT_EQ(file.chunky().Read(static_cast<u32*>(nullptr), 0), 0u);
    EXPECT_EQ(reader.Remaining(), 4u);
    u32 last = 0;
    reader.Read(last);
    EXPECT_EQ(last, 7u);
}

TEST(Chunky, EveryErrorHasItsCodeAndMessage)
{
    const struct
    {
        // Several errors share a code, for instance 2 for a bad header, an overwritten chunk and a
        // bad count, so the message is what tells them apart.
        Chunky::Error error;
        u32 code;
        const char* message;
    } table[] = {
        {Chunky::Error_NoStream, 0, "Unable to open file!"},
        {Chunky::Error_NotChunky, 1, "Not a valid chunky file!"},
        {Chunky::Error_FileVersion, 1, "Unsupported file version!"},
        {Chunky::Error_ChunkHeader, 2, "Not a valid chunk header!"},
        {Chunky::Error_Overwritten, 2, "Invalid Chunk Size, chunks must not be over-written!"},
        {Chunky::Error_NotFolder, 3, "Invalid file format, only Folder Chunks may have sub-chunks!"},
        {Chunky::Error_MissingChunk, 4, "Missing Chunk Type!"},
        {Chunky::Error_NewerVersion, 5, "Unsupported (newer) Chunk Version!"},
        {Chunky::Error_PastEnd, 6, "Read past the Chunk end!"},
        {Chunky::Error_DataInFolder, 9, "A folder chunk had data written directly in it!"},
        {Chunky::Error_SeekFailed, 10, "Failed to seek to end of chunk"},
        {Chunky::Error_WriteFailed, 11, "Failed to write chunk header!"},
        {Chunky::Error_BadCount, 2, "Invalid element count in chunk!"},
    };
    // An error added to the enumeration without a row here stops the build.
    static_assert(std::size(table) == Chunky::Error_Count);
    for (const auto& row : table)
    {
        const Chunky::Exception e(row.error);
        EXPECT_EQ(e.GetCode(), row.code) << row.message;
        EXPECT_STREQ(e.what(), row.message);
    }
}
