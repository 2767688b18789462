/*
 * Keeps one device and routes renderer calls to it, remembering what was sent so that getters need
 * not ask the device. Drivers register first, EnumerateDevices fills their device lists, and
 * CreateDevice searches those lists, so a driver's device can be created only after an
 * enumeration. All functions share the one Facade record returned by F(). Some setters update the
 * cache only when a device took the call, others in any case. Window messages come in through two
 * hooks and reach the device through Notify, like other notifications.
 */
#include "renderer/Interface.h"

#include "core/CallStack.h"
#include "core/Debug.h"
#include "platform/Window.h"
#include "platform/WindowHandler.h"
#include "renderer/NullDevice.h"
#include "renderer/PrimSet.h"
#include "renderer/Verify.h"
#include "win32/Window.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sp
{
namespace
{
// The render state the facade caches, at its initial values.
struct CachedState
{
    // The getters return these values until a setter changes them. DestroyDevice leaves the cache
    // alone, and only ResetState puts the initial values back.
    u32 switchA = 1;
    u32 switchB = 0;
    Rect2f viewport{0.0f, 1.0f, 0.0f, 1.0f};
    Rect2f secondary{0.0f, 1.0f, 0.0f, 1.0f};
    u32 cullMode = CM_Back;
    u32 stateWord = 0;
    float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    u32 lightMask = 0;
    bool zWrite = false;
    u32 zFunc = CF_Always;
    float floatPair[2] = {0.0f, 1.0f};
    float floatState = 0.0f;
    bool stencilEnable = false;
    u32 stencilWriteMask = 0xFFFFFFFF;
    // Held in the order function, reference, mask.
    u32 stencilFunc[3] = {CF_Always, 0, 0xFFFFFFFF};
    // Held in the order fail, depth fail, pass.
    u32 stencilOp[3] = {SO_Keep, SO_Keep, SO_Keep};
    bool fogEnable = false;
    u32 colourWriteMask = CW_All;
};

// Everything the facade remembers between calls, apart from the window handles. A non-null device
// is the one sign that a device is active.
struct Facade
{
    Device* device = nullptr;
    // Counts open BeginScene calls; only the steps from 0 to 1 and from 1 to 0 reach the device.
    u32 sceneDepth = 0;
    std::vector<Driver> drivers;
    std::vector<DeviceInfo> devices;
    // Last known description and mode, still readable when no device is active.
    DeviceInfo deviceInfo;
    DisplayMode displayMode;
    CachedState state;
    // Not reset: the lights and the fog keep their records.
    Light lights[MaxLights];
    Fog fog;
};

// The record is built on the first call, so a driver may register from a static initialiser in
// another source file, whatever the initialisation order.
Facade& F()
{
    static Facade s_facade;
    return s_facade;
}

// The window the device is bound to, and the top-level window that carries the parent hook.
Win32::HWND g_hWnd = nullptr;
Win32::HWND g_hWndTop = nullptr;
// Only the addresses of these two serve as handler keys; the values are not read. They must differ
// because a bound window that is itself top-level carries both hooks.
const char s_windowHookKey = 0;
const char s_parentHookKey = 0;

// Wraps the message in a record on the stack and passes its address through Notify, so a device
// must not keep the pointer after the call. Without a device the answer and the result are both 0.
u32 ForwardMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam,
                   Win32::LRESULT& result)
{
    WindowMessage record{window, message, wParam, lParam, 0};
    const u32 answer = Interface::Notify(NOTIFY_WindowMessage, reinterpret_cast<std::uintptr_t>(&record));
    result = record.result;
    return answer;
}

// Returns true when the device answered the message, with the device's value left in result.
bool WindowHook(Win32::LRESULT& result, Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                Win32::LPARAM lParam)
{
    return ForwardMessage(window, message, wParam, lParam, result) != 0;
}

// Tells the device that the top-level window moved; never answers the message.
bool ParentHook(Win32::LRESULT&, Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                Win32::LPARAM lParam)
{
    if (message == Win32::WM_MOVE)
    {
        Win32::LRESULT ignored = 0;
        ForwardMessage(window, message, wParam, lParam, ignored);
    }
    return false;
}

// The IsWindow tests skip windows that were destroyed before the unbinding. Both handles end up
// null, so a second call does nothing.
void UnbindWindow()
{
    if (g_hWndTop && Win32::IsWindow(g_hWndTop))
        Plat::RemoveWindowHandler(g_hWndTop, &s_parentHookKey);
    if (g_hWnd && Win32::IsWindow(g_hWnd))
        Plat::RemoveWindowHandler(g_hWnd, &s_windowHookKey);
    g_hWnd = nullptr;
    g_hWndTop = nullptr;
}

void BindWindow()
{
    // Removes the old hooks first, so binding again, even to the same window, leaves one set of
    // hooks in place.
    UnbindWindow();
    g_hWnd = Win32::hWnd;
    if (!spVerify(Win32::IsWindow(g_hWnd), "::IsWindow( g_hWnd )"))
    {
        g_hWnd = nullptr;
        return;
    }
    Plat::AddWindowHandler(g_hWnd, &s_windowHookKey, WindowHook);
    // For a child window this finds the frame around it. Moving the frame sends WM_MOVE to the
    // frame and not to the child, hence the second hook.
    g_hWndTop = Win32::GetAncestor(g_hWnd, Win32::GA_ROOT);
    if (g_hWndTop)
        Plat::AddWindowHandler(g_hWndTop, &s_parentHookKey, ParentHook);
}

void ReportDrawOutsideScene(const char* message, const char* title)
{
    dbSetLocation(__FILE__, __LINE__);
    dbTracef("%s", message);
    dbCallStack::Print(dbCallStack::Capture(1), title);
}

// Guards the shifts by the light index: valid values are 0 to 7, and shifting a 32-bit value by 32
// or more is undefined.
void CheckLightIndex(u32 index)
{
    if (index >= MaxLights)
        throw std::out_of_range("bitset");
}

bool CheckMatrixKind(u32 kind)
{
    return spVerify(IsMatrixKind(kind), "kind < MK_Count");
}

// Calls the operation on the active device; false without one.
template <typename... Params, typename... Args>
bool Forward(void (Device::*operation)(Params...), Args&&... args)
{
    Device* device = F().device;
    if (!device)
        return false;
    (device->*operation)(std::forward<Args>(args)...);
    return true;
}

void Store(u32 (&cache)[3], u32 a, u32 b, u32 c)
{
    cache[0] = a;
    cache[1] = b;
    cache[2] = c;
}

void Load(const u32 (&cache)[3], u32& a, u32& b, u32& c)
{
    a = cache[0];
    b = cache[1];
    c = cache[2];
}
} // namespace

