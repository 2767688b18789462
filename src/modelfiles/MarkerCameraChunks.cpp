/*
 * Stores the markers and cameras of a render model as data chunks and reads them back. The writers
 * check names, and for a camera its values, before they open a chunk, so that a refused record
 * leaves no half-written chunk behind. The readers fill a local record, close the chunk and then
 * append the record to the model, so that a failed read leaves the model's lists as they were.
 */
#include "modelfiles/MarkerCameraChunks.h"

#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "modelfiles/ModelFileError.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr u32 NameBufferSize = 260;

const char* NameOrNull(const ra::Name& name)
{
    return name ? ra::GetNameString(name) : nullptr;
}
} // namespace

namespace MarkerCameraChunks
{
void WriteMarker(Chunky& chunky, const RenderModel::Marker& marker)
{
    CheckModelFileName("A marker", NameOrNull(marker.name), true);
    CheckModelFileName("The parent of a marker", NameOrNull(marker.parentName), false);
    chunky.PushDataChunk('MARK', 1, NameOrNull(marker.name));
    // No parent is stored as an empty string; ReadMarker turns that back into an unset name.
    const char* parent = NameOrNull(marker.parentName);
    chunky.WriteString(parent ? parent : "");
    // Twelve floats from the first row on, 48 bytes: this relies on the rows lying back to back in
    // memory.
    chunky.Write(&marker.transform.row[0].x, 12);
    chunky.PopChunk();
}

void ReadMarker(Chunky& chunky, RenderModel& model)
{
    RenderModel::Marker marker;
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('MARK', 1);
    // Markers are found by name: one without is refused, as the writer refuses it.
    CheckModelFileName("A marker", info.GetName(), true);
    marker.name = ra::MakeName(info.GetName());
    ChunkReader reader(chunky);
    char parent[NameBufferSize];
    reader.ReadString(parent, NameBufferSize);
    if (parent[0])
        marker.parentName = ra::MakeName(parent);
    reader.ReadArray(&marker.transform.row[0].x, 12);
    chunky.PopChunk();
    // The old count is the new slot: with 4 own markers the list grows to 5 and index 4 is filled.
    const u32 index = model.GetOwnMarkerCount();
    model.SetMarkerCount(index + 1);
    model.SetMarker(index, marker);
}

// A value that is not a number already fails the comparison with 0; isfinite is there to refuse
// infinity.
bool IsUsableCamera(const RenderModel::Camera& camera)
{
    // A pose builds a view from every camera, and a view needs a field of view and planes in front.
    return camera.fov > 0.0f && std::isfinite(camera.fov) && camera.nearPlane > 0.0f &&
           camera.farPlane > 0.0f && std::isfinite(camera.nearPlane) && std::isfinite(camera.farPlane);
}

void WriteCameraFields(Chunky& chunky, const RenderModel::Camera& camera)
{
    chunky.Write(&camera.position.x, 3);
    chunky.Write(&camera.orientation.x, 4);
    chunky.Write(&camera.fov, 1);
    chunky.Write(&camera.nearPlane, 1);
    chunky.Write(&camera.farPlane, 1);
}

void ReadCameraFields(ChunkReader& reader, RenderModel::Camera& camera)
{
    reader.ReadArray(&camera.position.x, 3);
    reader.ReadArray(&camera.orientation.x, 4);
    reader.Read(camera.fov);
    reader.Read(camera.nearPlane);
    reader.Read(camera.farPlane);
}

void CheckCamera(const RenderModel::Camera& camera)
{
    if (IsUsableCamera(camera))
        return;
    char message[320];
    // At most 22 + 259 + 2 characters and the terminator, 284 bytes, so a long name is cut before
    // it fills the buffer.
    std::snprintf(message, sizeof message, "Not a valid camera! ('%.259s')",
                  NameOrNull(camera.name) ? NameOrNull(camera.name) : "");
    throw Chunky::Exception(message, Chunky::Code_BadChunk);
}

void WriteCamera(Chunky& chunky, const RenderModel::Camera& camera)
{
    // A file that its own reader refuses is never written.
    CheckModelFileName("A camera", NameOrNull(camera.name), true);
    CheckCamera(camera);
    chunky.PushDataChunk('CMRA', 2, NameOrNull(camera.name));
    WriteCameraFields(chunky, camera);
    chunky.Write(&camera.second.x, 3);
    chunky.PopChunk();
}

void ReadCamera(Chunky& chunky, RenderModel& model)
{
    RenderModel::Camera camera;
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('CMRA', 2);
    CheckModelFileName("A camera", info.GetName(), true);
    camera.name = ra::MakeName(info.GetName());
    ChunkReader reader(chunky);
    ReadCameraFields(reader, camera);
    // A version 1 chunk ends after the far plane; second then keeps the value the camera was
    // constructed with.
    if (info.GetVersion() >= 2)
        reader.ReadArray(&camera.second.x, 3);
    CheckCamera(camera);
    chunky.PopChunk();
    const u32 index = model.GetCameraCount();
    model.SetCameraCount(index + 1);
    model.SetCamera(index, camera);
}
} // namespace MarkerCameraChunks
