/*
 * Reads and writes the motions of a render model: their animations, weighted alternatives, events,
 * timing and modifier. Each motion chunk is first read whole into a plain record, which is then
 * checked and applied to a motion found or added by name. A flavour decides what a missing
 * reference does: the generic and obsolete forms report it and carry on, the final form gives up.
 * References are looked up while applying, so the model's animations, events and modifiers must be
 * loaded before its motions. Motion lists can also be exported and imported alone, where the
 * import replaces the model's lists only after everything has been read and matched.
 */
#include "modelfiles/MotionLoad.h"
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ClauseLoad.h"
#include "modelfiles/EventLoad.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TreeNames.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

namespace
{
constexpr u32 kFolderID = 'MTRE';
constexpr u32 kFolderVersion = 3;
constexpr u32 kMotionID = 'MTON';
// WriteMotion stores this version and ReadRecord branches on the lower ones. A new field needs a
// higher number here, a branch in ReadRecord and a matching write.
constexpr u32 kMotionVersion = 4;
constexpr u32 kObsoleteFolderID = 'MOTN';
constexpr u32 kObsoleteFolderVersion = 2;
constexpr u32 kObsoleteMotionID = 'MDAT';
// ReadObsoleteRecord tells versions 1 to 4 apart from this one. The form is only read here; saving
// produces the current one.
constexpr u32 kObsoleteMotionVersion = 5;
constexpr u32 kExportID = 'ERML';
constexpr u32 kExportVersion = 1;

// The lists a motion is read into: the model's own, or an import's.
struct Target
{
    // These are references, so a Target must not outlive what it names. During an import the two
    // lists are locals of the importing function, while animations and events still come from the
    // model.
    RenderModel& model;
    MotionList& motions;
    ra::ModifierList& modifiers;
};

// A name with its number: the weight of an alternative motion, or the time of an event.
struct NamedValue
{
    std::string name;
    f32 value = 0.0f;
};

// Everything one "MTON" or "MDAT" holds, read whole before anything changes.
struct MotionRecord
{
    std::vector<std::string> anims;
    std::vector<NamedValue> alternatives;
    u8 repick = 0;
    std::vector<NamedValue> events;
    u32 playMode = 0;
    f32 startDelay[2] = {0.0f, 0.0f};
    f32 loopDelay[2] = {0.0f, 0.0f};
    f32 transitionOut = 0.0f;
    // Stays false for version 1 of the current form and for the obsolete form, which store no
    // start time or exit delay. Apply then leaves those ranges of the motion as they are.
    bool hasRanges = false;
    f32 startTime[2] = {0.0f, 0.0f};
    f32 exitDelay[2] = {0.0f, 0.0f};
    u8 interruptExitDelay = 0;
    u8 interruptTransitionOut = 0;
    bool hasModifier = false;
    std::string modifier;
    // The obsolete form's embedded modifier.
    bool hasEmbedded = false;
    // This and the two fields below are filled only from obsolete versions 1 and 2, which store
    // the modifier's values in the motion instead of its name.
    std::string embeddedVariable;
    u32 embeddedAbsolute = 0;
    f32 embeddedRefValue = 0.0f;
};

const char* ModelName(const Target& target)
{
    return TreeNames::ModelName(target.model);
}

// A count of entries of at least minBytes each that the bytes left can hold.
u32 ReadCount(ChunkReader& reader, u32 minBytes)
{
    u32 count = 0;
    reader.Read(count);
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 20 bytes
    // left and 8 per entry, 20 / 8 is 2, so a count of 2 passes and 3 throws before a vector is
    // sized from it.
    if (count > reader.Remaining() / minBytes)
        ChunkReader::ThrowPastEnd();
    return count;
}

std::vector<NamedValue> ReadNamedValues(ChunkReader& reader)
{
    // An entry takes at least eight bytes: four for its name and four for its value.
    std::vector<NamedValue> values(ReadCount(reader, 8));
    for (NamedValue& entry : values)
    {
        entry.name = TreeNames::Read(reader);
        reader.Read(entry.value);
    }
    return values;
}

void ReadPair(ChunkReader& reader, f32 (&pair)[2])
{
    reader.ReadArray(pair, 2);
}

// Reads the fields in their stored order. For version 4 this is the order in which WriteMotion
// puts them, so the two must change together.
MotionRecord ReadRecord(Chunky& chunky, u32 version)
{
    ChunkReader reader(chunky);
    MotionRecord r;
    r.anims.resize(ReadCount(reader, 4));
    for (std::string& anim : r.anims)
        anim = TreeNames::Read(reader);
    r.alternatives = ReadNamedValues(reader);
    reader.Read(r.repick);
    r.events = ReadNamedValues(reader);
    reader.Read(r.playMode);
    ReadPair(reader, r.startDelay);
    ReadPair(reader, r.loopDelay);
    // Versions up to 3 hold four more bytes here that are not kept. They must be skipped, or the
    // transition time and all that follows would be read from the wrong place.
    if (version <= 3)
        reader.Skip(4);
    reader.Read(r.transitionOut);
    if (version >= 2)
    {
        r.hasRanges = true;
        ReadPair(reader, r.startTime);
        ReadPair(reader, r.exitDelay);
    }
    // A field the version lacks keeps its default from MotionRecord: a version 2 motion, for
    // instance, ends up with both interrupt flags 0.
    if (version >= 3)
        reader.Read(r.interruptExitDelay);
    if (version >= 4)
        reader.Read(r.interruptTransitionOut);
    u8 has = 0;
    reader.Read(has);
    r.hasModifier = has != 0;
    if (r.hasModifier)
        r.modifier = TreeNames::Read(reader);
    return r;
}

MotionRecord ReadObsoleteRecord(Chunky& chunky, u32 version)
{
    ChunkReader reader(chunky);
    MotionRecord r;
    // In version 1 four unused bytes follow each animation name, so the smallest entry is 8 bytes
    // instead of 4.
    r.anims.resize(ReadCount(reader, version == 1 ? 8 : 4));
    for (std::string& anim : r.anims)
    {
        anim = TreeNames::Read(reader);
        if (version == 1)
            reader.Skip(4);
    }
    // Here the repick flag comes before the alternatives, whereas in ReadRecord it comes after
    // them. Version 1 has no alternatives at all.
    reader.Read(r.repick);
    if (version >= 2)
        r.alternatives = ReadNamedValues(reader);
    r.events = ReadNamedValues(reader);
    reader.Read(r.playMode);
    ReadPair(reader, r.startDelay);
    ReadPair(reader, r.loopDelay);
    // Version 4 is the odd one out: it lacks these four bytes but has one extra byte after the
    // transition time. Version 5 has the four bytes and not the extra one.
    if (version != 4)
        reader.Skip(4);
    reader.Read(r.transitionOut);
    if (version == 4)
        reader.Skip(1);
    if (version >= 3)
    {
        u8 has = 0;
        reader.Read(has);
        r.hasModifier = has != 0;
        if (r.hasModifier)
            r.modifier = TreeNames::Read(reader);
    }
    else
    {
        // Signed on purpose of the test below: zero and negative values both mean that no modifier
        // is embedded.
        s32 present = 0;
        reader.Read(present);
        if (present > 0)
        {
            r.hasEmbedded = true;
            r.embeddedVariable = TreeNames::Read(reader);
            reader.Read(r.embeddedAbsolute);
            reader.Read(r.embeddedRefValue);
        }
    }
    return r;
}

// Refuses what the motion cannot hold.
void CheckRecord(const MotionRecord& r, const char* motionName)
{
    if (r.playMode > Motion::PLAYMODE_HOLD_END)
        ThrowModelFileError("Motion '%s' has the unknown play mode %u!", motionName, r.playMode);
    for (const NamedValue& alternative : r.alternatives)
        if (!(alternative.value > 0.001f) || alternative.name.empty())
            ThrowModelFileError("Motion '%s' has alternative '%s' of weight %g!", motionName,
                                alternative.name.c_str(), double(alternative.value));
    for (const NamedValue& event : r.events)
        if (!std::isfinite(event.value))
            ThrowModelFileError("Motion '%s' has event '%s' at a time that is not a number!", motionName,
                                event.name.c_str());
}

// Apply calls this for every record, even one that names no animation, so a model without an
// animation list takes no motions.
AnimList& ModelAnimList(const Target& target)
{
    if (!target.model.HasAnimList())
        ThrowModelFileError("Model '%s' has no animation list for its motions!", ModelName(target));
    return *target.model.GetAnimList();
}

// An empty animation of the missing name, sized to the skeleton and without camera tracks, on a
// node named after the motion.
AnimListNode& MakePlaceholder(const Target& target, const std::string& anim, const Motion& motion)
{
    AnimList& list = ModelAnimList(target);
    RenderModel& model = target.model;
    const std::string nodeName = "MOTION_ERROR - " + std::string(TreeNames::Text(motion.GetName()));
    std::vector<RenderModel::Camera> cameras;
    for (u32 i = 0; i < model.GetCameraCount(); ++i)
        cameras.push_back(model.GetCamera(i));
    // The new animation is sized from the model, so the model has no cameras while it is made. The
    // copies taken above hold them meanwhile.
    model.SetCameraCount(0);
    const u32 index = list.CreateAnim(anim.c_str(), nodeName.c_str());
    // The cameras go back before the index is checked, so that the throw below leaves the model
    // with its cameras.
    model.SetCameraCount(u32(cameras.size()));
    for (u32 i = 0; i < cameras.size(); ++i)
        model.SetCamera(i, cameras[i]);
    if (index == AnimList::InvalidIndex)
        ThrowModelFileError("Placeholder animation '%s' could not be made!", anim.c_str());
    return list.GetAnimNode(s32(index));
}

const ra::Modifier* FindModifier(const Target& target, const std::string& name)
{
    ra::Name key;
    // A name that FindName does not know gives -1, so it ends as null just like a known name that
    // is not in the list.
    const s32 index = ra::FindName(name.c_str(), key) ? target.modifiers.FindModifierIndex(key) : -1;
    return index >= 0 ? target.modifiers.GetModifier(index) : nullptr;
}

// What Apply does when a reference is missing. Generic puts a placeholder in for an animation and
// drops a missing event or modifier; Final stops at the first missing one; Obsolete drops whatever
// is missing. Obsolete also sorts its events differently and skips CheckMotion.
enum class Flavour
{
    Generic,
    Final,
    Obsolete,
};

// Applies a record to the motion of that name, looking its references up in the order they are
// stored; false when the final flavour meets a missing one.
bool Apply(const Target& target, const char* motionName, const MotionRecord& r, Flavour flavour)
{
    // Checked before the motion is looked up, so a record refused here adds no motion to the list.
    CheckRecord(r, motionName);
    // When the list already holds a motion of this name, that motion is used again and the
    // record's entries are added to it.
    Motion* pMotion = target.motions.FindOrAddMotion(ra::MakeName(motionName));
    AnimList& list = ModelAnimList(target);
    for (const std::string& anim : r.anims)
    {
        ra::Name key;
        const s32 found = ra::FindName(anim.c_str(), key) ? list.FindAnim(key) : -1;
        if (found >= 0)
        {
            pMotion->AddAnimNode(&list.GetAnimNode(found));
            continue;
        }
        dbChannelf('ANIM', "'%s': Animation '%s' referenced in motion '%s' is missing!", ModelName(target),
                   anim.c_str(), motionName);
        if (flavour == Flavour::Final)
            return false;
        // Only the generic flavour gets here with something to add. An obsolete motion simply ends
        // up with fewer animations than its record names.
        if (flavour == Flavour::Generic)
            pMotion->AddAnimNode(&MakePlaceholder(target, anim, *pMotion));
    }
    // Stored by name, because the motion meant may come later in the folder. ResolveRandMotions
    // matches the names once the whole folder is read.
    for (const NamedValue& alternative : r.alternatives)
        pMotion->AddRandMotionByName(ra::MakeName(alternative.name.c_str()), alternative.value);
    pMotion->SetRepickRandomOnLoop(r.repick != 0);
    const EventList& events = *target.model.GetEventList();
    for (const NamedValue& event : r.events)
    {
        char canonical[MAXPATH];
        ra::Name key;
        // Events are looked up by the canonical form of their name. A name that cannot be made
        // canonical counts as missing, as does one that FindName does not know.
        const s32 found = EventLoad::MakeEventName(canonical, event.name.c_str()) && ra::FindName(canonical, key)
                              ? events.FindEventIndex(key)
                              : -1;
        if (found >= 0)
        {
            pMotion->AddEvent(events.GetEvent(found), event.value);
            continue;
        }
        dbChannelf('ART', "EVENTS -- '%s': Event '%s' referenced in motion '%s' is missing!", ModelName(target),
                   event.name.c_str(), motionName);
        if (flavour == Flavour::Final)
            return false;
    }
    // The events were added in stored order. They must be put in order before CheckMotion runs
    // below, since it looks only at the time of event 0.
    if (flavour == Flavour::Obsolete)
        pMotion->SortEvents();
    else
        pMotion->OrderAddedEvents();
    pMotion->SetPlayMode(r.playMode);
    pMotion->SetStartDelayRange(r.startDelay[0], r.startDelay[1]);
    pMotion->SetLoopDelayRange(r.loopDelay[0], r.loopDelay[1]);
    pMotion->SetTransitionOutTime(r.transitionOut);
    if (r.hasRanges)
    {
        pMotion->SetStartTimeRange(r.startTime[0], r.startTime[1]);
        pMotion->SetExitDelayRange(r.exitDelay[0], r.exitDelay[1]);
    }
    pMotion->SetInterruptExitDelay(r.interruptExitDelay != 0);
    pMotion->SetInterruptTransitionOut(r.interruptTransitionOut != 0);
    if (r.hasModifier)
    {
        // The modifier must already be in the target's list, so a file has to hold its modifiers
        // before its motions. Otherwise the generic flavour reports the name and leaves the
        // motion's timing modifier unset.
        if (const ra::Modifier* pModifier = FindModifier(target, r.modifier))
            pMotion->SetTimingModifier(pModifier);
        else
        {
            dbChannelf('ANIM', "'%s': Modifier '%s' referenced in motion '%s' is missing!", ModelName(target),
                       r.modifier.c_str(), motionName);
            if (flavour == Flavour::Final)
                return false;
        }
    }
    if (r.hasEmbedded)
    {
        // The embedded modifier becomes an entry of the list under the motion's own name. If a
        // modifier of that name is already there, its variable, type and reference value are
        // overwritten.
        ra::Modifier* pModifier = target.modifiers.FindOrAddModifier(ra::MakeName(motionName));
        pModifier->SetVariableName(ra::MakeName(r.embeddedVariable.c_str()));
        pModifier->SetType(r.embeddedAbsolute == 0 ? ra::Modifier::TYPE_SCALED : ra::Modifier::TYPE_ABSOLUTE);
        pModifier->SetRefValue(r.embeddedRefValue);
        pMotion->SetTimingModifier(pModifier);
    }
    if (flavour != Flavour::Obsolete)
        MotionLoadGeneric::CheckMotion(target.model, *pMotion);
    return true;
}

bool ReadMotionChunk(Chunky& chunky, const Target& target, Flavour flavour)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kMotionID, kMotionVersion);
    const MotionRecord record = ReadRecord(chunky, info.GetVersion());
    // The chunk is closed before the record is applied, so a false result or an exception from
    // Apply does not leave the data chunk open.
    chunky.PopChunk();
    return Apply(target, info.GetName(), record, flavour);
}

