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

    u32 GetWritePos() const { return m_writePos; }

private:
    void PlaceWritePosition();
    void Advance();

    u32 m_bufferSize;
    u32 m_blockSize;
    u32 m_blockSamples;
    IDirectSoundBuffer8* m_pIDSMixBuffer = nullptr;
    u32 m_writePos = 0;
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

    u32 GetWritePos() const { return m_writePos; }
    u32 GetBlockSamples() const { return m_blockSamples; }

private:
    u32 m_bufferSize;
    u32 m_blockSize;
    u32 m_blockSamples;
    u32 m_bytesPerSecond = 88200;
    u32 m_startTime;
    u32 m_writePos = 0;
};

MixerBuffer* CreateDSoundMixerBuffer(IDirectSound8* pDS, const WAVEFORMATEX* pFormat, u32 bufferSize,
                                     u32 blockSamples);
MixerBuffer* CreateNullMixerBuffer(u32 bufferSize, u32 blockSamples);
// One float sample as the buffer writes it: rounded to nearest, ties to even, clamped to 16 bits.
s16 MixerSampleToPcm(f32 value);
