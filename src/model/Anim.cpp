/*
 * Stores the tracks of an animation clip, owns their key streams and samples them at a time in
 * seconds. Set the track counts first, because the setters reach existing tracks only and delete a
 * stream handed in for an index out of range. Set the duration before evaluating, since it
 * supplies the factor from seconds to key time; until then that factor is 1. AnimInterm keeps a
 * second array of matrix streams, resized together with the bone tracks.
 */
#include "model/Anim.h"

#include "core/Debug.h"

namespace
{
// Serves both track shapes: the requires test picks, at compile time, the single stream of a
// control track or the position and rotation pair of the others. Clearing the pointers makes a
// second call harmless.
template <class Track> void FreeStreams(Track& track)
{
    if constexpr (requires { track.stream; })
    {
        delete track.stream;
        track.stream = nullptr;
    }
    else
    {
        delete track.position;
        delete track.rotation;
        track.position = nullptr;
        track.rotation = nullptr;
    }
}

// Shrinking frees the streams of the tracks that go.
template <class Vector> void ResizeTracks(Vector& tracks, u32 count)
{
    // Must run before the resize, because the tracks hold raw pointers and have no destructor to
    // free them. Going from 5 tracks to 3 frees those of tracks 3 and 4; when growing, the loop
    // does nothing.
    for (u32 i = count; i < tracks.size(); ++i)
        FreeStreams(tracks[i]);
    tracks.resize(count);
}

template <class Stream> void Replace(Stream*& held, Stream* stream)
{
    // Setting the stream already held must not delete it, or the track would keep a dangling
    // pointer. A null stream simply empties the slot.
    if (held == stream)
        return;
    delete held;
    held = stream;
}

// Linear search in which the first of several equal names wins. An empty list gives InvalidIndex.
u32 FindByName(const auto& tracks, const ra::Name& name)
{
    for (u32 i = 0; i < tracks.size(); ++i)
        if (tracks[i].name == name)
            return i;
    return Anim::InvalidIndex;
}
} // namespace

Anim::~Anim()
{
    for (BoneAnim& track : m_boneAnims)
        FreeStreams(track);
    for (CameraAnim& track : m_cameraAnims)
        FreeStreams(track);
    for (ControlAnim& track : m_controlAnims)
        FreeStreams(track);
}

void Anim::SetName(const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    // The name is kept twice, as the ra::Name that GetName returns and in the base resource, so
    // both are updated together. A null name changes neither.
    m_name = ra::MakeName(name);
    Inv::NamedResource::SetName(name);
}

void Anim::SetFrameCount(s32 frameCount)
{
    dbAssert(frameCount > 0);
    m_frameCount = frameCount;
}

void Anim::SetDuration(f32 time)
{
    dbAssert(time > 0.0f);
    // Written as a negated comparison so that NaN is rejected along with zero and negative times.
    // The previous duration and factor then stay in place.
    if (!(time > 0.0f))
        return;
    // These two fields must change together. A 2 second clip stores 0.5, so 1.5 seconds becomes
    // key time 0.75.
    m_duration = time;
    m_invDuration = 1.0f / time;
}

// --- bone tracks ---------------------------------------------------------------------------------

bool Anim::CheckBone(u32 boneIndex) const
{
    // InvalidIndex would fail the range test as well; asserting it separately tells a failed name
    // lookup apart from a stray index. Callers act on the returned result.
    dbAssert(boneIndex != InvalidIndex);
    dbAssert(boneIndex < m_boneAnims.size());
    return boneIndex < m_boneAnims.size();
}

void Anim::SetBoneCount(u32 count)
{
    ResizeTracks(m_boneAnims, count);
}

void Anim::SetBoneName(u32 boneIndex, const ra::Name& name)
{
    dbAssert(name != ra::Name::INVALID);
    if (CheckBone(boneIndex))
        m_boneAnims[boneIndex].name = name;
}

const ra::Name& Anim::GetBoneName(u32 boneIndex) const
{
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].name : ra::Name::INVALID;
}

void Anim::SetBoneFlag(u32 boneIndex, u8 flag)
{
    if (CheckBone(boneIndex))
        m_boneAnims[boneIndex].flag = flag;
}

u8 Anim::GetBoneFlag(u32 boneIndex) const
{
    // 0 is also the default flag, so the result does not reveal a bad index.
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].flag : 0;
}

void Anim::SetBonePositionStream(u32 boneIndex, ra::AnimStreamVector3f* stream)
{
    // Ownership passes to the clip whatever the index. With a bad one the stream is deleted at
    // once, so the caller must not use the pointer afterwards.
    if (CheckBone(boneIndex))
        Replace(m_boneAnims[boneIndex].position, stream);
    else
        delete stream;
}

void Anim::SetBoneRotationStream(u32 boneIndex, ra::AnimStreamQuatf* stream)
{
    if (CheckBone(boneIndex))
        Replace(m_boneAnims[boneIndex].rotation, stream);
    else
        delete stream;
}

