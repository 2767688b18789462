#pragma once
// The description of one device of one driver, from which the facade creates a device, and the
// display-mode record.
#include "core/Types.h"

#include <string>
#include <vector>

namespace sp
{
struct DisplayMode
{
    enum : u32
    {
        Flag_Stencil = 8, // a stencil buffer is present
    };

    u32 width = 0;
    u32 height = 0;
    u8 windowed = 0;
    u32 bitsPerPixel = 0;
    u32 refreshRate = 0;
    u32 flags = 0;

    bool operator==(const DisplayMode&) const = default;
};

struct DeviceInfo
{
    enum : u32
    {
        Cap_ColourWriteMask = 0x200, // bit of m_caps: colour writes can be masked
    };

    u8 m_guid[16] = {};
    std::string m_name; // "Null" selects the null device
    std::string m_description;
    std::string m_driver; // the null device reports "null"; enumeration empties it
    u32 m_adapter = 0;
    u32 m_caps = 0; // capability bits
    std::vector<DisplayMode> m_modes;
    u32 m_limits[16] = {}; // further device words, passed through whole
};
} // namespace sp
