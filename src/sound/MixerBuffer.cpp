/*
 * Feeds mixed sound into a looping DirectSound ring one block at a time, or imitates that with the
 * clock when no card plays it. Both buffers keep a MixerRingTrack, whose running byte counts show
 * whether the write position is still ahead of the card, which a ring offset alone cannot tell.
 * Following the play cursor or the clock brings the counts up to date; a late write position is
 * then moved forward and the blocks passed over are counted until SkipLateBlocks collects them.
 * SetWriteAhead belongs between creation and the first block, since both counts start at zero and
 * that start would otherwise count as late.
 */
#include "sound/MixerBuffer.h"

#include "core/Debug.h"
#include "platform/Time.h"

#include <algorithm>
#include <cstring>
#include <new>

// The constant lifts the value to where doubles are exactly 1 apart, so the addition itself
// rounds: 2.5 gives 2 and 3.5 gives 4 in the default rounding mode. The low 32 bits are then the
// integer in two's complement; -1.0 leaves 0xFFFFFFFF, read back as -1.
s16 MixerSampleToPcm(f32 value)
{
    // Adding 1.5 x 2^52 leaves the rounded integer in the low bits of the double.
    double shifted = double(value) + 6755399441055744.0;
    s64 bits;
    memcpy(&bits, &shifted, sizeof bits);
    s32 rounded = s32(u32(u64(bits)));
    // Past the range the trick no longer holds; NaN also lands here as silence.
    if (!(value > -2147483648.0f && value < 2147483647.0f))
        rounded = value > 0 ? 32767 : (value < 0 ? -32768 : 0);
    if (rounded > 32767)
        rounded = 32767;
    if (rounded < -32768)
        rounded = -32768;
    return s16(rounded);
}

// ---------------------------------------------------------------------------------------------

void MixerRingTrack::Place(u32 gap, u32 blockSize)
{
    // With 1024-byte blocks, played 5000 and gap 1000, the write cursor is at 6000. A position of
    // 4096 moves to 6144, the start of the next block, and counts two blocks; a position already
    // at 6144 stays.
    const u64 write = played + gap;
    if (written > write)
        return;
    const u64 next = (write / blockSize + 1) * blockSize;
    const u64 passed = (next - written) / blockSize;
    // Saturates instead of wrapping, so a very long stall is not reported as a short one.
    skipped = passed >= 0xFFFFFFFFu - skipped ? 0xFFFFFFFFu : skipped + u32(passed);
    written = next;
}

void MixerRingTrack::SetAhead(u32 gap, u32 blocks, u32 blockSize)
{
    // With the write cursor at 6000, 1024-byte blocks and blocks = 3 this gives (5 + 3 + 1) * 1024
    // = 9216. The extra one steps out of the block that holds the cursor.
    written = ((played + gap) / blockSize + blocks + 1) * blockSize;
    // A position chosen on purpose is no loss, so earlier skips are forgotten.
    skipped = 0;
}

u32 MixerRingTrack::BlocksAhead(u32 blockSize) const
{
    // The test keeps the unsigned difference from wrapping when the card has overtaken the
    // position.
    return written > played ? u32((written - played) / blockSize) : 0;
}

u32 MixerRingTrack::TakeSkipped()
{
    const u32 n = skipped;
    skipped = 0;
    return n;
}

// ---------------------------------------------------------------------------------------------

DSoundMixerBuffer::DSoundMixerBuffer(u32 bufferSize, u32 blockSamples)
    : m_bufferSize(bufferSize), m_blockSize(blockSamples * 2), m_blockSamples(blockSamples)
{
}

DSoundMixerBuffer::~DSoundMixerBuffer()
{
    if (m_pIDSMixBuffer)
    {
        m_pIDSMixBuffer->Stop();
        m_pIDSMixBuffer->Release();
    }
}

