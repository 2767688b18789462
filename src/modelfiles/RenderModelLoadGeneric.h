#pragma once
// The tools' form of a render model (.sgm under the alias "GENERIC", with "DATA" as fallback):
// FOLD "VSGM" named after the model, holding its textures, shaders, skeleton, mesh group, markers,
// cameras and own animations. Old files hold the legacy mesh folder instead of the mesh group.
// While the process-wide tools switch is set, models load from this form instead of the final one.
#include "anim/RenderModel.h"
#include "filesystem/ByteStream.h"
#include "filesystem/Chunky.h"
#include "modelfiles/MarkerCameraChunks.h"
#include "modelfiles/ModelFolderChunks.h"

namespace RenderModelLoadGeneric
{
inline const char* GetExtension()
{
    return ".sgm";
}
// The tools switch: false at start, not synchronised; a caller that changes it for a while
// restores it. Setting it sets the texture and shader files' switches to the same value.
void SetActive(bool active);
bool IsActive();

// Writes the model to path as given; false after the warning "RENDER ANIM -- <path>: <error>",
// and whenever the file did not take its name. The model must have a mesh group.
bool Save(const char* path, const RenderModel& model);
// The same, except that the file takes the model only when the caller closes the stream returned
// (ByteStream::Close, which says whether it did), so that a caller can still refuse it by
// abandoning the stream first; null after the warning.
ByteStreamPtr SaveUntilClosed(const char* path, const RenderModel& model);
// GENERIC:<name>.sgm, or for a name with an alias that alias's path with the extension ".sgm";
// then the same folder and file under DATA. Null when neither opens.
ByteStreamPtr OpenModelFile(const char* name);

// The render model asset type's loader while the tools switch is set: a new model owned by the
// caller, or null after the message "RENDER ANIM -- <name>: <error>" (on 'ART' and as a warning).
// With events, the event-blueprint file beside the model is read into it too: one that does not
// open leaves the model without events, one that fails to load fails the whole load.
RenderModel* Load(const char* name, bool withEvents);
// GENERIC:<name>.ebp, or for a name with an alias that alias's path with the extension ".ebp"; no
// fallback. Null when it does not open.
ByteStreamPtr OpenEbpFile(const char* name);

// Throws when the model has no mesh group.
void WriteModel(Chunky& chunky, const RenderModel& model);
// A new model, or null (with a message from the part that failed) when a part of it could not be
// read. Chunk and stream exceptions pass through, as does Chunky::Exception (Code_Resource) for
// data the model cannot hold; nothing partly read is kept.
RenderModel* ReadModel(Chunky& chunky);

// The chunk routines the model folder is made of.
using MarkerCameraChunks::ReadCamera;
using MarkerCameraChunks::ReadMarker;
using MarkerCameraChunks::WriteCamera;
using MarkerCameraChunks::WriteMarker;
using ModelFolderChunks::ReadShader;
using ModelFolderChunks::ReadTexture;
} // namespace RenderModelLoadGeneric