ra::AnimStreamVector3f* Anim::GetBonePositionStream(u32 boneIndex)
{
    // The clip still owns the returned stream. Null means either a bad index or a track without a
    // position stream.
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].position : nullptr;
}

const ra::AnimStreamVector3f* Anim::GetBonePositionStream(u32 boneIndex) const
{
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].position : nullptr;
}

ra::AnimStreamQuatf* Anim::GetBoneRotationStream(u32 boneIndex)
{
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].rotation : nullptr;
}

const ra::AnimStreamQuatf* Anim::GetBoneRotationStream(u32 boneIndex) const
{
    return CheckBone(boneIndex) ? m_boneAnims[boneIndex].rotation : nullptr;
}

u32 Anim::FindBone(const ra::Name& name) const
{
    // Test the result against InvalidIndex before passing it on, because the indexed accessors
    // assert on that value.
    return FindByName(m_boneAnims, name);
}

// --- camera tracks -------------------------------------------------------------------------------

bool Anim::CheckCamera(u32 cameraIndex) const
{
    dbAssert(cameraIndex != InvalidIndex);
    dbAssert(cameraIndex < m_cameraAnims.size());
    return cameraIndex < m_cameraAnims.size();
}

void Anim::SetCameraCount(u32 count)
{
    ResizeTracks(m_cameraAnims, count);
}

void Anim::SetCameraName(u32 cameraIndex, const ra::Name& name)
{
    // Unlike SetBoneName, this accepts ra::Name::INVALID without an assert.
    if (CheckCamera(cameraIndex))
        m_cameraAnims[cameraIndex].name = name;
}

const ra::Name& Anim::GetCameraName(u32 cameraIndex) const
{
    return CheckCamera(cameraIndex) ? m_cameraAnims[cameraIndex].name : ra::Name::INVALID;
}

void Anim::SetCameraPositionStream(u32 cameraIndex, ra::AnimCameraStreamVector3f* stream)
{
    // Takes ownership as the bone setters do, even when the index is rejected.
    if (CheckCamera(cameraIndex))
        Replace(m_cameraAnims[cameraIndex].position, stream);
    else
        delete stream;
}

void Anim::SetCameraRotationStream(u32 cameraIndex, ra::AnimCameraStreamQuatf* stream)
{
    if (CheckCamera(cameraIndex))
        Replace(m_cameraAnims[cameraIndex].rotation, stream);
    else
        delete stream;
}

ra::AnimCameraStreamVector3f* Anim::GetCameraPositionStream(u32 cameraIndex)
{
    return CheckCamera(cameraIndex) ? m_cameraAnims[cameraIndex].position : nullptr;
}

const ra::AnimCameraStreamVector3f* Anim::GetCameraPositionStream(u32 cameraIndex) const
{
    return cameraIndex < m_cameraAnims.size() ? m_cameraAnims[cameraIndex].position : nullptr;
}

ra::AnimCameraStreamQuatf* Anim::GetCameraRotationStream(u32 cameraIndex)
{
    return CheckCamera(cameraIndex) ? m_cameraAnims[cameraIndex].rotation : nullptr;
}

const ra::AnimCameraStreamQuatf* Anim::GetCameraRotationStream(u32 cameraIndex) const
{
    return CheckCamera(cameraIndex) ? m_cameraAnims[cameraIndex].rotation : nullptr;
}

u32 Anim::FindCamera(const ra::Name& name) const
{
    return FindByName(m_cameraAnims, name);
}

// --- control tracks ------------------------------------------------------------------------------

bool Anim::CheckControl(u32 controlIndex) const
{
    dbAssert(controlIndex != InvalidIndex);
    dbAssert(controlIndex < m_controlAnims.size());
    return controlIndex < m_controlAnims.size();
}

void Anim::SetControlStreamCount(u32 count)
{
    ResizeTracks(m_controlAnims, count);
}

void Anim::SetControlName(u32 controlIndex, const ra::Name& name)
{
    if (CheckControl(controlIndex))
        m_controlAnims[controlIndex].name = name;
}

const ra::Name& Anim::GetControlName(u32 controlIndex) const
{
    return CheckControl(controlIndex) ? m_controlAnims[controlIndex].name : ra::Name::INVALID;
}

void Anim::SetControl(u32 controlIndex, const ControlTarget& target, ra::AnimStreamFloat* stream)
{
    if (!CheckControl(controlIndex))
    {
        // A rejected call still consumes the stream, and no track's target changes.
        delete stream;
        return;
    }
    m_controlAnims[controlIndex].target = target;
    Replace(m_controlAnims[controlIndex].stream, stream);
}

Anim::ControlTarget& Anim::GetControlInfo(u32 controlIndex)
{
    // The caller may write through the returned reference, so the fallback is reset on each failed
    // lookup to keep such writes from showing up in the next one. A reference kept from an earlier
    // failure sees that reset too.
    static ControlTarget s_none;
    return CheckControl(controlIndex) ? m_controlAnims[controlIndex].target : (s_none = ControlTarget());
}

