/*
 * Drives one point light of the light manager from an effect's age. The constructor adds a black
 * light and keeps its id, Update evaluates the type's time arrays at the current age and sends the
 * results through that id, and the destructor removes the light. The manager is fetched afresh for
 * each use and may be absent, so its pointer is tested before the light is touched.
 */
#include "fx/FXLight.h"

#include "anim/LightManager.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXMemory.h"
#include "fx/FXUtil.h"

#include <new>
#include <string>

namespace FXLight
{
FX_OBJECT_FITS(Obj);

Type::Type(const char* name, FXManager::Type* parent) : FXManager::Type(name, parent) {}

// Builds the object in the block the caller supplies and allocates nothing, so that block must be
// large enough and aligned for Obj.
void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) Obj(this, self, parent, flags);
}

void Type::RegisterProperties()
{
    // Each property is given the address of a member of this type, the same fields that Update
    // reads.
    m_properties.Add(FXMakeProp("Radius", "", &m_radius, 0.0f, 10000.0f));
    m_properties.Add(
        FXMakeProp("Attenuation", "0.0-Infinity. Start with 0.1", &m_attenuation, 0.0f, 10000.0f));
    m_properties.Add(FXMakeProp("Colour", "", &m_colour));
    m_properties.Add(FXMakeProp("Offset", "", &m_offset));
    m_properties.Add(FXMakeProp("Loop", "", &m_loop));
    m_properties.Add(FXMakeProp("Duration", "", &m_duration, 0.1f, 30.0f));
    FXManager::Type::RegisterProperties();
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

namespace
{
Math::Vector3f Placed(const Math::Vector3f& offset, const Math::Matrix43f& m)
{
    // Works on a copy because *= overwrites its left side, and m_offset has to stay untransformed.
    Math::Vector3f p = offset;
    p *= m;
    return p;
}
} // namespace

// Without a light manager (a tool, a server) the effect still runs its course and lights nothing.
Obj::Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags), m_lightID(ra::LightManager::INVALID_LIGHT)
{
    ra::LightManager* lights = ra::LightManager::i();
    if (!lights)
        return;
    sp::Light light;
    light.type = sp::LT_Point;
    // The light stays black until the first Update sends the colour for the effect's real age.
    for (int i = 0; i < 3; ++i)
        light.colour[i] = light.secondColour[i] = 0.0f;
    light.colour[3] = light.secondColour[3] = 1.0f;
    light.position = Math::Vector3f(0, 0, 0);
    light.direction = Math::Vector3f(0, 0, 0);
    light.range = 1.0f;
    light.attenuation[0] = 0.0f;
    light.attenuation[1] = 0.1f;
    light.attenuation[2] = 0.0f;
    m_lightID = lights->AddLight(light, "FXLight");
    lights->SetSurfaceLight(m_lightID, true);
    lights->SetLightColour(m_lightID, 0.0f, 0.0f, 0.0f, 1.0f);
    lights->SetLightColour2(m_lightID, 0.0f, 0.0f, 0.0f, 1.0f);
    lights->SetLightAttenuation(m_lightID, 0.1f);
    lights->SetLightPosition(m_lightID, Placed(m_offset, m_transform));
    lights->SetLightRange(m_lightID, 1.0f);
}

Obj::~Obj()
{
    if (m_lightID != ra::LightManager::INVALID_LIGHT)
    {
        if (ra::LightManager* lights = ra::LightManager::i())
            lights->RemoveLight(m_lightID);
        m_lightID = ra::LightManager::INVALID_LIGHT;
    }
}

void Obj::SetVisible(bool v)
{
    FXManager::Object::SetVisible(v);
    ra::LightManager* lights = ra::LightManager::i();
    // The light is switched and not removed, so its id stays usable when the effect is shown
    // again.
    if (lights && m_lightID != ra::LightManager::INVALID_LIGHT)
        lights->SetLightEnabled(m_lightID, v);
}

bool Obj::Update(float elapsed)
{
    PROFILE_SCOPE("FXLight::Obj::Update");
    dbAssert(elapsed >= 0.0f);
    const Type& t = T();
    // A looping light has no end of its own, so a stop ends it at once. A light that doesn't loop
    // runs out its duration even when stopped.
    if (m_stopped && t.m_loop)
        return true;
    if (m_killed)
        return true;
    m_time += elapsed;
    if (t.m_loop && t.m_duration <= m_time)
    {
        if (m_stopped)
            return true;
        m_time = FXLoopTime(m_time, t.m_duration);
    }
    // Past this test the duration is greater than m_time, so the division below can't be by zero.
    // For example, 1.25 s into a 5 s effect gives age 0.25.
    if (t.m_duration <= m_time)
        return true;
    float age = m_time / t.m_duration;
    if (age > 1.0f)
        age = 1.0f;
    m_colour = FXTimeArrayEvaluate(t.m_colour, age);
    m_offset = FXTimeArrayEvaluate(t.m_offset, age);
    m_radius = FXTimeArrayEvaluate(t.m_radius, age);
    m_attenuation = FXTimeArrayEvaluate(t.m_attenuation, age);
    m_radius *= m_scale;
    // The scale is already applied here: a radius of 1 on an effect scaled to 0.05 gives 0.05 and
    // is reported, once per object.
    if (m_radius < 0.1f && !m_warned)
    {
        std::string chain;
        // Lists the type first and its ancestors after it, as in ">glow>blast" for a glow inside a
        // blast.
        for (const FXManager::Type* p = m_type; p; p = p->GetParent())
            chain += std::string(">") + p->GetName();
        dbChannelf('ART', "FX Light with radius or scale of 0: %s", chain.c_str());
        m_warned = true;
    }
    ra::LightManager* lights = ra::LightManager::i();
    if (lights && m_lightID != ra::LightManager::INVALID_LIGHT)
    {
        lights->SetLightPosition(m_lightID, Placed(m_offset, m_transform));
        // Colour bytes are sent as fractions of 255, so 51 becomes 0.2.
        lights->SetLightColour(m_lightID, m_colour.R() / 255.0f, m_colour.G() / 255.0f, m_colour.B() / 255.0f,
                               m_colour.A() / 255.0f);
        lights->SetLightRange(m_lightID, m_radius);
        lights->SetLightAttenuation(m_lightID, m_attenuation);
        lights->SetLightPriority(m_lightID, m_radius + 1.0f);
    }
    SetRadius1(m_radius * m_scale);
    SetCullRadius(m_radius * m_scale);
    return false;
}
} // namespace FXLight
