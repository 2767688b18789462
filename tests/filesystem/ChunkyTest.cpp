/*
 * Checks Chunky in both directions: the exact bytes it writes, and how it walks, skips and refuses
 * chunks when reading. Writer tests push and pop chunks and compare the resulting file; reader
 * tests open such files, or ones assembled by hand from headers and bytes, and follow depth,
 * position and error code. A chunk is opened, read and popped in file order, and the search for
 * the next one goes forward only. The later tests run the same trees through memory, disk and
 * plain test streams, which must agree, and through files cut short, which must be refused.
 */
#include "filesystem/Chunky.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/RamStream.h"
#include "support/ChunkyBuilder.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using test::Bytes;
using test::ChunkHeader;
using test::Concat;
using test::Le32;
using Writer = test::ChunkyWriter;
using Reader = test::ChunkyReader;

// The 24 bytes in front of the first chunk. The tests rely on the version being at byte 16 and the
// platform at byte 20.
const Bytes s_fileHeader = test::ChunkyFileHeader();

// Fails if f() returns normally or throws a Chunky::Exception with another code or text. Other
// exception types pass through and end the test. Several errors share a code, so the message is
// compared as well.
template <class F> void ExpectChunkyError(F&& f, u32 code, const char* message)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected code " << code;
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), code) << e.what();
        EXPECT_STREQ(e.what(), message);
    }
}

const char* const s_badHeader = "Not a valid chunk header!";
const char* const s_pastEnd = "Read past the Chunk end!";
} // namespace

// ---- layout --------------------------------------------------------------------------------

TEST(Chunky, EmptyWriterWritesOnlyTheFileHeader)
{
    // Constructing the writer is enough to write the header; no chunk has to be pushed.
    Writer w;
    EXPECT_EQ(w.Result(), s_fileHeader);
}

TEST(Chunky, DataChunkLayoutIsByteExact)
{
    Writer w;
    w->PushDataChunk('TEST', 3, "ab");
    const u8 content[4] = {1, 2, 3, 4};
    w->Write(content, 4);
    // The content size isn't known until the chunk is closed, so PopChunk is what completes the
    // header.
    w->PopChunk();
    // clang-format off
    const Bytes chunk = {'D', 'A', 'T', 'A',
                         'T', 'E', 'S', 'T',
                         3, 0, 0, 0, // version
                         4, 0, 0, 0, // content size
                         3, 0, 0, 0, // name length with its zero byte
                         'a', 'b', 0,
                         1, 2, 3, 4};
    // clang-format on
    EXPECT_EQ(chunk.size(), 20u + 3u + 4u);
    EXPECT_EQ(w.Result(), Concat({s_fileHeader, chunk}));
}

