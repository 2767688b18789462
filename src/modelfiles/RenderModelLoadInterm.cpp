/*
 * Turns a render model into a 'VSGM' chunk folder and back, and adds an animation from such a file
 * to a model that already exists. Chunk order matters: reading hands the skeleton and the shaders
 * met so far to the mesh group, and refuses an animation that comes before either skeleton or mesh
 * group. Writing keeps that order. The chunk routines throw on bad data, while Save, Load and
 * LoadAnims catch this, report it and return false or null.
 */
#include "modelfiles/RenderModelLoadInterm.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "modelfiles/AnimLoadInterm.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/MarkerCameraChunks.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ModelFolderChunks.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"

#include <exception>
#include <memory>
#include <vector>

namespace
{
constexpr u32 ModelChunkID = 'VSGM';
} // namespace

namespace RenderModelLoadInterm
{
void WriteModel(Chunky& chunky, const RenderModel& model, bool exportMeshes, bool exportAnimKeys,
                bool exportShaders)
{
    const ra::MeshGroup* group = model.GetMeshGroup();
    dbAssert(!exportMeshes || group);
    // Checked again as an exception, which Save turns into a warning and false. It is thrown
    // before the folder is pushed, so nothing of the model has been written by then.
    if (exportMeshes && !group)
        ThrowModelFileError("Model '%s' has no mesh group to save!", model.GetName() ? model.GetName() : "");
    chunky.PushFolderChunk(ModelChunkID, 1, model.GetName());
    if (exportMeshes)
    {
        // exportShaders counts only together with exportMeshes. These chunks precede the mesh
        // group because ReadModel gives the group just the shaders it has met by then.
        if (exportShaders)
            ModelFolderChunks::WriteTexturesAndShaders(chunky, *group);
        if (model.GetSkeleton())
            AnimLoadInterm::SaveSkeleton(chunky, *model.GetSkeleton());
        MeshLoadGeneric::SaveMeshGroup(chunky, *group);
        for (u32 i = 0; i < model.GetOwnMarkerCount(); ++i)
            MarkerCameraChunks::WriteMarker(chunky, model.GetMarker(i));
        for (u32 i = 0; i < model.GetCameraCount(); ++i)
            MarkerCameraChunks::WriteCamera(chunky, model.GetCamera(i));
    }
    // Independent of exportMeshes, so a file may hold animations alone. ReadModel refuses such a
    // file for want of a skeleton, but LoadAnims can take its first animation into a model that
    // has the rest.
    if (exportAnimKeys && model.GetAnimList())
    {
        const AnimList& list = *model.GetAnimList();
        for (u32 i = 0; i < list.GetAnimCount(); ++i)
            AnimLoadInterm::Save(chunky, model, list.GetAnimNode(s32(i)));
    }
    chunky.PopChunk();
}

bool Save(const char* path, const RenderModel& model, bool exportMeshes, bool exportAnimKeys,
          bool exportShaders)
{
    try
    {
        ChunkyFile::Write(path, [&](Chunky& chunky)
                          { WriteModel(chunky, model, exportMeshes, exportAnimKeys, exportShaders); });
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", path, e.what());
        return false;
    }
}

RenderModel* ReadModel(Chunky& chunky)
{
    std::unique_ptr<RenderModel> model(new RenderModel);
    // The list is in place before any chunk is read, since the animation branch below and Load use
    // it without a null check.
    model->SetAnimList(new AnimListGeneric(*model));
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk(ModelChunkID, 1);
    model->SetName(info.GetName());
    std::vector<Inventory::Ref<Shader>> shaders;
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        const u32 id = child.GetID();
        if (id == TextureLoadGeneric::TextureChunkID())
        {
            if (!ModelFolderChunks::ReadTexture(chunky).IsValid())
                return nullptr;
        }
        else if (id == ShaderLoadGeneric::SharedShaderChunkID())
            ShaderLoadGeneric::LoadSharedShader(chunky);
        else if (id == ShaderLoadGeneric::ShaderChunkID())
        {
            Inventory::Ref<Shader> ref = ModelFolderChunks::ReadShader(chunky);
            if (!ref.IsValid())
                return nullptr;
            shaders.push_back(ref);
        }
        else if (id == MeshLoadGeneric::MeshGroupChunkID())
        {
            if (model->GetMeshGroup())
                ThrowModelFileError("A model with two mesh groups!");
            ra::MeshGroup* group = MeshLoadGeneric::LoadMeshGroup(chunky, model->GetSkeleton(), nullptr);
            if (!group)
                return nullptr;
            // Gives the group the shaders in the order they were read. One stored after the mesh
            // group would stay in the vector and not reach the group.
            for (const Inventory::Ref<Shader>& shader : shaders)
                group->AddShader(shader, 1);
            model->SetMeshGroup(group);
        }
        else if (id == AnimLoadInterm::SkeletonChunkID())
        {
            if (model->GetSkeleton())
                ThrowModelFileError("A model with two skeletons!");
            model->SetSkeleton(AnimLoadInterm::LoadSkeleton(chunky));
        }
        else if (id == 'MARK')
            MarkerCameraChunks::ReadMarker(chunky, *model);
        else if (id == 'CMRA')
            MarkerCameraChunks::ReadCamera(chunky, *model);
        else if (id == AnimLoadInterm::AnimChunkID())
        {
            if (!model->GetSkeleton())
            {
                dbChannelf('ANIM', "%s: Animation '%s' - in a model without a valid skeleton!",
                           model->GetName() ? model->GetName() : "", child.GetName());
                return nullptr;
            }
            // Animations bind their visibility and shader tracks to the mesh group.
            if (!model->GetMeshGroup())
            {
                dbChannelf('ANIM', "%s: Animation '%s' - in a model without a mesh group!",
                           model->GetName() ? model->GetName() : "", child.GetName());
                return nullptr;
            }
            model->CreateRefPose();
            AnimListNode* node = AnimLoadInterm::Load(chunky, *model);
            if (!node)
                return nullptr;
            model->GetAnimList()->AddAnimNode(node, false);
        }
        else
            chunky.PopChunk();
    }
    chunky.PopChunk();
    ModelFolderChunks::CheckModelFolderEnd(chunky);
    // A file written without meshes gives a model without a reference pose, which needs them.
    if (model->GetMeshGroup())
        model->CreateRefPose();
    // Gives up ownership only here, after the end of the folder has been checked; an earlier
    // return or exception deletes the half-read model.
    return model.release();
}

