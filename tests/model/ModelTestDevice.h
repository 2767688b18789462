#pragma once
// A renderer for the image, texture and shader tests: the recording device, whose textures keep
// every format in memory with a pixel layout, row padding and refusals that each test chooses.
#include "renderer/Interface.h"
#include "renderer/RecordingDevice.h"
#include "renderer/Texture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace test
{
// What the device's textures do; reset by every ModelDeviceTest.
struct TextureBehaviour
{
    std::set<u32> refused;      // formats whose Create fails
    u32 padding = 0;            // bytes added to every row's pitch
    bool useInfo = false;       // rgb-family formats report `info` instead of 32-bit BGRA
    sp::TextureFormatInfo info; // (bits per pixel 16, 24 or 32)
    bool failLock = false;
    bool hasInfo = true;             // false: GetFormatInfo fails for every format
    std::vector<u32> createdFormats; // every Create attempt, in order
};
TextureBehaviour& Behaviour();

// The 32-bit BGRA layout of IMAGETYPE_RGBA32 (shifts 16, 8, 0, 24).
sp::TextureFormatInfo Bgra32Info();
// A format information of packed channels: bit widths r, g, b, a from the top down to bit 0,
// alpha highest.
sp::TextureFormatInfo PackedInfo(u32 bits, u32 r, u32 g, u32 b, u32 a);

class TestTexture : public sp::Texture
{
public:
    bool Create(u32 format, u32 width, u32 height, bool mipmaps, u32 usage, bool flag) override;
    bool CreateCopy(const sp::Texture&, u32) override { return false; }
    void Free() override { m_levels.clear(); }
    bool Lock(void** data, u32* pitch, u32 access, u32 level, u32 x, u32 y, u32 width, u32 height,
              u32 reserved) override;
    void Unlock(u32) override { ++m_unlocks; }
    bool SetPalette(u32 count, const u32* colours) override;
    bool GetPalette(u32 count, u32* colours) override;
    u32 GetFormat() const override { return m_format; }
    u32 GetUsage() const override { return m_usage; }
    u32 GetWidth() const override { return m_width; }
    u32 GetHeight() const override { return m_height; }
    bool GetFormatInfo(sp::TextureFormatInfo& out) const override;
    bool GetFlag() const override { return m_flag; }
    u32 GetMipCount() const override { return u32(m_levels.size()); }
    void SetValue(u32) override {}
    u32 GetValue() const override { return 0; }
    void SetFloat(float) override {}
    float GetFloat() const override { return 0; }

    u32 LevelWidth(u32 level) const { return std::max(m_width >> level, 1u); }
    u32 LevelHeight(u32 level) const { return std::max(m_height >> level, 1u); }
    u32 Pitch(u32 level) const;
    std::vector<u8>& Level(u32 level) { return m_levels.at(level); }
    const std::vector<u32>& Palette() const { return m_palette; }
    u32 Unlocks() const { return m_unlocks; }

private:
    u32 m_format = sp::TF_None;
    u32 m_width = 0, m_height = 0, m_usage = 0;
    bool m_flag = false;
    bool m_hasPalette = false;
    u32 m_unlocks = 0;
    sp::TextureFormatInfo m_info;
    std::vector<std::vector<u8>> m_levels;
    std::vector<u32> m_palette;
};

class ModelTestDevice : public sp::RecordingDevice
{
public:
    sp::Texture* CreateTexture() override { return new TestTexture; }
};

// Every test starts with the test device active (capabilities 0), a fresh texture behaviour and an
// initialised Inventory, and ends without them.
class ModelDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    ModelTestDevice* Device() const { return m_device; }

private:
    ModelTestDevice* m_device = nullptr;
};
} // namespace test