TEST(Chunky, FolderSizeCountsWholeChildChunks)
{
    Writer w;
    w->PushFolderChunk('MODL', 1);
    w->PushDataChunk('EMPT', 2);
    // The child has no content, yet its 20-byte header counts towards the folder's size.
    w->PopChunk();
    w->PopChunk();
    // clang-format off
    const Bytes expected = {'F', 'O', 'L', 'D', 'M', 'O', 'D', 'L', 1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0,
                            'D', 'A', 'T', 'A', 'E', 'M', 'P', 'T', 2, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(w.Result(), Concat({s_fileHeader, expected}));
}

TEST(Chunky, NestedTreeLayoutIsByteExact)
{
    // Sizes add up from the inside: LEAF holds 4 + 2 = 6 bytes, 'SUB ' holds 20 + 6 = 26, and ROOT
    // holds 20 + 26 = 46. A folder's own name is not part of its size.
    Writer w;
    w->PushDataChunk('FIRS', 1, "x"); // a one-character name has name length 2
    w->Write32(0x11223344);
    w->PopChunk();
    w->PushFolderChunk('ROOT', 7, "Tank");
    // An empty name and an omitted one are stored alike, with name length 0 and no zero byte.
    w->PushFolderChunk('SUB ', 1, "");
    w->PushDataChunk('LEAF', 2);
    w->WriteString("hi");
    w->PopChunk();
    w->PopChunk();
    w->PopChunk();

    // clang-format off
    const Bytes expected = Concat({
        s_fileHeader,
        ChunkHeader("DATA", "FIRS", 1, 4, 2), Bytes("x"), {0}, {0x44, 0x33, 0x22, 0x11},
        ChunkHeader("FOLD", "ROOT", 7, 46, 5), Bytes("Tank"), {0},
            ChunkHeader("FOLD", "SUB ", 1, 26, 0),
                ChunkHeader("DATA", "LEAF", 2, 6, 0), Le32(2), Bytes("hi"),
    });
    // clang-format on
    EXPECT_EQ(w.Result(), expected);
}

TEST(Chunky, WriterStoresTheAdapterPlatform)
{
    test::StringStream s(std::string(), ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&s);
    Chunky c(adapter);
    // The platform is the four bytes at offset 20 of the file header, stored low byte first.
    EXPECT_EQ(s.Data().substr(20, 4), std::string("\x01\x00\x00\x00", 4));
}

// ---- reading -------------------------------------------------------------------------------

namespace
{
// The folder starts at 24, and its header and the name "box" with its zero take 24 bytes, so the
// children start at 48, 72 and 96. Each is a 20-byte header without a name and 4 bytes of content,
// which repeat the child's id.
Bytes ThreeSiblings()
{
    Writer w;
    w->PushFolderChunk('FOLD', 1, "box");
    for (u32 id : {'AAAA', 'BBBB', 'CCCC'})
    {
        w->PushDataChunk(id, 1);
        w->Write32(id);
        w->PopChunk();
    }
    w->PopChunk();
    return w.Result();
}
} // namespace

TEST(Chunky, ReadsBackWhatWasWritten)
{
    Writer w;
    w->PushFolderChunk('MODL', 4, "Tank");
    w->PushDataChunk('NAME', 2, "n");
    w->WriteString("Ember");
    w->Write32(77);
    w->PopChunk();
    w->PopChunk();

    Reader r(w.Result());
    Chunky& c = r.Open();
    Chunky::ChunkInfo folder = c.OpenFolderChunk('MODL', 4);
    EXPECT_EQ(folder.GetKind(), 0u);
    EXPECT_EQ(folder.GetID(), u32('MODL'));
    EXPECT_EQ(folder.GetVersion(), 4u);
    // The child's header, its name "n" with the zero byte, the string "Ember" behind its length,
    // and the number.
    EXPECT_EQ(folder.GetSize(), 20u + 2u + 9u + 4u);
    EXPECT_STREQ(folder.GetName(), "Tank");
    Chunky::ChunkInfo data = c.OpenDataChunk('NAME', 2);
    EXPECT_EQ(data.GetKind(), 1u);
    EXPECT_EQ(data.GetSize(), 13u);
    EXPECT_STREQ(data.GetName(), "n");
    EXPECT_EQ(c.GetDepth(), 2u);
    std::string text;
    c.ReadString(text);
    u32 value = 0;
    c.Read32(value);
    EXPECT_EQ(text, "Ember");
    EXPECT_EQ(value, 77u);
    c.PopChunk();
    c.PopChunk();
    EXPECT_EQ(c.GetDepth(), 0u);
    Chunky::ChunkInfo none;
    // At the end of the file a peek returns false instead of throwing.
    EXPECT_FALSE(c.PeekNextChunk(none));
}

TEST(Chunky, OpenSkipsForwardAndNeverFindsWhatLiesBehind)
{
    Reader r(ThreeSiblings());
    Chunky& c = r.Open();
    c.OpenFolderChunk('FOLD', 1);
    // Opening 'BBBB' passes over 'AAAA', and a chunk once passed is out of reach. The later search
    // for it runs over 'CCCC' to the folder's end and reports the chunk missing.
    Chunky::ChunkInfo b = c.OpenDataChunk('BBBB', 1);
    EXPECT_EQ(b.GetID(), u32('BBBB'));
    u32 value = 0;
    c.Read32(value);
    EXPECT_EQ(value, u32('BBBB'));
    c.PopChunk();
    ExpectChunkyError([&] { c.OpenDataChunk('AAAA', 1); }, 4, "Missing Chunk Type!");

    Reader again(ThreeSiblings());
    Chunky& d = again.Open();
    d.OpenFolderChunk('FOLD', 1);
    for (u32 id : {'AAAA', 'BBBB', 'CCCC'})
    {
        d.OpenDataChunk(id, 1);
        d.PopChunk();
    }
    // With the three children closed, the folder is already at its end before the search begins.
    // That gives code 6, unlike the search above, which still had a chunk to look at and gives
    // code 4.
    ExpectChunkyError([&] { d.OpenDataChunk('AAAA', 1); }, 6, s_pastEnd);
}

TEST(Chunky, OpenMatchesKindAsWellAsId)
{
    Reader r(ThreeSiblings());
    Chunky& c = r.Open();
    // The id 'FOLD' is there, but on a folder, so a search for a data chunk passes it by.
    ExpectChunkyError([&] { c.OpenDataChunk('FOLD', 1); }, 4, "Missing Chunk Type!");
}

TEST(Chunky, NewerChunkVersionIsRefused)
{
    Writer w;
    w->PushDataChunk('VERS', 2);
    w->PopChunk();
    Reader r(w.Result());
    Chunky& c = r.Open();
    // The version passed in is the highest the caller understands: the chunk has 2 and the caller
    // knows 1.
    ExpectChunkyError([&] { c.OpenDataChunk('VERS', 1); }, 5, "Unsupported (newer) Chunk Version!");
    // The caller has to pop the chunk to get past it.
    EXPECT_EQ(c.GetDepth(), 1u); // the chunk stays entered
}

TEST(Chunky, PeekReportsEachChildOnceThenTheEnd)
{
    Reader r(ThreeSiblings());
    Chunky& c = r.Open();
    Chunky::ChunkInfo info;
    ASSERT_TRUE(c.PeekNextChunk(info));
    EXPECT_EQ(info.GetKind(), 0u);
    EXPECT_STREQ(info.GetName(), "box");
    EXPECT_EQ(c.GetChunkStart(), 24u);
    c.OpenFolderChunk('FOLD', 1); // enters the peeked folder without reading again
    EXPECT_EQ(r.Pos(), 24u + 20u + 4u);
    const u32 ids[] = {'AAAA', 'BBBB', 'CCCC'};
    for (u32 i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(c.PeekNextChunk(info));
        EXPECT_EQ(info.GetID(), ids[i]);
        EXPECT_EQ(info.GetKind(), 1u);
        EXPECT_EQ(info.GetSize(), 4u);
        // Each child takes 24 bytes, so the second starts at 72. A peek has consumed its header,
        // which puts the stream at 92, although the depth still says that just the folder is open.
        const u32 start = 48 + i * 24;
        EXPECT_EQ(c.GetChunkStart(), start);
        EXPECT_EQ(r.Pos(), start + 20); // after the peeked chunk's (empty) name
        EXPECT_EQ(c.GetDepth(), 1u);
    }
    EXPECT_FALSE(c.PeekNextChunk(info));
    EXPECT_EQ(c.GetDepth(), 1u); // the folder is on top, at its end
    c.PopChunk();
    EXPECT_FALSE(c.PeekNextChunk(info));
}

TEST(Chunky, FindLeavesTheMatchPeeked)
{
    Reader r(ThreeSiblings());
    Chunky& c = r.Open();
    c.OpenFolderChunk('FOLD', 1);
    EXPECT_TRUE(c.FindNextChunk(1, 'BBBB'));
    // The find has already read the header, so opening the chunk must not move the stream.
    const u32 pos = r.Pos();
    Chunky::ChunkInfo b = c.OpenDataChunk('BBBB', 1);
    EXPECT_EQ(r.Pos(), pos);
    EXPECT_EQ(b.GetID(), u32('BBBB'));
    c.PopChunk();

    Reader skip(ThreeSiblings());
    Chunky& d = skip.Open();
    d.OpenFolderChunk('FOLD', 1);
    EXPECT_TRUE(d.FindNextChunk(1, 'AAAA'));
    d.PopChunk(); // skips the peeked chunk, not its folder
    EXPECT_EQ(d.GetDepth(), 1u);
    EXPECT_EQ(d.OpenDataChunk('BBBB', 1).GetID(), u32('BBBB'));
    d.PopChunk();
    // 'AAAA' lies behind, so the search runs to the folder's end and returns false, where
    // OpenDataChunk would throw.
    EXPECT_FALSE(d.FindNextChunk(1, 'AAAA'));
}

TEST(Chunky, ReadingBeyondADataChunkFailsAtItsClose)
{
    Reader r(ThreeSiblings());
    Chunky& c = r.Open();
    c.OpenFolderChunk('FOLD', 1);
    c.OpenDataChunk('AAAA', 1);
    u32 values[2];
    // Chunky::Read doesn't stop at the chunk's end: these 8 bytes are the 4 of 'AAAA' and the
    // first 4 of the next header. PopChunk notices that the position is too far on. ChunkReader,
    // in contrast, refuses such a read beforehand.
    c.Read(values, 2);
    ExpectChunkyError([&] { c.PopChunk(); }, 6, s_pastEnd);
}

TEST(Chunky, ClosingEarlySkipsTheRest)
{
    Writer w;
    w->PushDataChunk('LONG', 1);
    for (u32 i = 0; i < 10; ++i)
        w->Write32(i);
    w->PopChunk();
    w->PushDataChunk('NEXT', 1);
    w->Write32(99);
    w->PopChunk();
    Reader r(w.Result());
    Chunky& c = r.Open();
    c.OpenDataChunk('LONG', 1);
    u32 v;
    c.Read32(v);
    // 4 of the 40 bytes were read; closing moves over the other 36, or 'NEXT' would not be found.
    c.PopChunk();
    c.OpenDataChunk('NEXT', 1);
    c.Read32(v);
    EXPECT_EQ(v, 99u);
}

TEST(Chunky, NameIsTakenUpToItsFirstZeroByte)
{
    // The declared name length decides where the content starts, and the first zero byte just
    // where the name ends. 'NAMZ' stores four bytes and is called "ab"; the chunk behind it is
    // found because all four are passed over.
    const Bytes file = Concat({s_fileHeader,
                               ChunkHeader("DATA", "NAMZ", 1, 0, 4),
                               Bytes("ab"),
                               {0, 'c'},
                               ChunkHeader("DATA", "NAMN", 1, 0, 3),
                               Bytes("xyz"),
                               ChunkHeader("DATA", "NONE", 1, 0, 0)});
    Reader r(file);
    Chunky& c = r.Open();
    EXPECT_STREQ(c.OpenDataChunk('NAMZ', 1).GetName(), "ab");
    c.PopChunk();
    EXPECT_STREQ(c.OpenDataChunk('NAMN', 1).GetName(), "xyz"); // no zero byte: all of them
    c.PopChunk();
    EXPECT_STREQ(c.OpenDataChunk('NONE', 1).GetName(), "");
}

TEST(Chunky, DeepNestingReadsBack)
{
    Writer w;
    // The version numbers the levels, so the reader can tell which folder it has entered.
    for (u32 i = 0; i < 40; ++i)
        w->PushFolderChunk('DEEP', i);
    for (u32 i = 0; i < 40; ++i)
        w->PopChunk();
    Reader r(w.Result());
    Chunky& c = r.Open();
    for (u32 i = 0; i < 40; ++i)
    {
        Chunky::ChunkInfo info = c.OpenFolderChunk('DEEP', 100);
        EXPECT_EQ(info.GetVersion(), i);
        // Level i contains the headers of the levels below it and nothing else: 39 * 20 = 780
        // bytes for the outermost, 0 for the innermost.
        EXPECT_EQ(info.GetSize(), (39 - i) * 20);
    }
    EXPECT_EQ(c.GetDepth(), 40u);
}

// ---- file header ---------------------------------------------------------------------------

TEST(Chunky, FileHeaderErrorsAreCodeOne)
{
    Bytes newer = s_fileHeader;
    newer[16] = 2;
    Bytes wrongMagic = s_fileHeader;
    wrongMagic[0] = 'W';
    // 20 of the 24 bytes. A header cut short and an empty file give the same error as a wrong
    // beginning.
    const Bytes truncated(s_fileHeader.begin(), s_fileHeader.begin() + 20);
    Bytes platform = s_fileHeader;
    platform[20] = 9; // ignored

    ExpectChunkyError([&] { Reader(newer).Open(); }, 1, "Unsupported file version!");
    ExpectChunkyError([&] { Reader(wrongMagic).Open(); }, 1, "Not a valid chunky file!");
    ExpectChunkyError([&] { Reader(truncated).Open(); }, 1, "Not a valid chunky file!");
    ExpectChunkyError([&] { Reader(Bytes()).Open(); }, 1, "Not a valid chunky file!");
    Reader ok(platform);
    EXPECT_NO_THROW(ok.Open());
}

TEST(Chunky, AdapterWithoutStreamIsCodeZero)
{
    // The constructor itself throws, so no Chunky without a stream comes into being.
    ByteStreamAdapter adapter(nullptr);
    ExpectChunkyError([&] { Chunky c(adapter); }, 0, "Unable to open file!");
}

// ---- untrusted files -----------------------------------------------------------------------

TEST(Chunky, HostileHeadersAreRefusedBeforeAnythingIsRead)
{
    struct Case
    {
        const char* what;
        Bytes chunks;
        u32 code;
    };
    // Code 2 stands for a header that can't be right, code 6 for content that reaches beyond the
    // file. The 1025-byte name is really present, so the limit refuses it and not the end of the
    // file. In the wrapping case the content starts at 48, and 48 + 0xFFFFFFF0 is 32 in 32 bits,
    // which would look like an end inside the file.
    const Case cases[] = {
        {"short chunk header", Bytes(10, 'D'), 2},
        {"unknown type", ChunkHeader("JUNK", "ABCD", 1, 0, 0), 2},
        {"name length above 1024", Concat({ChunkHeader("DATA", "LONG", 1, 0, 1025), Bytes(1025, 'n')}), 2},
        {"name length near 2^32", ChunkHeader("DATA", "HUGE", 1, 0, 0xFFFFFFF0u), 2},
        {"name past the stream", Concat({ChunkHeader("DATA", "PAST", 1, 0, 8), Bytes("abc")}), 2},
        {"size past the stream", Concat({ChunkHeader("DATA", "SIZE", 1, 5, 0), Bytes(4, 0)}), 6},
        {"size that wraps in 32 bits",
         Concat({ChunkHeader("DATA", "WRAP", 1, 0xFFFFFFF0u, 4), Bytes("abc"), {0}}), 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Reader r(Concat({s_fileHeader, c.chunks}));
        Chunky& chunky = r.Open();
        Chunky::ChunkInfo info;
        ExpectChunkyError([&] { chunky.PeekNextChunk(info); }, c.code, c.code == 2 ? s_badHeader : s_pastEnd);
        Reader again(Concat({s_fileHeader, c.chunks}));
        Chunky& opened = again.Open();
        // Opening gives the same error as peeking, even where the id differs from 'ABCD': a header
        // is checked before its id is compared.
        ExpectChunkyError([&] { opened.OpenDataChunk('ABCD', 1); }, c.code,
                          c.code == 2 ? s_badHeader : s_pastEnd);
    }
}

TEST(Chunky, LongestNameIsAccepted)
{
    // 1023 letters and the zero byte make a stored length of 1024, the largest allowed; 1025 is
    // refused above.
    Bytes name(1023, 'n');
    name.push_back(0);
    Reader r(Concat({s_fileHeader, ChunkHeader("DATA", "LONG", 1, 0, 1024), name}));
    Chunky& c = r.Open();
    EXPECT_EQ(strlen(c.OpenDataChunk('LONG', 1).GetName()), 1023u);
}

TEST(Chunky, ChildThatLeavesItsFolderIsRefused)
{
    // The folder claims 30 bytes; its child's name runs past them, or its content does.
    const Bytes nameOut = Concat(
        {ChunkHeader("FOLD", "PARN", 1, 30, 0), ChunkHeader("DATA", "KIDN", 1, 0, 16), Bytes(16, 'k')});
    // Header and content make 32 bytes, two more than the folder has. The file itself contains
    // them, so the folder's end is the limit that counts.
    const Bytes contentOut = Concat(
        {ChunkHeader("FOLD", "PARN", 1, 30, 0), ChunkHeader("DATA", "KIDC", 1, 12, 0), Bytes(12, 'k')});
    // A folder of 10 bytes can't even hold its child's 20-byte header.
    const Bytes headerOut =
        Concat({ChunkHeader("FOLD", "PARN", 1, 10, 0), ChunkHeader("DATA", "KIDH", 1, 0, 0)});
    const std::pair<Bytes, u32> cases[] = {{nameOut, 2}, {contentOut, 6}, {headerOut, 6}};
    for (const auto& [chunks, code] : cases)
    {
        Reader r(Concat({s_fileHeader, chunks}));
        Chunky& c = r.Open();
        c.OpenFolderChunk('PARN', 1);
        Chunky::ChunkInfo info;
        ExpectChunkyError([&] { c.PeekNextChunk(info); }, code, code == 2 ? s_badHeader : s_pastEnd);
    }
}

TEST(Chunky, FolderLargerThanTheFileIsRefusedOnEntering)
{
    Reader r(Concat(
        {s_fileHeader, ChunkHeader("FOLD", "HUGE", 1, 1000, 0), ChunkHeader("DATA", "KID ", 1, 0, 0)}));
    Chunky& c = r.Open();
    // The folder claims 1000 bytes and 20 follow. It is refused on entering, before a child is
    // looked at.
    ExpectChunkyError([&] { c.OpenFolderChunk('HUGE', 1); }, 6, s_pastEnd);
}

TEST(Chunky, AskingAtTheEndOfTheFileFindsNothing)
{
    Reader r(s_fileHeader);
    Chunky& c = r.Open();
    // At the end of the file the search reports a missing chunk, code 4; at the end of an entered
    // folder it is code 6.
    ExpectChunkyError([&] { c.OpenDataChunk('FBIF', 1); }, 4, "Missing Chunk Type!");
}

namespace
{
// A stream whose seeks go nowhere, as a pipe's would.
class UnseekableStream : public test::StringStream
{
public:
    using StringStream::StringStream;
    bool Seek(u32) override { return false; }
};
} // namespace

TEST(Chunky, FailedSkipIsCodeTen)
{
    const Bytes file = ThreeSiblings();
    UnseekableStream s(std::string(file.begin(), file.end()), ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&s);
    Chunky c(adapter);
    c.OpenFolderChunk('FOLD', 1);
    // Getting here takes no seek, since 'AAAA' is the folder's first child. Closing it unread has
    // to skip its 4 bytes, and that seek fails.
    c.OpenDataChunk('AAAA', 1);
    ExpectChunkyError([&] { c.PopChunk(); }, 10, "Failed to seek to end of chunk");
}

// ---- writer errors -------------------------------------------------------------------------

TEST(Chunky, BytesWrittenIntoAFolderAreReportedAndRefused)
{
    test::AssertCapture asserts;
    Writer w;
    w->PushFolderChunk('FOLD', 1);
    // The write itself goes through. The stray bytes are noticed at the next PopChunk or, in the
    // second half, at the next push.
    w->Write32(4);
    ExpectChunkyError([&] { w->PopChunk(); }, 9, "A folder chunk had data written directly in it!");
    EXPECT_EQ(asserts.Count(), 1u);

    Writer between;
    between->PushDataChunk('ONE ', 1);
    between->PopChunk();
    // With no chunk open, the top level of the file follows the same rule as a folder.
    between->Write32(4);
    ExpectChunkyError([&] { between->PushDataChunk('TWO ', 1); }, 9,
                      "A folder chunk had data written directly in it!");
    EXPECT_EQ(asserts.Count(), 2u);
}

TEST(Chunky, ChunkInsideADataChunkIsReportedAndRefused)
{
    test::AssertCapture asserts;
    Writer w;
    w->PushDataChunk('DATA', 1);
    // 'DATA' is an ordinary id here; the kind of the open chunk is what forbids a child.
    ExpectChunkyError([&] { w->PushDataChunk('KID ', 1); }, 3,
                      "Invalid file format, only Folder Chunks may have sub-chunks!");
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(Chunky, OverwrittenChunkIsReportedAndRefused)
{
    test::AssertCapture asserts;
    Writer w;
    w->PushDataChunk('OVER', 1, "name");
    // The chunk starts at 24, and its header and the name with its zero take 25 bytes, so the
    // content starts at 49. Position 30 lies before that, and the content size would be negative.
    w.adapter.Seek(30);
    ExpectChunkyError([&] { w->PopChunk(); }, 2, "Invalid Chunk Size, chunks must not be over-written!");
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(Chunky, NameTooLongToReadBackIsRefusedWhenWriting)
{
    test::AssertCapture asserts;
    Writer w;
    // 1024 letters need 1025 bytes with the zero byte, one more than the reader accepts. With one
    // letter fewer the same writer takes the chunk, so the refused push did not spoil it.
    std::string name(1024, 'n');
    ExpectChunkyError([&] { w->PushDataChunk('LONG', 1, name.c_str()); }, 2, s_badHeader);
    EXPECT_EQ(asserts.Count(), 1u);
    name.pop_back();
    EXPECT_NO_THROW(w->PushDataChunk('LONG', 1, name.c_str()));
}

TEST(Chunky, HeaderThatCannotBeWrittenIsAnError)
{
    test::StringStream s(std::string(), ByteStream::Mode_Write);
    // The file header fits, and then 10 of the 20 bytes of the chunk header.
    s.SetWriteBudget(24 + 10);
    ByteStreamAdapter adapter(&s);
    Chunky c(adapter);
    ExpectChunkyError([&] { c.PushDataChunk('FULL', 1); }, 11, "Failed to write chunk header!");

    test::StringStream tiny(std::string(), ByteStream::Mode_Write);
    // 20 of the 24 bytes of the file header, so the constructor is what throws.
    tiny.SetWriteBudget(20);
    ByteStreamAdapter tinyAdapter(&tiny);
    ExpectChunkyError([&] { Chunky d(tinyAdapter); }, 11, "Failed to write chunk header!");
}

namespace
{
// A root folder holding a named data chunk, a skipped one and a folder with an unnamed one.
Bytes SmallTree()
{
    Writer w;
    w->PushFolderChunk('ROOT', 1, "Tank");
    w->PushDataChunk('HEAD', 2, "header");
    w->Write32(7);
    w->WriteString("hull");
    w->PopChunk();
    w->PushDataChunk('SKIP', 1);
    w->Write32(1);
    w->PopChunk();
    w->PushFolderChunk('KIDS', 1);
    w->PushDataChunk('LEAF', 1);
    w->Write32(9);
    w->PopChunk();
    w->PopChunk();
    w->PopChunk();
    return w.Result();
}

// Reads every chunk of SmallTree and checks the contents.
void ReadSmallTree(Chunky& c)
{
    c.OpenFolderChunk('ROOT', 1);
    c.OpenDataChunk('HEAD', 2);
    ChunkReader head(c);
    u32 value = 0;
    std::string text;
    head.Read(value);
    head.ReadString(text);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(text, "hull");
    c.PopChunk();
    // Opening 'KIDS' passes over 'SKIP' without reading it, so the skipping is covered too.
    c.OpenFolderChunk('KIDS', 1);
    c.OpenDataChunk('LEAF', 1);
    ChunkReader(c).Read(value);
    EXPECT_EQ(value, 9u);
    c.PopChunk();
    c.PopChunk();
    c.PopChunk();
}
} // namespace

TEST(Chunky, EveryCutOfATreeIsRefused)
{
    // ROOT spans everything behind the file header, so a cut further on leaves it larger than the
    // file and is noticed when it is opened.
    test::ExpectEveryCutRefused<Chunky::Exception>(SmallTree(),
                                                   [](const Bytes& bytes)
                                                   {
                                                       Reader r(bytes);
                                                       ReadSmallTree(r.Open());
                                                   });
}

TEST(Chunky, DiskStreamsReadAndRefuseAsMemoryStreamsDo)
{
    // A disk stream serves reads from its buffer, which takes the reader's quickest path.
    const test::TempFolder folder;
    test::ExpectEveryCutRefused<Chunky::Exception>(
        SmallTree(),
        [&](const Bytes& bytes)
        {
            folder.Write("tree.bin", bytes);
            // The adapter is given a bare pointer, so the stream's owner is declared first and
            // outlives both the adapter and the Chunky.
            ByteStreamPtr stream(
                OpenDiskFileStream(folder.File("tree.bin").c_str(), ByteStream::Mode_Read, true));
            ASSERT_TRUE(stream);
            ByteStreamAdapter adapter(stream.get());
            Chunky c(adapter);
            ReadSmallTree(c);
        });
}

namespace
{
// A tree that takes every reading path: nesting deeper than the chunk stack keeps inline, named
// and nameless chunks, siblings skipped, a peeked chunk entered and one closed unread, a chunk
// closed early and one read past its end.
Bytes EveryPathTree()
{
    Writer w;
    // The levels are numbered by version, so the trace shows which folder was entered.
    for (u32 i = 0; i < 20; ++i)
        w->PushFolderChunk('DEEP', i);
    w->PushDataChunk('LEAF', 3);
    w->Write32(0xABCDu);
    w->PopChunk();
    for (u32 i = 0; i < 20; ++i)
        w->PopChunk();
    w->PushFolderChunk('LIST', 1, "list");
    for (u32 i = 0; i < 6; ++i)
    {
        // Odd items are named and even ones nameless. The version equals the index, which later
        // lets a version limit of 3 refuse item 4.
        w->PushDataChunk('ITEM', i, i % 2 ? "odd" : nullptr);
        w->Write32(i);
        w->Write32(i * 10);
        w->PopChunk();
    }
    w->PopChunk();
    // Gives the file something behind the list, so a read beyond the last item gets bytes from
    // this chunk's header and not the end of the file.
    w->PushDataChunk('TAIL', 1);
    w->Write32(5);
    w->PopChunk();
    return w.Result();
}

// Reads EveryPathTree and writes down what the reader reports at each step.
std::string TraceEveryPath(Chunky& c)
{
    // The trace is plain text, so readers over different streams can be compared with one string
    // comparison. Expected exceptions are caught and noted, and the walk goes on after them.
    std::string trace;
    const auto note = [&](const char* what, u32 a, u32 b = 0)
    { trace += std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + "\n"; };
    const auto info = [&](const Chunky::ChunkInfo& i)
    {
        note("info", i.GetKind(), i.GetID());
        note("version size", i.GetVersion(), i.GetSize());
        trace += std::string("name ") + i.GetName() + "\n";
        note("depth start", c.GetDepth(), c.GetChunkStart());
    };
    for (u32 i = 0; i < 20; ++i)
        info(c.OpenFolderChunk('DEEP', 100));
    info(c.OpenDataChunk('LEAF', 3));
    {
        ChunkReader reader(c);
        note("left", reader.Remaining());
        u32 value = 0;
        reader.Read(value);
        note("leaf", value, reader.Remaining());
    }
    // One pop for 'LEAF' and twenty for the folders, which brings the depth from 21 down to 0.
    for (u32 i = 0; i < 21; ++i)
    {
        c.PopChunk();
        note("popped", c.GetDepth(), c.GetAdapter().GetPos());
    }
    info(c.OpenFolderChunk('LIST', 1));
    info(c.OpenDataChunk('ITEM', 9)); // item 0
    c.PopChunk();                     // unread: skipped to its end
    Chunky::ChunkInfo peeked;
    if (c.PeekNextChunk(peeked)) // item 1, named
        info(peeked);
    // Differs from the peek in the depth it notes, which is 2 now that the item is entered and was
    // 1 before.
    info(c.OpenDataChunk('ITEM', 9)); // enters the peeked item 1
    u32 value = 0;
    c.Read32(value); // closed early
    // Item 1 holds 1 and 10; after the first value 4 bytes are left.
    note("early", value, c.GetBytesLeft());
    c.PopChunk();
    if (c.FindNextChunk(Chunky::Kind_Data, 'ITEM')) // item 2, left peeked
        note("found", c.GetDepth(), c.GetChunkStart());
    c.PopChunk();                     // skips the peeked item, not the folder
    info(c.OpenDataChunk('ITEM', 9)); // item 3
    {
        ChunkReader reader(c);
        u32 pair[2] = {};
        reader.ReadArray(pair, 2);
        note("pair", pair[0], pair[1]);
        try
        {
            // The pair 3 and 30 was the whole content, so this read throws and nothing remains,
            // noted as "refused 6 0".
            reader.Read(value);
        }
        catch (const Chunky::Exception& e)
        {
            note("refused", e.GetCode(), reader.Remaining());
        }
    }
    c.PopChunk();
    try
    {
        c.OpenDataChunk('ITEM', 3); // item 4 is newer
    }
    catch (const Chunky::Exception& e)
    {
        note("newer", e.GetCode(), c.GetDepth());
    }
    // The refused item 4 stayed entered, so it has to be closed before item 5 can be opened.
    c.PopChunk();
    info(c.OpenDataChunk('ITEM', 9)); // item 5
    u32 three[3];
    // 12 bytes from an item of 8. The read succeeds, and the PopChunk below reports it.
    c.Read(three, 3); // one value beyond the chunk
    try
    {
        c.PopChunk();
    }
    catch (const Chunky::Exception& e)
    {
        note("past end", e.GetCode(), c.GetDepth());
    }
    return trace;
}
} // namespace

TEST(Chunky, StreamsWithAndWithoutAReadWindowReadAlike)
{
    // Memory and disk streams serve the reader from their window, inline; the test stream has
    // none and takes the general path at every step.
    const Bytes file = EveryPathTree();
    Reader general(file);
    const std::string expected = TraceEveryPath(general.Open());
    // Comparing traces can't show that the error steps happened: a step that failed to throw in
    // all three readers would leave no note and the traces would still match. These lines make
    // sure that the steps are in the reference.
    EXPECT_NE(expected.find("newer 5"), std::string::npos) << expected;
    EXPECT_NE(expected.find("past end 6"), std::string::npos) << expected;
    EXPECT_NE(expected.find("refused 6 0"), std::string::npos) << expected;
    EXPECT_NE(expected.find("name odd"), std::string::npos) << expected;

    // The stream reads straight from this copy, which therefore has to outlive it.
    Bytes copy = file;
    RamStream memory;
    ASSERT_TRUE(memory.Attach(copy.data(), u32(copy.size()), false, ByteStream::Mode_Read));
    ByteStreamAdapter memoryAdapter(&memory);
    Chunky fromMemory(memoryAdapter);
    EXPECT_EQ(TraceEveryPath(fromMemory), expected);

    const test::TempFolder folder;
    folder.Write("tree.bin", file);
    ByteStreamPtr disk(OpenDiskFileStream(folder.File("tree.bin").c_str(), ByteStream::Mode_Read, true));
    ASSERT_TRUE(disk);
    ByteStreamAdapter diskAdapter(disk.get());
    Chunky fromDisk(diskAdapter);
    EXPECT_EQ(TraceEveryPath(fromDisk), expected);
}

TEST(Chunky, MemoryStreamsRefuseEveryCutAsOtherStreamsDo)
{
    test::ExpectEveryCutRefused<Chunky::Exception>(SmallTree(),
                                                   [](const Bytes& bytes)
                                                   {
                                                       Bytes copy = bytes;
                                                       RamStream stream;
                                                       // The data pointer of an empty vector may be null,
                                                       // so the cut to zero bytes attaches the address of
                                                       // this character with a size of 0.
                                                       static char s_empty;
                                                       stream.Attach(copy.empty() ? &s_empty : copy.data(),
                                                                     u32(copy.size()), false,
                                                                     ByteStream::Mode_Read);
                                                       ByteStreamAdapter adapter(&stream);
                                                       Chunky c(adapter);
                                                       ReadSmallTree(c);
                                                   });
}

// A reader's message names what the file holds; whoever prints what() prints it safely, since the
// message is shown escaped, its names as every message shows them.
TEST(Chunky, AReadersMessageIsShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string message = "Mesh '" + hostile.name + "' has no bound volume!";
        // Just the name changes; the quotes and the words around it must come through as they are.
        // Both exception classes have to produce the same text.
        const std::string shown = "Mesh '" + hostile.shown + "' has no bound volume!";
        EXPECT_EQ(std::string(Chunky::Exception(message.c_str(), Chunky::Code_Resource).what()), shown)
            << hostile.what;
        EXPECT_EQ(std::string(ByteStream::Exception(message.c_str(), 0).what()), shown) << hostile.what;
    }
}
