#pragma once
// The input device as the window layer reaches it through Win32::pInput: it is offered the main
// window's messages first, may consume messages before they are dispatched, and hears whether the
// application is active. The input layer derives its device from this class.
#include "win32/Types.h"

namespace Plat
{
class InputDevice
{
public:
    virtual ~InputDevice() = default;

    // Sets `handled` when the message is consumed; the result is then the message's answer.
    virtual Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                         Win32::LPARAM lParam, bool& handled) = 0;
    // True when a message taken from the queue is consumed and must not be dispatched.
    virtual bool FilterMessage(const Win32::MSG& message) = 0;
    virtual void SetActive(bool active) = 0;
};
} // namespace Plat
