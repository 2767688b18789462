/*
 * Exercises the shim's keyboard settings, key states and names, cursor, code pages, input method,
 * painting and scroll bars through Win32 calls, with shim setters playing the part of the hardware
 * and the user. The keyboard and cursor tests work on input state that outlives a single test, so
 * their fixture resets it on both sides. The window tests have no fixture: a MessageLog on the
 * stack makes their windows and destroys them at the end of the test. Most tests are chains in
 * which an expected value depends on the calls before it, so their steps can't be reordered
 * freely.
 */
#include "win32/Input.h"

#include "MessageLog.h"
#include "win32/Gdi.h"
#include "win32/Ime.h"
#include "win32/System.h"
#include "win32/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace Win32;
using test::MessageLog;

namespace
{
class Keyboard : public ::testing::Test
{
protected:
    void SetUp() override { ResetInputState(); }
    void TearDown() override { ResetInputState(); }
};
} // namespace

using Cursor = Keyboard;

TEST_F(Keyboard, SettingsHaveDefaultsAndRanges)
{
    // Starts at a value that neither setting has, so a call that reports success without writing
    // anything is noticed.
    u32 value = 99;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &value));
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, &value));
    EXPECT_EQ(value, 31u);
    // The new setting travels in the second argument, and the pointer may be null when setting but
    // not when reading. The values 4 and 32 are the first past the accepted ranges, which end at 3
    // for the delay and 31 for the speed.
    EXPECT_FALSE(SystemParametersInfo(SPI_SETKEYBOARDDELAY, 4, nullptr));
    EXPECT_FALSE(SystemParametersInfo(SPI_SETKEYBOARDSPEED, 32, nullptr));
    EXPECT_FALSE(SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, nullptr));
    EXPECT_FALSE(SystemParametersInfo(0x7777, 0, &value));
    ASSERT_TRUE(SystemParametersInfo(SPI_SETKEYBOARDDELAY, 0, nullptr));
    ASSERT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &value));
    EXPECT_EQ(value, 0u);

    EXPECT_EQ(GetDoubleClickTime(), 500u);
    EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
    ASSERT_TRUE(SystemParametersInfo(SPI_SETDOUBLECLKHEIGHT, 9, nullptr));
    EXPECT_EQ(GetSystemMetrics(SM_CYDOUBLECLK), 9);
    // Zero asks for the default time of 500 milliseconds, not for an interval of zero.
    SetDoubleClickTime(0);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
}

TEST_F(Keyboard, PhysicalKeysAreDownUntilReleased)
{
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    SetPhysicalKeyDown(VK_SHIFT, true);
    SetPhysicalKeyDown(VK_LBUTTON, true);
    // The high bit of the 16-bit state means that the key is down, so the test masks it instead of
    // comparing the whole value.
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_TRUE(GetKeyState(VK_LBUTTON) & 0x8000);
    SetPhysicalKeyDown(VK_SHIFT, false);
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    // The left button is still down from above, so this shows that the call releases keys nobody
    // released singly.
    ReleasePhysicalKeys();
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
    // Key codes end at 255; a press of 300 must be dropped and must still read as up.
    SetPhysicalKeyDown(300, true);
    EXPECT_EQ(GetAsyncKeyState(300), 0);
}

