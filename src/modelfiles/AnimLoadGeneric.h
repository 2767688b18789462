#pragma once
// One animation of a render model in the tools' form: FOLD "ANIM" holding either the animation
// itself (FOLD "DATA" of frame count, duration and bone, control and camera key streams) or a
// reference to an animation of another model (DATA "XREF"), and optionally its bound box.
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Inventory.h"
#include "filesystem/Chunky.h"

class ChunkReader;

namespace AnimLoadGeneric
{
u32 GetChunkID();
u32 GetChunkVersion();

// Writes the node: its animation's keys, or for a named node the reference to the model it names.
void Save(Chunky& chunky, const RenderModel& model, const AnimListNode& node);

// Reads the next "ANIM" folder into a new node for the model (which owns an AnimListGeneric), or
// null when the folder holds no animation or a reference that cannot be taken. A reference's model
// is found or loaded through XRefLoad::Load. Chunk errors pass
// through; so does Chunky::Exception (Code_Resource) for data the model cannot hold: a bone track
// naming a bone the skeleton lacks, bone tracks without a skeleton, a frame range that wraps, a
// frame rate that is not above 0, a shader control channel past the last, an unnamed animation.
AnimListNode* Load(Chunky& chunky, RenderModel& model);

void SaveData(Chunky& chunky, const RenderModel& model, const Anim& anim);
void SaveInfo(Chunky& chunky, const Anim& anim);
void SaveBoneStream(Chunky& chunky, const RenderModel& model, const Anim& anim, u32 track);
void SaveControlStream(Chunky& chunky, const Anim& anim, u32 track);
void SaveCameraStreams(Chunky& chunky, const Anim& anim, u32 track);
void SaveXRef(Chunky& chunky, const AnimListNode& node, const Anim& anim);
void SaveBounds(Chunky& chunky, const AnimListNode& node, const Anim& anim);

Inventory::Ref<Anim> LoadData(Chunky& chunky, RenderModel& model);
void LoadInfo(Chunky& chunky, Anim& anim);
void LoadBoneStream(Chunky& chunky, const RenderModel& model, Anim& anim);
void LoadControlStream(Chunky& chunky, const RenderModel& model, Anim& anim);
void LoadCameraStreams(Chunky& chunky, const RenderModel& model, Anim& anim);
AnimListNode* LoadXRef(Chunky& chunky, RenderModel& model);
void LoadBounds(Chunky& chunky, AnimListNode& node);
} // namespace AnimLoadGeneric
