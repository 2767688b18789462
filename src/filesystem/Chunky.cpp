/*
 * Reads and writes files of nested chunks, in which folders hold chunks and data chunks hold
 * bytes. The constructor reads or writes the file header and takes its mode from the stream; after
 * that a stack of open chunks drives the work. A writer puts out each header with size 0 and seeks
 * back to fill it in when the chunk is popped, so its stream must be able to seek. A reader checks
 * a chunk against its folder and the stream before pushing it. m_peeked marks a top chunk that was
 * looked at but not yet entered.
 */
#include "filesystem/Chunky.h"

#include "core/Debug.h"
#include "core/MemSTLAllocator.h"
#include "filesystem/OSFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "chunky files store little-endian words");

namespace
{
const u8 s_magic[16] = {'V', 'a', 'r', 'd', 'o', ' ', 'C', 'h', 'u', 'n', 'k', 'y', 0x0D, 0x0A, 0x1A, 0x00};

struct ErrorText
{
    u32 code;
    const char* message;
};

// Indexed by Chunky::Error, so the rows must keep the order of the enumerators. Several errors
// share a code and differ only in their text.
const ErrorText s_errors[Chunky::Error_Count] = {
    {Chunky::Code_NoStream, "Unable to open file!"},
    {Chunky::Code_BadFile, "Not a valid chunky file!"},
    {Chunky::Code_BadFile, "Unsupported file version!"},
    {Chunky::Code_BadChunk, "Not a valid chunk header!"},
    {Chunky::Code_BadChunk, "Invalid Chunk Size, chunks must not be over-written!"},
    {Chunky::Code_NotInFolder, "Invalid file format, only Folder Chunks may have sub-chunks!"},
    {Chunky::Code_MissingChunk, "Missing Chunk Type!"},
    {Chunky::Code_NewerVersion, "Unsupported (newer) Chunk Version!"},
    {Chunky::Code_PastChunkEnd, "Read past the Chunk end!"},
    {Chunky::Code_DataInFolder, "A folder chunk had data written directly in it!"},
    {Chunky::Code_SeekFailed, "Failed to seek to end of chunk"},
    {Chunky::Code_WriteFailed, "Failed to write chunk header!"},
    {Chunky::Code_BadChunk, "Invalid element count in chunk!"},
};

[[noreturn]] void Throw(Chunky::Error error)
{
    throw Chunky::Exception(error);
}

// A write the stream refused, with the system's reason when it has one.
[[noreturn]] void ThrowWriteFailed(const ByteStreamAdapter& adapter)
{
    const int error = adapter.GetStream() ? adapter.GetStream()->GetWriteError() : 0;
    throw Chunky::Exception::OfSystem(Chunky::Exception::MessageOf(Chunky::Error_WriteFailed),
                                      Chunky::Code_WriteFailed, error);
}

// Errors of a writer are programming errors: reported first, then thrown.
[[noreturn]] void ThrowWriting(Chunky::Error error)
{
    dbAssertFailed(__FILE__, __LINE__, Chunky::Exception::MessageOf(error));
    dbDebugBreak();
    throw Chunky::Exception(error);
}

// Type and id words are stored with their first character first.
u32 Swap(u32 word)
{
    // The swap is its own inverse and so serves both reading and writing. 'MESH' is the word
    // 0x4D455348; swapped and stored little-endian, its first byte in the file is 0x4D, the M.
    return __builtin_bswap32(word);
}
} // namespace