namespace Interface
{
// The enumerate function identifies a driver: registering it again changes nothing, even with
// another create function. The new entry has no devices until EnumerateDevices runs.
void RegisterDriver(Driver::EnumerateFunction enumerate, Driver::CreateFunction create)
{
    dbAssert(enumerate && create);
    // Tested again after the assertion, so null functions are turned away even where the assertion
    // lets execution go on.
    if (!enumerate || !create)
        return;
    auto& drivers = F().drivers;
    for (const Driver& driver : drivers)
        if (driver.enumerate == enumerate)
            return;
    Driver driver;
    driver.enumerate = enumerate;
    driver.create = create;
    drivers.push_back(std::move(driver));
}

void UnregisterDriver(Driver::EnumerateFunction enumerate)
{
    auto& drivers = F().drivers;
    drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                                 [&](const Driver& driver) { return driver.enumerate == enumerate; }),
                  drivers.end());
}

// Picks the null device by name, or else looks for the adapter and name in the lists the drivers
// last enumerated. It refuses to replace an active device, so DestroyDevice must come first.
bool CreateDevice(const DeviceInfo& info)
{
    Facade& f = F();
    if (f.device)
    {
        dbWarningf("Already have an active device.");
        return false;
    }
    if (info.m_name == "Null")
    {
        // Needs no registered driver and gets no NOTIFY_Created.
        f.device = new NullDevice;
    }
    else if (info.m_driver.empty())
    {
        // The loop doesn't stop at the first match: if two drivers list the same adapter and name,
        // the one registered later supplies the device.
        for (Driver& driver : f.drivers)
        {
            auto match = std::find_if(driver.devices.begin(), driver.devices.end(),
                                      [&](const DeviceInfo& d)
                                      { return d.m_adapter == info.m_adapter && d.m_name == info.m_name; });
            if (match == driver.devices.end())
                continue;
            // A later driver's match replaces an earlier one, which goes first: only one device
            // exists at a time.
            Release(f.device);
            f.device = driver.create(match->m_adapter, match->m_name.c_str());
            if (!f.device)
            {
                dbWarningf("Unable to create device.");
                return false;
            }
            // Sent before Open, so the device hears of its creation while still closed.
            f.device->Notify(NOTIFY_Created, 0);
        }
    }
    if (!f.device)
    {
        dbWarningf("Unable to create device.");
        return false;
    }
    if (!f.device->Open())
    {
        dbWarningf("Device didn't want to be opened.");
        return false;
    }
    f.deviceInfo = info;
    dbWarningf("ZOVUZI - Driver[%s] on adapter[%d], version[%d,%d]", info.m_name.c_str(), int(info.m_adapter),
               int(DriverVersion), int(DriverRevision));
    return true;
}

