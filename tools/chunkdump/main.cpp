// chunkdump: prints the chunk tree of a chunky file.
#include "ChunkTree.h"

#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/ToolOptions.h"
#include "filesystem/Chunky.h"
#include "filesystem/DiskFileStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

namespace
{
const char* const s_usage = "usage: chunkdump [--json] FILE\n"
                            "Prints the chunk tree of a chunky file, one line per chunk (kind, id, version,\n"
                            "content size, name), or with --json as a JSON array of chunks with their\n"
                            "children. A malformed file is reported on stderr with exit code 1.\n";

// The message is one line; the names in it (the file given, what the reader read) shown escaped.
int Fail(const std::string& message)
{
    fprintf(stderr, "error: %s\n", NameWithEscapes(message).c_str());
    return 1;
}

// Opens the file for reading through a buffered stream; chunky files are at most 4 GB minus one
// byte. What is not a regular file (a pipe, a device, a folder) is refused before it is opened,
// since reading one could block for ever or never end.
ByteStream* Open(const char* path, std::string& error)
{
    // The name measured is the name opened.
    const std::string full = UsableFullName(path, error);
    if (!error.empty())
        return nullptr;
    struct stat info;
    if (stat(full.c_str(), &info) != 0)
    {
        error = std::string("cannot open '") + path + "': " + strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
    {
        error = std::string("'") + path + "' is not a regular file";
        return nullptr;
    }
    if (u64(info.st_size) > 0xFFFFFFFFu)
    {
        error = std::string("'") + path + "' is larger than a chunky file can be";
        return nullptr;
    }
    ByteStream* stream = OpenDiskFileStream(full.c_str(), ByteStream::Mode_Read, true);
    if (!stream)
        error = std::string("cannot open '") + path + "'";
    return stream;
}
} // namespace

int main(int argc, char** argv)
{
    StartTool();
    bool json = false;
    const char* path = nullptr;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (!endOfOptions && IsEndOfOptions(arg))
            endOfOptions = true;
        else if (!endOfOptions && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0))
        {
            fputs(s_usage, stdout);
            return AnswerStatus("chunkdump", 0);
        }
        else if (!endOfOptions && strcmp(arg, "--json") == 0)
            json = true;
        else if (!endOfOptions && arg[0] == '-' && arg[1] != 0)
            return UnknownOption("chunkdump", arg, s_usage);
        else if (path)
            return UsageError("chunkdump", "one file at a time", s_usage);
        else
            path = arg;
    }
    if (!path)
    {
        fputs(s_usage, stderr);
        return 2;
    }

    std::string error;
    ByteStreamPtr stream(Open(path, error));
    if (!stream)
        return Fail(error);
    try
    {
        // Checked whole first, so that a malformed file prints nothing but its error; then printed
        // as it is read a second time, so that no number of chunks is held in memory.
        ChunkDump::Walk(*stream, [](const ChunkDump::Entry&) {});
        if (!stream->Seek(0))
            return Fail(std::string("cannot read '") + path + "' again");
        std::string out;
        ChunkDump::TextFormatter text(out);
        ChunkDump::JsonFormatter tree(out);
        ChunkDump::Walk(*stream,
                        [&](const ChunkDump::Entry& e)
                        {
                            if (json)
                                tree.Add(e);
                            else
                                text.Add(e);
                            if (out.size() >= 64 * 1024)
                            {
                                fwrite(out.data(), 1, out.size(), stdout);
                                out.clear();
                            }
                        });
        if (json)
            tree.Finish();
        fwrite(out.data(), 1, out.size(), stdout);
    }
    // The reader's words say what is wrong, not with which file.
    catch (const Chunky::Exception& e)
    {
        return Fail(std::string("'") + path + "': " + e.what());
    }
    catch (const ByteStream::Exception& e)
    {
        return Fail(std::string("'") + path + "': " + e.what());
    }
    catch (const std::bad_alloc&)
    {
        return Fail("out of memory");
    }
    return AnswerStatus("chunkdump", 0);
}
