#pragma once
// The three small lists of an action tree, one folder each, alike in the generic and the final
// event-blueprint files: modifiers (FOLD "MODL" of DATA "MODF"), clauses (FOLD "CLST" of DATA
// "CLAS") and conditions (FOLD "CONL" of DATA "COND", naming their clauses). Each data chunk is
// named after its entry. A folder is written only for a list that is not empty; no Load empties
// its list first. Data that the lists cannot hold (an operator, value type or modifier type out of
// range) throws Chunky::Exception (Code_Resource); stream and chunk errors pass through.
#include "anim/Clause.h"
#include "anim/Condition.h"
#include "anim/Modifier.h"
#include "filesystem/Chunky.h"

class RenderModel;

namespace ModifierLoad
{
constexpr u32 FolderID = 'MODL';
void Load(Chunky& chunky, ra::ModifierList& modifiers);
void Save(Chunky& chunky, const ra::ModifierList& modifiers);
void ReadModifier(Chunky& chunky, ra::ModifierList& modifiers);
void WriteModifier(Chunky& chunky, const ra::Modifier& modifier);
} // namespace ModifierLoad

namespace ClauseLoad
{
constexpr u32 FolderID = 'CLST';
void Load(Chunky& chunky, ra::ClauseList& clauses);
void Save(Chunky& chunky, const ra::ClauseList& clauses);
void ReadClause(Chunky& chunky, ra::ClauseList& clauses);
void WriteClause(Chunky& chunky, const ra::Clause& clause);
} // namespace ClauseLoad

namespace ConditionLoad
{
constexpr u32 FolderID = 'CONL';
// Fills the model's condition list, looking clauses up in its clause list.
void Load(Chunky& chunky, RenderModel& model);
// The same over lists that need not be the model's (imports read into lists of their own);
// modelName is for the messages.
void Load(Chunky& chunky, ConditionList& conditions, ra::ClauseList& clauses, const char* modelName);
void Save(Chunky& chunky, const ConditionList& conditions);
void ReadCondition(Chunky& chunky, ConditionList& conditions, ra::ClauseList& clauses, const char* modelName);
void WriteCondition(Chunky& chunky, const ra::Condition& condition);
} // namespace ConditionLoad