bool DSoundMixerBuffer::Create(IDirectSound8* pDS, const WAVEFORMATEX* pFormat)
{
    dbAssert(pFormat->wFormatTag == WAVE_FORMAT_PCM);
    dbAssert(pFormat->nChannels == 2);
    dbAssert(pFormat->wBitsPerSample == 16);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
    desc.dwBufferBytes = m_bufferSize;
    desc.lpwfxFormat = pFormat;
    // Follow turns elapsed time into bytes with this rate, so it has to be the rate the buffer
    // plays at.
    m_bytesPerSecond = pFormat->nAvgBytesPerSec;
    if (!pDS || FAILED(pDS->CreateSoundBuffer(&desc, &m_pIDSMixBuffer, nullptr)) || !m_pIDSMixBuffer)
    {
        m_pIDSMixBuffer = nullptr;
        dbWarningf("FDAUDIO -- Failed to create DirectSound buffer for mixing");
        return false;
    }
    return Start();
}

// Needs a created buffer. The ring is silenced and rewound before Play, so the card does not loop
// over leftover memory, and the counts restart at the same point as the cursor.
bool DSoundMixerBuffer::Start()
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    u32 length1 = 0, length2 = 0;
    if (FAILED(m_pIDSMixBuffer->Lock(0, m_bufferSize, &p1, &length1, &p2, &length2, 0)))
        return false;
    dbAssert(length1 == m_bufferSize);
    if (p1)
        memset(p1, 0, length1);
    if (p2)
        memset(p2, 0, length2);
    if (FAILED(m_pIDSMixBuffer->Unlock(p1, length1, p2, length2)))
        return false;
    if (FAILED(m_pIDSMixBuffer->SetCurrentPosition(0)))
        return false;
    m_lastPlay = 0;
    m_lastTime = Plat::GetTimeMs();
    m_track = MixerRingTrack();
    m_silencedTo = 0;
    return !FAILED(m_pIDSMixBuffer->Play(0, 0, DSBPLAY_LOOPING));
}

void DSoundMixerBuffer::GetPosition(u32& play, u32& write)
{
    play = write = 0;
    m_pIDSMixBuffer->GetCurrentPosition(&play, &write);
}

u32 DSoundMixerBuffer::Follow()
{
    u32 play, write;
    GetPosition(play, write);
    const u32 now = Plat::GetTimeMs();
    // Adding the ring size first keeps the difference positive across the wrap: in a ring of 16384
    // bytes a cursor that went from 15000 to 1000 has advanced 2384.
    u64 advance = (u64(play) + m_bufferSize - m_lastPlay) % m_bufferSize;
    // Whole turns the cursor cannot show, from the clock. A card may lag the clock (its feeder
    // waits for the processor too) far more than it can lead it, so a turn counts only when the
    // clock has run three quarters of one past what the cursor shows.
    const u64 expected = u64(Plat::ElapsedMs(m_lastTime, now)) * m_bytesPerSecond / 1000;
    // In the same ring, 400 ms at 88200 bytes per second expect 35280. The 32896 missing plus a
    // quarter turn of 4096 hold two whole turns, so the advance becomes 35152.
    if (expected > advance)
        advance += (expected - advance + m_bufferSize / 4) / m_bufferSize * m_bufferSize;
    m_track.played += advance;
    m_lastPlay = play;
    m_lastTime = now;
    return u32((u64(write) + m_bufferSize - play) % m_bufferSize);
}

void DSoundMixerBuffer::PlaceWritePosition()
{
    // Blocks the card is already playing, or has played, are skipped: a late mixer loses whole
    // blocks rather than writing into sound being heard, or behind the card, where it would be
    // heard a turn of the ring late.
    m_track.Place(Follow(), m_blockSize);
    m_writePos = u32(m_track.written % m_bufferSize);
}