// The order matters: the device is told while still open, then closed, then released. The pointer
// is cleared last, so facade calls made during these steps still find the device.
void DestroyDevice()
{
    Facade& f = F();
    if (!f.device)
    {
        dbWarningf("No device to destroy.");
        return;
    }
    Device* device = f.device;
    device->Notify(NOTIFY_Destroying, 0);
    device->Close();
    device->Release();
    f.device = nullptr;
    // Scenes of the destroyed device end with it.
    f.sceneDepth = 0;
}

// Rebuilds the combined list from the drivers that pass the checks. The returned reference is to
// the facade's own vector, whose elements are replaced by the next enumeration. The same status
// variable goes to each driver in turn, so the caller ends up with what the last one left there.
const std::vector<DeviceInfo>& EnumerateDevices(u32& status)
{
    Facade& f = F();
    f.devices.clear();
    for (Driver& driver : f.drivers)
    {
        u32 version = 0;
        u32 revision = 0;
        const std::vector<DeviceInfo>& found = driver.enumerate(&version, &revision, &status);
        if (version != DriverVersion)
        {
            dbWarningf("DLL with different version number.");
            continue;
        }
        if (revision != DriverRevision)
        {
            dbWarningf("DLL with different revision number.");
            continue;
        }
        if (status == StatusUnsupported)
        {
            dbWarningf("Unsupported Device.");
            continue;
        }
        if (found.empty())
        {
            dbWarningf("DLL with no devices.");
            continue;
        }
        // CreateDevice searches this copy, not the combined list.
        driver.devices = found;
        for (const DeviceInfo& info : found)
        {
            f.devices.push_back(info);
            // An empty driver name is what sends CreateDevice down its search through the drivers.
            f.devices.back().m_driver.clear();
        }
    }
    return f.devices;
}

// Registered drivers and their device lists stay, so CreateDevice can be called again without a
// new enumeration.
void ResetState()
{
    Facade& f = F();
    f.device = nullptr;
    f.devices.clear();
    f.sceneDepth = 0;
    UnbindWindow();
    f.state = CachedState();
}

Device* GetDevice()
{
    return F().device;
}

// Asks the active device afresh on each call; without one, the description stored last is
// returned.
const DeviceInfo& GetDeviceInfo()
{
    Facade& f = F();
    if (f.device)
        f.deviceInfo = f.device->GetDeviceInfo();
    return f.deviceInfo;
}

// Returns 0 without a device, otherwise the device's own code.
u32 SetDisplayMode(const DisplayMode& mode)
{
    Facade& f = F();
    if (!f.device)
        return 0;
    const u32 result = f.device->SetDisplayMode(mode);
    if (result != DisplayModeSet)
        return result;
    f.displayMode = mode;
    // A new mode starts from the device's defaults: send the cached state again.
    const CachedState cached = f.state;
    // Going through the facade's setters keeps the cache rule: a switch the device refuses keeps
    // its old cached value.
    SetSwitchA(cached.switchA);
    SetSwitchB(cached.switchB);
    SetViewport(cached.viewport);
    SetSecondaryRect(cached.secondary);
    return result;
}

