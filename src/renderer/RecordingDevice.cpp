/*
 * Implements a device that draws nothing: Line turns a call into text and Record appends it to the
 * device's own list and, if there is one, to the outside log. Render and RenderSimple also store a
 * Draw, a snapshot of data the caller may change later. Matrix calls and Notify go on to
 * NullDevice, while the state setters end here. The facade reaches this class through
 * EnumerateRecording and CreateRecording, so RegisterDriver must run before the device can be
 * created that way.
 */
#include "renderer/RecordingDevice.h"

#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/Shader.h"
#include "renderer/VertexSet.h"

#include <cstdio>
#include <cstring>

namespace sp
{
namespace
{
void AppendValue(std::string& out, u32 value)
{
    out += std::to_string(value);
}

// With %g a value keeps six significant digits: 0.5 gives "0.5" and a third gives "0.333333". The
// longest results, such as "-3.40282e+38", fit the buffer.
void AppendValue(std::string& out, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    out += text;
}

// A bool converts equally well to u32 and to float, so without this overload the call from Line
// would be ambiguous.
void AppendValue(std::string& out, bool value)
{
    out += value ? "1" : "0";
}

// "Name(a,b,c)"
template <typename... Values> std::string Line(const char* name, Values... values)
{
    std::string out = name;
    out += '(';
    // The fold below visits the arguments from left to right and puts a comma before each but the
    // first, so "Render" with 3 and 6 gives "Render(3,6)".
    bool first = true;
    ((out += first ? "" : ",", AppendValue(out, values), first = false), ...);
    out += ')';
    return out;
}

const std::vector<DeviceInfo>& EnumerateRecording(u32* version, u32* revision, u32*)
{
    static std::vector<DeviceInfo> s_devices;
    if (s_devices.empty())
    {
        DeviceInfo info;
        info.m_name = RecordingDevice::DeviceName;
        info.m_description = "Device that records its calls";
        s_devices.push_back(info);
    }
    *version = Interface::DriverVersion;
    *revision = Interface::DriverRevision;
    return s_devices;
}

Device* CreateRecording(u32, const char*)
{
    return new RecordingDevice;
}
} // namespace

RecordingDevice::RecordingDevice(std::vector<std::string>* log) : m_log(log) {}

RecordingDevice::~RecordingDevice()
{
    // m_calls is destroyed with the object, so this line can be read afterwards only in the log.
    Record("~RecordingDevice()");
}

void RecordingDevice::RegisterDriver()
{
    Interface::RegisterDriver(EnumerateRecording, CreateRecording);
}

void RecordingDevice::UnregisterDriver()
{
    Interface::UnregisterDriver(EnumerateRecording);
}

RecordingDevice* RecordingDevice::CreateActive(std::vector<std::string>* log)
{
    if (Interface::GetDevice())
        return nullptr;
    RegisterDriver();
    u32 status = 0;
    Interface::EnumerateDevices(status);
    DeviceInfo info;
    info.m_name = DeviceName;
    if (!Interface::CreateDevice(info))
        return nullptr;
    // CreateRecording gives the device no log, so whatever was recorded during creation is in
    // GetCalls() only; the log starts here.
    RecordingDevice* device = GetActive();
    if (device)
        device->m_log = log;
    return device;
}

RecordingDevice* RecordingDevice::GetActive()
{
    return dynamic_cast<RecordingDevice*>(Interface::GetDevice());
}

void RecordingDevice::Record(std::string line)
{
    // The log takes its copy first, because the move below gives the string away.
    if (m_log)
        m_log->push_back(line);
    m_calls.push_back(std::move(line));
}

void RecordingDevice::ClearCalls()
{
    m_calls.clear();
    m_draws.clear();
}

// A line shorter than the prefix does not match, and an empty prefix counts every line. Without
// the parenthesis, "SetLight" would count SetLightMask too.
u32 RecordingDevice::CountCalls(const std::string& prefix) const
{
    u32 count = 0;
    for (const std::string& call : m_calls)
        count += call.compare(0, prefix.size(), prefix) == 0;
    return count;
}

const Light& RecordingDevice::GetLight(u32 index) const
{
    return m_lights[index < MaxLights ? index : 0];
}

bool RecordingDevice::Open()
{
    Record("Open()");
    return m_openResult;
}

void RecordingDevice::Close()
{
    Record("Close()");
}

const DeviceInfo& RecordingDevice::GetDeviceInfo()
{
    // Filled anew on each call, so that a later SetCaps takes effect; references returned earlier
    // see the change too.
    m_info = NullDevice::GetDeviceInfo();
    m_info.m_name = DeviceName;
    m_info.m_caps = m_caps;
    return m_info;
}

u32 RecordingDevice::SetDisplayMode(const DisplayMode& mode)
{
    Record(Line("SetDisplayMode", mode.width, mode.height, mode.flags));
    if (m_displayModeResult == DisplayModeSet)
    {
        // The recorded line has the requested flags, but the stored mode keeps its own: with 4
        // stored, setting a mode with flags 0 leaves 4. With any other result m_mode is untouched.
        const u32 flags = m_mode.flags;
        m_mode = mode;
        m_mode.flags = flags;
    }
    return m_displayModeResult;
}

const DisplayMode& RecordingDevice::GetDisplayMode()
{
    return m_mode;
}

u32 RecordingDevice::Notify(u32 code, std::uintptr_t argument)
{
    // Only a window message has its argument read as a pointer, and only when it is not null.
    // Otherwise the line says just whether the argument was non-zero, as an address would differ
    // between runs.
    if (code == NOTIFY_WindowMessage && argument)
        Record(Line("Notify", code, u32(reinterpret_cast<const WindowMessage*>(argument)->message)));
    else
        Record(Line("Notify", code, u32(argument != 0)));
    return NullDevice::Notify(code, argument);
}

bool RecordingDevice::BeginScene()
{
    Record("BeginScene()");
    return m_beginSceneResult;
}

bool RecordingDevice::EndScene()
{
    Record("EndScene()");
    return m_endSceneResult;
}

void RecordingDevice::Clear(u32 flags, u32 colour, float depth, u32 stencil)
{
    Record(Line("Clear", flags, colour, depth, stencil));
}

bool RecordingDevice::SetSwitchA(u32 value)
{
    Record(Line("SetSwitchA", value));
    return m_switchResult;
}

bool RecordingDevice::SetSwitchB(u32 value)
{
    Record(Line("SetSwitchB", value));
    return m_switchResult;
}

// A null set is still recorded, as "Render(0,0)" with an empty draw. The count is the set's whole
// index count, while the positions cover only its index range, so the two can differ.
void RecordingDevice::Render(PrimSet* primSet)
{
    Draw draw;
    draw.primSet = primSet;
    draw.kind = primSet ? primSet->GetPrimitiveType() : 0;
    draw.count = primSet ? primSet->GetIndexCount() : 0;
    if (primSet)
        CapturePositions(*primSet, draw);
    if (const Shader* shader = primSet ? primSet->GetShader() : nullptr)
        shader->GetBlend(draw.blendSource, draw.blendDestination);
    Record(Line("Render", draw.kind, draw.count));
    m_draws.push_back(std::move(draw));
}

void RecordingDevice::CapturePositions(const PrimSet& primSet, Draw& draw)
{
    VertexSet* vertexSet = primSet.GetVertexSet();
    if (!vertexSet || !vertexSet->HasComponent(VC_Position))
        return;
    u16 firstVertex = 0, vertexCount = 0;
    vertexSet->GetRange(primSet.GetVertexRange(), firstVertex, vertexCount);
    u32 start = 0, count = 0;
    primSet.GetIndexRange(start, count);
    // Subtracting after the first test cannot wrap, as start + count could: with 10 indices and
    // start 4, a count up to 6 passes. A range that does not fit leaves the positions empty.
    if (start > primSet.GetIndexCount() || count > primSet.GetIndexCount() - start)
        return;
    std::vector<u16> indices(count);
    primSet.ReadIndices(start, count, indices.data());
    for (u16 index : indices)
    {
        // Indices count from the start of the vertex range: with first vertex 100 and 4 vertices,
        // index 2 reads vertex 102. Index 4 is outside and gives the origin, which keeps one
        // position per index.
        Math::Vector3f position(0.0f, 0.0f, 0.0f);
        if (index < vertexCount)
            vertexSet->ReadArray(VC_Position, &position, u16(firstVertex + index), 1);
        draw.positions.push_back(position);
    }
}

void RecordingDevice::RenderSimple(Shader* shader, u32 kind, const void* vertices, u32 count)
{
    Draw draw;
    draw.shader = shader;
    if (shader)
        shader->GetBlend(draw.blendSource, draw.blendDestination);
    draw.kind = kind;
    draw.count = count;
    // The caller must supply count vertices of 40 bytes, so 3 vertices copy 120 bytes. Null leaves
    // the copy empty but the count as given.
    if (vertices)
    {
        const auto* bytes = static_cast<const u8*>(vertices);
        draw.vertices.assign(bytes, bytes + size_t(count) * sizeof(SimpleVertex));
    }
    Record(Line("RenderSimple", kind, count));
    m_draws.push_back(std::move(draw));
}

void RecordingDevice::BeginSimple()
{
    Record("BeginSimple()");
}

void RecordingDevice::EndSimple()
{
    Record("EndSimple()");
}

void RecordingDevice::SetViewport(const Rect2f& r)
{
    Record(Line("SetViewport", r.xmin, r.xmax, r.ymin, r.ymax));
}

void RecordingDevice::SetSecondaryRect(const Rect2f& r)
{
    Record(Line("SetSecondaryRect", r.xmin, r.xmax, r.ymin, r.ymax));
}

// The line names only the kind; the matrix values go on to NullDevice.
void RecordingDevice::SetMatrix(u32 kind, const Math::Matrix4f& m)
{
    Record(Line("SetMatrix", kind));
    NullDevice::SetMatrix(kind, m);
}

void RecordingDevice::MultMatrix(u32 kind, const Math::Matrix4f& m)
{
    Record(Line("MultMatrix", kind));
    NullDevice::MultMatrix(kind, m);
}

void RecordingDevice::PushMatrix(u32 kind)
{
    Record(Line("PushMatrix", kind));
    NullDevice::PushMatrix(kind);
}

void RecordingDevice::PopMatrix(u32 kind)
{
    Record(Line("PopMatrix", kind));
    NullDevice::PopMatrix(kind);
}

void RecordingDevice::SetCullMode(u32 mode)
{
    Record(Line("SetCullMode", mode));
}

void RecordingDevice::SetStateWord(u32 word)
{
    Record(Line("SetStateWord", word));
}

void RecordingDevice::SetLight(u32 index, const Light& light)
{
    Record(Line("SetLight", index, light.type));
    // An index past the last slot still leaves its line but stores no light.
    if (index < MaxLights)
        m_lights[index] = light;
}

void RecordingDevice::SetAmbientColour(const float (&c)[4])
{
    Record(Line("SetAmbientColour", c[0], c[1], c[2], c[3]));
}

void RecordingDevice::EnableLight(u32 index, u32 flag)
{
    Record(Line("EnableLight", index, flag));
}

void RecordingDevice::SetLightMask(u32 mask)
{
    Record(Line("SetLightMask", mask));
}

void RecordingDevice::SetZWrite(bool enable)
{
    Record(Line("SetZWrite", enable));
}

void RecordingDevice::SetZFunc(u32 func)
{
    Record(Line("SetZFunc", func));
}

void RecordingDevice::SetFloatPair(float a, float b)
{
    Record(Line("SetFloatPair", a, b));
}

void RecordingDevice::SetFloatState(float value)
{
    Record(Line("SetFloatState", value));
}

void RecordingDevice::SetStencilEnable(bool enable)
{
    Record(Line("SetStencilEnable", enable));
}

void RecordingDevice::SetStencilWriteMask(u32 mask)
{
    Record(Line("SetStencilWriteMask", mask));
}

void RecordingDevice::SetStencilFunc(u32 func, u32 reference, u32 mask)
{
    Record(Line("SetStencilFunc", func, reference, mask));
}

void RecordingDevice::SetStencilOp(u32 fail, u32 depthFail, u32 pass)
{
    Record(Line("SetStencilOp", fail, depthFail, pass));
}

void RecordingDevice::SetFog(const Fog& fog)
{
    Record(Line("SetFog", fog.words[0], fog.words[1], fog.words[2], fog.words[3], fog.words[4]));
}

void RecordingDevice::SetFogEnable(bool enable)
{
    Record(Line("SetFogEnable", enable));
}

void RecordingDevice::SetColourWriteMask(u32 mask)
{
    Record(Line("SetColourWriteMask", mask));
}
} // namespace sp
