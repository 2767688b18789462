#pragma once
// The light record handed to the device, and the lighting record of the eight light slots.
#include "math/Vector3f.h"

namespace sp
{
enum LightType : u32
{
    LT_Directional = 0,
    LT_Point = 1,
    LT_Spot = 2,
    LT_Ambient = 3,
};

constexpr u32 MaxLights = 8;

// 22 words in this order; the facade reads only the type, position and direction.
struct Light
{
    u32 type = LT_Ambient;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float secondColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Math::Vector3f position{0.0f, 0.0f, 0.0f};
    Math::Vector3f direction{0.0f, 0.0f, 1.0f};
    float range = 100000.0f;
    float factor = 1.0f;
    float attenuation[3] = {1.0f, 0.0f, 0.0f}; // constant, linear, quadratic
    float cone[2] = {1.570795f, 1.570795f};
};
static_assert(sizeof(Light) == 22 * 4);

// Bit i of the mask enables light slot i (i < MaxLights).
struct Lighting
{
    u32 mask = 0;
    float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Light lights[MaxLights];
};
} // namespace sp
