/*
 * Looks up reserved chunk ids in a fixed table and stores a FileBurnInfo as one data chunk. Writer
 * and reader share no layout description, so their field order must change together, along with
 * the version. The overload taking a file name builds stream, adapter and Chunky, then hands over
 * to the chunk reader.
 */
#include "filesystem/ChunkyReservedTypes.h"

#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSystemText.h"

#include <ctime>

namespace
{
// Indexed by the Reserved_ enumerators, so the order must match theirs: index 3 gives 'FBIF'.
const u32 s_reserved[ChunkyReservedTypes::Reserved_Count] = {'BDLG', 'CMNT', 'FDEP', 'FBIF'};
const u32 s_burnInfoVersion = 1;

std::string FormatNow()
{
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char text[512];
    // The hour without a leading zero.
    size_t n = fsdetail::FormatTime(text, sizeof text, "%B %d, %Y, %-I:%M:%S %p", &local);
    return std::string(text, n);
}

std::string ReadText(ChunkReader& in)
{
    char buffer[1024];
    in.ReadString(buffer, sizeof buffer);
    return buffer;
}
} // namespace

FileBurnInfo::FileBurnInfo() : m_date(FormatNow()) {}

u32 ChunkyReservedTypes::GetReservedChunkID(u32 index)
{
    dbAssert(index < Reserved_Count);
    // Tested again so that index 4, if the assert lets it pass, yields '0000' instead of reading
    // beyond the table.
    return index < Reserved_Count ? s_reserved[index] : '0000';
}

bool ChunkyReservedTypes::IsReservedChunkID(u32 id)
{
    for (u32 reserved : s_reserved)
        if (reserved == id)
            return true;
    return false;
}

void ChunkyReservedTypes::WriteFileBurnInfo(Chunky& chunky, const FileBurnInfo& info)
{
    chunky.PushDataChunk('FBIF', s_burnInfoVersion, "FileBurnInfo");
    chunky.WriteString(info.m_text);
    chunky.Write32(info.m_value);
    chunky.WriteString(info.m_text2);
    chunky.WriteString(info.m_date);
    // Patches the chunk's size, known only once the texts are written.
    chunky.PopChunk();
}

void ChunkyReservedTypes::ReadFileBurnInfo(Chunky& chunky, FileBurnInfo& info)
{
    chunky.OpenDataChunk('FBIF', s_burnInfoVersion);
    ChunkReader in(chunky);
    info.m_text = ReadText(in);
    in.Read(info.m_value);
    info.m_text2 = ReadText(in);
    info.m_date = ReadText(in);
    chunky.PopChunk();
}

bool ChunkyReservedTypes::ReadFileBurnInfo(const char* fileName, FileBurnInfo& info)
{
    ByteStreamPtr stream = FilePath::OpenStream(fileName, ByteStream::Mode_Read);
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    ReadFileBurnInfo(chunky, info);
    // Failures leave as exceptions, so false is never returned.
    return true;
}
