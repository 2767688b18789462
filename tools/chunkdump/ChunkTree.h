#pragma once
// The chunk tree of a chunky file, read by entering every folder so that a fault anywhere in the
// file is found, and its two printed forms.
#include "filesystem/ByteStream.h"

#include <functional>
#include <string>
#include <vector>

namespace ChunkDump
{
// One chunk, in file order; children follow their folder with a depth one greater.
struct Entry
{
    u32 kind; // Chunky::Kind_Folder or Chunky::Kind_Data
    u32 id;
    u32 version;
    u32 size;
    std::string name;
    u32 offset; // of the chunk's header
    u32 depth;
};

// Calls visit for every chunk in file order, holding none of them. Throws Chunky::Exception (or
// ByteStream::Exception) for a malformed file.
void Walk(ByteStream& stream, const std::function<void(const Entry&)>& visit);
// Every chunk at once, for small files.
std::vector<Entry> ReadTree(ByteStream& stream);

// Levels of indentation in the text form.
constexpr u32 MaxIndent = 32;

// One line per chunk, indented two blanks per level up to MaxIndent levels, deeper lines beginning
// with "[depth N] ": kind, id, version, size and name.
std::string FormatText(const std::vector<Entry>& tree);
// An array of {"kind", "id", "version", "size", "name", "offset", "children"} objects, the
// children (folders only) in the same form.
std::string FormatJson(const std::vector<Entry>& tree);

// The same forms a chunk at a time, appended to a string that the caller may empty between calls.
class TextFormatter
{
public:
    explicit TextFormatter(std::string& out) : m_out(out) {}
    void Add(const Entry& e);

private:
    std::string& m_out;
};

class JsonFormatter
{
public:
    explicit JsonFormatter(std::string& out) : m_out(out) {}
    void Add(const Entry& e);
    void Finish();

private:
    void Emit(u32 nextDepth, bool more);

    std::string& m_out;
    Entry m_last{};
    bool m_pending = false;
};
} // namespace ChunkDump