void DSoundMixerBuffer::SilencePlayed()
{
    // From the write position round to the block the card is in.
    const u64 end = m_track.played / m_blockSize * m_blockSize + m_bufferSize;
    // Bytes below m_silencedTo are already zero, so a call clears only what has been played since.
    // With a ring of 16384, 1024-byte blocks and played going from 5000 to 6200, end moves from
    // 20480 to 22528 and two blocks are cleared.
    const u64 from = std::max(m_silencedTo, m_track.written);
    if (end <= from)
        return;
    const u32 bytes = u32(std::min<u64>(end - from, m_bufferSize));
    void* p1 = nullptr;
    void* p2 = nullptr;
    u32 length1 = 0, length2 = 0;
    if (FAILED(m_pIDSMixBuffer->Lock(u32(from % m_bufferSize), bytes, &p1, &length1, &p2, &length2, 0)))
        return;
    if (p1)
        memset(p1, 0, length1);
    if (p2)
        memset(p2, 0, length2);
    m_pIDSMixBuffer->Unlock(p1, length1, p2, length2);
    // Set only once the bytes are cleared: after a failed lock the next call tries the same span
    // again.
    m_silencedTo = end;
}

u32 DSoundMixerBuffer::SkipLateBlocks()
{
    // Placement comes first because silencing starts at the write position, which must not be one
    // the card has passed.
    PlaceWritePosition();
    SilencePlayed();
    return m_track.TakeSkipped();
}

void DSoundMixerBuffer::Advance()
{
    m_writePos += m_blockSize;
    if (m_writePos >= m_bufferSize)
        m_writePos -= m_bufferSize;
    m_track.written += m_blockSize;
}

void DSoundMixerBuffer::WriteBlock(const f32* left, const f32* right)
{
    PlaceWritePosition();
    WritePlaced(left, right);
}

bool DSoundMixerBuffer::WriteBlockInTime(const f32* left, const f32* right)
{
    // The placement and the write read the cursors once: a card that moves on after a separate
    // check would have the block written a slot later than it was mixed for.
    const u32 skipped = m_track.skipped;
    PlaceWritePosition();
    // A changed count means the position moved. It already stands at the new slot, so the caller
    // can mix again for that one.
    if (m_track.skipped != skipped)
        return false;
    WritePlaced(left, right);
    return true;
}

void DSoundMixerBuffer::WritePlaced(const f32* left, const f32* right)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    u32 length1 = 0, length2 = 0;
    if (FAILED(m_pIDSMixBuffer->Lock(m_writePos, m_blockSize, &p1, &length1, &p2, &length2, 0)))
    {
        dbBreak();
        return;
    }
    dbAssert(length1 == m_blockSize);
    // clang-format off
    dbAssert(length1%4 == 0);
    // clang-format on
    s16* out = static_cast<s16*>(p1);
    u32 nSamplesWritten = 0;
    // Four bytes make one stereo frame, so a 1024-byte block takes 256 floats from each side. The
    // minimum keeps a longer lock from reading past the input.
    const u32 frames = (length1 < m_blockSize ? length1 : m_blockSize) / 4;
    for (u32 i = 0; i < frames; ++i)
    {
        out[2 * i] = MixerSampleToPcm(left[i]);
        out[2 * i + 1] = MixerSampleToPcm(right[i]);
        nSamplesWritten += 2;
    }
    dbAssert(nSamplesWritten == m_blockSamples);
    m_pIDSMixBuffer->Unlock(p1, length1, p2, length2);
    Advance();
}

void DSoundMixerBuffer::WriteRaw(const void* pcm)
{
    PlaceWritePosition();
    void* p1 = nullptr;
    void* p2 = nullptr;
    u32 length1 = 0, length2 = 0;
    if (FAILED(m_pIDSMixBuffer->Lock(m_writePos, m_blockSize, &p1, &length1, &p2, &length2, 0)))
    {
        dbBreak();
        return;
    }
    dbAssert(length1 + length2 == m_blockSize);
    const u8* src = static_cast<const u8*>(pcm);
    u32 first = length1 < m_blockSize ? length1 : m_blockSize;
    if (p1)
        memcpy(p1, src, first);
    // A lock that crosses the end of the ring comes back in two pieces. The second takes what the
    // first left over, so no more than one block is read from pcm.
    u32 second = length2 < m_blockSize - first ? length2 : m_blockSize - first;
    if (p2 && second)
        memcpy(p2, src + first, second);
    m_pIDSMixBuffer->Unlock(p1, length1, p2, length2);
    Advance();
}

