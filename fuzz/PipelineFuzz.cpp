// pipeline.ini of any content, loaded as every command loads it, and each project's folders of
// every kind a mapper maps put behind their alias, with its parents and alone: loading refuses
// the file or every mapping is made and removed again. Mapped read-only, so that no folder is made.
#include "FuzzAssert.h"
#include "filesystem/FilePath.h"
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
// A private folder of its own for the file, made once for the run.
const std::string& Folder()
{
    static const std::string folder = []
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_pipeline.XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        return pattern;
    }();
    return folder;
}

// The file and its folder go when the run ends.
void RemoveFolder()
{
    unlink((Folder() + "/pipeline.ini").c_str());
    rmdir(Folder().c_str());
}

void WriteIni(const uint8_t* data, size_t size)
{
    const std::string name = Folder() + "/pipeline.ini";
    // Once the folder's name is made, so that it is removed before the name goes.
    static const bool removed = std::atexit(&RemoveFolder) == 0;
    (void)removed;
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
    // Every kind a command maps: AttrLoc, kept as written and mapped by nothing, is no folder.
    constexpr Pipeline::FolderKind kKinds[] = {
        Pipeline::DataSource, Pipeline::DataSourceShared, Pipeline::DataIntermediate, Pipeline::DataGeneric,
        Pipeline::DataFinal,  Pipeline::LocaleFolder,     Pipeline::DataPreview};
    for (u32 i = 0; i < pipeline.ProjectCount() && i < 16; ++i)
    {
        const char* name = pipeline.GetProjectName(i);
        for (const Pipeline::FolderKind kind : kKinds)
            for (const bool alone : {false, true})
            {
                Pipeline::Mapper mapper = pipeline.CreateMapper(name, kind, alone);
                mapper.Map(nullptr, true);
                mapper.Unmap();
            }
        Pipeline::Mapper mapped = pipeline.CreateMapper(name, Pipeline::DataFinal, false);
        mapped.Map(nullptr, true);
        (void)mapped.HasAncestor(name);
    }
    Pipeline::Shutdown();
    return 0;
}
