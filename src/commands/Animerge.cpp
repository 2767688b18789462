#include "commands/Animerge.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "commands/SharedShaderExport.h"
#include "core/NameShown.h"
#include "core/Resource.h"
#include "core/Warehouse.h"
#include "exporter/DODOvozud.h"
#include "exporter/SharedTexture.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "model/Anim.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadInterm.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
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

RenderModel* LoadModel(const std::string& modelPath, std::string& why)
{
    char frame[Inv::NAME_BUFFER_SIZE];
    InvTypeNameTranslate(frame, modelPath.c_str(), true, true);
    Inv::Warehouse::Instance()->PushFrame(frame);
    struct Pop
    {
        ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
    } pop;
    return RenderModelLoadInterm::Load(modelPath.c_str(), &why);
}

// What `read` gives of the model folder of an intermediate file, or `none` when the file cannot be
// opened. Bad data throws.
template <class Result, class Read> Result ReadModelFolder(const std::string& path, Result none, Read&& read)
{
    ByteStreamPtr stream = FilePath::OpenStream(path.c_str(), ByteStream::Mode_Read);
    if (!stream)
        return none;
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    chunky.OpenFolderChunk('VSGM', 1);
    return read(chunky);
}

// The bones the first animation of an intermediate file has tracks for, as its chunk headers name
// them. Bad data throws.
std::vector<std::string> TrackedBones(const std::string& path)
{
    return ReadModelFolder(path, std::vector<std::string>(),
                           [](Chunky& chunky)
                           {
                               std::vector<std::string> bones;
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
                           });
}

// Whether an intermediate file holds animations and no meshes: what an export writes to any name
// but a reference model's. False for a file that cannot be read.
bool HoldsAnimationsOnly(const std::string& path)
{
    try
    {
        return ReadModelFolder(path, false,
                               [](Chunky& chunky)
                               {
                                   bool animations = false, meshes = false;
                                   Chunky::ChunkInfo child;
                                   while (chunky.PeekNextChunk(child))
                                   {
                                       animations |= child.GetKind() == Chunky::Kind_Folder &&
                                                     child.GetID() == AnimLoadInterm::AnimChunkID();
                                       meshes |= child.GetID() == MeshLoadGeneric::MeshGroupChunkID();
                                       chunky.PopChunk();
                                   }
                                   return animations && !meshes;
                               });
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Up to ten names, quoted, then how many more.
std::string NameList(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < 10; ++i)
        text += (i ? ", '" : "'") + NameWithEscapes(names[i]) + "'";
    if (names.size() > 10)
        text += " and " + std::to_string(names.size() - 10) + " more";
    return text;
}

// An animation of another skeleton would merge as tracks without keys: why it does not fit,
// naming the bones that do not match, or empty when it fits. An animation that tracks no bone at
// all fits any model.
std::string SkeletonMismatch(const RenderModel& model, const std::string& animPath)
{
    std::vector<std::string> tracked;
    try
    {
        tracked = TrackedBones(animPath);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    const Skeleton* skeleton = model.GetSkeleton();
    if (tracked.empty() || !skeleton)
        return {};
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
        return {};
    std::string text = "it animates another skeleton:";
    if (!unknown.empty())
        text += " the model has no bone " + NameList(unknown) + (untracked.empty() ? "" : ";");
    if (!untracked.empty())
        text += " it has no track for the model's bone " + NameList(untracked);
    return text + "!";
}

u32 AnimCount(RenderModel& model)
{
    return model.GetAnimList() ? model.GetAnimList()->GetAnimCount() : 0;
}

const char* AnimName(RenderModel& model, u32 index)
{
    const Inventory::Ref<Anim>& anim = model.GetAnimList()->GetAnim(s32(index));
    const char* name = anim.IsValid() ? ra::GetNameString(anim.Get()->GetName()) : nullptr;
    return name ? name : "";
}

// Final models share animations by name: a second one of a name would play the first.
class AnimationNames
{
public:
    // The model's animations from `from` on came from the file.
    void Add(RenderModel& model, u32 from, const std::string& file)
    {
        for (u32 i = from; i < AnimCount(model); ++i)
        {
            const auto [seen, added] = m_files.emplace(AnimName(model, i), file);
            if (!added)
                mprintfShown(
                    "Merge: Warning: '%s' and '%s' both hold an animation named '%s'; final models share "
                    "animations by name, so only one of them will play!\n",
                    seen->second.c_str(), file.c_str(), seen->first.c_str());
        }
    }

private:
    std::map<std::string, std::string> m_files;
};

// Merges every animation file into the model, each refused with its name and the cause.
bool MergeAnimations(RenderModel& model, const std::string& modelFile,
                     const std::vector<std::string>& animFiles)
{
    AnimationNames names;
    names.Add(model, 0, modelFile);
    for (const std::string& anim : animFiles)
    {
        const std::string path = "TOOL:" + anim;
        const u32 before = AnimCount(model);
        std::string why;
        RenderModelLoadInterm::LoadAnims(model, path.c_str(), &why);
        if (why.empty() && AnimCount(model) == before)
            why = "it holds no animation!";
        if (why.empty())
            why = SkeletonMismatch(model, path);
        if (!why.empty())
        {
            if (!model.GetSkeleton())
                mputs("Merge: Trying to merge animations but ref model doesn't have a skeleton\n");
            mprintfShown("Merge: Unable to build the intermediate model (Data Intermediate) from '%s': %s\n",
                         anim.c_str(), why.c_str());
            return false;
        }
        names.Add(model, before, anim);
    }
    return true;
}

// Whether the two names are one file on disk, however they are spelled.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(OSFile::ToNativePath(a.c_str()), OSFile::ToNativePath(b.c_str()),
                                       ec) &&
           !ec;
}

