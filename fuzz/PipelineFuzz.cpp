// pipeline.ini of any content, loaded as every command loads it, and each project's folders put
// behind their alias as the commands map them, with its parents' and alone: loading refuses the
// file or every mapping is made and removed again. Mapped read-only: no folder is made but the
// harness's own.
#include "FuzzAssert.h"
#include "FuzzFolder.h"
#include "filesystem/FilePath.h"
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// A private folder of its own for the file, made once for the run and gone when it ends.
const std::string& Folder()
{
    return FuzzFolder::Path();
}

// A mapping over a folder that is not there is refused before it reaches the alias table: the
// folders inside the run's own folder are made, as on a tree that is there, and go after each input.
void MakeOwnFolders(const Pipeline::Mapper& mapper)
{
    std::error_code ec;
    for (const Pipeline::Mapper::Mapping& m : mapper.GetMappings())
        if (m.folder.starts_with(Folder() + "/"))
            std::filesystem::create_directories(m.folder, ec);
}

void RemoveOwnFolders()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
        if (entry.path().filename() != "pipeline.ini")
            std::filesystem::remove_all(entry.path(), ec);
}

void WriteIni(const uint8_t* data, size_t size)
{
    const std::string name = Folder() + "/pipeline.ini";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data, size) != ssize_t(size) || close(fd) != 0)
        abort();
}

void Quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    dbSetDebugOutputHook(&Quiet);
    if (size > 1 << 16)
        return 0;
    WriteIni(data, size);
    if (Pipeline::Initialise((Folder() + "/x.max").c_str(), false) != 0)
        return 0;
    const Pipeline& pipeline = Pipeline::Instance();
    // The kinds the commands map: the generic folders with the parents', and the final folders
    // with the extra ones, alone and with the parents'.
    for (u32 i = 0; i < pipeline.ProjectCount() && i < 16; ++i)
    {
        const char* name = pipeline.GetProjectName(i);
        for (const Pipeline::FolderKind kind : {Pipeline::DataGeneric, Pipeline::DataFinal})
            for (const bool alone : {false, true})
            {
                Pipeline::Mapper mapper = pipeline.CreateMapper(name, kind, alone);
                MakeOwnFolders(mapper);
                mapper.Map(nullptr, true);
                (void)mapper.HasAncestor(name);
            }
    }
    Pipeline::Shutdown();
    RemoveOwnFolders();
    return 0;
}
