#include "commands/Animerge.h"

#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "commands/SharedShaderExport.h"
#include "core/Resource.h"
#include "core/Warehouse.h"
#include "exporter/DODOvozud.h"
#include "exporter/SharedTexture.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "max/MaxScript.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const kUsage = "Ani-merge : usage 'Ani-merge <merge file> <model file> <anim file(s)>* '\n";

// The generic-loading switch as it was before the merge, put back on every way out.
class GenericSwitchScope
{
public:
    GenericSwitchScope() : m_before(RenderModelLoadGeneric::IsActive())
    {
        RenderModelLoadGeneric::SetActive(true);
    }
    ~GenericSwitchScope() { RenderModelLoadGeneric::SetActive(m_before); }
    GenericSwitchScope(const GenericSwitchScope&) = delete;
    GenericSwitchScope& operator=(const GenericSwitchScope&) = delete;

private:
    bool m_before;
};

RenderModel* LoadModel(const std::string& modelPath)
{
    char frame[Inv::NAME_BUFFER_SIZE];
    InvTypeNameTranslate(frame, modelPath.c_str(), true, true);
    Inv::Warehouse::Instance()->PushFrame(frame);
    struct Pop
    {
        ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
    } pop;
    return RenderModelLoadInterm::Load(modelPath.c_str());
}

// The bones the first animation of an intermediate file has tracks for, as its chunk headers name
// them. Bad data throws.
std::vector<std::string> TrackedBones(const std::string& path)
{
    std::vector<std::string> bones;
    ByteStreamPtr stream = FilePath::OpenStream(path.c_str(), ByteStream::Mode_Read);
    if (!stream)
        return bones;
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    chunky.OpenFolderChunk('VSGM', 1);
    if (!chunky.FindNextChunk(Chunky::Kind_Folder, 'ANIM'))
        return bones;
    chunky.OpenFolderChunk('ANIM', 1);
    if (!chunky.FindNextChunk(Chunky::Kind_Folder, 'DATA'))
        return bones;
    chunky.OpenFolderChunk('DATA', 1);
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (child.GetKind() == Chunky::Kind_Data && child.GetID() == 'BANM')
            bones.emplace_back(child.GetName());
        chunky.PopChunk();
    }
    return bones;
}

// Up to ten names, quoted, then how many more.
std::string NameList(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < 10; ++i)
        text += (i ? ", '" : "'") + names[i] + "'";
    if (names.size() > 10)
        text += " and " + std::to_string(names.size() - 10) + " more";
    return text;
}

// An animation of another skeleton would merge as tracks without keys: the bones that do not match
// are named, and false returned. An animation that tracks no bone at all fits any model.
bool AnimatesTheSkeleton(const RenderModel& model, const std::string& animFile, const std::string& animPath)
{
    std::vector<std::string> tracked;
    try
    {
        tracked = TrackedBones(animPath);
    }
    catch (const std::exception& e)
    {
        mprintf("Merge: '%s': %s\n", animFile.c_str(), e.what());
        return false;
    }
    const Skeleton* skeleton = model.GetSkeleton();
    if (tracked.empty() || !skeleton)
        return true;
    std::vector<std::string> unknown, untracked;
    for (const std::string& bone : tracked)
        if (skeleton->FindBone(ra::MakeName(bone.c_str())) == Bone::InvalidIndex)
            unknown.push_back(bone);
    for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
    {
        const char* name = ra::GetNameString(skeleton->GetBone(b).GetName());
        if (name && std::find(tracked.begin(), tracked.end(), name) == tracked.end())
            untracked.emplace_back(name);
    }
    if (unknown.empty() && untracked.empty())
        return true;
    std::string text = "Merge: '" + animFile + "' animates another skeleton:";
    if (!unknown.empty())
        text += " the model has no bone " + NameList(unknown) + (untracked.empty() ? "" : ";");
    if (!untracked.empty())
        text += " it has no track for the model's bone " + NameList(untracked);
    mprintf("%s!\n", text.c_str());
    return false;
}

std::vector<std::string> AnimationFiles(Value** args, int count)
{
    std::vector<std::string> files;
    if (is_array(args[2]))
    {
        Array* array = static_cast<Array*>(args[2]);
        for (int i = 0; i < array->size(); ++i)
            files.emplace_back(array->get(i)->to_string());
        return files;
    }
    for (int i = 2; i < count; ++i)
        files.emplace_back(args[i]->to_string());
    return files;
}
} // namespace

void MarkSharedShaders(RenderModel& model)
{
    ra::MeshGroup* group = model.GetMeshGroup();
    if (!group)
        return;
    for (u32 i = 0; i < group->GetShaderCount(); ++i)
    {
        Shader* shader = group->GetShader(i).Get();
        if (shader)
            shader->SetShared(IsSharedTexture(ra::GetNameString(shader->GetName())));
    }
}

bool RunAnimerge(Value** args, int count, bool exportModel, bool exportTextures)
{
    if (count < 3 || !args)
    {
        mputs(kUsage);
        return false;
    }
    // Read every argument first, so that a wrong one changes nothing.
    const std::string mergeFile = args[0]->to_string();
    const std::string modelFile = args[1]->to_string();
    const std::vector<std::string> animFiles = AnimationFiles(args, count);

    GenericSwitchScope generic;
    std::unique_ptr<RenderModel> model(LoadModel("TOOL:" + modelFile));
    if (!model)
    {
        mprintf("Merge: Unable to load file '%s'!\n", modelFile.c_str());
        return false;
    }
    const bool hasSkeleton = model->GetSkeleton() != nullptr;
    MarkSharedShaders(*model);

    if (exportModel)
        for (const std::string& anim : animFiles)
            if (!RenderModelLoadInterm::LoadAnims(*model, ("TOOL:" + anim).c_str()) ||
                !AnimatesTheSkeleton(*model, anim, "TOOL:" + anim))
            {
                if (!hasSkeleton)
                    mputs("Merge: Trying to merge animations but ref model doesn't have a skeleton");
                mputs("Merge: Unable to build the intermediate model (Data Intermediate)!\n");
                return false;
            }

    CreatePathForFile(mergeFile.c_str());
    const std::string mergePath = "TOOL:" + mergeFile;
    char name[MAXPATH + 1] = "";
    FilePathUtil::SplitPath(mergePath.c_str(), nullptr, nullptr, name, nullptr);
    model->SetName(name);

    if (exportModel && !RenderModelLoadGeneric::Save(mergePath.c_str(), *model))
    {
        mprintf(
            "Merge: Unable to save the model '%s'\n.  Please make sure no one else has it checked-out in P4 "
            "(Data Generic / Data Final)!\n",
            model->GetName());
        return false;
    }
    if (exportTextures && !ExportSharedShaders(mergePath.c_str(), *model))
        return false;
    return true;
}
