/*
 * Answers the device interface without drawing: state setters and draw calls do nothing, while the
 * create methods return the null objects. Matrix calls go through Stack, which checks the kind
 * once for them, and work on real stacks. Node calls are passed to the shared node box, which
 * exists only while a shader compiler does; the device therefore makes its own compiler in the
 * constructor and deletes it in the destructor. Notify is the one place that touches the window.
 */
#include "renderer/NullDevice.h"

#include "core/Debug.h"
#include "platform/Window.h"
#include "renderer/NullPrimSet.h"
#include "renderer/NullShader.h"
#include "renderer/NullShaderCompiler.h"
#include "renderer/NullTexture.h"
#include "renderer/NullVertexSet.h"
#include "renderer/ShaderNodeBox.h"
#include "renderer/Verify.h"
#include "win32/Window.h"

namespace sp
{
NullDevice::NullDevice() : m_compiler(new NullShaderCompiler) {}

NullDevice::~NullDevice()
{
    // The device owns its compiler. Nodes must not be used through the device afterwards unless
    // another compiler keeps the box alive.
    delete m_compiler;
}

bool NullDevice::Open()
{
    return true;
}

void NullDevice::Close() {}

const DeviceInfo& NullDevice::GetDeviceInfo()
{
    // One record serves all callers, and the returned reference stays valid after the call.
    static DeviceInfo s_info;
    static constexpr u8 s_guid[16] = {0x51, 0x73, 0xD7, 0xB4, 0x9C, 0x00, 0xB1, 0x43,
                                      0x8E, 0x12, 0xFA, 0x33, 0x35, 0xB0, 0xEC, 0xE4};
    // Rewritten on every call, so a caller's changes to the record never stick.
    std::copy(std::begin(s_guid), std::end(s_guid), s_info.m_guid);
    s_info.m_name = "zovuzi NULL driver";
    s_info.m_description = "Dummy Device structure";
    s_info.m_driver = "null";
    return s_info;
}

u32 NullDevice::SetDisplayMode(const DisplayMode&)
{
    // The requested mode is neither checked nor stored; GetDisplayMode goes on returning its
    // default-built one.
    return DisplayModeSet;
}

const DisplayMode& NullDevice::GetDisplayMode()
{
    static const DisplayMode s_mode;
    return s_mode;
}

void NullDevice::ReservedA() {}

Shader* NullDevice::CreateShader()
{
    // The shader gets the device because it creates, destroys and detaches its nodes through it.
    return new NullShader(this);
}

Texture* NullDevice::CreateTexture()
{
    return new NullTexture;
}

VertexSet* NullDevice::CreateVertexSet()
{
    return new NullVertexSet;
}

PrimSet* NullDevice::CreatePrimSet()
{
    return new NullPrimSet;
}

u32 NullDevice::Notify(u32 code, std::uintptr_t argument)
{
    if (code == NOTIFY_BindWindow)
    {
        // The handle comes from the global window, not from the argument.
        m_window = Win32::hWnd;
    }
    else if (code == NOTIFY_WindowMessage && argument)
    {
        const auto* message = reinterpret_cast<const WindowMessage*>(argument);
        // Nothing is drawn, but the window must not stay invalid or it is painted forever.
        if (message->message == Win32::WM_PAINT && message->wParam == 0 && Win32::IsWindow(m_window))
        {
            // BeginPaint marks the window's update region as valid, which stops further WM_PAINT
            // messages for it; each BeginPaint needs its EndPaint.
            Win32::PAINTSTRUCT paint;
            Win32::BeginPaint(m_window, &paint);
            Win32::EndPaint(m_window, &paint);
        }
    }
    return 0;
}

bool NullDevice::BeginScene()
{
    return true;
}

bool NullDevice::EndScene()
{
    return true;
}

void NullDevice::ReservedB() {}
void NullDevice::Clear(u32, u32, float, u32) {}
void NullDevice::ReservedC(u32) {}
void NullDevice::ReservedD() {}

bool NullDevice::SetSwitchA(u32)
{
    return true;
}

bool NullDevice::SetSwitchB(u32)
{
    return true;
}

void NullDevice::Render(PrimSet*) {}
void NullDevice::RenderSimple(Shader*, u32, const void*, u32) {}
void NullDevice::BeginSimple() {}
void NullDevice::EndSimple() {}
void NullDevice::SetViewport(const Rect2f&) {}
void NullDevice::SetSecondaryRect(const Rect2f&) {}

MatrixStack* NullDevice::Stack(u32 kind)
{
    // The check comes before the index is used, so a bad kind gives null and the callers below
    // simply do nothing.
    return spVerify(IsMatrixKind(kind), "kind < MK_Count") ? &m_stacks[kind] : nullptr;
}

const MatrixStack& NullDevice::GetMatrixStack(u32 kind) const
{
    dbAssert(IsMatrixKind(kind));
    // A reference cannot be null, so a bad kind falls back to the view stack after the assertion.
    return m_stacks[IsMatrixKind(kind) ? kind : MK_View];
}

void NullDevice::SetMatrix(u32 kind, const Math::Matrix4f& m)
{
    if (MatrixStack* stack = Stack(kind))
        stack->Load(m);
}

void NullDevice::MultMatrix(u32 kind, const Math::Matrix4f& m)
{
    // Replaces the top with m times the old top. The order matters, since matrix products do not
    // commute; the entries below the top are not involved.
    if (MatrixStack* stack = Stack(kind))
        stack->Load(m * stack->Top());
}

void NullDevice::PushMatrix(u32 kind)
{
    if (MatrixStack* stack = Stack(kind))
        stack->Push();
}

void NullDevice::PopMatrix(u32 kind)
{
    if (MatrixStack* stack = Stack(kind))
        stack->Pop();
}

void NullDevice::GetMatrix(u32 kind, Math::Matrix4f& out)
{
    const MatrixStack* stack = Stack(kind);
    // Without a stack the output is still written, so callers never read an unset matrix.
    out = stack ? stack->Top() : Math::Matrix4f::Identity();
}

void NullDevice::SetCullMode(u32) {}
void NullDevice::ReservedE(u32, u32) {}
void NullDevice::ReservedF(u32, u32) {}
void NullDevice::SetStateWord(u32) {}
void NullDevice::SetLight(u32, const Light&) {}
void NullDevice::SetAmbientColour(const float (&)[4]) {}
void NullDevice::EnableLight(u32, u32) {}
void NullDevice::SetLightMask(u32) {}
void NullDevice::SetZWrite(bool) {}
void NullDevice::SetZFunc(u32) {}
void NullDevice::SetFloatPair(float, float) {}
void NullDevice::SetFloatState(float) {}
void NullDevice::SetStencilEnable(bool) {}
void NullDevice::SetStencilWriteMask(u32) {}
void NullDevice::SetStencilFunc(u32, u32, u32) {}
void NullDevice::SetStencilOp(u32, u32, u32) {}
void NullDevice::SetFog(const Fog&) {}
void NullDevice::SetFogEnable(bool) {}
void NullDevice::SetColourWriteMask(u32) {}

// The node box lives as long as a shader compiler; without one there are no nodes.
Node* NullDevice::CreateNode(u32 type)
{
    ShaderNodeBox* box = ShaderNodeBox::Get();
    // A null result means there is no box, so callers have to check it before they use the node.
    return box ? box->CreateNode(type) : nullptr;
}

void NullDevice::DestroyNode(Node* node)
{
    if (ShaderNodeBox* box = ShaderNodeBox::Get())
        box->DestroyNode(node);
}

void NullDevice::DetachNode(Node* node)
{
    if (ShaderNodeBox* box = ShaderNodeBox::Get())
        box->LinkNode(nullptr, node, 0);
}

void NullDevice::DestroyTree(Node* root)
{
    if (ShaderNodeBox* box = ShaderNodeBox::Get())
        box->DestroyTree(root);
}

Node* NullDevice::CloneTree(Node* root)
{
    ShaderNodeBox* box = ShaderNodeBox::Get();
    return box ? box->CloneTree(root) : nullptr;
}

void* NullDevice::GetExtension()
{
    return nullptr;
}

void NullDevice::Flush() {}
} // namespace sp
