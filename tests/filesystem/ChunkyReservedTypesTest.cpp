#include "filesystem/ChunkyReservedTypes.h"
#include "MemorySource.h"
#include "filesystem/FilePath.h"
#include "filesystem/RamStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
std::string WriteImage(const FileBurnInfo& info)
{
    RamStream stream;
    stream.Allocate(64, ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    ChunkyReservedTypes::WriteFileBurnInfo(chunky, info);
    return std::string(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

std::string LE32(u32 v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
} // namespace

TEST(ChunkyReservedTypes, ReservedIdsByIndex)
{
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(0), u32('BDLG'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(1), u32('CMNT'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(2), u32('FDEP'));
    EXPECT_EQ(ChunkyReservedTypes::GetReservedChunkID(3), u32('FBIF'));
    test::AssertCapture asserts;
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
    const std::string content = LE32(2) + "ab" + "\x04\x03\x02\x01" + LE32(0) + LE32(24) + info.m_date;
    const std::string expected = std::string("DATAFBIF") + LE32(1) + LE32(u32(content.size())) + LE32(13) +
                                 std::string("FileBurnInfo\0", 13) + content;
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
    back.m_date.clear();
    ChunkyReservedTypes::ReadFileBurnInfo(chunky, back);
    EXPECT_EQ(back.m_text, "burner");
    EXPECT_EQ(back.m_value, 42u);
    EXPECT_EQ(back.m_text2, "second");
    EXPECT_EQ(back.m_date, info.m_date);
}

TEST(ChunkyReservedTypes, DefaultDateIsLocalTimeInWords)
{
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
    source->Put("models\\tank.sgm", WriteImage(info));
    ASSERT_TRUE(FilePath::AddAlias("burn", "base", 0, source));
    FileBurnInfo back;
    EXPECT_TRUE(ChunkyReservedTypes::ReadFileBurnInfo("burn:models/tank.sgm", back));
    EXPECT_EQ(back.m_text, "from file");
    try
    {
        ChunkyReservedTypes::ReadFileBurnInfo("burn:models/missing.sgm", back);
        FAIL() << "no exception";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), 0u);
        EXPECT_STREQ(e.what(), "Unable to open file!");
    }
    FilePath::RemoveAlias("burn", "base");
}
