/*
 * Writes the shared shaders of a merged model into the generic folder of the project that owns the
 * merge path, and burns each one. ExportSharedShaders looks the project up once, walks the mesh
 * group and hands each distinct shared shader first to TeamPatternExport and then to
 * ExportSharedShader. Every shader file passes the same steps in order: refusal check, open in the
 * changelist, folder, save, burn. Failures found here leave as runtime errors, so a merge stops at
 * the first one.
 */
#include "commands/SharedShaderExport.h"

#include "commands/MergeChangelist.h"
#include "commands/TeamPatternExport.h"
#include "commands/ToolEnvironments.h"

#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/NameShown.h"
#include "core/StlExString.h"
#include "exporter/DODOvozud.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "model/Shader.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "pipeline/Pipeline.h"

#include <set>
#include <stdexcept>
#include <string>

namespace
{
const char* const kExportAlias = "SHAREDEXPORT";

// The format with the name shown escaped.
std::string Format(const char* format, const std::string& text)
{
    return StlExString::FormatShown(format, text.c_str());
}

std::string GenericFolder(const char* project)
{
    const char* folder = Pipeline::Instance().GetProjectFolder(project, Pipeline::DataGeneric);
    return folder ? folder : "";
}
} // namespace

// The first five characters are cut off without being looked at, so the caller must supply the
// alias: "TOOL:/gen/tank.sgm" becomes "/gen/tank.sgm".
std::string SharedShaderProject(const char* mergePath)
{
    // "TOOL:" names the plain file that follows it.
    const std::string plain = std::string(mergePath).substr(5);
    // With no pipeline loaded the lookup counts as not found and ends in the same error, only
    // without the folder description.
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    const char* project = pipeline ? pipeline->FindProject(plain.c_str(), Pipeline::DataGeneric) : nullptr;
    if (!project)
        throw std::runtime_error(Format("Merge: '%s' is not in the generic folder of any project!", plain) +
                                 (pipeline ? pipeline->DescribeFolders(Pipeline::DataGeneric, plain) : "") +
                                 "\n");
    RefuseMergeWrite(project, plain);
    return project;
}

void RefuseMergeWrite(const char* project, const std::string& file)
{
    const std::string refused = Pipeline::Instance().RefusedWrite(file, project, Pipeline::DataGeneric);
    if (!refused.empty())
        throw std::runtime_error("Merge: " + NameWithEscapes(refused) + "!\n");
}

bool ExportSharedShaders(const char* mergePath, RenderModel& model)
{
    const std::string projectName = SharedShaderProject(mergePath);

    ra::MeshGroup* group = model.GetMeshGroup();
    if (!group)
        return true;
    // Several slots of a group can hold the same shader. The set lets the first through and skips
    // repeats, so one file is not opened and burned twice.
    std::set<Shader*> handled;
    for (u32 i = 0; i < group->GetShaderCount(); ++i)
    {
        Shader* shader = group->GetShader(i).Get();
        if (!shader || !handled.insert(shader).second || !shader->IsShared())
            continue;
        if (!TeamPatternExport(projectName.c_str(), ra::GetNameString(shader->GetName())) ||
            !ExportSharedShader(projectName.c_str(), *shader))
            return false;
    }
    return true;
}

bool ExportSharedShader(const char* project, Shader& shader)
{
    const std::string file = GenericFolder(project) + "/" + ra::GetNameString(shader.GetName()) +
                             ShaderLoadGeneric::GetExtension();
    RefuseMergeWrite(project, file);
    s32 changelist = 0;
    if (!MergeOpenForEdit(changelist, file.c_str()))
        throw std::runtime_error(OpenFailure("shared texture", file));
    // A failed save says why with the system's reason from here on.
    OSFile::SetLastError(0);
    CreatePathForFile(file.c_str());
    // The shader writer takes names under an alias only: one over the generic folder for the save.
    FilePathHD* source =
        FilePathHD::Create(Pipeline::SystemFolder(GenericFolder(project)).c_str(), ByteStream::Mode_Both);
    // Until AddAlias succeeds the source belongs to this function, which must delete it. Deleting
    // null does no harm when Create gave none.
    const bool aliased = source && FilePath::AddAlias(kExportAlias, "HD", 99, source);
    if (!aliased)
        delete source;
    // Has to come before the save, because it looks at whether a file already stands at this name.
    MergeWritesWhole(file);
    // The file holds the shader itself, not a reference to a shared one.
    shader.SetShared(false);
    const bool saved =
        aliased &&
        ShaderLoadGeneric::Save(
            (std::string(kExportAlias) + ":" + ra::GetNameString(shader.GetName())).c_str(), shader);
    // The flag and the alias are both restored before the result is tested, so the throw below
    // cannot leave the model's shader unshared or the alias behind for the next shader.
    shader.SetShared(true);
    if (aliased)
        FilePath::RemoveAlias(kExportAlias, "HD");
    if (!saved)
        throw std::runtime_error(Format("Merge: Unable to save shared texture '%s'", file) +
                                 OSFile::GetLastErrorSuffix() + "!\n");
    if (!MergeBurn(file.c_str(), changelist))
        throw std::runtime_error(Format("Merge: Unable to burn shared texture '%s'", file) +
                                 BurnFailureEnd() + "\n");
    return true;
}