ByteStreamPtr OpenModelFile(const char* name)
{
    char full[MAXPATH + 1];
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1], extension[MAXPATH + 1];
    // A name with an alias is split as it stands; one without is first put under DATA:, so both
    // cases go on with the same four parts. For 'tank' the tries are DATA:tank and then
    // DATA:tank.sgm; for 'tank.abc' the second try has .sgm in place of .abc.
    if (FilePathUtil::HasAlias(name))
    {
        if (!FilePathUtil::SplitPath(name, alias, folder, file, extension))
            return ByteStreamPtr();
    }
    else if (!FilePathUtil::MakePath(full, "DATA:", "", name, "") ||
             !FilePathUtil::SplitPath(full, alias, folder, file, extension))
        return ByteStreamPtr();
    if (FilePathUtil::MakePath(full, alias, folder, file, extension))
    {
        ByteStreamPtr stream = FilePath::OpenStream(full, ByteStream::Mode_Read);
        if (stream)
            return stream;
    }
    if (!FilePathUtil::MakePath(full, alias, folder, file, GetExtension()))
        return ByteStreamPtr();
    return FilePath::OpenStream(full, ByteStream::Mode_Read);
}

RenderModel* Load(const char* name)
{
    return Load(name, nullptr);
}

RenderModel* Load(const char* name, std::string* error)
{
    bool opened = false;
    try
    {
        const ByteStreamPtr stream = OpenModelFile(name);
        // Remembered so that the handler can tell a file that did not open from a bad one: only
        // the text about the latter goes to error, while both are reported.
        opened = bool(stream);
        RenderModel* model = ChunkyFile::Use(stream, ReadModel);
        // Waits until the shaders and animations are all in the model. The list exists here
        // because ReadModel sets it before reading.
        if (model)
            model->GetAnimList()->UpdateShaderAnimatedFlags();
        return model;
    }
    catch (const std::exception& e)
    {
        dbChannelf('ART', "RENDER ANIM -- %s: %s", name, e.what());
        dbWarningf("RENDER ANIM -- %s: %s", name, e.what());
        if (error && opened)
            *error = e.what();
        return nullptr;
    }
}

void ReadAnims(Chunky& chunky, RenderModel& model)
{
    chunky.OpenFolderChunk(ModelChunkID, 1);
    // Takes the first animation folder found and leaves further ones unread. A file with none is
    // no error: the model stays as it was.
    if (chunky.FindNextChunk(Chunky::Kind_Folder, AnimLoadInterm::AnimChunkID()))
    {
        AnimListNode* node = AnimLoadInterm::Load(chunky, model);
        if (node)
            model.GetAnimList()->AddAnimNode(node, false);
    }
    chunky.PopChunk();
}

bool LoadAnims(RenderModel& model, const char* path, std::string* error)
{
    try
    {
        ChunkyFile::Read(path, [&](Chunky& chunky) { ReadAnims(chunky, model); });
        // True says that reading raised no exception, not that an animation was added, since
        // ReadAnims passes over a missing one in silence.
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", path, e.what());
        if (error)
            *error = e.what();
        return false;
    }
}
} // namespace RenderModelLoadInterm
