/*
 * Draws the input method's text through the renderer interface handed in at ImeInitialize,
 * converting client pixels, packed colours and ANSI text into what that interface takes. The font
 * object has no fields of its own; the interface pointer, font name, colours and settings are
 * statics here. Without an interface the font's methods assert and draw nothing. Font name,
 * colours and settings can be set before ImeInitialize and outlast ImeShutdown.
 */
#include "platform/Ime.h"

#include "core/Debug.h"
#include "platform/Window.h"
#include "win32/Text.h"

#include <algorithm>
#include <cstring>
#include <vector>

// So that the assertion reads as the length check it is.
#define LENGTHOF(array) (sizeof(array) / sizeof((array)[0]))

namespace Plat
{
namespace
{
bool s_initialized = false;
ImeRenderInterface* s_pRenderInterface = nullptr;
char s_FontName[32] = "GillSans_16";
u32 s_colours[ImeColour_Count] = {0xFFFFFFFF, 0xC0000000, 0xFFFFFF00, 0xC0404040, 0xFFFFFFFF};
u8 s_settings[ImeSetting_Count] = {16};

f32 ClientWidth()
{
    // At least one, because positions are divided by it.
    return f32(std::max<u32>(GetClientWidth(), 1));
}

f32 ClientHeight()
{
    return f32(std::max<u32>(GetClientHeight(), 1));
}

std::vector<char16_t> ToWide(const char* text)
{
    std::vector<char16_t> wide;
    if (!text)
        text = "";
    // A length of -1 makes the count include the terminator. A failed count gives 0, so room for
    // one character is kept and the result is still a terminated string.
    s32 n = Win32::MultiByteToWideChar(Win32::CP_ACP, text, -1, nullptr, 0);
    wide.resize(size_t(std::max(n, 1)));
    if (Win32::MultiByteToWideChar(Win32::CP_ACP, text, -1, wide.data(), s32(wide.size())) <= 0)
        wide.assign(1, 0);
    return wide;
}

u8 ToByte(f32 value)
{
    // Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128, and 1 becomes 255.5, cut to
    // 255.
    return u8(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}
} // namespace

bool ImeInitialize(ImeRenderInterface* renderInterface)
{
    if (s_initialized)
    {
        dbTrace("Ime::Initialized called when instance was already initialized");
        return false;
    }
    s_pRenderInterface = renderInterface;
    s_initialized = true;
    return true;
}

void ImeShutdown()
{
    if (!s_initialized)
    {
        dbTrace("Ime::Shutdown called when instance is NULL");
        return;
    }
    s_pRenderInterface = nullptr;
    s_initialized = false;
}

bool IsImeInitialized()
{
    return s_initialized;
}

// A null name, or one of 32 or more characters, leaves the current name in place.
void SetImeFontName(const char* font)
{
    size_t len = font ? strlen(font) : 0;
    // clang-format off
    dbAssert(font && len < LENGTHOF(s_FontName));
    // clang-format on
    if (!font || len >= sizeof s_FontName)
        return;
    memcpy(s_FontName, font, len + 1);
}

const char* GetImeFontName()
{
    return s_FontName;
}

void IMEFontImp::SetColor(u32 colour)
{
    dbAssert(s_pRenderInterface);
    if (!s_pRenderInterface)
        return;
    s_pRenderInterface->SetTextColour(f32((colour >> 16) & 0xFF) / 255.0f, f32((colour >> 8) & 0xFF) / 255.0f,
                                      f32(colour & 0xFF) / 255.0f, f32(colour >> 24) / 255.0f);
}

void IMEFontImp::SetPosition(s32 x, s32 y)
{
    dbAssert(s_pRenderInterface);
    if (!s_pRenderInterface)
        return;
    s_pRenderInterface->SetTextPosition(f32(x) / ClientWidth(), f32(y) / ClientHeight());
}

void IMEFontImp::GetTextExtent(const char* text, u32* width, u32* height)
{
    dbAssert(s_pRenderInterface);
    f32 w = 0, h = 0;
    // The converted text is a temporary that lives until this call returns, so the interface must
    // not keep the pointer.
    if (s_pRenderInterface)
        s_pRenderInterface->GetTextExtent(s_FontName, ToWide(text).data(), w, h);
    // Rounds to whole pixels, 0.1 of 1280 giving 128. The clamp comes before the cast, since
    // converting a float of -1 or less to unsigned is undefined.
    if (width)
        *width = u32(std::max(0.0f, w * ClientWidth() + 0.5f));
    if (height)
        *height = u32(std::max(0.0f, h * ClientHeight() + 0.5f));
}

void IMEFontImp::DrawText(const char* text)
{
    dbAssert(s_pRenderInterface);
    if (s_pRenderInterface)
        s_pRenderInterface->DrawText(s_FontName, ToWide(text).data());
}

IMEFontImp& GetImeFont()
{
    static IMEFontImp s_font;
    return s_font;
}

void SetImeColour(u32 which, f32 red, f32 green, f32 blue, f32 alpha)
{
    dbAssert(which < ImeColour_Count);
    if (which >= ImeColour_Count)
        return;
    // Red 1, green 0.5, blue 0 and alpha 1 pack to 0xFFFF8000.
    s_colours[which] =
        u32(ToByte(alpha)) << 24 | u32(ToByte(red)) << 16 | u32(ToByte(green)) << 8 | ToByte(blue);
}

void GetImeColour(u32 which, f32& red, f32& green, f32& blue, f32& alpha)
{
    // An index out of range reads as 0, so all four components come out 0.
    u32 c = GetImeColourPacked(which);
    alpha = f32(c >> 24) / 255.0f;
    red = f32((c >> 16) & 0xFF) / 255.0f;
    green = f32((c >> 8) & 0xFF) / 255.0f;
    blue = f32(c & 0xFF) / 255.0f;
}

u32 GetImeColourPacked(u32 which)
{
    dbAssert(which < ImeColour_Count);
    return which < ImeColour_Count ? s_colours[which] : 0;
}

void SetImeSetting(u32 which, u8 value)
{
    dbAssert(which < ImeSetting_Count);
    if (which < ImeSetting_Count)
        s_settings[which] = value;
}

u8 GetImeSetting(u32 which)
{
    dbAssert(which < ImeSetting_Count);
    return which < ImeSetting_Count ? s_settings[which] : 0;
}
} // namespace Plat
