#pragma once
// Named statistics channels: each keeps its last 50 samples in a ring with their running average, a
// display scale and a colour for graphs. Up to four sinks receive all channels once per frame.
// Channels, sinks and samples belong to one thread (the caller's frame loop).
//
// It lives beside the log files that its file sink writes through: core stands below them.
#include "core/Types.h"

#include <string>
#include <vector>

namespace StatGraph
{
constexpr u32 SampleCount = 50;
constexpr u32 MaxSinks = 4;
constexpr u32 DefaultRescalePeriod = 200;

struct Channel
{
    std::string name; // lower case
    u8 enabled = 0;
    u32 colour = 0;
    std::vector<f32> samples = std::vector<f32>(SampleCount, 0.0f);
    f32 average = 0.0f;
    f32 scale = 0.0f;
    f32 sum = 0.0f;
    u32 index = 0;
    u32 countdown = DefaultRescalePeriod;
    u32 period = DefaultRescalePeriod;
};

// One pointer to a channel; null for none. A handle does not keep its channel alive.
struct ChannelHandle
{
    Channel* channel = nullptr;
    explicit operator bool() const { return channel != nullptr; }
    bool operator==(const ChannelHandle& other) const { return channel == other.channel; }
};

// Receives every channel once per Update, whether or not the graphs are enabled.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void Write(const ChannelHandle* first, const ChannelHandle* last, bool enabled) = 0;
};

// The name is lower-cased; a second channel of an existing name is reported and still added.
void AddChannel(ChannelHandle& out, const char* channel);
// Clears the handle and frees its channel.
void RemoveChannel(ChannelHandle& handle);

// By name (without regard to case), acting on the first channel of that name.
void RemoveChannelByName(const char* channel);
// A period of 0 is ignored.
void SetRescalePeriod(const char* channel, u32 period);
// A fixed scale stops periodic rescaling (a sample above it still rescales); 0 asks for a rescale
// at the next sample and periodic rescaling from then on.
void SetChannelScale(const char* channel, f32 scale);
bool IsChannelEnabledByName(const char* channel);
void SetChannelEnabledByName(const char* channel, bool enabled);
void AddSampleByName(const char* channel, f32 value);
ChannelHandle FindChannel(const char* channel);

bool IsChannelEnabled(ChannelHandle handle);
// Each call also gives the channel the next colour of the palette.
void SetChannelEnabled(ChannelHandle handle, bool enabled);
// Ignored while paused.
void AddSample(ChannelHandle handle, f32 value);
// The sample added last (0 before any).
f32 GetLastSample(ChannelHandle handle);

void SetEnabled(bool enabled);
bool IsEnabled();
void SetPaused(bool paused);
bool IsPaused();

// Sinks are owned by their creators and removed before they are destroyed. A null sink, one that
// is added already, or a fifth one is refused (false).
bool AddSink(Sink* sink);
void RemoveSink(Sink* sink);
// Hands every channel, in name order, to every sink.
void Update();

// 0xAARRGGBB of palette entry n: thirds of 254 per colour, opaque.
u32 PaletteColour(u32 n);
} // namespace StatGraph