namespace
{
u32 WriteAheadPosition(u32 write, u32 blocks, u32 blockSize, u32 bufferSize)
{
    u32 pos = (write / blockSize + blocks + 1) * blockSize;
    if (pos > bufferSize)
        pos -= bufferSize;
    return pos;
}
} // namespace

void DSoundMixerBuffer::SetWriteAhead(u32 blocks)
{
    const u32 gap = Follow();
    m_writePos =
        WriteAheadPosition(u32((m_track.played + gap) % m_bufferSize), blocks, m_blockSize, m_bufferSize);
    m_track.SetAhead(gap, blocks, m_blockSize);
    // The ring past the new position may hold earlier sound, so silencing has to begin again from
    // here.
    m_silencedTo = m_track.written;
}

u32 DSoundMixerBuffer::GetBlocksAhead()
{
    Follow();
    return m_track.BlocksAhead(m_blockSize);
}

// Returns null when allocation or Create fails. Otherwise the caller owns the buffer, and deleting
// it stops and releases the DirectSound buffer.
MixerBuffer* CreateDSoundMixerBuffer(IDirectSound8* pDS, const WAVEFORMATEX* pFormat, u32 bufferSize,
                                     u32 blockSamples)
{
    DSoundMixerBuffer* buffer = new (std::nothrow) DSoundMixerBuffer(bufferSize, blockSamples);
    if (buffer && !buffer->Create(pDS, pFormat))
    {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

// ---------------------------------------------------------------------------------------------

NullMixerBuffer::NullMixerBuffer(u32 bufferSize, u32 blockSamples)
    : m_bufferSize(bufferSize), m_blockSize(blockSamples * 2), m_blockSamples(blockSamples),
      m_startTime(Plat::GetTimeMs())
{
}

void NullMixerBuffer::Follow()
{
    // The clock gives the bytes played, whole turns included.
    const u64 elapsed = Plat::ElapsedMs(m_startTime, Plat::GetTimeMs());
    // Computed afresh from the start time, so the rounding to whole bytes does not add up over
    // calls.
    m_track.played = elapsed * m_bytesPerSecond / 1000;
}

void NullMixerBuffer::GetPosition(u32& play, u32& write)
{
    Follow();
    play = write = u32(m_track.played % m_bufferSize);
}

void NullMixerBuffer::WriteBlock(const f32*, const f32*)
{
    // The sound is dropped but the position still moves, so the mixer is paced as it would be by a
    // card.
    m_writePos = (m_writePos + m_blockSize) % m_bufferSize;
    m_track.written += m_blockSize;
}

void NullMixerBuffer::WriteRaw(const void*)
{
    m_writePos = (m_writePos + m_blockSize) % m_bufferSize;
    m_track.written += m_blockSize;
}

void NullMixerBuffer::SetWriteAhead(u32 blocks)
{
    u32 play, write;
    GetPosition(play, write);
    m_writePos = WriteAheadPosition(write, blocks, m_blockSize, m_bufferSize);
    m_track.SetAhead(0, blocks, m_blockSize);
}

u32 NullMixerBuffer::GetBlocksAhead()
{
    Follow();
    return m_track.BlocksAhead(m_blockSize);
}

u32 NullMixerBuffer::SkipLateBlocks()
{
    Follow();
    // The gap of 0 matches GetPosition, where the imitated write cursor equals the play cursor.
    m_track.Place(0, m_blockSize);
    m_writePos = u32(m_track.written % m_bufferSize);
    return m_track.TakeSkipped();
}

MixerBuffer* CreateNullMixerBuffer(u32 bufferSize, u32 blockSamples)
{
    return new (std::nothrow) NullMixerBuffer(bufferSize, blockSamples);
}
