#pragma once
// The null device's texture: every level kept in memory (rgb, rgba and rgbamask as 32-bit pixels,
// DXT as blocks), so that textures built by the tools can be read back into images.
#include "renderer/Texture.h"

#include <vector>

namespace sp
{
class NullTexture : public Texture
{
public:
    // Sides above this are refused: the levels' byte counts must not overflow.
    static constexpr u32 MaxSide = 4096;

    // False for luminance, palette and formats above dxt5, and for sides of 0 or above MaxSide.
    bool Create(u32 format, u32 width, u32 height, bool mipmaps, u32 usage, bool flag) override;
    bool CreateCopy(const Texture& source, u32 usage) override;
    void Free() override;
    bool Lock(void** pData, u32* pitch, u32 access, u32 level, u32 x, u32 y, u32 width, u32 height,
              u32 reserved) override;
    void Unlock(u32) override {}
    bool SetPalette(u32 count, const u32* colours) override;
    bool GetPalette(u32 count, u32* colours) override;
    u32 GetFormat() const override { return m_format; }
    u32 GetUsage() const override { return m_usage; }
    u32 GetWidth() const override { return m_width; }
    u32 GetHeight() const override { return m_height; }
    bool GetFormatInfo(TextureFormatInfo& out) const override;
    bool GetFlag() const override { return m_flag; }
    u32 GetMipCount() const override { return u32(m_levels.size()); }
    void SetValue(u32 value) override { m_value = value; }
    u32 GetValue() const override { return m_value; }
    void SetFloat(float value) override { m_float = value; }
    float GetFloat() const override { return m_float; }

    // The null device's storage of a format; false for luminance, palette and no format.
    static bool GetFormatInfo(u32 format, TextureFormatInfo& out);
    // Bytes of one level of the given size.
    static u32 GetLevelBytes(u32 format, u32 width, u32 height);
    u32 GetLevelSize(u32 level) const { return level < m_levels.size() ? u32(m_levels[level].size()) : 0; }

protected:
    ~NullTexture() override = default;

private:
    u32 m_format = TF_None;
    u32 m_width = 0;
    u32 m_height = 0;
    float m_float = 0.0f;
    u32 m_value = 0;
    u32 m_usage = 3;
    bool m_flag = false;
    std::vector<std::vector<u8>> m_levels;
    std::vector<u32> m_palette;
};
} // namespace sp
