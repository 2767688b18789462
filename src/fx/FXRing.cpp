/*
 * Ages ring effects and draws each as a textured square or a mesh. Update moves a ring's time on
 * and evaluates its curves, Render fades the colour, and the type's one renderer turns that into a
 * placement. Squares that need no sorting go straight into a vertex buffer shared by all ring
 * types; sorted squares and meshes wait in a list until the pass ends. Begin must therefore come
 * before the first Draw and End after the last, with no other ring type's pass in between.
 */
#include "fx/FXRing.h"

#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXLoad.h"
#include "fx/FXMemory.h"
#include "fx/FXSpray.h"
#include "fx/FXUtil.h"
#include "fx/FXWeather.h"
#include "math/Camera.h"
#include "math/Matrix4f.h"
#include "model/BoundVolume.h"
#include "model/Texture.h"
#include "renderer/Interface.h"
#include "renderer/Object.h"
#include "renderer/Shader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace FXRing
{
FX_OBJECT_FITS(Obj);

namespace
{
constexpr float k_DegreesToRadians = 6.2831855f / 360.0f;

// Shared by every ring type: only one type draws at a time, between its BeginRender and EndRender.
sp::SimpleVertex* Squares()
{
    // Texture coordinates are written once, on first use, in a pattern that repeats every six
    // vertices. WriteSquare fills in only position and diffuse, so each square must start at a
    // multiple of six and keep the same corner order.
    static sp::SimpleVertex* s_buffer = []
    {
        static sp::SimpleVertex buffer[Renderer::k_BufferVertices];
        const float uv[6][2] = {{0, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 0}};
        for (u32 i = 0; i < Renderer::k_BufferVertices; ++i)
        {
            buffer[i].u = uv[i % 6][0];
            buffer[i].v = uv[i % 6][1];
        }
        return buffer;
    }();
    return s_buffer;
}

std::vector<std::pair<u32, float>>& SortScratch()
{
    // Kept between passes so that sorting can reuse its storage; the user clears it first.
    static std::vector<std::pair<u32, float>> s_scratch;
    return s_scratch;
}

float FogWord(const sp::Fog& fog, u32 index)
{
    float f;
    // Copies the bits, since the word holds a float's pattern and a numeric conversion would give
    // another value.
    memcpy(&f, &fog.words[index], sizeof f);
    return f;
}

// Multiplies one byte of a packed colour by f, truncates it and leaves the other three alone. f is
// expected in 0 to 1: a byte of 200 at 0.5 becomes 100, but at 1.5 it would be 300, which the mask
// wraps to 44.
u32 ScaleByte(u32 colour, u32 shift, float f)
{
    const u32 byte = (colour >> shift) & 0xFFu;
    return (colour & ~(0xFFu << shift)) | ((u32(float(byte) * f) & 0xFFu) << shift);
}

// The weather emitter a ring hangs under, or null.
FXWeather::Type* WeatherParent(const FXManager::Object& object)
{
    FXManager* manager = FXManager::Instance();
    FXManager::Object* parent = manager ? manager->GetObject(object.GetParent()) : nullptr;
    if (!parent || parent->GetType()->GetStyle() != FXManager::STYLE_WEATHER)
        return nullptr;
    return static_cast<FXWeather::Type*>(parent->GetType());
}
} // namespace

// Type -------------------------------------------------------------------------------------------

Type::~Type() = default;

// The death spawn starts when the ring ends, so its time is added; the birth spawn runs beside the
// ring, so it only competes. A duration of 2 with a death spawn of 3 and a birth spawn of 4 gives
// 5.
float Type::GetDuration() const
{
    if (m_loop)
        return FLT_MAX;
    float d = m_duration;
    if (m_deathSpawn)
        d = std::max(d, m_duration + m_deathSpawn->GetDuration());
    if (m_birthSpawn)
        d = std::max(d, m_birthSpawn->GetDuration());
    return d;
}

void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    // The object is built in storage the caller supplies; null storage builds nothing.
    if (memory)
        new (memory) Obj(this, self, parent, flags);
}

// AddRef calls this for each new reference, so it must bear repeating: the base builds a renderer
// only when there is none. The spawns are prepared along with the ring so that they are ready when
// it creates them.
void Type::Precache(const char* context)
{
    if (!IsPrecacheWanted())
        return;
    FXRenderedType::Precache(context);
    if (m_deathSpawn)
        m_deathSpawn->Precache(context);
    if (m_birthSpawn)
        m_birthSpawn->Precache(context);
}

