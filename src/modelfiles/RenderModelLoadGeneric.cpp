/*
 * Loads and saves a render model in its generic form, and keeps the switch that turns this form on
 * together with its texture and shader loaders. Load finds the model file, runs ReadModel on it
 * and, if asked, adds the events; failures end in a message and null. ReadModel fills one model
 * chunk by chunk, with skeleton and mesh group in either order but both ahead of any animation.
 * Bone indices are checked before each use for a reference pose and again at the end. Saving can
 * stop just before the file is closed, which leaves the final step to the caller.
 */
#include "modelfiles/RenderModelLoadGeneric.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/OSFile.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/SkeletonLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"

#include <exception>
#include <memory>

namespace
{
constexpr u32 kModelID = 'VSGM';
// The final form uses the same folder id with version 3, so the version is what tells the two
// apart.
constexpr u32 kModelVersion = 1;
const char* const kExtension = RenderModelLoadGeneric::GetExtension();

bool s_active = false;

const char* NameOf(const RenderModel& model)
{
    return model.GetName() ? model.GetName() : "";
}

// Returns null so that a caller can report and leave in one statement; ReadModel does so at an
// animation and again at its end.
RenderModel* NoMeshGroup(const RenderModel& model)
{
    dbChannelf('ANIM', "%s: Model without a mesh group!", NameOf(model));
    return nullptr;
}

// GENERIC:<name><extension>, or for a name with an alias its own path with the extension replaced.
bool MakeGenericPath(char* path, const char* name, const char* extension)
{
    if (!FilePathUtil::HasAlias(name))
        return FilePath::MakePath(path, "GENERIC", "", name, extension);
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
    return FilePath::SplitPath(name, alias, folder, file, nullptr) &&
           FilePath::MakePath(path, alias, folder, file, extension);
}

// Gives an empty name when the chunk reader has no stream behind it. The text belongs to the
// stream and is valid as long as that is.
const char* StreamName(Chunky& chunky)
{
    const ByteStream* stream = chunky.GetAdapter().GetStream();
    return stream ? stream->GetName() : "";
}
} // namespace

