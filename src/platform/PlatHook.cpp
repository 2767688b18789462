/*
 * Drives an optional shared library, opened at run time, through three function pointers looked up
 * in it. Activate is the usual way in: it loads the library when needed, initialises it and has it
 * disable the key; Deactivate undoes the last step, and Unload goes back through all of them. The
 * handle and the pointers are set together or not at all, so a non-null handle means the pointers
 * can be called.
 */
#include "platform/PlatHook.h"

#include "core/Debug.h"
#include "core/ProcessInfo.h"

#include <cfenv>
#include <dlfcn.h>
#include <string>

namespace Plat
{
PlatHook::~PlatHook()
{
    Unload();
}

PlatHook& PlatHook::Get()
{
    static PlatHook s_hook;
    return s_hook;
}

bool PlatHook::Load()
{
    dbAssert(m_hookdll == 0);
    if (m_hookdll)
        return false;
    // Only the file beside the executable, by its full path: no search that a folder elsewhere
    // could answer.
    std::string path = std::string(dbGetExecutableFolder()) + "/PlatHook.so";
    // A library's start-up code may change the floating-point modes; ours must not change.
    std::fenv_t environment;
    std::fegetenv(&environment);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::fesetenv(&environment);
    if (!library)
        return false;
    auto initialize = reinterpret_cast<InitializeFn>(dlsym(library, "HookInitialize"));
    auto disableWinKey = reinterpret_cast<DisableWinKeyFn>(dlsym(library, "HookDisableWinKey"));
    auto shutdown = reinterpret_cast<ShutdownFn>(dlsym(library, "HookShutdown"));
    if (!initialize || !disableWinKey || !shutdown)
    {
        // Unloading can run the library's closing code, so the modes are saved and put back here
        // too.
        std::fegetenv(&environment);
        dlclose(library);
        std::fesetenv(&environment);
        return false;
    }
    m_hookdll = library;
    m_initialize = initialize;
    m_disableWinKey = disableWinKey;
    m_shutdown = shutdown;
    m_initialised = false;
    m_active = false;
    return true;
}

void PlatHook::Unload()
{
    if (!m_hookdll)
        return;
    // Has to come before dlclose, since it calls into the library.
    Deactivate();
    if (m_initialised)
        m_shutdown();
    dlclose(m_hookdll);
    m_hookdll = nullptr;
    m_initialize = nullptr;
    m_disableWinKey = nullptr;
    m_shutdown = nullptr;
    m_initialised = false;
}

void PlatHook::Activate(Win32::HWND window)
{
    if (!m_hookdll && !Load())
        return;
    // A false result leaves the flag clear, so the next Activate tries again.
    if (!m_initialised)
        m_initialised = m_initialize();
    if (!m_active)
    {
        m_disableWinKey(window, true);
        m_active = true;
    }
}

void PlatHook::Deactivate()
{
    if (!m_active)
        return;
    m_disableWinKey(nullptr, false);
    m_active = false;
}
} // namespace Plat
