#pragma once
// One animation of a render model in the game's form: FOLD "ANIM" (version 3) holding either the
// animation itself, packed into one DATA "DATA" (frame count, duration, then bone, control and
// camera records in track order), or a reference to another model's animation (DATA "XREF"), and
// optionally its bound box (DATA "ANBV"). An animation already loaded under the same name is
// shared and the chunk's content skipped.
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Inventory.h"
#include "filesystem/Chunky.h"

namespace AnimLoadFinal
{
u32 GetChunkId();
u32 GetChunkVersion();

// The node's animation reference must be valid.
void Save(Chunky& chunky, const RenderModel& model, const AnimListNode& node);
// A new node for the model, or null when the folder holds no animation or a reference that cannot
// be taken (reported on 'ANIM'); the caller adds it to the model's list. Works with any AnimList.
// Chunk errors pass through; so does Chunky::Exception (Code_Resource) for data the model cannot
// hold: a bone record count that is neither 0 nor the model's bone count, a frame count or
// duration that is not above 0, an unnamed animation.
AnimListNode* Load(Chunky& chunky, RenderModel& model);

void saveXRef(Chunky& chunky, const AnimListNode& node, const Anim& anim);
void saveAnimData(Chunky& chunky, const Anim& anim);
void saveBoneStream(Chunky& chunky, const Anim& anim, u32 track);
void saveControlStream(Chunky& chunky, const Anim& anim, u32 track);
void saveCameraStream(Chunky& chunky, const Anim& anim, u32 track);
void saveAnimBV(Chunky& chunky, const AnimListNode& node, const Anim& anim);

Inventory::Ref<Anim> loadAnimData(Chunky& chunky, const RenderModel& model);
AnimListNode* loadXRef(Chunky& chunky, RenderModel& model);
void loadAnimBV(Chunky& chunky, AnimListNode& node);
} // namespace AnimLoadFinal
