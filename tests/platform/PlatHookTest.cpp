/*
 * Drives the PlatHook loader against small hook libraries built in several variants and compares
 * the exact sequence of calls they receive. UseVariant points the executable folder at one
 * variant; that library reports back through PlatHookTestRecord, which appends to s_calls, and the
 * tests compare this list with the expected one. The last two tests go through the main window and
 * the shared PlatHook::Get() instead of a local hook, so what they load has to be unloaded by
 * hand.
 */
#include "platform/PlatHook.h"

#include "core/ProcessInfo.h"
#include "platform/Window.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "win32/MessageQueue.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{
struct Call
{
    std::string name;
    void* window;
    int disable;
    bool operator==(const Call&) const = default;
};
std::vector<Call> s_calls;
} // namespace

// The test hook libraries report here.
extern "C" __attribute__((visibility("default"))) void PlatHookTestRecord(const char* call, void* window,
                                                                          int disable)
{
    // The name is copied into a std::string, so a record stays readable after the library holding
    // the literal has been unloaded.
    s_calls.push_back({call, window, disable});
}

namespace
{
const Call kInitialize{"HookInitialize", nullptr, 0};
const Call kShutdown{"HookShutdown", nullptr, 0};
Call Disable(void* window)
{
    return {"HookDisableWinKey", window, 1};
}
// Giving the key back is the same library call as disabling it, with a null window and 0.
const Call kEnable{"HookDisableWinKey", nullptr, 0};

class PlatHookTest : public ::testing::Test
{
protected:
    void SetUp() override { s_calls.clear(); }
    void TearDown() override { dbSetExecutableFolderOverride(nullptr); }

    static void UseVariant(const char* variant)
    {
        // Static storage keeps the characters alive after this function returns, since the
        // override is handed a bare pointer.
        s_folder = std::string(ES_PLATHOOK_DIR) + "/" + variant;
        dbSetExecutableFolderOverride(s_folder.c_str());
    }
    static bool LibraryInMemory()
    {
        // RTLD_NOLOAD yields a handle only if the library is already resident, but that handle
        // adds a reference. Without the dlclose the check itself would keep the library in memory.
        void* library = dlopen((s_folder + "/PlatHook.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library)
            dlclose(library);
        return library != nullptr;
    }
    static inline std::string s_folder;
    Win32::HWND m_window = reinterpret_cast<Win32::HWND>(std::uintptr_t(0x1234));
};
} // namespace

TEST_F(PlatHookTest, AnAbsentLibraryIsSkipped)
{
    const test::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    dbSetExecutableFolderOverride(folder.Path().c_str());
    Plat::PlatHook hook;
    EXPECT_FALSE(hook.Load());
    hook.Activate(m_window);
    EXPECT_FALSE(hook.IsLoaded());
    EXPECT_FALSE(hook.IsActive());
    hook.Deactivate();
    hook.Unload();
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(PlatHookTest, ActivationDisablesTheKeyOnceAndUnloadingShutsDown)
{
    UseVariant("complete");
    {
        Plat::PlatHook hook;
        hook.Activate(m_window);
        hook.Activate(m_window);
        EXPECT_TRUE(hook.IsLoaded());
        EXPECT_TRUE(hook.IsActive());
        EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(m_window)}));
        hook.Deactivate();
        hook.Deactivate();
        // Reactivating disables the key again without a second HookInitialize.
        hook.Activate(m_window);
        EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(m_window), kEnable, Disable(m_window)}));
        s_calls.clear();
        // Unloading while active gives the key back before the library is shut down.
        hook.Unload();
        EXPECT_EQ(s_calls, (std::vector<Call>{kEnable, kShutdown}));
        EXPECT_FALSE(hook.IsLoaded());
        EXPECT_FALSE(LibraryInMemory());

        s_calls.clear();
        hook.Activate(m_window);
    }
    // Destroying the object unloads.
    EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(m_window), kEnable, kShutdown}));
}