// Says why the merge file was not written.
bool SaveFailed(const std::string& merge)
{
    const int error = OSFile::GetLastError();
    mputs(UnsavedMerge(merge, error, error ? OSFile::DescribeErrorFor(merge.c_str(), error) : std::string())
              .c_str());
    return false;
}

// A merge never writes over what it reads.
bool WritesNoInput(const AnimergeFiles& files)
{
    const char* const format =
        "Merge: The merge file '%s' is the %s file '%s': the merge would write over its "
        "own input!\n";
    if (SameFile(files.merge, files.model))
    {
        mprintfShown(format, files.merge.c_str(), "model", files.model.c_str());
        return false;
    }
    for (const std::string& anim : files.anims)
        if (SameFile(files.merge, anim))
        {
            mprintfShown(format, files.merge.c_str(), "animation", anim.c_str());
            return false;
        }
    return true;
}

// Why a named input cannot be read at all, or empty: a mistyped name is then said to be one
// rather than left to the reader's words.
std::string UnreadableInput(const std::string& name)
{
    const u32 attributes = name.empty() ? 0 : OSFile::GetAttributes(name.c_str());
    if (!attributes)
        return "no such file";
    return attributes & OSFile::Attr_File ? std::string() : "it is not a file";
}

// Every input the merge reads is there to be read (the animation files only when the model is
// exported); else false, after naming the first one that is not.
bool InputsExist(const AnimergeFiles& files, bool exportModel)
{
    if (const std::string why = UnreadableInput(files.model); !why.empty())
    {
        mprintfShown("Merge: Unable to load file '%s': %s!\n", files.model.c_str(), why.c_str());
        return false;
    }
    if (!exportModel)
        return true;
    for (const std::string& anim : files.anims)
        if (const std::string why = UnreadableInput(anim); !why.empty())
        {
            mprintfShown("Merge: Unable to build the intermediate model (Data Intermediate) from '%s': %s!\n",
                         anim.c_str(), why.c_str());
            return false;
        }
    return true;
}

} // namespace

