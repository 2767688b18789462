/*
 * Reads and writes three lists of named entries, each as a folder with one data chunk per entry.
 * The loaders share one walk over the folder and add to the list they are given, taking up an
 * entry of the same name again where there is one. Each reader first brings the chunk's values
 * into locals and only then touches the list, so a chunk cut short throws with its entry
 * unchanged. Conditions store nothing but clause names, so the clause list has to be filled before
 * they are read.
 */
#include "modelfiles/ClauseLoad.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TreeNames.h"

namespace
{
constexpr u32 kFolderVersion = 1;
constexpr u32 kModifierID = 'MODF';
constexpr u32 kModifierVersion = 2;
constexpr u32 kClauseID = 'CLAS';
constexpr u32 kClauseVersion = 2;
constexpr u32 kConditionID = 'COND';
constexpr u32 kConditionVersion = 1;

// Calls read(info) for every data chunk of that id in the folder entered last, skipping the rest.
template <class Read> void ForEachData(Chunky& chunky, u32 id, Read&& read)
{
    // The peek leaves the reader in front of the child, so read() has to open and pop the chunk
    // itself for the walk to move on.
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Data, id))
            read();
        else
            ChunkVisit::Skip(chunky, info);
    }
}
} // namespace

namespace ModifierLoad
{
void Load(Chunky& chunky, ra::ModifierList& modifiers)
{
    PROFILE_SCOPE("ModifierLoad::Load");
    chunky.OpenFolderChunk(FolderID, kFolderVersion);
    ForEachData(chunky, kModifierID, [&] { ReadModifier(chunky, modifiers); });
    chunky.PopChunk();
}

void Save(Chunky& chunky, const ra::ModifierList& modifiers)
{
    if (modifiers.GetModifierCount() == 0)
        return;
    chunky.PushFolderChunk(FolderID, kFolderVersion);
    for (s32 i = 0; i < modifiers.GetModifierCount(); ++i)
        WriteModifier(chunky, *modifiers.GetModifierConst(i));
    chunky.PopChunk();
}

void ReadModifier(Chunky& chunky, ra::ModifierList& modifiers)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kModifierID, kModifierVersion);
    ChunkReader reader(chunky);
    const std::string variable = TreeNames::Read(reader);
    u32 type = 0;
    f32 refValue = 0.0f;
    reader.Read(type);
    reader.Read(refValue);
    f32 initial = 0.0f;
    if (info.GetVersion() >= 2)
        reader.Read(initial);
    // Everything is read before the list changes: a cut chunk leaves no half-set modifier.
    ra::Modifier* pModifier = modifiers.FindOrAddModifier(ra::MakeName(info.GetName()));
    dbAssert(pModifier);
    pModifier->SetVariableName(ra::MakeName(variable.c_str()));
    pModifier->SetType(type);
    pModifier->SetRefValue(refValue);
    // Version 1 has no initial value. The setter is left out then, so a modifier that was already
    // in the list keeps its own value and is not reset to 0.
    if (info.GetVersion() >= 2)
        pModifier->SetInitialValue(initial);
    chunky.PopChunk();
}

void WriteModifier(Chunky& chunky, const ra::Modifier& modifier)
{
    chunky.PushDataChunk(kModifierID, kModifierVersion, TreeNames::Text(modifier.GetName()));
    TreeNames::Write(chunky, modifier.GetVariableName());
    chunky.Write32(modifier.GetType());
    // Written as one run of two floats, which ReadModifier takes back with two single reads in
    // this order.
    const f32 values[2] = {modifier.GetRefValue(), modifier.GetInitialValue()};
    chunky.Write(values, 2);
    chunky.PopChunk();
}
} // namespace ModifierLoad

