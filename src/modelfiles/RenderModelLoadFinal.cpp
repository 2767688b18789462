/*
 * Loads and saves a render model in its final form. Load reads the model file through ReadModel,
 * then the event file when one opens, and turns exceptions into messages and null. ReadModel goes
 * through the folder chunk by chunk and fills one model; textures and shaders go to the shared
 * inventory instead, where a copy already registered under the same name wins. Skeleton and mesh
 * group may come in either order, but an animation needs both before it. A part that reports its
 * own failure ends the read through PartRefused, which becomes null, while chunk and stream
 * exceptions pass on.
 */
#include "modelfiles/RenderModelLoadFinal.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "modelfiles/AnimLoadFinal.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/MarkerCameraChunks.h"
#include "modelfiles/MeshLoadFinal.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ModelFolderChunks.h"
#include "modelfiles/ShaderLoadFinal.h"
#include "modelfiles/SkeletonLoadFinal.h"
#include "modelfiles/TextureLoadFinal.h"

#include <exception>
#include <memory>

namespace
{
constexpr u32 kMarkersID = 'MARK';
constexpr u32 kCamerasID = 'CAMS';
constexpr u32 kNameBufferSize = 260;
// The fewest bytes a record takes: two name lengths and twelve floats; a name length and thirteen
// floats (position, orientation, field of view, near, far, target).
constexpr u32 kMarkerMinBytes = 4 + 4 + 12 * 4;
constexpr u32 kCameraMinBytes = 4 + 13 * 4;

// Gives an empty string for a model without a name, so the result can go straight into a %s.
const char* NameOf(const RenderModel& model)
{
    return model.GetName() ? model.GetName() : "";
}

// An unset name, or one without text, becomes an empty string, which is also how a marker without
// a parent is stored.
const char* NameText(const ra::Name& name)
{
    const char* text = name ? ra::GetNameString(name) : nullptr;
    return text ? text : "";
}

bool MakePath(char* out, const char* name, const char* extension)
{
    // Declared outside the block below because name may point into it until SplitPath has run. A
    // name without alias first becomes a DATA path, so both kinds of name then go through the same
    // split, which drops the old extension.
    char withAlias[MAXPATH + 1];
    if (!FilePathUtil::HasAlias(name))
    {
        if (!FilePath::MakePath(withAlias, "DATA", "", name, ""))
            return false;
        name = withAlias;
    }
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
    return FilePath::SplitPath(name, alias, folder, file, nullptr) &&
           FilePath::MakePath(out, alias, folder, file, extension);
}

u32 ReadCount(ChunkReader& reader, u32 minBytes)
{
    // Read as signed so that a negative count is refused before the cast would make it huge. The
    // rest is bounded by the bytes left: with 100 bytes left and records of at least 56, 100 / 56
    // is 1, so a count of 2 is refused before the caller allocates.
    s32 count = 0;
    reader.Read(count);
    if (count < 0 || u32(count) > reader.Remaining() / minBytes)
        ChunkReader::ThrowBadCount();
    return u32(count);
}

// A failed part ends the read; the message was sent where it failed.
struct PartRefused
{
};

void AddOwnAnimation(RenderModel& model, Chunky& chunky)
{
    // Bounds of the animation come from the reference pose of the mesh group.
    if (!model.GetMeshGroup())
    {
        dbChannelf('ANIM', "%s: Model without a mesh group!", NameOf(model));
        throw PartRefused();
    }
    // Built at the first animation and kept for the following ones; ReadModel does the same at its
    // end for a model without animations.
    if (!model.HasRefPose())
        model.CreateRefPose();
    // The unique_ptr owns the node until the list takes it, so a throw in between does not leak
    // it.
    std::unique_ptr<AnimListNode> node(AnimLoadFinal::Load(chunky, model));
    if (!node)
        throw PartRefused();
    model.GetAnimList()->AddAnimNode(node.release(), true);
}
} // namespace

