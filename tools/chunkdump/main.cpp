// chunkdump: prints the chunk tree of a chunky file.
#include "ChunkTree.h"

#include "core/Memory.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const s_usage = "usage: chunkdump [--json] FILE\n"
                            "Prints the chunk tree of a chunky file, one line per chunk (kind, id, version,\n"
                            "content size, name), or with --json as a JSON array of chunks with their\n"
                            "children. A malformed file is reported on stderr with exit code 1.\n";

int Fail(const std::string& message)
{
    fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

// Loads the whole file into a memory stream; chunky files are at most 4 GB minus one byte.
bool Load(const char* path, RamStream& stream, std::string& error)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
    {
        error = std::string("cannot open '") + path + "': " + strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode))
    {
        error = std::string("'") + path + "' is not a file";
        ok = false;
    }
    if (ok && u64(info.st_size) > 0xFFFFFFFFu)
    {
        error = std::string("'") + path + "' is larger than a chunky file can be";
        ok = false;
    }
    u32 size = ok ? u32(info.st_size) : 0;
    u8* buffer = ok ? static_cast<u8*>(MemAlloc(size ? size : 1, 2)) : nullptr;
    if (ok && !buffer)
    {
        error = "out of memory";
        ok = false;
    }
    for (u32 done = 0; ok && done < size;)
    {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = std::string("cannot read '") + path + "': " + (n < 0 ? strerror(errno) : "file shrank");
            ok = false;
            break;
        }
        done += u32(n);
    }
    close(fd);
    if (!ok)
    {
        MemFree(buffer, 12);
        return false;
    }
    return stream.Attach(buffer, size, true, ByteStream::Mode_Read);
}
} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)
        {
            fputs(s_usage, stdout);
            return 0;
        }
        if (strcmp(arg, "--json") == 0)
            json = true;
        else if (arg[0] == '-' && arg[1] != 0)
        {
            fprintf(stderr, "chunkdump: unknown option '%s'\n%s", arg, s_usage);
            return 2;
        }
        else if (path)
        {
            fprintf(stderr, "chunkdump: one file at a time\n%s", s_usage);
            return 2;
        }
        else
            path = arg;
    }
    if (!path)
    {
        fputs(s_usage, stderr);
        return 2;
    }

    RamStream stream;
    std::string error;
    if (!Load(path, stream, error))
        return Fail(error);
    std::string out;
    try
    {
        std::vector<ChunkDump::Entry> tree = ChunkDump::ReadTree(stream);
        out = json ? ChunkDump::FormatJson(tree) : ChunkDump::FormatText(tree);
    }
    catch (const Chunky::Exception& e)
    {
        return Fail(e.what());
    }
    catch (const ByteStream::Exception& e)
    {
        return Fail(e.what());
    }
    catch (const std::bad_alloc&)
    {
        return Fail("out of memory");
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