Chunky::Chunky(ByteStreamAdapter& adapter) : m_adapter(&adapter)
{
    if (!adapter.GetStream())
        Throw(Error_NoStream);
    u32 mode = adapter.GetMode();
    dbAssert(mode == ByteStream::Mode_Read || mode == ByteStream::Mode_Write);
    if (mode == ByteStream::Mode_Read)
    {
        m_mode = mode;
        m_streamSize = adapter.GetSize();
        u8 magic[sizeof s_magic];
        u32 words[2] = {0, 0};
        // The header is 24 bytes: 16 of magic, then the version and platform words. A stream too
        // short for it gets the same error as one with the wrong magic.
        if (adapter.ReadRaw(magic, sizeof magic) != sizeof magic || adapter.Read(words, 2) != sizeof words)
            Throw(Error_NotChunky);
        if (memcmp(magic, s_magic, sizeof magic) != 0)
            Throw(Error_NotChunky);
        // Older versions pass; only a file newer than FileVersion is refused.
        if (words[0] > FileVersion)
            Throw(Error_FileVersion);
        // Window reads deliver the stored bytes as they are, so a converter rules them out.
        if (!adapter.GetConverter() && adapter.GetStream()->HasWindow())
            m_fastStream = adapter.GetStream();
        // With no chunk entered, the end of the stream bounds the top-level chunks.
        m_innerLimit = m_end = m_streamSize;
    }
    else if (mode == ByteStream::Mode_Write)
    {
        m_mode = mode;
        u32 words[2] = {FileVersion, adapter.GetPlatform()};
        if (adapter.WriteRaw(s_magic, sizeof s_magic) != sizeof s_magic ||
            adapter.Write(words, 2) != sizeof words)
            ThrowWriteFailed(adapter);
        // The position where the last chunk operation left the stream. PushChunk and CloseWrite
        // compare against it to notice bytes written outside a data chunk.
        m_lastWriteEnd = adapter.GetPos();
    }
}

Chunky::~Chunky() = default;

Chunky::ChunkStack::~ChunkStack()
{
    // Nodes may still lie in m_inline, which is part of the object; only a block from the
    // allocator is given back.
    if (m_base != reinterpret_cast<ChunkStackNode*>(m_inline))
        MemSTLAllocator<ChunkStackNode>().deallocate(m_base, m_limit - m_base);
}

void Chunky::ChunkStack::Grow()
{
    // Must be called on a full stack, because the new top is placed at the old capacity: 8 full
    // nodes become 8 of 16. References to nodes are invalid afterwards.
    const size_t count = size_t(m_limit - m_base);
    MemSTLAllocator<ChunkStackNode> alloc;
    ChunkStackNode* grown = alloc.allocate(count * 2); // throws std::bad_alloc when refused
    // Nodes move as raw bytes, so ChunkStackNode must stay trivially copyable.
    memcpy(static_cast<void*>(grown), m_base, count * sizeof(ChunkStackNode));
    if (m_base != reinterpret_cast<ChunkStackNode*>(m_inline))
        alloc.deallocate(m_base, count);
    m_base = grown;
    m_top = grown + count;
    m_limit = grown + count * 2;
}

u32 Chunky::Exception::CodeOf(Error error)
{
    dbAssert(error < Error_Count);
    return error < Error_Count ? s_errors[error].code : Code_BadChunk;
}

Chunky::Exception Chunky::Exception::OfSystem(const char* message, u32 code, int error)
{
    return Exception(OSFile::WithReason(message, error).c_str(), code);
}

Chunky::Exception Chunky::Exception::NoStream()
{
    // Call this straight after the failed open, as the reason is whatever the last error is at
    // this moment.
    return OfSystem(MessageOf(Error_NoStream), Code_NoStream, OSFile::GetLastError());
}

const char* Chunky::Exception::MessageOf(Error error)
{
    dbAssert(error < Error_Count);
    return error < Error_Count ? s_errors[error].message : s_errors[Error_ChunkHeader].message;
}

u32 Chunky::BytesLeftOutsideChunk() const
{
    dbAssert(!m_stack.empty() && !m_peeked);
    return m_stack.empty() ? 0 : BytesLeftInTop();
}

u32 Chunky::GetDepth() const
{
    // A peeked chunk is on the stack but not entered, so it does not count.
    return m_stack.size() - (m_peeked ? 1 : 0);
}

u32 Chunky::GetChunkStart() const
{
    dbAssert(!m_stack.empty());
    if (m_stack.empty())
        return 0;
    const ChunkStackNode& top = m_stack.back();
    // Undoes the dataPos sum of PushChunk and EnterNext. A chunk at 24 with a 5-byte name has its
    // data at 49, and 49 - 20 - 5 gives 24 again.
    return top.dataPos - ChunkHeaderSize - top.header.nameLength;
}

// ---- writing -------------------------------------------------------------------------------

