#pragma once
// What the generic and the final animation chunks share: key blocks (a u32 count, then the keys
// back to back, each a time and the value's floats) and the registration of a new animation.
#include "anim/AnimList.h"
#include "core/Inventory.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Anim.h"
#include "modelfiles/ChunkVisit.h"

#include <memory>

class RenderModel;

namespace AnimKeyBlocks
{
template <class Stream> void WriteKeys(Chunky& chunky, const Stream* stream)
{
    const u32 count = stream ? stream->GetKeyCount() : 0;
    chunky.Write32(count);
    if (count == 0)
        return;
    using Key = typename Stream::Key;
    static_assert(sizeof(Key) % sizeof(float) == 0);
    chunky.Write(reinterpret_cast<const float*>(stream->GetKeyData()),
                 u32(count * (sizeof(Key) / sizeof(float))));
}

// The stream of a key block, or null for a count that is not above 0; adjust(keys, count) may
// convert the keys of older layouts.
template <class Stream, class Adjust> Stream* ReadKeys(ChunkReader& reader, Adjust&& adjust)
{
    s32 count = 0;
    reader.Read(count);
    if (count <= 0)
        return nullptr;
    using Key = typename Stream::Key;
    if (u32(count) > Stream::MaxKeys)
        ChunkReader::ThrowBadCount();
    if (u32(count) > reader.Remaining() / sizeof(Key))
        ChunkReader::ThrowPastEnd();
    auto stream = std::make_unique<Stream>();
    stream->ReadKeys(u32(count),
                     [&](Key* keys)
                     {
                         reader.ReadArray(reinterpret_cast<float*>(keys),
                                          u32(count * (sizeof(Key) / sizeof(float))));
                         adjust(keys, u32(count));
                     });
    return stream.release();
}

template <class Stream> Stream* ReadKeys(ChunkReader& reader)
{
    return ReadKeys<Stream>(reader, [](typename Stream::Key*, u32) {});
}

// Registers the animation; without a warehouse it cannot be held by reference and is refused
// (Chunky::Exception, Code_Resource) after being destroyed.
Inventory::Ref<Anim> Register(Anim* anim);

// A node for the animation, with mapping tables sized for the model's bones and cameras and the
// animation's control tracks.
std::unique_ptr<AnimListNode> MakeNode(const RenderModel& model, const Inventory::Ref<Anim>& anim);

// The "ANIM" folder both forms share: children in file order; the animation's own data (a child
// of dataKind with id "DATA", loadData(chunky) giving its reference) makes a new node, a reference
// to another model's animation ("XREF", loadXRef(chunky) giving a node or null) replaces it, and
// bounds ("ANBV", loadBounds(chunky, node)) go to the node made so far. Null when no animation
// was found or the reference gave none.
template <class LoadData, class LoadXRef, class LoadBounds>
AnimListNode* ReadFolder(Chunky& chunky, u32 version, u32 dataKind, const RenderModel& model, LoadData&& loadData,
                         LoadXRef&& loadXRef, LoadBounds&& loadBounds)
{
    chunky.OpenFolderChunk('ANIM', version);
    std::unique_ptr<AnimListNode> node;
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        const bool data = info.GetKind() == Chunky::Kind_Data;
        if (data && info.GetID() == 'ANBV' && node)
            loadBounds(chunky, *node);
        else if (info.GetKind() == dataKind && info.GetID() == 'DATA')
            node = MakeNode(model, loadData(chunky));
        else if (data && info.GetID() == 'XREF')
        {
            node.reset(loadXRef(chunky));
            if (!node)
            {
                chunky.PopChunk();
                return nullptr;
            }
        }
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    return node.release();
}
} // namespace AnimKeyBlocks
