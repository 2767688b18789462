// Any bytes given to the chunky reader end in a tree or a Chunky::Exception: no crash, no hang,
// no read outside the file and no assertion.
#include "ChunkTree.h"

#include "FuzzAssert.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"

#include <cstdlib>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size > 0xFFFFFFFFu)
        return 0;
    static u8 s_empty;
    RamStream stream;
    stream.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false, ByteStream::Mode_Read);
    try
    {
        std::vector<ChunkDump::Entry> tree = ChunkDump::ReadTree(stream);
        ChunkDump::FormatText(tree);
        ChunkDump::FormatJson(tree);
    }
    catch (const Chunky::Exception&)
    {
    }
    catch (const ByteStream::Exception&)
    {
    }
    catch (const std::bad_alloc&)
    {
        // A refused allocation is a read failure like any other; the tool reports it.
    }
    return 0;
}
