/*
 * Feeds streaming samples from disk on a thread of its own. Run sleeps until the request queue or
 * the stop event wakes it, HandleRequests empties the queue, and Handle passes the messages on to
 * Register, Update or Unregister. Register lends a sample two pool buffers, Update fills one at a
 * time, and Release takes them back. The firstBlock of a segment is the hand-over to the mixer:
 * NoBlock while the bytes change, the real number once they are complete. Init has to succeed
 * before Run, and Shutdown has to come after it.
 */
#include "sound/StreamerThread.h"

#include "core/Debug.h"
#include "platform/Time.h"
#include "platform/thread_os.h"
#include "sound/FDASndSampleIO.h"
#include "sound/FDAudioMessages.h"
#include "sound/SoundSample.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace
{
const char* FileName(const se::SoundSample* sample)
{
    return sample && sample->GetFileName() ? sample->GetFileName() : "";
}

void Warn(const se::SoundSample* sample, const char* text)
{
    dbWarningf("FDA STREAM -- '%s': '%s'", FileName(sample), text);
}

// Reads exactly size bytes or throws: a short read would leave an older window's bytes behind
// the new blocks.
void ReadWhole(ByteStream& stream, u8* dest, u32 size)
{
    u32 done = 0;
    while (done < size)
    {
        // One read may deliver less than asked, so the loop goes on from where it stopped; only a
        // read of zero bytes counts as the end.
        const u32 got = stream.Read(dest + done, size - done);
        if (got == 0)
            throw std::runtime_error("unexpected end of the sample file");
        done += got;
    }
}
} // namespace

Plat::Thread::ThreadObj* StreamerThread::Factory::Create()
{
    return new StreamerThread(m_pMessageQueueRead, m_pMessageQueueWrite);
}

StreamerThread::StreamerThread(Plat::Thread::MessageQueue* requests, Plat::Thread::MessageQueue* answers)
    : ThreadObj("FDStreamer"), m_pMessageQueueRead(requests), m_pMessageQueueWrite(answers)
{
}

StreamerThread::~StreamerThread()
{
    // Never left running: Shutdown gave every window back.
    while (!m_registry.empty())
        Release(m_registry.size() - 1);
}

// A failure leaves nothing behind: the pool is emptied and the wait handle released and set to
// null, so a later Shutdown does not release it twice.
bool StreamerThread::Init()
{
    dbAssert(m_pMessageQueueRead);
    dbAssert(m_pMessageQueueWrite);
    if (!m_pMessageQueueRead || !m_pMessageQueueWrite)
        return false;
    m_waitHandle = m_pMessageQueueRead->GetWaitHandle();
    if (!m_waitHandle)
        return false;
    m_pool.reserve(NumBuffers);
    for (u32 i = 0; i < NumBuffers; ++i)
    {
        std::unique_ptr<FDASndSample::Buffer> buffer = std::make_unique<FDASndSample::Buffer>();
        buffer->Resize(BufferBytes);
        if (buffer->GetSize() != BufferBytes)
        {
            m_pool.clear();
            m_pMessageQueueRead->ReleaseWaitHandle(m_waitHandle);
            m_waitHandle = nullptr;
            return false;
        }
        // The slack and the bytes past a window's last whole block are read by the bit reader.
        memset(buffer->GetData(), 0, BufferBytes);
        m_pool.push_back(std::move(buffer));
    }
    // The free list is filled only when the whole pool stands, so a failed Init cannot leave raw
    // pointers to buffers already gone.
    for (const std::unique_ptr<FDASndSample::Buffer>& buffer : m_pool)
        m_freeBuffers.push_back(buffer.get());
    return true;
}

void StreamerThread::Shutdown()
{
    // Queued requests go first: after the releases below, a waiting unregister would find no entry
    // and break.
    HandleRequests();
    // Taking the last entry means the erase in Release has no others to move. The pool must still
    // exist, because Release writes to its segments and puts the buffers on the free list.
    while (!m_registry.empty())
        Release(m_registry.size() - 1);
    if (m_waitHandle)
        m_pMessageQueueRead->ReleaseWaitHandle(m_waitHandle);
    m_waitHandle = nullptr;
    m_freeBuffers.clear();
    m_pool.clear();
}

u32 StreamerThread::Run(Plat::Handle stopEvent)
{
    // Time-critical like the mixer: a window read late is a stretch of silence.
    XThread::ScopedHighPriority priority;
    // The result of the wait is a position in this array, so swapping the two handles would swap
    // their meaning below.
    const Plat::Handle handles[2] = {m_waitHandle, stopEvent};
    for (;;)
    {
        const u32 result = Plat::WaitForMultiple(handles, 2, Plat::Infinite);
        if (result == Plat::Wait_Object0)
            HandleRequests();
        else if (result == Plat::Wait_Object0 + 1)
            return 0;
        else
        {
            dbBreak();
            // A wait that keeps failing must not spin the processor.
            if (result == Plat::Wait_Failed)
                return 1;
        }
    }
}

