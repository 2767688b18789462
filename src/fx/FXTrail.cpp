/*
 * Draws a ribbon behind a moving point. Object::Update finds the head position, records it as a
 * timed segment, drops segments older than the trail's length and writes any fade into the rest.
 * Render only queues a pointer to that list in the type's Renderer, and Flush turns the queued
 * lists into strips. A pass therefore runs Begin, Render, then Flush, and the lists must stay
 * alive and unchanged between the last two. The renderers share one statistics object, which also
 * lends the vertex buffer.
 */
#include "fx/FXTrail.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXMemory.h"
#include "fx/FXRibbon.h"
#include "fx/FXUtil.h"
#include "math/MathLib.h"
#include "math/Matrix3f.h"
#include "model/Texture.h"
#include "renderer/Interface.h"
#include "renderer/Object.h"
#include "renderer/Shader.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace FXTrail
{
FX_OBJECT_FITS(Object);

namespace
{
FXRibbon::Stats& Stats()
{
    static FXRibbon::Stats s_stats("trisFXTrail");
    return s_stats;
}
} // namespace

// Type -------------------------------------------------------------------------------------------

Type::~Type() = default;

void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) Object(this, self, parent, flags);
}

void Type::RegisterProperties()
{
    FXProperties& p = m_properties;
    p.Add(FXMakeProp("Length", "Length, in seconds", &m_length, 0.1f, 5.0f));
    p.Add(FXMakeProp("Width", "", &m_width, 0.1f, 1000.0f));
    p.Add(FXMakeProp("Blending", "0: None, 1: Alpha, 2: Additive", &m_blending, 0, 3));
    p.Add(FXMakeProp("Texture", "", &m_texture));
    p.Add(FXMakeProp("ColourHead", "", &m_colourHead));
    p.Add(FXMakeProp("ColourTail", "", &m_colourTail));
    p.Add(FXMakeProp("Billboard", "", &m_billboard));
    p.Add(FXMakeProp("DeathRate", "", &m_deathRate, 1.0f, 15.0f));
    p.Add(FXMakeProp("FadeOutTime", "Time, in seconds", &m_fadeOutTime, 0.0f, 1.0f));
    p.Add(FXMakeProp("Duration", "Duration, in seconds", &m_duration, 0.1f, 100.0f));
    p.Add(FXMakeProp("LengthEpsilon", "Length random modifier (0.0-1.0)", &m_lengthEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("WidthEpsilon", "Width random modifier (0.0-1.0)", &m_widthEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("Offset", "", &m_offset));
    p.Add(FXMakeProp("OffsetInLocalSpace",
                     "True if offset should be done in local space, false if it should be in world space",
                     &m_offsetLocal));
    FXManager::Type::RegisterProperties();
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

// Object -----------------------------------------------------------------------------------------

Object::Object(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags)
{
    // The factor is 1 plus or minus up to the epsilon, drawn once per trail: a length of 2 with
    // epsilon 0.25 gives between 1.5 and 2.5.
    m_length = type->m_length * (1.0f + type->m_lengthEpsilon * (2.0f * FXRandomUnit() - 1.0f));
    m_width = type->m_width * (1.0f + type->m_widthEpsilon * (2.0f * FXRandomUnit() - 1.0f));
}

bool Object::QueryPoint(Math::Vector3f* out)
{
    if (out)
        *out = m_offset;
    return true;
}

bool Object::Update(float elapsed)
{
    PROFILE_SCOPE("FXTrail::Object::Update");
    // A killed trail ends at its next update like every other kind.
    if (m_killed)
        return true;
    const Type& t = T();
    FXManager* manager = FXManager::Instance();
    const float duration = t.m_duration;

    // The point a parent reports lies in its own frame: the head follows the parent's placement.
    Math::Vector3f p = m_transform.row[3];
    if (m_parent != FXManager::InvalidHandle)
        FXQueryWorldPoint(m_parent, p);
    // The duration must be above zero here; its registered range starts at 0.1.
    const float age = std::min(1.0f, m_time / duration);
    m_offset = FXTimeArrayEvaluate(t.m_offset, age);
    if (!t.m_offsetLocal)
        p = p + m_offset;
    else
    {
        // A local offset turns with the nearest ancestor whose style is not STYLE_COMBO; those in
        // between are stepped over. With none found the offset is added unturned, as in world
        // space.
        FXHandle h = m_parent;
        FXManager::Object* holder = nullptr;
        while (manager && h != FXManager::InvalidHandle)
        {
            FXManager::Object* o = manager->GetObject(h);
            if (!o)
                break;
            if (o->GetType()->GetStyle() != FXManager::STYLE_COMBO)
            {
                holder = o;
                break;
            }
            h = o->GetParent();
        }
        Math::Vector3f turned = m_offset;
        if (holder)
        {
            const Math::Matrix43f& m = holder->GetTransform();
            turned *= Math::Matrix3f(m.row[0], m.row[1], m.row[2]);
        }
        p = p + turned;
    }
    // No head has been recorded yet; starting from p makes the first movement zero instead of a
    // jump from whatever m_lastHead held.
    if (m_time == 0.0f)
        m_lastHead = p;
    const Math::Vector3f d = p - m_lastHead;
    // A head at rest keeps its last direction, and no zero length reaches FastInvSqrt.
    if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f)
    {
        m_direction = d * FastInvSqrt(d.LengthSquared());
        m_lastHead = p;
    }
    m_time += elapsed;

    // A stopped trail takes no new points but its clock runs on, so what is left ages away.
    if (!m_stopped)
    {
        const Segment s{m_time, p, m_transform.row[0], m_direction, m_width * m_scale * 0.5f, 0.0f};
        if (m_segments.empty())
        {
            // The last segment is the live head, rewritten on every update, and the one before it
            // is fixed. Starting with two copies gives the strip both ends at once.
            m_segments.push_back(s);
            m_segments.push_back(s);
        }
        else
        {
            m_segments.back() = s;
            const size_t n = m_segments.size();
            // The head becomes fixed once it is more than 0.1 s past its neighbour, and a copy
            // takes over as head. With steps of 0.03 s and a fixed point at 0.03, heads at 0.06,
            // 0.09 and 0.12 are overwritten and the one at 0.15 stays.
            if (n >= 2 && m_segments[n - 1].time - m_segments[n - 2].time > 0.1f)
                m_segments.push_back(m_segments.back());
        }
    }
    if (duration < m_time)
        return true;

    size_t first = 0;
    while (first < m_segments.size() && m_time - m_segments[first].time >= m_length)
        ++first;
    // One expired segment is kept because Draw needs a point beyond the end to cut the tail at the
    // right length. With three expired, two are erased.
    if (first > 1)
        m_segments.erase(m_segments.begin(), m_segments.begin() + std::ptrdiff_t(first - 1));

    // A single point draws nothing, so a stopped trail can end here before its duration is up.
    if (m_stopped && m_segments.size() <= 1)
        return true;

    // m_fadeOutTime acts as a share of the duration: 0.2 of 5 s fades over the last second, so at
    // 4.25 s a is 0.75 and fade is 0.25. This must follow the recording above, which writes the
    // head with fade 0.
    const float fd = t.m_fadeOutTime * duration;
    if (fd > 0.0f)
    {
        const float a = std::min(1.0f, 1.0f - (m_time - (duration - fd)) / fd);
        if (a < 1.0f)
            for (Segment& s : m_segments)
                s.fade = 1.0f - a;
    }

    // The cull radius is the largest distance along one axis from the trail's own position to a
    // kept segment, and at least m_width.
    float r = m_width;
    const Math::Vector3f& at = m_transform.row[3];
    for (const Segment& s : m_segments)
        for (u32 i = 0; i < 3; ++i)
            r = std::max(r, std::fabs(s.position[i] - at[i]));
    SetCullRadius(r);
    return false;
}

void Object::Render(float)
{
    if (!m_visible)
        return;
    Renderer* renderer = static_cast<Type*>(m_type)->GetRenderer();
    dbAssert(renderer != 0);
    if (renderer)
        renderer->Add(&m_segments, m_length);
}

// Renderer ---------------------------------------------------------------------------------------

Renderer::Renderer(Type* type) : m_type(type)
{
    if (!type->m_texture.empty())
        FXLoadTexture(type->m_texture, type->m_blending, true, m_texture, m_shader);
    Stats().AddRenderer();
}

Renderer::~Renderer()
{
    FXRibbon::ReleaseShader(m_shader);
    Stats().RemoveRenderer();
}

void Renderer::Begin()
{
    const FXRibbon::View view = FXRibbon::ReadView();
    m_viewDirection = view.direction;
    m_cameraPosition = view.position;
    m_drawList.clear();
}

void Renderer::Add(const std::vector<Segment>* segments, float length)
{
    if (segments && segments->size() > 1)
        m_drawList.emplace_back(segments, length);
}

void Renderer::Flush()
{
    // Without a texture ("Texture" empty) there is no shader and nothing to draw with.
    if (m_drawList.empty() || !m_shader)
    {
        m_drawList.clear();
        return;
    }
    // These are shared renderer states, so the old values are put back for whatever draws next.
    const bool zwrite = sp::Interface::GetZWrite();
    const u32 cull = sp::Interface::GetCullMode();
    sp::Interface::SetZWrite(false);
    sp::Interface::SetCullMode(0);
    sp::Interface::BeginSimple();
    for (const auto& entry : m_drawList)
        Draw(*entry.first, entry.second);
    sp::Interface::EndSimple();
    sp::Interface::SetZWrite(zwrite);
    sp::Interface::SetCullMode(cull);
    m_drawList.clear();
}

void Renderer::EndFrame()
{
    Stats().EndFrame();
}

void Renderer::Draw(const std::vector<Segment>& segments, float length)
{
    const size_t n = segments.size();
    if (n < 2)
        return;
    const Type& t = *m_type;
    const float headTime = segments.back().time;
    // The floor avoids dividing by zero when all times are equal, as after the first update. Head
    // 3.0, front 1.9 and length 1 give a span of 1 and a front age of 1.1, which is cut below.
    const float span = std::max(std::min(headTime - segments.front().time, length), 1e-6f);

    size_t skip = 0;
    const float distance2 = (m_cameraPosition - segments.back().position).LengthSquared();
    if (distance2 > 10000.0f)
    {
        // Beyond 100 units the oldest segments are left out: at distance 150 with n = 20, ten go.
        // Two always stay, so there is still a strip.
        skip = size_t((float(n) * (std::sqrt(distance2) - 100.0f)) / 100.0f);
        if (skip > n - 2)
            skip = n - 2;
    }
    const size_t pairs = n - skip;
    std::vector<sp::SimpleVertex>& vertices = Stats().Vertices();
    if (vertices.size() < 2 * pairs)
        vertices.resize(2 * pairs);
    Stats().Count(1, u32(2 * pairs - 2));

    float sign = 1.0f;
    Math::Vector3f previousSide(0.0f, 0.0f, 0.0f);
    float previousAge = 0.0f;
    for (size_t i = 0; i < pairs; ++i)
    {
        const Segment& s = segments[n - 1 - i];
        float age = (headTime - s.time) / span;
        dbAssert(Math::IsValidFloat(age));
        Math::Vector3f side;
        if (t.m_billboard)
        {
            // Crossing the view and trail directions gives a side that faces the camera. When they
            // are nearly parallel the short vector is left unnormalised, so the ribbon narrows
            // there.
            Math::Vector3f raw = Math::Cross(m_viewDirection, s.direction);
            if (raw.LengthSquared() > 0.001f)
                raw.Normalize();
            // The cross product can flip between neighbours; flipping sign with it keeps each edge
            // on its own side and stops the strip from crossing itself.
            if (i > 0 && Math::Dot(raw, previousSide) < 0.0f)
                sign = -sign;
            previousSide = raw;
            side = raw * (s.halfWidth * sign);
        }
        else
            side = s.side * s.halfWidth;
        sp::SimpleVertex& v0 = vertices[2 * i];
        sp::SimpleVertex& v1 = vertices[2 * i + 1];
        Math::Vector3f a = s.position + side, b = s.position - side;
        // Cuts the tail at age 1 by moving both vertices back towards the previous pair: ages 0.9
        // and 1.1 give f = 0.5, half way.
        if (age > 1.0f && i > 0)
        {
            const float f = std::clamp((1.0f - previousAge) / std::max(1e-6f, age - previousAge), 0.0f, 1.0f);
            dbAssert(Math::IsValidFloat(f));
            const sp::SimpleVertex& n0 = vertices[2 * i - 2];
            const sp::SimpleVertex& n1 = vertices[2 * i - 1];
            const Math::Vector3f na(n0.position[0], n0.position[1], n0.position[2]);
            const Math::Vector3f nb(n1.position[0], n1.position[1], n1.position[2]);
            a = na * (1.0f - f) + a * f;
            b = nb * (1.0f - f) + b * f;
            age = 1.0f;
        }
        previousAge = age;
        u32 colour = FXRibbon::LerpColour(t.m_colourHead.value, t.m_colourTail.value, age);
        // The fade replaces the alpha of the set colours: a fade of 0.25 gives 191. With blending
        // 2 that value fills all four bytes, 0xBFBFBFBF, so brightness carries the fade.
        const u32 alpha = u32((1.0f - s.fade) * 255.0f);
        colour = (colour & 0x00FFFFFFu) | (alpha << 24);
        if (t.m_blending == 2)
            colour = alpha * 0x01010101u;
        v0.position[0] = a.x;
        v0.position[1] = a.y;
        v0.position[2] = a.z;
        v1.position[0] = b.x;
        v1.position[1] = b.y;
        v1.position[2] = b.z;
        v0.diffuse = v1.diffuse = colour;
        // u follows age, so the texture stretches with the trail instead of repeating along it.
        v0.u = v1.u = age;
        v0.v = 0.0f;
        v1.v = 1.0f;
    }
    dbAssert(m_shader);
    if (m_shader)
        sp::Interface::RenderSimple(m_shader, 4, vertices.data(), u32(2 * pairs));
}
} // namespace FXTrail
