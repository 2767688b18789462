/*
 * Walks a chunk file of animations and keeps names, frame counts, durations and key counts, while
 * the key values are passed over. ReadAnimationOnlyFile decides from the model folder's first
 * child whether the file is of this kind, then hands each 'DATA' folder to ReadAnimation, which
 * measures key blocks through SkipKeyBlock. They all move one shared Chunky position, so a chunk
 * must be popped before its next sibling is peeked at. Until the first animation folder is
 * recognised an exception means "another kind of file"; after that it reaches the caller.
 */
#include "AnimationOnlyFile.h"

#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/AnimStream.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/ModelFolderChunks.h"

#include <cmath>
#include <exception>

namespace
{
// A key block: its count, checked against the stream's limit and the chunk, then passed over.
template <class Stream> u32 SkipKeyBlock(ChunkReader& reader, const char* what, const std::string& owner)
{
    using Key = typename Stream::Key;
    u32 count = 0;
    reader.Read(count);
    if (count > Stream::MaxKeys)
        ThrowModelFileError("'%s': the %s stream has %u keys, more than %u!", owner.c_str(), what, count,
                            Stream::MaxKeys);
    // Dividing what remains avoids a product that could overflow: with 16-byte keys and 40 bytes
    // left, 40 / 16 gives 2, so a count of 3 is refused.
    if (count > reader.Remaining() / sizeof(Key))
        ChunkReader::ThrowPastEnd();
    reader.Skip(u32(count * sizeof(Key)));
    return count;
}

// FOLD "DATA": the animation's frames and duration, then its tracks in file order.
AnimationOnlyFile::Animation ReadAnimation(Chunky& chunky)
{
    AnimationOnlyFile::Animation anim;
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk('DATA', 1);
    anim.name = info.GetName();
    if (anim.name.empty())
        ThrowModelFileError("An animation without a name!");
    chunky.OpenDataChunk('INFO', 1);
    {
        ChunkReader reader(chunky);
        reader.Read(anim.frames);
        reader.Read(anim.duration);
    }
    chunky.PopChunk();
    // The negated comparison also refuses NaN, for which every ordering test is false; infinity
    // needs the separate test. The frame limit is the largest signed 32-bit value.
    if (anim.frames == 0 || anim.frames > 0x7FFFFFFF || !(anim.duration > 0.0f) ||
        !std::isfinite(anim.duration))
        ThrowModelFileError("Animation '%s': %u frames of %g seconds cannot be played!", anim.name.c_str(),
                            anim.frames, double(anim.duration));
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        const u32 id = child.GetID();
        // Other chunks, and folders that carry one of these ids, are passed over without being
        // opened.
        if (child.GetKind() != Chunky::Kind_Data || (id != 'BANM' && id != 'CMRA' && id != 'CONS'))
        {
            chunky.PopChunk();
            continue;
        }
        AnimationOnlyFile::Track track;
        track.name = chunky.OpenDataChunk(id, 1).GetName();
        ChunkReader reader(chunky);
        if (id == 'BANM')
        {
            track.keys = SkipKeyBlock<ra::AnimStreamMatrix43f>(reader, "bone", track.name);
            // The byte after the bone keys is read but not kept.
            u8 flag = 0;
            reader.Read(flag);
            anim.bones.push_back(track);
        }
        else if (id == 'CMRA')
        {
            // Two blocks lie back to back, so the position keys must be skipped before the
            // rotation count can be read.
            track.keys = SkipKeyBlock<ra::AnimCameraStreamVector3f>(reader, "camera position", track.name);
            track.secondKeys = SkipKeyBlock<ra::AnimCameraStreamQuatf>(reader, "camera rotation", track.name);
            anim.cameras.push_back(track);
        }
        else
        {
            // A control's target precedes its key count, so these three reads must keep this
            // order.
            reader.Read(track.type);
            reader.Read(track.channel);
            reader.Read(track.field);
            track.keys = SkipKeyBlock<ra::AnimStreamFloat>(reader, "control", track.name);
            anim.controls.push_back(track);
        }
        chunky.PopChunk();
    }
    chunky.PopChunk();
    return anim;
}
} // namespace

bool ReadAnimationOnlyFile(Chunky& chunky, AnimationOnlyFile& out)
{
    // Clears results of an earlier read. On a false return the name may already be filled in.
    out = AnimationOnlyFile();
    Chunky::ChunkInfo child;
    // Only the opening and the first peek are guarded, so errors in later chunks are not mistaken
    // for another file kind.
    try
    {
        out.name = chunky.OpenFolderChunk('VSGM', 1).GetName();
        if (!chunky.PeekNextChunk(child) || child.GetKind() != Chunky::Kind_Folder || child.GetID() != 'ANIM')
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    // The child was already peeked at above, so the body runs before the next peek.
    do
    {
        if (child.GetKind() != Chunky::Kind_Folder || child.GetID() != 'ANIM')
            ThrowModelFileError("A chunk other than an animation follows the animations of '%s'!",
                                out.name.c_str());
        chunky.OpenFolderChunk('ANIM', 1);
        Chunky::ChunkInfo part;
        // Each 'DATA' folder adds one animation, so an 'ANIM' folder may add several or none.
        while (chunky.PeekNextChunk(part))
        {
            if (part.GetKind() == Chunky::Kind_Folder && part.GetID() == 'DATA')
                out.animations.push_back(ReadAnimation(chunky));
            else
                chunky.PopChunk();
        }
        chunky.PopChunk();
    } while (chunky.PeekNextChunk(child));
    chunky.PopChunk();
    ModelFolderChunks::CheckModelFolderEnd(chunky);
    return true;
}
