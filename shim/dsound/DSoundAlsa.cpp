#include "dsound/DSound.h"

#include "dsound/DSoundClock.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The few entry points of libasound used here, declared as the library exports them.
struct snd_pcm_t;
using snd_pcm_sframes_t = long;
using snd_pcm_uframes_t = unsigned long;
constexpr int kStreamPlayback = 0;
constexpr int kFormatS16LE = 2;
constexpr int kAccessRwInterleaved = 3;

struct AlsaLib
{
    int (*open)(snd_pcm_t**, const char*, int, int) = nullptr;
    int (*setParams)(snd_pcm_t*, int, int, unsigned, unsigned, int, unsigned) = nullptr;
    snd_pcm_sframes_t (*writei)(snd_pcm_t*, const void*, snd_pcm_uframes_t) = nullptr;
    int (*recover)(snd_pcm_t*, int, int) = nullptr;
    int (*drain)(snd_pcm_t*) = nullptr;
    int (*close)(snd_pcm_t*) = nullptr;
    bool loaded = false;
};

const AlsaLib& Alsa()
{
    static const AlsaLib s_lib = []
    {
        AlsaLib lib;
        void* h = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return lib;
        lib.open = reinterpret_cast<decltype(lib.open)>(dlsym(h, "snd_pcm_open"));
        lib.setParams = reinterpret_cast<decltype(lib.setParams)>(dlsym(h, "snd_pcm_set_params"));
        lib.writei = reinterpret_cast<decltype(lib.writei)>(dlsym(h, "snd_pcm_writei"));
        lib.recover = reinterpret_cast<decltype(lib.recover)>(dlsym(h, "snd_pcm_recover"));
        lib.drain = reinterpret_cast<decltype(lib.drain)>(dlsym(h, "snd_pcm_drain"));
        lib.close = reinterpret_cast<decltype(lib.close)>(dlsym(h, "snd_pcm_close"));
        lib.loaded = lib.open && lib.setParams && lib.writei && lib.recover && lib.drain && lib.close;
        return lib;
    }();
    return s_lib;
}

// The looping ring: a feeder thread sends one period after the other to the device, paced by the
// clock so that devices that never block (null, file) play in real time too. Lock holds the ring's
// mutex until Unlock, so the feeder never copies a region while it is being filled.
//
// A card does not wait for the processor, so the feeder asks for a raised priority (best effort).
// When it has still fallen behind its clock, it catches up with the ring's periods only up to a
// turn short of the one it last sent in time and with silence beyond, its cursor moving on as a
// card's would: a catch-up never plays the ring round to what was heard already.
class AlsaBuffer : public IDirectSoundBuffer8
{
public:
    AlsaBuffer(snd_pcm_t* pcm, u32 bytes, u32 frameBytes, u32 rate)
        : m_pcm(pcm), m_ring(bytes, 0), m_frameBytes(frameBytes), m_rate(rate),
          m_period(frameBytes * (rate / 86 > 0 ? rate / 86 : 1))
    {
        if (m_period > bytes)
            m_period = bytes;
        m_feeder = std::thread([this] { Feed(); });
    }

    HRESULT GetCurrentPosition(u32* play, u32* write) override
    {
        u32 p = m_play.load(std::memory_order_acquire);
        if (play)
            *play = p;
        if (write)
            *write = (p + m_period) % u32(m_ring.size());
        return DS_OK;
    }
    HRESULT SetCurrentPosition(u32 position) override
    {
        if (position >= m_ring.size())
            return DSERR_GENERIC;
        m_play.store(position - position % m_frameBytes, std::memory_order_release);
        return DS_OK;
    }
    HRESULT Lock(u32 offset, u32 bytes, void** r1, u32* l1, void** r2, u32* l2, u32) override
    {
        if (offset >= m_ring.size() || bytes > m_ring.size() || !r1 || !l1)
            return DSERR_GENERIC;
        m_mutex.lock();
        u32 first = std::min<u32>(bytes, u32(m_ring.size()) - offset);
        *r1 = m_ring.data() + offset;
        *l1 = first;
        if (r2)
            *r2 = first < bytes ? m_ring.data() : nullptr;
        if (l2)
            *l2 = bytes - first;
        return DS_OK;
    }
    HRESULT Unlock(void*, u32, void*, u32) override
    {
        m_mutex.unlock();
        return DS_OK;
    }
    HRESULT Play(u32, u32, u32) override
    {
        Tell(m_playing, true);
        return DS_OK;
    }
    HRESULT Stop() override
    {
        Tell(m_playing, false);
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_GENERIC; }
    u32 Release() override
    {
        Tell(m_quit, true);
        m_feeder.join();
        Alsa().drain(m_pcm);
        Alsa().close(m_pcm);
        delete this;
        return 0;
    }

private:
    void Feed()
    {
        pthread_setname_np(pthread_self(), "DSoundFeeder");
        setpriority(PRIO_PROCESS, id_t(gettid()), -10);
        std::vector<u8> period(m_period);
        const std::vector<u8> silence(m_period, 0);
        const u32 frames = m_period / m_frameBytes;
        const u64 ringPeriods = m_ring.size() / m_period;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_stateMutex);
                m_stateChanged.wait(lock, [this] { return m_quit || m_playing; });
                if (m_quit)
                    return;
            }
            // The card starts with the period at the cursor the moment it is told to play.
            const u64 start = DSoundClock::NowUs();
            u64 framesSent = 0;
            u64 late = 0;
            while (m_playing.load(std::memory_order_acquire))
            {
                DSoundClock::WaitUntilUs(start + framesSent * 1000000 / m_rate, m_quit);
                if (m_quit.load(std::memory_order_acquire))
                    return;
                const u64 due = (DSoundClock::NowUs() - start) * m_rate / 1000000;
                // Periods sent back to back since the feeder fell behind: the ring's own, up to a
                // turn short of the period last sent in time, then silence.
                late = due >= framesSent + frames ? late + 1 : 0;
                const u32 play = m_play.load(std::memory_order_acquire);
                if (late < ringPeriods)
                {
                    std::lock_guard<std::mutex> hold(m_mutex);
                    u32 first = std::min<u32>(m_period, u32(m_ring.size()) - play);
                    memcpy(period.data(), m_ring.data() + play, first);
                    memcpy(period.data() + first, m_ring.data(), m_period - first);
                }
                m_play.store((play + m_period) % u32(m_ring.size()), std::memory_order_release);
                framesSent += frames;
                Send(late < ringPeriods ? period.data() : silence.data(), frames);
            }
        }
    }

    // Playing and quitting are told to the feeder under its state lock, so it never misses one.
    void Tell(std::atomic<bool>& flag, bool value)
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            flag.store(value, std::memory_order_release);
        }
        m_stateChanged.notify_all();
    }

    void Send(const u8* data, u32 frames)
    {
        snd_pcm_sframes_t n = Alsa().writei(m_pcm, data, frames);
        if (n < 0)
            Alsa().recover(m_pcm, int(n), 1);
    }

    snd_pcm_t* m_pcm;
    std::vector<u8> m_ring;
    u32 m_frameBytes;
    u32 m_rate;
    u32 m_period;
    std::mutex m_mutex;
    std::atomic<u32> m_play{0};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_quit{false};
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    std::thread m_feeder;
};