// This variant's HookInitialize fails on its first call and succeeds from the second. The key is
// disabled even after the failure; the second activation tries again, and the third skips
// initialisation.
TEST_F(PlatHookTest, InitialisationIsRepeatedUntilItSucceeds)
{
    UseVariant("initfails");
    Plat::PlatHook hook;
    hook.Activate(m_window);
    EXPECT_FALSE(hook.IsInitialised());
    hook.Deactivate();
    hook.Activate(m_window);
    EXPECT_TRUE(hook.IsInitialised());
    hook.Deactivate();
    hook.Activate(m_window);
    EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(m_window), kEnable, kInitialize,
                                          Disable(m_window), kEnable, Disable(m_window)}));
}

TEST_F(PlatHookTest, ALibraryNeverInitialisedIsNotShutDown)
{
    UseVariant("initfails");
    Plat::PlatHook hook;
    hook.Activate(m_window);
    hook.Unload();
    EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(m_window), kEnable}));
}

// This variant lacks HookShutdown, so Load refuses it and closes it without having called any of
// its functions.
TEST_F(PlatHookTest, AnIncompleteLibraryIsReleased)
{
    UseVariant("incomplete");
    Plat::PlatHook hook;
    EXPECT_FALSE(hook.Load());
    EXPECT_FALSE(LibraryInMemory());
    hook.Activate(m_window);
    EXPECT_FALSE(hook.IsActive());
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(PlatHookTest, LoadingTwiceBreaks)
{
    UseVariant("complete");
    Plat::PlatHook hook;
    ASSERT_TRUE(hook.Load());
    test::AssertCapture capture;
    EXPECT_FALSE(hook.Load());
    EXPECT_TRUE(capture.Saw("m_hookdll == 0"));
    EXPECT_TRUE(hook.IsLoaded());
}

TEST_F(PlatHookTest, LoadingKeepsTheFloatingPointModes)
{
    UseVariant("complete");
    // The library's constructor switches rounding to upward while it is being loaded, so finding
    // the nearest mode after Load shows that the mode was put back.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    Plat::PlatHook hook;
    ASSERT_TRUE(hook.Load());
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(PlatHookTest, TheMainWindowHoldsTheKeyOnlyInFullScreen)
{
    UseVariant("complete");
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    void* window = Plat::GetMainWindow();
    Plat::SetWindowed(0, 0, 640, 480);
    EXPECT_TRUE(s_calls.empty());
    Plat::SetFullScreen(1280, 720);
    Plat::SetFullScreen(1280, 720);
    Plat::SetWindowed(0, 0, 640, 480);
    Plat::SetFullScreen(1280, 720);
    EXPECT_EQ(s_calls, (std::vector<Call>{kInitialize, Disable(window), kEnable, Disable(window)}));
    s_calls.clear();
    Plat::SetQuitOnDestroy(false);
    Win32::DestroyWindow(Plat::GetMainWindow());
    EXPECT_EQ(s_calls, (std::vector<Call>{kEnable}));
    Plat::ShutdownWindow();
    Plat::SetQuitOnDestroy(true);
    // The shared hook would otherwise keep the library loaded into the next test, which expects
    // IsLoaded to be false. The kEnable still in the list comes from destroying the window.
    Plat::PlatHook::Get().Unload();
    EXPECT_EQ(s_calls, (std::vector<Call>{kEnable, kShutdown}));
}

TEST_F(PlatHookTest, WithoutTheLibraryFullScreenStillWorks)
{
    const test::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    dbSetExecutableFolderOverride(folder.Path().c_str());
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    Plat::SetFullScreen(1280, 720);
    EXPECT_EQ(Plat::GetClientWidth(), 1280u);
    EXPECT_FALSE(Plat::PlatHook::Get().IsLoaded());
    Plat::ShutdownWindow();
}
