/*
 * Starts a window and the input layer before each test and takes both down afterwards, so that no
 * key state, cursor or message passes from one test to the next. The send helpers build the wParam
 * and lParam of real messages and deliver them at once through SendMessage; Take then collects the
 * events they caused.
 */
#pragma once
// A main window of 801 x 601 client pixels (so a pixel is 1/800 and 1/600 of the client) with the
// input layer running on a hand-driven clock, and helpers that send the messages the window
// system would send.
#include "FakeClock.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "support/TestSupport.h"
#include "win32/Input.h"
#include "win32/MessageQueue.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <vector>

namespace test
{
class InputFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Win32::ResetInputState();
        Plat::SetQuitOnDestroy(false);
        ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
        Plat::SetWindowed(0, 0, 801, 601);
        ASSERT_EQ(Plat::GetClientWidth(), 801u);
        ASSERT_TRUE(Plat::InitInput(false, 0));
        // Drops whatever start-up queued, so that a test's first Take holds only its own events.
        Plat::FlushInputEvents();
        window = Win32::hWnd;
    }
    void TearDown() override
    {
        // A test may have shut the input layer down itself.
        if (Win32::pInput)
            Plat::ShutdownInput();
        Plat::ShutdownWindow();
        Plat::SetQuitOnDestroy(true);
        Win32::ResetInputState();
        Win32::ActivateOtherApplication();
        Win32::MSG m;
        // Messages left in the queue would otherwise reach the next test.
        while (Win32::PeekMessage(&m, nullptr, 0, 0, Win32::PM_REMOVE))
        {
        }
    }

    Win32::LRESULT Send(Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam)
    {
        return Win32::SendMessage(window, message, wParam, lParam);
    }
    void KeyDown(u32 virtualKey, u32 repeats = 1, bool extended = false)
    {
        // The last two flags are false even when the key is held, so a repeat has to be told from
        // the key's state or the count.
        Send(Win32::WM_KEYDOWN, virtualKey,
             Win32::MakeKeyLParam(repeats, Win32::MapVirtualKey(virtualKey, 0), extended, false, false));
    }
    void KeyUp(u32 virtualKey, bool extended = false)
    {
        Send(Win32::WM_KEYUP, virtualKey,
             Win32::MakeKeyLParam(1, Win32::MapVirtualKey(virtualKey, 0), extended, true, true));
    }
    void Char(u8 character)
    {
        Send(Win32::WM_CHAR, character, Win32::MakeKeyLParam(1, 0, false, false, false));
    }
    void Mouse(Win32::UINT message, s32 x, s32 y, Win32::WPARAM buttons = 0)
    {
        // The cast lets negative coordinates through, as for a pointer left of the window.
        Send(message, buttons, Win32::MakeLParam(u32(x), u32(y)));
    }

    // Every waiting event, taken through GetInputEvent.
    std::vector<Plat::InputEvent> Take()
    {
        // Taking an event also applies it to the key state, so tests call this before asking
        // IsKeyDown.
        std::vector<Plat::InputEvent> events;
        Plat::InputEvent event;
        while (Plat::GetInputEvent(event))
            events.push_back(event);
        return events;
    }
    static std::vector<u32> Types(const std::vector<Plat::InputEvent>& events)
    {
        std::vector<u32> types;
        for (const Plat::InputEvent& e : events)
            types.push_back(e.type);
        return types;
    }

    // Being a member, the clock is installed before SetUp and removed after TearDown.
    FakeClock clock;
    Win32::HWND window = nullptr;
};
} // namespace test