std::string UnsavedMerge(const std::string& merge, int error, const std::string& why)
{
    // Revision control is blamed only where a server keeps the files and the system refused the
    // write or gave no reason.
    const bool refused = (error == 0 && why.empty()) || error == EACCES || error == EPERM || error == EROFS ||
                         error == OSFile::Error_ReadOnly;
    return "Merge: Unable to save the model '" + NameWithEscapes(merge) + "'" +
           (why.empty() ? "" : ": " + NameWithEscapes(why)) +
           (refused && RevControlAPI::ServerKeepsFiles()
                ? ".  Please make sure no one else has it checked-out in P4 (Data Generic / Data Final)!"
                : "!") +
           "\n";
}

bool ReadAnimergeArguments(Value** args, int count, bool exportModel, AnimergeFiles& files)
{
    if (count < 3 || !args)
    {
        mputs(kAnimergeUsage);
        return false;
    }
    std::vector<std::string> given{args[0]->to_string(), args[1]->to_string()};
    if (is_array(args[2]))
    {
        Array* array = static_cast<Array*>(args[2]);
        for (int i = 0; i < array->size(); ++i)
            given.push_back(array->get(i)->to_string());
    }
    else
        for (int i = 2; i < count; ++i)
            given.push_back(args[i]->to_string());
    // Refused before anything is made: a name past the limit would not fit the paths it becomes, one
    // with a stray end would make a file beside the one meant, and one that several files answer to
    // (Tank.sgm, tank.sgm for TANK.sgm) would take one of them unsaid.
    std::vector<std::string> full;
    for (const std::string& name : given)
    {
        std::string why;
        full.push_back(Pipeline::UsableOneFileName(name, why));
        if (!why.empty())
        {
            mprintfShown("Merge: %s!\n", why.c_str());
            return false;
        }
    }
    files.merge = full[0];
    files.model = full[1];
    files.anims.assign(full.begin() + 2, full.end());
    return !exportModel || WritesNoInput(files);
}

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
    AnimergeFiles files;
    if (!ReadAnimergeArguments(args, count, exportModel, files) || !InputsExist(files, exportModel))
        return false;
    const std::string mergePath = "TOOL:" + files.merge;
    if (exportTextures)
        SharedShaderProject(mergePath.c_str());

    GenericSwitchScope generic;
    std::string why;
    OSFile::SetLastError(0);
    std::unique_ptr<RenderModel> model(LoadModel("TOOL:" + files.model, why));
    if (!model)
    {
        if (why.empty() && HoldsAnimationsOnly("TOOL:" + files.model))
            mprintfShown(
                "Merge: Unable to load file '%s': it holds animations only, no meshes. An export writes "
                "the meshes only to a reference model, a file 'ref.sgm' in a folder named 'reference'; any "
                "other file name makes it write the animation alone.\n",
                files.model.c_str());
        else if (why.empty())
            mprintfShown("Merge: Unable to load file '%s'%s!\n", files.model.c_str(),
                         OSFile::GetLastErrorSuffix().c_str());
        else
            mprintfShown("Merge: Unable to load file '%s': %s\n", files.model.c_str(), why.c_str());
        return false;
    }
    MarkSharedShaders(*model);
    if (exportModel && !MergeAnimations(*model, files.model, files.anims))
        return false;

    CreatePathForFile(files.merge.c_str());
    char name[MAXPATH + 1] = "";
    FilePathUtil::SplitPath(mergePath.c_str(), nullptr, nullptr, name, nullptr);
    model->SetName(name);

    // The merge file takes the model only when the whole merge succeeded.
    ByteStreamPtr saved;
    if (exportModel && !(saved = RenderModelLoadGeneric::SaveUntilClosed(mergePath.c_str(), *model)))
        return SaveFailed(files.merge);
    try
    {
        if (exportTextures && !ExportSharedShaders(mergePath.c_str(), *model))
        {
            if (saved)
                saved->Abandon();
            return false;
        }
    }
    catch (...)
    {
        if (saved)
            saved->Abandon();
        throw;
    }
    return !saved || saved->Close() || SaveFailed(files.merge);
}
