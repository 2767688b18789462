/*
 * Fixes the byte layout that ByteStreamAdapter writes and reads, how it fails, and when it hands
 * its work to a converter. Without a converter the calls run on an in-memory StringStream, whose
 * contents show that a string is a four-byte character count followed by the characters, with no
 * terminator. Failed string reads throw ByteStream::Exception with code 0 if the buffer is too
 * small and 1 if the stream ends early. With a converter, RecordingConverter notes each operation,
 * and the adapter's own stream must stay untouched.
 */
#include "filesystem/ByteStreamAdapter.h"
#include "support/TestStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::StringStream;

namespace
{
// The length is passed separately from the characters, so a test can promise more than the stream
// holds.
std::string LengthPrefixed(u32 length, const std::string& characters)
{
    return std::string(reinterpret_cast<const char*>(&length), 4) + characters;
}

template <class F> void ExpectStreamException(F&& f, const char* message, u32 code)
{
    try
    {
        f();
        // Reached only if f returns normally. An exception of another type is not caught here and
        // fails the test through the framework.
        ADD_FAILURE() << "no exception";
    }
    catch (const ByteStream::Exception& e)
    {
        EXPECT_STREQ(e.what(), message);
        EXPECT_EQ(e.GetCode(), code);
    }
}

// Records which operation the adapter chose; moves no bytes.
class RecordingConverter : public ByteStreamConverter
{
public:
    explicit RecordingConverter(ByteStream* stream) : ByteStreamConverter(stream) {}
    std::vector<std::string> calls;

    // Hands the result back so that an override can record its name and return in one expression.
    // The typed overrides return the element count they were given.
    u32 Note(const char* name, u32 result)
    {
        calls.push_back(name);
        return result;
    }
    u32 ReadFloat(float*, u32 n) override { return Note("ReadFloat", n); }
    u32 ReadInt(s32*, u32 n) override { return Note("ReadInt", n); }
    u32 ReadUInt(u32*, u32 n) override { return Note("ReadUInt", n); }
    u32 ReadShort(s16*, u32 n) override { return Note("ReadShort", n); }
    u32 ReadUChar(u8*, u32 n) override { return Note("ReadUChar", n); }
    u32 ReadULong(u32*, u32 n) override { return Note("ReadULong", n); }
    u32 ReadLong(s32*, u32 n) override { return Note("ReadLong", n); }
    u32 ReadChar(char*, u32 n) override { return Note("ReadChar", n); }
    u32 ReadBool(bool*, u32 n) override { return Note("ReadBool", n); }
    // The comma operator empties the buffer first, then the recorded call supplies the returned
    // length of 0.
    u32 ReadWString(char16_t* b, u32) override { return b[0] = 0, Note("ReadWString", 0); }
    u32 ReadString(char* b, u32) override
    {
        // Needs room for five characters, while the length returned is 4, without the terminator.
        strcpy(b, "conv");
        return Note("ReadString", 4);
    }
    u32 ReadRaw(void*, u32 n) override { return Note("ReadRaw", n); }
    u32 WriteFloat(const float*, u32 n) override { return Note("WriteFloat", n); }
    u32 WriteInt(const s32*, u32 n) override { return Note("WriteInt", n); }
    u32 WriteUInt(const u32*, u32 n) override { return Note("WriteUInt", n); }
    u32 WriteShort(const s16*, u32 n) override { return Note("WriteShort", n); }
    u32 WriteUChar(const u8*, u32 n) override { return Note("WriteUChar", n); }
    u32 WriteULong(const u32*, u32 n) override { return Note("WriteULong", n); }
    u32 WriteLong(const s32*, u32 n) override { return Note("WriteLong", n); }
    u32 WriteChar(const char*, u32 n) override { return Note("WriteChar", n); }
    u32 WriteBool(const bool*, u32 n) override { return Note("WriteBool", n); }
    bool WriteWString(const char16_t*) override { return Note("WriteWString", 1); }
    bool WriteString(const char*) override { return Note("WriteString", 1); }
    u32 WriteRaw(const void*, u32 n) override { return Note("WriteRaw", n); }
    // Differs from the 1 an adapter reports without a converter, so the test can tell which of
    // them answered.
    u32 GetPlatform() const override { return 7; }
};
} // namespace