void Type::ReleasePrecache()
{
    if (m_birthSpawn)
        m_birthSpawn->ReleasePrecache();
    if (m_deathSpawn)
        m_deathSpawn->ReleasePrecache();
    // The base drops the renderer only at a reference count of zero, so a call while rings still
    // hold references leaves it in place.
    FXRenderedType::ReleasePrecache();
}

// Replaces the base's plain Flush, because mesh drawing needs the camera and the pass arguments.
void Type::EndRender(const Camera* camera, int a, float b, float c)
{
    if (Renderer* r = GetRenderer())
        r->End(camera, a, b, c);
}

void Type::GetSubTypes(FXManager::SubTypeList& out)
{
    out.clear();
    // Both slots are listed even when their spawn is null.
    out.emplace_back(FXSubFXRecord(*this, "BirthSpawn_Fx"), m_birthSpawn.get());
    out.emplace_back(FXSubFXRecord(*this, "Spawn_Fx"), m_deathSpawn.get());
}

void Type::RegisterProperties()
{
    // A descriptor points at its field and asserts on construction that the current value passes
    // its check, so the fields must already hold valid defaults, time arrays with keys from 0 to 1
    // included.
    FXProperties& p = m_properties;
    m_sortOrder = 0;
    p.Add(FXMakeProp("Radius", "", &m_radius, 0.0f, 10000.0f));
    p.Add(FXMakeProp("Offset", "", &m_offset));
    p.Add(FXMakeProp("SpinX", "Spin around X axis in Degrees", &m_spin[0], -360.0f, 360.0f));
    p.Add(FXMakeProp("SpinY", "Spin around Y axis in Degrees", &m_spin[1], -360.0f, 360.0f));
    p.Add(FXMakeProp("SpinZ", "Spin around Z axis in Degrees (for billboards this is the only spin used)",
                     &m_spin[2], -360.0f, 360.0f));
    p.Add(FXMakeProp("Colour", "", &m_colour));
    p.Add(FXMakeProp("RadiusEpsilon", "Radius random modifier (0.0-1.0)", &m_radiusEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("RateEpsilon", "Rate random modifier (0.0-1.0)", &m_rateEpsilon, 0.0f, 1.0f));
    p.Add(FXMakeProp("SpinEpsilonX", "Spin random modifier in X (0.0-1.0)", &m_spinEpsilon[0], 0.0f, 1.0f));
    p.Add(FXMakeProp("SpinEpsilonY", "Spin random modifier in Y (0.0-1.0)", &m_spinEpsilon[1], 0.0f, 1.0f));
    p.Add(FXMakeProp("SpinEpsilonZ", "Spin random modifier in Z (0.0-1.0)", &m_spinEpsilon[2], 0.0f, 1.0f));
    p.Add(FXMakeProp("SpinRandom", "Spin random direction", &m_spinRandom));
    // The lower bound keeps Update's division by the duration away from zero.
    p.Add(FXMakeProp("Duration", "", &m_duration, 0.1f, 30.0f));
    p.Add(FXMakeProp("UseMesh", "Set to true to use a mesh instead of a texture", &m_useMesh));
    p.Add(FXMakeProp("UseDepthTest", "Set to true to allow depth sorting of mesh", &m_useDepthTest));
    p.Add(FXMakeProp("UseDepthSort", "Depth Sort the particles of this type", &m_useDepthSort));
    p.Add(FXMakeProp("Loop", "", &m_loop));
    p.Add(FXMakeProp("Billboard", "", &m_billboard));
    p.Add(FXMakeProp("SelfIlluminated", "", &m_selfIlluminated));
    p.Add(FXMakeProp("Blending", "0: None, 1: Alpha, 2: Additive, 3: Multiply", &m_blending, 0, 3));
    p.Add(FXMakeProp("Texture", "Name of texture", &m_texture));
    p.Add(FXMakeProp("Mesh", "Name of mesh", &m_mesh));
    p.Add(new FXPropSubFX("Spawn_Fx", "Name of fx that will be spawned when this one dies", this,
                          m_deathSpawn));
    p.Add(new FXPropSubFX("BirthSpawn_Fx",
                          "Name of fx that will be spawned when this one is created, attached to it", this,
                          m_birthSpawn));
    p.Add(FXMakeProp("SortOrder", "If not zero this value will be used to determine rendering order",
                     &m_sortOrder));
    p.Add(FXMakeProp("DepthOffset",
                     "For billboards this will adjust the depth of the ring, in the viewing direction",
                     &m_depthOffset));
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
    // The random factors are drawn once and kept, so a ring differs from its siblings but stays
    // consistent through its life. An epsilon of 0 gives a factor of exactly 1.
    m_radiusFactor = 1.0f + FXRandomUnit() * type->m_radiusEpsilon;
    m_rateFactor = 1.0f + FXRandomUnit() * type->m_rateEpsilon;
    for (u32 k = 0; k < 3; ++k)
        m_spinFactor[k] = 1.0f + FXRandomUnit() * type->m_spinEpsilon[k];
    if (type->m_spinRandom)
        for (float& f : m_spinFactor)
            if (FXRandomUnit() > 0.5f)
                f = -f;
    // Only an axis whose first spin key is not zero gets a random starting angle. A ring without
    // spin, or one whose spin starts from zero, keeps its initial orientation.
    for (u32 k = 0; k < 3; ++k)
        if (!type->m_spin[k].empty() && type->m_spin[k][0].second != 0.0f)
            m_angles[k] = FXRandomUnit() * 360.0f * k_DegreesToRadians;
}

bool Obj::QueryPoint(Math::Vector3f* out)
{
    if (out)
        *out = m_offset;
    return true;
}

void Obj::Spawn(FXManager::Type* type, bool birth, float startTime)
{
    FXManager* manager = FXManager::Instance();
    if (!type || !manager)
        return;
    // The birth spawn follows the ring through a primed copy of the local motion model; the
    // manager's prototype is left as it was.
    scoped_ptr<FXManager::Dynamics> work;
    if (birth)
        if (FXManager::Dynamics* local = manager->GetDynamics(6))
        {
            work.reset(local->Clone());
            work->SetVelocity(Math::Vector3f(0.0f, 0.0f, 0.0f));
            work->SetPosition(m_transform.GetTranslation());
            work->SetDrag(1.0f);
        }
    FXHandle child;
    manager->CreateChild(child, type, work.get(), m_self, startTime);
    if (child == FXManager::InvalidHandle)
        return;
    // The child takes over the ring's present placement, size and visibility, so that it starts
    // where the ring is.
    manager->SetTransform(child, m_transform);
    manager->SetLength(child, m_length);
    manager->SetScale(child, m_scale);
    manager->SetVisible(child, m_visible);
}

// Returns true when the ring is over. A stopped ring that does not loop still plays to its
// duration; a looping one has no end of its own, so stopping ends it at once.
bool Obj::Update(float dt)
{
    PROFILE_SCOPE("FXRing::Obj::Update");
    Type& t = *static_cast<Type*>(m_type);
    if (m_killed || (m_stopped && t.m_loop))
        return true;
    // Once per life: a looping ring's time may wrap to exactly 0 again.
    if (!m_born)
    {
        m_born = true;
        Spawn(t.m_birthSpawn.get(), true, 0.0f);
        if (dt <= 0.0f)
            m_time = 1e-5f;
    }
    const float step = m_rateFactor * dt;
    m_time += step;
    if (m_time >= t.m_duration)
    {
        if (!t.m_loop)
        {
            // Reached only by running out the duration: a killed ring, or a stopped looping one,
            // returned earlier and leaves no death spawn.
            Spawn(t.m_deathSpawn.get(), false, dt);
            return true;
        }
        m_time = FXLoopTime(m_time, t.m_duration);
    }
    // Curves are keyed from 0 to 1, so age is the fraction of the duration passed: a time of 1.5
    // in a duration of 6 gives 0.25.
    const float age = std::min(m_time / t.m_duration, 1.0f);
    // A spin key counts for ten degrees per unit of time, so 36 is a full turn per unit. step
    // already holds the rate factor, so a faster ring also spins faster.
    for (u32 k = 0; k < 3; ++k)
        m_angles[k] +=
            FXTimeArrayEvaluate(t.m_spin[k], age) * 10.0f * k_DegreesToRadians * step * m_spinFactor[k];
    m_colour = FXTimeArrayEvaluate(t.m_colour, age);
    m_offset = FXTimeArrayEvaluate(t.m_offset, age);
    m_radius = FXTimeArrayEvaluate(t.m_radius, age) * m_radiusFactor;

    Renderer* renderer = t.GetRenderer();
    dbAssert(renderer != 0);
    const float r0 = m_radius * m_scale * (renderer ? renderer->GetSize() : 1.0f);
    // The reach from the ring's origin is its scaled offset plus its own radius: offset (3, 0, 4),
    // length 2 and r0 = 1 give 11. Billboards count r0 alone.
    float c = t.m_billboard ? 0.0f : (m_offset * m_length).Length() + r0;
    SetRadius1(std::max(c, r0));
    // Draw repeats a weather ring at every ghost offset, which may be far from its own place, so
    // culling gets a huge radius. Radius1 was set before this and keeps the real reach.
    if (WeatherParent(*this))
        c = 1e6f;
    SetCullRadius(std::max(c, r0));
    return false;
}

void Obj::Render(float f)
{
    if (!m_visible)
        return;
    const Type& t = T();
    u32 c = m_colour.value;
    // The fade goes where the blend mode uses it: alpha blending scales alpha, additive scales
    // red, green and blue. At f = 0.5, 0x80FF8040 becomes 0x40FF8040 or 0x807F4020. The other
    // modes ignore f.
    if (t.m_blending == 1)
        c = ScaleByte(c, 24, f);
    else if (t.m_blending == 2)
        c = ScaleByte(ScaleByte(ScaleByte(c, 0, f), 8, f), 16, f);
    Renderer* renderer = t.GetRenderer();
    dbAssert(renderer != 0);
    if (renderer)
        renderer->Draw(*this, MathPrim::Colour(c), m_radius, m_angles, m_offset);
}

// Renderer ---------------------------------------------------------------------------------------

Renderer::Renderer(Type* type) : m_type(type), m_depthSort(type->m_useDepthSort)
{
    if (type->m_useMesh)
        FXLoadGeometry(type->m_mesh, m_mesh);
    else
        FXLoadTexture(type->m_texture, type->m_blending, false, m_texture, m_shader);
    // The size is the length of the box's scale vector, so (3, 4, 12) gives 13, and Update
    // multiplies the ring's radius by it for culling. Without a loaded mesh m_size keeps its
    // initial value.
    if (m_mesh.IsValid())
        if (const ra::MeshGroup* group = m_mesh.Get()->GetMeshGroup())
            m_size = group->GetBoundVolume().GetOBB().GetScale().Length();
}

Renderer::~Renderer()
{
    FXRibbon::ReleaseShader(m_shader);
}

void Renderer::Begin()
{
    Math::Matrix4f v = Math::Matrix4f::Identity();
    sp::Interface::GetMatrix(1, v);
    auto column = [&v](u32 j) { return Math::Vector3f(v.row[0][j], v.row[1][j], v.row[2][j]); };
    // The view matrix's columns are the camera's axes in world space. A square spans its x and z
    // rows, so these get the camera's up and right axes, and the square's normal, y, lies along
    // the viewing axis.
    m_billboard =
        Math::Matrix43f::FromRows(column(1), column(2), column(0), Math::Vector3f(0.0f, 0.0f, 0.0f));
    // Starts the pass empty, dropping whatever an unfinished one left, and reads fog and camera
    // once so that every square of the pass uses the same view.
    m_deferred.clear();
    m_waiting = 0;
    m_fog = sp::Interface::GetFog();
    const FXRibbon::View view = FXRibbon::ReadView();
    m_cameraPosition = view.position;
    m_viewDirection = view.direction;
}

void Renderer::Draw(const FXManager::Object& object, MathPrim::Colour colour, float radius,
                    const Math::Vector3f& angles, const Math::Vector3f& offset)
{
    const Type& t = *m_type;
    const float s = object.GetScale() * radius;
    if (s <= 0.0f)
        return;
    const Math::Matrix43f& transform = object.GetTransform();
    Math::Vector3f p = offset * object.GetLength();
    p *= transform;
    Math::Matrix43f o =
        s != 1.0f ? Math::Matrix43f::MakeScale(Math::Vector3f(s, s, s)) : Math::Matrix43f::Identity();
    if (t.m_billboard)
    {
        // The square lies in its local x-z plane, so turning it within that plane is a rotation
        // about y, although the angle is the one for z.
        if (angles.z != 0.0f)
            o.RotateY(angles.z);
        o = o * m_billboard;
    }
    else
    {
        bool local = false;
        FXManager* manager = FXManager::Instance();
        if (const FXManager::Object* parent = manager ? manager->GetObject(object.GetParent()) : nullptr)
            if (parent->GetType()->GetStyle() == FXManager::STYLE_SPRAY)
                local = static_cast<const FXSpray::Type*>(parent->GetType())->m_dynamics == 6;
        for (u32 k = 0; k < 3; ++k)
        {
            if (angles[k] == 0.0f)
                continue;
            const Math::Matrix43f r = k == 0   ? Math::Matrix43f::MakeRotationX(angles[k])
                                      : k == 1 ? Math::Matrix43f::MakeRotationY(angles[k])
                                               : Math::Matrix43f::MakeRotationZ(angles[k]);
            // With row vectors, o * r turns after the earlier axes and r * o before them. The
            // order is thus X, Y, Z normally and Z, Y, X under such a spray, which matters once
            // two angles are not zero.
            o = local ? r * o : o * r;
        }
        if (!t.GetNoRotate())
            o = o * transform;
    }
    // p has already been through the full transform, so it replaces whatever the products left in
    // row 3. A ring with GetNoRotate still moves with its transform but does not turn with it.
    o.row[3] = p;
    Place(o, colour);
    if (FXWeather::Type* weather = WeatherParent(object))
    {
        dbAssert(weather->m_ghostsParticle == static_cast<int>(weather->m_ghostParticles.size()));
        for (const Math::Vector3f& g : weather->m_ghostParticles)
        {
            // Each ghost is measured from p, not from the previous ghost, and shares the ring's
            // turn and size. Two ghosts make three rings.
            o.row[3] = p + g;
            Place(o, colour);
        }
    }
}

void Renderer::Place(const Math::Matrix43f& placement, MathPrim::Colour colour)
{
    // Sorting needs the whole set and meshes need the camera that End receives, so both wait;
    // other squares are written at once.
    if (!m_depthSort && !m_type->m_useMesh)
        WriteSquare(placement, colour);
    else
        m_deferred.push_back({placement, colour});
}

void Renderer::WriteSquare(const Math::Matrix43f& o, MathPrim::Colour colour)
{
    // A full buffer is drawn before the next square, so every square is drawn whole.
    if (m_waiting + 6 > k_BufferVertices)
        FlushSquares();
    const Math::Vector3f c = o.row[3];
    const Math::Vector3f away = c - m_cameraPosition;
    const float distance = away.Length();
    // Slides the centre along the line from the camera: at distance 10, an offset of 2 puts it at
    // 12 and -2 at 8. A centre exactly at the camera has no direction and stays put.
    const Math::Vector3f at = distance > 0.0f ? c + away * (m_type->m_depthOffset / distance) : c;
    float fade = 1.0f;
    const float fogStart = FogWord(m_fog, 1), fogEnd = FogWord(m_fog, 2);
    // Fades alpha linearly from 1 at the fog's start to 0 at its end: with 10 and 50, a distance
    // of 20 gives 0.75. A start not below the end means no fade, which also avoids dividing by
    // zero.
    if (fogStart < fogEnd)
        fade = 1.0f -
               std::clamp(((m_cameraPosition - at).Length() - fogStart) / (fogEnd - fogStart), 0.0f, 1.0f);
    const u32 value = ScaleByte(colour.value, 24, fade);
    const Math::Vector3f x = o.row[0], z = o.row[2];
    // x and z are half edges, so the side is twice the ring's scaled radius. The order must match
    // the texture coordinates set up in Squares.
    const Math::Vector3f corners[6] = {at - x - z, at - x + z, at + x - z,
                                       at + x - z, at - x + z, at + x + z};
    sp::SimpleVertex* out = Squares() + m_waiting;
    for (u32 i = 0; i < 6; ++i)
    {
        out[i].position[0] = corners[i].x;
        out[i].position[1] = corners[i].y;
        out[i].position[2] = corners[i].z;
        out[i].diffuse = value;
    }
    m_waiting += 6;
}

void Renderer::FlushSquares()
{
    if (m_waiting > 0 && m_shader)
    {
        // WriteSquare can call this in the middle of a pass, before End has set any state, so the
        // state is set and restored here too.
        const bool zwrite = sp::Interface::GetZWrite();
        sp::Interface::SetZWrite(m_type->m_useDepthTest);
        const u32 cull = sp::Interface::GetCullMode();
        sp::Interface::SetCullMode(0);
        sp::Interface::BeginSimple();
        sp::Interface::RenderSimple(m_shader, 3, Squares(), m_waiting);
        sp::Interface::EndSimple();
        sp::Interface::SetZWrite(zwrite);
        sp::Interface::SetCullMode(cull);
    }
    // Reset even when there is no shader, so undrawn squares are dropped and the buffer has room
    // again.
    m_waiting = 0;
}

void Renderer::FlushEndOfPass()
{
    if (!m_shader)
        return;
    if (m_depthSort && !m_deferred.empty())
    {
        auto& order = SortScratch();
        order.clear();
        for (u32 i = 0; i < m_deferred.size(); ++i)
            order.emplace_back(i,
                               Math::Dot(m_deferred[i].placement.row[3] - m_cameraPosition, m_viewDirection));
        // Farthest first, so nearer squares blend over those behind. The stable sort keeps draw
        // order at equal depth: depths 4, 9, 4 give entries 1, 0, 2.
        std::stable_sort(order.begin(), order.end(),
                         [](const std::pair<u32, float>& a, const std::pair<u32, float>& b)
                         { return a.second > b.second; });
        for (const auto& entry : order)
            WriteSquare(m_deferred[entry.first].placement, m_deferred[entry.first].colour);
    }
    if (m_waiting > 0)
        FlushSquares();
}

void Renderer::End(const Camera* camera, int a, float b, float c)
{
    if (m_deferred.empty() && m_waiting == 0)
        return;
    const Type& t = *m_type;
    const bool zwrite = sp::Interface::GetZWrite();
    sp::Interface::SetZWrite(t.m_useDepthTest);
    const u32 cull = sp::Interface::GetCullMode();
    if (t.m_useMesh)
    {
        u32 mask = 0;
        float ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (t.m_selfIlluminated)
        {
            mask = sp::Interface::GetLightMask();
            sp::Interface::SetLightMask(0);
            const float(&current)[4] = sp::Interface::GetAmbientColour();
            // The ambient colour is returned by reference, so its values are copied out before
            // white is set; otherwise the restore below could read back white.
            std::copy(current, current + 4, ambient);
            const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            sp::Interface::SetAmbientColour(white);
        }
        DrawMeshes(camera, a, b, c);
        if (t.m_selfIlluminated)
        {
            sp::Interface::SetLightMask(mask);
            sp::Interface::SetAmbientColour(ambient);
        }
    }
    else
    {
        sp::Interface::SetCullMode(0);
        FlushEndOfPass();
    }
    sp::Interface::SetZWrite(zwrite);
    sp::Interface::SetCullMode(cull);
    m_deferred.clear();
}

void Renderer::DrawMeshes(const Camera* camera, int /*a*/, float b, float c)
{
    // A mesh that did not load leaves the reference empty: nothing is drawn.
    const RenderModel* model = m_mesh.IsValid() ? m_mesh.Get() : nullptr;
    if (!model)
        return;
    const Math::Matrix43f* view = camera ? &camera->GetViewMatrix() : nullptr;
    for (const Entry& e : m_deferred)
    {
        const Math::Matrix4f m(Math::Matrix3f(e.placement.row[0], e.placement.row[1], e.placement.row[2]),
                               e.placement.row[3]);
        // Each placement is applied to a pushed copy of the matrix; without the pop, the next mesh
        // would be placed relative to this one.
        sp::Interface::PushMatrix(1);
        sp::Interface::MultMatrix(1, m);
        bool on = true, off = false;
        sp::Interface::Notify(13, reinterpret_cast<std::uintptr_t>(&on));
        model->Display(model->GetRefPose(), 1, view, nullptr, b, c, false);
        sp::Interface::Notify(13, reinterpret_cast<std::uintptr_t>(&off));
        sp::Interface::PopMatrix(1);
    }
}
} // namespace FXRing
