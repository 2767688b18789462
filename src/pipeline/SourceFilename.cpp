#include "pipeline/SourceFilename.h"

#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/PathLimit.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// The target name, or empty with the reason in why.
std::string Target(const char* source, Pipeline::FolderKind kind, bool dataAlias, std::string& why)
{
    // The project is found, and the target made, from the one form of the name: however the name
    // is spelt, the part after the source folder is the file's place in it.
    // Which of several files the name stands for is not guessed: each would have a target of its own.
    const std::string full = Pipeline::UsableOneFileName(source, why);
    if (!why.empty())
        return std::string();
    // Source names come from a scene or from the host, never relative to this process's working
    // folder.
    if (!std::filesystem::path(source).is_absolute())
    {
        why = "'" + std::string(source) + "' is not a full file name";
        return std::string();
    }
    const int loaded = Pipeline::Initialise(full.c_str());
    if (loaded != 0)
    {
        why = loaded == 1 ? "no pipeline.ini in the folder of '" + full + "' or above it"
                          : Pipeline::GetLoadError();
        return std::string();
    }
    const Pipeline& pipeline = Pipeline::Instance();
    std::string result;
    if (const char* project = pipeline.FindProject(full.c_str(), Pipeline::DataSource))
    {
        const std::string overlap = pipeline.DescribeOverlap(full.c_str(), Pipeline::DataSource);
        if (!overlap.empty())
            dbWarningf("PIPELINE -- %s", overlap.c_str());
        // The place as spelt, whether the name reaches the source folder through a link or not.
        const std::string place = pipeline.PlaceIn(full.c_str(), project, Pipeline::DataSource);
        const std::string target = pipeline.GetProjectFolder(project, kind) + place;
        // A target the tools would refuse to use is refused here, as the length rule says.
        why = NameTooLong(target);
        if (why.empty())
            result = dataAlias ? "DATA:" + place : target;
    }
    else
    {
        // A name that a link takes out of the source folder is said with where it leads.
        const std::string disk = pipeline.LeadsTo(full);
        why = "'" + full + (disk == full ? "'" : "' leads to '" + disk + "' on disk, which") +
              " is not in the source folder (DataSource) of any project in '" + pipeline.GetIniPath() + "'";
    }
    Pipeline::Shutdown();
    return result;
}

bool Convert(char* out, const char* source, Pipeline::FolderKind kind, bool dataAlias, std::string* why)
{
    if (why)
        why->clear();
    if (!dbVerify(out) || !dbVerify(source))
        return false;
    out[0] = '\0';
    std::string reason;
    const std::string result = Target(source, kind, dataAlias, reason);
    if (result.empty())
    {
        // A caller that takes the reason says it (one line, its names shown escaped); for the others
        // it is said here, once.
        if (why)
            *why = NameWithEscapes(reason);
        else if (!std::filesystem::path(source).is_absolute())
            dbWarningf("PIPELINE -- %s; no target name is made from it", reason.c_str());
        return false;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
}
} // namespace

bool ConvertSourceFilename(char* out, const char* sourceFileName, Pipeline::FolderKind kind, std::string* why)
{
    return Convert(out, sourceFileName, kind, false, why);
}

bool ConvertSourceFilenameToData(char* out, const char* sourceFileName, std::string* why)
{
    return Convert(out, sourceFileName, Pipeline::DataFinal, true, why);
}
