/*
 * Drives the input layer with window messages and a hand-moved clock, and checks the events, key
 * state, cursor, clipping and key names that result. Messages become events that wait in a queue;
 * in the normal mode IsKeyDown changes only when GetInputEvent hands an event out, while
 * IsKeyDownQueued looks at the Downs still waiting. That is why many tests call Take between two
 * steps even when they ignore its result. Repeats of a held mouse button come from TickInput and
 * the clock, not from messages. Tests that need other start settings shut the layer down and start
 * it again.
 */
#include "platform/Input.h"

#include "InputFixture.h"
#include "platform/Win32InputDevice.h"
#include "win32/System.h"

#include <cmath>
#include <string>

using namespace Plat;
using test::InputFixture;

namespace
{
// Gives access to what only the Win32 device offers. The pointer must be set, so this is for use
// while the input layer runs.
Plat::Win32InputDevice& Device()
{
    return *static_cast<Plat::Win32InputDevice*>(Win32::pInput);
}
} // namespace

using Input = InputFixture;

TEST_F(Input, KeyDownWithRepeatCountThreeGivesThreeRepeatsAndNoDown)
{
    KeyDown('A');
    auto first = Take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].type, IE_Down);
    EXPECT_EQ(first[0].device, IED_Keyboard);
    EXPECT_EQ(first[0].key, u32(KEY_A));

    // The key's Down has been taken, so all three counts become repeats, and no Down waits for
    // IsKeyDownQueued to find.
    KeyDown('A', 3);
    EXPECT_FALSE(IsKeyDownQueued(KEY_A));
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Repeat, IE_Repeat, IE_Repeat}));
    EXPECT_TRUE(IsKeyDown(KEY_A));
}

TEST_F(Input, KeyDownWhileDownIsDeliveredAsRepeat)
{
    KeyDown('S');
    EXPECT_TRUE(IsKeyDownQueued(KEY_A + 18));
    // Sent before the first Down is taken: the second press still comes out as a repeat, since the
    // Down ahead of it is delivered first.
    KeyDown('S');
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Down, IE_Repeat}));
}

TEST_F(Input, UpWithoutDownIsDeliveredAsDownThenUp)
{
    // The missing Down is supplied on delivery and handed out by a call of its own, so between the
    // two calls the key reads as down.
    KeyUp('B');
    InputEvent event;
    ASSERT_TRUE(GetInputEvent(event));
    EXPECT_EQ(event.type, IE_Down);
    EXPECT_EQ(event.key, u32(KEY_A + 1));
    EXPECT_TRUE(IsKeyDown(KEY_A + 1));
    ASSERT_TRUE(GetInputEvent(event));
    EXPECT_EQ(event.type, IE_Up);
    EXPECT_FALSE(IsKeyDown(KEY_A + 1));
    EXPECT_FALSE(GetInputEvent(event));
}

TEST_F(Input, RepeatOfKeyNotDownBecomesDown)
{
    // The first of the two counts turns into the Down and the other stays a repeat.
    KeyDown('C', 2);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Down, IE_Repeat}));
}

TEST_F(Input, ExtendedFlagPicksNavigationKeysOverNumericPad)
{
    struct Case
    {
        u32 vk;
        bool extended;
        u32 key;
    };
    // The same virtual key can stand for two keys: VK_HOME is Home with the extended flag and 7 on
    // the numeric pad without it. VK_RETURN gives KEY_Enter even when extended, so the pad's Enter
    // is not told apart.
    const Case cases[] = {
        {Win32::VK_HOME, true, KEY_Home},          {Win32::VK_HOME, false, KEY_Numpad0 + 7},
        {Win32::VK_DELETE, true, KEY_Delete},      {Win32::VK_DELETE, false, KEY_NumpadPeriod},
        {Win32::VK_CLEAR, false, KEY_Numpad0 + 5}, {Win32::VK_PAUSE, true, KEY_NumLock},
        {Win32::VK_RETURN, true, KEY_Enter},       {Win32::VK_OEM_3, false, KEY_Grave},
        {Win32::VK_F1 + 11, false, KEY_F1 + 11},   {Win32::VK_MENU, false, KEY_Alt},
    };
    for (const Case& c : cases)
    {
        KeyDown(c.vk, 1, c.extended);
        auto events = Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, c.key) << "virtual key " << c.vk;
        // Releases the key and takes its Up, so that the next case again sees exactly one event.
        KeyUp(c.vk, c.extended);
        Take();
    }
}

