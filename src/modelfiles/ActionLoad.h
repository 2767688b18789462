#pragma once
// A model's action tree on file. Every action lists its motion entries and sub-action entries, each
// with its link (0 If, 1 ElseIf, 2 Else, 3 Always) and, for If and ElseIf, the name of its
// condition; motions and conditions are looked up while the action is read, sub-actions bound by
// name once all actions exist. The generic file holds FOLD "ACTR" with one DATA "ACTN" per action
// and works around a missing motion (entry dropped) or condition (entry becomes Always); the final
// file holds one DATA "ACTS" and fails on either. A link outside 0 to 3 or an empty sub-action name
// throws Chunky::Exception (Code_Resource); stream and chunk errors pass through.
#include "anim/Action.h"
#include "anim/Motion.h"
#include "filesystem/Chunky.h"

class RenderModel;

namespace ActionLoadGeneric
{
constexpr u32 FolderID = 'ACTR';
// Appends new actions to the model's tree, whatever actions it has already.
void Load(Chunky& chunky, RenderModel& model);
// The same into lists that need not be the model's; modelName is for the messages.
void Load(Chunky& chunky, ActionTree& tree, MotionList& motions, ConditionList& conditions, const char* modelName);
// Nothing for an empty tree.
void Save(Chunky& chunky, const ActionTree& tree);
void ReadAction(Chunky& chunky, ActionTree& tree, MotionList& motions, ConditionList& conditions,
                const char* modelName);
void WriteAction(Chunky& chunky, const Action& action);

// The exported action tree: FOLD "ERTR" holding FOLD "CLST" (always, empty when there are no
// clauses), FOLD "CONL" and FOLD "ACTR". A missing folder reads as an empty list. The import reads
// into lists of its own and replaces the model's clauses, conditions and actions only when the
// whole file was read; otherwise the model is left as it was. Both report a failure with a
// warning and return false.
bool ImportActionTree(const char* path, RenderModel& model);
bool ExportActionTree(const char* path, const RenderModel& model);
// Throw on what they cannot read or write; the import is all or nothing as above.
bool ReadExportedTree(Chunky& chunky, RenderModel& model);
void WriteExportedTree(Chunky& chunky, const RenderModel& model);
} // namespace ActionLoadGeneric

namespace ActionLoadFinal
{
u32 GetChunkId();
// Reads DATA "ACTS" into the model's tree, which must be empty; false at the first missing motion
// or condition (reported).
bool Load(Chunky& chunky, RenderModel& model);
// Nothing for an empty tree.
void Save(Chunky& chunky, const ActionTree& tree);
void WriteAction(Chunky& chunky, const Action& action);
} // namespace ActionLoadFinal