void ReadObsoleteFolder(Chunky& chunky, const Target& target)
{
    chunky.OpenFolderChunk(kObsoleteFolderID, kObsoleteFolderVersion);
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (!ChunkVisit::Is(info, Chunky::Kind_Data, kObsoleteMotionID))
        {
            ChunkVisit::Skip(chunky, info);
            continue;
        }
        const Chunky::ChunkInfo motion = chunky.OpenDataChunk(kObsoleteMotionID, kObsoleteMotionVersion);
        const MotionRecord record = ReadObsoleteRecord(chunky, motion.GetVersion());
        chunky.PopChunk();
        // Apply returns false only for the final flavour, so there is no result to test here.
        Apply(target, motion.GetName(), record, Flavour::Obsolete);
    }
    chunky.PopChunk();
}

void LoadGeneric(Chunky& chunky, const Target& target)
{
    chunky.OpenFolderChunk(kFolderID, kFolderVersion);
    target.motions.Clear();
    // Keeps the message to one per motion folder, however many obsolete folders it contains.
    bool reported = false;
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Data, kMotionID))
            ReadMotionChunk(chunky, target, Flavour::Generic);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, kObsoleteFolderID))
        {
            if (!reported)
                dbChannelf('ANIM', "'%s': Obsolete motion tree detected, please resave in the Quarry!",
                           ModelName(target));
            reported = true;
            ReadObsoleteFolder(chunky, target);
        }
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    // Runs after the loop because an alternative may name any motion of the folder, including ones
    // from an obsolete folder inside it.
    target.motions.ResolveRandMotions();
}