const Anim::ControlTarget& Anim::GetControlInfo(u32 controlIndex) const
{
    // Cannot be written through, so it needs no reset.
    static const ControlTarget s_none;
    return CheckControl(controlIndex) ? m_controlAnims[controlIndex].target : s_none;
}

const ra::AnimStreamFloat* Anim::GetControlStream(u32 controlIndex) const
{
    return CheckControl(controlIndex) ? m_controlAnims[controlIndex].stream : nullptr;
}

u32 Anim::FindControl(const ra::Name& name) const
{
    return FindByName(m_controlAnims, name);
}

// --- evaluation ----------------------------------------------------------------------------------

namespace
{
template <class Track>
bool EvaluateTrack(const Track& track, f32 keyTime, bool looping, Math::Vector3f& pos, Math::Quatf& rot,
                   Anim::Hint hints[2])
{
    // Hint 0 belongs to the position stream and hint 1 to the rotation stream. A stream without
    // keys is skipped like an absent one, so callers should fill pos and rot with defaults
    // beforehand.
    if (track.position && !track.position->IsEmpty())
        pos = track.position->Evaluate(keyTime, looping, hints[0]);
    if (track.rotation && !track.rotation->IsEmpty())
        rot = track.rotation->Evaluate(keyTime, looping, hints[1]);
    // Tests for streams, not keys: a track whose streams are all empty returns true with pos and
    // rot unchanged.
    return track.position || track.rotation;
}
} // namespace

bool Anim::EvaluateBone(u32 boneIndex, f32 time, bool looping, Math::Vector3f& pos, Math::Quatf& rot,
                        Hint hints[2]) const
{
    if (!CheckBone(boneIndex))
        return false;
    // Key time is neither wrapped nor clamped here: 3 seconds into a 2 second clip passes 1.5, and
    // the stream receives the looping flag along with it.
    return EvaluateTrack(m_boneAnims[boneIndex], time * m_invDuration, looping, pos, rot, hints);
}

bool Anim::EvaluateCamera(u32 cameraIndex, f32 time, bool looping, Math::Vector3f& pos, Math::Quatf& rot,
                          Hint hints[2]) const
{
    if (!CheckCamera(cameraIndex))
        return false;
    return EvaluateTrack(m_cameraAnims[cameraIndex], time * m_invDuration, looping, pos, rot, hints);
}

f32 Anim::EvaluateControl(u32 controlIndex, f32 time, bool looping, Hint& hint) const
{
    if (!CheckControl(controlIndex))
        return 0.0f;
    // A track saved without keys has no stream and holds its neutral value.
    const ra::AnimStreamFloat* stream = m_controlAnims[controlIndex].stream;
    if (!stream || stream->IsEmpty())
        return 0.0f;
    return stream->Evaluate(time * m_invDuration, looping, hint);
}

// --- intermediate clips --------------------------------------------------------------------------

AnimInterm::~AnimInterm()
{
    // Frees only the matrix streams; the base destructor runs afterwards and frees the track
    // streams.
    for (ra::AnimStreamMatrix43f* stream : m_BoneMatrixStream)
        delete stream;
}

void AnimInterm::SetBoneCount(u32 count)
{
    for (u32 i = count; i < m_BoneMatrixStream.size(); ++i)
        delete m_BoneMatrixStream[i];
    // New entries start as null, so that Replace and the destructor can delete them without a
    // stream ever being set.
    m_BoneMatrixStream.resize(count, nullptr);
    // The qualified call reaches the base version; without the qualifier this method would call
    // itself forever.
    Anim::SetBoneCount(count);
}

void AnimInterm::SetBoneMatrixStream(u32 boneIndex, ra::AnimStreamMatrix43f* stream)
{
    dbAssert(boneIndex != InvalidIndex);
    dbAssert(boneIndex < m_BoneMatrixStream.size());
    // Tests this class's own array, as CheckBone is private to Anim and looks at the tracks.
    if (boneIndex >= m_BoneMatrixStream.size())
    {
        delete stream;
        return;
    }
    Replace(m_BoneMatrixStream[boneIndex], stream);
}

ra::AnimStreamMatrix43f* AnimInterm::GetBoneMatrixStream(u32 boneIndex)
{
    dbAssert(boneIndex != InvalidIndex);
    dbAssert(boneIndex < m_BoneMatrixStream.size());
    // Also null for a valid bone whose matrix stream was not set.
    return boneIndex < m_BoneMatrixStream.size() ? m_BoneMatrixStream[boneIndex] : nullptr;
}

const ra::AnimStreamMatrix43f* AnimInterm::GetBoneMatrixStream(u32 boneIndex) const
{
    dbAssert(boneIndex != InvalidIndex);
    dbAssert(boneIndex < m_BoneMatrixStream.size());
    return boneIndex < m_BoneMatrixStream.size() ? m_BoneMatrixStream[boneIndex] : nullptr;
}
