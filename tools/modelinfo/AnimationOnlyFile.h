#pragma once
// An intermediate model file that holds animations and nothing else: what the exporter writes for a
// scene's animation alone, the usual input of a merge. Its tracks name bones, cameras, meshes and
// shaders of a model it does not hold, so no model reader takes it alone; this reads what the file
// stores, through the checked chunk reader.
#include "core/Types.h"

#include <string>
#include <vector>

class Chunky;

struct AnimationOnlyFile
{
    struct Track
    {
        std::string name;
        u32 keys = 0;
        u32 secondKeys = 0; // a camera's rotation keys
        u32 type = 0;       // a control track's target: kind, channel and field
        u32 channel = 0;
        u32 field = 0;
    };
    struct Animation
    {
        std::string name;
        u32 frames = 0;
        f32 duration = 0.0f;
        std::vector<Track> bones;
        std::vector<Track> cameras;
        std::vector<Track> controls;
    };
    std::string name;
    std::vector<Animation> animations;
};

// Reads the model folder the reader is at. False when the file does not begin as an animation-only
// file (no model folder, or one whose first chunk is no animation folder); once it does, true with
// its animations, and bad data (another chunk after the animations among it) throws, as the model
// readers do.
bool ReadAnimationOnlyFile(Chunky& chunky, AnimationOnlyFile& out);