void WriteFolder(Chunky& chunky, const MotionList& motions)
{
    chunky.PushFolderChunk(kFolderID, kFolderVersion);
    for (s32 i = 0; i < motions.GetMotionCount(); ++i)
        MotionLoadGeneric::WriteMotion(chunky, *motions.GetMotionConst(i));
    chunky.PopChunk();
}

// Reading a motion folder empties the list first: never under an action tree that plays it (a
// file whose motions follow its actions, or that holds two motion folders).
void RefuseWhilePlayed(const RenderModel& model)
{
    // Both counts must be above zero to throw. A model with 3 actions and no motions may still
    // read its motions; with 3 actions and 5 motions, clearing the list would leave the actions
    // pointing at motions that are gone.
    if (model.GetActionTree()->GetActionCount() > 0 && model.GetMotionList()->GetMotionCount() > 0)
        ThrowModelFileError("Model '%s' reads motions that would replace those its action tree plays!",
                            TreeNames::ModelName(model));
}

void WritePair(Chunky& chunky, f32 min, f32 max)
{
    const f32 pair[2] = {min, max};
    chunky.Write(pair, 2);
}
} // namespace

namespace MotionLoadGeneric
{
u32 GetChunkId()
{
    return kFolderID;
}

u32 GetChunkVersion()
{
    return kFolderVersion;
}

void Load(Chunky& chunky, RenderModel& model)
{
    // The overload below makes no such check, because the import hands it a separate list that no
    // action plays yet.
    RefuseWhilePlayed(model);
    Load(chunky, model, *model.GetMotionList(), *model.GetModifierList());
}

void Load(Chunky& chunky, RenderModel& model, MotionList& motions, ra::ModifierList& modifiers)
{
    PROFILE_SCOPE("MotionLoadGeneric::Load");
    LoadGeneric(chunky, Target{model, motions, modifiers});
}

void Save(Chunky& chunky, const MotionList& motions)
{
    WriteFolder(chunky, motions);
}

void ReadMotion(Chunky& chunky, RenderModel& model)
{
    // Adds one motion to the model's list without clearing it first and without calling
    // ResolveRandMotions, so the alternatives' names stay unmatched until that is done.
    ReadMotionChunk(chunky, Target{model, *model.GetMotionList(), *model.GetModifierList()}, Flavour::Generic);
}

void WriteMotion(Chunky& chunky, const Motion& motion)
{
    chunky.PushDataChunk(kMotionID, kMotionVersion, TreeNames::Text(motion.GetName()));
    chunky.Write32(u32(motion.GetAnimNodeCount()));
    for (s32 i = 0; i < motion.GetAnimNodeCount(); ++i)
    {
        const Inventory::Ref<Anim>& anim = motion.GetAnimNode(i)->GetAnim();
        dbAssert(anim.IsValid());
        // The count above is already written, so an entry must follow even when the animation is
        // missing; the invalid name fills its place.
        TreeNames::Write(chunky, anim.IsValid() ? anim.Get()->GetName() : ra::Name::INVALID);
    }
    chunky.Write32(u32(motion.GetRandMotionCount()));
    for (s32 i = 0; i < motion.GetRandMotionCount(); ++i)
    {
        TreeNames::Write(chunky, motion.GetRandMotionName(i));
        const f32 weight = motion.GetRandMotionWeight(i);
        chunky.Write(&weight, 1);
    }
    const u8 repick = motion.GetRepickRandomOnLoop();
    chunky.Write(&repick, 1);
    chunky.Write32(u32(motion.GetEventCount()));
    for (s32 i = 0; i < motion.GetEventCount(); ++i)
    {
        const Motion::EventEntry& entry = motion.GetEvent(i);
        // As with the animations, a missing event still writes an entry, which keeps the number of
        // entries equal to the count.
        TreeNames::Write(chunky, entry.eventRef.IsValid() ? entry.eventRef.Get()->GetName() : ra::Name::INVALID);
        chunky.Write(&entry.time, 1);
    }
    chunky.Write32(motion.GetPlayMode());
    WritePair(chunky, motion.GetStartDelayMin(), motion.GetStartDelayMax());
    WritePair(chunky, motion.GetLoopDelayMin(), motion.GetLoopDelayMax());
    const f32 transitionOut = motion.GetTransitionOutTime();
    chunky.Write(&transitionOut, 1);
    WritePair(chunky, motion.GetStartTimeMin(), motion.GetStartTimeMax());
    WritePair(chunky, motion.GetExitDelayMin(), motion.GetExitDelayMax());
    // ReadRecord reads these three bytes one at a time. The third says whether a modifier name
    // follows, so it must agree with the condition under which the name is written below.
    const u8 flags[3] = {u8(motion.GetInterruptExitDelay()), u8(motion.GetInterruptTransitionOut()),
                         u8(motion.GetTimingModifier() != nullptr)};
    chunky.Write(flags, 3);
    if (const ra::Modifier* pModifier = motion.GetTimingModifier())
        TreeNames::Write(chunky, pModifier->GetName());
    chunky.PopChunk();
}

void ReadObsoleteMotion(Chunky& chunky, RenderModel& model)
{
    ReadObsoleteFolder(chunky, Target{model, *model.GetMotionList(), *model.GetModifierList()});
}

void ReadObsoleteMotionData(Chunky& chunky, RenderModel& model)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kObsoleteMotionID, kObsoleteMotionVersion);
    const MotionRecord record = ReadObsoleteRecord(chunky, info.GetVersion());
    chunky.PopChunk();
    Apply(Target{model, *model.GetMotionList(), *model.GetModifierList()}, info.GetName(), record,
          Flavour::Obsolete);
}

