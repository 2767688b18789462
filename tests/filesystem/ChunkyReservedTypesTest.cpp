/*
 * Checks the reserved chunk ids and the burn info chunk, which stores the four fields of a
 * FileBurnInfo. WriteImage turns an info into a complete chunky file in memory; the tests compare
 * its bytes, read it back through a Chunky or by file name, and cut it short. A
 * default-constructed info already carries the current date, which matters when two of them are
 * compared.
 */
#include "filesystem/ChunkyReservedTypes.h"
#include "MemorySource.h"
#include "filesystem/FilePath.h"
#include "filesystem/RamStream.h"
#include "support/ChunkyBuilder.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
std::string WriteImage(const FileBurnInfo& info)
{
    test::ChunkyWriter writer;
    ChunkyReservedTypes::WriteFileBurnInfo(writer.chunky, info);
    return writer.Result();
}

using test::Le32;
} // namespace

TEST(ChunkyReservedTypes, ReservedIdsByIndex)
{
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(0), u32('BDLG'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(1), u32('CMNT'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(2), u32('FDEP'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(3), u32('FBIF'));
    test::AssertCapture asserts;
    // Index 4 is just past the last id: it asserts and returns a fixed filler value instead of
    // reading beyond the table.
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(4), 0x30303030u);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(ChunkyReservedTypes::IsReservedChunkID('CMNT'));
    EXPECT_FALSE(ChunkyReservedTypes::IsReservedChunkID('MODL'));
}

TEST(ChunkyReservedTypes, BurnInfoChunkLayoutIsByteExact)
{
    FileBurnInfo info;
    info.m_text = "ab";
    info.m_value = 0x01020304;
    info.m_text2 = "";
    info.m_date = "May 01, 2007, 3:04:05 PM";
    // The number is stored low byte first and each text behind its length, the empty one as a bare
    // zero. That makes 6 + 4 + 4 + 28 = 42 bytes of content.
    const std::string content = Le32(2) + "ab" + "\x04\x03\x02\x01" + Le32(0) + Le32(24) + info.m_date;
    // The name length 13 is twelve characters and a zero byte; the explicit 13 keeps that zero in
    // the std::string.
    const std::string expected = std::string("DATAFBIF") + Le32(1) + Le32(u32(content.size())) + Le32(13) +
                                 std::string("FileBurnInfo\0", 13) + content;
    // The first 24 bytes are the file header, which isn't the subject here.
    EXPECT_EQ(WriteImage(info).substr(24), expected);
}

TEST(ChunkyReservedTypes, BurnInfoReadsBack)
{
    FileBurnInfo info;
    info.m_text = "burner";
    info.m_value = 42;
    info.m_text2 = "second";
    const std::string image = WriteImage(info);

    RamStream stream;
    stream.Attach(const_cast<char*>(image.data()), u32(image.size()), false, ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    FileBurnInfo back;
    // The constructor filled in the current time, which could equal the written date by chance.
    // Clearing it proves that the date was read.
    back.m_date.clear();
    ChunkyReservedTypes::ReadFileBurnInfo(chunky, back);
    EXPECT_EQ(back.m_text, "burner");
    EXPECT_EQ(back.m_value, 42u);
    EXPECT_EQ(back.m_text2, "second");
    EXPECT_EQ(back.m_date, info.m_date);
}

TEST(ChunkyReservedTypes, DefaultDateIsLocalTimeInWords)
{
    // A date that fits is "May 01, 2007, 3:04:05 PM": the day has two digits, while the hour never
    // starts with 0.
    FileBurnInfo info;
    EXPECT_TRUE(info.m_text.empty());
    EXPECT_EQ(info.m_value, 0u);
    // Month name, day, year, hour without a leading zero, AM or PM.
    EXPECT_TRUE(std::regex_match(
        info.m_date, std::regex("[A-Z][a-z]+ [0-9]{2}, [0-9]{4}, [1-9][0-9]?:[0-9]{2}:[0-9]{2} (AM|PM)")))
        << info.m_date;
}

TEST(ChunkyReservedTypes, BurnInfoOfAFileIsReadThroughItsAlias)
{
    FileBurnInfo info;
    info.m_text = "from file";
    test::MemorySource* source = new test::MemorySource("/mem/burn/");
    // Stored with a backslash and asked for with a slash below, so the lookup must treat the two
    // alike.
    source->Put("models\\tank.sgm", WriteImage(info));
    const test::ScopedAlias alias("burn", "base", 0, source);
    ASSERT_TRUE(alias.Added());
    FileBurnInfo back;
    EXPECT_TRUE(ChunkyReservedTypes::ReadFileBurnInfo("burn:models/tank.sgm", back));
    EXPECT_EQ(back.m_text, "from file");
    try
    {
        // A missing file is reported by exception, not by a false result.
        ChunkyReservedTypes::ReadFileBurnInfo("burn:models/missing.sgm", back);
        FAIL() << "no exception";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), 0u);
        EXPECT_STREQ(e.what(), "Unable to open file!");
    }
}

TEST(ChunkyReservedTypes, EveryCutOfABurnInfoFileIsRefused)
{
    FileBurnInfo info;
    info.m_text = "burner";
    info.m_value = 7;
    info.m_text2 = "tank.sgm";
    // A cut may surface in the chunk structure or in a string, hence the two exception types.
    test::ExpectEveryCutRefused<Chunky::Exception, ByteStream::Exception>(
        WriteImage(info),
        [](const test::Bytes& bytes)
        {
            test::ChunkyReader reader(bytes);
            FileBurnInfo read;
            ChunkyReservedTypes::ReadFileBurnInfo(reader.Open(), read);
        });
}