TEST_F(Input, UnmappedKeyPostsNothing)
{
    KeyDown(0xFF);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, PointerPositionIsNormalisedToTheClientArea)
{
    // 400 / 800 is 0.5 and 150 / 600 is 0.25. The pointer starts at 0, so dx equals x.
    Mouse(Win32::WM_MOUSEMOVE, 400, 150);
    auto events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, IE_Move);
    EXPECT_FLOAT_EQ(events[0].x, 0.5f);
    EXPECT_FLOAT_EQ(events[0].y, 0.25f);
    EXPECT_FLOAT_EQ(events[0].dx, 0.5f);
    f32 x = 0, y = 0;
    GetPointerPosition(x, y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 0.25f);

    // Outside the client area: clamped, unless clamping is off.
    Mouse(Win32::WM_MOUSEMOVE, -40, 900);
    // 900 / 600 would be 1.5 and is held at 1; -40 is held at 0.
    events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].x, 0.0f);
    EXPECT_FLOAT_EQ(events[0].y, 1.0f);
    SetPointerClamp(false);
    Mouse(Win32::WM_MOUSEMOVE, 1200, 300);
    events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].x, 1.5f);
    SetPointerClamp(true);

    // No movement, no event: the same point, or another outside the clamp.
    Mouse(Win32::WM_MOUSEMOVE, 900, 300);
    // The stored x is still 1.5 from the unclamped move, so going to the clamped 1.0 counts as
    // movement. After that, 900 and 1000 both clamp to 1.0 and y stays 0.5, so nothing is posted.
    EXPECT_EQ(Take().size(), 1u);
    Mouse(Win32::WM_MOUSEMOVE, 900, 300);
    Mouse(Win32::WM_MOUSEMOVE, 1000, 300);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, OnePixelClientDoesNotDivideByZero)
{
    // Positions are divided by the size less one, which is 0 for a size of 1 and would wrap round
    // for an unsigned 0. Both sizes must still give finite values.
    for (u32 size : {1u, 0u})
    {
        Plat::SetWindowed(0, 0, size, size);
        Mouse(Win32::WM_MOUSEMOVE, 0, 0);
        Mouse(Win32::WM_MOUSEMOVE, 3, 2);
        Mouse(Win32::WM_LBUTTONDOWN, 3, 2);
        for (const InputEvent& e : Take())
        {
            EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.dx) &&
                        std::isfinite(e.dy));
            EXPECT_GE(e.x, 0.0f);
            EXPECT_LE(e.x, 1.0f);
        }
        f32 width = 0, height = 0, seconds = 0;
        UpdateInputMetrics();
        GetDoubleClickMetrics(width, height, seconds);
        EXPECT_TRUE(std::isfinite(width) && std::isfinite(height));
        // The button is let go so that the second round begins with it up.
        Mouse(Win32::WM_LBUTTONUP, 0, 0);
        Take();
    }
}

TEST_F(Input, DragBeginsOnceWhenThePointerLeavesTheDoubleClickBox)
{
    Mouse(Win32::WM_MOUSEMOVE, 100, 100);
    Mouse(Win32::WM_LBUTTONDOWN, 100, 100);
    Mouse(Win32::WM_MOUSEMOVE, 103, 103); // inside the 4 x 4 box
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Move, IE_Down, IE_Move}));

    // Ten pixels from the press. The Move comes before the DragBegin, which names the held button
    // as its key and carries the current position, not that of the press.
    Mouse(Win32::WM_MOUSEMOVE, 110, 100);
    auto events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Move, IE_DragBegin}));
    EXPECT_EQ(events[1].key, u32(KEY_MouseLeft));
    EXPECT_FLOAT_EQ(events[1].x, 110.0f / 800.0f);

    // The button is still held and farther away, but a press begins a drag only once.
    Mouse(Win32::WM_MOUSEMOVE, 150, 100);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Move}));

    // After the up a new press drags again.
    Mouse(Win32::WM_LBUTTONUP, 150, 100);
    Mouse(Win32::WM_RBUTTONDOWN, 150, 100);
    // Only y changes, by 30 pixels: leaving the box along one axis is enough.
    Mouse(Win32::WM_MOUSEMOVE, 150, 130);
    events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Up, IE_Down, IE_Move, IE_DragBegin}));
    EXPECT_EQ(events[3].key, u32(KEY_MouseRight));
}

