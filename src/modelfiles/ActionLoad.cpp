/*
 * Reads and writes a model's actions in two layouts: a tolerant one with a chunk for each action,
 * and a final one with all actions in a single chunk. An action's entries are first read whole as
 * names and links; then motions and conditions are looked up, so those lists must be filled
 * beforehand. For a missing name the tolerant reader reports it and carries on, while the final
 * reader gives up. Sub-actions are added by name and resolved once the last action is in the tree.
 * An exported tree brings its own clauses and conditions, which replace the model's after the
 * whole file is read.
 */
#include "modelfiles/ActionLoad.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ClauseLoad.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TreeNames.h"

#include <exception>
#include <type_traits>
#include <string>
#include <vector>

namespace
{
// Each version here is given both when its chunk is written and when it is opened, so the writing
// and reading sides have to change together.
constexpr u32 kFolderVersion = 1;
constexpr u32 kActionID = 'ACTN';
constexpr u32 kActionVersion = 1;
constexpr u32 kFinalID = 'ACTS';
constexpr u32 kFinalVersion = 1;
constexpr u32 kExportID = 'ERTR';
constexpr u32 kExportVersion = 1;
// The least bytes of a final action: its name's length and both entry counts.
constexpr u32 kMinFinalAction = 12;

// A motion or sub-action as the file names it, with nothing looked up yet.
struct Entry
{
    std::string name;
    u32 link = ACTIONLINK_ALWAYS;
    // Stays empty unless the link is one that HasCondition accepts.
    std::string condition;
};

// One entry list as stored, read whole before anything is looked up.
struct EntryList
{
    std::vector<Entry> motions;
    std::vector<Entry> subActions;
};

// Decides whether a condition name follows the link in the file. Reader and writers share this
// test; if they differed, all data after such an entry would be read out of step.
bool HasCondition(u32 link)
{
    return link == ACTIONLINK_IF || link == ACTIONLINK_ELSEIF;
}

std::vector<Entry> ReadEntries(ChunkReader& reader, const char* actionName)
{
    // The count is checked against the bytes left before the vector is made, so a damaged count
    // cannot ask for a huge allocation. With 40 bytes left, at most 5 entries can be real.
    u32 count = 0;
    reader.Read(count);
    // Each entry takes its name's length and its link at least.
    if (count > reader.Remaining() / 8)
        ChunkReader::ThrowPastEnd();
    std::vector<Entry> entries(count);
    for (Entry& entry : entries)
    {
        entry.name = TreeNames::Read(reader);
        reader.Read(entry.link);
        // ACTIONLINK_ALWAYS is the highest link known. A higher one must stop the reading here,
        // because it would be unclear whether a condition name comes next.
        if (entry.link > ACTIONLINK_ALWAYS)
            ThrowModelFileError("Action '%s' has an entry '%s' of the unknown link %u!", actionName,
                                entry.name.c_str(), entry.link);
        if (HasCondition(entry.link))
            entry.condition = TreeNames::Read(reader);
    }
    return entries;
}

EntryList ReadEntryList(ChunkReader& reader, const char* actionName)
{
    EntryList list;
    list.motions = ReadEntries(reader, actionName);
    list.subActions = ReadEntries(reader, actionName);
    // Sub-actions are not looked up when they are added, so a missing name has to be caught here.
    // An empty motion name goes on to the lookup in Apply.
    for (const Entry& entry : list.subActions)
        if (entry.name.empty())
            ThrowModelFileError("Action '%s' has a sub-action without a name!", actionName);
    return list;
}

// Where names are looked up, and the model name for messages. It holds references, so the lists
// must outlive it.
struct Lists
{
    MotionList& motions;
    ConditionList& conditions;
    const char* modelName;
};

// Gives -1 for a name that FindName does not know, without searching the list. Callers treat any
// negative result as missing.
template <class List> s32 FindByName(const List& list, const std::string& name)
{
    ra::Name key;
    if (!ra::FindName(name.c_str(), key))
        return -1;
    if constexpr (std::is_same_v<List, MotionList>)
        return list.FindMotionIndex(key);
    else
        return list.FindConditionIndex(key);
}

// The entry's condition, or for a missing one the reported fallback: false for the final reader.
bool ResolveCondition(const Lists& lists, const Entry& entry, const char* actionName, bool final, u32& link,
                      const ra::Condition*& pCondition)
{
    // Both outputs are set before the first return, so an unconditional entry leaves with its own
    // link and a null condition.
    link = entry.link;
    pCondition = nullptr;
    if (!HasCondition(link))
        return true;
    const s32 found = FindByName(lists.conditions, entry.condition);
    if (found >= 0)
    {
        pCondition = lists.conditions.GetCondition(found);
        return true;
    }
    dbChannelf('ANIM', "'%s': Condition '%s' referenced in action '%s' is missing!", lists.modelName,
               entry.condition.c_str(), actionName);
    // The tolerant reader keeps the entry but makes it unconditional, so a link that needs a
    // condition is never paired with a null one.
    link = ACTIONLINK_ALWAYS;
    return !final;
}

// Returns false only for the final reader, at the first missing motion or condition; the entries
// before it have by then been added to the action.
bool Apply(const Lists& lists, Action& action, const EntryList& entries, bool final)
{
    const char* actionName = TreeNames::Text(action.GetName());
    for (const Entry& entry : entries.motions)
    {
        const s32 found = FindByName(lists.motions, entry.name);
        if (found < 0)
        {
            dbChannelf('ANIM', "'%s': Motion '%s' referenced in action '%s' is missing!", lists.modelName,
                       entry.name.c_str(), actionName);
            if (final)
                return false;
            // Without its motion the entry has nothing to add, so it is dropped, whereas a missing
            // condition only changes the link.
            continue;
        }
        u32 link;
        const ra::Condition* pCondition;
        if (!ResolveCondition(lists, entry, actionName, final, link, pCondition))
            return false;
        action.AddMotionByPointer(lists.motions.GetMotion(found), link, pCondition);
    }
    for (const Entry& entry : entries.subActions)
    {
        u32 link;
        const ra::Condition* pCondition;
        if (!ResolveCondition(lists, entry, actionName, final, link, pCondition))
            return false;
        // Added by name because the action meant may come later in the file. ResolveSubActions
        // makes the connection afterwards.
        action.AddSubActionByName(entry.name.c_str(), link, pCondition);
    }
    return true;
}

// Must write in the order that ReadEntryList reads: motions, then sub-actions, each as a count
// followed by name, link and, for a conditional link, the condition's name.
void WriteEntries(Chunky& chunky, const Action& action)
{
    chunky.Write32(u32(action.GetMotionCount()));
    for (s32 i = 0; i < action.GetMotionCount(); ++i)
    {
        const Motion* pMotion = action.GetMotion(i);
        // A null motion still writes a name, the invalid one, so the entries agree with the count
        // already written.
        TreeNames::Write(chunky, pMotion ? pMotion->GetName() : ra::Name::INVALID);
        const u32 link = action.GetMotionConditionType(i);
        chunky.Write32(link);
        if (HasCondition(link))
        {
            const ra::Condition* pCondition = action.GetMotionCondition(i);
            dbAssert(pCondition);
            TreeNames::Write(chunky, pCondition ? pCondition->GetName() : ra::Name::INVALID);
        }
    }
    chunky.Write32(u32(action.GetSubActionCount()));
    for (s32 i = 0; i < action.GetSubActionCount(); ++i)
    {
        // Saving expects sub-actions to be resolved, though the name written is the stored one and
        // not that of the action it leads to.
        dbAssert(action.GetSubAction(i));
        TreeNames::Write(chunky, action.GetSubActionName(i));
        const u32 link = action.GetSubActionConditionType(i);
        chunky.Write32(link);
        if (HasCondition(link))
        {
            const ra::Condition* pCondition = action.GetSubActionCondition(i);
            dbAssert(pCondition);
            TreeNames::Write(chunky, pCondition ? pCondition->GetName() : ra::Name::INVALID);
        }
    }
}

// Writes an empty folder where the list has nothing to write.
template <class List, class Save> void SaveOrEmpty(Chunky& chunky, u32 id, const List& list, bool empty, Save&& save)
{
    if (!empty)
    {
        save(chunky, list);
        return;
    }
    chunky.PushFolderChunk(id, 1);
    chunky.PopChunk();
}
} // namespace

