// Any bytes handed over as a host scene by a reading child end in a rebuilt scene or a refusal
// with a reason and an empty scene: no crash, no hang and no read outside the input. A scene that
// is taken is written again and taken again to the same bytes.
#include "FuzzAssert.h"
#include "filesystem/RamStream.h"
#include "max/Interface.h"
#include "max/SceneTransfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The bytes of the host's scene, or none when the writer refuses it.
bool Written(Interface& host, const SceneImport::Report& report, std::string& bytes)
{
    RamStream stream;
    if (!stream.Allocate(4096, ByteStream::Mode_Write) || !SceneTransfer::Write(host, report, stream))
        return false;
    bytes.assign(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    Interface host;
    SceneImport::Report report;
    std::string error;
    if (!SceneTransfer::Read(data, size, host, report, error))
    {
        if (error.empty() || host.GetRootNode()->NumberOfChildren() != 0 || !report.notes.empty())
        {
            std::fprintf(stderr, "a refusal must say why and leave an empty scene\n");
            std::abort();
        }
        return 0;
    }
    std::string once, twice;
    Interface again;
    SceneImport::Report againReport;
    if (!Written(host, report, once) ||
        !SceneTransfer::Read(once.data(), once.size(), again, againReport, error) ||
        !Written(again, againReport, twice) || once != twice)
    {
        std::fprintf(stderr, "a scene that was taken must write and read back to the same bytes: %s\n",
                     error.c_str());
        std::abort();
    }
    return 0;
}
