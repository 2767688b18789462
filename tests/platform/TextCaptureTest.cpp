/*
 * Drives text capture with the window messages that typing and an input method produce, and checks
 * the resulting text, cursor and posted events. The helpers read the state back through the public
 * capture calls, and an input method's string is stored first and then announced by a message.
 * Take hands over the events queued since its last call, so many tests call it right after the
 * capture begins to drop what the setup posted. Later tests edit the capture mode directly and
 * check how the input method's font and colours reach the renderer. The font name is global, so
 * tests that change it put GillSans_16 back.
 */
#include "platform/TextCapture.h"

#include "InputFixture.h"
#include "platform/Ime.h"
#include "platform/Win32InputDevice.h"
#include "win32/Ime.h"

#include <string>

using namespace Plat;
using test::InputFixture;

namespace
{
// Text events only; keyboard events of the same messages are left out.
std::vector<u32> TextEvents(const std::vector<InputEvent>& events)
{
    std::vector<u32> types;
    for (const InputEvent& e : events)
        if (e.device == IED_Text)
        {
            // A text event names no key and has no position. Checking that here covers every test
            // that filters its events through this helper.
            EXPECT_EQ(e.key, u32(KEY_None));
            EXPECT_EQ(e.x, 0.0f);
            types.push_back(e.type);
        }
    return types;
}

class TextCapture : public InputFixture
{
protected:
    void TearDown() override
    {
        // The strings and the availability are held outside the fixture, so a test that leaves
        // them set would change what the next test sees.
        Win32::SetImeCompositionString(nullptr);
        Win32::SetImeResultString(nullptr);
        Win32::SetImeAvailable(true);
        InputFixture::TearDown();
    }

    // Fetches the text and the cursor in one call and keeps the cursor in m_cursor. It also fails
    // the test when no capture is running.
    std::u16string Text()
    {
        char16_t buffer[MAXCHARS];
        u32 cursor = 0;
        EXPECT_TRUE(GetCapturedText(buffer, MAXCHARS, cursor));
        m_cursor = cursor;
        return buffer;
    }
    // Calls Text only to refresh m_cursor, so the result is the cursor of this moment and not that
    // of an earlier read.
    u32 Cursor()
    {
        Text();
        return m_cursor;
    }
    // Despite its name, SetCapturedText fills the buffer: it hands out the string still being
    // composed, which is empty when there is none.
    std::u16string Composition()
    {
        char16_t buffer[64];
        EXPECT_TRUE(SetCapturedText(buffer, 64));
        return buffer;
    }
    // The string must be stored before the message is sent, because the message carries only the
    // kind of string and the receiver fetches the text itself.
    void Compose(u32 kind, const char16_t* text)
    {
        if (kind == Win32::GCS_RESULTSTR)
            Win32::SetImeResultString(text);
        else
            Win32::SetImeCompositionString(text);
        Send(Win32::WM_IME_COMPOSITION, 0, Win32::LPARAM(kind));
    }

    // Cursor as of the last call of Text.
    u32 m_cursor = 0;
};
} // namespace

TEST_F(TextCapture, FullTextRefusesCharactersUntilOneIsDeleted)
{
    // Three characters with a maximum of three: the text is full from the start.
    ASSERT_TRUE(BeginTextCapture(u"abc", 3, 3, nullptr));
    Take();
    Char('d');
    EXPECT_EQ(Text(), u"abc");
    EXPECT_TRUE(TextEvents(Take()).empty());
    // The key press does the deleting. The '\b' that follows is a control character and adds
    // nothing, so the two events below are one for the deletion and one for the 'd'.
    KeyDown(Win32::VK_BACK);
    Char('\b');
    Char('d');
    EXPECT_EQ(Text(), u"abd");
    EXPECT_EQ(Cursor(), 3u);
    EXPECT_EQ(TextEvents(Take()), (std::vector<u32>{IE_TextChanged, IE_TextChanged}));
}