void Chunky::WriteHeader(const ChunkHeader& header)
{
    // PushChunk writes these words with size 0 and CloseWrite writes them again in the same place,
    // so their total length must not depend on the values.
    u32 words[5] = {Swap(header.type), Swap(header.id), header.version, header.size, header.nameLength};
    if (m_adapter->Write(words, 5) != ChunkHeaderSize)
        ThrowWriteFailed(*m_adapter);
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
    if (!dbVerify(m_mode == ByteStream::Mode_Write))
        return;
    if (!m_stack.empty() && m_stack.back().header.type != TypeFolder)
        ThrowWriting(Error_NotFolder);
    u32 start = m_adapter->GetPos();
    // A difference means that bytes were written between chunks, where a reader would take them
    // for a chunk header.
    if (start != m_lastWriteEnd)
        ThrowWriting(Error_DataInFolder);

    // The stored length counts the terminator, so "ab" takes 3 bytes; a null or empty name takes
    // none.
    size_t nameLength = (name && name[0]) ? strlen(name) + 1 : 0;
    if (nameLength > MaxNameLength)
        ThrowWriting(Error_ChunkHeader); // a reader would refuse the file
    // Summed in 64 bits because a start near the top of the 32-bit range would wrap.
    u64 dataPos = u64(start) + ChunkHeaderSize + nameLength;
    if (dataPos > 0xFFFFFFFFu)
        Throw(Error_WriteFailed);

    // The size is not known yet; CloseWrite fills it in.
    const ChunkHeader header = {type, id, version, 0, u32(nameLength)};
    WriteHeader(header);
    if (nameLength != 0 && m_adapter->WriteRaw(name, u32(nameLength)) != nameLength)
        ThrowWriteFailed(*m_adapter);
    PushNode(header, u32(dataPos));
    // Set to the start of the data, so that a folder accepts its first child here, or closes
    // empty.
    m_lastWriteEnd = u32(dataPos);
}

void Chunky::CloseWrite()
{
    ChunkStackNode& top = m_stack.back();
    u32 pos = m_adapter->GetPos();
    if (pos < top.dataPos)
        ThrowWriting(Error_Overwritten);
    // A folder has to end exactly where its last child ended.
    if (top.header.type == TypeFolder && pos != m_lastWriteEnd)
        ThrowWriting(Error_DataInFolder);
    // The size comes from the current position, so a caller that has moved about in the chunk must
    // return to its end before popping. Data at 49 and a position of 149 give size 100.
    top.header.size = pos - top.dataPos;
    if (!m_adapter->Seek(top.dataPos - ChunkHeaderSize - top.header.nameLength))
        Throw(Error_WriteFailed);
    WriteHeader(top.header);
    // Back to the chunk's end, so that the next sibling follows it instead of overwriting its
    // contents.
    if (!m_adapter->Seek(pos))
        Throw(Error_WriteFailed);
    m_lastWriteEnd = pos;
    PopNode();
}

void Chunky::PopChunkSlow()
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

Chunky::ChunkStackNode& Chunky::EnterNext(bool peek)
{
    // The header of a peeked chunk was already read and its node pushed, so entering it only
    // clears the mark and sets the limit for its children.
    if (m_peeked)
    {
        m_peeked = 0;
        SetInnerLimit();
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
            Throw(Error_PastEnd);
        // The nearer of the folder's end and the stream's end bounds the name and contents of the
        // new chunk.
        limit = parentEnd < limit ? parentEnd : limit;
        parentMinData = u64(parent.dataPos) + ChunkHeaderSize;
    }
    if (start + ChunkHeaderSize > m_streamSize)
        Throw(Error_ChunkHeader);

    u32 words[5];
    if (m_adapter->Read(words, 5) != ChunkHeaderSize)
        Throw(Error_ChunkHeader);
    const ChunkHeader header = {Swap(words[0]), Swap(words[1]), words[2], words[3], words[4]};
    if (header.type != TypeFolder && header.type != TypeData)
        Throw(Error_ChunkHeader);
    // Checked before the length sizes the buffer below.
    if (header.nameLength > MaxNameLength)
        Throw(Error_ChunkHeader);
    const u64 dataPos = start + ChunkHeaderSize + header.nameLength;
    if (dataPos > limit)
        Throw(Error_ChunkHeader);
    RefCountString name;
    if (header.nameLength != 0)
    {
        StlExSmallVector<char, 512> bytes;
        bytes.resize(header.nameLength);
        if (m_adapter->ReadRaw(bytes.data(), header.nameLength) != header.nameLength)
            Throw(Error_ChunkHeader);
        // The name may be stored with or without a terminator: it ends at the first zero byte, or
        // else fills the stored length.
        const char* zero = static_cast<const char*>(memchr(bytes.data(), 0, header.nameLength));
        name = RefCountString(bytes.data(), zero ? u32(zero - bytes.data()) : header.nameLength);
    }
    // Once this passes, dataPos + size fits in 32 bits, which the u32 sums in SetInnerLimit and
    // CloseRead depend on.
    if (dataPos + header.size > limit)
        Throw(Error_PastEnd);
    dbAssert(m_stack.empty() || dataPos >= parentMinData + header.nameLength);

    // State changes only after every check above has passed, so a refused chunk leaves the stack
    // and the current name as they were, although the stream has moved.
    m_name = std::move(name);
    PushNode(header, u32(dataPos));
    m_peeked = peek ? 1 : 0;
    SetInnerLimit();
    return m_stack.back();
}

