// chunkdemo: writes a small chunky file, shaped like a model file, for chunkdump to show.
#include "core/NameShown.h"
#include "core/ToolOptions.h"
#include "filesystem/Chunky.h"
#include "filesystem/ChunkyReservedTypes.h"
#include "filesystem/RamStream.h"

#include <cstdio>
#include <string_view>

namespace
{
// Chunks nest by call order: a push opens a chunk inside the one still open, so each push needs
// its own PopChunk.
void WriteSample(Chunky& c)
{
    FileBurnInfo burn;
    burn.m_text = "chunkdemo";
    burn.m_value = 1;
    ChunkyReservedTypes::WriteFileBurnInfo(c, burn);

    c.PushFolderChunk('MODL', 3, "Tank");
    c.PushDataChunk('INFO', 1);
    // Must equal the number of names in the loop below, here 2.
    c.Write32(2); // meshes
    c.PopChunk();
    for (const char* mesh : {"Hull", "Turret"})
    {
        c.PushFolderChunk('MESH', 2, mesh);
        c.PushDataChunk('VERT', 1);
        // Nine floats make three xyz points, one triangle, which the indices 0, 1, 2 below pick
        // out.
        const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        c.Write(vertices, 9);
        c.PopChunk();
        c.PushDataChunk('INDX', 1);
        const u16 indices[3] = {0, 1, 2};
        c.Write(indices, 3);
        c.PopChunk();
        c.PopChunk();
    }
    // Pushed without a name and popped at once, giving a folder with no children.
    c.PushFolderChunk('SKEL', 1);
    c.PopChunk();
    c.PopChunk();
}
} // namespace

int main(int argc, char** argv)
{
    StartTool();
    const char* const usage = "usage: chunkdemo OUT\nWrites a small sample chunky file to OUT.\n";
    if (argc == 2 && argv[1] == std::string_view("--help"))
    {
        fputs(usage, stdout);
        return AnswerStatus("chunkdemo", 0);
    }
    // A leading dash is refused so that a mistyped option does not become an output file name.
    if (argc != 2 || argv[1][0] == '-')
    {
        fputs(usage, stderr);
        return 2;
    }
    // The sample is built in memory first, so a Chunky exception returns before fopen can truncate
    // an existing file.
    RamStream stream;
    stream.Allocate(1024, ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&stream);
    try
    {
        Chunky chunky(adapter);
        WriteSample(chunky);
    }
    catch (const Chunky::Exception& e)
    {
        fprintf(stderr, "error: %s\n", NameWithEscapes(e.what()).c_str());
        return 1;
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f)
    {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(stream.GetBuffer(), 1, stream.GetSize(), f) == stream.GetSize();
    // fclose flushes buffered bytes and can fail after a full fwrite; it stands left of && so the
    // file is closed even when ok is already false.
    ok = fclose(f) == 0 && ok;
    if (!ok)
    {
        fprintf(stderr, "error: cannot write '%s'\n", NameWithEscapes(argv[1]).c_str());
        return 1;
    }
    return 0;
}
