#pragma once
// The companion library "PlatHook" that keeps the Windows key from leaving a full-screen window.
// It is optional: loaded on first activation from the executable's folder as "PlatHook.so", and
// when it is absent, or lacks one of its functions, the key simply stays enabled.
//
// Its three functions, with C linkage: bool HookInitialize(), void HookDisableWinKey(window,
// bool disable) and void HookShutdown().
#include "win32/Types.h"

namespace Plat
{
class PlatHook
{
public:
    PlatHook() = default;
    ~PlatHook();
    PlatHook(const PlatHook&) = delete;
    PlatHook& operator=(const PlatHook&) = delete;

    // The instance the window layer drives.
    static PlatHook& Get();

    // Loading while loaded breaks. False when the library is absent or incomplete.
    bool Load();
    // Deactivates, shuts the library down when it was initialised, and releases it.
    void Unload();
    // Loads when needed, initialises until initialisation succeeds, and disables the key for the
    // window when not already active.
    void Activate(Win32::HWND window);
    // Gives the key back when active.
    void Deactivate();

    bool IsLoaded() const { return m_hookdll != nullptr; }
    bool IsInitialised() const { return m_initialised; }
    bool IsActive() const { return m_active; }

private:
    using InitializeFn = bool (*)();
    using DisableWinKeyFn = void (*)(Win32::HWND window, bool disable);
    using ShutdownFn = void (*)();

    void* m_hookdll = nullptr;
    InitializeFn m_initialize = nullptr;
    DisableWinKeyFn m_disableWinKey = nullptr;
    ShutdownFn m_shutdown = nullptr;
    bool m_initialised = false;
    bool m_active = false;
};
} // namespace Plat
