/*
 * Samples a beam's time arrays into per-object values, then turns them into a camera-facing
 * textured strip. Obj::Update works out the current values and the cull radius, Obj::Render packs
 * them into a Shape, and Renderer::DrawBeam writes vertices that FlushVertexBuffer later submits.
 * Begin has to run before the first DrawBeam of a pass, since it reads the camera position and
 * resets the waiting count. The vertex buffer is one static array shared by the renderers while
 * each renderer keeps its own count, so one must flush before another starts to write.
 */
#include "fx/FXBeam.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "core/Random.h"
#include "fx/FXMemory.h"
#include "fx/FXRibbon.h"
#include "fx/FXUtil.h"
#include "fx/FXWeather.h"
#include "math/Matrix4f.h"
#include "model/Texture.h"
#include "renderer/Interface.h"
#include "renderer/Object.h"
#include "renderer/Shader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

void FXDrawAxes(const Math::Matrix43f& transform, float length)
{
    sp::Interface::PushMatrix(1);
    sp::Interface::MultMatrix(
        1, Math::Matrix4f(Math::Matrix3f(transform.row[0], transform.row[1], transform.row[2]),
                          transform.row[3]));
    sp::SimpleVertex lines[6];
    const u32 colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (u32 axis = 0; axis < 3; ++axis)
    {
        lines[2 * axis].diffuse = lines[2 * axis + 1].diffuse = colours[axis];
        lines[2 * axis + 1].position[axis] = length;
    }
    sp::Interface::RenderSimple(nullptr, 2, lines, 6);
    sp::Interface::PopMatrix(1);
}

namespace FXBeam
{
FX_OBJECT_FITS(Obj);

namespace
{
FXRibbon::Stats& Stats()
{
    static FXRibbon::Stats s_stats("trisFXBeam");
    return s_stats;
}

sp::SimpleVertex* Buffer()
{
    static sp::SimpleVertex s_buffer[Renderer::k_BufferVertices];
    return s_buffer;
}

// Writes the two edge vertices of one joint: p plus side gets v 1 and p minus side gets v 0, so
// side has to be half the band's width.
void SetPair(sp::SimpleVertex* pair, const Math::Vector3f& p, float u, const Math::Vector3f& side, u32 colour)
{
    const Math::Vector3f a = p + side, b = p - side;
    pair[0].position[0] = a.x;
    pair[0].position[1] = a.y;
    pair[0].position[2] = a.z;
    pair[1].position[0] = b.x;
    pair[1].position[1] = b.y;
    pair[1].position[2] = b.z;
    pair[0].v = 1.0f;
    pair[1].v = 0.0f;
    pair[0].u = pair[1].u = u;
    pair[0].diffuse = pair[1].diffuse = colour;
}

// At 15 segments a beam takes at most 34 vertices: 16 pairs, one closing repeat and one bridge
// vertex.
constexpr u32 k_MaxSegments = 15;
} // namespace

// Type -------------------------------------------------------------------------------------------

Type::~Type() = default;

void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) Obj(this, self, parent, flags);
}

