#pragma once
// Debug shapes drawn by engine code without knowing who shows them: each call goes to the one
// registered DebugRenderProxy and is dropped when none is registered. Colours are 0xAARRGGBB;
// channel names group shapes so that a viewer can filter them.
#include "math/Vector3f.h"

namespace DebugRender
{
struct Line
{
    Math::Vector3f from;
    Math::Vector3f to;
    u32 colour;
};

struct Box
{
    Math::Vector3f corner[8];
    u32 colour;
};

struct Sphere
{
    Math::Vector3f centre;
    f32 radius;
    u32 colour;
};

struct Text2D
{
    f32 x;
    f32 y;
    char text[512];
    u32 colour;

    // Copies at most 511 characters and terminates.
    void SetText(const char* source);
};
} // namespace DebugRender

class DebugRenderProxy
{
public:
    virtual ~DebugRenderProxy() = default;
    virtual void DrawText2D(const DebugRender::Text2D& text, const char* channel) = 0;
    virtual void DrawSphere(const DebugRender::Sphere& sphere, const char* channel) = 0;
    virtual void DrawBox(const DebugRender::Box& box, const char* channel) = 0;
    virtual void DrawLine(const DebugRender::Line& line, const char* channel) = 0;
};

namespace DebugRender
{
// Registering over another proxy, or clearing one that is not registered, is a programming error;
// the new proxy replaces the old one, and clearing leaves none either way.
void SetProxy(DebugRenderProxy* p);
DebugRenderProxy* ClearProxy(DebugRenderProxy* pProxy);

// "Global": the default channel.
const char* GetGlobalChannel();

void DrawText2D(const Text2D& text, const char* channel);
void DrawSphere(const Sphere& sphere, const char* channel);
void DrawBox(const Box& box, const char* channel);
void DrawLine(const Line& line, const char* channel);
} // namespace DebugRender