TEST(ByteStreamAdapter, EmptyStringIsFourZeroBytesAndReadsBackEmpty)
{
    StringStream s;
    ByteStreamAdapter adapter(&s);
    EXPECT_TRUE(adapter.WriteString(""));
    EXPECT_EQ(s.Data(), std::string(4, '\0'));
    s.Seek(0);
    // The old text shows that the read writes the terminator itself even when there are no
    // characters to copy.
    char buffer[8] = "garbage";
    EXPECT_EQ(adapter.ReadString(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(ByteStreamAdapter, StringOf1023FitsA1024BufferAnd1024Overruns)
{
    // 1023 characters and the terminator fill a buffer of 1024 exactly. One more character would
    // need 1025.
    StringStream s(LengthPrefixed(1023, std::string(1023, 'a')) +
                   LengthPrefixed(1024, std::string(1024, 'b')));
    ByteStreamAdapter adapter(&s);
    std::vector<char> buffer(1024, 'x');
    EXPECT_EQ(adapter.ReadString(buffer.data(), 1024), 1023u);
    EXPECT_EQ(std::string(buffer.data()), std::string(1023, 'a'));
    buffer.assign(1024, 'x');
    ExpectStreamException([&] { adapter.ReadString(buffer.data(), 1024); }, "String buffer overrun!", 0);
    // The buffer is made an empty string, and the second byte still holds its filler, so the
    // overrun is found before any character is copied.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'x');
}

TEST(ByteStreamAdapter, StringCutShortByTheStreamEndThrows)
{
    char buffer[32];
    // Three bytes are too few even for the length field.
    StringStream noLength(std::string(3, '\0'));
    ByteStreamAdapter a(&noLength);
    ExpectStreamException([&] { a.ReadString(buffer, 32); }, "String read past the end of the stream!", 1);
    EXPECT_STREQ(buffer, "");

    // The length promises ten characters and only three follow. The buffer must end up empty
    // rather than hold the part that was read.
    StringStream shortText(LengthPrefixed(10, "abc"));
    ByteStreamAdapter b(&shortText);
    ExpectStreamException([&] { b.ReadString(buffer, 32); }, "String read past the end of the stream!", 1);
    EXPECT_STREQ(buffer, "");

    char16_t wide[4];
    // Two wide characters need four bytes, and the stream has one.
    StringStream shortWide(LengthPrefixed(2, "a"));
    ByteStreamAdapter c(&shortWide);
    ExpectStreamException([&] { c.ReadWString(wide, 4); }, "String read past the end of the stream!", 1);
}

TEST(ByteStreamAdapter, WideStringsCountCharacters)
{
    StringStream s;
    ByteStreamAdapter adapter(&s);
    EXPECT_TRUE(adapter.WriteWString(u"wall"));
    // The length counts characters, not bytes: 4 for wall, followed by eight bytes of text.
    EXPECT_EQ(s.Data(), LengthPrefixed(4, std::string("w\0a\0l\0l\0", 8)));
    s.Seek(0);
    char16_t buffer[5];
    EXPECT_EQ(adapter.ReadWString(buffer, 5), 4u);
    EXPECT_EQ(std::u16string(buffer), u"wall");
    s.Seek(0);
    // Four elements hold the letters but leave no room for the terminator, so the read that worked
    // with five now throws.
    ExpectStreamException([&] { adapter.ReadWString(buffer, 4); }, "String buffer overrun!", 0);
}

TEST(ByteStreamAdapter, StringWriteFailsWhenTheStreamRunsOut)
{
    StringStream s;
    // The string needs seven bytes, four for the length and three for the text, so the stream
    // gives out after the first letter. A failed write returns false, whereas a failed read
    // throws.
    s.SetWriteBudget(5);
    ByteStreamAdapter adapter(&s);
    EXPECT_FALSE(adapter.WriteString("abc"));
}

TEST(ByteStreamAdapter, ReadStdStringTakesAtMost1023Characters)
{
    StringStream s(LengthPrefixed(5, "tank!") + LengthPrefixed(1024, std::string(1024, 'c')));
    ByteStreamAdapter adapter(&s);
    // The old text must be replaced, not added to.
    std::string text = "old";
    EXPECT_EQ(adapter.ReadStdString(text), 5u);
    EXPECT_EQ(text, "tank!");
    ExpectStreamException([&] { adapter.ReadStdString(text); }, "String buffer overrun!", 0);
}

TEST(ByteStreamAdapter, TypedValuesWithoutConverterAreLittleEndianBytes)
{
    StringStream s;
    ByteStreamAdapter adapter(&s);
    // 0x0102 is stored as 02 01 and 0xA0B0 as B0 A0. The float 1.0 gives 00 00 80 3F and the bool
    // a single 01, nine bytes in all.
    const u16 shorts[2] = {0x0102, 0xA0B0};
    const float one = 1.0f;
    const bool flag = true;
    // Typed calls take a count of elements but return bytes, so two shorts give 4.
    EXPECT_EQ(adapter.Write(shorts, 2), 4u);
    EXPECT_EQ(adapter.Write(&one, 1), 4u);
    EXPECT_EQ(adapter.Write(&flag, 1), 1u);
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(s.Data(), std::string("\x02\x01\xB0\xA0\x00\x00\x80\x3F\x01", 9));
    s.Seek(0);
    u16 back[2] = {};
    float f = 0;
    EXPECT_EQ(adapter.Read(back, 2), 4u);
    EXPECT_EQ(adapter.Read(&f, 1), 4u);
    EXPECT_EQ(back[1], 0xA0B0);
    EXPECT_EQ(f, 1.0f);
    // The bool is not read back, so the position stops one byte short of the size.
    EXPECT_EQ(adapter.GetPos(), 8u);
    EXPECT_EQ(adapter.GetSize(), 9u);
}

TEST(ByteStreamAdapter, WithoutConverterThePlatformIsOne)
{
    StringStream s;
    EXPECT_EQ(ByteStreamAdapter(&s).GetPlatform(), 1u);
}

TEST(ByteStreamAdapter, ConverterReceivesEveryTypedOperation)
{
    // The two streams differ in length, 7 and 16 characters, so the size reported further down
    // shows which one the adapter asks.
    StringStream adapterStream("adapter");
    StringStream convertedStream("converted stream", ByteStream::Mode_Read);
    RecordingConverter converter(&convertedStream);
    ByteStreamAdapter adapter(&adapterStream, &converter);

    // These need no values, because the converter moves no bytes. Only their types matter, as they
    // select the overload.
    float f[2];
    s32 i;
    u32 u;
    s16 sh;
    u16 ush;
    u8 uc;
    char c;
    bool b;
    adapter.Read(f, 2);
    adapter.Read(&i, 1);
    adapter.Read(&u, 1);
    adapter.Read(&sh, 1);
    // Unsigned shorts have no operation of their own and share the signed one, so ReadShort
    // appears twice in the expected list.
    adapter.Read(&ush, 1);
    adapter.Read(&uc, 1);
    adapter.Read(&c, 1);
    adapter.Read(&b, 1);
    adapter.ReadRaw(&u, 4);
    adapter.Write(f, 2);
    adapter.Write(&i, 1);
    adapter.Write(&u, 1);
    adapter.Write(&ush, 1);
    adapter.Write(&uc, 1);
    adapter.Write(&c, 1);
    adapter.Write(&b, 1);
    adapter.WriteRaw(&u, 4);
    adapter.WriteString("x");
    adapter.WriteWString(u"x");
    char buffer[8];
    EXPECT_EQ(adapter.ReadString(buffer, 8), 4u);
    std::string text;
    // Reading into a std::string goes through the converter's ReadString as well, which accounts
    // for the second entry at the end of the list.
    adapter.ReadStdString(text);
    EXPECT_EQ(text, "conv");

    const std::vector<std::string> expected = {
        "ReadFloat", "ReadInt",   "ReadUInt",   "ReadShort",   "ReadShort",    "ReadUChar",  "ReadChar",
        "ReadBool",  "ReadRaw",   "WriteFloat", "WriteInt",    "WriteUInt",    "WriteShort", "WriteUChar",
        "WriteChar", "WriteBool", "WriteRaw",   "WriteString", "WriteWString", "ReadString", "ReadString"};
    EXPECT_EQ(converter.calls, expected);
    EXPECT_EQ(adapterStream.Data(), "adapter"); // nothing reached the adapter's own stream
    EXPECT_EQ(adapter.GetPlatform(), 7u);
    EXPECT_EQ(adapter.GetSize(), 16u);
    EXPECT_EQ(adapter.GetMode(), u32(ByteStream::Mode_Read));
    // Seeking moves the converter's stream, and the adapter's own stays at position 0.
    EXPECT_TRUE(adapter.Seek(3));
    EXPECT_EQ(adapter.GetPos(), 3u);
    EXPECT_EQ(adapterStream.GetPos(), 0u);
}
