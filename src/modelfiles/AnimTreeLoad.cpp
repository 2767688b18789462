/*
 * One reader and one writer walk the event-blueprint folder for both flavours; the Load, Save,
 * Read and Write of the two namespaces pick the flavour. Reading hands each child, by its kind and
 * id, to the loader of its list, which fills the model in place; writing calls the savers in a
 * fixed order, so that names are there before later chunks refer to them. Load and Save add the
 * file and turn exceptions into a warning and false, while Read and Write work on the caller's
 * chunky and let exceptions pass.
 */
#include "modelfiles/AnimTreeLoad.h"
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "modelfiles/ActionLoad.h"
#include "modelfiles/AnimLoadFinal.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ClauseLoad.h"
#include "modelfiles/EventLoad.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/MotionLoad.h"
#include "modelfiles/TreeNames.h"

#include <exception>
#include <memory>

namespace
{
constexpr u32 kFolderID = 'VEBP';
constexpr u32 kFolderVersion = 4;
constexpr u32 kSeuiID = 'SEUI';
constexpr u32 kSeuiVersion = 3;

// Besides choosing the chunk formats, Final makes ReadFolder give up with false as soon as an
// animation, motion or action loader comes back empty-handed; Generic carries on with the next
// child.
enum class Flavour
{
    Generic,
    Final,
};

// Animations are bound to the model and their bounds computed from its reference pose.
void PrepareForAnims(RenderModel& model)
{
    // ReadFolder dereferences the animation list right after loading a node, so a model without
    // one has to be refused here.
    if (!model.HasAnimList() || !model.GetMeshGroup())
        ThrowModelFileError("Model '%s' has no animation list or mesh group for its animations!",
                            TreeNames::ModelName(model));
    if (!model.HasRefPose())
        model.CreateRefPose();
}

// A false return leaves the folder entered, without the closing PopChunk, so the caller has to
// drop the chunky and not read on from it, as LoadFile does.
bool ReadFolder(Chunky& chunky, RenderModel& model, Flavour flavour)
{
    const bool final = flavour == Flavour::Final;
    chunky.OpenFolderChunk(kFolderID, kFolderVersion);
    Chunky::ChunkInfo info;
    // Peeking does not enter the child. Each branch has to open and pop it, or the next round
    // would meet the same chunk again.
    while (chunky.PeekNextChunk(info))
    {
        const bool folder = info.GetKind() == Chunky::Kind_Folder;
        const u32 id = info.GetID();
        if (folder && id == AnimLoadGeneric::GetChunkID())
        {
            PrepareForAnims(model);
            std::unique_ptr<AnimListNode> node(final ? AnimLoadFinal::Load(chunky, model)
                                                     : AnimLoadGeneric::Load(chunky, model));
            // release() hands the node to the list; before that the unique_ptr frees it if
            // something throws. A null node is passed over in the generic flavour and ends the
            // final one.
            if (node)
                model.GetAnimList()->AddAnimNode(node.release(), true);
            else if (final)
                return false;
        }
        else if (folder && id == EventLoad::FolderID)
            EventLoad::Load(chunky, *model.GetEventList());
        else if (folder && id == ClauseLoad::FolderID)
            ClauseLoad::Load(chunky, *model.GetClauseList());
        else if (folder && id == ConditionLoad::FolderID)
            ConditionLoad::Load(chunky, model);
        else if (folder && id == ModifierLoad::FolderID)
            ModifierLoad::Load(chunky, *model.GetModifierList());
        else if (folder && id == MotionLoadGeneric::GetChunkId())
        {
            if (!final)
                MotionLoadGeneric::Load(chunky, model);
            else if (!MotionLoadFinal::Load(chunky, model))
                return false;
        }
        else if (folder && id == ActionLoadGeneric::FolderID && !final)
            ActionLoadGeneric::Load(chunky, model);
        else if (!folder && id == ActionLoadFinal::GetChunkId() && final)
        {
            // The final action tree is a data chunk and the generic one a folder. A tree of the
            // other flavour matches neither branch and is skipped at the end of the chain.
            if (!ActionLoadFinal::Load(chunky, model))
                return false;
        }
        else if (!folder && id == kSeuiID)
            AnimTreeLoadGeneric::ReadSEUI(chunky, model);
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    return true;
}

void WriteFolder(Chunky& chunky, const RenderModel& model, Flavour flavour)
{
    const bool final = flavour == Flavour::Final;
    chunky.PushFolderChunk(kFolderID, kFolderVersion);
    if (final)
        AnimTreeLoadFinal::WriteAnims(chunky, model);
    else
        AnimTreeLoadGeneric::WriteAnims(chunky, model);
    EventLoad::Save(chunky, *model.GetEventList());
    ClauseLoad::Save(chunky, *model.GetClauseList());
    // Has to follow the clauses: on reading, a condition looks its clauses up by name in the list
    // filled so far and drops those it does not find.
    ConditionLoad::Save(chunky, *model.GetConditionList());
    ModifierLoad::Save(chunky, *model.GetModifierList());
    // The final flavour uses the generic saver here too, and MotionLoadFinal reads its output
    // back.
    MotionLoadGeneric::Save(chunky, *model.GetMotionList());
    if (final)
        ActionLoadFinal::Save(chunky, *model.GetActionTree());
    else
        ActionLoadGeneric::Save(chunky, *model.GetActionTree());
    AnimTreeLoadGeneric::WriteSEUI(chunky, model);
    chunky.PopChunk();
}

bool LoadFile(const char* path, RenderModel& model, Flavour flavour)
{
    try
    {
        return ChunkyFile::Read(path, [&](Chunky& chunky) { return ReadFolder(chunky, model, flavour); });
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- '%s': %s", path, e.what());
        return false;
    }
}

bool SaveFile(const char* path, const RenderModel& model, Flavour flavour, const FileBurnInfo* burnInfo)
{
    try
    {
        // The lambda returns nothing, so ChunkyFile::Write can learn of a failure only by an
        // exception, which keeps the file from taking its name.
        ChunkyFile::Write(path,
                          [&](Chunky& chunky)
                          {
                              if (burnInfo)
                                  ChunkyReservedTypes::WriteFileBurnInfo(chunky, *burnInfo);
                              WriteFolder(chunky, model, flavour);
                          });
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("RENDER ANIM -- '%s': %s", path, e.what());
        return false;
    }
}

// The named nodes are the animations taken from other models; their references go with the events.
template <class Save> void WriteNamedAnims(Chunky& chunky, const RenderModel& model, Save&& save)
{
    // Without a list no "ANIM" folder is written, so reading the file back does not ask for a list
    // or a mesh group either.
    if (!model.HasAnimList())
        return;
    const AnimList& list = *model.GetAnimList();
    for (u32 i = 0; i < list.GetAnimCount(); ++i)
    {
        const AnimListNode& node = list.GetAnimNode(s32(i));
        if (node.GetName())
            save(chunky, model, node);
    }
}
} // namespace

namespace AnimTreeLoadGeneric
{
bool Load(const char* path, RenderModel& model)
{
    return LoadFile(path, model, Flavour::Generic);
}

bool Save(const char* path, const RenderModel& model)
{
    return SaveFile(path, model, Flavour::Generic, nullptr);
}

bool Read(Chunky& chunky, RenderModel& model)
{
    return ReadFolder(chunky, model, Flavour::Generic);
}

void Write(Chunky& chunky, const RenderModel& model)
{
    WriteFolder(chunky, model, Flavour::Generic);
}

// Takes the whole block into locals and checks it before the first setter, so a bad block leaves
// the model's values as they were. Versions below 3 end after the footprint, 4 + 16 = 20 bytes,
// and leave the model's box alone; version 3 adds 60 bytes of box.
void ReadSEUI(Chunky& chunky, RenderModel& model)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(kSeuiID, kSeuiVersion);
    ChunkReader reader(chunky);
    u32 value = 0;
    f32 footprint[4];
    reader.Read(value);
    reader.ReadArray(footprint, 4);
    f32 box[15];
    const bool hasBox = info.GetVersion() >= 3;
    if (hasBox)
        reader.ReadArray(box, 15);
    chunky.PopChunk();
    // Negating >= also catches NaN, for which v < 0 would be false and let it through.
    const auto negative = [](f32 v) { return !(v >= 0.0f); };
    // Only these entries are half extents; the others may be negative. hasBox is tested first
    // because box is not filled for older versions.
    if (negative(footprint[0]) || negative(footprint[1]) || (hasBox && (negative(box[3]) || negative(box[4]) ||
                                                                        negative(box[5]))))
        ThrowModelFileError("Model '%s' has negative box half extents!", TreeNames::ModelName(model));
    model.SetSeuiValue(value);
    model.SetFootprint(footprint);
    if (hasBox)
        model.SetBox(box);
}

void WriteSEUI(Chunky& chunky, const RenderModel& model)
{
    // Writes version 3 whatever version was read, so the box is always included, in the order
    // ReadSEUI takes it.
    chunky.PushDataChunk(kSeuiID, kSeuiVersion);
    chunky.Write32(model.GetSeuiValue());
    chunky.Write(model.GetFootprint(), 4);
    chunky.Write(model.GetBox(), 15);
    chunky.PopChunk();
}

void WriteAnims(Chunky& chunky, const RenderModel& model)
{
    WriteNamedAnims(chunky, model, AnimLoadGeneric::Save);
}
} // namespace AnimTreeLoadGeneric

namespace AnimTreeLoadFinal
{
bool Load(const char* path, RenderModel& model)
{
    return LoadFile(path, model, Flavour::Final);
}

bool Save(const char* path, const RenderModel& model, const FileBurnInfo* burnInfo)
{
    return SaveFile(path, model, Flavour::Final, burnInfo);
}

bool Read(Chunky& chunky, RenderModel& model)
{
    return ReadFolder(chunky, model, Flavour::Final);
}

void Write(Chunky& chunky, const RenderModel& model)
{
    WriteFolder(chunky, model, Flavour::Final);
}

void ReadSEUI(Chunky& chunky, RenderModel& model)
{
    AnimTreeLoadGeneric::ReadSEUI(chunky, model);
}

void WriteSEUI(Chunky& chunky, const RenderModel& model)
{
    AnimTreeLoadGeneric::WriteSEUI(chunky, model);
}

void WriteAnims(Chunky& chunky, const RenderModel& model)
{
    WriteNamedAnims(chunky, model, AnimLoadFinal::Save);
}
} // namespace AnimTreeLoadFinal
