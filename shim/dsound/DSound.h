#pragma once
// The small part of the sound-card interface that the mixer's output buffer calls: a device object
// that creates secondary buffers, and a looping buffer with play and write cursors that is locked,
// filled and unlocked block by block. Results are 0 for success and negative for failure.
#include "core/Types.h"

using HRESULT = s32;
constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = -2147467259;
inline bool FAILED(HRESULT hr)
{
    return hr < 0;
}

constexpr u16 WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX
{
    u16 wFormatTag;
    u16 nChannels;
    u32 nSamplesPerSec;
    u32 nAvgBytesPerSec;
    u16 nBlockAlign;
    u16 wBitsPerSample;
    u16 cbSize;
};

constexpr u32 DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr u32 DSBCAPS_STATIC = 0x00000002;
constexpr u32 DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr u32 DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
constexpr u32 DSBPLAY_LOOPING = 0x00000001;
constexpr u32 DSSCL_PRIORITY = 2;

struct DSBUFFERDESC
{
    u32 dwSize;
    u32 dwFlags;
    u32 dwBufferBytes;
    u32 dwReserved;
    const WAVEFORMATEX* lpwfxFormat;
    u8 guid3DAlgorithm[16];
};

class IDirectSoundBuffer8
{
public:
    virtual HRESULT GetCurrentPosition(u32* play, u32* write) = 0;
    virtual HRESULT SetCurrentPosition(u32 position) = 0;
    virtual HRESULT Lock(u32 offset, u32 bytes, void** region1, u32* length1, void** region2, u32* length2,
                         u32 flags) = 0;
    virtual HRESULT Unlock(void* region1, u32 length1, void* region2, u32 length2) = 0;
    virtual HRESULT Play(u32 reserved, u32 priority, u32 flags) = 0;
    virtual HRESULT Stop() = 0;
    // Only the primary buffer takes a format; it fixes what the card is opened with.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    virtual u32 Release() = 0;

protected:
    virtual ~IDirectSoundBuffer8() = default;
};

class IDirectSound8
{
public:
    // With DSBCAPS_PRIMARYBUFFER (and no size or format) the primary buffer, which only takes a
    // format; otherwise a looping secondary buffer that plays on the device.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** buffer,
                                      void* outer) = 0;
    // Null selects the default device: the one named at creation.
    virtual HRESULT Initialize(const void* deviceGuid) = 0;
    virtual HRESULT SetCooperativeLevel(void* window, u32 level) = 0;
    // Counted references: the object goes with its last Release.
    virtual u32 AddRef() = 0;
    virtual u32 Release() = 0;

protected:
    virtual ~IDirectSound8() = default;
};

// Opens the named ALSA playback device (libasound is loaded at run time). Fails, leaving *out
// null, when the library is missing or the device does not open; the caller then runs silent.
HRESULT DirectSoundCreate8(const char* deviceName, IDirectSound8** out);
