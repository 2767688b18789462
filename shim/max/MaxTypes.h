#pragma once
// Scalar types, time, class identifiers and handles of the 3ds Max host.
#include "core/Types.h"

#include <string>

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Window and module handles are opaque; the host resolves them to its own records.
struct HWND__;
struct HINSTANCE__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;

// The host's text type: 3ds Max 9 keeps narrow (code page) text.
using TSTR = std::string;

// Time in ticks; a second holds 4800 ticks whatever the frame rate.
using TimeValue = int;
constexpr TimeValue TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = -0x7FFFFFFF - 1;
constexpr TimeValue TIME_PosInfinity = 0x7FFFFFFF;

inline double TicksToSec(TimeValue t)
{
    return double(t) / TIME_TICKSPERSEC;
}
// Rounded to the nearest tick.
TimeValue SecToTicks(double seconds);

// A span of time, both ends included.
class Interval
{
public:
    Interval() : m_start(TIME_NegInfinity), m_end(TIME_PosInfinity) {}
    Interval(TimeValue start, TimeValue end) : m_start(start), m_end(end) {}

    TimeValue Start() const { return m_start; }
    TimeValue End() const { return m_end; }
    void Set(TimeValue start, TimeValue end)
    {
        m_start = start;
        m_end = end;
    }
    void SetStart(TimeValue t) { m_start = t; }
    void SetEnd(TimeValue t) { m_end = t; }
    TimeValue Duration() const { return m_end - m_start + 1; }
    bool Empty() const { return m_end < m_start; }
    bool InInterval(TimeValue t) const { return t >= m_start && t <= m_end; }
    bool operator==(const Interval&) const = default;

private:
    TimeValue m_start;
    TimeValue m_end;
};

// The two-word identifier of a plug-in class.
class Class_ID
{
public:
    constexpr Class_ID() : m_a(0xFFFFFFFF), m_b(0xFFFFFFFF) {}
    constexpr Class_ID(u32 a, u32 b) : m_a(a), m_b(b) {}
    constexpr u32 PartA() const { return m_a; }
    constexpr u32 PartB() const { return m_b; }
    constexpr bool operator==(const Class_ID&) const = default;

private:
    u32 m_a;
    u32 m_b;
};

// The family a class belongs to.
using SClass_ID = u32;

namespace SuperClass
{
constexpr SClass_ID DerivedObject = 0x0002;
constexpr SClass_ID GeomObject = 0x0010;
constexpr SClass_ID Camera = 0x0020;
constexpr SClass_ID Light = 0x0030;
constexpr SClass_ID Helper = 0x0040;
constexpr SClass_ID System = 0x0060; // XRef objects
constexpr SClass_ID Modifier = 0x0810;
constexpr SClass_ID SceneExport = 0x0A20;
constexpr SClass_ID Material = 0x0C00;
constexpr SClass_ID Texmap = 0x0C10;
constexpr SClass_ID UVGen = 0x0C20;
constexpr SClass_ID MatrixControl = 0x9008;
} // namespace SuperClass

// The classes this host creates, by the identifiers the plug-ins test for.
namespace ClassIDs
{
constexpr Class_ID EditableMesh{0x0009, 0};
constexpr Class_ID DerivedObject{0x0CCC, 0};
constexpr Class_ID Bone{0x008A63C0, 0};
constexpr Class_ID Dummy{0x00876234, 0};
constexpr Class_ID PointHelper{0x2013, 0};
constexpr Class_ID Target{0x1020, 0};
constexpr Class_ID FreeCamera{0x1001, 0};
constexpr Class_ID TargetCamera{0x1002, 0};
constexpr Class_ID OmniLight{0x1011, 0};
constexpr Class_ID TargetSpotLight{0x1012, 0};
constexpr Class_ID DirectionalLight{0x1013, 0};
constexpr Class_ID FreeSpotLight{0x1014, 0};
constexpr Class_ID TargetDirectionalLight{0x1015, 0};
constexpr Class_ID XRefObject{0x92AAB38C, 0};
constexpr Class_ID Skin{0x0095C723, 0x00015666};
constexpr Class_ID PRSControl{0x2005, 0};
constexpr Class_ID StandardMaterial{0x0002, 0};
constexpr Class_ID MultiMaterial{0x0200, 0};
constexpr Class_ID BitmapTexture{0x0240, 0};
constexpr Class_ID StandardUVGen{0x0100, 0};
} // namespace ClassIDs