namespace ClauseLoad
{
void Load(Chunky& chunky, ra::ClauseList& clauses)
{
    PROFILE_SCOPE("ClauseLoad::Load");
    chunky.OpenFolderChunk(FolderID, kFolderVersion);
    ForEachData(chunky, kClauseID, [&] { ReadClause(chunky, clauses); });
    chunky.PopChunk();
}

void Save(Chunky& chunky, const ra::ClauseList& clauses)
{
    if (clauses.GetClauseCount() == 0)
        return;
    chunky.PushFolderChunk(FolderID, kFolderVersion);
    for (s32 i = 0; i < clauses.GetClauseCount(); ++i)
        WriteClause(chunky, *clauses.GetClauseConst(i));
    chunky.PopChunk();
}

// The layout is type, variable name, operator, then one value (version 1) or two (version 2). How
// long a value is depends on the type, so the type has to be settled before anything behind the
// operator is read.
void ReadClause(Chunky& chunky, ra::ClauseList& clauses)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kClauseID, kClauseVersion);
    const bool second = info.GetVersion() >= 2;
    ChunkReader reader(chunky);
    u32 type = 0;
    reader.Read(type);
    const ra::Name name = ra::MakeName(info.GetName());
    const s32 existing = clauses.FindClauseIndex(name);
    // An existing clause is taken whatever its type; the values follow its type.
    if (existing != ra::ClauseList::InvalidIndex)
        type = clauses.GetClauseConst(existing)->GetType();
    // The length of the values is unknown for such a type, so the rest of the chunk cannot be
    // read; popping it passes over the remainder and the following clauses still load. The test
    // relies on VARIABLE_STRING being the highest type: one added behind it needs this limit, the
    // branches below and WriteClause extended.
    if (type > ra::Clause::VARIABLE_STRING)
    {
        dbChannelf('ANIM', "Clause '%s' has the unknown value type %u, ignoring it!", info.GetName(), type);
        chunky.PopChunk();
        return;
    }
    const std::string variable = TreeNames::Read(reader);
    u32 op = 0;
    reader.Read(op);
    // Unlike an unknown type, this ends the whole load. The clause has not been looked up for
    // change or created yet, so the list stays as the earlier chunks left it.
    if (op >= ra::Clause::OP_COUNT)
        ThrowModelFileError("Clause '%s' has the unknown operator %u!", info.GetName(), op);
    f32 floats[2] = {0.0f, 0.0f};
    u8 bools[2] = {0, 0};
    std::string names[2];
    // In version 2 a float clause has 4 + 4 bytes here, a bool clause 1 + 1, and a string clause
    // two texts, each with its own length in front. Version 1 stops after the first value.
    for (u32 i = 0; i < (second ? 2u : 1u); ++i)
    {
        if (type == ra::Clause::VARIABLE_FLOAT)
            reader.Read(floats[i]);
        else if (type == ra::Clause::VARIABLE_BOOL)
            reader.Read(bools[i]);
        else
            names[i] = TreeNames::Read(reader);
    }
    chunky.PopChunk();
    // Asks for the type settled above, which for an existing clause is the one it already has, so
    // the setters below match the clause.
    ra::Clause* pClause = clauses.FindOrCreateClause(name, type);
    dbAssert(pClause);
    pClause->SetVariableName(ra::MakeName(variable.c_str()));
    pClause->SetOperator(op);
    if (type == ra::Clause::VARIABLE_FLOAT)
    {
        pClause->SetFloatValue(floats[0]);
        // A version 1 chunk does not touch the second value: an existing clause keeps the one it
        // had, here and in the two branches below.
        if (second)
            pClause->SetFloatValue2(floats[1]);
    }
    else if (type == ra::Clause::VARIABLE_BOOL)
    {
        // Any byte other than 0 counts as true.
        pClause->SetBoolValue(bools[0] != 0);
        if (second)
            pClause->SetBoolValue2(bools[1] != 0);
    }
    else
    {
        pClause->SetNameValue(ra::MakeName(names[0].c_str()));
        if (second)
            pClause->SetNameValue2(ra::MakeName(names[1].c_str()));
    }
}

