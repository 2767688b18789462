/*
 * Exercises the static render Interface from driver selection through cached state, scenes,
 * drawing and lights to window messages. A device comes into being either through CreateDevice,
 * after a fake driver has been registered and enumerated, or through Recording(), which supplies
 * an active RecordingDevice directly. The tests then compare the text log of calls that reached
 * the device with the values the Interface getters return, which separates what is forwarded from
 * what is only cached. Interface and the fake drivers keep their state in statics, so the fixture
 * puts the drivers back before a test and unregisters them after it.
 */
#include "renderer/Interface.h"

#include "RendererTestSupport.h"
#include "platform/Window.h"
#include "renderer/NullDevice.h"
#include "renderer/PrimSet.h"
#include "renderer/RecordingDevice.h"
#include "renderer/VertexSet.h"
#include "support/TestSupport.h"
#include "win32/MessageQueue.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sp;
using test::FacadeTest;
using Strings = std::vector<std::string>;

namespace
{
DeviceInfo Named(const char* name, u32 adapter = 0)
{
    DeviceInfo info;
    info.m_name = name;
    info.m_adapter = adapter;
    return info;
}

// A driver whose enumeration answers are set by the test; its devices record into s_driverLog.
struct TestDriver
{
    static inline u32 version = Interface::DriverVersion;
    static inline u32 revision = Interface::DriverRevision;
    static inline u32 status = 0;
    // Enumerate returns this vector by reference, so a test changes what the driver offers by
    // editing it before the next EnumerateDevices call.
    static inline std::vector<DeviceInfo> devices;
    // Holds one "name@adapter" entry for each call of Create, including calls that return null.
    static inline Strings created;
    static inline bool failCreate = false;
    // Shared by the devices that Create makes. It outlives them, so the destructor's entry can
    // still be read after a device is gone.
    static inline Strings log;

    // Describes an acceptable driver with two devices of the same name that differ in their
    // adapter, so a lookup by name alone cannot tell them apart. Statics survive from test to
    // test, and without this call a test would inherit the previous one's answers.
    static void Reset()
    {
        version = Interface::DriverVersion;
        revision = Interface::DriverRevision;
        status = 0;
        devices = {Named("Fast", 0), Named("Fast", 1)};
        devices[0].m_driver = "fast.drv";
        created.clear();
        failCreate = false;
        log.clear();
    }
    static const std::vector<DeviceInfo>& Enumerate(u32* v, u32* r, u32* s)
    {
        *v = version;
        *r = revision;
        *s = status;
        return devices;
    }
    static Device* Create(u32 adapter, const char* name)
    {
        // The attempt is noted before failCreate is looked at, so a failing factory still leaves a
        // trace. Asking for adapter 1 of "Fast" adds "Fast@1".
        created.push_back(std::string(name) + "@" + std::to_string(adapter));
        return failCreate ? nullptr : new RecordingDevice(&log);
    }
};

// A second driver that offers the same device name.
struct OtherDriver
{
    // Kept apart from TestDriver::log so that a test can tell which driver's device received which
    // calls.
    static inline Strings log;
    // Writes no status, so the value the caller passed in stands.
    static const std::vector<DeviceInfo>& Enumerate(u32* v, u32* r, u32*)
    {
        // Static because the function returns a reference, which has to stay valid after the call.
        static std::vector<DeviceInfo> s_devices{Named("Fast", 0)};
        *v = Interface::DriverVersion;
        *r = Interface::DriverRevision;
        return s_devices;
    }
    static Device* Create(u32, const char*) { return new RecordingDevice(&log); }
};

class Facade : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        TestDriver::Reset();
        OtherDriver::log.clear();
    }
    void TearDown() override
    {
        FacadeTest::TearDown();
        // The Enumerate function alone identifies a registration; the factory is not needed to
        // remove it. Both calls run even after tests that registered neither driver, so removing
        // an unknown one has to be harmless.
        Interface::UnregisterDriver(TestDriver::Enumerate);
        Interface::UnregisterDriver(OtherDriver::Enumerate);
    }
    // Hands out an active device whose call list is empty. Whatever the device heard while it was
    // created and opened is dropped, so expected lists start with the test's own calls.
    RecordingDevice* Recording()
    {
        RecordingDevice* device = RecordingDevice::CreateActive();
        // A non-fatal check, because the fatal ASSERT macros of GoogleTest can only be used in
        // functions that return void.
        EXPECT_NE(device, nullptr);
        device->ClearCalls();
        return device;
    }
};
} // namespace

// This test registers no driver: the name "Null" is enough to get a device.
TEST_F(Facade, CreatesTheNullDeviceForTheExactNameNull)
{
    // The capture has to exist before CreateDevice, since the driver line is written during
    // creation.
    test::DebugOutputCapture output;
    ASSERT_TRUE(Interface::CreateDevice(Named("Null")));
    EXPECT_NE(dynamic_cast<NullDevice*>(Interface::GetDevice()), nullptr);
    EXPECT_TRUE(output.Contains("ZOVUZI - Driver[Null] on adapter[0], version[4,32]"));
    // The name read back is not the name asked for. "Null" selects the device, and the info then
    // carries a different, descriptive name.
    EXPECT_EQ(Interface::GetDeviceInfo().m_name, "zovuzi NULL driver");
    Interface::DestroyDevice();
    EXPECT_EQ(Interface::GetDevice(), nullptr);
}

