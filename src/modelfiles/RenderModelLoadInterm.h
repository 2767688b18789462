#pragma once
// The intermediate model file (.sgm) that the exporter writes and the animation merger reads: one
// FOLD "VSGM" holding the model's textures, shaders, skeleton, mesh group, markers, cameras and
// animations.
#include "core/Types.h"
#include "filesystem/ByteStream.h"

#include <string>

class Chunky;
class RenderModel;

namespace RenderModelLoadInterm
{
inline const char* GetExtension()
{
    return ".sgm";
}
// Writes the file; false after the warning "RENDER ANIM -- %s: %s" when anything fails.
bool Save(const char* path, const RenderModel& model, bool exportMeshes, bool exportAnimKeys,
          bool exportShaders);
// Writes FOLD "VSGM" at the writer's position. Throws on what cannot be written.
void WriteModel(Chunky& chunky, const RenderModel& model, bool exportMeshes, bool exportAnimKeys,
                bool exportShaders);

// A new model owned by the caller, or null (reported) when the file is missing or bad.
RenderModel* Load(const char* name);
// The same; why the reader refuses a file it opened goes to error too.
RenderModel* Load(const char* name, std::string* error);
// DATA:name (or the name under its own alias) as given, else with ".sgm".
ByteStreamPtr OpenModelFile(const char* name);
// The "VSGM" folder into a new model, or null when a part of it yields nothing. Bad data throws.
RenderModel* ReadModel(Chunky& chunky);

// Appends the first animation of the file at path to the model; false only after a reported error,
// whose text goes to error too when given.
bool LoadAnims(RenderModel& model, const char* path, std::string* error = nullptr);
void ReadAnims(Chunky& chunky, RenderModel& model);
} // namespace RenderModelLoadInterm