void WriteClause(Chunky& chunky, const ra::Clause& clause)
{
    chunky.PushDataChunk(kClauseID, kClauseVersion, TreeNames::Text(clause.GetName()));
    const u32 type = clause.GetType();
    chunky.Write32(type);
    TreeNames::Write(chunky, clause.GetVariableName());
    chunky.Write32(clause.GetOperator());
    switch (type)
    {
    case ra::Clause::VARIABLE_FLOAT:
    {
        const f32 values[2] = {clause.GetFloatValue(), clause.GetFloatValue2()};
        chunky.Write(values, 2);
        break;
    }
    case ra::Clause::VARIABLE_BOOL:
    {
        // One byte for each flag, the size ReadClause takes them back in, whatever the size of
        // bool.
        const u8 values[2] = {u8(clause.GetBoolValue()), u8(clause.GetBoolValue2())};
        chunky.Write(values, 2);
        break;
    }
    case ra::Clause::VARIABLE_STRING:
        TreeNames::Write(chunky, clause.GetNameValue());
        TreeNames::Write(chunky, clause.GetNameValue2());
        break;
    default:
        // The chunk ends without values in this case. ReadClause passes over a type beyond the
        // known ones before it would look for them.
        dbBreak();
        break;
    }
    chunky.PopChunk();
}
} // namespace ClauseLoad

namespace ConditionLoad
{
void Load(Chunky& chunky, RenderModel& model)
{
    Load(chunky, *model.GetConditionList(), *model.GetClauseList(), TreeNames::ModelName(model));
}

void Load(Chunky& chunky, ConditionList& conditions, ra::ClauseList& clauses, const char* modelName)
{
    PROFILE_SCOPE("ConditionLoad::Load");
    chunky.OpenFolderChunk(FolderID, kFolderVersion);
    ForEachData(chunky, kConditionID, [&] { ReadCondition(chunky, conditions, clauses, modelName); });
    chunky.PopChunk();
}

void Save(Chunky& chunky, const ConditionList& conditions)
{
    if (conditions.GetConditionCount() == 0)
        return;
    chunky.PushFolderChunk(FolderID, kFolderVersion);
    for (s32 i = 0; i < conditions.GetConditionCount(); ++i)
        WriteCondition(chunky, *conditions.GetConditionConst(i));
    chunky.PopChunk();
}

// Binds the condition to clauses already in the list; nothing is created for a name that has none.
// A condition of the same name is not emptied first, so the clauses read here are added to those
// it holds.
void ReadCondition(Chunky& chunky, ConditionList& conditions, ra::ClauseList& clauses, const char* modelName)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kConditionID, kConditionVersion);
    ChunkReader reader(chunky);
    u32 count = 0;
    reader.Read(count);
    // Each name takes its four-byte length at least.
    if (count > reader.Remaining() / 4)
        ChunkReader::ThrowPastEnd();
    // The check above bounds count by the bytes left, so 40 bytes allow 10 names at most, and a
    // corrupt count is refused before it can size this vector.
    std::vector<std::string> names(count);
    for (std::string& name : names)
        name = TreeNames::Read(reader);
    chunky.PopChunk();
    ra::Condition* pCondition = conditions.FindOrAddCondition(ra::MakeName(info.GetName()));
    for (const std::string& name : names)
    {
        ra::Name key;
        // A text that is not a known name cannot be the name of a clause, so it counts as not
        // found without a search of the list.
        const s32 index = ra::FindName(name.c_str(), key) ? clauses.FindClauseIndex(key) : -1;
        if (index < 0)
        {
            dbChannelf('ANIM', "'%s': Clause '%s' in condition '%s' is missing, ignoring it!", modelName,
                       name.c_str(), info.GetName());
            // Only this one clause is dropped. The condition was added before the loop and stays,
            // with fewer clauses or even none.
            continue;
        }
        pCondition->AddClause(clauses.GetClause(index), false);
    }
}

// Stores the clauses by name only. Their operators and values go with the clause list, which has
// to be saved in front of the conditions for the names to be found again.
void WriteCondition(Chunky& chunky, const ra::Condition& condition)
{
    chunky.PushDataChunk(kConditionID, kConditionVersion, TreeNames::Text(condition.GetName()));
    chunky.Write32(u32(condition.GetClauseCount()));
    for (s32 i = 0; i < condition.GetClauseCount(); ++i)
        TreeNames::Write(chunky, condition.GetClauseConst(i)->GetName());
    chunky.PopChunk();
}
} // namespace ConditionLoad
