#pragma once
// Reader and writer of chunky files: a 24-byte file header, then a tree of folder chunks (which
// hold chunks) and data chunks (which hold bytes), each with a four-character id, a version and
// an optional name. Chunk contents are read and written directly through the held adapter.
#include "core/Debug.h"
#include "core/StlExSmallVector.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/CodedException.h"
#include "filesystem/RefCountString.h"

#include <string>

class Chunky
{
public:
    static constexpr u32 FileVersion = 1;
    static constexpr u32 FileHeaderSize = 24;
    static constexpr u32 ChunkHeaderSize = 20;
    // Names are at most this many bytes with their terminator; longer ones are refused.
    static constexpr u32 MaxNameLength = 1024;
    static constexpr u32 TypeFolder = 'FOLD';
    static constexpr u32 TypeData = 'DATA';

    // Chunk kinds as the read operations report them.
    enum Kind : u32
    {
        Kind_Folder = 0,
        Kind_Data = 1,
    };

    // The codes that Exception::GetCode reports. Readers of resources raise their own errors
    // with these codes too (a bad resource is Code_Resource); codes 7 and 8 the layer never raises.
    enum Code : u32
    {
        Code_NoStream = 0,
        Code_BadFile = 1,
        Code_BadChunk = 2,
        Code_NotInFolder = 3,
        Code_MissingChunk = 4,
        Code_NewerVersion = 5,
        Code_PastChunkEnd = 6,
        Code_Resource = 7,
        Code_DataInFolder = 9,
        Code_SeekFailed = 10,
        Code_WriteFailed = 11,
    };

    // Every error the layer raises; several share a code, each has its own message.
    enum Error : u32
    {
        Error_NoStream,
        Error_NotChunky,
        Error_FileVersion,
        Error_ChunkHeader,
        Error_Overwritten,
        Error_NotFolder,
        Error_MissingChunk,
        Error_NewerVersion,
        Error_PastEnd,
        Error_DataInFolder,
        Error_SeekFailed,
        Error_WriteFailed,
        Error_BadCount,
        Error_Count,
    };

    class Exception : public CodedException
    {
    public:
        using CodedException::CodedException;
        explicit Exception(Error error) : CodedException(MessageOf(error), CodeOf(error)) {}

        static u32 CodeOf(Error error);
        static const char* MessageOf(Error error);
    };

    // Type and id are held as multi-character constants; in the file their characters stand in
    // reading order.
    struct ChunkHeader
    {
        u32 type = 0;
        u32 id = 0;
        u32 version = 0;
        u32 size = 0;
        u32 nameLength = 0;
    };

    class ChunkInfo
    {
    public:
        ChunkInfo() = default;
        ChunkInfo(u32 kind, u32 id, u32 version, u32 size, const RefCountString& name)
            : m_kind(kind), m_id(id), m_version(version), m_size(size), m_name(name)
        {
        }
        // A nameless chunk: no name to share.
        ChunkInfo(u32 kind, u32 id, u32 version, u32 size)
            : m_kind(kind), m_id(id), m_version(version), m_size(size)
        {
        }
        u32 GetKind() const { return m_kind; }
        u32 GetID() const { return m_id; }
        u32 GetVersion() const { return m_version; }
        u32 GetSize() const { return m_size; }
        const char* GetName() const { return m_name.c_str(); }

    private:
        u32 m_kind = Kind_Folder;
        u32 m_id = 0;
        u32 m_version = 0;
        u32 m_size = 0;
        RefCountString m_name;
    };

    struct ChunkStackNode
    {
        ChunkHeader header;
        RefCountString name;
        u32 chunkStart = 0;
        u32 dataPos = 0;
    };

    // Takes the mode of the adapter's stream: Mode_Read reads and checks the file header,
    // Mode_Write writes it. An adapter without stream throws code 0.
    explicit Chunky(ByteStreamAdapter& adapter);
    ~Chunky();
    Chunky(const Chunky&) = delete;
    Chunky& operator=(const Chunky&) = delete;

    // Writing. A null or empty name writes none.
    void PushFolderChunk(u32 id, u32 version, const char* name = nullptr);
    void PushDataChunk(u32 id, u32 version, const char* name = nullptr);
    // Closes the innermost chunk: patches its size when writing, skips to its end when reading.
    [[gnu::always_inline]] void PopChunk()
    {
        // A chunk read to its end just leaves the stack.
        if (m_fastStream && !m_stack.empty()) [[likely]]
        {
            const ChunkStackNode& top = m_stack.back();
            if (m_fastStream->GetPosBuffered() == top.dataPos + top.header.size) [[likely]]
            {
                m_peeked = 0;
                m_stack.pop_back();
                return;
            }
        }
        PopChunkSlow();
    }

