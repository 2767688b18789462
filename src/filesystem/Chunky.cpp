#include "filesystem/Chunky.h"

#include "core/Debug.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "chunky files store little-endian words");

namespace
{
const u8 s_magic[16] = {'V', 'a', 'r', 'd', 'o', ' ', 'C', 'h', 'u', 'n', 'k', 'y', 0x0D, 0x0A, 0x1A, 0x00};

const char* const s_notChunky = "Not a valid chunky file!";
const char* const s_badVersion = "Unsupported file version!";
const char* const s_badHeader = "Not a valid chunk header!";
const char* const s_overwritten = "Invalid Chunk Size, chunks must not be over-written!";
const char* const s_notFolder = "Invalid file format, only Folder Chunks may have sub-chunks!";
const char* const s_missing = "Missing Chunk Type!";
const char* const s_newer = "Unsupported (newer) Chunk Version!";
const char* const s_pastEnd = "Read past the Chunk end!";
const char* const s_dataInFolder = "A folder chunk had data written directly in it!";
const char* const s_seekFailed = "Failed to seek to end of chunk";
const char* const s_writeFailed = "Failed to write chunk header!";

[[noreturn]] void Throw(u32 code, const char* message)
{
    throw Chunky::Exception(message, code);
}

// Errors of a writer are programming errors: reported first, then thrown.
[[noreturn]] void ThrowWriting(u32 code, const char* message)
{
    dbAssertFailed(__FILE__, __LINE__, message);
    dbDebugBreak();
    throw Chunky::Exception(message, code);
}

// Type and id words are stored with their first character first.
u32 Swap(u32 word)
{
    return __builtin_bswap32(word);
}
} // namespace

Chunky::Chunky(ByteStreamAdapter& adapter) : m_adapter(&adapter)
{
    if (!adapter.GetStream())
        Throw(0, "Unable to open file!");
    u32 mode = adapter.GetMode();
    dbAssert(mode == ByteStream::Mode_Read || mode == ByteStream::Mode_Write);
    if (mode == ByteStream::Mode_Read)
    {
        m_mode = mode;
        m_streamSize = adapter.GetSize();
        u8 magic[sizeof s_magic];
        u32 words[2] = {0, 0};
        if (adapter.ReadRaw(magic, sizeof magic) != sizeof magic || adapter.Read(words, 2) != sizeof words)
            Throw(1, s_notChunky);
        if (memcmp(magic, s_magic, sizeof magic) != 0)
            Throw(1, s_notChunky);
        if (words[0] > FileVersion)
            Throw(1, s_badVersion);
    }
    else if (mode == ByteStream::Mode_Write)
    {
        m_mode = mode;
        u32 words[2] = {FileVersion, adapter.GetPlatform()};
        if (adapter.WriteRaw(s_magic, sizeof s_magic) != sizeof s_magic ||
            adapter.Write(words, 2) != sizeof words)
            Throw(11, s_writeFailed);
        m_lastWriteEnd = adapter.GetPos();
    }
}

Chunky::~Chunky() = default;

Chunky::ChunkInfo Chunky::MakeInfo(const ChunkStackNode& node)
{
    u32 kind = node.header.type == TypeFolder ? Kind_Folder : Kind_Data;
    return ChunkInfo(kind, node.header.id, node.header.version, node.header.size, node.name);
}

u32 Chunky::GetDepth() const
{
    return m_stack.size() - (m_peeked ? 1 : 0);
}

u32 Chunky::GetChunkStart() const
{
    dbAssert(!m_stack.empty());
    return m_stack.empty() ? 0 : m_stack.back().chunkStart;
}

// ---- writing -------------------------------------------------------------------------------

void Chunky::WriteHeader(const ChunkHeader& header)
{
    u32 words[5] = {Swap(header.type), Swap(header.id), header.version, header.size, header.nameLength};
    if (m_adapter->Write(words, 5) != ChunkHeaderSize)
        Throw(11, s_writeFailed);
}