const DisplayMode& GetDisplayMode()
{
    Facade& f = F();
    if (f.device)
        f.displayMode = f.device->GetDisplayMode();
    return f.displayMode;
}

void ReservedA()
{
    Forward(&Device::ReservedA);
}

// This and the three creators below return null without a device, so callers must test the result.
Shader* CreateShader()
{
    Device* device = F().device;
    return device ? device->CreateShader() : nullptr;
}

Texture* CreateTexture()
{
    Device* device = F().device;
    return device ? device->CreateTexture() : nullptr;
}

VertexSet* CreateVertexSet()
{
    Device* device = F().device;
    return device ? device->CreateVertexSet() : nullptr;
}

PrimSet* CreatePrimSet()
{
    Device* device = F().device;
    return device ? device->CreatePrimSet() : nullptr;
}

u32 Notify(u32 code, std::uintptr_t argument)
{
    // The argument only chooses between binding (nonzero) and unbinding (0); the window itself
    // comes from Win32::hWnd. The hooks change first, and then the device gets the same
    // notification.
    if (code == NOTIFY_BindWindow)
    {
        if (argument)
        {
            BindWindow();
        }
        else
        {
            spVerify(Win32::IsWindow(g_hWnd), "IsWindow( g_hWnd )");
            UnbindWindow();
        }
    }
    Device* device = F().device;
    return device ? device->Notify(code, argument) : 0;
}

// Scenes nest: Begin, Begin, End, End takes the depth through 1, 2, 1, 0 and gives the device one
// BeginScene and one EndScene. If the device refuses, the depth stays 0 and no EndScene is owed.
bool BeginScene()
{
    Facade& f = F();
    if (!f.device)
        return false;
    if (f.sceneDepth == 0 && !f.device->BeginScene())
        return false;
    ++f.sceneDepth;
    return true;
}

bool EndScene()
{
    Facade& f = F();
    if (!f.device || f.sceneDepth == 0)
        return false;
    // The depth drops before the device is asked, so the scene counts as closed even if the device
    // returns false.
    if (--f.sceneDepth == 0)
        return f.device->EndScene();
    return true;
}

bool IsInScene()
{
    return F().sceneDepth > 0;
}

void ReservedB()
{
    Forward(&Device::ReservedB);
}

void Clear(u32 flags, u32 colour, float depth, u32 stencil)
{
    Forward(&Device::Clear, flags, colour, depth, stencil);
}

void ReservedC(u32 value)
{
    Forward(&Device::ReservedC, value);
}

void ReservedD()
{
    Forward(&Device::ReservedD);
}

void Render(PrimSet* primSet)
{
    Facade& f = F();
    // Without a device no scene can be opened, so drawing then also ends here with a report.
    if (f.sceneDepth == 0)
    {
        ReportDrawOutsideScene(
            "Interface::Render() called outside a BeginScene()/EndScene() pair. Stack trace:",
            "Interface::Render Stack");
        return;
    }
    // A null or empty primitive set is skipped silently.
    if (f.device && primSet && primSet->GetIndexCount() > 0)
        f.device->Render(primSet);
}

void RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count)
{
    if (F().sceneDepth == 0)
    {
        ReportDrawOutsideScene(
            "Interface::RenderSimple() called outside a BeginScene()/EndScene() pair. Stack Trace:",
            "Interface::RenderSimple Stack");
        return;
    }
    Forward(&Device::RenderSimple, shader, kind, vertices, count);
}

void BeginSimple()
{
    Forward(&Device::BeginSimple);
}

void EndSimple()
{
    Forward(&Device::EndSimple);
}

// A bad kind is reported by the check and never reaches the device; the other matrix calls follow
// the same rule.
void SetMatrix(u32 kind, const Math::Matrix4f& m)
{
    if (CheckMatrixKind(kind))
        Forward(&Device::SetMatrix, kind, m);
}

