#pragma once
// What the animation export samples and how it thins control tracks: the host's frame range, the
// key reduction, and the getters that read one animated value of the scene at a time in ticks.
#include "core/Types.h"
#include "max/MaxTypes.h"
#include "model/AnimStream.h"

class Interface;

// The frames of the host's animation range, one key each.
struct AnimFrameRange
{
    // First frame's tick; further frames follow ticksPerFrame apart.
    f32 startTick = 0.0f;
    f32 ticksPerFrame = 1.0f;
    // Frames and keys, at least 1 and at most what a key stream holds.
    u32 frameCount = 1;
    // Seconds of the clip: frames / frame rate.
    f32 duration = 0.0f;
    // Key time between neighbouring frames: 1 / (frames - 1), 0 for a single frame.
    f32 keyStep = 0.0f;
    // The frames the host's range holds, before the cut to what a key stream holds.
    double hostFrames = 1.0;

    static AnimFrameRange FromHost(const Interface& host);
};

// A float sample time handed to the host: truncated toward zero, held inside the tick range.
TimeValue SampleTick(f32 tick);

// Leaves out the keys that linear interpolation between their neighbours gives within tolerance.
// Each pass tests every other key from key 1 against the last key kept and the key after it; the
// first key stays, and so does the last unless only two are left; passes repeat while one removes
// a key.
void ReduceKeys(ra::AnimStreamFloat& stream, f32 tolerance = 0.005f);

// Getters of control tracks: (object, time in ticks) -> value.
// Standard material (StdMat*): self-illumination, opacity, opacity and diffuse map amounts, 0..1.
float GetSelfIllumAmount(void* object, TimeValue time);
float GetOpacityAmount(void* object, TimeValue time);
float GetOpacityMapAmount(void* object, TimeValue time);
float GetDiffuseMapAmount(void* object, TimeValue time);
// Bitmap coordinate generator (StdUVGen*): the offsets negated, and the tilings as their change
// from time 0 (tiling / tiling at 0 - 1).
float GetUOffset(void* object, TimeValue time);
float GetVOffset(void* object, TimeValue time);
float GetUScaleChange(void* object, TimeValue time);
float GetVScaleChange(void* object, TimeValue time);
// Node (INode*): 0 for a node with the user property "ForceInvisible", else its visibility.
float GetNodeVisibility(void* object, TimeValue time);