namespace RenderModelLoadFinal
{
bool MakeModelPath(char* out, const char* name)
{
    return MakePath(out, name, ".svm");
}

bool MakeEventPath(char* out, const char* name)
{
    return MakePath(out, name, ".sve");
}

ByteStreamPtr OpenModelFile(const char* name)
{
    char path[MAXPATH + 1] = {};
    if (!MakeModelPath(path, name))
        return ByteStreamPtr();
    return FilePath::OpenStream(path, ByteStream::Mode_Read);
}

ByteStreamPtr OpenEventFile(const char* name)
{
    char path[MAXPATH + 1] = {};
    if (!MakeEventPath(path, name))
        return ByteStreamPtr();
    return FilePath::OpenStream(path, ByteStream::Mode_Read);
}

RenderModel* Load(const char* name)
{
    dbChannelf('RMUS', "RENDER MODEL USAGE -- Loading model '%s'...", name);
    try
    {
        std::unique_ptr<RenderModel> model(ChunkyFile::Use(OpenModelFile(name), ReadModel));
        if (!model)
            return nullptr;
        // The event file is read again by the name its stream reports, an alias path.
        if (ByteStreamPtr events = OpenEventFile(name))
        {
            // Copied because the text belongs to the stream, which the next line closes so that
            // the file is not still open here when the event loader opens it by name.
            const std::string path = events->GetName();
            events = ByteStreamPtr();
            if (!AnimTreeLoadFinal::Load(path.c_str(), *model))
                return nullptr;
        }
        // Runs last, when the model file and any event file have been read, so the flags are
        // worked out from the final animation list.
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

bool Save(const char* path, const RenderModel& model, const FileBurnInfo* burnInfo)
{
    try
    {
        ChunkyFile::Write(path,
                          [&](Chunky& chunky)
                          {
                              if (burnInfo)
                                  ChunkyReservedTypes::WriteFileBurnInfo(chunky, *burnInfo);
                              WriteModel(chunky, model);
                          });
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- %s: %s", path, e.what());
        return false;
    }
}

void WriteModel(Chunky& chunky, const RenderModel& model)
{
    const ra::MeshGroup* group = model.GetMeshGroup();
    dbAssert(group);
    // Turns a missing mesh group into an exception, which Save reports as a warning and false, and
    // keeps the group from being dereferenced below.
    if (!group)
        ThrowModelFileError("Model '%s' has no mesh group to save!", NameOf(model));
    chunky.PushFolderChunk(GetFolderID(), GetFolderVersion(), model.GetName());
    // The order of the parts suits ReadModel: the skeleton comes before the mesh group, which is
    // then loaded with it at hand, and animations come last because they are refused until both
    // are there.
    ModelFolderChunks::WriteTexturesAndShadersWith(
        chunky, *group,
        [](Chunky& c, const Texture& texture)
        {
            // The texture writer reports failure by its result; throwing stops the whole write
            // instead of leaving a model file without one of its textures.
            if (!TextureLoadFinal::Save(c, texture))
                ThrowModelFileError("Texture '%s' could not be written!", texture.GetName());
        },
        ShaderLoadFinal::Save);
    if (const Skeleton* skeleton = model.GetSkeleton())
        SkeletonLoadFinal::Save(chunky, *skeleton);
    MeshLoadFinal::Save(chunky, *group);
    // Empty lists write no chunk at all; a model read without one simply keeps no markers, and
    // likewise no cameras.
    if (model.GetOwnMarkerCount() > 0)
        saveMarkers(chunky, model);
    if (model.GetCameraCount() > 0)
        saveCameras(chunky, model);
    // Named nodes come from other models and go to the event file only.
    if (const AnimList* list = model.HasAnimList() ? model.GetAnimList() : nullptr)
        for (u32 i = 0; i < list->GetAnimCount(); ++i)
        {
            const AnimListNode& node = list->GetAnimNode(s32(i));
            if (!node.GetName())
                AnimLoadFinal::Save(chunky, model, node);
        }
    chunky.PopChunk();
}

RenderModel* ReadModel(Chunky& chunky)
{
    auto model = std::make_unique<RenderModel>();
    // The list must exist before the first chunk is read, since AddOwnAnimation adds to it and
    // Load uses it even for a model without animations.
    model->SetAnimList(new AnimList(*model));
    const Chunky::ChunkInfo folder = chunky.OpenFolderChunk(GetFolderID(), GetFolderVersion());
    model->SetName(folder.GetName());
    // Covers the chunk loop for PartRefused alone. On that path, as on any exception, the
    // unique_ptr frees the model with whatever it already holds.
    try
    {
        Chunky::ChunkInfo info;
        while (chunky.PeekNextChunk(info))
        {
            if (ChunkVisit::Is(info, Chunky::Kind_Folder, TextureLoadFinal::GetFolderID()))
            {
                if (!loadTexture(chunky))
                    throw PartRefused();
            }
            else if (ChunkVisit::Is(info, Chunky::Kind_Data, ShaderLoadFinal::GetDataID()))
            {
                if (!ShaderLoadFinal::LoadSharedShader(chunky).IsValid())
                    throw PartRefused();
            }
            else if (ChunkVisit::Is(info, Chunky::Kind_Folder, ShaderLoadFinal::GetFolderID()))
            {
                if (!loadShader(chunky))
                    throw PartRefused();
            }
            else if (ChunkVisit::Is(info, Chunky::Kind_Data, SkeletonLoadFinal::SkeletonChunkID()))
            {
                // A group holds the skeleton by pointer: one skeleton, never replaced.
                if (model->GetSkeleton())
                    ThrowModelFileError("Model '%s' has two skeletons!", NameOf(*model));
                std::unique_ptr<Skeleton> skeleton = SkeletonLoadFinal::Load(chunky);
                if (!skeleton)
                    throw PartRefused();
                model->SetSkeleton(skeleton.release());
                // A mesh group read earlier was loaded with a null skeleton and is bound now. In
                // the other order the group gets the skeleton when it is loaded, and this step
                // finds no group.
                if (ra::MeshGroup* group = model->GetMeshGroup())
                    if (!MeshLoadGeneric::BindMeshGroup(*group, *model->GetSkeleton(), NameOf(*model)))
                        throw PartRefused();
            }
            else if (ChunkVisit::Is(info, Chunky::Kind_Folder, MeshLoadFinal::GetChunkId()))
            {
                if (model->GetMeshGroup())
                    ThrowModelFileError("Model '%s' has two mesh groups!", NameOf(*model));
                ra::MeshGroup* group = MeshLoadFinal::Load(chunky, model->GetSkeleton(), NameOf(*model));
                if (!group)
                    throw PartRefused();
                model->SetMeshGroup(group);
            }
            else if (ChunkVisit::Is(info, Chunky::Kind_Data, kMarkersID))
                loadMarkers(chunky, *model);
            else if (ChunkVisit::Is(info, Chunky::Kind_Data, kCamerasID))
                loadCameras(chunky, *model);
            else if (ChunkVisit::Is(info, Chunky::Kind_Folder, AnimLoadFinal::GetChunkId()))
            {
                // Looks at what has been read so far: an animation placed before the skeleton is
                // refused even if a skeleton follows later in the folder.
                if (!model->GetSkeleton())
                {
                    dbChannelf('ANIM', "%s: Animation '%s' - in a model without a valid skeleton!",
                               NameOf(*model), info.GetName());
                    throw PartRefused();
                }
                AddOwnAnimation(*model, chunky);
            }
            else
                ChunkVisit::Skip(chunky, info);
        }
    }
    catch (const PartRefused&)
    {
        return nullptr;
    }
    chunky.PopChunk();
    // The model asserts a mesh group wherever it is drawn or posed.
    if (!model->GetMeshGroup())
        ThrowModelFileError("Model '%s' has no mesh group!", NameOf(*model));
    // Reached without a pose when the model has no animations of its own; it has to follow the
    // mesh group check above.
    if (!model->HasRefPose())
        model->CreateRefPose();
    return model.release();
}

// True means the inventory has a texture of that name, whether this one or an earlier one. The
// chunk is read completely either way, because the name is known only afterwards and the reader
// has to get past it.
bool loadTexture(Chunky& chunky)
{
    PROFILE_SCOPE("loadTexture");
    std::unique_ptr<Texture> texture(TextureLoadFinal::Load(chunky, false));
    if (!texture)
        return false;
    // A texture another model brought keeps serving; this copy is dropped.
    Inventory::Ref<Texture> ref;
    if (Inventory::Find(ref, texture->GetName()))
        return true;
    ref.Attach(texture.get());
    if (!ref.IsValid())
        ThrowModelFileError("Texture '%s' could not be registered!", texture->GetName());
    // Given up only after the reference took hold. If registering fails, the unique_ptr still owns
    // the texture, so its name can go into the message and the texture is freed as the exception
    // leaves.
    texture.release();
    return true;
}

// Follows the same steps as loadTexture; the shader's name is a ra::Name, so NameText turns it
// into text for the lookup.
bool loadShader(Chunky& chunky)
{
    std::unique_ptr<ShaderImp> shader(ShaderLoadFinal::LoadInternal(chunky));
    if (!shader)
        return false;
    Inventory::Ref<Shader> ref;
    if (Inventory::Find(ref, NameText(shader->GetName())))
        return true;
    ref.Attach(shader.get());
    if (!ref.IsValid())
        ThrowModelFileError("Shader '%s' could not be registered!", NameText(shader->GetName()));
    shader.release();
    return true;
}

void saveMarkers(Chunky& chunky, const RenderModel& model)
{
    chunky.PushDataChunk(kMarkersID, 1);
    chunky.Write32(model.GetOwnMarkerCount());
    // Own markers take the first indices of the model's marker list, so counting up to the own
    // count leaves out the others.
    for (u32 i = 0; i < model.GetOwnMarkerCount(); ++i)
    {
        const RenderModel::Marker& marker = model.GetMarker(i);
        // The same check as in loadMarkers, so a name the reader would refuse already fails the
        // save. The parent name is not checked, as it may be empty.
        CheckModelFileName("A marker", NameText(marker.name), true);
        chunky.WriteString(NameText(marker.name));
        chunky.WriteString(NameText(marker.parentName));
        chunky.Write(&marker.transform.row[0].x, 12);
    }
    chunky.PopChunk();
}

void loadMarkers(Chunky& chunky, RenderModel& model)
{
    PROFILE_SCOPE("loadMarkers");
    chunky.OpenDataChunk(kMarkersID, 1);
    ChunkReader reader(chunky);
    // The count is checked against the chunk's size before the model makes room for that many
    // markers.
    const u32 count = ReadCount(reader, kMarkerMinBytes);
    model.SetMarkerCount(count);
    char name[kNameBufferSize];
    for (u32 i = 0; i < count; ++i)
    {
        RenderModel::Marker marker;
        reader.ReadString(name, kNameBufferSize);
        CheckModelFileName("A marker", name, true);
        marker.name = ra::MakeName(name);
        reader.ReadString(name, kNameBufferSize);
        // The buffer now holds the parent's name, which is why the marker's own name was made
        // before this read. An empty parent leaves parentName unset.
        if (name[0])
            marker.parentName = ra::MakeName(name);
        reader.ReadArray(&marker.transform.row[0].x, 12);
        model.SetMarker(i, marker);
    }
    chunky.PopChunk();
}

void saveCameras(Chunky& chunky, const RenderModel& model)
{
    chunky.PushDataChunk(kCamerasID, 1);
    chunky.Write32(model.GetCameraCount());
    for (u32 i = 0; i < model.GetCameraCount(); ++i)
    {
        const RenderModel::Camera& camera = model.GetCamera(i);
        CheckModelFileName("A camera", NameText(camera.name), true);
        // Checked before any of this camera's fields are written; loadCameras applies the same
        // check, so what is saved here also passes on reading.
        MarkerCameraChunks::CheckCamera(camera);
        chunky.WriteString(NameText(camera.name));
        MarkerCameraChunks::WriteCameraFields(chunky, camera);
        // The second point follows the common fields, in the order loadCameras reads them back.
        chunky.Write(&camera.second.x, 3);
    }
    chunky.PopChunk();
}

void loadCameras(Chunky& chunky, RenderModel& model)
{
    PROFILE_SCOPE("loadCameras");
    chunky.OpenDataChunk(kCamerasID, 1);
    ChunkReader reader(chunky);
    const u32 count = ReadCount(reader, kCameraMinBytes);
    model.SetCameraCount(count);
    char name[kNameBufferSize];
    for (u32 i = 0; i < count; ++i)
    {
        RenderModel::Camera camera;
        reader.ReadString(name, kNameBufferSize);
        CheckModelFileName("A camera", name, true);
        camera.name = ra::MakeName(name);
        MarkerCameraChunks::ReadCameraFields(reader, camera);
        reader.ReadArray(&camera.second.x, 3);
        // Needs the complete camera, so it comes after the last read, and before SetCamera so that
        // a refused camera never reaches the model.
        MarkerCameraChunks::CheckCamera(camera);
        model.SetCamera(i, camera);
    }
    chunky.PopChunk();
}
} // namespace RenderModelLoadFinal