TEST_F(Input, DoubleClickIsDeliveredAsDoubleClickThenDown)
{
    Mouse(Win32::WM_LBUTTONDOWN, 10, 10);
    Mouse(Win32::WM_LBUTTONUP, 10, 10);
    // The window system sends this message in place of the second button down. The layer adds the
    // Down after the DoubleClick, so that the Up which follows has its partner.
    Mouse(Win32::WM_LBUTTONDBLCLK, 10, 10);
    Mouse(Win32::WM_LBUTTONUP, 10, 10);
    auto events = Take();
    EXPECT_EQ(Types(events), (std::vector<u32>{IE_Move, IE_Down, IE_Up, IE_DoubleClick, IE_Down, IE_Up}));
    // Starts at 1 because the first event is the Move to the point of the press, which has no
    // button to check.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i].key, u32(KEY_MouseLeft));
    EXPECT_FALSE(IsKeyDown(KEY_MouseLeft));

    // A second double-click inside the same sequence is only a double-click.
    Mouse(Win32::WM_MBUTTONDBLCLK, 10, 10);
    Mouse(Win32::WM_MBUTTONUP, 10, 10);
    Mouse(Win32::WM_MBUTTONDBLCLK, 10, 10);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_DoubleClick, IE_Down, IE_Up, IE_DoubleClick}));
}

TEST_F(Input, WheelCarriesNotchesAndReleasesALostMiddleButton)
{
    // The high word of wParam holds the turn, 120 to a notch, so 240 gives 2. The cast to u16
    // below keeps the sign bits of -120 out of the bits above that word.
    Send(Win32::WM_MOUSEWHEEL, Win32::WPARAM(240) << 16, 0);
    Send(Win32::WM_MOUSEWHEEL, Win32::WPARAM(u16(-120)) << 16, 0);
    auto events = Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, IE_Wheel);
    EXPECT_FLOAT_EQ(events[0].GetWheelNotches(), 2.0f);
    EXPECT_FLOAT_EQ(events[1].GetWheelNotches(), -1.0f);

    // The wheel message compares the middle button with its physical state, so that state must be
    // set for the button to count as held.
    Win32::SetPhysicalKeyDown(Win32::VK_MBUTTON, true);
    Mouse(Win32::WM_MBUTTONDOWN, 0, 0);
    Send(Win32::WM_MOUSEWHEEL, Win32::WPARAM(120) << 16, 0);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Down, IE_Wheel}));
    // The button goes up with no WM_MBUTTONUP, as when the release went elsewhere. The next wheel
    // message notices and posts the Up after its own Wheel event.
    Win32::SetPhysicalKeyDown(Win32::VK_MBUTTON, false);
    Send(Win32::WM_MOUSEWHEEL, Win32::WPARAM(120) << 16, 0);
    events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Wheel, IE_Up}));
    EXPECT_EQ(events[1].key, u32(KEY_MouseMiddle));
    EXPECT_FALSE(IsKeyDown(KEY_MouseMiddle));
}

TEST_F(Input, HeldButtonRepeatsAfterTheKeyboardDelayAtTheKeyboardRate)
{
    // Delay setting 1 and speed 31: 0.5 s, then 30 per second.
    EXPECT_FLOAT_EQ(GetKeyRepeatDelay(), 0.5f);
    EXPECT_FLOAT_EQ(GetKeyRepeatRate(), 30.0f);
    Mouse(Win32::WM_LBUTTONDOWN, 0, 0);
    Take();
    // Still short of the 500 ms delay, so the tick posts nothing.
    clock.Advance(400);
    TickInput();
    EXPECT_TRUE(Take().empty());
    clock.Advance(150); // 0.55 s: repeats due at 0.5 and 0.5333
    TickInput();
    auto events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Repeat, IE_Repeat}));
    EXPECT_EQ(events[0].key, u32(KEY_MouseLeft));
    // A repeat carries the time it was due, 0.5 s, not the 0.55 s at which the tick ran.
    EXPECT_NEAR(events[0].time, 0.5, 1e-6);
    clock.Advance(100); // 0.65 s: 0.5667, 0.6, 0.6333
    TickInput();
    EXPECT_EQ(Take().size(), 3u);
    Mouse(Win32::WM_LBUTTONUP, 0, 0);
    Take();
    // Long enough for many repeats, had the release not ended them.
    clock.Advance(1000);
    TickInput();
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, RepeatSettingsComeFromTheSystem)
{
    // The layer is stopped first, so that the new keyboard settings are in place when InitInput
    // runs.
    ShutdownInput();
    ASSERT_TRUE(Win32::SystemParametersInfo(Win32::SPI_SETKEYBOARDDELAY, 3, nullptr));
    ASSERT_TRUE(Win32::SystemParametersInfo(Win32::SPI_SETKEYBOARDSPEED, 0, nullptr));
    ASSERT_TRUE(InitInput(false, 0));
    EXPECT_FLOAT_EQ(GetKeyRepeatDelay(), 1.0f);
    EXPECT_FLOAT_EQ(GetKeyRepeatRate(), 2.5f);

    ASSERT_TRUE(Win32::SystemParametersInfo(Win32::SPI_SETDOUBLECLKWIDTH, 16, nullptr));
    ASSERT_TRUE(Win32::SetDoubleClickTime(250));
    // The double-click settings changed after InitInput, so they have to be read again. Width and
    // height are fractions of the whole client size, 801 and 601, unlike pointer positions, which
    // use the size less one.
    UpdateInputMetrics();
    f32 width = 0, height = 0, seconds = 0;
    GetDoubleClickMetrics(width, height, seconds);
    EXPECT_FLOAT_EQ(width, 16.0f / 801.0f);
    EXPECT_FLOAT_EQ(height, 4.0f / 601.0f);
    EXPECT_FLOAT_EQ(seconds, 0.25f);
}

