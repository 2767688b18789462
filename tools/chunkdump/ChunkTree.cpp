#include "ChunkTree.h"

#include "core/NameShown.h"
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

// Appends the text with a backslash before each quote and backslash, so that the quoted name reads
// back whole, and the rest shown as every name is (AppendNameShown), its controls and bytes of no
// character escaped. Through a buffer of its own: a file of millions of chunks allocates nothing a
// chunk.
void AppendEscaped(std::string& out, const std::string& text)
{
    char part[256];
    for (size_t at = 0; at < text.size();)
    {
        // A quote or a backslash is never part of a longer character.
        const size_t end = std::min(text.find_first_of("\"\\", at), text.size());
        while (at < end)
        {
            size_t taken = 0;
            out.append(part, AppendNameShown(part, sizeof part, text.data() + at, end - at, &taken));
            at += taken;
        }
        if (at < text.size())
            (out += '\\') += text[at++];
    }
}

// A JSON string (RFC 8259) of the text's characters, which a chunk's name holds in UTF-8: each
// well-formed character as it is, save what NameWithEscapes escapes (controls, DEL, C1 controls, a
// byte-order mark, the bidirectional format characters), written as "\uXXXX" so that the text
// reads back whole yet acts on no terminal. A byte of no well-formed character is written as the
// lone surrogate U+DC00 plus its value ("\udce9" for 0xE9), as "surrogateescape" decoders do: no
// well-formed UTF-8 holds a surrogate, so a reader can tell such a byte from every character and
// get the name's bytes back.
std::string EscapeJson(const std::string& text)
{
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();)
    {
        const ShownPart part = NextShownPart(bytes + at, text.size() - at);
        char escape[8];
        switch (part.kind)
        {
        case ShownPart::Plain:
            if (text[at] == '"' || text[at] == '\\')
                out += '\\';
            out.append(text, at, part.size);
            break;
        case ShownPart::LineEnd:
            out += part.codePoint == '\r' ? "\\r" : part.codePoint == '\n' ? "\\n" : "\\t";
            break;
        case ShownPart::NotUtf8:
            snprintf(escape, sizeof escape, "\\u%04x", unsigned(0xDC00 + part.codePoint));
            out += escape;
            break;
        case ShownPart::Control:
        case ShownPart::Invisible:
            snprintf(escape, sizeof escape, "\\u%04x", unsigned(part.codePoint));
            out += escape;
            break;
        }
        at += part.size;
    }
    return out + "\"";
}

const char* KindName(u32 kind)
{
    return kind == Chunky::Kind_Folder ? "FOLD" : "DATA";
}
} // namespace

void Walk(ByteStream& stream, const std::function<void(const Entry&)>& visit)
{
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    u32 depth = 0;
    Chunky::ChunkInfo info;
    // Iterative, so that no nesting depth in a file can exhaust the call stack; nothing is kept,
    // so that no number of chunks can exhaust memory.
    for (;;)
    {
        if (chunky.PeekNextChunk(info))
        {
            visit({info.GetKind(), info.GetID(), info.GetVersion(), info.GetSize(), info.GetName(),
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
            return;
        }
    }
}

std::vector<Entry> ReadTree(ByteStream& stream)
{
    std::vector<Entry> tree;
    Walk(stream, [&](const Entry& e) { tree.push_back(e); });
    return tree;
}

void TextFormatter::Add(const Entry& e)
{
    // Indentation stops at MaxIndent levels, so that the text grows with the number of chunks
    // alone; deeper lines name their depth instead.
    m_out.append(size_t(std::min(e.depth, MaxIndent)) * 2, ' ');
    if (e.depth > MaxIndent)
        m_out += "[depth " + std::to_string(e.depth) + "] ";
    char numbers[64];
    snprintf(numbers, sizeof numbers, " version %u size %u ", e.version, e.size);
    m_out += KindName(e.kind);
    m_out += ' ';
    AppendEscaped(m_out, FourCC(e.id));
    m_out += numbers;
    m_out += '"';
    AppendEscaped(m_out, e.name);
    m_out += "\"\n";
}

void JsonFormatter::Add(const Entry& e)
{
    if (m_pending)
        Emit(e.depth, true);
    else
        m_out += '[';
    m_last = e;
    m_pending = true;
}

void JsonFormatter::Finish()
{
    if (m_pending)
        Emit(0, false);
    else
        m_out += '[';
    m_out += "]\n";
    m_pending = false;
}

// The held chunk, now that the depth of the one after it (0 at the end) is known.
void JsonFormatter::Emit(u32 nextDepth, bool more)
{
    const Entry& e = m_last;
    char numbers[96];
    m_out += "{\"kind\":\"";
    m_out += KindName(e.kind);
    m_out += "\",\"id\":" + EscapeJson(FourCC(e.id));
    snprintf(numbers, sizeof numbers, ",\"version\":%u,\"size\":%u,\"name\":", e.version, e.size);
    m_out += numbers;
    m_out += EscapeJson(e.name);
    snprintf(numbers, sizeof numbers, ",\"offset\":%u", e.offset);
    m_out += numbers;
    if (e.kind == Chunky::Kind_Folder)
    {
        m_out += ",\"children\":[";
        if (nextDepth == e.depth + 1)
            return; // its children follow
        m_out += ']';
    }
    m_out += '}';
    for (u32 d = e.depth; d > nextDepth; --d)
        m_out += "]}";
    if (more)
        m_out += ',';
}

std::string FormatText(const std::vector<Entry>& tree)
{
    std::string out;
    TextFormatter text(out);
    for (const Entry& e : tree)
        text.Add(e);
    return out;
}

std::string FormatJson(const std::vector<Entry>& tree)
{
    std::string out;
    JsonFormatter json(out);
    for (const Entry& e : tree)
        json.Add(e);
    json.Finish();
    return out;
}
} // namespace ChunkDump