TEST_F(Keyboard, KeyNamesComeFromScanCodes)
{
    // Home and Num Lock appear with both values of the extended flag. The two rows of such a pair
    // get the same scan code, so the flag alone decides between "Home" and "Num 7", or between
    // "Num Lock" and "Pause".
    struct Case
    {
        u32 virtualKey;
        bool extended;
        const char* name;
    };
    const Case cases[] = {
        {'A', false, "A"},
        {'0', false, "0"},
        {VK_ESCAPE, false, "Esc"},
        {VK_HOME, true, "Home"},
        {VK_HOME, false, "Num 7"},
        {VK_NUMLOCK, true, "Num Lock"},
        {VK_NUMLOCK, false, "Pause"},
        {VK_OEM_5, false, "\\"},
        {VK_F1 + 11, false, "F12"},
        {VK_DELETE, true, "Delete"},
        {VK_SPACE, false, "Space"},
        {VK_CONTROL, true, "Right Ctrl"},
    };
    for (const Case& c : cases)
    {
        u32 scan = MapVirtualKey(c.virtualKey, MAPVK_VK_TO_VSC);
        char name[32];
        // Packs the scan code from bit 16 up, as in the lParam of a key message: 'A' has scan code
        // 0x1E and gives 0x001E0000.
        LPARAM lParam = LPARAM(scan) << 16 | (c.extended ? KF_EXTENDED : 0);
        // The returned length leaves out the terminator, so "Num Lock" gives 8.
        EXPECT_EQ(GetKeyNameText(lParam, name, sizeof name), s32(strlen(c.name))) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(MapVirtualKey(VK_PAUSE, MAPVK_VK_TO_VSC), 0u);
    EXPECT_EQ(MapVirtualKey(VK_DIVIDE, MAPVK_VK_TO_VSC), 0u);
    EXPECT_EQ(MapVirtualKey('A', 1), 0u);

    char small[4];
    // Four bytes hold three characters and the terminator, so "Caps Lock" is cut to "Cap" and 3 is
    // returned. The nameless scan code 0x7F then has to empty the buffer, not leave "Cap" in it.
    EXPECT_EQ(GetKeyNameText(LPARAM(0x3A) << 16, small, sizeof small), 3);
    EXPECT_STREQ(small, "Cap");
    EXPECT_EQ(GetKeyNameText(LPARAM(0x7F) << 16, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    // A name can be given to a scan code that had none, and a null name takes one away: 0x1E, the
    // key 'A', has no name afterwards.
    SetKeyNameText(0x7F, false, "Mystery");
    char name[16];
    EXPECT_EQ(GetKeyNameText(LPARAM(0x7F) << 16, name, sizeof name), 7);
    SetKeyNameText(0x1E, false, nullptr);
    EXPECT_EQ(GetKeyNameText(LPARAM(0x1E) << 16, name, sizeof name), 0);
}

// Cursor is an alias of the Keyboard fixture, which gives these tests a suite name of their own
// with the same reset. The numbers assume a 1920 by 1080 screen with the pointer starting at its
// centre.
TEST_F(Cursor, StaysInsideItsClip)
{
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 960);
    EXPECT_EQ(p.y, 540);
    // Positions are clamped, not refused. The right and bottom edges are exclusive, so 5000
    // becomes 1079, and -50 becomes 0.
    SetCursorPos(-50, 5000);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 1079);

    RECT clip{100, 100, 200, 150};
    // Setting a clip moves a pointer that is outside it at once: (0, 1079) becomes (100, 149)
    // without another SetCursorPos.
    ASSERT_TRUE(ClipCursor(&clip));
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 149);
    SetCursorPos(500, 120);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 199);
    RECT got{};
    GetClipCursor(&got);
    EXPECT_EQ(got.right, 200);

    // A rectangle of no width and one wholly off the screen are refused, as neither leaves a place
    // for the pointer.
    RECT empty{10, 10, 10, 20};
    EXPECT_FALSE(ClipCursor(&empty));
    RECT offScreen{3000, 0, 3100, 10};
    EXPECT_FALSE(ClipCursor(&offScreen));
    ASSERT_TRUE(ClipCursor(nullptr));
    GetClipCursor(&got);
    EXPECT_EQ(got.right, 1920);
    EXPECT_EQ(got.bottom, 1080);
}

TEST_F(Cursor, ShapesAreLoadedCreatedAndDestroyed)
{
    EXPECT_EQ(LoadCursorResource(7), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NOT_FOUND);
    // Loading finds only what was added before, so the same identifier fails above and succeeds
    // below.
    AddExecutableCursor(7);
    HCURSOR loaded = LoadCursorResource(7);
    ASSERT_NE(loaded, nullptr);
    // One bit per pixel for 32 by 32 pixels makes 128 bytes; the same zeroed array serves as both
    // masks.
    u8 mask[128] = {};
    HCURSOR created = CreateCursor(31, 0, 32, 32, mask, mask);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created, loaded);
    // The hot spot has to lie inside the shape, so 31 is the last column accepted and 32 is
    // refused. Next, a size of 16 by 16 is refused.
    EXPECT_EQ(CreateCursor(32, 0, 32, 32, mask, mask), nullptr);
    EXPECT_EQ(CreateCursor(0, 0, 16, 16, mask, mask), nullptr);
    EXPECT_TRUE(IsCursor(loaded));
    EXPECT_TRUE(IsCursor(LoadCursor(IDC_ARROW)));
    EXPECT_TRUE(DestroyCursor(created));
    EXPECT_FALSE(DestroyCursor(created));
    EXPECT_FALSE(IsCursor(created));

    // ShowCursor returns a running count: hiding takes it from 0 to -1, and showing brings it back
    // to 0.
    EXPECT_EQ(ShowCursor(false), -1);
    EXPECT_EQ(ShowCursor(true), 0);
}