// Only reports; the motion is not changed and nothing is refused. Apply calls it last, when
// events, play times and modifier are all set.
void CheckMotion(const RenderModel& model, const Motion& motion)
{
    const char* modelName = TreeNames::ModelName(model);
    if (motion.GetAnimNodeCount() > 1)
    {
        dbChannelf('MTAN', "'%s': Motion '%s' has more than one animation:", modelName,
                   TreeNames::Text(motion.GetName()));
        for (s32 i = 0; i < motion.GetAnimNodeCount(); ++i)
        {
            const Inventory::Ref<Anim>& anim = motion.GetAnimNode(i)->GetAnim();
            dbChannelf('MTAN', "'%s': Animation: %s", modelName,
                       anim.IsValid() ? TreeNames::Text(anim.Get()->GetName()) : "");
        }
    }
    const ra::Modifier* pModifier = motion.GetTimingModifier();
    // The first event counts as early when it falls within the first quarter of the motion. With a
    // duration of 4 the limit is 1, so an event at 0.5 gives the warning and one at 1 does not.
    // The event count is tested first, so event 0 is read only if it exists.
    if (pModifier && pModifier->GetType() == ra::Modifier::TYPE_ABSOLUTE && !motion.GetInterruptTransitionOut() &&
        motion.GetEventCount() > 0 && motion.GetEventTime(0) < 0.25f * motion.GetDuration())
        dbChannelf('ART',
                   "'%s': WARNING -- Motion '%s' has an absolute modifier, has events, and does not ignore "
                   "transitions -- it may skip events!",
                   modelName, TreeNames::Text(motion.GetName()));
}