TEST_F(Input, KeyCombosParseAndFormat)
{
    struct Case
    {
        const char* text;
        u32 count;
        const char* formatted;
    };
    // Names are matched without regard to case and the order of the modifiers is kept. Refused
    // texts give a combo of count 0, which formats as an empty string: a plain key before the end,
    // an unknown name, nothing after the last plus, or the five keys with Control given twice.
    const Case cases[] = {
        {"Control+Shift+S", 3, "Control+Shift+S"},
        {"control+alt+f4", 3, "Control+Alt+F4"},
        {"Shift+Control+Alt+Numpad5", 4, "Shift+Control+Alt+Numpad5"},
        {"Escape", 1, "Escape"},
        {"S+Control", 0, ""},
        {"Control+Foo", 0, ""},
        {"Control+Shift+Alt+Control+S", 0, ""},
        {"Control+", 0, ""},
        {"", 0, ""},
        {"nil", 0, ""},
    };
    for (const Case& c : cases)
    {
        KeyCombo combo = ParseKeyCombo(c.text);
        EXPECT_EQ(combo.count, c.count) << c.text;
        std::string formatted;
        FormatKeyCombo(combo, formatted);
        EXPECT_EQ(formatted, c.formatted) << c.text;
        // The formatted text must parse back to an equal combo; for the refused texts this
        // compares two empty combos.
        EXPECT_TRUE(KeyComboEqual(combo, ParseKeyCombo(formatted.c_str()))) << c.text;
    }
    EXPECT_FALSE(KeyComboEqual(ParseKeyCombo("Control+S"), ParseKeyCombo("Shift+S")));
}

TEST_F(Input, KeyComboMatchesItsLastKeyWithExactlyItsModifiers)
{
    KeyCombo combo = ParseKeyCombo("Control+S");
    KeyDown(Win32::VK_CONTROL);
    KeyDown('S');
    auto events = Take();
    ASSERT_EQ(events.size(), 2u);
    // Control is part of the combo but not its last key, so its own press does not match.
    EXPECT_FALSE(KeyComboMatches(combo, events[0]));
    EXPECT_TRUE(KeyComboMatches(combo, events[1]));

    KeyUp('S');
    KeyDown(Win32::VK_SHIFT);
    KeyDown('S');
    events = Take();
    EXPECT_FALSE(KeyComboMatches(combo, events.back())); // Shift is down too
    // The order of the modifiers in the text does not matter: here Control was pressed before
    // Shift.
    EXPECT_TRUE(KeyComboMatches(ParseKeyCombo("Shift+Control+S"), events.back()));
    // An empty combo does not match even a real key press.
    EXPECT_FALSE(KeyComboMatches(KeyCombo{}, events.back()));
}

TEST_F(Input, KeysHaveNamesAndCharacters)
{
    // Lookup ignores case. An unknown name and "nil" both give 184, so the caller cannot tell them
    // apart by the result.
    EXPECT_EQ(FindKey("numpad5"), 163u);
    EXPECT_EQ(FindKey("Banana"), 184u);
    EXPECT_EQ(FindKey("NIL"), 184u);
    EXPECT_STREQ(GetKeyName(KEY_PageDown), "PageDown");
    EXPECT_STREQ(GetKeyName(0), "nil");
    EXPECT_STREQ(GetKeyName(183), "nil");
    u32 named = 0;
    for (u32 key = 0; key < KEY_Count; ++key)
        if (std::string(GetKeyName(key)) != "nil")
        {
            ++named;
            // Finding the same key again also proves that no two keys share a name, since one name
            // can lead to only one key. The total below has to change whenever a key gains or
            // loses its name.
            EXPECT_EQ(FindKey(GetKeyName(key)), key);
        }
    EXPECT_EQ(named, 107u);

    // The digit keys are numbered by their character codes, so 50 is the key of '2'.
    EXPECT_EQ(GetKeyChar(50), u16('2'));
    EXPECT_EQ(GetKeyChar(KEY_Grave), u16('`'));
    EXPECT_EQ(GetKeyChar(KEY_Enter), 0);
    KeyDown(Win32::VK_SHIFT);
    // Shift counts only after its Down has been taken; without this the characters below would be
    // the unshifted ones.
    Take();
    EXPECT_EQ(GetKeyChar(50), u16('@'));
    EXPECT_EQ(GetKeyChar(KEY_A + 16), u16('Q'));
    EXPECT_EQ(GetKeyChar(KEY_NumpadSeparator), u16('_'));
    EXPECT_EQ(GetKeyChar(KEY_Grave), u16('`'));
}

