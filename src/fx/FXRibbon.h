#pragma once
// What the ribbon-drawing kinds (trail, beam) share: the per-pass view read from the device, one
// vertex vector that only grows, and a triangle statistics channel that lives while any renderer
// of its kind does.
#include "core/ScopedPtr.h"
#include "core/Types.h"
#include "filesystem/StatGraph.h"
#include "fx/FXManager.h"
#include "math/Vector3f.h"
#include "renderer/RenderState.h"

#include <vector>

namespace sp
{
class Shader;
}

namespace FXRibbon
{
struct View
{
    Math::Vector3f direction{0.0f, 0.0f, 1.0f};
    Math::Vector3f position{0.0f, 0.0f, 0.0f};
};
// From the device's view matrix; without a device the view matrix is the identity.
View ReadView();

// Frees the shader's node tree, then the shader; the pointer is cleared.
void ReleaseShader(sp::Shader*& shader);

// 0xAARRGGBB colours interpolated byte by byte (each byte truncated).
u32 LerpColour(u32 a, u32 b, float t);

class Stats
{
public:
    explicit Stats(const char* channel) : m_name(channel) {}
    void AddRenderer();
    void RemoveRenderer();
    void Count(u32 strips, u32 triangles)
    {
        m_drawn += strips;
        m_triangles += triangles;
    }
    // Adds the frame's triangles as a sample when anything was drawn; both counters restart.
    void EndFrame();
    std::vector<sp::SimpleVertex>& Vertices() { return m_vertices; }

private:
    const char* m_name;
    StatGraph::ChannelHandle m_channel;
    u32 m_renderers = 0;
    u32 m_drawn = 0;
    u32 m_triangles = 0;
    std::vector<sp::SimpleVertex> m_vertices;
};
} // namespace FXRibbon

// The type side of a kind drawn by a per-type renderer R (constructed from the Derived type): the
// renderer exists from the first reference within detail until the references are gone.
template <class Derived, class R> class FXRenderedType : public FXManager::Type
{
public:
    FXRenderedType(const char* name, FXManager::Type* parent) : FXManager::Type(name, parent) {}

    int AddRef() override
    {
        const int count = FXManager::Type::AddRef();
        Precache(nullptr);
        return count;
    }
    void Precache(const char*) override
    {
        if (IsPrecacheWanted() && !m_renderer)
            m_renderer.reset(new R(static_cast<Derived*>(this)));
    }
    void ReleasePrecache() override
    {
        if (GetRefCount() == 0)
            m_renderer.reset();
    }
    void BeginRender() override
    {
        if (m_renderer)
            m_renderer->Begin();
    }
    void EndRender(const Camera*, int, float, float) override
    {
        if (m_renderer)
            m_renderer->Flush();
    }
    void EndFrame() override { R::EndFrame(); }
    void GetSubTypes(FXManager::SubTypeList& out) override { out.clear(); }
    R* GetRenderer() const { return m_renderer.get(); }

private:
    scoped_ptr<R> m_renderer;
};