void Chunky::PushFolderChunk(u32 id, u32 version, const char* name)
{
    PushChunk(TypeFolder, id, version, name);
}
void Chunky::PushDataChunk(u32 id, u32 version, const char* name)
{
    PushChunk(TypeData, id, version, name);
}

void Chunky::PushChunk(u32 type, u32 id, u32 version, const char* name)
{
    dbAssert(m_mode == ByteStream::Mode_Write);
    if (m_mode != ByteStream::Mode_Write)
        return;
    if (!m_stack.empty() && m_stack.back().header.type != TypeFolder)
        ThrowWriting(3, s_notFolder);
    u32 start = m_adapter->GetPos();
    if (start != m_lastWriteEnd)
        ThrowWriting(9, s_dataInFolder);

    size_t nameLength = (name && name[0]) ? strlen(name) + 1 : 0;
    if (nameLength > MaxNameLength)
        ThrowWriting(2, s_badHeader); // a reader would refuse the file
    u64 dataPos = u64(start) + ChunkHeaderSize + nameLength;
    if (dataPos > 0xFFFFFFFFu)
        Throw(11, s_writeFailed);

    const ChunkHeader header = {type, id, version, 0, u32(nameLength)};
    WriteHeader(header);
    if (nameLength != 0 && m_adapter->WriteRaw(name, u32(nameLength)) != nameLength)
        Throw(11, s_writeFailed);
    ChunkStackNode& node = m_stack.emplace_back();
    node.header = header;
    node.chunkStart = start;
    node.dataPos = u32(dataPos);
    m_lastWriteEnd = node.dataPos;
}

void Chunky::CloseWrite()
{
    ChunkStackNode& top = m_stack.back();
    u32 pos = m_adapter->GetPos();
    if (pos < top.dataPos)
        ThrowWriting(2, s_overwritten);
    if (top.header.type == TypeFolder && pos != m_lastWriteEnd)
        ThrowWriting(9, s_dataInFolder);
    top.header.size = pos - top.dataPos;
    if (!m_adapter->Seek(top.chunkStart))
        Throw(11, s_writeFailed);
    WriteHeader(top.header);
    if (!m_adapter->Seek(pos))
        Throw(11, s_writeFailed);
    m_lastWriteEnd = pos;
    m_stack.pop_back();
}

void Chunky::PopChunk()
{
    dbAssert(!m_stack.empty());
    if (m_stack.empty())
        return;
    if (m_mode == ByteStream::Mode_Write)
        CloseWrite();
    else if (m_mode == ByteStream::Mode_Read)
        CloseRead();
}

// ---- reading -------------------------------------------------------------------------------

Chunky::ChunkStackNode& Chunky::EnterNext()
{
    if (m_peeked)
    {
        m_peeked = 0;
        return m_stack.back();
    }

    // Every bound is taken in 64 bits from the enclosing chunk and the stream, so that no count
    // in the file can make the reader seek backwards or outside the stream.
    const u64 start = m_adapter->GetPos();
    u64 limit = m_streamSize;
    u64 parentMinData = 0;
    if (!m_stack.empty())
    {
        const ChunkStackNode& parent = m_stack.back();
        dbAssert(parent.header.type == TypeFolder);
        const u64 parentEnd = u64(parent.dataPos) + parent.header.size;
        if (start + ChunkHeaderSize > parentEnd)
            Throw(6, s_pastEnd);
        limit = parentEnd < limit ? parentEnd : limit;
        parentMinData = u64(parent.dataPos) + ChunkHeaderSize;
    }
    if (start + ChunkHeaderSize > m_streamSize)
        Throw(2, s_badHeader);

    u32 words[5];
    if (m_adapter->Read(words, 5) != ChunkHeaderSize)
        Throw(2, s_badHeader);
    const ChunkHeader header = {Swap(words[0]), Swap(words[1]), words[2], words[3], words[4]};
    if (header.type != TypeFolder && header.type != TypeData)
        Throw(2, s_badHeader);
    if (header.nameLength > MaxNameLength)
        Throw(2, s_badHeader);
    const u64 dataPos = start + ChunkHeaderSize + header.nameLength;
    if (dataPos > limit)
        Throw(2, s_badHeader);
    RefCountString name;
    if (header.nameLength != 0)
    {
        StlExSmallVector<char, 512> bytes;
        bytes.resize(header.nameLength);
        if (m_adapter->ReadRaw(bytes.data(), header.nameLength) != header.nameLength)
            Throw(2, s_badHeader);
        const char* zero = static_cast<const char*>(memchr(bytes.data(), 0, header.nameLength));
        name = RefCountString(bytes.data(), zero ? u32(zero - bytes.data()) : header.nameLength);
    }
    if (dataPos + header.size > limit)
        Throw(6, s_pastEnd);
    dbAssert(m_stack.empty() || dataPos >= parentMinData + header.nameLength);

    ChunkStackNode& node = m_stack.emplace_back();
    node.header = header;
    node.name = std::move(name);
    node.chunkStart = u32(start);
    node.dataPos = u32(dataPos);
    return node;
}

