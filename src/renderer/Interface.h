#pragma once
// The process-wide renderer facade: one active device, created from a device description, with a
// cache of the render state forwarded to it (read back without asking the device, re-applied after
// a display-mode change), nested scenes, and the main window's messages handed to the device.
// Used from one thread.
#include "renderer/Device.h"

#include <vector>

namespace sp
{
// A driver linked into the program: its enumeration, its device factory and the devices it last
// enumerated.
struct Driver
{
    // (version out, revision out, status in/out) -> the driver's devices
    using EnumerateFunction = const std::vector<DeviceInfo>& (*)(u32* version, u32* revision, u32* status);
    // (adapter, device name) -> a new device or null
    using CreateFunction = Device* (*)(u32 adapter, const char* name);

    EnumerateFunction enumerate = nullptr;
    CreateFunction create = nullptr;
    std::vector<DeviceInfo> devices;
};

namespace Interface
{
// The version and revision a driver must report.
constexpr u32 DriverVersion = 4;
constexpr u32 DriverRevision = 32;
// The enumeration status of a driver whose device is unsupported.
constexpr u32 StatusUnsupported = 1;

// Driver registry; a driver is added once, by the code that links it in.
void RegisterDriver(Driver::EnumerateFunction enumerate, Driver::CreateFunction create);
void UnregisterDriver(Driver::EnumerateFunction enumerate);

// Lifecycle.
bool CreateDevice(const DeviceInfo& info);
void DestroyDevice();
const std::vector<DeviceInfo>& EnumerateDevices(u32& status);
// Forgets the device (without releasing it), the device list, the scenes and the window binding,
// and puts the cached state back to its initial values.
void ResetState();
Device* GetDevice();

const DeviceInfo& GetDeviceInfo();
u32 SetDisplayMode(const DisplayMode& mode);
const DisplayMode& GetDisplayMode();
void ReservedA();

Shader* CreateShader();
Texture* CreateTexture();
VertexSet* CreateVertexSet();
PrimSet* CreatePrimSet();

u32 Notify(u32 code, std::uintptr_t argument);

bool BeginScene();
bool EndScene();
bool IsInScene();
void ReservedB();
void Clear(u32 flags, u32 colour, float depth, u32 stencil);
void ReservedC(u32 value);
void ReservedD();

// Drawing needs an open scene; outside one it is reported with the call stack and ignored.
void Render(PrimSet* primSet);
void RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count);
void BeginSimple();
void EndSimple();

void SetMatrix(u32 kind, const Math::Matrix4f& m);
void MultMatrix(u32 kind, const Math::Matrix4f& m);
void PushMatrix(u32 kind);
void PopMatrix(u32 kind);
void GetMatrix(u32 kind, Math::Matrix4f& out);

// Cached render state: the getters read the cache only.
bool SetSwitchA(u32 value);
bool SetSwitchB(u32 value);
u32 GetSwitchA();
u32 GetSwitchB();
void SetViewport(const Rect2f& viewport);
const Rect2f& GetViewport();
void SetSecondaryRect(const Rect2f& rect);
const Rect2f& GetSecondaryRect();
void SetCullMode(u32 mode);
u32 GetCullMode();
void SetStateWord(u32 word);
u32 GetStateWord();

void SetLight(u32 index, const Light& light);
void GetLight(u32 index, Light& out);
// Takes the position and direction through the current view matrix, as the light type needs.
void SetLightTransformed(const Light& light, u32 index);
void SetAmbientColour(const float (&colour)[4]);
const float (&GetAmbientColour())[4];
// The index must be below MaxLights, else std::out_of_range ("bitset").
void EnableLight(u32 index, u32 flag);
bool IsLightEnabled(u32 index);
void SetLightMask(u32 mask);
u32 GetLightMask();
void SetLighting(const Lighting& lighting);
void GetLighting(Lighting& out);

void SetZWrite(bool enable);
bool GetZWrite();
void SetZFunc(u32 func);
u32 GetZFunc();
void SetFloatPair(float a, float b);
void GetFloatPair(float& a, float& b);
void SetFloatState(float value);
float GetFloatState();

void SetStencilEnable(bool enable);
bool GetStencilEnable();
void SetStencilWriteMask(u32 mask);
u32 GetStencilWriteMask();
void SetStencilFunc(u32 func, u32 reference, u32 mask);
void GetStencilFunc(u32& func, u32& reference, u32& mask);
void SetStencilOp(u32 fail, u32 depthFail, u32 pass);
void GetStencilOp(u32& fail, u32& depthFail, u32& pass);

void SetFog(const Fog& fog);
const Fog& GetFog();
void SetFogEnable(bool enable);
bool GetFogEnable();
void SetColourWriteMask(u32 mask);
u32 GetColourWriteMask();
} // namespace Interface
} // namespace sp