TEST_F(TextCapture, BeginTakesTextCursorAndMaximum)
{
    // A cursor of 20 lies past the five characters and is pulled back to 5.
    ASSERT_TRUE(BeginTextCapture(u"hello world", 20, 5, "Courier_12"));
    EXPECT_EQ(Text(), u"hello");
    EXPECT_EQ(Cursor(), 5u);
    EXPECT_STREQ(GetImeFontName(), "Courier_12");
    // A running capture can't be begun again; its text, cursor and maximum change through
    // UpdateTextCapture.
    EXPECT_FALSE(BeginTextCapture(u"again", 0, 10, nullptr));
    ASSERT_TRUE(UpdateTextCapture(u"hi", 1, 10, nullptr));
    EXPECT_EQ(Text(), u"hi");
    EXPECT_EQ(Cursor(), 1u);
    // Ending works once. After that a second end, an update and a read all report false.
    ASSERT_TRUE(EndTextCapture());
    EXPECT_FALSE(EndTextCapture());
    EXPECT_FALSE(UpdateTextCapture(u"x", 0, 10, nullptr));
    char16_t buffer[8];
    u32 cursor = 0;
    EXPECT_FALSE(GetCapturedText(buffer, 8, cursor));

    test::AssertCapture asserts;
    EXPECT_FALSE(BeginTextCapture(nullptr, 0, 10, nullptr));
    EXPECT_TRUE(asserts.Saw("str"));
    // The first begin replaced the global font name, which other tests expect to be GillSans_16.
    SetImeFontName("GillSans_16");
}

TEST_F(TextCapture, SettingTheSameTextPostsNothing)
{
    ASSERT_TRUE(BeginTextCapture(u"same", 0, 10, nullptr));
    Take();
    // Text and cursor are both as before, so listeners hear nothing. The next update differs and
    // posts a single event.
    ASSERT_TRUE(UpdateTextCapture(u"same", 0, 10, nullptr));
    EXPECT_TRUE(Take().empty());
    ASSERT_TRUE(UpdateTextCapture(u"other", 0, 10, nullptr));
    EXPECT_EQ(TextEvents(Take()), (std::vector<u32>{IE_TextChanged}));
}

TEST_F(TextCapture, EnterEscapeAndTabPostTheirEventsAndKeepTheText)
{
    ASSERT_TRUE(BeginTextCapture(u"keep", 2, 10, nullptr));
    Take();
    for (u32 vk : {Win32::VK_RETURN, Win32::VK_ESCAPE, Win32::VK_TAB})
    {
        KeyDown(vk);
        // The character that goes with each key: carriage return, 0x1B for escape, or tab. All
        // three are control characters, so none of them ends up in the text.
        Char(u8(vk == Win32::VK_RETURN ? '\r' : vk == Win32::VK_ESCAPE ? 0x1B : '\t'));
        KeyUp(vk);
    }
    auto events = Take();
    // Each key arrives as a press and as a character, yet gives one text event and not two.
    EXPECT_EQ(TextEvents(events), (std::vector<u32>{IE_TextAccept, IE_TextCancel, IE_TextTab}));
    // The keys still reach the keyboard as well, after the text has seen them.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].type, IE_TextAccept);
    EXPECT_EQ(events[1].device, IED_Keyboard);
    EXPECT_EQ(events[1].key, u32(KEY_Enter));
    EXPECT_EQ(Text(), u"keep");
    EXPECT_EQ(Cursor(), 2u);
}

TEST_F(TextCapture, CursorMovesAndDeletes)
{
    ASSERT_TRUE(BeginTextCapture(u"abcd", 2, 10, nullptr));
    Take();
    struct Step
    {
        u32 vk;
        const char16_t* text;
        u32 cursor;
        bool changed;
    };
    // Each step starts from the state the previous one left, so the order matters. From cursor 2
    // the first two steps reach 0, where left and backspace do nothing. Delete then takes the 'a'
    // and leaves the cursor in place, and at the far end right and delete do nothing in turn.
    const Step steps[] = {
        {Win32::VK_LEFT, u"abcd", 1, true},  {Win32::VK_LEFT, u"abcd", 0, true},
        {Win32::VK_LEFT, u"abcd", 0, false}, {Win32::VK_BACK, u"abcd", 0, false},
        {Win32::VK_DELETE, u"bcd", 0, true}, {Win32::VK_END, u"bcd", 3, true},
        {Win32::VK_RIGHT, u"bcd", 3, false}, {Win32::VK_DELETE, u"bcd", 3, false},
        {Win32::VK_BACK, u"bc", 2, true},    {Win32::VK_HOME, u"bc", 0, true},
        {Win32::VK_RIGHT, u"bc", 1, true},
    };
    for (const Step& step : steps)
    {
        KeyDown(step.vk, 1, true);
        EXPECT_EQ(Text(), step.text) << "key " << step.vk;
        EXPECT_EQ(Cursor(), step.cursor) << "key " << step.vk;
        // A mere cursor move posts an event just as an edit does; a key that has no effect posts
        // none.
        EXPECT_EQ(TextEvents(Take()).size(), step.changed ? 1u : 0u) << "key " << step.vk;
    }
}