// The comparison is exact: other letter case, a missing letter, a trailing blank, an extra letter
// and an empty name all miss.
TEST_F(Facade, ANameThatOnlyResemblesNullCreatesNoDevice)
{
    for (const char* name : {"null", "NULL", "Nul", "Null ", "Nullx", ""})
    {
        // A new capture for each name, so the message from an earlier pass cannot satisfy the
        // check of a later one.
        test::DebugOutputCapture output;
        EXPECT_FALSE(Interface::CreateDevice(Named(name))) << name;
        EXPECT_EQ(Interface::GetDevice(), nullptr) << name;
        EXPECT_TRUE(output.Contains("Unable to create device.")) << name;
    }
}

TEST_F(Facade, ASecondDeviceIsRefusedAndTheFirstKept)
{
    ASSERT_TRUE(Interface::CreateDevice(Named("Null")));
    Device* first = Interface::GetDevice();
    test::DebugOutputCapture output;
    // The same request succeeded a moment ago, so the active device is the sole reason for this
    // refusal. The pointer comparison below shows that the first device was not swapped for a new
    // one.
    EXPECT_FALSE(Interface::CreateDevice(Named("Null")));
    EXPECT_TRUE(output.Contains("Already have an active device."));
    EXPECT_EQ(Interface::GetDevice(), first);
}

TEST_F(Facade, DestroyingWithoutADeviceWarns)
{
    test::DebugOutputCapture output;
    Interface::DestroyDevice();
    EXPECT_TRUE(output.Contains("No device to destroy."));
}

// Follows one device through its whole life: registration, enumeration, creation, opening, closing
// and destruction, with the log checked after creation and again after destruction.
TEST_F(Facade, CreatesARegisteredDriversDeviceByAdapterAndName)
{
    Interface::RegisterDriver(TestDriver::Enumerate, TestDriver::Create);
    u32 status = 0;
    const std::vector<DeviceInfo>& listed = Interface::EnumerateDevices(status);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].m_name, "Fast");
    // The driver's own entry says "fast.drv" at this point, yet the listed one has an empty driver
    // string, so the list is not a plain view of the driver's vector.
    EXPECT_EQ(listed[0].m_driver, "");
    EXPECT_EQ(listed[1].m_adapter, 1u);

    // The second entry is chosen because it shares its name with the first. Only the adapter
    // number 1 can lead to "Fast@1".
    ASSERT_TRUE(Interface::CreateDevice(listed[1]));
    EXPECT_EQ(TestDriver::created, Strings{"Fast@1"});
    // The device is notified before it is opened. On the way out the order is notification,
    // Close(), destructor, with a code one higher than the first: 268435459 is 0x10000003 and
    // 268435460 is 0x10000004.
    EXPECT_EQ(TestDriver::log, (Strings{"Notify(268435459,0)", "Open()"}));
    EXPECT_EQ(Interface::GetDevice(), RecordingDevice::GetActive());

    Interface::DestroyDevice();
    EXPECT_EQ(TestDriver::log, (Strings{"Notify(268435459,0)", "Open()", "Notify(268435460,0)", "Close()",
                                        "~RecordingDevice()"}));
}

// Both drivers offer "Fast" on adapter 0 and the search does not stop at the first hit. The first
// driver's device is made and notified, then destroyed without ever being opened, while the second
// driver's device is the one that gets Open(). A factory must therefore cope with its device being
// dropped right after creation.
TEST_F(Facade, ALaterDriversMatchReplacesAnEarlierOneWhichIsReleased)
{
    Interface::RegisterDriver(TestDriver::Enumerate, TestDriver::Create);
    Interface::RegisterDriver(OtherDriver::Enumerate, OtherDriver::Create);
    u32 status = 0;
    Interface::EnumerateDevices(status);
    ASSERT_TRUE(Interface::CreateDevice(Named("Fast", 0)));
    EXPECT_EQ(TestDriver::log, (Strings{"Notify(268435459,0)", "~RecordingDevice()"}));
    EXPECT_EQ(OtherDriver::log, (Strings{"Notify(268435459,0)", "Open()"}));
}

TEST_F(Facade, CreationFailsCleanlyWithoutAMatchingOrWorkingDriver)
{
    Interface::RegisterDriver(TestDriver::Enumerate, TestDriver::Create);
    u32 status = 0;
    Interface::EnumerateDevices(status);
    struct Case
    {
        DeviceInfo info;
        bool failCreate;
        // How often the factory is expected to run. It is 0 where the lookup already fails, and 1
        // where a match is found but Create returns null.
        size_t creations;
    };
    // Name and adapter equal those of the first device, and the driver string equals the one the
    // driver itself reports, so the non-empty string is what makes the request miss.
    DeviceInfo withDriver = Named("Fast");
    withDriver.m_driver = "fast.drv";
    const Case cases[] = {
        {Named("Fast", 7), false, 0}, // no such adapter
        {Named("Slow", 0), false, 0}, // no such device
        {withDriver, false, 0},       // a driver string is not looked up
        {Named("Fast", 0), true, 1},  // the driver's factory fails
    };
    for (const Case& c : cases)
    {
        // Entries would otherwise add up over the cases and spoil the count for each one.
        TestDriver::created.clear();
        // Create reads this flag when it is called, so it can change between cases without
        // registering the driver again.
        TestDriver::failCreate = c.failCreate;
        test::DebugOutputCapture output;
        EXPECT_FALSE(Interface::CreateDevice(c.info));
        EXPECT_TRUE(output.Contains("Unable to create device."));
        EXPECT_EQ(TestDriver::created.size(), c.creations);
        EXPECT_EQ(Interface::GetDevice(), nullptr);
    }
}

