#include "ChunkTree.h"

#include "filesystem/Chunky.h"

#include <algorithm>
#include <cstdio>

namespace ChunkDump
{
namespace
{
std::string FourCC(u32 id)
{
    return {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
}

void AppendHex(std::string& out, const char* prefix, unsigned char c)
{
    char text[8];
    snprintf(text, sizeof text, "%s%02x", prefix, c);
    out += text;
}

// Printable ASCII stays; quotes, backslashes and every other byte are escaped.
std::string EscapeText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            (out += '\\') += char(c);
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
            AppendHex(out, "\\x", c);
    }
    return out;
}

// JSON strings in ASCII; bytes above 0x7E stand for the code points of the same value.
std::string EscapeJson(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c < 0x7F)
                out += char(c);
            else
                AppendHex(out, "\\u00", c);
        }
    }
    return out + "\"";
}

const char* KindName(u32 kind)
{
    return kind == Chunky::Kind_Folder ? "FOLD" : "DATA";
}
} // namespace

std::vector<Entry> ReadTree(ByteStream& stream)
{
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    std::vector<Entry> tree;
    u32 depth = 0;
    Chunky::ChunkInfo info;
    // Iterative, so that no nesting depth in a file can exhaust the call stack.
    for (;;)
    {
        if (chunky.PeekNextChunk(info))
        {
            tree.push_back({info.GetKind(), info.GetID(), info.GetVersion(), info.GetSize(), info.GetName(),
                            chunky.GetChunkStart(), depth});
            if (info.GetKind() == Chunky::Kind_Folder)
            {
                chunky.OpenFolderChunk(info.GetID(), 0xFFFFFFFFu);
                ++depth;
            }
        }
        else if (depth != 0)
        {
            chunky.PopChunk();
            --depth;
        }
        else
        {
            return tree;
        }
    }
}

std::string FormatText(const std::vector<Entry>& tree)
{
    std::string out;
    for (const Entry& e : tree)
    {
        // Indentation stops at MaxIndent levels, so that the text grows with the number of chunks
        // alone; deeper lines name their depth instead.
        out.append(size_t(std::min(e.depth, MaxIndent)) * 2, ' ');
        if (e.depth > MaxIndent)
            out += "[depth " + std::to_string(e.depth) + "] ";
        char numbers[64];
        snprintf(numbers, sizeof numbers, " version %u size %u ", e.version, e.size);
        out += KindName(e.kind);
        out += ' ';
        out += EscapeText(FourCC(e.id));
        out += numbers;
        out += '"' + EscapeText(e.name) + "\"\n";
    }
    return out;
}

std::string FormatJson(const std::vector<Entry>& tree)
{
    std::string out = "[";
    for (size_t i = 0; i < tree.size(); ++i)
    {
        const Entry& e = tree[i];
        const u32 nextDepth = i + 1 < tree.size() ? tree[i + 1].depth : 0;
        char numbers[96];
        out += "{\"kind\":\"";
        out += KindName(e.kind);
        out += "\",\"id\":" + EscapeJson(FourCC(e.id));
        snprintf(numbers, sizeof numbers, ",\"version\":%u,\"size\":%u,\"name\":", e.version, e.size);
        out += numbers;
        out += EscapeJson(e.name);
        snprintf(numbers, sizeof numbers, ",\"offset\":%u", e.offset);
        out += numbers;
        if (e.kind == Chunky::Kind_Folder)
        {
            out += ",\"children\":[";
            if (nextDepth == e.depth + 1)
                continue; // its children follow
            out += ']';
        }
        out += '}';
        for (u32 d = e.depth; d > nextDepth; --d)
            out += "]}";
        if (i + 1 < tree.size())
            out += ',';
    }
    return out + "]\n";
}
} // namespace ChunkDump