TEST_F(TextCapture, CharactersComeFromTheAnsiCodePage)
{
    ASSERT_TRUE(BeginTextCapture(u"", 0, 10, nullptr));
    Char('a');
    // Bytes above 0x7F go through the code page: 0xE9 becomes U+00E9 and 0x80 becomes the euro
    // sign U+20AC, not U+0080.
    Char(0xE9);
    Char(0x80);
    Char(0x7F); // control characters are not text
    Char(0x07);
    Send(Win32::WM_CHAR, 0x263A, 0); // not a byte of an ANSI window
    EXPECT_EQ(Text(), u"a\u00E9\u20AC");
    EXPECT_EQ(Cursor(), 3u);
}

TEST_F(TextCapture, MaximumCutsTheTextAndIsBelowTheLimit)
{
    ASSERT_TRUE(BeginTextCapture(u"abcdef", 6, 10, nullptr));
    // Lowering the maximum from 10 to 4 cuts text already there, and the cursor follows from 6 to
    // 4.
    ASSERT_TRUE(UpdateTextCapture(u"abcdef", 6, 4, nullptr));
    EXPECT_EQ(Text(), u"abcd");
    EXPECT_EQ(Cursor(), 4u);

    test::AssertCapture asserts;
    // The maximum has to stay below MAXCHARS. Breaking that rule asserts, but the update still
    // succeeds.
    ASSERT_TRUE(UpdateTextCapture(u"abcd", 4, MAXCHARS, nullptr));
    EXPECT_TRUE(asserts.Saw("maxChars<MAXCHARS"));
    // One character more than the limit allows: this asserts as well, and the text is cut to
    // MAXCHARS - 1.
    std::u16string longText(MAXCHARS, u'x');
    ASSERT_TRUE(UpdateTextCapture(longText.c_str(), 0, MAXCHARS - 1, nullptr));
    EXPECT_TRUE(asserts.Saw("len < MAXCHARS"));
    EXPECT_EQ(Text().size(), size_t(MAXCHARS - 1));
}

