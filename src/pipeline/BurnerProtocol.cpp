/*
 * Builds and parses the messages exchanged with the burner process as flat byte vectors. Writers
 * begin with Start, which puts the type, and append fields through the Put helpers; readers take
 * the body without its type and, where it has fields to read, walk it with a Cursor in the same
 * order. A change to one side therefore needs the same change on the other and in the fixed body
 * sizes. ReadReply picks the body reader by type for what the burner sends.
 */
#include "pipeline/BurnerProtocol.h"

#include "core/StlExString.h"

#include <cstring>

namespace BurnerProtocol
{
namespace
{
// Shifting out the lowest byte first fixes the byte order whatever the host's: 0x42525355 goes out
// as 55 53 52 42.
void Put32(Bytes& out, u32 value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(u8(value >> (8 * i)));
}

void PutString(Bytes& out, const std::string& text)
{
    Put32(out, u32(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A terminated path buffer: at most PathSize - 1 characters, the rest zero.
void PutPath(Bytes& out, const char* text)
{
    const size_t length = text ? strnlen(text, PathSize - 1) : 0;
    const size_t start = out.size();
    out.resize(start + PathSize, 0);
    // The pointer is taken after the resize, which may move the buffer. A null text has length 0
    // and leaves 260 zero bytes; one of 300 characters is cut to 259.
    if (length)
        memcpy(out.data() + start, text, length);
}

void PutMessages(Bytes& out, const BurnMessageList& messages)
{
    Put32(out, u32(s32(messages.size())));
    for (const BurnMessage& message : messages)
    {
        Put32(out, message.severity);
        PutString(out, message.text);
    }
}

Bytes Start(u32 type)
{
    Bytes out;
    out.reserve(4096);
    Put32(out, type);
    return out;
}

// Reads a body front to back, every read checked against what is left.
class Cursor
{
public:
    // Null data counts as nothing left, so field reads fail instead of touching it.
    Cursor(const u8* data, u32 size) : m_data(data), m_left(data ? size : 0) {}
    bool Read32(u32& value)
    {
        if (m_left < 4)
            return false;
        value = u32(m_data[0]) | u32(m_data[1]) << 8 | u32(m_data[2]) << 16 | u32(m_data[3]) << 24;
        Advance(4);
        return true;
    }
    bool ReadBool(bool& value)
    {
        if (m_left < 1 || m_data[0] > 1)
            return false;
        value = m_data[0] != 0;
        Advance(1);
        return true;
    }
    bool ReadString(std::string& text)
    {
        u32 length = 0;
        // Read32 has already taken its four bytes off m_left, so the length is compared with what
        // follows it.
        if (!Read32(length) || length > m_left)
            return false;
        text.assign(reinterpret_cast<const char*>(m_data), length);
        Advance(length);
        return true;
    }
    // A path buffer, which must hold its terminator.
    bool ReadPath(std::string& text)
    {
        if (m_left < PathSize)
            return false;
        const void* end = memchr(m_data, 0, PathSize);
        if (!end)
            return false;
        text.assign(reinterpret_cast<const char*>(m_data), size_t(static_cast<const u8*>(end) - m_data));
        Advance(PathSize);
        return true;
    }
    bool ReadBytes(u8* out, u32 count)
    {
        if (m_left < count)
            return false;
        memcpy(out, m_data, count);
        Advance(count);
        return true;
    }
    u32 Left() const { return m_left; }

private:
    // Callers check n against m_left first; a larger n would wrap the unsigned count and defeat
    // the later checks.
    void Advance(u32 n)
    {
        m_data += n;
        m_left -= n;
    }
    const u8* m_data;
    u32 m_left;
};

bool ReadMessages(Cursor& cursor, BurnMessageList& messages, std::string& error)
{
    u32 rawCount = 0;
    if (!cursor.Read32(rawCount))
    {
        error = "the message list has no count";
        return false;
    }
    const s32 count = s32(rawCount);
    // Every entry takes at least its severity and its string length.
    if (count < 0 || u32(count) > cursor.Left() / 8)
    {
        StlExString::Format(error, "the message list's count %d does not fit its %u bytes", count,
                            cursor.Left());
        return false;
    }
    BurnMessageList read;
    // The check above bounds this reserve: with 20 bytes left, at most 20 / 8 = 2 entries are
    // accepted, so a huge count cannot claim memory.
    read.reserve(size_t(count));
    for (s32 i = 0; i < count; ++i)
    {
        BurnMessage message;
        if (!cursor.Read32(message.severity) || !cursor.ReadString(message.text))
        {
            StlExString::Format(error, "message %d of the list runs past the end", i);
            return false;
        }
        if (message.severity > MaxSeverity)
        {
            StlExString::Format(error, "message %d has the unknown severity %u", i, message.severity);
            return false;
        }
        read.push_back(std::move(message));
    }
    messages.insert(messages.end(), read.begin(), read.end());
    return true;
}

bool End(const Cursor& cursor, std::string& error)
{
    if (cursor.Left() == 0)
        return true;
    StlExString::Format(error, "%u bytes follow the end of the message", cursor.Left());
    return false;
}
} // namespace

Bytes MakeSetup(const char* pipelineIniPath)
{
    Bytes out = Start(MSG_Setup);
    PutPath(out, pipelineIniPath);
    Put32(out, SetupValue);
    return out;
}

Bytes MakeReady()
{
    Bytes out = Start(MSG_Ready);
    Put32(out, 0);
    return out;
}

Bytes MakeBurnRequest(u32 changelist, const char* folder, const char* pattern, const u8 flags[4])
{
    Bytes out = Start(MSG_BurnRequest);
    Put32(out, changelist);
    PutPath(out, folder);
    PutPath(out, pattern);
    // Null flags are sent as four zero bytes, keeping the body at 4 + 260 + 260 + 4 = 528 bytes,
    // the one size ReadBurnRequest accepts.
    for (int i = 0; i < 4; ++i)
        out.push_back(flags ? flags[i] : 0);
    return out;
}

Bytes MakeFileList(u32 type, u32 changelist, const std::vector<std::string>& files)
{
    Bytes out = Start(type);
    Put32(out, changelist);
    Put32(out, u32(s32(files.size())));
    for (const std::string& file : files)
        PutString(out, file);
    return out;
}

// Packs names greedily in their order. With maxMessage 40 and three 10-character names, each takes
// 4 + 10 bytes after a 12-byte header: two fill the first request to exactly 40, the third goes
// into a second of 26, and an empty 12-byte request closes the list. With no files, the closing
// request is the only one.
bool MakeFileLists(u32 type, u32 changelist, const std::vector<std::string>& files, size_t maxMessage,
                   std::vector<Bytes>& requests, std::string& error)
{
    requests.clear();
    const auto start = [&]
    {
        Bytes request = Start(type);
        Put32(request, changelist);
        Put32(request, 0);
        return request;
    };
    Bytes request = start();
    const size_t header = request.size();
    u32 count = 0;
    for (const std::string& file : files)
    {
        const size_t size = 4 + file.size();
        // Tested against a request of its own, since no split helps a name too long for that. The
        // requests built so far are dropped so that no partial list is sent.
        if (header + size > maxMessage)
        {
            requests.clear();
            StlExString::Format(error, "the file name '%.200s...' (%zu characters) is too long to send",
                                file.c_str(), file.size());
            return false;
        }
        if (request.size() + size > maxMessage)
        {
            requests.push_back(std::move(request));
            request = start();
            count = 0;
        }
        PutString(request, file);
        ++count;
        // The count lies at offset 8, after the type and changelist, and is rewritten after each
        // name, so the request is complete whenever it is pushed.
        for (int i = 0; i < 4; ++i)
            request[8 + i] = u8(count >> (8 * i));
    }
    if (count)
        requests.push_back(std::move(request));
    requests.push_back(start());
    return true;
}

Bytes MakeMessageList(u32 type, const BurnMessageList& messages)
{
    Bytes out = Start(type);
    PutMessages(out, messages);
    return out;
}

Bytes MakeResult(u32 result, bool success, const BurnMessageList& messages)
{
    Bytes out = Start(MSG_Result);
    Put32(out, result);
    out.push_back(success ? 1 : 0);
    PutMessages(out, messages);
    return out;
}

bool ReadSetup(const u8* body, u32 size, std::string& iniPath, u32& value, std::string& error)
{
    Cursor cursor(body, size);
    if (size != SetupBodySize || !cursor.ReadPath(iniPath) || !cursor.Read32(value))
    {
        StlExString::Format(error, "a setup message of %u bytes is malformed", size);
        return false;
    }
    return true;
}

bool ReadReady(const u8*, u32 size, std::string& error)
{
    if (size == ReadyBodySize)
        return true;
    StlExString::Format(error, "a ready message of %u bytes (expected %u)", size, ReadyBodySize);
    return false;
}

bool ReadBurnRequest(const u8* body, u32 size, BurnRequest& request, std::string& error)
{
    Cursor cursor(body, size);
    // The exact size is tested first. A path without its terminator still fails, and request may
    // then be partly filled.
    if (size != BurnRequestBodySize || !cursor.Read32(request.changelist) ||
        !cursor.ReadPath(request.folder) || !cursor.ReadPath(request.pattern) ||
        !cursor.ReadBytes(request.flags, 4))
    {
        StlExString::Format(error, "a burn request of %u bytes is malformed", size);
        return false;
    }
    return true;
}

bool ReadFileList(const u8* body, u32 size, u32& changelist, std::vector<std::string>& files,
                  std::string& error)
{
    Cursor cursor(body, size);
    u32 rawCount = 0;
    if (!cursor.Read32(changelist) || !cursor.Read32(rawCount))
    {
        error = "a file list without its changelist and count";
        return false;
    }
    const s32 count = s32(rawCount);
    // A name takes at least its 4-byte length, which bounds the count. Zero is valid:
    // MakeFileLists ends a list that way.
    if (count < 0 || u32(count) > cursor.Left() / 4)
    {
        StlExString::Format(error, "the file count %d does not fit its %u bytes", count, cursor.Left());
        return false;
    }
    // From here on a failure leaves the names read so far in files, so callers must go by the
    // return value.
    files.clear();
    for (s32 i = 0; i < count; ++i)
    {
        std::string file;
        if (!cursor.ReadString(file))
        {
            StlExString::Format(error, "file name %d runs past the end", i);
            return false;
        }
        files.push_back(std::move(file));
    }
    return End(cursor, error);
}

bool ReadMessageList(const u8* body, u32 size, BurnMessageList& messages, std::string& error)
{
    Cursor cursor(body, size);
    // Read into a local list first, because trailing bytes are found only after the messages
    // parse; a refused body then leaves messages as it was.
    BurnMessageList read;
    if (!ReadMessages(cursor, read, error) || !End(cursor, error))
        return false;
    messages.insert(messages.end(), read.begin(), read.end());
    return true;
}

bool ReadResult(const u8* body, u32 size, u32& result, bool& success, BurnMessageList& messages,
                std::string& error)
{
    Cursor cursor(body, size);
    u32 value = 0;
    bool flag = false;
    if (!cursor.Read32(value) || !cursor.ReadBool(flag))
    {
        error = "a result message without its result and success flag";
        return false;
    }
    BurnMessageList read;
    if (!ReadMessages(cursor, read, error) || !End(cursor, error))
        return false;
    // The outputs are written only once the whole body has passed, so a malformed result leaves
    // them unchanged.
    result = value;
    success = flag;
    messages.insert(messages.end(), read.begin(), read.end());
    return true;
}

bool ReadReply(u32 type, const u8* body, u32 size, Reply& reply, std::string& error)
{
    // Cleared first, so nothing of an earlier reply stays in fields this type does not carry, such
    // as success for a progress message.
    reply = Reply();
    reply.type = type;
    switch (type)
    {
    case MSG_Ready:
        return ReadReady(body, size, error);
    case MSG_Progress:
    case MSG_Error:
        return ReadMessageList(body, size, reply.messages, error);
    case MSG_Result:
        return ReadResult(body, size, reply.result, reply.success, reply.messages, error);
    default:
        // Types that go to the burner, such as MSG_Setup, are refused here as well.
        StlExString::Format(error, "unknown message type 0x%08X", type);
        return false;
    }
}
} // namespace BurnerProtocol
