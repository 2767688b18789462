/*
 * Keeps the one global set of statistics channels, records their samples and hands them to the
 * sinks. AddChannel allocates a channel and inserts it into a list sorted by lower-case name,
 * which lets the by-name calls find it by bisection. AddSample updates the channel's ring, average
 * and display scale, and Update shows the list to the sinks. RemoveChannel frees the channel, so
 * other copies of its handle must not be used afterwards.
 */
#include "filesystem/StatGraph.h"

#include "core/Debug.h"
#include "filesystem/FileSystemText.h"

#include <algorithm>

namespace
{
struct State
{
    std::vector<StatGraph::ChannelHandle> channels; // sorted by name, byte order
    StatGraph::Sink* sinks[StatGraph::MaxSinks] = {};
    bool enabled = false;
    bool paused = false;
    u32 palette = 0;
};

// Built on first use, so a static object whose constructor adds a channel finds the state ready
// and is destroyed before it.
State& Global()
{
    static State s_state;
    return s_state;
}

// The name must not be null; the callers test for that first.
std::string Lowered(const char* name)
{
    std::string lowered(name);
    fsdetail::ToLower(lowered.data());
    return lowered;
}

bool NameLess(const StatGraph::ChannelHandle& handle, const std::string& name)
{
    return handle.channel->name < name;
}

// The first channel of the name, or null.
StatGraph::Channel* Find(const char* name)
{
    const std::string lowered = Lowered(name);
    auto& channels = Global().channels;
    auto it = std::lower_bound(channels.begin(), channels.end(), lowered, NameLess);
    return it != channels.end() && it->channel->name == lowered ? it->channel : nullptr;
}

// Picks the first of 10, 50, 250 and so on that is not below the largest sample in the ring: 60
// gives 250. Reloading the countdown starts a new period.
void Rescale(StatGraph::Channel& c)
{
    const f32 largest = *std::max_element(c.samples.begin(), c.samples.end());
    c.scale = 10.0f;
    while (largest > c.scale)
        c.scale *= 5.0f;
    c.countdown = c.period;
}
} // namespace