TEST(CodePage, AnsiIsWindows1252)
{
    EXPECT_EQ(GetACP(), 1252u);
    for (u32 byte = 0; byte < 256; ++byte)
        EXPECT_FALSE(IsDBCSLeadByte(u8(byte)));
    const char ansi[] = "A\xE9\x80\x9F\x81";
    char16_t wide[8] = {};
    // A length of -1 includes the terminator, so five characters count as 6. The byte 0x81 has no
    // character in the code page and passes through as U+0081, which lets the way back restore
    // every byte.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, ansi, -1, wide, 8), 6);
    EXPECT_EQ(std::u16string(wide), u"A\u00E9\u20AC\u0178\u0081");
    char back[8] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, wide, -1, back, 8), 6);
    EXPECT_STREQ(back, ansi);
    // Characters the code page lacks.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, u"\u4E2D", 1, back, 8), 1);
    EXPECT_EQ(back[0], '?');
    // Counting, short buffers and unknown code pages.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, ansi, 3, nullptr, 0), 3);
    // The text needs 6 places; with room for 2 the call returns 0, not a partial count.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, ansi, -1, wide, 2), 0);
    EXPECT_EQ(MultiByteToWideChar(932, ansi, -1, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, nullptr, -1, wide, 8), 0);
}

TEST(CodePage, CharacterTypes)
{
    // Ten characters and the terminator fill the 11 entries. A type is a set of bits, so each
    // check masks the one it is about.
    const char text[] = "a Z9\x01\x7F\x85\xE9\xC9!";
    u16 types[11] = {};
    ASSERT_TRUE(GetStringTypeA(CT_CTYPE1, text, 11, types));
    EXPECT_TRUE(types[0] & C1_LOWER);
    EXPECT_TRUE(types[1] & C1_BLANK);
    EXPECT_TRUE(types[2] & C1_UPPER);
    EXPECT_TRUE(types[3] & C1_DIGIT);
    EXPECT_TRUE(types[4] & C1_CNTRL);
    EXPECT_TRUE(types[5] & C1_CNTRL);
    EXPECT_FALSE(types[6] & C1_CNTRL); // the ellipsis
    EXPECT_TRUE(types[7] & C1_LOWER);
    EXPECT_TRUE(types[8] & C1_UPPER);
    EXPECT_TRUE(types[9] & C1_PUNCT);
    EXPECT_TRUE(types[10] & C1_CNTRL); // the terminator
    EXPECT_FALSE(GetStringTypeA(2, text, 1, types));
}

TEST(InputMethod, ContextHoldsCompositionAndResult)
{
    MessageLog log;
    HWND window = log.Create(WS_VISIBLE, 0, 0, 100, 100);
    EXPECT_EQ(ImmGetContext(nullptr), nullptr);
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    // The strings are set without naming a context, so they have to be cleared again at the end of
    // the test.
    SetImeCompositionString(u"\u304B\u306A");
    SetImeResultString(u"\u4EEE");
    // Lengths are in bytes, not characters: two characters of two bytes give 4, and a null buffer
    // only asks for the size.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0), 4);
    char16_t buffer[4] = {};
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::u16string(buffer, 2), u"\u304B\u306A");
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, buffer, 3), 2); // whole characters
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_RESULTSTR, buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], u'\u4EEE');
    EXPECT_EQ(ImmGetCompositionStringW(context, 0x10, buffer, sizeof buffer), IMM_ERROR_GENERAL);
    EXPECT_TRUE(ImmReleaseContext(window, context));

    SetImeAvailable(false);
    EXPECT_EQ(ImmGetContext(window), nullptr);
    EXPECT_EQ(ImmGetCompositionStringW(nullptr, GCS_COMPSTR, buffer, sizeof buffer), IMM_ERROR_GENERAL);
    SetImeAvailable(true);
    SetImeCompositionString(nullptr);
    SetImeResultString(nullptr);
}