TEST_F(TextCapture, CompositionIsShownAndResultInsertedAtTheCursor)
{
    ASSERT_TRUE(BeginTextCapture(u"ab", 1, 10, nullptr));
    Take();
    EXPECT_EQ(Send(Win32::WM_IME_STARTCOMPOSITION, 0, 0), 0);
    Compose(Win32::GCS_COMPSTR, u"\u304B");
    EXPECT_EQ(Composition(), u"\u304B");
    // The string being composed is kept apart from the captured text, which changes only when a
    // result arrives.
    EXPECT_EQ(Text(), u"ab");
    // The two characters go in at cursor 1, between 'a' and 'b', and move the cursor to 3.
    Compose(Win32::GCS_RESULTSTR, u"\u6F22\u5B57");
    Send(Win32::WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(Text(), u"a\u6F22\u5B57b");
    EXPECT_EQ(Cursor(), 3u);
    EXPECT_EQ(Composition(), u"");
    // Four input method messages were sent but five events came out, so a listener can't count on
    // one event for each message.
    EXPECT_EQ(TextEvents(Take()), (std::vector<u32>{IE_TextChanged, IE_TextChanged, IE_TextChanged,
                                                    IE_TextChanged, IE_TextChanged}));
}

TEST_F(TextCapture, ResultLongerThanTheRoomLeftIsCut)
{
    ASSERT_TRUE(BeginTextCapture(u"ab", 2, 3, nullptr));
    // Two of three places are taken, so only the first of the two characters fits.
    Compose(Win32::GCS_RESULTSTR, u"\u6F22\u5B57");
    EXPECT_EQ(Text(), u"ab\u6F22");
    // A result longer than the composition buffer is cut there.
    ASSERT_TRUE(UpdateTextCapture(u"", 0, MAXCHARS - 1, nullptr));
    std::u16string huge(3000, u'\u3042');
    // The text's maximum is as large as allowed here, so the cut comes from the composition
    // buffer.
    Compose(Win32::GCS_RESULTSTR, huge.c_str());
    EXPECT_EQ(Text().size(), size_t(IMETextCaptureMode::CompositionChars));
}

TEST_F(TextCapture, InputMethodWithoutContextOrSwitchedOffChangesNothing)
{
    ASSERT_TRUE(BeginTextCapture(u"", 0, 10, nullptr));
    // Without a context the stored result can't be fetched, and the message leaves the text alone.
    Win32::SetImeAvailable(false);
    Compose(Win32::GCS_RESULTSTR, u"\u6F22");
    EXPECT_EQ(Text(), u"");
    Win32::SetImeAvailable(true);

    DisableIme();
    Compose(Win32::GCS_RESULTSTR, u"\u6F22");
    EXPECT_EQ(Text(), u"");
    EnableIme();
    // The same message works once the input method is on again, so it was the switch that held the
    // text back before.
    Compose(Win32::GCS_RESULTSTR, u"\u6F22");
    EXPECT_EQ(Text(), u"\u6F22");
}

TEST_F(TextCapture, InputMethodMessagesAreHandledOnlyDuringCapture)
{
    // The device is called directly because a sent message would not show whether it was marked as
    // handled.
    auto* device = static_cast<Win32InputDevice*>(Win32::pInput);
    bool handled = false;
    device->HandleMessage(window, Win32::WM_IME_SETCONTEXT, 1, 0, handled);
    EXPECT_FALSE(handled);
    ASSERT_TRUE(BeginTextCapture(u"", 0, 10, nullptr));
    device->HandleMessage(window, Win32::WM_IME_SETCONTEXT, 1, 0, handled);
    EXPECT_TRUE(handled);
    // The flag is still true from the call before, so reading false next shows that the device
    // writes it for this message too.
    device->HandleMessage(window, Win32::WM_INPUTLANGCHANGEREQUEST, 0, 0, handled);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(device->GetImeCapture()->IsLanguageChangePending());
    // The request marks a language change as pending, and this message, which reports the change
    // as done, clears the mark.
    device->HandleMessage(window, Win32::WM_INPUTLANGCHANGE, 0, 0, handled);
    EXPECT_FALSE(device->GetImeCapture()->IsLanguageChangePending());
}

TEST(ImeTextCaptureMode, EditsKeepTheMultibyteCopy)
{
    test::FakeClock clock;
    IMETextCaptureMode mode(nullptr);
    mode.SetText(u"a\u00E9\u20AC");
    // One byte for each character in the code page, so byte and character positions agree in this
    // test.
    EXPECT_STREQ(mode.GetMultibyteText(), "a\xE9\x80");
    mode.CursorEnd();
    EXPECT_EQ(mode.GetCursorPos(), 3u);
    EXPECT_TRUE(mode.CursorLeft());
    EXPECT_EQ(mode.GetMultibyteCursor(), 2u);
    // Goes in at cursor 2, before the euro sign, and moves the cursor to 3.
    mode.InputByte(0xFC);
    mode.InputByte(0x01); // a control character is not inserted
    EXPECT_EQ(mode.GetText(), u"a\u00E9\u00FC\u20AC");
    EXPECT_EQ(mode.GetCursorPos(), 3u);
    // One call deletes before the cursor and the other after it. At cursor 3 the pair removes
    // U+00FC and the euro sign.
    mode.Delete(true);
    mode.Delete(false);
    EXPECT_EQ(mode.GetText(), u"a\u00E9");
    mode.CursorHome();
    EXPECT_FALSE(mode.CursorLeft());
    // Past the two characters left, so the cursor stops at 2 and can't move further right.
    mode.SetCursorPos(9);
    EXPECT_EQ(mode.GetCursorPos(), 2u);
    EXPECT_FALSE(mode.CursorRight());
    // The text already has two characters, so the 'x' is refused.
    mode.SetMaxChars(2);
    mode.InputByte('x');
    EXPECT_EQ(mode.GetText(), u"a\u00E9");
}

namespace
{
// Takes the renderer's place and keeps the arguments of the last call for the test to compare.
struct RecordingText : ImeRenderInterface
{
    f32 colour[4] = {};
    f32 position[2] = {};
    std::string font;
    std::u16string drawn;
    // Extents are fractions of the screen, the width counted per character: "ab" measures 0.02
    // wide and 0.03 high.
    f32 extentWidth = 0.01f;
    f32 extentHeight = 0.03f;

    void SetTextColour(f32 r, f32 g, f32 b, f32 a) override
    {
        colour[0] = r;
        colour[1] = g;
        colour[2] = b;
        colour[3] = a;
    }
    void SetTextPosition(f32 x, f32 y) override
    {
        position[0] = x;
        position[1] = y;
    }
    void GetTextExtent(const char* fontName, const char16_t* text, f32& width, f32& height) override
    {
        font = fontName;
        width = extentWidth * f32(std::u16string(text).size());
        height = extentHeight;
    }
    void DrawText(const char* fontName, const char16_t* text) override
    {
        font = fontName;
        drawn = text;
    }
};
} // namespace

TEST_F(TextCapture, InputMethodFontDrawsThroughTheRenderersText)
{
    RecordingText text;
    ASSERT_TRUE(ImeInitialize(&text));
    {
        test::DebugOutputCapture output;
        EXPECT_FALSE(ImeInitialize(&text));
        EXPECT_TRUE(output.Contains("Ime::Initialized called when instance was already initialized"));
    }
    IMEFontImp& font = GetImeFont();
    // Packed as alpha, red, green, blue: 0x80 is alpha 128, 0xFF red, 0x40 green 64 and 0x00 blue.
    font.SetColor(0x80FF4000);
    EXPECT_FLOAT_EQ(text.colour[0], 1.0f);
    EXPECT_FLOAT_EQ(text.colour[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(text.colour[2], 0.0f);
    EXPECT_FLOAT_EQ(text.colour[3], 128.0f / 255.0f);
    // Pixels are divided by a screen size of 801 by 601, so row 601 lands on exactly 1.0.
    font.SetPosition(400, 601);
    EXPECT_FLOAT_EQ(text.position[0], 400.0f / 801.0f);
    EXPECT_FLOAT_EQ(text.position[1], 1.0f);
    // The font takes bytes of the code page and widens them before they reach the renderer.
    font.DrawText("caf\xE9");
    EXPECT_EQ(text.drawn, u"caf\u00E9");
    EXPECT_EQ(text.font, "GillSans_16");
    u32 width = 0, height = 0;
    font.GetTextExtent("ab", &width, &height);
    EXPECT_EQ(width, 16u);  // 0.02 of 801
    EXPECT_EQ(height, 18u); // 0.03 of 601

    // The line height is one and a half blanks high.
    UpdateIme();
    // The blank is 18 pixels high, as measured above, and 18 times 1.5 is 27.
    EXPECT_EQ(GetImeSetting(ImeSetting_LineHeight), 27);

    ImeShutdown();
    test::DebugOutputCapture output;
    ImeShutdown();
    EXPECT_TRUE(output.Contains("Ime::Shutdown called when instance is NULL"));
    test::AssertCapture asserts;
    // Shutdown dropped the render interface, so drawing now asserts.
    font.DrawText("x");
    EXPECT_TRUE(asserts.Saw("s_pRenderInterface"));
}

TEST(Ime, ColoursAreClampedAndPacked)
{
    SetImeColour(ImeColour_CompositionText, 1.5f, 0.5f, -1.0f, 1.0f);
    // 1.5 is clamped to 0xFF and -1.0 to 0x00. 0.5 times 255 is 127.5, which rounds up to 0x80.
    EXPECT_EQ(GetImeColourPacked(ImeColour_CompositionText), 0xFFFF8000u);
    f32 r = 0, g = 0, b = 0, a = 0;
    GetImeColour(ImeColour_CompositionText, r, g, b, a);
    EXPECT_FLOAT_EQ(r, 1.0f);
    // Read back from eight bits, so the 0.5 set above returns as 128/255, about 0.502.
    EXPECT_FLOAT_EQ(g, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(a, 1.0f);
}

TEST(Ime, FontNameMustBeShorterThan32Characters)
{
    test::AssertCapture asserts;
    // 37 characters. The name is refused whole rather than cut, and the one set before stays.
    SetImeFontName("ThisFontNameIsFarTooLongToBeKeptAtAll");
    EXPECT_TRUE(asserts.Saw("font && len < LENGTHOF(s_FontName)"));
    EXPECT_STREQ(GetImeFontName(), "GillSans_16");
    SetImeFontName("Tahoma_10");
    EXPECT_STREQ(GetImeFontName(), "Tahoma_10");
    SetImeFontName("GillSans_16");
}
