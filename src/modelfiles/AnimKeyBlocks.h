#pragma once
// What the generic and the final animation chunks share: key blocks (a u32 count, then the keys
// back to back, each a time and the value's floats) and the registration of a new animation.
#include "core/Inventory.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Anim.h"

#include <memory>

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
} // namespace AnimKeyBlocks