TEST_F(Input, MisuseBreaks)
{
    test::AssertCapture asserts;
    InputEvent bad;
    // Not a valid event type. Posting it breaks and queues nothing, as the empty Take at the end
    // confirms.
    bad.type = 11;
    PostInputEvent(bad);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    // One past the last key: the assertion fires, yet a usable name comes back.
    EXPECT_STREQ(GetKeyName(KEY_Count), "nil");
    EXPECT_TRUE(asserts.Saw("key < KEY_Count"));
    EXPECT_EQ(FindKey(nullptr), u32(KEY_None));
    EXPECT_TRUE(asserts.Saw("key != 0"));
    // No disabling call came before, so the count is 0 and there is nothing to undo.
    EnableIme();
    EXPECT_TRUE(asserts.Saw("g_IMEDisabled > 0"));

    // Down events without a key are dropped.
    InputEvent keyless;
    keyless.type = IE_Down;
    keyless.device = IED_Keyboard;
    PostInputEvent(keyless);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, DeactivationReleasesKeysAndActivationReadsHeldKeys)
{
    KeyDown('A');
    Mouse(Win32::WM_RBUTTONDOWN, 0, 0);
    Take();
    // Each key that is down gets an Up, here the keyboard's before the mouse's, so that the
    // receiver does not keep a key held that is released while the application is inactive.
    SetInputActive(false);
    auto events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Up, IE_Up}));
    EXPECT_EQ(events[0].key, u32(KEY_A));
    EXPECT_EQ(events[1].key, u32(KEY_MouseRight));
    EXPECT_FALSE(IsKeyDown(KEY_A));

    // These keys go down while input is inactive. Activation takes them into the key state without
    // posting a Down, and A stays up because it is not physically held.
    Win32::SetPhysicalKeyDown(Win32::VK_SHIFT, true);
    Win32::SetPhysicalKeyDown(Win32::VK_HOME, true);
    SetInputActive(true);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(IsKeyDown(KEY_Shift));
    EXPECT_TRUE(IsKeyDown(KEY_Home));
    EXPECT_FALSE(IsKeyDown(KEY_A));
}

TEST_F(Input, FocusChangesOfTheMainWindowReachTheInputLayer)
{
    KeyDown(Win32::VK_SPACE);
    Take();
    // Losing the focus has the same effect as SetInputActive(false): the held key gets its Up.
    Send(Win32::WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Up}));
}

TEST_F(Input, ReleaseAllKeysEmptiesTheQueueAndReleasesEveryKey)
{
    KeyDown('Q');
    Mouse(Win32::WM_LBUTTONDOWN, 0, 0);
    Take();
    // The Down of W is still waiting when the queue is emptied, so W gets neither Down nor Up.
    // Only Q and the left button, whose Downs were delivered, are released.
    KeyDown('W');
    ReleaseAllKeys();
    EXPECT_FALSE(IsKeyDownQueued(KEY_A + 22));
    auto events = Take();
    ASSERT_EQ(Types(events), (std::vector<u32>{IE_Up, IE_Up}));
    EXPECT_EQ(events[0].device, IED_Keyboard);
    EXPECT_EQ(events[1].device, IED_Mouse);
    EXPECT_EQ(events[1].key, u32(KEY_MouseLeft));
}