namespace RenderModelLoadGeneric
{
void SetActive(bool active)
{
    // The three switches change together, so models never read in one form while their textures or
    // shaders are set to the other.
    s_active = active;
    TextureLoadGeneric::SetActive(active);
    ShaderLoadGeneric::SetActive(active);
}

bool IsActive()
{
    return s_active;
}

// Returns the stream written but still open, or null after a warning. The caller has to close it
// and check the result, since a write can still fail at that point; Save does exactly this.
ByteStreamPtr SaveUntilClosed(const char* path, const RenderModel& model)
{
    OSFileWholeWrite whole; // the file takes its name only once written whole
    ByteStreamPtr stream;
    try
    {
        stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
        if (!stream)
            throw Chunky::Exception::NoStream();
        // Adapter and chunk writer work on the bare pointer and end with this block, while the
        // stream itself goes on to the caller.
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        WriteModel(chunky, model);
        return stream;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", path, e.what());
        // The stream is null when opening was what failed; otherwise it is abandoned so that the
        // partly written contents are not kept as a finished file.
        if (stream)
            stream->Abandon();
        return ByteStreamPtr();
    }
}

bool Save(const char* path, const RenderModel& model)
{
    ByteStreamPtr stream = SaveUntilClosed(path, model);
    if (!stream)
        return false;
    // Closed explicitly because leaving it to the destructor would hide a failure to write the
    // last data.
    if (stream->Close())
        return true;
    dbWarningf("RENDER ANIM -- %s: %s", path,
               OSFile::WithReason("Unable to write file!", OSFile::GetLastError()).c_str());
    return false;
}

RenderModel* Load(const char* name, bool withEvents)
{
    try
    {
        std::unique_ptr<RenderModel> model;
        model.reset(ChunkyFile::Use(OpenModelFile(name), ReadModel));
        if (!model)
            return nullptr;
        // The events stream stays open during the call, so the name pointer taken from it stays
        // valid. Events that do not open are no error; events that fail to load discard the model.
        if (withEvents)
        {
            // The events file is read again by the name its stream reports, an alias path.
            if (ByteStreamPtr events = OpenEbpFile(name))
                if (!AnimTreeLoadGeneric::Load(events->GetName(), *model))
                    return nullptr;
        }
        // Comes after the events so that the flags are worked out from the final animation list.
        model->GetAnimList()->UpdateShaderAnimatedFlags();
        return model.release();
    }
    catch (const std::exception& e)
    {
        dbChannelf('ART', "RENDER ANIM -- %s: %s", name, e.what());
        dbWarningf("RENDER ANIM -- %s: %s", name, e.what());
        return nullptr;
    }
}

// Unlike OpenModelFile, this looks in one place only and does not fall back to DATA.
ByteStreamPtr OpenEbpFile(const char* name)
{
    char path[MAXPATH + 1] = {};
    if (!MakeGenericPath(path, name, ".ebp"))
        return ByteStreamPtr();
    return FilePath::OpenStream(path, ByteStream::Mode_Read);
}

ByteStreamPtr OpenModelFile(const char* name)
{
    char path[MAXPATH + 1] = {};
    if (!MakeGenericPath(path, name, kExtension))
        return ByteStreamPtr();
    // Tries the generic path first and then the same folder and file under DATA. The name "tank"
    // is looked for as GENERIC:tank and then DATA:tank, each with the model extension; for a name
    // with an alias, DATA replaces that alias on the second try.
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Read);
    if (stream)
        return stream;
    char fallback[MAXPATH + 1] = {};
    char folder[MAXPATH + 1], file[MAXPATH + 1];
    if (!FilePath::SplitPath(path, nullptr, folder, file, nullptr) ||
        !FilePath::MakePath(fallback, "DATA", folder, file, kExtension))
        return ByteStreamPtr();
    return FilePath::OpenStream(fallback, ByteStream::Mode_Read);
}

