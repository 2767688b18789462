#pragma once
// The ring of fixed-size output blocks the mixer hands one block to every 11.6 ms: 16-bit stereo
// PCM at 22050 frames per second, played continuously by the sound card, or imitated with the
// clock when there is none so that every sound still runs its course in silence.
#include "core/Types.h"
#include "dsound/DSound.h"

class MixerBuffer
{
public:
    virtual ~MixerBuffer() = default;
    // Converts one block of left and right floats (m_blockSamples / 2 frames) and appends it.
    virtual void WriteBlock(const f32* left, const f32* right) = 0;
    // Appends one block of ready interleaved 16-bit PCM.
    virtual void WriteRaw(const void* pcm) = 0;
    // Places the write position `blocks` whole blocks after the write cursor.
    virtual void SetWriteAhead(u32 blocks) = 0;
    // Whole blocks written and not yet played.
    virtual u32 GetBlocksAhead() = 0;
    // When the card has reached the write position (the mixer fell behind), moves it to the first
    // block after the write cursor. Returns the blocks passed over since the last call, this way
    // or by a write, which the card plays without this mixer's sound: the sounds drop as much of
    // their own time. The ring behind the play cursor is silenced on the way, so that a mixer that
    // stalls is heard as silence, never as sound heard before.
    virtual u32 SkipLateBlocks() = 0;
    // WriteBlock for a block mixed for the write position as last placed: when the card has
    // reached that position since, nothing is written and false is returned, the blocks passed
    // over being told by the next SkipLateBlocks, so that the block is mixed again for the slot it
    // goes to rather than heard a block late. A buffer whose WriteBlock writes where the position
    // was placed writes at once.
    virtual bool WriteBlockInTime(const f32* left, const f32* right)
    {
        WriteBlock(left, right);
        return true;
    }
    // The bytes the card has played from the start, as last followed; 0 where nothing plays.
    virtual u64 GetBytesPlayed() const { return 0; }
};

// The write position and the card's progress counted in bytes from the start instead of in the
// ring, so that a play cursor that has overtaken the write position, by whole turns of the ring
// too, is seen as behind it rather than far ahead. The ring positions are these modulo its size.
struct MixerRingTrack
{
    u64 played = 0;
    u64 written = 0;
    // Blocks passed over since the last SkipLateBlocks.
    u32 skipped = 0;

    // With the write cursor `gap` bytes past the play cursor: a write position from the play
    // cursor up to the write cursor, or behind it, moves to the first block after the write cursor.
    void Place(u32 gap, u32 blockSize);
    // The write position `blocks` blocks after the block holding the write cursor (SetWriteAhead).
    void SetAhead(u32 gap, u32 blocks, u32 blockSize);
    u32 BlocksAhead(u32 blockSize) const;
    u32 TakeSkipped();
};

class DSoundMixerBuffer : public MixerBuffer
{
public:
    DSoundMixerBuffer(u32 bufferSize, u32 blockSamples);
    ~DSoundMixerBuffer() override;

    bool Create(IDirectSound8* pDS, const WAVEFORMATEX* pFormat);
    bool Start();
    void GetPosition(u32& play, u32& write);

    void WriteBlock(const f32* left, const f32* right) override;
    void WriteRaw(const void* pcm) override;
    void SetWriteAhead(u32 blocks) override;
    u32 GetBlocksAhead() override;
    u32 SkipLateBlocks() override;
    bool WriteBlockInTime(const f32* left, const f32* right) override;
    u64 GetBytesPlayed() const override { return m_track.played; }

    u32 GetWritePos() const { return m_writePos; }

private:
    // Converts one block into the ring at the write position as placed.
    void WritePlaced(const f32* left, const f32* right);
    // Reads the cursors and follows the card's progress; returns the write cursor's lead.
    u32 Follow();
    void PlaceWritePosition();
    void SilencePlayed();
    void Advance();

    u32 m_bufferSize;
    u32 m_blockSize;
    u32 m_blockSamples;
    IDirectSoundBuffer8* m_pIDSMixBuffer = nullptr;
    u32 m_writePos = 0;
    u32 m_bytesPerSecond = 88200;
    // The play cursor and the clock when last read: the cursor shows where in the ring the card
    // is, the clock how often it can have gone round since.
    u32 m_lastPlay = 0;
    u32 m_lastTime = 0;
    MixerRingTrack m_track;
    // The ring is silent from the write position up to here.
    u64 m_silencedTo = 0;
};

class NullMixerBuffer : public MixerBuffer
{
public:
    NullMixerBuffer(u32 bufferSize, u32 blockSamples);

    void GetPosition(u32& play, u32& write);
    void WriteBlock(const f32* left, const f32* right) override;
    void WriteRaw(const void* pcm) override;
    void SetWriteAhead(u32 blocks) override;
    u32 GetBlocksAhead() override;
    u32 SkipLateBlocks() override;
    u64 GetBytesPlayed() const override { return m_track.played; }

    u32 GetWritePos() const { return m_writePos; }
    u32 GetBlockSamples() const { return m_blockSamples; }

private:
    void Follow();

    u32 m_bufferSize;
    u32 m_blockSize;
    u32 m_blockSamples;
    u32 m_bytesPerSecond = 88200;
    u32 m_startTime;
    u32 m_writePos = 0;
    MixerRingTrack m_track;
};

MixerBuffer* CreateDSoundMixerBuffer(IDirectSound8* pDS, const WAVEFORMATEX* pFormat, u32 bufferSize,
                                     u32 blockSamples);
MixerBuffer* CreateNullMixerBuffer(u32 bufferSize, u32 blockSamples);
// One float sample as the buffer writes it: rounded to nearest, ties to even, clamped to 16 bits.
s16 MixerSampleToPcm(f32 value);
