/*
 * Provides sp textures kept in plain memory, and the fixture that puts a device making them behind
 * sp::Interface. Tests steer the textures through one shared TextureBehaviour, which is read
 * afresh on each call. Create sizes the storage from Pitch, and Lock later reports Pitch again, so
 * set padding before Create. SetUp registers the driver, enumerates, then creates the device by
 * name; TearDown undoes this in reverse.
 */
#include "ModelTestDevice.h"

#include "core/Warehouse.h"

#include <cstring>

namespace test
{
namespace
{
const std::vector<sp::DeviceInfo>& Enumerate(u32* version, u32* revision, u32*)
{
    // Static because the caller gets a reference that must outlive the call. The name has to equal
    // the one SetUp asks for.
    static std::vector<sp::DeviceInfo> s_devices(1);
    s_devices[0].m_name = "ModelTest";
    *version = sp::Interface::DriverVersion;
    *revision = sp::Interface::DriverRevision;
    return s_devices;
}

sp::Device* CreateDevice(u32, const char*)
{
    return new ModelTestDevice;
}

u32 BitsOf(u32 format, const sp::TextureFormatInfo& info)
{
    // For the DXT formats this is the average per texel: a 4x4 DXT1 block takes 8 bytes, so 64 /
    // 16 = 4 bits.
    switch (format)
    {
    case sp::TF_Luminance:
    case sp::TF_Palette:
        return 8;
    case sp::TF_DXT1:
        return 4;
    case sp::TF_DXT3:
    case sp::TF_DXT5:
        return 8;
    default:
        return info.bitsPerPixel;
    }
}
} // namespace

TextureBehaviour& Behaviour()
{
    static TextureBehaviour s_behaviour;
    return s_behaviour;
}

sp::TextureFormatInfo Bgra32Info()
{
    return PackedInfo(32, 8, 8, 8, 8);
}

sp::TextureFormatInfo PackedInfo(u32 bits, u32 r, u32 g, u32 b, u32 a)
{
    sp::TextureFormatInfo info;
    info.bitsPerPixel = bits;
    // Blue sits at bit 0 and each channel starts where the one below ends: widths 5, 6, 5, 0 give
    // shifts 11, 5, 0 and masks 0xF800, 0x07E0, 0x001F.
    const u32 bs = 0, gs = b, rs = b + g, as = b + g + r;
    const auto mask = [](u32 width, u32 shift) { return width ? ((1u << width) - 1) << shift : 0u; };
    info.redMask = mask(r, rs);
    info.greenMask = mask(g, gs);
    info.blueMask = mask(b, bs);
    info.alphaMask = mask(a, as);
    info.shifts = rs | gs << 8 | bs << 16 | (a ? as : 0) << 24;
    // A loss is the number of bits a channel lacks to 8, with red in the lowest byte: widths 5, 6,
    // 5, 0 give 0x08030203.
    info.losses = (8 - r) | (8 - g) << 8 | (8 - b) << 16 | (8 - a) << 24;
    return info;
}

bool TestTexture::Create(u32 format, u32 width, u32 height, bool mipmaps, u32 usage, bool flag)
{
    // Recorded before the checks, so refused attempts are listed too.
    Behaviour().createdFormats.push_back(format);
    if (Behaviour().refused.count(format) || format >= sp::TF_None || width == 0 || height == 0)
        return false;
    m_format = format;
    m_width = width;
    m_height = height;
    m_usage = usage;
    m_flag = flag;
    m_info = Behaviour().useInfo ? Behaviour().info : Bgra32Info();
    // Counts levels until both sides shift to 0: 4x2 gives 4x2, 2x1 and 1x1, so 3.
    u32 levels = 1;
    if (mipmaps)
        while ((width >> levels) || (height >> levels))
            ++levels;
    m_levels.assign(levels, {});
    // Pitch and LevelHeight read the members assigned above, so those must be set first. The 0xCD
    // fill lets a test tell untouched bytes from written zeros.
    for (u32 l = 0; l < levels; ++l)
        m_levels[l].assign(size_t(Pitch(l)) *
                               (sp::IsDXTFormat(format) ? std::max(LevelHeight(l) / 4, 1u) : LevelHeight(l)),
                           0xCD);
    return true;
}

u32 TestTexture::Pitch(u32 level) const
{
    const u32 bits = BitsOf(m_format, m_info);
    // DXT rows are rows of blocks and take no padding: a 16 wide DXT1 level has 4 blocks * 4 bits
    // * 2 = 32 bytes.
    if (sp::IsDXTFormat(m_format))
        return std::max(LevelWidth(level) / 4, 1u) * bits * 2;
    return LevelWidth(level) * bits / 8 + Behaviour().padding;
}

bool TestTexture::Lock(void** data, u32* pitch, u32, u32 level, u32, u32, u32, u32, u32)
{
    *data = nullptr;
    // The pointer is already null here, so a failed lock leaves null behind. Rectangle and access
    // are ignored: a lock gives the start of the whole level.
    if (Behaviour().failLock || level >= m_levels.size())
        return false;
    *data = m_levels[level].data();
    if (pitch)
        *pitch = Pitch(level);
    return true;
}

bool TestTexture::SetPalette(u32 count, const u32* colours)
{
    if (m_format != sp::TF_Palette)
        return false;
    m_palette.assign(colours, colours + count);
    return true;
}

bool TestTexture::GetPalette(u32 count, u32* colours)
{
    if (m_format != sp::TF_Palette)
        return false;
    for (u32 i = 0; i < count; ++i)
        colours[i] = i < m_palette.size() ? m_palette[i] : 0;
    return true;
}

bool TestTexture::GetFormatInfo(sp::TextureFormatInfo& out) const
{
    out = {};
    if (!Behaviour().hasInfo)
        return false;
    switch (m_format)
    {
    case sp::TF_RGB:
    case sp::TF_RGBA:
    case sp::TF_RGBAMask:
        out = m_info;
        return true;
    case sp::TF_Luminance:
    case sp::TF_DXT1:
    case sp::TF_DXT3:
    case sp::TF_DXT5:
        // Only the bit count is filled in; masks and shifts keep the values from the reset above.
        out.bitsPerPixel = BitsOf(m_format, m_info);
        return true;
    default:
        return false;
    }
}

void ModelDeviceTest::SetUp()
{
    if (sp::Interface::GetDevice())
        sp::Interface::DestroyDevice();
    sp::Interface::ResetState();
    // Assigns in place, so references to the shared behaviour stay valid.
    Behaviour() = TextureBehaviour();
    sp::Interface::RegisterDriver(Enumerate, CreateDevice);
    u32 status = 0;
    sp::Interface::EnumerateDevices(status);
    sp::DeviceInfo info;
    info.m_name = "ModelTest";
    ASSERT_TRUE(sp::Interface::CreateDevice(info));
    m_device = dynamic_cast<ModelTestDevice*>(sp::Interface::GetDevice());
    ASSERT_NE(m_device, nullptr);
    Inv::Warehouse::Initialize();
}

void ModelDeviceTest::TearDown()
{
    // Checked because googletest runs TearDown even when an ASSERT ended SetUp before the
    // warehouse was initialised.
    if (Inv::Warehouse::IsInitialized())
        Inv::Warehouse::Shutdown();
    if (sp::Interface::GetDevice())
        sp::Interface::DestroyDevice();
    sp::Interface::UnregisterDriver(Enumerate);
    sp::Interface::ResetState();
}
} // namespace test
