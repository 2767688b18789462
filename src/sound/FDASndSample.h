#pragma once
// One compressed sound: a run of fixed-size coded blocks and the numbers a player needs to decode
// them. Resident samples hold every block in one buffer; streaming samples hold a 16 KB window and
// further windows lent by the streamer thread (segments), refilled while the mixer plays.
#include "core/StlExSmallVector.h"
#include "core/Types.h"

#include <atomic>

class FDASndSample
{
public:
    // Block memory from the pool "seFDASndSample".
    class Buffer
    {
    public:
        Buffer() = default;
        ~Buffer() { Free(); }
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        // A different size frees the old block and allocates the new one; 0 leaves it empty.
        void Resize(u32 size);
        void Free();
        u8& operator[](u32 index);
        u8* GetData() const { return m_data; }
        u32 GetSize() const { return m_size; }

    private:
        u8* m_data = nullptr;
        u32 m_size = 0;
    };

    // Consecutive blocks from firstBlock; NoBlock holds none yet. A buffer holds
    // (size - SlackBytes) / byteRate whole blocks. The streamer thread refills a segment while
    // the mixer thread reads others: it stores firstBlock (release) only after the window's bytes,
    // and GetBlock loads it (acquire) before reading them.
    struct Segment
    {
        static constexpr u32 NoBlock = 0xFFFFFFFFu;
        Segment() = default;
        Segment(u32 first, Buffer* buf) : firstBlock(first), buffer(buf) {}
        Segment(const Segment& other)
            : firstBlock(other.firstBlock.load(std::memory_order_relaxed)), buffer(other.buffer)
        {
        }
        Segment& operator=(const Segment& other)
        {
            firstBlock.store(other.firstBlock.load(std::memory_order_relaxed), std::memory_order_relaxed);
            buffer = other.buffer;
            return *this;
        }

        std::atomic<u32> firstBlock{NoBlock};
        Buffer* buffer = nullptr;
    };
    using SegmentList = StlExSmallVector<Segment, 3>;

    // Every buffer ends in this many bytes past its blocks, so that the bit reader's 32-bit reads
    // of a block's last bits stay inside it.
    static constexpr u32 SlackBytes = 4;
    // Block bytes of a streaming window.
    static constexpr u32 StreamWindowBytes = 16384;

    // Asserts non-zero counts and loop values of at least -1.
    FDASndSample(bool streaming, u32 channels, u32 bits, u32 bitRate, u32 sampleRate, u32 numBlocks,
                 s32 loopStart, s32 loopEnd, s32 startOffset);
    ~FDASndSample();
    FDASndSample(const FDASndSample&) = delete;
    FDASndSample& operator=(const FDASndSample&) = delete;

    bool IsStreaming() const { return m_streaming; }
    u32 GetChannels() const { return m_channels; }
    u32 GetBits() const { return m_bits; }
    u32 GetBitRate() const { return m_bitRate; }
    u32 GetSampleRate() const { return m_sampleRate; }
    u32 GetByteRate() const { return m_byteRate; }
    s32 GetLoopStart() const { return m_loopStart; }
    s32 GetLoopEnd() const { return m_loopEnd; }
    s32 GetStartOffset() const { return m_startOffset; }
    u32 GetNumBlocks() const { return m_numBlocks; }
    // PCM samples per block and channel: 128 below 22050 Hz, 256 at 22050, 512 above.
    u32 GetBlockSize() const { return m_blockSize; }
    // numBlocks x byteRate: the bytes of coded data.
    u32 GetDataSize() const { return m_numBlocks * m_byteRate; }
    // The list is changed only by the thread that owns the sample's streaming (the streamer), which
    // calls PublishSegments after every change: GetBlock on another thread sees the segments
    // published last. The list of a resident sample never changes after construction.
    SegmentList& GetSegments() { return m_segments; }
    void PublishSegments() { m_published.store(m_segments.size(), std::memory_order_release); }
    const SegmentList& GetSegments() const { return m_segments; }
    // The sample's own buffer (block 0 of a resident sample, the first window of a streaming one).
    Buffer& GetBuffer() { return m_buffer; }

    // The coded block of that index (byteRate bytes followed by at least SlackBytes readable
    // bytes), or null when past the end or, streaming, not in any window.
    const u8* GetBlock(u32 index) const;

    static u32 BlockSizeForRate(u32 sampleRate);
    static u32 ByteRateForBitRate(u32 bitRate) { return bitRate / 8 + (bitRate % 8 != 0 ? 1 : 0); }

private:
    Buffer m_buffer;
    SegmentList m_segments;
    std::atomic<u32> m_published{0};
    bool m_streaming;
    u32 m_channels;
    u32 m_bits;
    u32 m_bitRate;
    u32 m_sampleRate;
    u32 m_byteRate;
    s32 m_loopStart;
    s32 m_loopEnd;
    s32 m_startOffset;
    u32 m_numBlocks;
    u32 m_blockSize;
};