TEST_F(Input, ExclusiveModeReadsThePhysicalKeyState)
{
    ShutdownInput();
    ASSERT_TRUE(InitInput(true, 0));
    EXPECT_FALSE(IsKeyDown(KEY_Alt));
    // No message is sent and nothing is taken: in this mode IsKeyDown follows the physical state
    // directly.
    Win32::SetPhysicalKeyDown(Win32::VK_MENU, true);
    EXPECT_TRUE(IsKeyDown(KEY_Alt));
    Win32::SetPhysicalKeyDown(Win32::VK_LBUTTON, true);
    EXPECT_TRUE(IsKeyDown(KEY_MouseLeft));
    // Exclusive mode leaves the cursor's clip alone.
    ClipCursorToWindow();
    Win32::RECT clip{};
    Win32::GetClipCursor(&clip);
    // The clip still reaches the right edge of the screen, so the call above changed nothing.
    EXPECT_EQ(clip.right, Win32::GetSystemMetrics(Win32::SM_CXSCREEN));
}

TEST_F(Input, CursorShapesStackAndAnswerTheSetCursorMessage)
{
    Win32::HCURSOR initial = Win32::GetCursor();
    // The executable has no such cursor yet, and 0 reports the failure.
    EXPECT_EQ(LoadCursorResource(300), 0u);
    EXPECT_EQ(Send(Win32::WM_SETCURSOR, 0, 0), 1); // no cursor on the stack: the window's own answer
    Win32::AddExecutableCursor(300);
    u32 loaded = LoadCursorResource(300);
    EXPECT_EQ(loaded, 2u);
    u8 andMask[128] = {}, xorMask[128] = {};
    u32 created = CreateCursor(3, 4, andMask, xorMask);
    EXPECT_EQ(created, 3u);

    // The stack is empty here, so this puts the first cursor on it; PushCursor then adds a second.
    SetCursor(loaded);
    Win32::HCURSOR loadedHandle = Win32::GetCursor();
    EXPECT_NE(loadedHandle, initial);
    PushCursor(created);
    Win32::HCURSOR createdHandle = Win32::GetCursor();
    EXPECT_NE(createdHandle, loadedHandle);
    // Changes the system's cursor without the stack knowing, so the message has to bring back the
    // cursor on top of the stack.
    Win32::SetCursor(nullptr);
    EXPECT_EQ(Send(Win32::WM_SETCURSOR, 0, 0), 1);
    EXPECT_EQ(Win32::GetCursor(), createdHandle);
    PopCursor();
    EXPECT_EQ(Win32::GetCursor(), loadedHandle);
    // Takes the last cursor off, and the one shown before the first SetCursor returns.
    PopCursor();
    EXPECT_EQ(Win32::GetCursor(), initial);

    test::AssertCapture asserts;
    PopCursor();
    EXPECT_TRUE(asserts.Saw("!m_currentCursor.empty()"));
    // No cursor was given the number 4, the last being 3, so this is the second failed assertion.
    SetCursor(4);
    EXPECT_EQ(asserts.Count(), 2u);

    EXPECT_TRUE(Win32::IsCursor(createdHandle));
    // Shutting down destroys the cursor that CreateCursor made; its handle must not be used
    // afterwards.
    ShutdownInput();
    EXPECT_FALSE(Win32::IsCursor(createdHandle));
    EXPECT_EQ(Win32::GetCursor(), initial);
}

TEST_F(Input, CursorResourceGivenAtStartIsTheCurrentCursor)
{
    ShutdownInput();
    // The resource must exist before InitInput, which loads it.
    Win32::AddExecutableCursor(101);
    ASSERT_TRUE(InitInput(false, 101));
    Win32::HCURSOR current = Win32::GetCursor();
    EXPECT_TRUE(Win32::IsCursor(current));
    EXPECT_NE(current, Win32::LoadCursor(Win32::IDC_ARROW));
}

TEST_F(Input, HidingAndShowingTheCursorMoveTheDisplayCount)
{
    HideCursor();
    HideCursor();
    // The system call returns the count after changing it: two hides bring 0 to -2, and this probe
    // raises it to -1. ShowCursor then makes it 0 and the second probe lowers it to -1 again.
    EXPECT_EQ(Win32::ShowCursor(true), -1);
    ShowCursor();
    EXPECT_EQ(Win32::ShowCursor(false), -1);
}

