#pragma once
// The device for the name "Null": draws nothing, accepts every state, keeps real matrix stacks and
// creates renderer objects that keep what is written into them, so that models, meshes, shaders
// and textures can be built, inspected and saved without a graphics card.
#include "renderer/Device.h"
#include "renderer/MatrixStack.h"

namespace sp
{
struct Node;
class ShaderCompiler;

class NullDevice : public Device
{
public:
    NullDevice();

    bool Open() override;
    void Close() override;
    const DeviceInfo& GetDeviceInfo() override;
    u32 SetDisplayMode(const DisplayMode& mode) override;
    const DisplayMode& GetDisplayMode() override;
    void ReservedA() override;

    Shader* CreateShader() override;
    Texture* CreateTexture() override;
    VertexSet* CreateVertexSet() override;
    PrimSet* CreatePrimSet() override;

    u32 Notify(u32 code, std::uintptr_t argument) override;
    bool BeginScene() override;
    bool EndScene() override;
    void ReservedB() override;
    void Clear(u32 flags, u32 colour, float depth, u32 stencil) override;
    void ReservedC(u32 value) override;
    void ReservedD() override;
    bool SetSwitchA(u32 value) override;
    bool SetSwitchB(u32 value) override;

    void Render(PrimSet* primSet) override;
    void RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count) override;
    void BeginSimple() override;
    void EndSimple() override;
    void SetViewport(const Rect2f& viewport) override;
    void SetSecondaryRect(const Rect2f& rect) override;

    // A kind that is no MatrixKind is an assertion and leaves the stacks alone (GetMatrix gives
    // the identity).
    void SetMatrix(u32 kind, const Math::Matrix4f& m) override;
    void MultMatrix(u32 kind, const Math::Matrix4f& m) override;
    void PushMatrix(u32 kind) override;
    void PopMatrix(u32 kind) override;
    void GetMatrix(u32 kind, Math::Matrix4f& out) override;

    void SetCullMode(u32 mode) override;
    void ReservedE(u32 a, u32 b) override;
    void ReservedF(u32 a, u32 b) override;
    void SetStateWord(u32 word) override;
    void SetLight(u32 index, const Light& light) override;
    void SetAmbientColour(const float (&colour)[4]) override;
    void EnableLight(u32 index, u32 flag) override;
    void SetLightMask(u32 mask) override;
    void SetZWrite(bool enable) override;
    void SetZFunc(u32 func) override;
    void SetFloatPair(float a, float b) override;
    void SetFloatState(float value) override;
    void SetStencilEnable(bool enable) override;
    void SetStencilWriteMask(u32 mask) override;
    void SetStencilFunc(u32 func, u32 reference, u32 mask) override;
    void SetStencilOp(u32 fail, u32 depthFail, u32 pass) override;
    void SetFog(const Fog& fog) override;
    void SetFogEnable(bool enable) override;
    void SetColourWriteMask(u32 mask) override;

    // The device's own two extra operations: no device-specific extension object, no flush.
    virtual void* GetExtension();
    virtual void Flush();

    // Node services of the null device's shaders, forwarded to the shader compiler's node box (the
    // null shader never clones).
    Node* CreateNode(u32 type);
    void DestroyNode(Node* node);
    void DetachNode(Node* node);
    void DestroyTree(Node* root);
    Node* CloneTree(Node* root);

    ShaderCompiler* GetShaderCompiler() const { return m_compiler; }
    Win32::HWND GetWindow() const { return m_window; }
    const MatrixStack& GetMatrixStack(u32 kind) const;

protected:
    ~NullDevice() override;

private:
    MatrixStack* Stack(u32 kind);

    Win32::HWND m_window = nullptr;
    MatrixStack m_stacks[MK_Count];
    ShaderCompiler* m_compiler = nullptr;
};
} // namespace sp
