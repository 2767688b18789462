#pragma once
// The worker that reads streamed samples from disk while they play. A streaming sample keeps its
// first window of blocks in its own buffer; when a voice starts it, the streamer opens the file,
// lends it two window buffers from a fixed pool and keeps one window ahead of the block played,
// refilling whichever lent buffer holds the older window. It hears the mixer only through its
// request queue and answers through the mixer's streamer-answer queue.
//
// Windows are whole blocks: 16384 / byteRate blocks each, read as that many blocks' bytes, so a
// block size that does not divide 16384 still finds every block where the block count says.
#include "filesystem/ByteStream.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "sound/FDASndSample.h"

#include <deque>
#include <memory>
#include <vector>

namespace se
{
class SoundSample;
}

class StreamerThread : public Plat::Thread::ThreadObj
{
public:
    static constexpr u32 NumBuffers = 100;
    static constexpr u32 BufferBytes = FDASndSample::StreamWindowBytes + FDASndSample::SlackBytes;

    class Factory : public Plat::Thread::ThreadOwner::ThreadObjFactory
    {
    public:
        Factory(Plat::Thread::MessageQueue* requests, Plat::Thread::MessageQueue* answers)
            : m_pMessageQueueRead(requests), m_pMessageQueueWrite(answers)
        {
        }
        Plat::Thread::ThreadObj* Create() override;

    private:
        Plat::Thread::MessageQueue* m_pMessageQueueRead;
        Plat::Thread::MessageQueue* m_pMessageQueueWrite;
    };

    // requests: mixer -> streamer; answers: streamer -> mixer.
    StreamerThread(Plat::Thread::MessageQueue* requests, Plat::Thread::MessageQueue* answers);
    ~StreamerThread() override;

    bool Init() override;
    // Handles what is still queued, then gives back every window still lent (each sample is
    // unlocked as by an unregister), so that no sample keeps pointing into the pool.
    void Shutdown() override;
    u32 Run(Plat::Handle stopEvent) override;

    // Handles every queued request in order; what Run does each time the queue wakes it.
    void HandleRequests();

    u32 GetFreeBuffers() const { return u32(m_freeBuffers.size()); }
    u32 GetRegisteredCount() const { return u32(m_registry.size()); }
    // Blocks in one window of a sample with this many bytes per block.
    static u32 BlocksPerWindow(u32 byteRate)
    {
        return byteRate ? FDASndSample::StreamWindowBytes / byteRate : 0;
    }

private:
    struct Entry
    {
        FDASndSample* data;
        se::SoundSample* sample;
        ByteStreamPtr stream;
    };

    void Handle(Plat::Thread::MessageQueue::Message* message);
    // The sample's file as a stream past its first window; null, with a warning, when it fails.
    ByteStreamPtr OpenStream(se::SoundSample* sample, const FDASndSample& data);
    void Register(se::SoundSample* sample);
    void Update(se::SoundSample* sample, u32 block);
    void Unregister(se::SoundSample* sample);
    Entry* Find(const FDASndSample* data);
    // Lends the sample's windows back and drops its entry; the mixer is told to unlock it.
    void Release(size_t index);

    Plat::Thread::MessageQueue* m_pMessageQueueRead;
    Plat::Thread::MessageQueue* m_pMessageQueueWrite;
    Plat::Handle m_waitHandle = nullptr;
    std::deque<FDASndSample::Buffer*> m_freeBuffers;
    std::vector<std::unique_ptr<FDASndSample::Buffer>> m_pool;
    std::vector<Entry> m_registry;
    u8 m_statLogging = 0;
};