TEST_F(Input, ClippingToARectangleNestsAndRestores)
{
    Win32::RECT before{};
    Win32::GetClipCursor(&before);
    // The arguments are left, top, right and bottom as fractions of the client. 0.25 * 800 is 200
    // and 0.5 * 600 is 300; right and bottom are one pixel more, 401 and 601, because a RECT
    // excludes its far edges.
    ClipCursorToRect(0.25f, 0.5f, 0.5f, 1.0f);
    Win32::RECT clip{};
    Win32::GetClipCursor(&clip);
    Win32::POINT origin{0, 0};
    Win32::ClientToScreen(window, &origin);
    EXPECT_EQ(clip.left, origin.x + 200);
    EXPECT_EQ(clip.top, origin.y + 300);
    EXPECT_EQ(clip.right, origin.x + 401);
    EXPECT_EQ(clip.bottom, origin.y + 601);

    ClipCursorToRect(0, 0, 0.1f, 0.1f); // nested: no change
    Win32::RECT nested{};
    Win32::GetClipCursor(&nested);
    EXPECT_EQ(nested.left, clip.left);
    // Ends only the nested call. The clip from before comes back with the second one, and a third
    // has no partner and asserts.
    UnclipCursorRect();
    Win32::GetClipCursor(&nested);
    EXPECT_EQ(nested.left, clip.left);
    UnclipCursorRect();
    Win32::GetClipCursor(&nested);
    EXPECT_EQ(nested.left, before.left);
    EXPECT_EQ(nested.right, before.right);

    test::AssertCapture asserts;
    UnclipCursorRect();
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(Input, ControlBackspaceTogglesClippingToTheWindow)
{
    KeyDown(Win32::VK_CONTROL);
    // Control must be taken as down before Backspace arrives, or the press would not toggle. The
    // toggle itself happens as the message is handled, with no Take, and once for each press and
    // release.
    Take();
    KeyDown(Win32::VK_BACK);
    KeyUp(Win32::VK_BACK);
    EXPECT_TRUE(Device().IsCursorClippedToWindow());
    Win32::RECT clip{};
    Win32::GetClipCursor(&clip);
    EXPECT_EQ(clip.right - clip.left, 801);
    KeyDown(Win32::VK_BACK);
    KeyUp(Win32::VK_BACK);
    EXPECT_FALSE(Device().IsCursorClippedToWindow());
    // Without Control it is only a key.
    KeyUp(Win32::VK_CONTROL);
    // Delivers the Up of Control, which until then would still count as held.
    Take();
    KeyDown(Win32::VK_BACK);
    KeyUp(Win32::VK_BACK);
    EXPECT_FALSE(Device().IsCursorClippedToWindow());
}

TEST_F(Input, SettingThePointerMovesTheSystemCursor)
{
    // 0.5 * 800 is 400 and 0.5 * 600 is 300, in client pixels.
    SetPointerPosition(0.5f, 0.5f);
    Win32::POINT cursor{};
    Win32::GetCursorPos(&cursor);
    Win32::ScreenToClient(window, &cursor);
    EXPECT_EQ(cursor.x, 400);
    EXPECT_EQ(cursor.y, 300);
    f32 x = 0, y = 0;
    GetPointerPosition(x, y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    // The next message moves from there.
    Mouse(Win32::WM_MOUSEMOVE, 480, 300);
    auto events = Take();
    ASSERT_EQ(events.size(), 1u);
    // The movement is (480 - 400) / 800, measured from the position just set.
    EXPECT_FLOAT_EQ(events[0].dx, 0.1f);
}

TEST_F(Input, RelativeMouseKeepsThePositionAndCountsMovement)
{
    Win32::POINT origin{0, 0};
    Win32::ClientToScreen(window, &origin);
    // 80 / 800 and 60 / 600 are both 0.1, the position that has to survive the relative mode.
    Win32::SetCursorPos(origin.x + 80, origin.y + 60);
    BeginRelativeMouse();
    f32 x = 0, y = 0;
    GetPointerPosition(x, y);
    EXPECT_FLOAT_EQ(x, 0.1f);
    EXPECT_FLOAT_EQ(y, 0.1f);
    Win32::POINT cursor{};
    Win32::GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, origin.x + 399); // half the client size less one
    EXPECT_EQ(cursor.y, origin.y + 299);

    // Movement counts from the centre at 399, 299 and then from the previous message: 40 / 800 is
    // 0.05 both times, and 30 / 600 is 0.05 for y. The reported position stays at 0.1.
    Mouse(Win32::WM_MOUSEMOVE, 439, 299);
    Mouse(Win32::WM_MOUSEMOVE, 479, 329);
    auto events = Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FLOAT_EQ(events[0].dx, 0.05f);
    EXPECT_FLOAT_EQ(events[1].dx, 0.05f);
    EXPECT_FLOAT_EQ(events[1].dy, 0.05f);
    EXPECT_FLOAT_EQ(events[1].x, 0.1f);
    TickInput(); // re-centres
    // With the cursor back at 399, 299 this is a move of 0 and 60 / 600. Measured from the last
    // message it would have been -80 pixels in x.
    Mouse(Win32::WM_MOUSEMOVE, 399, 359);
    events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].dx, 0.0f);
    EXPECT_FLOAT_EQ(events[0].dy, 0.1f);

    // Puts the cursor back where relative mode found it and opens the clip again.
    EndRelativeMouse();
    Win32::GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, origin.x + 80);
    EXPECT_EQ(cursor.y, origin.y + 60);
    Win32::RECT clip{};
    Win32::GetClipCursor(&clip);
    EXPECT_EQ(clip.left, 0);
}