void Type::RegisterProperties()
{
    FXProperties& p = m_properties;
    m_sortOrder = 0;
    p.Add(FXMakeProp("Duration", "", &m_duration, 0.001f, 30.0f));
    p.Add(FXMakeProp("Loop", "", &m_loop));
    p.Add(FXMakeProp("Blending", "0: None, 1: Alpha, 2: Additive", &m_blending, 0, 3));
    p.Add(FXMakeProp("Texture", "", &m_texture));
    p.Add(FXMakeProp("Offset", "", &m_offset));
    p.Add(FXMakeProp("Length", "Scaled length of beam (0.0-1.0)", &m_length, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Noise", "", &m_noise, 0.0f, 1.0f));
    p.Add(FXMakeProp("Segments", "Number of segments in beam (to be used with noise)", &m_segments, 1.0f,
                     10.0f));
    p.Add(FXMakeProp("Texture_U_Offset", "", &m_uOffset, -10.0f, 10.0f));
    p.Add(FXMakeProp("Texture_U_Repeat", "", &m_uRepeat, 0.0f, 100.0f));
    p.Add(FXMakeProp("Width", "", &m_width, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Colour", "", &m_colour));
    p.Add(FXMakeProp("Arc", "", &m_arc));
    p.Add(FXMakeProp("LengthEpsilon", "Length random modifier (0.0-1.0)", &m_lengthEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("WidthEpsilon", "Width random modifier (0.0-1.0)", &m_widthEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("WorldAlignAxis",
                     "if set to non zero values, this axis will be used to align the beam in worldspace",
                     &m_worldAlignAxis));
    p.Add(FXMakeProp("UseDepthTest", "Set to true to allow depth sorting of mesh", &m_useDepthTest));
    p.Add(FXMakeProp("SortOrder", "If not zero this value will be used to determine rendering order",
                     &m_sortOrder));
    FXManager::Type::RegisterProperties();
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

// Object -----------------------------------------------------------------------------------------

Obj::Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags)
{
    // The jitter is drawn once per object, so a beam keeps its variation for its whole life. With
    // an epsilon of 0.2, a draw of 0.75 gives 0.2 * (1 - 1.5) = -0.1, and Update then scales the
    // length by 0.9.
    m_lengthJitter = type->m_lengthEpsilon * (1.0f - 2.0f * FXRandomUnit());
    m_widthJitter = type->m_widthEpsilon * (1.0f - 2.0f * FXRandomUnit());
}

bool Obj::Update(float elapsed)
{
    PROFILE_SCOPE("FXBeam::Obj::Update");
    const Type& t = T();
    // Returning true ends the object. A looping beam ends as soon as it is stopped, while a
    // one-shot beam plays on to its duration.
    if (m_killed || (m_stopped && t.m_loop))
        return true;
    m_time += elapsed;
    const float d = t.m_duration;
    if (t.m_loop)
        m_time = FXLoopTime(m_time, d);
    if (d <= m_time)
        return true;
    const float age = std::min(1.0f, m_time / d);
    m_lengthFactor = FXTimeArrayEvaluate(t.m_length, age);
    m_noise = FXTimeArrayEvaluate(t.m_noise, age);
    m_segments = FXTimeArrayEvaluate(t.m_segments, age);
    m_uOffset = FXTimeArrayEvaluate(t.m_uOffset, age);
    m_uRepeat = FXTimeArrayEvaluate(t.m_uRepeat, age);
    m_width = FXTimeArrayEvaluate(t.m_width, age);
    m_colour = FXTimeArrayEvaluate(t.m_colour, age);
    m_arc = FXTimeArrayEvaluate(t.m_arc, age);
    m_offset = FXTimeArrayEvaluate(t.m_offset, age);
    m_lengthFactor *= 1.0f + m_lengthJitter;
    m_width *= 1.0f + m_widthJitter;
    // The radius is the diagonal of the length and the half width, and factors below 1 do not
    // shrink it. Length 3, factor 0.5, scale 2 and width 4 give sqrt(3 * 3 + 4 * 4) = 5.
    const float l = m_length * std::max(1.0f, m_lengthFactor);
    const float w = m_scale * 0.5f * std::max(1.0f, m_width);
    const float r = std::sqrt(l * l + w * w);
    SetCullRadius(r);
    SetRadius1(r);
    return false;
}

void Obj::Render(float)
{
    // Until an Update has advanced the time, the sampled members still hold their defaults and are
    // not worth drawing.
    if (m_time == 0.0f || !m_visible)
        return;
    Renderer* renderer = static_cast<Type*>(m_type)->GetRenderer();
    dbAssert(renderer != 0);
    if (!renderer)
        return;
    const Type& t = T();
    Shape shape;
    shape.axis = t.m_worldAlignAxis;
    // An axis too short to normalise is left as it is; DrawBeam sees the tiny length and uses the
    // object's own Y axis.
    if (shape.axis.Length() > 1e-6f)
        shape.axis.Normalize();
    shape.colour = m_colour.value;
    shape.width = m_width;
    shape.lengthFactor = m_lengthFactor;
    // The sampled noise is a fraction of the beam's length: noise 0.1 on a beam of length 20 at
    // factor 0.5 displaces by up to 1 unit.
    shape.noise = m_noise * m_lengthFactor * m_length;
    shape.segments = m_segments;
    shape.uOffset = m_uOffset;
    shape.uRepeat = m_uRepeat;
    shape.arc = m_arc;
    shape.offset = m_offset;
    u32 timeBits;
    memcpy(&timeBits, &m_time, sizeof timeBits);
    // Mixing the time's bits with the object's address gives two beams of equal age different
    // jitter, while drawing the same beam again at the same time repeats its shape.
    shape.seed = timeBits ^ u32(reinterpret_cast<std::uintptr_t>(this));
    renderer->DrawBeam(*this, shape);
}

// Renderer ---------------------------------------------------------------------------------------

Renderer::Renderer(Type* type) : m_type(type)
{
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
    // The camera position is read once per pass and decides which way the bands face. Vertices
    // still waiting at this point are dropped, not drawn.
    m_cameraPosition = FXRibbon::ReadView().position;
    m_waiting = 0;
}

void Renderer::EndFrame()
{
    Stats().EndFrame();
}

void Renderer::FlushVertexBuffer()
{
    PROFILE_SCOPE("FXBeam::Renderer::FlushVertexBuffer");
    // Without a shader the waiting vertices are discarded, because the count is reset either way.
    // The Z write state is put back afterwards so that later drawing is not affected.
    if (m_waiting > 0 && m_shader)
    {
        const bool zwrite = sp::Interface::GetZWrite();
        sp::Interface::SetZWrite(m_type->m_useDepthTest);
        sp::Interface::BeginSimple();
        sp::Interface::RenderSimple(m_shader, 4, Buffer(), m_waiting);
        sp::Interface::EndSimple();
        sp::Interface::SetZWrite(zwrite);
    }
    m_waiting = 0;
}

void Renderer::DrawBeam(const FXManager::Object& object, const Shape& shape)
{
    dbAssert(1.0f <= shape.segments && shape.segments <= 15.0f);
    if (object.GetScale() == 0.0f || object.GetLength() == 0.0f)
        return;
    // A count past what the buffer is sized for draws what fits, reported once per type.
    const float wanted = shape.segments >= 1.0f ? std::floor(shape.segments) : 1.0f;
    // The limit is tested on the float before the conversion, since converting a float outside the
    // range of u32 is undefined. A fraction is cut, so 3.7 segments draw as 3.
    u32 n = wanted > float(k_MaxSegments) ? k_MaxSegments : u32(wanted);
    if (wanted > float(k_MaxSegments) && !m_reportedSegments)
    {
        dbChannelf('ART', "FX -- Beam '%s' asks for %g segments; %u are drawn", m_type->GetName(),
                   double(wanted), k_MaxSegments);
        m_reportedSegments = true;
    }
    const float beamLength = object.GetLength() * shape.lengthFactor;
    const Math::Matrix43f& m = object.GetTransform();
    Math::Vector3f s = shape.offset;
    s *= m;
    Math::Vector3f view = s - m_cameraPosition;
    const float distance2 = view.LengthSquared();
    if (distance2 > 0.0f)
        view.Normalize();
    const Math::Vector3f a = shape.axis.LengthSquared() >= 1e-6f ? shape.axis : m.row[1];
    const Math::Vector3f e = s + a * beamLength;
    // The cross product is at right angles to both the beam and the line of sight, which turns the
    // band to the camera. It is zero when the two are parallel or the camera sits on the start
    // point; the band then has no width.
    Math::Vector3f side = Math::Cross(a, view);
    if (side.LengthSquared() > 0.0f)
        side.Normalize();
    side *= shape.width * object.GetScale() * 0.5f;
    if (distance2 > 1000000.0f)
    {
        // Past 1000 units segments are shed in proportion to the extra distance, down to one: 10
        // segments become 5 at 1500 units and 1 from 2000 on.
        const u32 drop = u32(float(n) * (std::sqrt(distance2) - 1000.0f) / 1000.0f);
        n = drop >= n ? 1u : std::max(1u, n - drop);
    }
    Stats().Count(1, 2 * n);
    // Seeding once per call makes the jitter repeatable. The ghosts below go on with the same
    // sequence, so with noise their shapes differ from the main beam's.
    m_random.Seed(shape.seed);
    // WriteBeam does not check for room itself. It writes at most 2 * n + 4 vertices, which this
    // test covers.
    if (m_waiting + 2 * n + 6 > k_BufferVertices)
        FlushVertexBuffer();
    m_waiting += WriteBeam(n, s, e, side, shape);

    // Under a weather emitter the beam is drawn once more at every ghost offset of its type.
    FXManager* manager = FXManager::Instance();
    const FXManager::Object* parent = manager ? manager->GetObject(object.GetParent()) : nullptr;
    // The style check is what makes the downcast to the weather type below valid.
    if (!parent || parent->GetType()->GetStyle() != FXManager::STYLE_WEATHER)
        return;
    const auto* type = static_cast<const FXWeather::Type*>(parent->GetType());
    dbAssert(type->m_ghostsParticle == static_cast<int>(type->m_ghostParticles.size()));
    for (const Math::Vector3f& g : type->m_ghostParticles)
    {
        // The ghost offset is added before the transform, so it turns and scales with the object.
        // The side vector of the main beam is reused.
        Math::Vector3f ghost = shape.offset + g;
        ghost *= m;
        if (m_waiting + 2 * n + 6 > k_BufferVertices)
            FlushVertexBuffer();
        m_waiting += WriteBeam(n, ghost, ghost + a * beamLength, side, shape);
    }
}

u32 Renderer::WriteBeam(u32 n, const Math::Vector3f& s, const Math::Vector3f& e, const Math::Vector3f& side,
                        const Shape& shape)
{
    sp::SimpleVertex* out = Buffer() + m_waiting;
    // A beam that follows another in the strip starts with a copy of its first vertex, and the one
    // before ended with a copy of its last. The triangles between them have no area, so the beams
    // do not appear joined.
    const bool bridge = m_waiting > 0;
    sp::SimpleVertex* pairs = out + (bridge ? 1 : 0);
    SetPair(pairs, s, -shape.uOffset, side, shape.colour);
    SetPair(pairs + 2 * n, e, shape.uRepeat - shape.uOffset, side, shape.colour);
    Subdivide(pairs, 0, n, s, e, shape.noise, 0.5f, 0.5f, side, shape);
    if (bridge)
        out[0] = pairs[0];
    // The closing repeat also keeps the winding. A first beam of one segment writes 5 vertices and
    // the next one 6, so after the bridge vertex the pairs start at an even index each time.
    pairs[2 * n + 2] = pairs[2 * n + 1];
    return 2 * n + 3 + (bridge ? 1u : 0u);
}

void Renderer::Subdivide(sp::SimpleVertex* pairs, u32 lo, u32 hi, const Math::Vector3f& first,
                         const Math::Vector3f& last, float amplitude, float t, float dt,
                         const Math::Vector3f& side, const Shape& shape)
{
    if (hi - lo < 2)
        return;
    // Pairs lo and hi are already known, and this fills the one between before handling each half.
    // For n = 3 the joints lie at 0, 0.5, 0.75 and 1 of the length, not evenly spaced; t follows
    // the same halving, so the texture still matches the position.
    const u32 mid = lo + (hi - lo) / 2;
    Math::Vector3f m = (first + last) * 0.5f;
    if (amplitude != 0.0f)
    {
        m.x += (2.0f * Random::GetUnitFloat(m_random) - 1.0f) * amplitude;
        m.y += (2.0f * Random::GetUnitFloat(m_random) - 1.0f) * amplitude;
        m.z += (2.0f * Random::GetUnitFloat(m_random) - 1.0f) * amplitude;
    }
    const float bend = 2.0f * t - 1.0f;
    // The arc's weight is 1 at t = 0.5, 0.75 at t = 0.25 or 0.75, and would be 0 at the two ends,
    // which are not moved.
    m = m + shape.arc * (1.0f - bend * bend);
    SetPair(pairs + 2 * mid, m, shape.uRepeat * t - shape.uOffset, side, shape.colour);
    // The displaced joint becomes an end point of both halves. Halving the amplitude at each level
    // keeps the small kinks smaller than the large ones.
    Subdivide(pairs, lo, mid, first, m, amplitude * 0.5f, t - dt / 2.0f, dt / 2.0f, side, shape);
    Subdivide(pairs, mid, hi, m, last, amplitude * 0.5f, t + dt / 2.0f, dt / 2.0f, side, shape);
}
} // namespace FXBeam
