/*
 * Sets the contract between the facade and a driver's device. The facade gets a device from a
 * factory, calls Open, passes state, scene and draw calls through, and ends with Close and then
 * Release. The interface holds no data, so an implementation keeps its own state. The void calls
 * give no answer; a device can refuse only where a call returns bool or a code.
 */
#pragma once
// The abstract render device. The facade (renderer/Interface.h) holds the one active device and
// forwards to it; objects the device creates are released by their owners before the device goes.
#include "math/MathPrimitives.h"
#include "math/Matrix4f.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Light.h"
#include "renderer/Object.h"
#include "renderer/RenderState.h"
#include "win32/Types.h"

#include <cstdint>

namespace sp
{
class Shader;
class Texture;
class VertexSet;
class PrimSet;

// The argument of NOTIFY_WindowMessage.
struct WindowMessage
{
    Win32::HWND window;
    Win32::UINT message;
    Win32::WPARAM wParam;
    Win32::LPARAM lParam;
    // Written by the device; the facade starts it at 0 and hands it back to the window handler.
    Win32::LRESULT result;
};

// SetDisplayMode's answer when the mode was set.
constexpr u32 DisplayModeSet = 2;

class Device : public Core
{
public:
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual const DeviceInfo& GetDeviceInfo() = 0;
    // For a code other than DisplayModeSet the facade keeps its recorded mode and sends no state
    // again.
    virtual u32 SetDisplayMode(const DisplayMode& mode) = 0;
    virtual const DisplayMode& GetDisplayMode() = 0;
    virtual void ReservedA() = 0;

    virtual Shader* CreateShader() = 0;
    virtual Texture* CreateTexture() = 0;
    virtual VertexSet* CreateVertexSet() = 0;
    virtual PrimSet* CreatePrimSet() = 0;

    // The code decides what the argument means: the address of a WindowMessage for
    // NOTIFY_WindowMessage, 0 for NOTIFY_Created and NOTIFY_Destroying. For a window message a
    // nonzero return means it was answered.
    virtual u32 Notify(u32 code, std::uintptr_t argument) = 0;
    virtual bool BeginScene() = 0;
    virtual bool EndScene() = 0;
    virtual void ReservedB() = 0;
    virtual void Clear(u32 flags, u32 colour, float depth, u32 stencil) = 0;
    virtual void ReservedC(u32 value) = 0;
    virtual void ReservedD() = 0;
    // After false the facade does not cache the value, so its getter still returns the old one.
    virtual bool SetSwitchA(u32 value) = 0;
    virtual bool SetSwitchB(u32 value) = 0;

    virtual void Render(PrimSet* primSet) = 0;
    virtual void RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count) = 0;
    virtual void BeginSimple() = 0;
    virtual void EndSimple() = 0;

    // Rectangles in normalised units.
    virtual void SetViewport(const Rect2f& viewport) = 0;
    virtual void SetSecondaryRect(const Rect2f& rect) = 0;

    // Matrix stacks by MatrixKind; top = m x top for MultMatrix.
    virtual void SetMatrix(u32 kind, const Math::Matrix4f& m) = 0;
    virtual void MultMatrix(u32 kind, const Math::Matrix4f& m) = 0;
    virtual void PushMatrix(u32 kind) = 0;
    virtual void PopMatrix(u32 kind) = 0;
    virtual void GetMatrix(u32 kind, Math::Matrix4f& out) = 0;

    virtual void SetCullMode(u32 mode) = 0;
    virtual void ReservedE(u32 a, u32 b) = 0;
    virtual void ReservedF(u32 a, u32 b) = 0;
    virtual void SetStateWord(u32 word) = 0;
    virtual void SetLight(u32 index, const Light& light) = 0;
    virtual void SetAmbientColour(const float (&colour)[4]) = 0;
    virtual void EnableLight(u32 index, u32 flag) = 0;
    virtual void SetLightMask(u32 mask) = 0;
    virtual void SetZWrite(bool enable) = 0;
    virtual void SetZFunc(u32 func) = 0;
    virtual void SetFloatPair(float a, float b) = 0;
    virtual void SetFloatState(float value) = 0;
    virtual void SetStencilEnable(bool enable) = 0;
    virtual void SetStencilWriteMask(u32 mask) = 0;
    virtual void SetStencilFunc(u32 func, u32 reference, u32 mask) = 0;
    virtual void SetStencilOp(u32 fail, u32 depthFail, u32 pass) = 0;
    virtual void SetFog(const Fog& fog) = 0;
    virtual void SetFogEnable(bool enable) = 0;
    virtual void SetColourWriteMask(u32 mask) = 0;

protected:
    // Protected, so a device can't be deleted through this type; the facade lets go of it with
    // Release.
    ~Device() override = default;
};
} // namespace sp