namespace ActionLoadGeneric
{
void Load(Chunky& chunky, RenderModel& model)
{
    Load(chunky, *model.GetActionTree(), *model.GetMotionList(), *model.GetConditionList(),
         TreeNames::ModelName(model));
}

// Adds to whatever the tree already holds. Motions and conditions are only searched here, so they
// must be loaded first.
void Load(Chunky& chunky, ActionTree& tree, MotionList& motions, ConditionList& conditions, const char* modelName)
{
    PROFILE_SCOPE("ActionLoadGeneric::Load");
    chunky.OpenFolderChunk(FolderID, kFolderVersion);
    Chunky::ChunkInfo info;
    // Each pass either reads the chunk it has peeked at or skips it, so the loop moves on, and
    // unknown chunks do no harm.
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Data, kActionID))
            ReadAction(chunky, tree, motions, conditions, modelName);
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    // Waits for the end of the folder, since an action may name one that is stored after it.
    tree.ResolveSubActions();
}

void Save(Chunky& chunky, const ActionTree& tree)
{
    if (tree.GetActionCount() == 0)
        return;
    chunky.PushFolderChunk(FolderID, kFolderVersion);
    for (s32 i = 0; i < tree.GetActionCount(); ++i)
        WriteAction(chunky, *tree.GetActionConst(i));
    chunky.PopChunk();
}

