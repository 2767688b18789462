#pragma once
// The chunk ids reserved in every chunky file, and the file-burn information chunk.
#include "filesystem/Chunky.h"

#include <string>

// Stored as the data chunk 'FBIF' version 1, named "FileBurnInfo": the first text, the value,
// the second text and the date, each text length-prefixed.
struct FileBurnInfo
{
    // Both texts empty, value 0, the date the current local time in the C locale.
    FileBurnInfo();

    std::string m_text;
    u32 m_value = 0;
    std::string m_text2;
    std::string m_date;
};

namespace ChunkyReservedTypes
{
enum : u32
{
    Reserved_BDLG = 0,
    Reserved_CMNT = 1,
    Reserved_FDEP = 2,
    Reserved_FBIF = 3,
    Reserved_Count = 4,
};

// The id at that index; any other index is a programming error and yields '0000'.
u32 GetReservedChunkID(u32 index);
bool IsReservedChunkID(u32 id);

void WriteFileBurnInfo(Chunky& chunky, const FileBurnInfo& info);
// Chunk errors propagate as Chunky::Exception, string errors as ByteStream::Exception.
void ReadFileBurnInfo(Chunky& chunky, FileBurnInfo& info);
// Opens the alias path read-only; a file that cannot be opened raises code 0.
bool ReadFileBurnInfo(const char* fileName, FileBurnInfo& info);
} // namespace ChunkyReservedTypes