void MultMatrix(u32 kind, const Math::Matrix4f& m)
{
    if (CheckMatrixKind(kind))
        Forward(&Device::MultMatrix, kind, m);
}

void PushMatrix(u32 kind)
{
    if (CheckMatrixKind(kind))
        Forward(&Device::PushMatrix, kind);
}

void PopMatrix(u32 kind)
{
    if (CheckMatrixKind(kind))
        Forward(&Device::PopMatrix, kind);
}

// Leaves out untouched when the kind is bad or there is no device, so callers should initialise
// it.
void GetMatrix(u32 kind, Math::Matrix4f& out)
{
    if (CheckMatrixKind(kind))
        Forward(&Device::GetMatrix, kind, out);
}

// Switches are cached only when the device takes them.
bool SetSwitchA(u32 value)
{
    Facade& f = F();
    if (!f.device || !f.device->SetSwitchA(value))
        return false;
    f.state.switchA = value;
    return true;
}

bool SetSwitchB(u32 value)
{
    Facade& f = F();
    if (!f.device || !f.device->SetSwitchB(value))
        return false;
    f.state.switchB = value;
    return true;
}

u32 GetSwitchA()
{
    return F().state.switchA;
}

u32 GetSwitchB()
{
    return F().state.switchB;
}

// States cached only once a device has taken them.

void SetViewport(const Rect2f& viewport)
{
    if (Forward(&Device::SetViewport, viewport))
        F().state.viewport = viewport;
}

const Rect2f& GetViewport()
{
    return F().state.viewport;
}

void SetSecondaryRect(const Rect2f& rect)
{
    if (Forward(&Device::SetSecondaryRect, rect))
        F().state.secondary = rect;
}

const Rect2f& GetSecondaryRect()
{
    return F().state.secondary;
}

void SetCullMode(u32 mode)
{
    if (Forward(&Device::SetCullMode, mode))
        F().state.cullMode = mode;
}

u32 GetCullMode()
{
    return F().state.cullMode;
}

void SetStateWord(u32 word)
{
    if (Forward(&Device::SetStateWord, word))
        F().state.stateWord = word;
}

u32 GetStateWord()
{
    return F().state.stateWord;
}

void SetZWrite(bool enable)
{
    if (Forward(&Device::SetZWrite, enable))
        F().state.zWrite = enable;
}

bool GetZWrite()
{
    return F().state.zWrite;
}

void SetZFunc(u32 func)
{
    if (Forward(&Device::SetZFunc, func))
        F().state.zFunc = func;
}

u32 GetZFunc()
{
    return F().state.zFunc;
}

void SetFloatPair(float a, float b)
{
    if (Forward(&Device::SetFloatPair, a, b))
    {
        F().state.floatPair[0] = a;
        F().state.floatPair[1] = b;
    }
}

void GetFloatPair(float& a, float& b)
{
    a = F().state.floatPair[0];
    b = F().state.floatPair[1];
}

void SetFloatState(float value)
{
    if (Forward(&Device::SetFloatState, value))
        F().state.floatState = value;
}

float GetFloatState()
{
    return F().state.floatState;
}

void SetStencilWriteMask(u32 mask)
{
    if (Forward(&Device::SetStencilWriteMask, mask))
        F().state.stencilWriteMask = mask;
}

u32 GetStencilWriteMask()
{
    return F().state.stencilWriteMask;
}

// The three values are cached together or not at all.
void SetStencilFunc(u32 func, u32 reference, u32 mask)
{
    if (Forward(&Device::SetStencilFunc, func, reference, mask))
        Store(F().state.stencilFunc, func, reference, mask);
}

void GetStencilFunc(u32& func, u32& reference, u32& mask)
{
    Load(F().state.stencilFunc, func, reference, mask);
}

void SetStencilOp(u32 fail, u32 depthFail, u32 pass)
{
    if (Forward(&Device::SetStencilOp, fail, depthFail, pass))
        Store(F().state.stencilOp, fail, depthFail, pass);
}

void GetStencilOp(u32& fail, u32& depthFail, u32& pass)
{
    Load(F().state.stencilOp, fail, depthFail, pass);
}

