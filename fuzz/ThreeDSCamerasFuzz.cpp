// Any bytes given to the 3DS camera reader end in a list of cameras or a refusal: no crash, no
// hang and no read outside the input.
#include "FuzzAssert.h"
#include "max/ThreeDSCameras.h"

#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    std::vector<ThreeDSCamera> cameras;
    const bool read = ReadThreeDSCameras(data, size, cameras);
    if (!read && !cameras.empty())
        std::abort();
    for (const ThreeDSCamera& camera : cameras)
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(camera.position[i]) || !std::isfinite(camera.target[i]))
                std::abort();
    return 0;
}