// A failed open is not the same as a failed creation: CreateDevice returns false in both, but here
// a device is left behind.
TEST_F(Facade, ADeviceThatWillNotOpenStaysUntilDestroyed)
{
    Interface::RegisterDriver(TestDriver::Enumerate, TestDriver::Create);
    // Renamed before the first enumeration, so both enumerations below list "Shy" in place of the
    // first "Fast".
    TestDriver::devices[0].m_name = "Shy";
    u32 status = 0;
    Interface::EnumerateDevices(status);
    // The recording device opens; make the factory's device refuse instead.
    struct Refusing
    {
        static Device* Create(u32, const char*)
        {
            auto* device = new RecordingDevice(&TestDriver::log);
            // Has to be set before the device is returned, because CreateDevice goes on to open it
            // within the same call.
            device->SetOpenResult(false);
            return device;
        }
    };
    // Exchanges the factory while keeping the Enumerate function. Since that function identifies
    // the registration, the old pair is removed first, and the devices are then enumerated again
    // under the new one.
    Interface::UnregisterDriver(TestDriver::Enumerate);
    Interface::RegisterDriver(TestDriver::Enumerate, Refusing::Create);
    Interface::EnumerateDevices(status);
    test::DebugOutputCapture output;
    EXPECT_FALSE(Interface::CreateDevice(Named("Shy")));
    EXPECT_TRUE(output.Contains("Device didn't want to be opened."));
    // After a false result a caller cannot assume that no device is active. This one blocks a
    // further CreateDevice until DestroyDevice has released it.
    EXPECT_NE(Interface::GetDevice(), nullptr);
    Interface::DestroyDevice();
    EXPECT_EQ(TestDriver::log.back(), "~RecordingDevice()");
}

// Each case departs in one value from what is accepted, namely 4, 32, status 0 and a non-empty
// list, so each warning can be traced to a single cause.
TEST_F(Facade, EnumerationSkipsDriversWithWrongVersionRevisionStatusOrNoDevices)
{
    // One registration serves all the cases. TestDriver::Reset changes the answers but leaves the
    // registration alone.
    Interface::RegisterDriver(TestDriver::Enumerate, TestDriver::Create);
    struct Case
    {
        u32 version, revision, status;
        bool empty;
        const char* warning;
    };
    const Case cases[] = {
        {3, 32, 0, false, "DLL with different version number."},
        {4, 31, 0, false, "DLL with different revision number."},
        {4, 32, 1, false, "Unsupported Device."},
        {4, 32, 0, true, "DLL with no devices."},
    };
    for (const Case& c : cases)
    {
        // Starts each case from good answers, so a refusal cannot stem from a value set by the
        // case before.
        TestDriver::Reset();
        TestDriver::version = c.version;
        TestDriver::revision = c.revision;
        TestDriver::status = c.status;
        if (c.empty)
            TestDriver::devices.clear();
        test::DebugOutputCapture output;
        u32 status = 0;
        EXPECT_TRUE(Interface::EnumerateDevices(status).empty()) << c.warning;
        EXPECT_TRUE(output.Contains(c.warning)) << c.warning;
        // "Fast" is in the driver's own list in the first three cases, yet the request fails:
        // skipping a driver in enumeration also takes it out of creation.
        EXPECT_FALSE(Interface::CreateDevice(Named("Fast"))) << c.warning;
    }
}

TEST_F(Facade, WithoutADeviceEverythingAnswersFalseNullOrZero)
{
    EXPECT_FALSE(Interface::BeginScene());
    EXPECT_FALSE(Interface::EndScene());
    EXPECT_FALSE(Interface::SetSwitchA(5));
    EXPECT_EQ(Interface::SetDisplayMode(DisplayMode{}), 0u);
    EXPECT_EQ(Interface::CreateShader(), nullptr);
    EXPECT_EQ(Interface::CreateTexture(), nullptr);
    EXPECT_EQ(Interface::CreateVertexSet(), nullptr);
    EXPECT_EQ(Interface::CreatePrimSet(), nullptr);
    EXPECT_EQ(Interface::Notify(NOTIFY_Created, 0), 0u);
    // A scale by 2 serves as a marker. GetMatrix without a device must leave the caller's matrix
    // alone, and an identity or zero matrix written by mistake would show.
    Math::Matrix4f m = Math::Matrix4f::MakeScale({2.0f, 2.0f, 2.0f});
    Interface::GetMatrix(MK_View, m);
    EXPECT_EQ(m, Math::Matrix4f::MakeScale({2.0f, 2.0f, 2.0f}));
}