void SetColourWriteMask(u32 mask)
{
    if (Forward(&Device::SetColourWriteMask, mask))
        F().state.colourWriteMask = mask;
}

u32 GetColourWriteMask()
{
    return F().state.colourWriteMask;
}

// States cached whether or not a device takes them.

void SetLight(u32 index, const Light& light)
{
    // An index of 8 or more is not stored, yet the call still goes to the device.
    if (index < MaxLights)
        F().lights[index] = light;
    Forward(&Device::SetLight, index, light);
}

void GetLight(u32 index, Light& out)
{
    if (spVerify(index < MaxLights, "index < MaxLights"))
        out = F().lights[index];
}

// Works on a copy, leaving the caller's light as it was. The transformed copy is also what gets
// cached, so GetLight returns it in view space; without a device the light is stored unchanged.
void SetLightTransformed(const Light& light, u32 index)
{
    Facade& f = F();
    Light copy = light;
    if (f.device)
    {
        Math::Matrix4f view;
        f.device->GetMatrix(MK_View, view);
        // A directional light has no use for a position, nor a point light for a direction. Spot
        // and ambient types pass both tests and have both converted.
        if (copy.type != LT_Directional)
            copy.position *= view;
        if (copy.type != LT_Point)
            Math::Vector3fRotateByMatrix4f(copy.direction, light.direction, view);
        f.device->SetLight(index, copy);
    }
    if (index < MaxLights)
        f.lights[index] = copy;
}

void SetAmbientColour(const float (&colour)[4])
{
    std::copy(colour, colour + 4, F().state.ambient);
    Forward(&Device::SetAmbientColour, colour);
}

const float (&GetAmbientColour())[4]
{
    return F().state.ambient;
}

void EnableLight(u32 index, u32 flag)
{
    Forward(&Device::EnableLight, index, flag);
    CheckLightIndex(index);
    u32& mask = F().state.lightMask;
    // With mask 5 (slots 0 and 2), enabling slot 1 gives 7; disabling slot 0 then gives 6.
    mask = flag ? mask | (1u << index) : mask & ~(1u << index);
}

bool IsLightEnabled(u32 index)
{
    CheckLightIndex(index);
    return (F().state.lightMask >> index) & 1;
}

void SetLightMask(u32 mask)
{
    Forward(&Device::SetLightMask, mask);
    F().state.lightMask = mask;
}

u32 GetLightMask()
{
    return F().state.lightMask;
}

// Sends only the slots named in the mask, so mask 5 updates slots 0 and 2 and the others keep
// their records. The mask goes last, so a light is enabled only after its data has arrived.
void SetLighting(const Lighting& lighting)
{
    for (u32 i = 0; i < MaxLights; ++i)
        if ((lighting.mask >> i) & 1)
            SetLight(i, lighting.lights[i]);
    SetAmbientColour(lighting.ambient);
    SetLightMask(lighting.mask);
}

// Fills only the enabled slots; the remaining entries of out keep what the caller had there.
void GetLighting(Lighting& out)
{
    const Facade& f = F();
    out.mask = f.state.lightMask;
    std::copy(f.state.ambient, f.state.ambient + 4, out.ambient);
    for (u32 i = 0; i < MaxLights; ++i)
        if ((out.mask >> i) & 1)
            out.lights[i] = f.lights[i];
}

void SetStencilEnable(bool enable)
{
    Forward(&Device::SetStencilEnable, enable);
    F().state.stencilEnable = enable;
}

bool GetStencilEnable()
{
    return F().state.stencilEnable;
}

// The fog record lives outside the cached state, so ResetState clears the enable flag but not
// these parameters.
void SetFog(const Fog& fog)
{
    Forward(&Device::SetFog, fog);
    F().fog = fog;
}

const Fog& GetFog()
{
    return F().fog;
}

void SetFogEnable(bool enable)
{
    Forward(&Device::SetFogEnable, enable);
    F().state.fogEnable = enable;
}

bool GetFogEnable()
{
    return F().state.fogEnable;
}
} // namespace Interface
} // namespace sp