namespace StatGraph
{
void AddChannel(ChannelHandle& out, const char* channel)
{
    dbAssert(channel != 0 && *channel);
    out = ChannelHandle();
    if (!channel || !*channel)
        return;
    std::string name = Lowered(channel);
    if (Find(name.c_str()))
        dbChannelf('STAT', "Duplicate statgraph channel '%s'", name.c_str());
    auto& channels = Global().channels;
    // After any channel of the same name, so that by-name operations keep finding the first.
    auto at =
        std::upper_bound(channels.begin(), channels.end(), name,
                         [](const std::string& n, const ChannelHandle& h) { return n < h.channel->name; });
    // The name is moved from only now, after the search that compares against it.
    Channel* created = new Channel;
    created->name = std::move(name);
    out.channel = created;
    channels.insert(at, out);
}

void RemoveChannel(ChannelHandle& handle)
{
    Channel* channel = handle.channel;
    handle = ChannelHandle();
    auto& channels = Global().channels;
    // Looked up by address before anything is dereferenced, so a null or unlisted handle deletes
    // nothing.
    auto it = std::find(channels.begin(), channels.end(), ChannelHandle{channel});
    if (!channel || it == channels.end())
    {
        dbBreak();
        return;
    }
    channels.erase(it);
    delete channel;
}

void RemoveChannelByName(const char* channel)
{
    dbAssert(channel != 0);
    if (!channel)
        return;
    ChannelHandle handle{Find(channel)};
    if (handle)
        RemoveChannel(handle);
}

void SetRescalePeriod(const char* channel, u32 period)
{
    dbAssert(channel != 0);
    if (!channel || period == 0)
        return;
    Channel* c = Find(channel);
    if (!c)
    {
        dbBreak();
        return;
    }
    // The running countdown is left alone; the new period applies from the next rescale.
    c->period = period;
}

void SetChannelScale(const char* channel, f32 scale)
{
    dbAssert(channel != 0);
    if (!channel)
        return;
    Channel* c = Find(channel);
    if (!c)
    {
        dbBreak();
        return;
    }
    if (scale != 0.0f)
    {
        c->scale = scale;
        // Puts the next periodic rescale 4,294,967,295 samples away. A sample above the scale
        // still calls Rescale, which reloads the countdown from the period.
        c->countdown = 0xFFFFFFFF;
    }
    else
    {
        // The countdown is decremented before it is tested, so 1 rescales at the very next sample
        // (0 would wrap round and freeze the scale instead).
        c->countdown = 1;
    }
}

bool IsChannelEnabledByName(const char* channel)
{
    dbAssert(channel != 0);
    Channel* c = channel ? Find(channel) : nullptr;
    if (!c)
    {
        dbBreak();
        return false;
    }
    return c->enabled != 0;
}

void SetChannelEnabledByName(const char* channel, bool enabled)
{
    dbAssert(channel != 0);
    // An unknown name gives a null handle, which SetChannelEnabled ignores without a break.
    if (channel)
        SetChannelEnabled(ChannelHandle{Find(channel)}, enabled);
}

void AddSampleByName(const char* channel, f32 value)
{
    dbAssert(channel != 0);
    Channel* c = channel ? Find(channel) : nullptr;
    if (!c)
    {
        dbBreak();
        return;
    }
    AddSample(ChannelHandle{c}, value);
}

ChannelHandle FindChannel(const char* channel)
{
    dbAssert(channel != 0);
    return ChannelHandle{channel ? Find(channel) : nullptr};
}

bool IsChannelEnabled(ChannelHandle handle)
{
    dbAssert(handle.channel);
    return handle && handle.channel->enabled != 0;
}

// Reads n as base-3 digits, red lowest: 5 is 2 for red, 1 for green and 0 for blue, which gives
// 0xFFFE7F00. The colours repeat after 27 entries.
u32 PaletteColour(u32 n)
{
    const u32 red = (n % 3) * 127, green = ((n / 3) % 3) * 127, blue = ((n / 9) % 3) * 127;
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

void SetChannelEnabled(ChannelHandle handle, bool enabled)
{
    if (!handle)
        return;
    handle.channel->enabled = enabled ? 1 : 0;
    u32& n = Global().palette;
    handle.channel->colour = PaletteColour(n);
    n = n == 100 ? 1 : n + 1;
}

void AddSample(ChannelHandle handle, f32 value)
{
    dbAssert(handle.channel);
    if (!handle || Global().paused)
        return;
    Channel& c = *handle.channel;
    // The oldest sample must leave the sum before its slot is overwritten.
    c.sum -= c.samples[c.index];
    c.samples[c.index] = value;
    c.countdown -= 1;
    // The new value is already in the ring, so Rescale takes it into account. A channel starts
    // with scale 0, so its first positive sample rescales.
    if (c.countdown == 0 || value > c.scale)
        Rescale(c);
    c.sum += value;
    // Divides by all 50 slots even while some are unused: a first sample of 100 gives an average
    // of 2.
    c.average = c.sum / f32(SampleCount);
    c.index = (c.index + 1) % SampleCount;
}

f32 GetLastSample(ChannelHandle handle)
{
    dbAssert(handle.channel);
    if (!handle)
        return 0.0f;
    const Channel& c = *handle.channel;
    // The index is the slot to be written next. Adding 49 steps back by one without going below 0,
    // so index 0 reads slot 49.
    return c.samples[(c.index + SampleCount - 1) % SampleCount];
}

void SetEnabled(bool enabled)
{
    Global().enabled = enabled;
}

bool IsEnabled()
{
    return Global().enabled;
}

void SetPaused(bool paused)
{
    Global().paused = paused;
}

bool IsPaused()
{
    return Global().paused;
}

bool AddSink(Sink* sink)
{
    dbAssert(sink);
    if (!sink)
        return false;
    State& s_pThis = Global();
    Sink** free = nullptr;
    for (u32 i = 0; i < MaxSinks; ++i)
    {
        dbAssert(s_pThis.sinks[i] != sink);
        if (s_pThis.sinks[i] == sink)
            return false;
        // The scan goes on after a free slot is found, since the sink may already stand in a later
        // one.
        if (!free && !s_pThis.sinks[i])
            free = &s_pThis.sinks[i];
    }
    dbAssert(free != nullptr);
    if (!free)
        return false;
    *free = sink;
    s_pThis.palette = 255;
    return true;
}

void RemoveSink(Sink* sink)
{
    // A null sink would match an empty slot in the search below.
    if (!sink)
        return;
    State& state = Global();
    Sink** const end = state.sinks + MaxSinks;
    Sink** slot = std::find(state.sinks, end, sink);
    dbAssert(slot != end);
    if (slot != end)
        *slot = nullptr;
}

void Update()
{
    State& state = Global();
    // The sinks read the list's own storage, so a Write must not add or remove channels.
    const ChannelHandle* first = state.channels.data();
    const ChannelHandle* last = first + state.channels.size();
    for (Sink* sink : state.sinks)
        if (sink)
            sink->Write(first, last, state.enabled);
}
} // namespace StatGraph