bool IsPlayableFormat(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels != 0 &&
           f.nSamplesPerSec != 0 && f.nBlockAlign == f.nChannels * 2 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// The primary buffer only records the format asked for; the card is opened by each secondary
// buffer, which names its own format.
class PrimaryBuffer : public IDirectSoundBuffer8
{
public:
    HRESULT GetCurrentPosition(u32*, u32*) override { return DSERR_GENERIC; }
    HRESULT SetCurrentPosition(u32) override { return DSERR_GENERIC; }
    HRESULT Lock(u32, u32, void**, u32*, void**, u32*, u32) override { return DSERR_GENERIC; }
    HRESULT Unlock(void*, u32, void*, u32) override { return DSERR_GENERIC; }
    HRESULT Play(u32, u32, u32) override { return DS_OK; }
    HRESULT Stop() override { return DS_OK; }
    HRESULT SetFormat(const WAVEFORMATEX* format) override
    {
        return format && IsPlayableFormat(*format) ? DS_OK : DSERR_GENERIC;
    }
    u32 Release() override
    {
        delete this;
        return 0;
    }
};

class AlsaDevice : public IDirectSound8
{
public:
    explicit AlsaDevice(const char* name) : m_name(name) {}

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** out, void*) override
    {
        if (!desc || !out)
            return DSERR_GENERIC;
        *out = nullptr;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER)
        {
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat)
                return DSERR_GENERIC;
            *out = new PrimaryBuffer;
            return DS_OK;
        }
        if (!desc->lpwfxFormat)
            return DSERR_GENERIC;
        const WAVEFORMATEX& f = *desc->lpwfxFormat;
        const u32 frameBytes = u32(f.nChannels) * (f.wBitsPerSample / 8);
        if (!IsPlayableFormat(f) || desc->dwBufferBytes == 0 || desc->dwBufferBytes % frameBytes != 0)
            return DSERR_GENERIC;
        snd_pcm_t* pcm = nullptr;
        if (Alsa().open(&pcm, m_name.c_str(), kStreamPlayback, 0) < 0)
            return DSERR_GENERIC;
        if (Alsa().setParams(pcm, kFormatS16LE, kAccessRwInterleaved, f.nChannels, f.nSamplesPerSec, 1,
                             100000) < 0)
        {
            Alsa().close(pcm);
            return DSERR_GENERIC;
        }
        *out = new AlsaBuffer(pcm, desc->dwBufferBytes, frameBytes, f.nSamplesPerSec);
        return DS_OK;
    }
    // Only the device named at creation is known here; it opened then already.
    HRESULT Initialize(const void* deviceGuid) override { return deviceGuid ? DSERR_GENERIC : DS_OK; }
    HRESULT SetCooperativeLevel(void*, u32 level) override
    {
        return level == DSSCL_PRIORITY ? DS_OK : DSERR_GENERIC;
    }
    u32 AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    u32 Release() override
    {
        u32 left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::string m_name;
    std::atomic<u32> m_refs{1};
};
} // namespace

HRESULT DirectSoundCreate8(const char* deviceName, IDirectSound8** out)
{
    if (!out)
        return DSERR_GENERIC;
    *out = nullptr;
    const AlsaLib& alsa = Alsa();
    if (!alsa.loaded || !deviceName)
        return DSERR_GENERIC;
    // The device must open now, so that a machine without one takes the silent path at once.
    snd_pcm_t* pcm = nullptr;
    if (alsa.open(&pcm, deviceName, kStreamPlayback, 0) < 0)
        return DSERR_GENERIC;
    alsa.close(pcm);
    *out = new AlsaDevice(deviceName);
    return DS_OK;
}