void WriteModel(Chunky& chunky, const RenderModel& model)
{
    const ra::MeshGroup* group = model.GetMeshGroup();
    dbAssert(group);
    if (!group)
        ThrowModelFileError("Model '%s' has no mesh group to save!", NameOf(model));
    chunky.PushFolderChunk(kModelID, kModelVersion, model.GetName());
    ModelFolderChunks::WriteTexturesAndShaders(chunky, *group);
    // Written ahead of the mesh group and the animations, so that ReadModel has the skeleton when
    // it loads the group and does not refuse the animations.
    if (const Skeleton* skeleton = model.GetSkeleton())
        SkeletonLoadGeneric::Save(chunky, *skeleton);
    MeshLoadGeneric::SaveMeshGroup(chunky, *group);
    // Each marker and each camera gets a chunk of its own here, where the final form packs them
    // into one chunk per kind.
    for (u32 i = 0; i < model.GetOwnMarkerCount(); ++i)
        MarkerCameraChunks::WriteMarker(chunky, model.GetMarker(i));
    for (u32 i = 0; i < model.GetCameraCount(); ++i)
        MarkerCameraChunks::WriteCamera(chunky, model.GetCamera(i));
    // Named nodes are references kept with the events; only the model's own animations go here.
    if (const AnimList* list = model.HasAnimList() ? model.GetAnimList() : nullptr)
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
    // Set before the first chunk because animations are added to it as they are read, and Load
    // uses it even when there are none.
    model->SetAnimList(new AnimListGeneric(*model));
    const Chunky::ChunkInfo folder = chunky.OpenFolderChunk(kModelID, kModelVersion);
    model->SetName(folder.GetName());
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Folder, TextureLoadGeneric::TextureChunkID()))
        {
            if (!ReadTexture(chunky).IsValid())
                return nullptr;
        }
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, ShaderLoadGeneric::SharedShaderChunkID()))
        {
            if (!ShaderLoadGeneric::LoadSharedShader(chunky).IsValid())
                return nullptr;
        }
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, ShaderLoadGeneric::ShaderChunkID()))
        {
            // The meshes find their shaders by name; the group takes them from its meshes.
            if (!ReadShader(chunky).IsValid())
                return nullptr;
        }
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, MeshLoadGeneric::MeshChunkID()) ||
                 ChunkVisit::Is(info, Chunky::Kind_Folder, MeshLoadGeneric::MeshGroupChunkID()))
        {
            // A group holds the skeleton by pointer: one group, one skeleton, neither replaced.
            if (model->GetMeshGroup())
                ThrowModelFileError("Model '%s' has two mesh groups!", NameOf(*model));
            const bool legacy = info.GetID() == MeshLoadGeneric::MeshChunkID();
            // The legacy loader gets no skeleton, only the stream's name, which is why a legacy
            // group needs the separate binding step below.
            std::unique_ptr<ra::MeshGroup> group(
                legacy ? MeshLoadGeneric::LoadMesh(chunky, StreamName(chunky))
                       : MeshLoadGeneric::LoadMeshGroup(chunky, model->GetSkeleton(), nullptr, true));
            if (!group)
            {
                if (legacy)
                    dbChannelf('ART', "%s: Legacy mesh folder without geometry!", NameOf(*model));
                return nullptr;
            }
            // A legacy folder read after the skeleton is bound at once, like any other group.
            if (legacy && model->GetSkeleton() &&
                !MeshLoadGeneric::BindMeshGroup(*group, *model->GetSkeleton()))
                return nullptr;
            // Handed over only after binding succeeded; until then the unique_ptr frees the group
            // on each early return.
            model->SetMeshGroup(group.release());
        }
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, SkeletonLoadGeneric::SkeletonChunkID()))
        {
            if (model->GetSkeleton())
                ThrowModelFileError("Model '%s' has two skeletons!", NameOf(*model));
            model->SetSkeleton(SkeletonLoadGeneric::Load(chunky).release());
            // Catches up on a group that was read before its skeleton. If no group is there yet,
            // binding happens when one is read.
            if (ra::MeshGroup* group = model->GetMeshGroup())
                if (!MeshLoadGeneric::BindMeshGroup(*group, *model->GetSkeleton()))
                    return nullptr;
        }
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, 'MARK'))
            MarkerCameraChunks::ReadMarker(chunky, *model);
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, 'CMRA'))
            MarkerCameraChunks::ReadCamera(chunky, *model);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, AnimLoadGeneric::GetChunkID()))
        {
            // Tests what has been read so far, so an animation ahead of the skeleton fails the
            // model even if a skeleton follows.
            if (!model->GetSkeleton())
            {
                dbChannelf('ANIM', "%s: Animation '%s' - in a model without a valid skeleton!",
                           NameOf(*model), info.GetName());
                return nullptr;
            }
            // Bounds of the animation come from the reference pose of the mesh group.
            if (!model->GetMeshGroup())
                return NoMeshGroup(*model);
            // Has to come before CreateRefPose, so that the pose is not built from a bone index
            // the skeleton does not have.
            MeshLoadGeneric::CheckMeshBones(*model->GetMeshGroup(), model->GetSkeleton());
            if (!model->HasRefPose())
                model->CreateRefPose();
            std::unique_ptr<AnimListNode> node(AnimLoadGeneric::Load(chunky, *model));
            if (!node)
                return nullptr;
            model->GetAnimList()->AddAnimNode(node.release(), true);
        }
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    // Also catches a folder with neither mesh group nor animation, which the loop lets through.
    if (!model->GetMeshGroup())
        return NoMeshGroup(*model);
    // Entries of a legacy group, and of a group read before the skeleton, name their bones by index
    // before the skeleton is known: checked now that both are read.
    MeshLoadGeneric::CheckMeshBones(*model->GetMeshGroup(), model->GetSkeleton());
    // Still needed for a model without animations; otherwise the first animation has already
    // created the pose.
    if (!model->HasRefPose())
        model->CreateRefPose();
    return model.release();
}
} // namespace RenderModelLoadGeneric