    // Reading: enter the next sibling of that kind and id, skipping others.
    [[gnu::always_inline]] ChunkInfo OpenFolderChunk(u32 id, u32 maxVersion)
    {
        if (const ChunkStackNode* node = EnterNameless(TypeFolder, id, maxVersion)) [[likely]]
            return ChunkInfo(Kind_Folder, id, node->header.version, node->header.size);
        return OpenChunk(TypeFolder, id, maxVersion);
    }
    [[gnu::always_inline]] ChunkInfo OpenDataChunk(u32 id, u32 maxVersion)
    {
        if (const ChunkStackNode* node = EnterNameless(TypeData, id, maxVersion)) [[likely]]
            return ChunkInfo(Kind_Data, id, node->header.version, node->header.size);
        return OpenChunk(TypeData, id, maxVersion);
    }
    // Reads the next sibling's header without entering it; false at the end of the folder or file.
    bool PeekNextChunk(ChunkInfo& info);
    // Peeks forward until a sibling of that kind and id is the peeked chunk.
    bool FindNextChunk(u32 kind, u32 id);
    // Entered chunks, not counting a peeked one.
    u32 GetDepth() const;
    // File offset of the header of the innermost chunk, peeked or entered.
    u32 GetChunkStart() const;

    u32 GetMode() const { return m_mode; }
    ByteStreamAdapter& GetAdapter() const { return *m_adapter; }
    // Content bytes of the innermost entered chunk after the current position; 0 past its end.
    u32 GetBytesLeft() const
    {
        dbAssert(!m_stack.empty() && !m_peeked);
        if (m_stack.empty())
            return 0;
        const ChunkStackNode& top = m_stack.back();
        const u32 pos = m_adapter->GetPos();
        const u32 end = top.dataPos + top.header.size; // within the stream: checked on entering
        return pos >= top.dataPos && pos < end ? end - pos : 0;
    }

    // Contents, through the held adapter.
    bool WriteString(const std::string& text) { return m_adapter->WriteString(text.c_str()); }
    u32 ReadString(std::string& text) { return m_adapter->ReadStdString(text); }
    u32 Read32(u32& value)
    {
        value = 0;
        return m_adapter->Read(&value, 1);
    }
    u32 Write32(u32 value) { return m_adapter->Write(&value, 1); }
    template <class T> u32 Read(T* dest, u32 count) { return m_adapter->Read(dest, count); }
    template <class T> u32 Write(const T* src, u32 count) { return m_adapter->Write(src, count); }

private:
    // The common case in one pass over the stream's window: the next chunk is the one asked for,
    // nameless and wholly inside its folder and the stream. Entered and returned; null leaves the
    // stream untouched for the general path.
    [[gnu::always_inline]] ChunkStackNode* EnterNameless(u32 type, u32 id, u32 maxVersion)
    {
        if (!m_fastStream || m_peeked)
            return nullptr;
        const u8* p = m_fastStream->PeekBuffered(ChunkHeaderSize);
        if (!p || m_stack.size() >= m_stack.capacity())
            return nullptr;
        u32 words[5];
        __builtin_memcpy(words, p, sizeof words);
        if (words[0] != __builtin_bswap32(type) || words[1] != __builtin_bswap32(id) ||
            words[2] > maxVersion || words[4] != 0)
            return nullptr;
        const u32 start = m_fastStream->GetPosBuffered();
        u64 limit = m_streamSize;
        if (!m_stack.empty())
        {
            const ChunkStackNode& parent = m_stack.back();
            if (parent.header.type != TypeFolder)
                return nullptr;
            const u64 parentEnd = u64(parent.dataPos) + parent.header.size;
            limit = parentEnd < limit ? parentEnd : limit;
        }
        if (u64(start) + ChunkHeaderSize + words[3] > limit)
            return nullptr;
        m_fastStream->SkipBuffered(ChunkHeaderSize);
        ChunkStackNode& node = m_stack.emplace_back();
        node.header = {type, id, words[2], words[3], 0};
        node.chunkStart = start;
        node.dataPos = start + ChunkHeaderSize;
        return &node;
    }
    void PopChunkSlow();
    void PushChunk(u32 type, u32 id, u32 version, const char* name);
    void CloseWrite();
    void CloseRead();
    ChunkInfo OpenChunk(u32 type, u32 id, u32 maxVersion);
    ChunkStackNode& EnterNext();
    void WriteHeader(const ChunkHeader& header);
    static ChunkInfo MakeInfo(const ChunkStackNode& node)
    {
        const u32 kind = node.header.type == TypeFolder ? Kind_Folder : Kind_Data;
        return ChunkInfo(kind, node.header.id, node.header.version, node.header.size, node.name);
    }

    u32 m_mode = ByteStream::Mode_None;
    StlExSmallVector<ChunkStackNode, 10> m_stack;
    u8 m_peeked = 0;
    u32 m_lastWriteEnd = 0;
    ByteStreamAdapter* m_adapter;
    // The adapter's stream when reading without converter: the inline paths use it directly.
    ByteStream* m_fastStream = nullptr;
    u32 m_streamSize = 0;
};