void ReadAction(Chunky& chunky, ActionTree& tree, MotionList& motions, ConditionList& conditions,
                const char* modelName)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kActionID, kActionVersion);
    // The entries are read before the action is added, so a read that throws leaves no half-filled
    // action in the tree. The inner scope ends the reader before the chunk is closed.
    EntryList entries;
    {
        ChunkReader reader(chunky);
        entries = ReadEntryList(reader, info.GetName());
    }
    chunky.PopChunk();
    Action* pAction = tree.AddAction();
    // The name comes from the chunk's header, not its data. It is set before Apply, which takes
    // the action's name for its messages.
    pAction->SetName(ra::MakeName(info.GetName()));
    // The result can be ignored: without the final flag, Apply reports what is missing and returns
    // true.
    Apply(Lists{motions, conditions, modelName}, *pAction, entries, false);
}

void WriteAction(Chunky& chunky, const Action& action)
{
    chunky.PushDataChunk(kActionID, kActionVersion, TreeNames::Text(action.GetName()));
    WriteEntries(chunky, action);
    chunky.PopChunk();
}

// Everything is loaded into local lists, so an exception on the way leaves the model as it was. In
// the file clauses must come before conditions and conditions before actions, as each looks up the
// ones before it. Motions are not part of the file and come from the model.
bool ReadExportedTree(Chunky& chunky, RenderModel& model)
{
    chunky.OpenFolderChunk(kExportID, kExportVersion);
    ra::ClauseList clauses;
    ConditionList conditions;
    ActionTree tree;
    const char* modelName = TreeNames::ModelName(model);
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Folder, ClauseLoad::FolderID))
            ClauseLoad::Load(chunky, clauses);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, ConditionLoad::FolderID))
            ConditionLoad::Load(chunky, conditions, clauses, modelName);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, FolderID))
            Load(chunky, tree, *model.GetMotionList(), conditions, modelName);
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    // The whole file is read: the model's lists change only now. The old actions refer to the old
    // conditions, which refer to the old clauses: they go in that order.
    model.GetActionTree()->Swap(tree);
    // After the swaps the locals hold the old contents. A folder that the file lacks leaves its
    // local list empty, and the model's list becomes empty too.
    model.GetConditionList()->Swap(conditions);
    model.GetClauseList()->Swap(clauses);
    tree.Clear();
    conditions.Clear();
    clauses.Clear();
    return true;
}