// Owns the messages it pops and deletes them after Handle, which may therefore return early but
// must not keep the pointer.
void StreamerThread::HandleRequests()
{
    while (Plat::Thread::MessageQueue::Message* message = m_pMessageQueueRead->Pop())
    {
        Handle(message);
        delete message;
    }
}

// The id alone decides the cast, and nothing checks it, so a sender has to pair the id with its
// own message type.
void StreamerThread::Handle(Plat::Thread::MessageQueue::Message* message)
{
    switch (message->id)
    {
    case StreamerMsg_StreamUpdate:
    {
        StreamerMsgStreamUpdate* update = static_cast<StreamerMsgStreamUpdate*>(message);
        if (!update->sample)
        {
            dbBreak();
            return;
        }
        if (!m_statLogging)
        {
            Update(update->sample, update->block);
            return;
        }
        const u64 start = Plat::GetPerfCounter();
        Update(update->sample, update->block);
        const u64 frequency = Plat::GetPerfFrequency();
        MixerMsgStreamerStatUpdate* stat = new MixerMsgStreamerStatUpdate;
        // The time covers Update only, also when it returned without reading. With 10,000,000
        // ticks a second, 30,000 ticks give 0.003 seconds; a frequency of zero gives zero.
        stat->seconds = frequency ? f32(f64(Plat::GetPerfCounter() - start) / f64(frequency)) : 0.0f;
        m_pMessageQueueWrite->Post(stat);
        return;
    }
    case StreamerMsg_StreamRegister:
        Register(static_cast<StreamerMsgStreamRegister*>(message)->sample);
        return;
    case StreamerMsg_StreamUnregister:
        Unregister(static_cast<StreamerMsgStreamUnregister*>(message)->sample);
        return;
    case StreamerMsg_SetStatLogging:
        m_statLogging = static_cast<StreamerMsgSetStatLogging*>(message)->on;
        return;
    default:
        dbBreak();
        return;
    }
}

// Matches by audio data, not by sample. The pointer holds only until the registry next grows or
// shrinks.
StreamerThread::Entry* StreamerThread::Find(const FDASndSample* data)
{
    for (Entry& entry : m_registry)
        if (entry.data == data)
            return &entry;
    return nullptr;
}

ByteStreamPtr StreamerThread::OpenStream(se::SoundSample* sample, const FDASndSample& data)
{
    try
    {
        ByteStreamPtr stream = OpenFDAStream(sample->GetFileName());
        if (!stream)
            return stream;
        // Past the window the sample's own buffer already holds: its whole blocks.
        const u32 window = BlocksPerWindow(data.GetByteRate()) * data.GetByteRate();
        // With 36 bytes per block a window is 455 blocks, so 16380 bytes are skipped and not
        // 16384. A shorter file is skipped to its end. The count starts from where OpenFDAStream
        // left the stream.
        const u32 skip = std::min(data.GetDataSize(), window);
        if (!stream->Seek(stream->GetPos() + skip))
            throw std::runtime_error("cannot move past the first window");
        return stream;
    }
    catch (const std::exception& e)
    {
        Warn(sample, e.what());
        return ByteStreamPtr();
    }
}

void StreamerThread::Register(se::SoundSample* sample)
{
    FDASndSample* data = sample ? sample->GetData() : nullptr;
    if (!data || !data->IsStreaming() || Find(data))
    {
        dbBreak();
        return;
    }
    FDASndSample::SegmentList& segments = data->GetSegments();
    // All conditions are tested before anything is lent, so a refused sample is unchanged. At two
    // buffers each, the pool of 100 serves 50 samples at once.
    if (segments.size() != 1 || segments[0].firstBlock.load(std::memory_order_relaxed) != 0 ||
        !segments[0].buffer || segments[0].buffer->GetSize() != BufferBytes || m_freeBuffers.size() < 2)
    {
        dbBreak();
        return;
    }
    // A file that no longer opens (it went, or changed, since the sample loaded) was reported
    // with its warning; the sample is registered all the same and plays its first window, then
    // silence, so the voice ends as it would have.
    ByteStreamPtr stream = OpenStream(sample, *data);
    for (u32 i = 0; i < 2; ++i)
    {
        // Both segments start as NoBlock because their buffers may still hold another sample's
        // audio; Update gives them a number after filling them.
        segments.push_back(FDASndSample::Segment(FDASndSample::Segment::NoBlock, m_freeBuffers.back()));
        m_freeBuffers.pop_back();
    }
    data->PublishSegments();

    MixerMsgStreamerLockResource* lock = new MixerMsgStreamerLockResource;
    lock->sample = sample;
    m_pMessageQueueWrite->Post(lock);
    m_registry.push_back(Entry{data, sample, std::move(stream)});
}

