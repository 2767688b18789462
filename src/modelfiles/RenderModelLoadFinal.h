#pragma once
// The game's form of a render model: "<name>.svm" under "DATA" (FOLD "VSGM" version 3 holding the
// model's textures, shaders, skeleton, mesh group, markers, cameras and own animations), and
// beside it the optional event file "<name>.sve". The render model asset type loads this form
// while the tools switch is off.
#include "anim/RenderModel.h"
#include "filesystem/ByteStream.h"
#include "filesystem/ChunkyReservedTypes.h"

class Chunky;

namespace RenderModelLoadFinal
{
constexpr u32 GetFolderID()
{
    return 'VSGM';
}
constexpr u32 GetFolderVersion()
{
    return 3;
}

// A new model owned by the caller, or null after "RENDER ANIM -- <name>: <error>" (on 'ART' and as
// a warning) or the message of the part that failed. An event file that does not open is no error;
// one that fails to load fails the model.
RenderModel* Load(const char* name);
// Writes the model file to path as given, the burn record first when there is one; false after the
// warning "RENDER ANIM -- <path>: <error>". The model must have a mesh group.
bool Save(const char* path, const RenderModel& model, const FileBurnInfo* burnInfo);

// "DATA:" in front of a name without alias, then the extension replaced by ".svm" / ".sve".
bool MakeModelPath(char* out, const char* name);
bool MakeEventPath(char* out, const char* name);
ByteStreamPtr OpenModelFile(const char* name);
ByteStreamPtr OpenEventFile(const char* name);

// The "VSGM" folder: a new model, or null after a message when a part of it is refused. Chunk and
// stream exceptions pass through; nothing partly read is kept.
RenderModel* ReadModel(Chunky& chunky);
void WriteModel(Chunky& chunky, const RenderModel& model);

// One "MARK" chunk with all own markers and one "CAMS" chunk with all cameras. Counts are checked before anything
// is allocated.
void saveMarkers(Chunky& chunky, const RenderModel& model);
void saveCameras(Chunky& chunky, const RenderModel& model);
bool loadTexture(Chunky& chunky);
bool loadShader(Chunky& chunky);
void loadMarkers(Chunky& chunky, RenderModel& model);
void loadCameras(Chunky& chunky, RenderModel& model);
} // namespace RenderModelLoadFinal