// Moves the states away from their reset values first, then checks that ResetState brings them
// back. Without that step the test would also pass if ResetState did nothing.
TEST_F(Facade, InitialCachedStateIsTheResetState)
{
    RecordingDevice* device = Recording();
    // Each value from here on differs from the one expected after the reset, for example 9 against
    // 1 for switch A and 2 against 7 for the depth function.
    Interface::SetSwitchA(9);
    Interface::SetSwitchB(9);
    Interface::SetViewport(Rect2f(0.25f, 0.5f, 0.25f, 0.5f));
    Interface::SetSecondaryRect(Rect2f(0.25f, 0.5f, 0.25f, 0.5f));
    Interface::SetCullMode(2);
    Interface::SetStateWord(9);
    Interface::SetAmbientColour({1.0f, 1.0f, 1.0f, 0.0f});
    Interface::SetLightMask(0xFF);
    Interface::SetZWrite(true);
    Interface::SetZFunc(2);
    Interface::SetFloatPair(5.0f, 6.0f);
    Interface::SetFloatState(7.0f);
    Interface::SetStencilEnable(true);
    Interface::SetStencilWriteMask(1);
    Interface::SetStencilFunc(2, 1, 3);
    Interface::SetStencilOp(6, 7, 1);
    Interface::SetFogEnable(true);
    Interface::SetColourWriteMask(8);
    // Eighteen setters, one device call each. This confirms that the device was there to take
    // them, which matters because several states are not cached without one.
    EXPECT_EQ(device->GetCalls().size(), 18u);
    // Destroy first, then reset. ResetState forgets the active device without releasing it, so the
    // opposite order would leave this one with nobody to release it.
    Interface::DestroyDevice();
    Interface::ResetState();

    EXPECT_EQ(Interface::GetSwitchA(), 1u);
    EXPECT_EQ(Interface::GetSwitchB(), 0u);
    const Rect2f& viewport = Interface::GetViewport();
    EXPECT_EQ(viewport.xmin, 0.0f);
    EXPECT_EQ(viewport.xmax, 1.0f);
    EXPECT_EQ(viewport.ymin, 0.0f);
    EXPECT_EQ(viewport.ymax, 1.0f);
    EXPECT_EQ(Interface::GetSecondaryRect().xmax, 1.0f);
    EXPECT_EQ(Interface::GetSecondaryRect().xmin, 0.0f);
    EXPECT_EQ(Interface::GetCullMode(), 1u);
    EXPECT_EQ(Interface::GetStateWord(), 0u);
    const float(&ambient)[4] = Interface::GetAmbientColour();
    EXPECT_EQ(ambient[0], 0.0f);
    EXPECT_EQ(ambient[3], 1.0f);
    EXPECT_EQ(Interface::GetLightMask(), 0u);
    EXPECT_FALSE(Interface::GetZWrite());
    EXPECT_EQ(Interface::GetZFunc(), 7u);
    // Starts at -1, which is neither expected result, so a getter that writes nothing is noticed.
    float a = -1.0f, b = -1.0f;
    Interface::GetFloatPair(a, b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_EQ(Interface::GetFloatState(), 0.0f);
    EXPECT_FALSE(Interface::GetStencilEnable());
    EXPECT_EQ(Interface::GetStencilWriteMask(), 0xFFFFFFFFu);
    u32 f = 0, r = 0, m = 0;
    Interface::GetStencilFunc(f, r, m);
    EXPECT_EQ(f, 7u);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(m, 0xFFFFFFFFu);
    Interface::GetStencilOp(f, r, m);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(m, 0u);
    EXPECT_FALSE(Interface::GetFogEnable());
    EXPECT_EQ(Interface::GetColourWriteMask(), 0xFu);
}

// The device stays active during the whole test. Reading back "without it" means that the getters
// answer from the cache and do not ask the device.
TEST_F(Facade, StateForwardedWithADeviceIsCachedAndReadBackWithoutIt)
{
    RecordingDevice* device = Recording();
    Interface::SetCullMode(CM_Front);
    Interface::SetZWrite(true);
    Interface::SetZFunc(CF_LessEqual);
    Interface::SetStencilFunc(CF_Equal, 1, 0xFF);
    Interface::SetStencilOp(SO_Keep, SO_Incr, SO_Keep);
    Interface::SetColourWriteMask(CW_Alpha);
    Interface::SetFloatPair(0.5f, 2.0f);
    // The log shows the constants as numbers: CM_Front is 2, CF_LessEqual 3, CF_Equal 2, SO_Incr 6
    // and CW_Alpha 8, while the mask 0xFF appears as 255.
    EXPECT_EQ(device->GetCalls(),
              (Strings{"SetCullMode(2)", "SetZWrite(1)", "SetZFunc(3)", "SetStencilFunc(2,1,255)",
                       "SetStencilOp(0,6,0)", "SetColourWriteMask(8)", "SetFloatPair(0.5,2)"}));
    // Emptied here so that the last check of the test can prove that no getter caused a device
    // call.
    device->ClearCalls();

    EXPECT_EQ(Interface::GetCullMode(), 2u);
    EXPECT_TRUE(Interface::GetZWrite());
    EXPECT_EQ(Interface::GetZFunc(), 3u);
    u32 f, r, m;
    Interface::GetStencilFunc(f, r, m);
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(m, 0xFFu);
    Interface::GetStencilOp(f, r, m);
    EXPECT_EQ(r, 6u);
    EXPECT_EQ(Interface::GetColourWriteMask(), 8u);
    EXPECT_TRUE(device->GetCalls().empty());
}

// Separates two groups of setters. Viewport, cull mode, depth write, stencil write mask and colour
// write mask are dropped when there is no device. Light mask, fog, stencil enable and ambient
// colour are stored regardless. Moving a setter from one group to the other changes what callers
// read back before a device exists.
TEST_F(Facade, WithoutADeviceOnlyTheAlwaysCachedStatesChange)
{
    Interface::SetViewport(Rect2f(0.0f, 0.5f, 0.0f, 0.5f));
    Interface::SetCullMode(0);
    Interface::SetZWrite(true);
    Interface::SetStencilWriteMask(0);
    Interface::SetColourWriteMask(0);
    // The getters still give the reset values, none of which equals the value just passed in.
    EXPECT_EQ(Interface::GetViewport().xmax, 1.0f);
    EXPECT_EQ(Interface::GetCullMode(), 1u);
    EXPECT_FALSE(Interface::GetZWrite());
    EXPECT_EQ(Interface::GetStencilWriteMask(), 0xFFFFFFFFu);
    EXPECT_EQ(Interface::GetColourWriteMask(), 0xFu);

    Interface::SetLightMask(0x5);
    Interface::SetFogEnable(true);
    Interface::SetStencilEnable(true);
    Interface::SetAmbientColour({0.1f, 0.2f, 0.3f, 0.4f});
    Fog fog;
    fog.words[2] = 42;
    Interface::SetFog(fog);
    EXPECT_EQ(Interface::GetLightMask(), 0x5u);
    EXPECT_TRUE(Interface::GetFogEnable());
    EXPECT_TRUE(Interface::GetStencilEnable());
    EXPECT_EQ(Interface::GetAmbientColour()[2], 0.3f);
    EXPECT_EQ(Interface::GetFog().words[2], 42u);
}

TEST_F(Facade, SwitchesAreCachedOnlyWhenTheDeviceTakesThem)
{
    RecordingDevice* device = Recording();
    EXPECT_TRUE(Interface::SetSwitchA(4));
    // One result governs both switches. Switch A keeps the 4 that was accepted earlier, and switch
    // B, which has had no accepted value, still reads its reset value 0.
    device->SetSwitchResult(false);
    EXPECT_FALSE(Interface::SetSwitchA(5));
    EXPECT_FALSE(Interface::SetSwitchB(6));
    EXPECT_EQ(Interface::GetSwitchA(), 4u);
    EXPECT_EQ(Interface::GetSwitchB(), 0u);
}

// A successful mode change is followed by a replay of the cached switches and rectangles, in a
// fixed order after the mode itself.
TEST_F(Facade, ASetDisplayModeReappliesSwitchesAndRectangles)
{
    RecordingDevice* device = Recording();
    Interface::SetSwitchA(3);
    Interface::SetViewport(Rect2f(0.0f, 0.5f, 0.25f, 1.0f));
    device->ClearCalls();

    DisplayMode mode;
    mode.width = 1024;
    mode.height = 768;
    EXPECT_EQ(Interface::SetDisplayMode(mode), DisplayModeSet);
    // Switch B and the secondary rectangle were not set by this test and are sent all the same,
    // with their reset values 0 and (0,1,0,1). The replay does not look at what has changed.
    EXPECT_EQ(device->GetCalls(), (Strings{"SetDisplayMode(1024,768,0)", "SetSwitchA(3)", "SetSwitchB(0)",
                                           "SetViewport(0,0.5,0.25,1)", "SetSecondaryRect(0,1,0,1)"}));
    EXPECT_EQ(Interface::GetDisplayMode().width, 1024u);

    device->ClearCalls();
    // Any replay depends on the device answering DisplayModeSet. With the answer 1 the caller gets
    // that 1 back and the log ends after the mode call.
    device->SetDisplayModeResult(1);
    EXPECT_EQ(Interface::SetDisplayMode(mode), 1u);
    EXPECT_EQ(device->GetCalls(), Strings{"SetDisplayMode(1024,768,0)"});
}

TEST_F(Facade, ReportsTheCapabilityAndDisplayModeBitsTheDeviceSets)
{
    RecordingDevice* device = Recording();
    // Both getters are asked once before the bits are set. If they kept that first answer, the
    // second round below would still see zeros.
    EXPECT_EQ(Interface::GetDeviceInfo().m_caps & DeviceInfo::Cap_ColourWriteMask, 0u);
    EXPECT_EQ(Interface::GetDisplayMode().flags & DisplayMode::Flag_Stencil, 0u);
    device->SetCaps(DeviceInfo::Cap_ColourWriteMask);
    device->SetDisplayModeFlags(DisplayMode::Flag_Stencil);
    EXPECT_EQ(Interface::GetDeviceInfo().m_caps, u32(DeviceInfo::Cap_ColourWriteMask));
    EXPECT_EQ(Interface::GetDisplayMode().flags, u32(DisplayMode::Flag_Stencil));
    // Without a device the last answers stay.
    Interface::DestroyDevice();
    EXPECT_EQ(Interface::GetDeviceInfo().m_caps, u32(DeviceInfo::Cap_ColourWriteMask));
    EXPECT_EQ(Interface::GetDisplayMode().flags, u32(DisplayMode::Flag_Stencil));
}

// Scenes are counted. The count goes 0, 1, 2, 1, 0 here, and the device is called just for the
// steps from 0 to 1 and from 1 to 0. The inner pair reports true without reaching the device.
TEST_F(Facade, NestedScenesReachTheDeviceOnlyAtTheOutermostPair)
{
    RecordingDevice* device = Recording();
    EXPECT_FALSE(Interface::IsInScene());
    // Ending with a count of zero is refused, so the count cannot drop below it.
    EXPECT_FALSE(Interface::EndScene());
    EXPECT_TRUE(Interface::BeginScene());
    EXPECT_TRUE(Interface::BeginScene());
    EXPECT_TRUE(Interface::EndScene());
    EXPECT_TRUE(Interface::IsInScene());
    EXPECT_EQ(device->GetCalls(), Strings{"BeginScene()"});
    // The device's failure is returned to the caller, but the scene counts as over all the same.
    // Calling EndScene again is no retry: it finds no open scene and returns false.
    device->SetEndSceneResult(false);
    EXPECT_FALSE(Interface::EndScene());
    EXPECT_FALSE(Interface::IsInScene());
    EXPECT_EQ(device->GetCalls(), (Strings{"BeginScene()", "EndScene()"}));
    EXPECT_FALSE(Interface::EndScene());
}

TEST_F(Facade, ARefusedSceneLeavesTheCounter)
{
    RecordingDevice* device = Recording();
    // When the device refuses, the count stays at 0, so no EndScene is owed for the failed
    // BeginScene.
    device->SetBeginSceneResult(false);
    EXPECT_FALSE(Interface::BeginScene());
    EXPECT_FALSE(Interface::IsInScene());
}

TEST_F(Facade, ScenesEndWithTheirDevice)
{
    Recording();
    Interface::BeginScene();
    // Destroying the device in mid-scene has to clear the count. Otherwise the first BeginScene on
    // the next device would pass for a nested one and never reach it.
    Interface::DestroyDevice();
    EXPECT_FALSE(Interface::IsInScene());
    RecordingDevice* next = Recording();
    EXPECT_TRUE(Interface::BeginScene());
    EXPECT_EQ(next->GetCalls(), Strings{"BeginScene()"});
}

TEST_F(Facade, DrawingOutsideASceneIsReportedWithTheCallStackAndIgnored)
{
    RecordingDevice* device = Recording();
    VertexSet* vertices = Interface::CreateVertexSet();
    PrimSet* prims = Interface::CreatePrimSet();
    prims->Create(vertices, nullptr, 0);
    // Gives the set something to draw. With no indices it would be ignored even inside a scene,
    // and the check for a missing scene would prove little.
    prims->SetIndexCount(3);
    {
        test::DebugOutputCapture output;
        Interface::Render(prims);
        EXPECT_TRUE(output.Contains(
            "Interface::Render() called outside a BeginScene()/EndScene() pair. Stack trace:"));
        EXPECT_TRUE(output.Contains("Interface::Render Stack"));
    }
    {
        test::DebugOutputCapture output;
        SimpleVertex quad[6];
        Interface::RenderSimple(nullptr, PK_TriangleList, quad, 6);
        // The two messages are compared literally and differ in one letter: Render writes "Stack
        // trace:" and RenderSimple writes "Stack Trace:".
        EXPECT_TRUE(output.Contains(
            "Interface::RenderSimple() called outside a BeginScene()/EndScene() pair. Stack Trace:"));
        EXPECT_TRUE(output.Contains("Interface::RenderSimple Stack"));
    }
    EXPECT_TRUE(device->GetDraws().empty());
    // What CreatePrimSet and CreateVertexSet return is held by the test, which has to release it
    // itself.
    prims->Release();
    vertices->Release();
}

// Four draw calls are made and two arrive. The set with no indices and the null pointer are passed
// over silently, then the same set is drawn once it has six indices, followed by the simple
// vertices.
TEST_F(Facade, InsideASceneOnlyPrimitiveSetsWithIndicesAreDrawn)
{
    RecordingDevice* device = Recording();
    PrimSet* prims = Interface::CreatePrimSet();
    prims->SetPrimitiveType(PK_TriangleList);
    Interface::BeginScene();
    Interface::Render(prims);
    Interface::Render(nullptr);
    prims->SetIndexCount(6);
    Interface::Render(prims);

    SimpleVertex quad[6];
    // Marks the last of the six vertices, so that finding the value in the recorded data shows the
    // copy reached the end of the array.
    quad[5].diffuse = 0x80FF0000;
    Interface::RenderSimple(nullptr, PK_TriangleList, quad, 6);
    Interface::EndScene();

    const auto& draws = device->GetDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].primSet, prims);
    EXPECT_EQ(draws[0].count, 6u);
    EXPECT_EQ(draws[1].kind, u32(PK_TriangleList));
    // Fatal on purpose, because the copy below reads the sixth vertex at byte offset 5 *
    // sizeof(SimpleVertex) and needs the full length to be there.
    ASSERT_EQ(draws[1].vertices.size(), 6 * sizeof(SimpleVertex));
    SimpleVertex last;
    // The recorded vertices are raw bytes, so one is copied out instead of being read through a
    // cast pointer.
    std::memcpy(&last, draws[1].vertices.data() + 5 * sizeof(SimpleVertex), sizeof last);
    EXPECT_EQ(last.diffuse, 0x80FF0000u);
    prims->Release();
}

