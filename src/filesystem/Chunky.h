#pragma once
// Reader and writer of chunky files: a 24-byte file header, then a tree of folder chunks (which
// hold chunks) and data chunks (which hold bytes), each with a four-character id, a version and
// an optional name. Chunk contents are read and written directly through the held adapter.
#include "core/Debug.h"
#include "core/StlExSmallVector.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/CodedException.h"
#include "filesystem/RefCountString.h"

#include <new>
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
        // A failure of the system: the message with the system's reason (an errno value) after it
        // when there is one, "Unable to open file! (Too many open files)".
        static Exception OfSystem(const char* message, u32 code, int error);
        // Error_NoStream for a stream that did not open just now, with the reason the system gave
        // (OSFile::GetLastError).
        static Exception NoStream();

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
        if (m_fastStream && m_fastStream->GetPosInWindow() == m_end && !m_stack.empty()) [[likely]]
        {
            PopNode();
            return;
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
        if (m_stack.empty() || m_peeked) [[unlikely]]
            return BytesLeftOutsideChunk();
        return BytesLeftInTop();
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
    friend class ChunkReader; // reads the window of m_fastStream

    // An entered (or peeked) chunk: plain words, so that entering and leaving copy nothing more.
    // A chunk's name is kept only while it is reported (m_name).
    struct ChunkStackNode
    {
        // Built in place, field by field: a node copied in from a temporary is written twice.
        ChunkStackNode(const ChunkHeader& header_, u32 dataPos_, u32 outerLimit_, u32 outerEnd_)
            : header(header_), dataPos(dataPos_), outerLimit(outerLimit_), outerEnd(outerEnd_)
        {
        }
        ChunkStackNode(u32 type, u32 id, u32 version, u32 size, u32 dataPos_, u32 outerLimit_, u32 outerEnd_)
            : header{type, id, version, size, 0}, dataPos(dataPos_), outerLimit(outerLimit_),
              outerEnd(outerEnd_)
        {
        }

        ChunkHeader header;
        u32 dataPos; // the header starts ChunkHeaderSize + header.nameLength bytes before
        // m_innerLimit and m_end before the chunk was entered, restored when it closes.
        u32 outerLimit;
        u32 outerEnd;
    };

    // The entered chunks, innermost last: a pointer past the top, so that entering and leaving
    // move one pointer. Sixteen levels live inside the object; deeper files grow on the heap.
    class ChunkStack
    {
    public:
        ChunkStack() = default;
        ~ChunkStack();
        ChunkStack(const ChunkStack&) = delete;
        ChunkStack& operator=(const ChunkStack&) = delete;

        bool empty() const { return m_top == m_base; }
        u32 size() const { return u32(m_top - m_base); }
        ChunkStackNode& back()
        {
            dbAssert(!empty());
            return m_top[-1];
        }
        const ChunkStackNode& back() const
        {
            dbAssert(!empty());
            return m_top[-1];
        }
        template <class... Args> ChunkStackNode& emplace_back(Args... args)
        {
            if (m_top == m_limit) [[unlikely]]
                Grow();
            return *new (m_top++) ChunkStackNode(args...);
        }
        bool full() const { return m_top == m_limit; }
        // emplace_back on a stack that is not full.
        template <class... Args> ChunkStackNode& PushInRoom(Args... args)
        {
            return *new (m_top++) ChunkStackNode(args...);
        }
        void pop_back() { --m_top; } // callers pop only what they entered
        // back() of a stack the caller knows is not empty.
        ChunkStackNode& top() { return m_top[-1]; }
        const ChunkStackNode& top() const { return m_top[-1]; }

    private:
        static constexpr u32 InlineCount = 16;
        void Grow();

        alignas(ChunkStackNode) unsigned char m_inline[InlineCount * sizeof(ChunkStackNode)];
        ChunkStackNode* m_base = reinterpret_cast<ChunkStackNode*>(m_inline);
        ChunkStackNode* m_top = m_base;
        ChunkStackNode* m_limit = m_base + InlineCount;
    };

    // The common case in one pass over the stream's window: the next chunk is the one asked for,
    // nameless and wholly inside its folder and the stream. Entered and returned; null leaves the
    // stream untouched for the general path.
    [[gnu::always_inline]] const ChunkStackNode* EnterNameless(u32 type, u32 id, u32 maxVersion)
    {
        ByteStream* stream = m_fastStream;
        // A full stack grows on the general path, so that nothing here is kept across a call.
        if (!stream || m_stack.full())
            return nullptr;
        if (!stream->WindowHolds(ChunkHeaderSize))
            return nullptr;
        const u8* p = stream->WindowCursor(); // a stream keeps its window while it is read
        u64 tag;
        u32 version, size, nameLength;
        __builtin_memcpy(&tag, p, sizeof tag);
        __builtin_memcpy(&version, p + 8, 4);
        __builtin_memcpy(&size, p + 12, 4);
        __builtin_memcpy(&nameLength, p + 16, 4);
        const u64 wanted = u64(__builtin_bswap32(id)) << 32 | __builtin_bswap32(type);
        if (tag != wanted || version > maxVersion || nameLength != 0)
            return nullptr;
        // m_innerLimit is 0 while a chunk is peeked or a data chunk is innermost: nothing fits.
        const u32 dataPos = stream->GetPosInWindow() + ChunkHeaderSize;
        const u64 end = u64(dataPos) + size;
        if (end > m_innerLimit)
            return nullptr;
        stream->SkipBuffered(ChunkHeaderSize);
        const ChunkStackNode& node =
            m_stack.PushInRoom(type, id, version, size, dataPos, m_innerLimit, m_end);
        m_end = u32(end);
        m_innerLimit = type == TypeFolder ? u32(end) : 0;
        return &node;
    }
    // The bound for chunks entered inside the innermost chunk, once it is no longer peeked.
    void SetInnerLimit();
    void PushNode(const ChunkHeader& header, u32 dataPos)
    {
        m_stack.emplace_back(header, dataPos, m_innerLimit, m_end);
        m_end = dataPos + header.size;
    }
    u32 BytesLeftInTop() const
    {
        const u32 pos = m_fastStream ? m_fastStream->GetPosInWindow() : m_adapter->GetPos();
        // Nonzero when pos lies in [dataPos, m_end), taken as one unsigned comparison. m_end is
        // within the stream, checked on entering.
        const u32 dataPos = m_stack.top().dataPos;
        return pos - dataPos < m_end - dataPos ? m_end - pos : 0;
    }
    // Asked with no chunk entered, or with one only peeked: reported.
    [[gnu::noinline]] u32 BytesLeftOutsideChunk() const;
    void PopNode()
    {
        const ChunkStackNode& top = m_stack.top();
        m_innerLimit = top.outerLimit;
        m_end = top.outerEnd;
        m_peeked = 0;
        m_stack.pop_back();
    }
    void PopChunkSlow();
    void PushChunk(u32 type, u32 id, u32 version, const char* name);
    void CloseWrite();
    void CloseRead();
    ChunkInfo OpenChunk(u32 type, u32 id, u32 maxVersion);
    // Reads the next header and pushes it, or takes the peeked chunk; peek leaves it peeked.
    ChunkStackNode& EnterNext(bool peek);
    void WriteHeader(const ChunkHeader& header);
    ChunkInfo MakeInfo(const ChunkStackNode& node) const
    {
        const u32 kind = node.header.type == TypeFolder ? Kind_Folder : Kind_Data;
        return ChunkInfo(kind, node.header.id, node.header.version, node.header.size, m_name);
    }

    u32 m_mode = ByteStream::Mode_None;
    ChunkStack m_stack;
    u8 m_peeked = 0;
    u32 m_lastWriteEnd = 0;
    ByteStreamAdapter* m_adapter;
    // The adapter's stream when reading it without converter through a read window: the inline
    // paths use the window directly.
    ByteStream* m_fastStream = nullptr;
    u32 m_streamSize = 0;
    // The end that a chunk entered inline must lie within: see EnterNameless.
    u32 m_innerLimit = 0;
    // The end of the innermost chunk's contents (peeked or entered), or of the stream.
    u32 m_end = 0;
    // The name of the chunk the general path entered last, the one it reports.
    RefCountString m_name;
};