// Works in three stages: read the file into local lists, find a new motion for each one the action
// tree plays, then rebind the tree and swap the lists. Until the last stage the model's tree and
// lists are unchanged, and placeholders added to its animation list are removed if an earlier
// stage fails.
bool ReadExportedMotionList(Chunky& chunky, RenderModel& model)
{
    chunky.OpenFolderChunk(kExportID, kExportVersion);
    ra::ModifierList modifiers;
    MotionList motions;
    AnimList* list = model.HasAnimList() ? model.GetAnimList() : nullptr;
    const u32 animsBefore = list ? list->GetAnimCount() : 0;
    // Placeholders made for the new motions go again when the import does not happen.
    const auto dropPlaceholders = [&]
    {
        // Relies on new animations being added at the end of the list. With 10 before and 2
        // placeholders made, it removes index 11 and then 10.
        while (list && list->GetAnimCount() > animsBefore)
            list->RemoveAnimNode(list->GetAnimCount() - 1);
    };
    try
    {
        Chunky::ChunkInfo info;
        while (chunky.PeekNextChunk(info))
        {
            // Chunks are taken in file order, and motions look their modifiers up in the local
            // list, so the modifier folder has to come first.
            if (ChunkVisit::Is(info, Chunky::Kind_Folder, ModifierLoad::FolderID))
                ModifierLoad::Load(chunky, modifiers);
            else if (ChunkVisit::Is(info, Chunky::Kind_Folder, kFolderID))
                MotionLoadGeneric::Load(chunky, model, motions, modifiers);
            else
                ChunkVisit::Skip(chunky, info);
        }
        chunky.PopChunk();
    }
    catch (...)
    {
        // The new motions go first because they may point at the placeholder nodes that are
        // removed next.
        motions.Clear();
        dropPlaceholders();
        throw;
    }
    // The action tree plays motions of the list being replaced: each entry moves to the new
    // motion of the same name, or nothing is replaced.
    ActionTree& tree = *model.GetActionTree();
    // One list per action, in the order of its motions. This pass only reads the tree, so a
    // missing name can still throw with every action untouched.
    std::vector<std::vector<Motion*>> rebound(size_t(tree.GetActionCount()));
    for (s32 a = 0; a < tree.GetActionCount(); ++a)
    {
        const Action& action = *tree.GetActionConst(a);
        for (s32 m = 0; m < action.GetMotionCount(); ++m)
        {
            const ra::Name& name = action.GetMotion(m)->GetName();
            const s32 found = motions.FindMotionIndex(name);
            if (found < 0)
            {
                motions.Clear();
                dropPlaceholders();
                ThrowModelFileError("Motion '%s' played by action '%s' is not in the imported list!",
                                    TreeNames::Text(name), TreeNames::Text(action.GetName()));
            }
            rebound[size_t(a)].push_back(motions.GetMotion(found));
        }
    }
    // Every motion has its replacement by now. Entries are replaced in place with their condition
    // type and condition kept, so the indices match those of the first pass.
    for (s32 a = 0; a < tree.GetActionCount(); ++a)
    {
        Action& action = *tree.GetAction(a);
        for (s32 m = 0; m < action.GetMotionCount(); ++m)
            action.SetMotionEntry(m, rebound[size_t(a)][size_t(m)], action.GetMotionConditionType(m),
                                  action.GetMotionCondition(m));
    }
    // After the swaps the locals hold the model's former motions and modifiers, which the tree no
    // longer plays.
    model.GetMotionList()->Swap(motions);
    model.GetModifierList()->Swap(modifiers);
    // The old motions go before the old modifiers they point to.
    motions.Clear();
    // The only way to return; a failure leaves by an exception, which ImportMotionList turns into
    // false.
    return true;
}

