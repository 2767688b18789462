#include "pipeline/SourceFilename.h"

#include "core/Debug.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace
{
bool Convert(char* out, const char* source, Pipeline::FolderKind kind, bool dataAlias)
{
    if (!dbVerify(out) || !dbVerify(source))
        return false;
    out[0] = '\0';
    // Projects are found by the absolute form of the name, but the target is made from its text:
    // only a full name has the project's folder at its start.
    if (!std::filesystem::path(source).is_absolute())
    {
        dbWarningf("PIPELINE -- '%s' is not a full file name; no target name is made from it", source);
        return false;
    }
    if (Pipeline::Initialise(source) != 0)
        return false;
    const Pipeline& pipeline = Pipeline::Instance();
    std::string result;
    if (const char* project = pipeline.FindProject(source, Pipeline::DataSource))
    {
        const char* sourceFolder = pipeline.GetProjectFolder(project, Pipeline::DataSource);
        const char* targetFolder = pipeline.GetProjectFolder(project, kind);
        if (sourceFolder && targetFolder && std::strlen(source) >= std::strlen(sourceFolder))
            result = std::string(dataAlias ? "DATA:" : targetFolder) + (source + std::strlen(sourceFolder));
    }
    Pipeline::Shutdown();
    // A name that does not fit the caller's buffer fails rather than being cut.
    if (result.empty() || result.size() >= 260)
        return false;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
}
} // namespace

bool ConvertSourceFilename(char* out, const char* sourceFileName, Pipeline::FolderKind kind)
{
    return Convert(out, sourceFileName, kind, false);
}

bool ConvertSourceFilenameToData(char* out, const char* sourceFileName)
{
    return Convert(out, sourceFileName, Pipeline::DataFinal, true);
}