// The first light is set with no device and can still be read back, so lights belong to the states
// that are cached regardless.
TEST_F(Facade, LightsAreCachedAlwaysAndForwardedWithADevice)
{
    Light light;
    light.type = LT_Point;
    light.range = 12.0f;
    Interface::SetLight(2, light);
    Light out;
    Interface::GetLight(2, out);
    EXPECT_EQ(out.range, 12.0f);

    RecordingDevice* device = Recording();
    Interface::SetLight(3, light);
    // The entry shows the slot and the light's type, LT_Point being 1. The range is not part of
    // the text and is therefore read from the device itself.
    EXPECT_EQ(device->GetCalls(), Strings{"SetLight(3,1)"});
    EXPECT_EQ(device->GetLight(3).range, 12.0f);
}

TEST_F(Facade, EnablingALightBeyondTheEighthThrowsAfterForwarding)
{
    RecordingDevice* device = Recording();
    Interface::EnableLight(3, 1);
    EXPECT_TRUE(Interface::IsLightEnabled(3));
    // Slot 3 is bit 3 of the mask, 1 << 3 = 0x8. EnableLight and SetLightMask work on the same
    // cached mask.
    EXPECT_EQ(Interface::GetLightMask(), 0x8u);
    Interface::EnableLight(3, 0);
    EXPECT_FALSE(Interface::IsLightEnabled(3));
    // Slot 8 is the first one past the eight bits. The exception comes after the device has been
    // told, so device and cache disagree once it is thrown, as the recorded call shows.
    EXPECT_THROW(Interface::EnableLight(8, 1), std::out_of_range);
    EXPECT_EQ(device->GetCalls().back(), "EnableLight(8,1)");
    EXPECT_THROW(Interface::IsLightEnabled(8), std::out_of_range);
    // EXPECT_THROW checks just the type of the exception. The text needs a handler.
    try
    {
        Interface::IsLightEnabled(9);
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "bitset");
    }
}