void WriteExportedMotionList(Chunky& chunky, const RenderModel& model)
{
    chunky.PushFolderChunk(kExportID, kExportVersion);
    const ra::ModifierList& modifiers = *model.GetModifierList();
    // An empty list still gets its folder, written here directly and without content.
    if (modifiers.GetModifierCount() == 0)
    {
        chunky.PushFolderChunk(ModifierLoad::FolderID, 1);
        chunky.PopChunk();
    }
    else
        ModifierLoad::Save(chunky, modifiers);
    // Written after the modifiers, because the import looks up each motion's modifier as it reads
    // the motion.
    Save(chunky, *model.GetMotionList());
    chunky.PopChunk();
}

bool ImportMotionList(const char* path, RenderModel& model)
{
    try
    {
        return ChunkyFile::Read(path, [&](Chunky& chunky) { return ReadExportedMotionList(chunky, model); });
    }
    catch (const std::exception&)
    {
        dbWarningf("RENDER ANIM -- '%s': Unable to import motion list!", path);
        return false;
    }
}

bool ExportMotionList(const char* path, const RenderModel& model)
{
    try
    {
        ChunkyFile::Write(path, [&](Chunky& chunky) { WriteExportedMotionList(chunky, model); });
        return true;
    }
    catch (const std::exception&)
    {
        dbWarningf("RENDER ANIM -- '%s': Unable to export motion list!", path);
        return false;
    }
}
} // namespace MotionLoadGeneric

