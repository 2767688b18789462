#pragma once
// The animated state of one shader in a pose: six channel records (channels 0 to 5) of value,
// u offset, v offset, u scale and v scale.
#include "core/Types.h"

struct ShaderAnimState
{
    static constexpr u32 ChannelCount = 6;

    struct Channel
    {
        float value = 1.0f;
        float uOffset = 0.0f;
        float vOffset = 0.0f;
        float uScale = 1.0f;
        float vScale = 1.0f;

        bool operator==(const Channel&) const = default;
    };

    Channel channel[ChannelCount];

    ShaderAnimState() = default;
    // The 30 floats in channel order, as the pose's control tracks address them (channel, field).
    float* GetFloats() { return &channel[0].value; }
    const float* GetFloats() const { return &channel[0].value; }
    bool operator==(const ShaderAnimState&) const = default;
};
static_assert(sizeof(ShaderAnimState) == 30 * sizeof(float), "six records of five floats");
