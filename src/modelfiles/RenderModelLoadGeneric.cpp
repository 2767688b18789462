#include "modelfiles/RenderModelLoadGeneric.h"
#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/AnimList.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/SkeletonLoadGeneric.h"

#include <exception>
#include <memory>

namespace
{
constexpr u32 kModelID = 'VSGM';
constexpr u32 kModelVersion = 1;
constexpr const char* kExtension = ".sgm";

bool s_active = false;

const char* NameOf(const RenderModel& model)
{
    return model.GetName() ? model.GetName() : "";
}

RenderModel* NoMeshGroup(const RenderModel& model)
{
    dbChannelf('ANIM', "%s: Model without a mesh group!", NameOf(model));
    return nullptr;
}
} // namespace

namespace RenderModelLoadGeneric
{
void SetActive(bool active)
{
    s_active = active;
}

bool IsActive()
{
    return s_active;
}

bool Save(const char* path, const RenderModel& model)
{
    try
    {
        ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
        if (!stream)
            throw ByteStream::Exception("Unable to open file!", 0);
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        WriteModel(chunky, model);
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", path, e.what());
        return false;
    }
}

ByteStreamPtr OpenModelFile(const char* name)
{
    char path[MAXPATH + 1] = {};
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
    if (FilePathUtil::HasAlias(name))
    {
        if (!FilePath::SplitPath(name, alias, folder, file, nullptr) ||
            !FilePath::MakePath(path, alias, folder, file, kExtension))
            return ByteStreamPtr();
    }
    else if (!FilePath::MakePath(path, "GENERIC", "", name, kExtension))
    {
        return ByteStreamPtr();
    }
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Read);
    if (stream)
        return stream;
    char fallback[MAXPATH + 1] = {};
    if (!FilePath::SplitPath(path, nullptr, folder, file, nullptr) ||
        !FilePath::MakePath(fallback, "DATA", folder, file, kExtension))
        return ByteStreamPtr();
    return FilePath::OpenStream(fallback, ByteStream::Mode_Read);
}

void WriteModel(Chunky& chunky, const RenderModel& model)
{
    chunky.PushFolderChunk(kModelID, kModelVersion, model.GetName());
    if (const Skeleton* skeleton = model.GetSkeleton())
        SkeletonLoadGeneric::Save(chunky, *skeleton);
    // Named nodes are references kept with the events; only the model's own animations go here.
    if (const AnimList* list = model.GetAnimList())
        for (u32 i = 0; i < list->GetAnimCount(); ++i)
        {
            const AnimListNode& node = list->GetAnimNode(s32(i));
            if (!node.GetName())
                AnimLoadGeneric::Save(chunky, model, node);
        }
    chunky.PopChunk();
}

RenderModel* ReadModel(Chunky& chunky)
{
    auto model = std::make_unique<RenderModel>();
    model->SetAnimList(new AnimListGeneric(*model));
    const Chunky::ChunkInfo folder = chunky.OpenFolderChunk(kModelID, kModelVersion);
    model->SetName(folder.GetName());
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        const bool isFolder = info.GetKind() == Chunky::Kind_Folder;
        if (isFolder && info.GetID() == SkeletonLoadGeneric::SkeletonChunkID())
        {
            model->SetSkeleton(SkeletonLoadGeneric::Load(chunky).release());
        }
        else if (isFolder && info.GetID() == AnimLoadGeneric::GetChunkID())
        {
            if (!model->GetSkeleton())
            {
                dbChannelf('ANIM', "%s: Animation '%s' - in a model without a valid skeleton!",
                           NameOf(*model), info.GetName());
                return nullptr;
            }
            // Bounds of the animation come from the reference pose of the mesh group.
            if (!model->GetMeshGroup())
                return NoMeshGroup(*model);
            if (!model->HasRefPose())
                model->CreateRefPose();
            std::unique_ptr<AnimListNode> node(AnimLoadGeneric::Load(chunky, *model));
            if (!node)
                return nullptr;
            model->GetAnimList()->AddAnimNode(node.release(), true);
        }
        else
        {
            if (isFolder)
                chunky.OpenFolderChunk(info.GetID(), info.GetVersion());
            else
                chunky.OpenDataChunk(info.GetID(), info.GetVersion());
            chunky.PopChunk();
        }
    }
    chunky.PopChunk();
    if (!model->GetMeshGroup())
        return NoMeshGroup(*model);
    if (!model->HasRefPose())
        model->CreateRefPose();
    return model.release();
}
} // namespace RenderModelLoadGeneric