namespace MotionLoadFinal
{
u32 GetChunkId()
{
    return kFolderID;
}

u32 GetChunkVersion()
{
    return kFolderVersion;
}

bool Load(Chunky& chunky, RenderModel& model)
{
    PROFILE_SCOPE("MotionLoadFinal::Load");
    RefuseWhilePlayed(model);
    // The list is emptied before reading, so the model's former motions are gone even if the load
    // fails.
    model.GetMotionList()->Clear();
    chunky.OpenFolderChunk(kFolderID, kFolderVersion);
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        // Only current motion chunks are read here. An obsolete folder, which the generic loader
        // converts, is skipped like any other unknown chunk.
        if (!ChunkVisit::Is(info, Chunky::Kind_Data, kMotionID))
        {
            ChunkVisit::Skip(chunky, info);
            continue;
        }
        // On false the folder is still open, the motions read so far stay in the list and their
        // alternatives are not resolved, so the caller cannot go on reading from this chunky as
        // after a success.
        if (!ReadMotion(chunky, model))
            return false;
    }
    chunky.PopChunk();
    model.GetMotionList()->ResolveRandMotions();
    return true;
}

void Save(Chunky& chunky, const MotionList& motions)
{
    WriteFolder(chunky, motions);
}

bool ReadMotion(Chunky& chunky, RenderModel& model)
{
    return ReadMotionChunk(chunky, Target{model, *model.GetMotionList(), *model.GetModifierList()},
                           Flavour::Final);
}

void WriteMotion(Chunky& chunky, const Motion& motion)
{
    // Final and generic files hold motions in the same layout; the two forms differ only in how
    // reading treats missing references and obsolete folders.
    MotionLoadGeneric::WriteMotion(chunky, motion);
}

void CheckMotion(const RenderModel& model, const Motion& motion)
{
    MotionLoadGeneric::CheckMotion(model, motion);
}
} // namespace MotionLoadFinal