TEST(Drawing, PaintRecordsTheTextDrawn)
{
    MessageLog log;
    HWND window = log.Create(WS_VISIBLE, 0, 0, 100, 100);
    HFONT font = CreateFont(-11, FW_NORMAL, "Lucida Console");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(CreateFont(10, FW_NORMAL, ""), nullptr);
    std::string face;
    s32 height = 0;
    ASSERT_TRUE(GetFontInfo(font, &face, &height, nullptr));
    EXPECT_EQ(face, "Lucida Console");
    EXPECT_EQ(height, -11);
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);

    PAINTSTRUCT paint{};
    HDC context = BeginPaint(window, &paint);
    // SelectObject and SetBkMode return what was set before: no font yet, and the opaque mode a
    // new paint starts with.
    EXPECT_EQ(SelectObject(context, font), nullptr);
    EXPECT_EQ(SetBkMode(context, TRANSPARENT), OPAQUE);
    EXPECT_TRUE(TextOut(context, 0, 0, "one", 3));
    // The count decides, not the terminator: 3 cuts "two!" to "two".
    EXPECT_TRUE(TextOut(context, 0, 11, "two!", 3));
    // Nothing shows until the paint ends.
    EXPECT_TRUE(GetPaintedText(window).empty());
    EndPaint(window, &paint);
    auto painted = GetPaintedText(window);
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_EQ(painted[1].text, "two");
    EXPECT_EQ(painted[1].y, 11);
    EXPECT_EQ(GetPaintCount(window), 1u);

    // The next paint replaces what the last one drew.
    context = BeginPaint(window, &paint);
    TextOut(context, 5, 0, "three", 5);
    EndPaint(window, &paint);
    painted = GetPaintedText(window);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].x, 5);
    EXPECT_FALSE(TextOut(context, 0, 0, nullptr, 1));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(SelectObject(context, font), nullptr);
}

TEST(Drawing, ScrollBarKeepsItsPositionInsideItsRange)
{
    MessageLog log;
    HWND window = log.Create(WS_VISIBLE | WS_VSCROLL, 0, 0, 100, 100);
    EXPECT_TRUE(SetScrollRange(window, SB_VERT, 0, 50, false));
    // SetScrollPos returns the earlier position, here 0, while the new one is clamped from 70 to
    // 50.
    EXPECT_EQ(SetScrollPos(window, SB_VERT, 70, true), 0);
    EXPECT_EQ(GetScrollPos(window, SB_VERT), 50);
    // Narrowing the range pulls the position along, from 50 to 20; the next SetScrollPos returns
    // that 20.
    EXPECT_TRUE(SetScrollRange(window, SB_VERT, 0, 20, false));
    EXPECT_EQ(GetScrollPos(window, SB_VERT), 20);
    EXPECT_EQ(SetScrollPos(window, SB_VERT, -3, true), 20);
    EXPECT_EQ(GetScrollPos(window, SB_VERT), 0);
    s32 min = -1, max = -1;
    ASSERT_TRUE(GetScrollRange(window, SB_VERT, &min, &max));
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 20);
    EXPECT_FALSE(SetScrollRange(window, SB_VERT, 5, 1, false));
    EXPECT_FALSE(SetScrollRange(window, 0, 0, 10, false));
    EXPECT_TRUE(EnableScrollBar(window, SB_VERT, ESB_DISABLE_BOTH));
    EXPECT_FALSE(IsScrollBarEnabled(window, SB_VERT));
    EXPECT_FALSE(SetScrollRange(nullptr, SB_VERT, 0, 10, false));
}

TEST(Drawing, ScreenAndClientCoordinatesConvertBothWays)
{
    MessageLog log;
    HWND window = log.Create(WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 100, 50, 200, 200);
    POINT p{10, 10};
    ASSERT_TRUE(ClientToScreen(window, &p));
    // The frame and caption take 4 pixels on the left and 24 at the top: 100 + 4 + 10 = 114 and 50
    // + 24 + 10 = 84. The point is converted in place, so the way back starts from these values.
    EXPECT_EQ(p.x, 114);
    EXPECT_EQ(p.y, 84);
    ASSERT_TRUE(ScreenToClient(window, &p));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 10);
    EXPECT_FALSE(ScreenToClient(nullptr, &p));
}