TEST_F(Input, DisplayNamesComeFromTheSystemsKeyNames)
{
    struct Case
    {
        u32 key;
        const char16_t* name;
    };
    const Case cases[] = {
        {KEY_A, u"A"},          {KEY_Home, u"Home"},        {KEY_Numpad0 + 7, u"Num 7"},
        {KEY_Pause, u"Pause"},  {KEY_NumLock, u"Num Lock"}, {KEY_NumpadSlash, u"Num /"},
        {KEY_Control, u"Ctrl"}, {KEY_F1 + 11, u"F12"},      {KEY_Up, u"Up"},
    };
    char16_t name[64];
    for (const Case& c : cases)
    {
        EXPECT_TRUE(GetKeyDisplayName(c.key, name, 64)) << GetKeyName(c.key);
        EXPECT_EQ(std::u16string(name), std::u16string(c.name)) << GetKeyName(c.key);
    }
    // Only keyboard keys have a name in the system; the mouse button and the screen edge have
    // none.
    EXPECT_FALSE(GetKeyDisplayName(KEY_MouseLeft, name, 64));
    EXPECT_FALSE(GetKeyDisplayName(KEY_ScreenTop, name, 64));
    std::u16string big(2048, u'x');
    // A size can also be too large: 2048 is refused where 64 and 3 are accepted.
    EXPECT_FALSE(GetKeyDisplayName(KEY_A, big.data(), 2048));
    // Room for two characters and the terminator. A name that is cut short still counts as
    // success.
    ASSERT_TRUE(GetKeyDisplayName(KEY_Home, name, 3));
    EXPECT_EQ(std::u16string(name), u"Ho");

    // The system's names follow its code page.
    Win32::SetKeyNameText(0x1E, false, "\xC4");
    ASSERT_TRUE(GetKeyDisplayName(KEY_A, name, 64));
    EXPECT_EQ(std::u16string(name), u"\u00C4");

    ASSERT_TRUE(GetComboDisplayName(ParseKeyCombo("Control+Shift+PageUp"), name, 64));
    EXPECT_EQ(std::u16string(name), u"Ctrl+Shift+Page Up");
    // Six characters hold "Ctrl+" and the terminator, so the second key's name is cut away
    // entirely and the call still succeeds.
    ASSERT_TRUE(GetComboDisplayName(ParseKeyCombo("Control+PageUp"), name, 6));
    EXPECT_EQ(std::u16string(name), u"Ctrl+");
    EXPECT_FALSE(GetComboDisplayName(KeyCombo{}, name, 64));
}

TEST_F(Input, ActivatingTheApplicationReleasesKeysAndStopsButtonRepeat)
{
    KeyDown('Z');
    Mouse(Win32::WM_LBUTTONDOWN, 0, 0);
    Take();
    // The 1 means the application is being activated, and even then held keys are released.
    Send(Win32::WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(Types(Take()), (std::vector<u32>{IE_Up, IE_Up}));
    // Ten times the repeat delay. The button was released above, so no repeat falls due.
    clock.Advance(5000);
    TickInput();
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, WithoutQueueingDownAndUpOnlyUpdateTheKeyState)
{
    // A device that was never started queues nothing.
    ShutdownInput();
    // Made without InitInput, so events have no queue to wait in. TearDown finds the pointer set
    // and passes the device through ShutdownInput as usual.
    Win32::pInput = new Plat::Win32InputDevice();
    KeyDown(Win32::VK_TAB);
    InputEvent event;
    EXPECT_FALSE(GetInputEvent(event));
    // With no queue the message changes the key state at once, so no Take is needed.
    EXPECT_TRUE(IsKeyDown(KEY_Tab));
    KeyUp(Win32::VK_TAB);
    EXPECT_FALSE(IsKeyDown(KEY_Tab));
    Mouse(Win32::WM_MOUSEMOVE, 200, 300);
    f32 x = 0, y = 0;
    GetPointerPosition(x, y);
    // 200 / 800 and 300 / 600: the position is kept up to date even though no Move is queued.
    EXPECT_FLOAT_EQ(x, 0.25f);
    EXPECT_FLOAT_EQ(y, 0.5f);
}
