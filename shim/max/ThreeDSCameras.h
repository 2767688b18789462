#pragma once
// The cameras a 3DS file keeps in its mesh data: each camera's name, eye and target point in the
// file's own axes. assimp keeps only the look direction of such a camera, so the scene import
// reads the target itself to show the camera as the target camera it is.
#include "core/Types.h"

#include <string>
#include <vector>

struct ThreeDSCamera
{
    std::string name;
    float position[3];
    float target[3];
};

// False when the bytes are not a whole 3DS chunk tree: a header or chunk that runs past its
// parent or the end, a main chunk of another kind, or an object name without its end. Cameras
// whose numbers are not finite are left out.
bool ReadThreeDSCameras(const u8* data, size_t size, std::vector<ThreeDSCamera>& out);
