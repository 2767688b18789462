#pragma once
// What the folder readers do with a peeked child: tell its kind and id, or pass over it.
#include "filesystem/Chunky.h"

namespace ChunkVisit
{
inline bool Is(const Chunky::ChunkInfo& info, u32 kind, u32 id)
{
    return info.GetKind() == kind && info.GetID() == id;
}

// Enters the peeked chunk and leaves it at once.
inline void Skip(Chunky& chunky, const Chunky::ChunkInfo& info)
{
    if (info.GetKind() == Chunky::Kind_Folder)
        chunky.OpenFolderChunk(info.GetID(), info.GetVersion());
    else
        chunky.OpenDataChunk(info.GetID(), info.GetVersion());
    chunky.PopChunk();
}
} // namespace ChunkVisit