// Which parts of a light go through the view depends on its type: a directional light has its
// direction transformed, a point light its position, and a spot light both. The other part keeps
// its value.
TEST_F(Facade, TransformedLightsTakePositionAndDirectionThroughTheView)
{
    RecordingDevice* device = Recording();
    // The view turns +x into +y and moves by (0, 0, 10).
    Math::Matrix4f view = Math::Matrix4f::MakeRotationZ(1.57079632679f);
    // Row 3 holds the translation. The position (1,0,0) is rotated to (0,1,0) and then moved to
    // (0,1,10), whereas the direction (1,0,0) becomes (0,1,0) because a direction is not moved.
    view.row[3] = {0.0f, 0.0f, 10.0f, 1.0f};
    Interface::SetMatrix(MK_View, view);

    struct Case
    {
        u32 type;
        Math::Vector3f position, direction;
    };
    Light light;
    light.position = {1.0f, 0.0f, 0.0f};
    light.direction = {1.0f, 0.0f, 0.0f};
    const Case cases[] = {
        {LT_Directional, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {LT_Point, {0.0f, 1.0f, 10.0f}, {1.0f, 0.0f, 0.0f}},
        {LT_Spot, {0.0f, 1.0f, 10.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        light.type = c.type;
        // The light comes first and the slot second, the reverse of SetLight. The same light is
        // used again for the next case, so the expected values hold only if the call leaves the
        // caller's copy untouched.
        Interface::SetLightTransformed(light, 1);
        const Light& sent = device->GetLight(1);
        Light cached;
        Interface::GetLight(1, cached);
        // Checks the device's copy and the cached copy alike: GetLight returns the transformed
        // light, not the one that was passed in.
        for (const Light* l : {&sent, static_cast<const Light*>(&cached)})
        {
            // Compared with a tolerance, since the cosine of a rounded quarter turn is not exactly
            // zero.
            EXPECT_NEAR(l->position.x, c.position.x, 1e-5f) << c.type;
            EXPECT_NEAR(l->position.y, c.position.y, 1e-5f) << c.type;
            EXPECT_NEAR(l->position.z, c.position.z, 1e-5f) << c.type;
            EXPECT_NEAR(l->direction.x, c.direction.x, 1e-5f) << c.type;
            EXPECT_NEAR(l->direction.y, c.direction.y, 1e-5f) << c.type;
        }
    }
}

TEST_F(Facade, LightingSetsTheEnabledLightsAmbientAndMaskAndReadsThemBack)
{
    RecordingDevice* device = Recording();
    Lighting lighting;
    // 0x5 has bits 0 and 2 set, so two lights are forwarded, followed by the ambient colour and
    // finally the mask. Lights whose bit is clear are not sent.
    lighting.mask = 0x5;
    lighting.ambient[1] = 0.5f;
    for (u32 i = 0; i < MaxLights; ++i)
        lighting.lights[i].range = float(i);
    Interface::SetLighting(lighting);
    EXPECT_EQ(device->GetCalls(),
              (Strings{"SetLight(0,3)", "SetLight(2,3)", "SetAmbientColour(0,0.5,0,1)", "SetLightMask(5)"}));

    Lighting out;
    // A marker in a slot whose bit is clear. GetLighting fills in just the lights named by the
    // mask, so a caller must not read the others as if they had been refreshed.
    out.lights[1].range = -1.0f;
    Interface::GetLighting(out);
    EXPECT_EQ(out.mask, 0x5u);
    EXPECT_EQ(out.ambient[1], 0.5f);
    EXPECT_EQ(out.lights[0].range, 0.0f);
    EXPECT_EQ(out.lights[2].range, 2.0f);
    EXPECT_EQ(out.lights[1].range, -1.0f);
}

TEST_F(Facade, MatrixKindsBeyondTheStacksAreRefused)
{
    RecordingDevice* device = Recording();
    test::AssertCapture asserts;
    // MK_Count is the first value past the valid kinds, and 1000 lies far beyond. Each call raises
    // one assertion and must then return without touching the device, since the captured assertion
    // does not stop it.
    Interface::PushMatrix(MK_Count);
    Interface::SetMatrix(1000, Math::Matrix4f::Identity());
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(device->GetCalls().empty());
}

TEST_F(Facade, ResetStateForgetsTheDeviceWithoutReleasingIt)
{
    // Declared in the test and passed to the device, so that the destructor's entry can be read
    // once the device no longer exists.
    Strings log;
    RecordingDevice* device = RecordingDevice::CreateActive(&log);
    ASSERT_NE(device, nullptr);
    // Leaves a scene open, so that the reset of the scene count can be seen as well.
    Interface::BeginScene();
    Interface::ResetState();
    EXPECT_EQ(Interface::GetDevice(), nullptr);
    EXPECT_FALSE(Interface::IsInScene());
    // The log may be empty, in which case back() must not be called; hence the order of the two
    // conditions.
    EXPECT_TRUE(log.empty() || log.back() != "~RecordingDevice()");
    // The Interface no longer knows the device, so the test has to release it. Without this call
    // it would never be destroyed.
    device->Release();
    EXPECT_EQ(log.back(), "~RecordingDevice()");
}

namespace
{
// Adds no behaviour of its own, so whatever the device hears about a message comes from the
// binding and not from this window procedure.
Win32::LRESULT PlainProc(Win32::HWND w, Win32::UINT m, Win32::WPARAM wp, Win32::LPARAM lp)
{
    return Win32::DefWindowProc(w, m, wp, lp);
}

// A top-level host with a child that stands in as the main window.
class FacadeWindow : public Facade
{
protected:
    void SetUp() override
    {
        Facade::SetUp();
        Win32::WNDCLASS wc{0, &PlainProc, nullptr, nullptr, false, "RendererTestWindow"};
        Win32::RegisterClass(wc);
        // A popup without a parent is a top-level window, and the child below is placed inside it.
        // Keeping the two apart lets a test tell messages of the bound window from those of its
        // top-level window.
        m_host = Win32::CreateWindowEx(0, "RendererTestWindow", "", Win32::WS_POPUP, 0, 0, 64, 64, nullptr,
                                       nullptr);
        m_child = Win32::CreateWindowEx(0, "RendererTestWindow", "", Win32::WS_CHILD, 0, 0, 32, 32, m_host,
                                        nullptr);
        // The global is shared with other code. Its old value is kept here and put back in
        // TearDown, which also covers a test that sets it to null.
        m_previous = Win32::hWnd;
        Win32::hWnd = m_child;
    }
    void TearDown() override
    {
        // The base class tears down while both windows still exist and the global still refers to
        // the child.
        Facade::TearDown();
        Win32::hWnd = m_previous;
        // Destroying the host takes the child with it. The class goes last, because a window class
        // cannot be unregistered while windows of it exist.
        Win32::DestroyWindow(m_host);
        Win32::UnregisterClass("RendererTestWindow");
    }
    Win32::HWND m_host = nullptr;
    Win32::HWND m_child = nullptr;
    Win32::HWND m_previous = nullptr;
};
} // namespace

TEST_F(FacadeWindow, ABoundDeviceHearsItsWindowAndTheTopLevelWindowsMoves)
{
    RecordingDevice* device = Recording();
    // The second argument switches the binding: 1 attaches the device to the main window and 0
    // detaches it.
    Interface::Notify(NOTIFY_BindWindow, 1);
    EXPECT_EQ(device->GetWindow(), m_child);
    device->ClearCalls();

    Win32::SendMessage(m_child, Win32::WM_USER + 1, 0, 0);
    Win32::SendMessage(m_host, Win32::WM_USER + 2, 0, 0);
    Win32::SendMessage(m_host, Win32::WM_MOVE, 0, 0);
    // From the child an arbitrary message gets through: WM_USER + 1 is 1024 + 1 = 1025. From the
    // top-level window WM_USER + 2 is ignored and WM_MOVE, which is 3, is passed on. Both arrive
    // under the same notification code with the message number as argument.
    EXPECT_EQ(device->GetCalls(), (Strings{"Notify(268435458,1025)", "Notify(268435458,3)"}));

    Interface::Notify(NOTIFY_BindWindow, 0);
    // Drops the entry that unbinding itself may leave, so the list stays empty only if neither
    // window is listened to any more.
    device->ClearCalls();
    Win32::SendMessage(m_child, Win32::WM_USER + 1, 0, 0);
    Win32::SendMessage(m_host, Win32::WM_MOVE, 0, 0);
    EXPECT_TRUE(device->GetCalls().empty());
}

TEST_F(FacadeWindow, TheNullDeviceValidatesItsWindowOnPaint)
{
    ASSERT_TRUE(Interface::CreateDevice(Named("Null")));
    Interface::Notify(NOTIFY_BindWindow, 1);
    Win32::InvalidateRect(m_child, nullptr, false);
    Win32::RECT dirty;
    // Confirms that there is an area to repaint. Without it the final check would also succeed if
    // painting did nothing.
    ASSERT_TRUE(Win32::GetUpdateRect(m_child, &dirty, false));
    Win32::SendMessage(m_child, Win32::WM_PAINT, 0, 0);
    EXPECT_FALSE(Win32::GetUpdateRect(m_child, &dirty, false));
    // Unbinds while the windows still exist; TearDown destroys them afterwards.
    Interface::Notify(NOTIFY_BindWindow, 0);
}

TEST_F(FacadeWindow, BindingWithoutAMainWindowAssertsAndHooksNothing)
{
    Recording();
    Win32::hWnd = nullptr;
    test::AssertCapture asserts;
    Interface::Notify(NOTIFY_BindWindow, 1);
    // Binding and unbinding each check the window with an assertion of their own. The expected
    // texts differ in the leading "::" of the first.
    EXPECT_TRUE(asserts.Saw("::IsWindow( g_hWnd )"));
    Interface::Notify(NOTIFY_BindWindow, 0);
    EXPECT_TRUE(asserts.Saw("IsWindow( g_hWnd )"));
}