// Writes the folders in the order the reader needs them: clauses, conditions, actions.
void WriteExportedTree(Chunky& chunky, const RenderModel& model)
{
    chunky.PushFolderChunk(kExportID, kExportVersion);
    const ra::ClauseList& clauses = *model.GetClauseList();
    // Clauses leave a folder even when there are none, while an empty action tree writes nothing
    // at all.
    SaveOrEmpty(chunky, ClauseLoad::FolderID, clauses, clauses.GetClauseCount() == 0,
                [](Chunky& c, const ra::ClauseList& l) { ClauseLoad::Save(c, l); });
    ConditionLoad::Save(chunky, *model.GetConditionList());
    Save(chunky, *model.GetActionTree());
    chunky.PopChunk();
}

// Turns an exception from opening or reading into a warning and false, so callers need not catch
// anything derived from std::exception.
bool ImportActionTree(const char* path, RenderModel& model)
{
    try
    {
        return ChunkyFile::Read(path, [&](Chunky& chunky) { return ReadExportedTree(chunky, model); });
    }
    catch (const std::exception&)
    {
        dbWarningf("RENDER ANIM -- '%s': Unable to import action tree!", path);
        return false;
    }
}

bool ExportActionTree(const char* path, const RenderModel& model)
{
    try
    {
        ChunkyFile::Write(path, [&](Chunky& chunky) { WriteExportedTree(chunky, model); });
        return true;
    }
    catch (const std::exception&)
    {
        dbWarningf("RENDER ANIM -- '%s': Unable to export action tree!", path);
        return false;
    }
}
} // namespace ActionLoadGeneric

namespace ActionLoadFinal
{
u32 GetChunkId()
{
    return kFinalID;
}

// False means that a motion or condition was missing. The tree then holds only part of its entries
// and its sub-actions are not resolved, so it is not fit for use.
bool Load(Chunky& chunky, RenderModel& model)
{
    PROFILE_SCOPE("ActionLoadFinal::Load");
    ActionTree& tree = *model.GetActionTree();
    // The actions are filled by index from 0, so the tree must be empty at the start.
    if (tree.GetActionCount() != 0)
        ThrowModelFileError("Model '%s' has a second action tree!", TreeNames::ModelName(model));
    chunky.OpenDataChunk(kFinalID, kFinalVersion);
    const Lists lists{*model.GetMotionList(), *model.GetConditionList(), TreeNames::ModelName(model)};
    {
        ChunkReader reader(chunky);
        u32 count = 0;
        reader.Read(count);
        // Bounds the count before the actions are created: 120 bytes left allow at most 10.
        if (count > reader.Remaining() / kMinFinalAction)
            ChunkReader::ThrowPastEnd();
        tree.CreateActions(s32(count));
        for (u32 i = 0; i < count; ++i)
        {
            Action& action = *tree.GetAction(s32(i));
            action.SetName(ra::MakeName(TreeNames::Read(reader).c_str()));
            const EntryList entries = ReadEntryList(reader, TreeNames::Text(action.GetName()));
            // Unlike in the tolerant reader, the result matters here, as one missing name ends the
            // load.
            if (!Apply(lists, action, entries, true))
                return false;
        }
    }
    chunky.PopChunk();
    tree.ResolveSubActions();
    return true;
}

void Save(Chunky& chunky, const ActionTree& tree)
{
    // A tree without actions writes no chunk, not one with a count of 0.
    if (tree.GetActionCount() == 0)
        return;
    chunky.PushDataChunk(kFinalID, kFinalVersion);
    chunky.Write32(u32(tree.GetActionCount()));
    for (s32 i = 0; i < tree.GetActionCount(); ++i)
        WriteAction(chunky, *tree.GetActionConst(i));
    chunky.PopChunk();
}

// Writes no chunk around the action, so its name goes into the data itself. An action with an
// empty name and no entries still takes its name's length and two counts.
void WriteAction(Chunky& chunky, const Action& action)
{
    TreeNames::Write(chunky, action.GetName());
    WriteEntries(chunky, action);
}
} // namespace ActionLoadFinal
