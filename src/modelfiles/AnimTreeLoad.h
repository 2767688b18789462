#pragma once
// A render model's event-blueprint file: everything that makes it move, beside its model file.
// One FOLD "VEBP" (version 4) holding, in this order, the animations that carry a name of their
// own, the event data, clauses, conditions, modifiers, motions (always), the action tree, and the
// DATA "SEUI" block (always). Every reference between the lists is resolved by name against what
// was read before it. The generic flavour (.ebp, tools) works around missing references; the final
// flavour (.sve, the game) fails on them and may start with a FileBurnInfo chunk.
#include "filesystem/Chunky.h"
#include "filesystem/ChunkyReservedTypes.h"

class RenderModel;

namespace AnimTreeLoadGeneric
{
// Reads the file into a model read from its generic model file; false after the warning
// "RENDER ANIM -- '<path>': <error>". A failed load leaves what was read so far in the model.
bool Load(const char* path, RenderModel& model);
bool Save(const char* path, const RenderModel& model);
// Chunk, stream and model-file errors pass through.
bool Read(Chunky& chunky, RenderModel& model);
void Write(Chunky& chunky, const RenderModel& model);
// Negative or non-numeric box half extents throw Chunky::Exception (Code_Resource).
void ReadSEUI(Chunky& chunky, RenderModel& model);
void WriteSEUI(Chunky& chunky, const RenderModel& model);
void WriteAnims(Chunky& chunky, const RenderModel& model);
} // namespace AnimTreeLoadGeneric

namespace AnimTreeLoadFinal
{
bool Load(const char* path, RenderModel& model);
// Writes burnInfo first when given.
bool Save(const char* path, const RenderModel& model, const FileBurnInfo* burnInfo);
bool Read(Chunky& chunky, RenderModel& model);
void Write(Chunky& chunky, const RenderModel& model);
void ReadSEUI(Chunky& chunky, RenderModel& model);
void WriteSEUI(Chunky& chunky, const RenderModel& model);
void WriteAnims(Chunky& chunky, const RenderModel& model);
} // namespace AnimTreeLoadFinal
