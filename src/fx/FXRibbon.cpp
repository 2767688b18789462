/*
 * Reads the pass's view, releases shaders, blends packed colours and keeps the triangle count that
 * renderers of one kind share. The graph channel opens with the first renderer and closes with the
 * last, so AddRenderer and RemoveRenderer must be paired.
 */
#include "fx/FXRibbon.h"

#include "math/Matrix4f.h"
#include "renderer/Interface.h"
#include "renderer/Object.h"
#include "renderer/Shader.h"

namespace FXRibbon
{
View ReadView()
{
    Math::Matrix4f m = Math::Matrix4f::Identity();
    sp::Interface::GetMatrix(1, m);
    View v;
    Math::Vector3f d(m.row[0].z, m.row[1].z, m.row[2].z);
    if (d.LengthSquared() > 0.0f)
        d.Normalize();
    v.direction = d;
    const Math::Vector3f t(m.row[3].x, m.row[3].y, m.row[3].z);
    for (int j = 0; j < 3; ++j)
    {
        const Math::Vector3f r(m.row[j].x, m.row[j].y, m.row[j].z);
        // Points are row vectors, so the eye is the point the view matrix sends to zero, found by
        // projecting t on each rotation row. With no rotation and t = (0, 0, -5) the eye is at z =
        // 5.
        v.position[u32(j)] = -Math::Dot(t, r);
    }
    return v;
}

void ReleaseShader(sp::Shader*& shader)
{
    if (!shader)
        return;
    shader->DestroyTree();
    sp::Release(shader);
    shader = nullptr;
}

u32 LerpColour(u32 a, u32 b, float t)
{
    u32 out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const float x = float((a >> shift) & 0xFF), y = float((b >> shift) & 0xFF);
        const float v = x + (y - x) * t;
        // Truncates: halfway from 0 to 255 gives 127.
        const u32 c = v <= 0.0f ? 0u : v >= 255.0f ? 255u : u32(v);
        out |= c << shift;
    }
    return out;
}

void Stats::AddRenderer()
{
    if (m_renderers++ == 0)
        StatGraph::AddChannel(m_channel, m_name);
}

void Stats::RemoveRenderer()
{
    if (m_renderers > 0 && --m_renderers == 0)
    {
        StatGraph::RemoveChannel(m_channel);
        // A frame the renderers did not end is not counted into the next renderer's first one.
        m_drawn = 0;
        m_triangles = 0;
    }
}

void Stats::EndFrame()
{
    if (m_drawn > 0 && m_channel)
        StatGraph::AddSample(m_channel, float(m_triangles));
    m_drawn = 0;
    m_triangles = 0;
}
} // namespace FXRibbon
