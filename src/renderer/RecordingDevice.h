#pragma once
// A null device for tests that records what reaches it: every state, light, matrix, scene and draw
// call as one line of text ("SetStencilFunc(7,1,4294967295)"), the last record of each light slot,
// and the draws with a copy of their simple vertices. A test sets the capability and display-mode
// bits the device reports and the answers of its fallible operations. It registers as the driver
// "Recording", so that the facade creates it the way it creates a real driver's device.
#include "math/Vector3f.h"
#include "renderer/NullDevice.h"

#include <string>
#include <vector>

namespace sp
{
class RecordingDevice : public NullDevice
{
public:
    static constexpr const char* DeviceName = "Recording";

    struct Draw
    {
        PrimSet* primSet = nullptr; // Render
        Shader* shader = nullptr;   // RenderSimple
        u32 kind = 0;
        u32 count = 0;            // indices of Render, vertices of RenderSimple
        std::vector<u8> vertices; // RenderSimple's vertices, 40 bytes each
        // Render: the positions of the vertices its index range draws, in index order.
        std::vector<Math::Vector3f> positions;
        // The shader's blend pair at the time of the draw.
        u32 blendSource = 0;
        u32 blendDestination = 0;
    };

    // With a log, the calls also go there, where they outlive the device.
    explicit RecordingDevice(std::vector<std::string>* log = nullptr);

    // Registers the "Recording" driver, creates its device through the facade and returns it (its
    // calls from then on also go to the log); null when the facade already has a device.
    static RecordingDevice* CreateActive(std::vector<std::string>* log = nullptr);
    // The facade's device when it is a recording device, else null.
    static RecordingDevice* GetActive();
    static void RegisterDriver();
    static void UnregisterDriver();

    // What the device reports and answers.
    void SetCaps(u32 caps) { m_caps = caps; }
    // The flags stay the test's when a mode is set.
    void SetDisplayModeFlags(u32 flags) { m_mode.flags = flags; }
    void SetDisplayModeResult(u32 result) { m_displayModeResult = result; }
    void SetOpenResult(bool result) { m_openResult = result; }
    void SetBeginSceneResult(bool result) { m_beginSceneResult = result; }
    void SetEndSceneResult(bool result) { m_endSceneResult = result; }
    void SetSwitchResult(bool result) { m_switchResult = result; }

    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls();
    // Calls whose line starts with the prefix ("SetLight(" counts SetLight only).
    u32 CountCalls(const std::string& prefix) const;
    const std::vector<Draw>& GetDraws() const { return m_draws; }
    const Light& GetLight(u32 index) const;

    bool Open() override;
    void Close() override;
    const DeviceInfo& GetDeviceInfo() override;
    u32 SetDisplayMode(const DisplayMode& mode) override;
    const DisplayMode& GetDisplayMode() override;
    u32 Notify(u32 code, std::uintptr_t argument) override;
    bool BeginScene() override;
    bool EndScene() override;
    void Clear(u32 flags, u32 colour, float depth, u32 stencil) override;
    bool SetSwitchA(u32 value) override;
    bool SetSwitchB(u32 value) override;
    void Render(PrimSet* primSet) override;
    void RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count) override;
    void BeginSimple() override;
    void EndSimple() override;
    void SetViewport(const Rect2f& viewport) override;
    void SetSecondaryRect(const Rect2f& rect) override;
    void SetMatrix(u32 kind, const Math::Matrix4f& m) override;
    void MultMatrix(u32 kind, const Math::Matrix4f& m) override;
    void PushMatrix(u32 kind) override;
    void PopMatrix(u32 kind) override;
    void SetCullMode(u32 mode) override;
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

protected:
    ~RecordingDevice() override;

private:
    void Record(std::string line);
    static void CapturePositions(const PrimSet& primSet, Draw& draw);

    std::vector<std::string>* m_log;
    std::vector<std::string> m_calls;
    std::vector<Draw> m_draws;
    Light m_lights[MaxLights];
    DeviceInfo m_info;
    DisplayMode m_mode;
    u32 m_caps = 0;
    u32 m_displayModeResult = DisplayModeSet;
    bool m_openResult = true;
    bool m_beginSceneResult = true;
    bool m_endSceneResult = true;
    bool m_switchResult = true;
};
} // namespace sp
