/*
 * Measures the span from Start to End in raw counter ticks, with Pause and Resume cutting
 * stretches out of it. End closes the span, puts the total into a ring with a running sum, and
 * sends it in scaled seconds to the StatGraph channel that the constructor added. The total stays
 * readable until the next Start.
 */
#include "filesystem/PerfBlock.h"

#include "core/Debug.h"
#include "platform/Time.h"

namespace
{
// The counter as a running block stores it: 0 means "not running".
u64 StartValue()
{
    u64 now = Plat::GetPerfCounter();
    return now ? now : 1;
}

f32 TicksToSeconds(u64 ticks)
{
    const u64 frequency = Plat::GetPerfFrequency();
    return frequency ? f32(f64(ticks) / f64(frequency)) : 0.0f;
}
} // namespace

PerfBlock::PerfBlock(const char* name)
{
    dbAssert(name);
    if (!name || !name[0])
        m_read = 1;
    else
        StatGraph::AddChannel(m_channel, name);
}

PerfBlock::~PerfBlock()
{
    if (m_channel)
        StatGraph::RemoveChannel(m_channel);
}

void PerfBlock::Start()
{
    m_start = StartValue();
    m_ticks = 0;
}

void PerfBlock::Pause()
{
    // Does nothing when already paused, so End after Pause counts no time twice.
    if (m_start)
    {
        m_ticks += Plat::GetPerfCounter() - m_start;
        m_start = 0;
    }
}

void PerfBlock::Resume()
{
    m_start = StartValue();
}

void PerfBlock::End()
{
    Pause();
    AddHistory(m_ticks);
    if (m_channel)
        StatGraph::AddSample(m_channel, TicksToSeconds(m_ticks) * m_scale);
}

u64 PerfBlock::GetTicks()
{
    m_read = 1;
    // The stretch still running is left out until Pause or End adds it.
    return m_ticks;
}

f32 PerfBlock::GetSeconds()
{
    m_read = 1;
    return TicksToSeconds(m_ticks);
}

void PerfBlock::FillHistory(u64 ticks)
{
    for (u64& entry : m_history)
        entry = ticks;
    m_valid = HistorySize;
    m_next = 0;
    m_zeros = ticks == 0 ? HistorySize : 0;
    m_sum = ticks * HistorySize;
    m_average = ticks;
}

void PerfBlock::FillHistorySeconds(f32 seconds)
{
    const f64 ticks = f64(seconds) * f64(Plat::GetPerfFrequency());
    // Negative, NaN and out-of-range times have no tick count; they clamp.
    FillHistory(!(ticks > 0.0) ? 0 : ticks >= 1.8e19 ? ~u64(0) : u64(ticks));
}

void PerfBlock::AddHistory(u64 ticks)
{
    // True only where the slot holds an older timing, whose share must leave the sum and the zero
    // count before it is overwritten. Timings of 10, 20 and 30 in an empty history give m_valid 3,
    // m_sum 60 and an average of 20.
    if (m_valid > m_next)
    {
        m_sum -= m_history[m_next];
        if (m_history[m_next] == 0)
            --m_zeros;
    }
    m_history[m_next] = ticks;
    m_sum += ticks;
    if (ticks == 0)
        ++m_zeros;
    m_valid = m_valid < HistorySize ? m_valid + 1 : HistorySize;
    m_next = (m_next + 1) % HistorySize;
    m_average = m_zeros == m_valid ? 0 : m_sum / m_valid;
}

f32 PerfBlock::GetAverageSeconds() const
{
    return TicksToSeconds(m_average);
}