void StreamerThread::Update(se::SoundSample* sample, u32 block)
{
    FDASndSample* data = sample ? sample->GetData() : nullptr;
    Entry* entry = data ? Find(data) : nullptr;
    if (!entry)
    {
        dbBreak();
        return;
    }
    const u32 numBlocks = data->GetNumBlocks();
    // Zero is tested first since numBlocks - 1 would wrap. From the last block on there is nothing
    // left to fetch.
    if (numBlocks == 0 || block >= numBlocks - 1)
        return;
    FDASndSample::SegmentList& segments = data->GetSegments();
    if (segments.size() != 3)
    {
        dbBreak();
        return;
    }
    const u32 byteRate = data->GetByteRate();
    const u32 perWindow = BlocksPerWindow(byteRate);
    if (perWindow == 0)
    {
        dbBreak();
        return;
    }
    // Zero is the right start, because the sample's own window begins at block 0.
    u32 newest = 0;
    for (const FDASndSample::Segment& segment : segments)
    {
        const u32 first = segment.firstBlock.load(std::memory_order_relaxed);
        if (first != FDASndSample::Segment::NoBlock && first > newest)
            newest = first;
    }
    // Nothing to read from a file that failed: its windows stay silent.
    if (block < newest || !entry->stream)
        return;
    // With 455 blocks per window and the newest at 455, next is 910. Blocks 455 to 909 lead to a
    // read, lower ones returned above because a window is already waiting, and 910 or more is too
    // late.
    const u64 next = u64(newest) + perWindow;
    if (block >= next)
    {
        // Fell behind: the voice already plays past the window that would come next.
        dbBreak();
        return;
    }
    if (next >= numBlocks)
        return;

    FDASndSample::Segment* target = nullptr;
    // Segment 0, the sample's own first window, is never overwritten. With lent windows at 455 and
    // 910 and the voice past 910, the one at 455 is replaced.
    for (u32 i = 1; i <= 2; ++i)
    {
        const u32 first = segments[i].firstBlock.load(std::memory_order_relaxed);
        if (first == FDASndSample::Segment::NoBlock || first < newest)
        {
            target = &segments[i];
            break;
        }
    }
    if (!target || !target->buffer || target->buffer->GetSize() != BufferBytes)
    {
        dbBreak();
        return;
    }
    const u64 remaining = u64(data->GetDataSize()) - u64(byteRate) * next;
    if (remaining == 0)
    {
        dbBreak();
        return;
    }
    // The final window may be short: 36000 bytes at 36 per block leave 3240 after block 910, which
    // is 90 blocks. No seek is needed, since each read begins where the one before it ended.
    const u32 bytes = u32(std::min<u64>(remaining, u64(perWindow) * byteRate));
    // The window being replaced is older than the one playing; the mixer skips it from here.
    target->firstBlock.store(FDASndSample::Segment::NoBlock, std::memory_order_release);
    try
    {
        ReadWhole(*entry->stream, target->buffer->GetData(), bytes);
    }
    catch (const std::exception& e)
    {
        // A file cut short or unreadable since the sample loaded: reported, and no window
        // follows (a later read would no longer start at a window's first block).
        Warn(sample, e.what());
        entry->stream = ByteStreamPtr();
        return;
    }
    // Stored last and with release order, so a thread that loads this number with acquire also
    // sees the bytes read before it.
    target->firstBlock.store(u32(next), std::memory_order_release);
}

void StreamerThread::Unregister(se::SoundSample* sample)
{
    FDASndSample* data = sample ? sample->GetData() : nullptr;
    if (!data || !data->IsStreaming())
    {
        dbBreak();
        return;
    }
    for (size_t i = 0; i < m_registry.size(); ++i)
        if (m_registry[i].data == data)
        {
            Release(i);
            return;
        }
    dbBreak();
}

void StreamerThread::Release(size_t index)
{
    Entry& entry = m_registry[index];
    FDASndSample::SegmentList& segments = entry.data->GetSegments();
    if (segments.size() == 3)
    {
        for (u32 i = 1; i <= 2; ++i)
        {
            // Withdrawn before the buffer joins the free list, from where it may be lent to
            // another sample.
            segments[i].firstBlock.store(FDASndSample::Segment::NoBlock, std::memory_order_release);
            if (segments[i].buffer)
                m_freeBuffers.push_back(segments[i].buffer);
            else
                dbBreak();
        }
        // Only the sample's own window stays, which is the single-segment state Register demands
        // for the next start.
        segments.erase(segments.begin() + 1, segments.end());
        entry.data->PublishSegments();
    }
    else
        dbBreak();
    // Copied out because the erase below ends the life of entry. The unlock message goes last,
    // when the sample no longer points into the pool.
    se::SoundSample* sample = entry.sample;
    m_registry.erase(m_registry.begin() + ptrdiff_t(index));
    if (m_pMessageQueueWrite)
    {
        MixerMsgStreamerUnlockResource* unlock = new MixerMsgStreamerUnlockResource;
        unlock->sample = sample;
        m_pMessageQueueWrite->Post(unlock);
    }
}
