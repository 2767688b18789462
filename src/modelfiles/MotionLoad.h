#pragma once
// A model's motion list on file: FOLD "MTRE" (version 3, written even when empty) holding one
// DATA "MTON" per motion, alike in the generic and the final event-blueprint files. Motions name
// their animations, events and timing modifier, which are looked up while the motion is read, and
// their random alternatives, bound once the folder is read. The generic reader works around a
// missing reference (placeholder animation, event or modifier left out) and still reads the older
// FOLD "MOTN" of DATA "MDAT"; the final reader fails. Data a motion cannot hold (a play mode out of
// range, an alternative weight not above 0.001, an event time that is not finite) throws
// Chunky::Exception (Code_Resource); stream and chunk errors pass through.
#include "anim/Modifier.h"
#include "anim/Motion.h"
#include "filesystem/Chunky.h"

class RenderModel;

namespace MotionLoadGeneric
{
u32 GetChunkId();
u32 GetChunkVersion();
// Empties the model's motion list, then reads FOLD "MTRE" into it.
void Load(Chunky& chunky, RenderModel& model);
// The same into lists that need not be the model's (imports read into lists of their own); the
// model's animations and events are looked up, and missing animations get their placeholders in
// the model's animation list.
void Load(Chunky& chunky, RenderModel& model, MotionList& motions, ra::ModifierList& modifiers);
void Save(Chunky& chunky, const MotionList& motions);
void ReadMotion(Chunky& chunky, RenderModel& model);
void WriteMotion(Chunky& chunky, const Motion& motion);
void ReadObsoleteMotion(Chunky& chunky, RenderModel& model);
void ReadObsoleteMotionData(Chunky& chunky, RenderModel& model);
void CheckMotion(const RenderModel& model, const Motion& motion);

// The exported motion list: FOLD "ERML" holding FOLD "MODL" (always, empty when there are no
// modifiers) and FOLD "MTRE". A missing "MODL" reads as no modifiers. The import reads into lists
// of its own and replaces the model's modifiers and motions only when the whole file was read and
// every motion the action tree plays is found by name among the new motions (the tree's entries
// are then bound to them); otherwise the model is left as it was. Both report a failure with a
// warning and return false.
bool ImportMotionList(const char* path, RenderModel& model);
bool ExportMotionList(const char* path, const RenderModel& model);
// Throw on what they cannot read or write; the import is all or nothing as above.
bool ReadExportedMotionList(Chunky& chunky, RenderModel& model);
void WriteExportedMotionList(Chunky& chunky, const RenderModel& model);
} // namespace MotionLoadGeneric

namespace MotionLoadFinal
{
u32 GetChunkId();
u32 GetChunkVersion();
// Empties the model's motion list, then reads FOLD "MTRE" into it; false at the first missing
// reference (reported).
bool Load(Chunky& chunky, RenderModel& model);
void Save(Chunky& chunky, const MotionList& motions);
bool ReadMotion(Chunky& chunky, RenderModel& model);
void WriteMotion(Chunky& chunky, const Motion& motion);
void CheckMotion(const RenderModel& model, const Motion& motion);
} // namespace MotionLoadFinal
