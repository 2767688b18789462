/*
 * Holds the coded blocks of a sound in pool memory and finds the bytes of a block by its index.
 * The constructor sizes the buffer for all blocks or for one streaming window, then publishes it
 * as the first segment; filling in the block bytes is left to the loader. GetBlock computes the
 * address directly for a resident sample and searches the published segments for a streaming one.
 */
#include "sound/FDASndSample.h"

#include "core/Debug.h"
#include "core/Memory.h"

namespace
{
MMPoolBase* SamplePool()
{
    static MemNamedPool s_pool("seFDASndSample", 0, 0, 0);
    return s_pool;
}
} // namespace

// The old contents are not carried over to a new size. If the allocation fails, the size becomes 0
// too, so data and size agree.
void FDASndSample::Buffer::Resize(u32 size)
{
    if (size == m_size && (m_data || size == 0))
        return;
    Free();
    if (size == 0)
        return;
    m_data = static_cast<u8*>(MemPoolAlloc(SamplePool(), size));
    m_size = m_data ? size : 0;
}

void FDASndSample::Buffer::Free()
{
    if (m_data)
        MemPoolFree(SamplePool(), m_data);
    m_data = nullptr;
    m_size = 0;
}

u8& FDASndSample::Buffer::operator[](u32 index)
{
    dbAssert((index < m_size) || (index == 0 && m_size == 0));
    return m_data[index];
}

u32 FDASndSample::BlockSizeForRate(u32 sampleRate)
{
    if (sampleRate < 22050)
        return 128;
    return sampleRate == 22050 ? 256 : 512;
}

FDASndSample::FDASndSample(bool streaming, u32 channels, u32 bits, u32 bitRate, u32 sampleRate, u32 numBlocks,
                           s32 loopStart, s32 loopEnd, s32 startOffset)
    : m_streaming(streaming), m_channels(channels), m_bits(bits), m_bitRate(bitRate),
      m_sampleRate(sampleRate), m_byteRate(ByteRateForBitRate(bitRate)), m_loopStart(loopStart),
      m_loopEnd(loopEnd), m_startOffset(startOffset), m_numBlocks(numBlocks),
      m_blockSize(BlockSizeForRate(sampleRate))
{
    dbAssert(channels);
    dbAssert(bits);
    dbAssert(bitRate);
    dbAssert(sampleRate);
    dbAssert(numBlocks);
    dbAssert(loopStart >= -1);
    dbAssert(loopEnd >= -1);
    dbAssert(startOffset >= -1);
    if (!m_streaming)
    {
        dbAssert(!IsStreaming());
        m_buffer.Resize(GetDataSize() + SlackBytes);
    }
    else
    {
        dbAssert(IsStreaming());
        m_buffer.Resize(StreamWindowBytes + SlackBytes);
    }
    // The slack is read by the bit reader: it never holds stale pool bytes.
    if (m_buffer.GetData())
        for (u32 i = m_buffer.GetSize() - SlackBytes; i < m_buffer.GetSize(); ++i)
            m_buffer[i] = 0;
    // The segment points into this object, and its first block is 0 before the bytes are loaded,
    // so the sample must be filled before a player sees it.
    m_segments.push_back(Segment{0, &m_buffer});
    PublishSegments();
}

FDASndSample::~FDASndSample()
{
    // The segments go first because one of them refers to the buffer freed next.
    m_segments.clear();
    m_buffer.Free();
}

const u8* FDASndSample::GetBlock(u32 index) const
{
    if (!m_streaming)
    {
        if (index >= m_numBlocks || !m_buffer.GetData())
            return nullptr;
        return m_buffer.GetData() + u64(index) * m_byteRate;
    }
    dbAssert(IsStreaming());
    if (index >= m_numBlocks || m_byteRate == 0)
        return nullptr;
    // Only the published entries: the storage stays inline (three entries) while the count moves.
    const u32 count = m_published.load(std::memory_order_acquire);
    const Segment* segments = m_segments.data();
    for (u32 i = 0; i < count; ++i)
    {
        const Segment& segment = segments[i];
        if (!segment.buffer)
        {
            dbBreak();
            return nullptr;
        }
        const u32 first = segment.firstBlock.load(std::memory_order_acquire);
        const u32 size = segment.buffer->GetSize();
        if (first == Segment::NoBlock || size < SlackBytes)
            continue;
        // Only whole blocks count: a window of 16388 bytes at 100 bytes per block holds 163, so
        // with first = 200 it serves 200 to 362.
        const u32 held = (size - SlackBytes) / m_byteRate;
        if (held == 0 || index < first)
            continue;
        // The sum is 64-bit so that it cannot wrap for a high first block.
        if (u64(index) <= u64(first) + held - 1)
            return segment.buffer->GetData() + u64(index - first) * m_byteRate;
    }
    return nullptr;
}
