/*
 * Forwards debug shapes and their channel, unchanged, to the proxy held in s_pProxy. The proxy is
 * not owned: whoever registers it must keep it alive until ClearProxy.
 */
#include "math/DebugRender.h"

#include <cstring>

namespace
{
// Drawing comes from the rendering thread only; registration happens around it.
DebugRenderProxy* s_pProxy = nullptr;
} // namespace

namespace DebugRender
{
void Text2D::SetText(const char* source)
{
    // The bounded length leaves room for the terminator and never reads past 511 characters of the
    // source; null gives empty text.
    const size_t length = source ? strnlen(source, sizeof(text) - 1) : 0;
    std::memcpy(text, source ? source : "", length);
    text[length] = '\0';
}

void SetProxy(DebugRenderProxy* p)
{
    dbAssert(!s_pProxy);
    s_pProxy = p;
}

// Returns the proxy that was registered, even when the argument names another.
DebugRenderProxy* ClearProxy(DebugRenderProxy* pProxy)
{
    dbAssert(s_pProxy == pProxy);
    DebugRenderProxy* previous = s_pProxy;
    s_pProxy = nullptr;
    return previous;
}

const char* GetGlobalChannel()
{
    return "Global";
}

void DrawText2D(const Text2D& text, const char* channel)
{
    if (s_pProxy)
        s_pProxy->DrawText2D(text, channel);
}

void DrawSphere(const Sphere& sphere, const char* channel)
{
    if (s_pProxy)
        s_pProxy->DrawSphere(sphere, channel);
}

void DrawBox(const Box& box, const char* channel)
{
    if (s_pProxy)
        s_pProxy->DrawBox(box, channel);
}

void DrawLine(const Line& line, const char* channel)
{
    if (s_pProxy)
        s_pProxy->DrawLine(line, channel);
}
} // namespace DebugRender
