#pragma once
// Times a block of code with the performance counter, keeps an average over its last eight timings,
// and feeds each timing, scaled (microseconds by default), into a statistics channel of its name.
#include "filesystem/StatGraph.h"

class PerfBlock
{
public:
    static constexpr u32 HistorySize = 8;

    // An empty name feeds no channel.
    explicit PerfBlock(const char* name);
    ~PerfBlock();
    PerfBlock(const PerfBlock&) = delete;
    PerfBlock& operator=(const PerfBlock&) = delete;

    void Start();
    void Pause();
    void Resume();
    // Pauses, records the ticks in the history and samples the channel.
    void End();

    u64 GetTicks();
    f32 GetSeconds();
    void SetScale(f32 scale) { m_scale = scale; }
    f32 GetScale() const { return m_scale; }
    bool WasRead() const { return m_read != 0; }
    bool IsRunning() const { return m_start != 0; }

    // The history of timings.
    void FillHistory(u64 ticks);
    void FillHistorySeconds(f32 seconds);
    void AddHistory(u64 ticks);
    u64 GetAverageTicks() const { return m_average; }
    f32 GetAverageSeconds() const;
    u32 GetHistoryCount() const { return m_valid; }

private:
    u64 m_history[HistorySize] = {};
    u64 m_sum = 0;
    u64 m_average = 0;
    u32 m_valid = 0;
    u32 m_next = 0;
    u32 m_zeros = 0;
    u64 m_start = 0;
    u64 m_ticks = 0;
    f32 m_scale = 1e6f;
    u8 m_read = 0;
    StatGraph::ChannelHandle m_channel;
};
