#pragma once
// What drawing the input method's text needs: a font object drawing through the renderer's text
// interface, and the colours and settings of the input method's on-screen display.
//
// The platform stands below the renderer, so the renderer side hands its text drawing in as an
// ImeRenderInterface at ImeInitialize. Its space is the client area normalised to 0..1 on both
// axes; the font object converts from and to client pixels.
#include "core/Types.h"

namespace Plat
{
class ImeRenderInterface
{
public:
    virtual ~ImeRenderInterface() = default;
    // Colour components 0..1.
    virtual void SetTextColour(f32 red, f32 green, f32 blue, f32 alpha) = 0;
    virtual void SetTextPosition(f32 x, f32 y) = 0;
    virtual void GetTextExtent(const char* fontName, const char16_t* text, f32& width, f32& height) = 0;
    virtual void DrawText(const char* fontName, const char16_t* text) = 0;
};

// False, with a trace, when already initialised.
bool ImeInitialize(ImeRenderInterface* renderInterface);
void ImeShutdown();
bool IsImeInitialized();
// Shorter than 32 characters; default "GillSans_16".
void SetImeFontName(const char* font);
const char* GetImeFontName();

// The input method's font as its display code calls it: colours packed 0xAARRGGBB, positions and
// extents in client pixels, texts in the ANSI code page.
class CImeUiFont_Base
{
public:
    virtual ~CImeUiFont_Base() = default;
    virtual void SetColor(u32 colour) = 0;
    virtual void SetPosition(s32 x, s32 y) = 0;
    virtual void GetTextExtent(const char* text, u32* width, u32* height) = 0;
    virtual void DrawText(const char* text) = 0;
};

class IMEFontImp : public CImeUiFont_Base
{
public:
    void SetColor(u32 colour) override;
    void SetPosition(s32 x, s32 y) override;
    void GetTextExtent(const char* text, u32* width, u32* height) override;
    void DrawText(const char* text) override;
};

// The one font object.
IMEFontImp& GetImeFont();

enum ImeColour : u32
{
    ImeColour_Text,
    ImeColour_Background,
    ImeColour_CompositionText,
    ImeColour_CompositionBackground,
    ImeColour_Cursor,
    ImeColour_Count,
};

enum ImeSetting : u32
{
    ImeSetting_LineHeight,
    ImeSetting_Count,
};

// Components clamped to 0..1 and kept packed in 32 bits.
void SetImeColour(u32 which, f32 red, f32 green, f32 blue, f32 alpha);
void GetImeColour(u32 which, f32& red, f32& green, f32& blue, f32& alpha);
u32 GetImeColourPacked(u32 which);
void SetImeSetting(u32 which, u8 value);
u8 GetImeSetting(u32 which);
} // namespace Plat