void Chunky::SetInnerLimit()
{
    // While a chunk is only peeked, nothing is entered inline; its children once it is entered.
    const ChunkStackNode& top = m_stack.back();
    // A data chunk gets 0 as well, since it can have no children.
    m_innerLimit = !m_peeked && top.header.type == TypeFolder ? top.dataPos + top.header.size : 0;
}

void Chunky::CloseRead()
{
    const ChunkStackNode& top = m_stack.back();
    const u32 pos = m_adapter->GetPos();
    if (pos == top.dataPos + top.header.size) // the whole chunk was read
    {
        PopNode();
        return;
    }
    dbAssert(pos >= top.dataPos);
    // Reading past the end is an error, while stopping short is allowed: the unread rest is
    // skipped by the seek below.
    if (pos >= top.dataPos && pos - top.dataPos > top.header.size)
        Throw(Error_PastEnd);
    const u32 end = top.dataPos + top.header.size; // within the stream: checked on entering
    if (pos != end && (!m_adapter->Seek(end) || m_adapter->GetPos() != end))
        Throw(Error_SeekFailed);
    PopNode();
}

bool Chunky::PeekNextChunk(ChunkInfo& info)
{
    if (!dbVerify(m_mode == ByteStream::Mode_Read))
        return false;
    // A chunk peeked earlier and never opened is skipped with all its contents, so repeated calls
    // walk through the siblings.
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
            Throw(Error_PastEnd);
        // The folder is used up exactly; this is the normal end of its children.
        if (consumed == folder.header.size)
            return false;
    }
    // The chunk stays on the stack as peeked, and OpenChunk can then enter it without reading the
    // header again.
    info = MakeInfo(EnterNext(true));
    return true;
}

bool Chunky::FindNextChunk(u32 kind, u32 id)
{
    ChunkInfo info;
    // A match is left peeked, ready for OpenChunk. When none is found, all remaining siblings have
    // been passed over.
    while (PeekNextChunk(info))
        if (info.GetKind() == kind && info.GetID() == id)
            return true;
    return false;
}

Chunky::ChunkInfo Chunky::OpenChunk(u32 type, u32 id, u32 maxVersion)
{
    if (!dbVerify(m_mode == ByteStream::Mode_Read))
        return ChunkInfo();
    // The end of the file ends the top-level siblings as a folder's end ends its children.
    if (!m_peeked && m_stack.empty() && m_adapter->GetPos() >= m_streamSize)
        Throw(Error_MissingChunk);
    const ChunkStackNode* node = &EnterNext(false);
    // The search only goes forward through the siblings, so chunks have to be opened in file
    // order; those that do not match are skipped.
    if (node->header.type != type || node->header.id != id)
    {
        CloseRead();
        ChunkInfo info;
        for (;;)
        {
            if (!PeekNextChunk(info))
                Throw(Error_MissingChunk);
            // Taken afresh in each round, because the peek pops the old node and pushes another,
            // and the stack may move when it grows.
            node = &m_stack.back();
            if (node->header.type == type && node->header.id == id)
                break;
        }
        // Turns the peeked match into an entered chunk, as EnterNext does.
        m_peeked = 0;
        SetInnerLimit();
    }
    // With maxVersion 2, versions 1 and 2 pass and 3 throws. The chunk is already entered by then
    // and stays on the stack.
    if (node->header.version > maxVersion)
        Throw(Error_NewerVersion);
    return MakeInfo(*node);
}
