#pragma once
// The tools' form of a render model: FOLD "VSGM" named after the model, holding its skeleton and
// its animations (.sgm under the alias "GENERIC", with "DATA" as fallback). While the process-wide
// tools switch is set, models load from this form instead of the final one.
#include "filesystem/ByteStream.h"
#include "filesystem/Chunky.h"
#include "model/RenderModel.h"

namespace RenderModelLoadGeneric
{
// The tools switch: false at start, not synchronised; a caller that changes it for a while
// restores it.
void SetActive(bool active);
bool IsActive();

// Writes the model to path as given; false after the warning "RENDER ANIM -- <path>: <error>".
bool Save(const char* path, const RenderModel& model);
// GENERIC:<name>.sgm, or for a name with an alias that alias's path with the extension ".sgm";
// then the same folder and file under DATA. Null when neither opens.
ByteStreamPtr OpenModelFile(const char* name);

void WriteModel(Chunky& chunky, const RenderModel& model);
// A new model, or null when a part of it could not be read. Chunk and stream exceptions pass
// through; nothing partly read is kept.
RenderModel* ReadModel(Chunky& chunky);
} // namespace RenderModelLoadGeneric