void Chunky::CloseRead()
{
    const ChunkStackNode& top = m_stack.back();
    const u32 pos = m_adapter->GetPos();
    dbAssert(pos >= top.dataPos);
    if (pos >= top.dataPos && pos - top.dataPos > top.header.size)
        Throw(6, s_pastEnd);
    const u32 end = top.dataPos + top.header.size; // within the stream: checked on entering
    if (pos != end && (!m_adapter->Seek(end) || m_adapter->GetPos() != end))
        Throw(10, s_seekFailed);
    m_peeked = 0;
    m_stack.pop_back();
}

bool Chunky::PeekNextChunk(ChunkInfo& info)
{
    dbAssert(m_mode == ByteStream::Mode_Read);
    if (m_mode != ByteStream::Mode_Read)
        return false;
    if (m_peeked)
        CloseRead();
    const u32 pos = m_adapter->GetPos();
    if (m_stack.empty())
    {
        if (pos >= m_streamSize)
            return false;
    }
    else
    {
        const ChunkStackNode& folder = m_stack.back();
        dbAssert(folder.header.type == TypeFolder);
        dbAssert(pos >= folder.dataPos);
        if (folder.header.type != TypeFolder || pos < folder.dataPos)
            return false;
        const u32 consumed = pos - folder.dataPos;
        if (consumed > folder.header.size)
            Throw(6, s_pastEnd);
        if (consumed == folder.header.size)
            return false;
    }
    info = MakeInfo(EnterNext());
    m_peeked = 1;
    return true;
}

bool Chunky::FindNextChunk(u32 kind, u32 id)
{
    ChunkInfo info;
    while (PeekNextChunk(info))
        if (info.GetKind() == kind && info.GetID() == id)
            return true;
    return false;
}

Chunky::ChunkInfo Chunky::OpenFolderChunk(u32 id, u32 maxVersion)
{
    return OpenChunk(TypeFolder, id, maxVersion);
}
Chunky::ChunkInfo Chunky::OpenDataChunk(u32 id, u32 maxVersion)
{
    return OpenChunk(TypeData, id, maxVersion);
}

Chunky::ChunkInfo Chunky::OpenChunk(u32 type, u32 id, u32 maxVersion)
{
    dbAssert(m_mode == ByteStream::Mode_Read);
    if (m_mode != ByteStream::Mode_Read)
        return ChunkInfo();
    // The end of the file ends the top-level siblings as a folder's end ends its children.
    if (!m_peeked && m_stack.empty() && m_adapter->GetPos() >= m_streamSize)
        Throw(4, s_missing);
    const ChunkStackNode* node = &EnterNext();
    if (node->header.type != type || node->header.id != id)
    {
        CloseRead();
        ChunkInfo info;
        for (;;)
        {
            if (!PeekNextChunk(info))
                Throw(4, s_missing);
            node = &m_stack.back();
            if (node->header.type == type && node->header.id == id)
                break;
        }
        m_peeked = 0;
    }
    if (node->header.version > maxVersion)
        Throw(5, s_newer);
    return MakeInfo(*node);
}
