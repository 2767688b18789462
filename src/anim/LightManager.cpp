/*
 * Owns the lights and the receivers they shine on, both reached by handle, and picks the lights
 * for each receiver. The setters change the records at once, but visibility, receiver lists and
 * removals take effect in Update, which is meant to run before the lists are read. Update walks
 * m_LightOrder, sorted by priority, so the lists it fills are in priority order too. Activate then
 * loads one receiver's list into the renderer's light slots, and GetShadowLight picks a shadow
 * caster from it.
 */
#include "anim/LightManager.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "math/Intersection3D.h"
#include "renderer/Interface.h"

#include <algorithm>
#include <cstring>

namespace ra
{
MMPoolBase* LightManagerPool()
{
    // Built on the first call, so it does not depend on the order in which other files' statics
    // are initialised.
    static MemNamedPool s_pool("LightManagerMem", MemPool_Small, 32768);
    return s_pool;
}

LightManager* LightManager::s_instance = nullptr;

namespace
{
// Weights the channels by perceived brightness; the weights add up to 1, and alpha is ignored.
// Colour (1, 0.5, 0) gives 0.299 + 0.2935 = 0.5925.
f32 Luminance(const f32 colour[4])
{
    return 0.299f * colour[0] + 0.587f * colour[1] + 0.114f * colour[2];
}

// Higher priority first, then the lower handle, which is the light added earlier. Handles differ,
// so no two entries tie and std::sort, which is not stable, still gives the same order each time.
bool OrderBefore(const LightManager::OrderEntry& a, const LightManager::OrderEntry& b)
{
    if (a.priority != b.priority)
        return a.priority > b.priority;
    return a.handle < b.handle;
}

// A light record for the getters of a handle that is not registered (after their assertion).
const LightManager::LightInfo& NoLight()
{
    static const LightManager::LightInfo s_none;
    return s_none;
}
} // namespace

// A second call asserts and keeps the existing manager along with its light limit.
void LightManager::CreateInstance(u32 maxLightsPerReceiver)
{
    dbAssert(s_instance == NULL);
    if (s_instance)
        return;
    s_instance = new LightManager(maxLightsPerReceiver);
}

void LightManager::DestroyInstance()
{
    dbAssert(s_instance != NULL);
    // The destructor asserts that s_instance still points to this object, so the pointer is
    // cleared after the delete.
    delete s_instance;
    s_instance = nullptr;
}

LightManager::LightManager(u32 maxLights)
{
    // The static pointer is assigned once construction has finished, so it must still be null
    // here.
    dbAssert(s_instance == NULL);
    dbAssert(maxLights < 8);
    m_maxLightsPerReceiver = std::min(maxLights, MaxLightsLimit);
    m_SurfaceLights.reserve(32);
    m_Lights.reserve(2048);
    m_LightOrder.reserve(2048);
    m_Receivers.reserve(2048);
    m_deadLights.reserve(32);
    m_visibleLights.reserve(1024);
    m_candidates.reserve(1024);
    m_visibleReceivers.reserve(1024);
}

LightManager::~LightManager()
{
    dbAssert((s_instance != NULL) && (s_instance == this));
}

// Asserts on an unknown handle and returns null. The setters then do nothing and the getters fall
// back to a neutral value, so a stale handle does not crash a build without assertions.
LightManager::LightInfo* LightManager::FindLight(u32 handle)
{
    auto i = m_Lights.find(handle);
    dbAssert(i != m_Lights.end());
    return i != m_Lights.end() ? &i->second : nullptr;
}

const LightManager::LightInfo* LightManager::FindLight(u32 handle) const
{
    auto i = m_Lights.find(handle);
    dbAssert(i != m_Lights.end());
    return i != m_Lights.end() ? &i->second : nullptr;
}

LightManager::ReceiverInfo* LightManager::FindReceiver(u32 handle)
{
    auto i = m_Receivers.find(handle);
    dbAssert(i != m_Receivers.end());
    return i != m_Receivers.end() ? &i->second : nullptr;
}

const LightManager::ReceiverInfo* LightManager::FindReceiver(u32 handle) const
{
    auto i = m_Receivers.find(handle);
    dbAssert(i != m_Receivers.end());
    return i != m_Receivers.end() ? &i->second : nullptr;
}

// ---- Lights

u32 LightManager::AddLight(const sp::Light& light, const char* owner)
{
    PROFILE_SCOPE("ra::LightManager::AddLight");
    const u32 handle = m_nextLight++;
    LightInfo& info = m_Lights[handle];
    info.light = light;
    info.owner = owner ? owner : "";
    info.luminance = Luminance(light.colour);
    // The order entry carries its own copy of the priority, so sorting needs no lookup in
    // m_Lights. Inserting at the upper bound keeps the order sorted without a full sort; the new
    // handle is the highest so far, so the light lands behind others of equal priority.
    const OrderEntry entry{info.priority, handle};
    m_LightOrder.insert(std::upper_bound(m_LightOrder.begin(), m_LightOrder.end(), entry, OrderBefore),
                        entry);
    return handle;
}

// Replaces the whole renderer light but keeps owner, priority, life and age. The stored luminance
// is derived from the colour and must follow it.
void LightManager::SetLight(u32 handle, const sp::Light& light)
{
    if (LightInfo* info = FindLight(handle))
    {
        info->light = light;
        info->luminance = Luminance(light.colour);
    }
}

const sp::Light& LightManager::GetLight(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light : NoLight().light;
}

// Only marks the light: a life of -1 is not zero and lies below any age from zero up, so the next
// Update drops it. Until then the handle stays valid and receiver lists may still name it.
void LightManager::RemoveLight(u32 handle)
{
    if (LightInfo* info = FindLight(handle))
        info->life = -1.0f;
}

void LightManager::SetLightEnabled(u32 handle, bool enabled)
{
    if (LightInfo* info = FindLight(handle))
        info->enabled = enabled;
}

bool LightManager::GetLightEnabled(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info && info->enabled;
}

void LightManager::SetLightCastsShadow(u32 handle, bool castsShadow)
{
    if (LightInfo* info = FindLight(handle))
        info->castsShadow = castsShadow;
}

bool LightManager::GetLightCastsShadow(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info && info->castsShadow;
}

// Gives the result of the last Update, so a light moved since then keeps its old answer. A
// disabled light can count as visible.
bool LightManager::IsLightVisible(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info && info->visible;
}

// The priority lives in the record and in the order entry. Both have to change before the sort, or
// the order would no longer match what GetLightPriority returns.
void LightManager::SetLightPriority(u32 handle, f32 priority)
{
    LightInfo* info = FindLight(handle);
    if (!info || info->priority == priority)
        return;
    auto orderedLight = std::find_if(m_LightOrder.begin(), m_LightOrder.end(),
                                     [handle](const OrderEntry& e) { return e.handle == handle; });
    dbAssert(orderedLight != m_LightOrder.end());
    info->priority = priority;
    if (orderedLight != m_LightOrder.end())
        orderedLight->priority = priority;
    SortLightOrder();
}

void LightManager::SortLightOrder()
{
    std::sort(m_LightOrder.begin(), m_LightOrder.end(), OrderBefore);
}

f32 LightManager::GetLightPriority(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->priority : 0.0f;
}

void LightManager::SetLightLife(u32 handle, f32 life)
{
    if (LightInfo* info = FindLight(handle))
        info->life = life;
}

f32 LightManager::GetLightLife(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->life : 0.0f;
}

void LightManager::SetLightAge(u32 handle, f32 age)
{
    if (LightInfo* info = FindLight(handle))
        info->age = age;
}

f32 LightManager::GetLightAge(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->age : 0.0f;
}

void LightManager::SetLightPosition(u32 handle, const Math::Vector3f& position)
{
    if (LightInfo* info = FindLight(handle))
        info->light.position = position;
}

const Math::Vector3f& LightManager::GetLightPosition(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.position : NoLight().light.position;
}

void LightManager::SetLightDirection(u32 handle, const Math::Vector3f& direction)
{
    if (LightInfo* info = FindLight(handle))
        info->light.direction = direction;
}

const Math::Vector3f& LightManager::GetLightDirection(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.direction : NoLight().light.direction;
}

void LightManager::SetLightRange(u32 handle, f32 range)
{
    if (LightInfo* info = FindLight(handle))
        info->light.range = range;
}

f32 LightManager::GetLightRange(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.range : 0.0f;
}

void LightManager::SetLightAttenuation(u32 handle, f32 attenuation)
{
    LightInfo* info = FindLight(handle);
    if (!info)
        return;
    // Values under 0.05 are raised to it, and negative ones assert as well: 0.02 becomes 0.05. The
    // other two coefficients are set to zero below, so a zero here would leave all three at zero.
    if (attenuation < 0.05f)
    {
        dbAssert(attenuation >= 0.0f);
        attenuation = 0.05f;
    }
    info->light.attenuation[0] = 0.0f;
    info->light.attenuation[1] = attenuation;
    info->light.attenuation[2] = 0.0f;
}

f32 LightManager::GetLightAttenuation(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.attenuation[1] : 0.0f;
}

void LightManager::SetLightColour(u32 handle, f32 r, f32 g, f32 b, f32 a)
{
    LightInfo* info = FindLight(handle);
    if (!info)
        return;
    const f32 colour[4] = {r, g, b, a};
    std::memcpy(info->light.colour, colour, sizeof colour);
    // Recomputed here because GetLightLuminance returns the stored value. The second colour has no
    // part in it.
    info->luminance = Luminance(colour);
}

const f32* LightManager::GetLightColour(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.colour : NoLight().light.colour;
}

f32 LightManager::GetLightLuminance(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->luminance : 0.0f;
}

void LightManager::SetLightColour2(u32 handle, f32 r, f32 g, f32 b, f32 a)
{
    LightInfo* info = FindLight(handle);
    if (!info)
        return;
    const f32 colour[4] = {r, g, b, a};
    std::memcpy(info->light.secondColour, colour, sizeof colour);
}

const f32* LightManager::GetLightColour2(u32 handle) const
{
    const LightInfo* info = FindLight(handle);
    return info ? info->light.secondColour : NoLight().light.secondColour;
}

// Keeps the flag and m_SurfaceLights in step, since internalRemoveLight searches the list only
// when the flag is set. Turning it on is refused for anything but a point light; turning it off
// works for each type. Repeating a call does not add the handle twice.
void LightManager::SetSurfaceLight(u32 handle, bool affectSurfaces)
{
    auto it = m_Lights.find(handle);
    dbAssert(it != m_Lights.end());
    if (it == m_Lights.end())
        return;
    LightInfo& lightInfo = it->second;
    dbAssert((!affectSurfaces) || ((affectSurfaces) && (lightInfo.light.type == sp::LT_Point)));
    if (affectSurfaces && lightInfo.light.type != sp::LT_Point)
        return;
    auto present = std::find(m_SurfaceLights.begin(), m_SurfaceLights.end(), handle);
    if (affectSurfaces && present == m_SurfaceLights.end())
        m_SurfaceLights.push_back(handle);
    else if (!affectSurfaces && present != m_SurfaceLights.end())
        m_SurfaceLights.erase(present);
    lightInfo.affectsSurfaces = affectSurfaces;
}

bool LightManager::IsSurfaceLight(u32 handle) const
{
    auto it = m_Lights.find(handle);
    dbAssert(m_Lights.find(handle) != m_Lights.end());
    return it != m_Lights.end() && it->second.affectsSurfaces;
}

u32 LightManager::FindLightByOwner(const char* owner) const
{
    // A null owner searches for lights that have no owner text. When several match, the first one
    // met in the map is returned.
    const std::string text = owner ? owner : "";
    for (const auto& [handle, info] : m_Lights)
        if (info.owner == text)
            return handle;
    return INVALID_LIGHT;
}

// ---- Receivers

u32 LightManager::AddReceiver(const Math::Vector3f& position, f32 radius, const char* owner)
{
    PROFILE_SCOPE("ra::LightManager::AddReceiver");
    const u32 handle = m_nextReceiver++;
    ReceiverInfo& info = m_Receivers[handle];
    info.position = position;
    info.radius = radius;
    info.owner = owner ? owner : "";
    // One slot per allowed light; the zeros are placeholders, and lightCount tells how many slots
    // hold real handles.
    info.lights.assign(m_maxLightsPerReceiver, 0);
    auto rInfo = m_Receivers.find(handle);
    dbAssert(rInfo != m_Receivers.end());
    return handle;
}

void LightManager::RemoveReceiver(u32 handle)
{
    auto i = m_Receivers.find(handle);
    if (i == m_Receivers.end())
    {
        dbBreak();
        return;
    }
    m_Receivers.erase(i);
}

void LightManager::SetReceiverPosition(u32 handle, const Math::Vector3f& position)
{
    if (ReceiverInfo* info = FindReceiver(handle))
        info->position = position;
}

const Math::Vector3f& LightManager::GetReceiverPosition(u32 handle) const
{
    static const Math::Vector3f s_origin(0.0f, 0.0f, 0.0f);
    const ReceiverInfo* info = FindReceiver(handle);
    return info ? info->position : s_origin;
}

void LightManager::SetReceiverRadius(u32 handle, f32 radius)
{
    if (ReceiverInfo* info = FindReceiver(handle))
        info->radius = radius;
}

f32 LightManager::GetReceiverRadius(u32 handle) const
{
    const ReceiverInfo* info = FindReceiver(handle);
    return info ? info->radius : 0.0f;
}

// The caller decides visibility, as Update does not test receivers against the frustum. A hidden
// receiver loses its lights at the next Update.
void LightManager::SetReceiverVisible(u32 handle, bool visible)
{
    if (ReceiverInfo* info = FindReceiver(handle))
        info->visible = visible;
}

u32 LightManager::FindReceiverByOwner(const char* owner) const
{
    const std::string text = owner ? owner : "";
    for (const auto& [handle, info] : m_Receivers)
        if (info.owner == text)
            return handle;
    return INVALID_RECEIVER;
}

u32 LightManager::GetReceiverLightCount(u32 handle) const
{
    const ReceiverInfo* info = FindReceiver(handle);
    // The limit may have been lowered since the list was filled: a count of 5 with 3 slots left
    // gives 3.
    return info ? std::min(info->lightCount, u32(info->lights.size())) : 0;
}

u32 LightManager::GetReceiverLight(u32 handle, u32 index) const
{
    const ReceiverInfo* info = FindReceiver(handle);
    dbAssert(info == nullptr || index < info->lightCount);
    if (!info || index >= info->lightCount || index >= info->lights.size())
        return INVALID_LIGHT;
    return info->lights[index];
}

void LightManager::SetMaxLightsPerReceiver(u32 count)
{
    dbAssert(count < 8);
    count = std::min(count, MaxLightsLimit);
    if (count == m_maxLightsPerReceiver)
        return;
    // Shrinking drops the lowest-priority lights from the end. lightCount stays as it was until
    // the next Update, so readers must also check the size of the list.
    for (auto& [handle, info] : m_Receivers)
        info.lights.resize(count, 0);
    m_maxLightsPerReceiver = count;
}

// ---- Per frame

void LightManager::Update(f32 dt, const Frustumf& frustum)
{
    PROFILE_SCOPE("ra::LightManager::Update");
    // These lists are scratch space for one update, rebuilt from empty each time.
    m_deadLights.clear();
    m_visibleLights.clear();
    m_candidates.clear();
    m_visibleReceivers.clear();
    {
        PROFILE_SCOPE("ra::LightManager::Update:Life Age Pos Vis");
        // Walking in priority order makes m_visibleLights and m_candidates come out in that order,
        // which the receiver loop below relies on.
        for (const OrderEntry& entry : m_LightOrder)
        {
            auto l_i = m_Lights.find(entry.handle);
            dbAssert(l_i != m_Lights.end());
            if (l_i == m_Lights.end())
                continue;
            LightInfo& info = l_i->second;
            info.age += dt;
            // With life 2 and age 1.9, a dt of 0.2 brings the age to 2.1 and the light dies in
            // this update.
            if (info.life != 0.0f && info.life <= info.age)
            {
                info.enabled = false;
                // Removal has to wait, because it erases from m_LightOrder, which this loop is
                // walking. Skipping the rest keeps the dead light out of the candidates, so no
                // list filled below names it.
                m_deadLights.push_back(entry.handle);
                continue;
            }
            // A directional light has no position to test, so it counts as visible everywhere;
            // other types are tested as a sphere of their range.
            if (info.light.type != sp::LT_Directional)
                info.visible =
                    Intersection::TestFrustumSphere(frustum, Spheref(info.light.position, info.light.range));
            else
                info.visible = true;
            if (info.visible)
            {
                // Disabled lights are listed as visible but do not become candidates. A candidate
                // copies position and range, so the receiver loop needs no light lookups.
                m_visibleLights.push_back(entry.handle);
                if (info.enabled)
                    m_candidates.push_back({info.light.position, info.light.range, entry.handle,
                                            info.light.type == sp::LT_Directional});
            }
        }
    }
    {
        PROFILE_SCOPE("ra::LightManager::Update:Receiver Vis");
        for (auto& [handle, info] : m_Receivers)
        {
            // Emptying a hidden receiver's list also matters for the removals below, which could
            // otherwise leave it naming a light that is gone.
            if (info.visible)
                m_visibleReceivers.push_back(handle);
            else
                info.lightCount = 0;
        }
    }
    {
        PROFILE_SCOPE("ra::LightManager::Update:Receiver Light Lists");
        for (u32 handle : m_visibleReceivers)
        {
            ReceiverInfo& receiver = m_Receivers.find(handle)->second;
            receiver.lightCount = 0;
            const u32 limit = u32(receiver.lights.size());
            if (limit == 0)
                continue;
            // The visible lights in order, less the disabled ones.
            for (const Candidate& light : m_candidates)
            {
                bool reaches = light.reachesAll != 0;
                if (!reaches)
                {
                    // The spheres of light and receiver must overlap, compared as squares to save
                    // the root. Range 10 and radius 2 reach 12: a distance of 11 passes (121 <
                    // 144), while exactly 12 does not.
                    const f32 reach = light.range + receiver.radius;
                    reaches = (receiver.position - light.position).LengthSquared() < reach * reach;
                }
                if (!reaches)
                    continue;
                receiver.lights[receiver.lightCount++] = light.handle;
                // Candidates arrive by priority, so a full list has the highest-priority lights
                // that reach the receiver, not the nearest ones.
                if (receiver.lightCount == limit)
                    break;
            }
        }
    }
    {
        // Comes last, once the receiver lists have been rebuilt without the dead lights.
        PROFILE_SCOPE("ra::LightManager::Update:Remove Dead Lights");
        for (u32 handle : m_deadLights)
            internalRemoveLight(handle);
    }
}

// Takes the light out of the surface list, the map and the order, which must agree on the handles
// they hold. The flag is read before the record is erased.
void LightManager::internalRemoveLight(u32 handle)
{
    PROFILE_SCOPE("ra::LightManager::internalRemoveLight");
    auto l_i = m_Lights.find(handle);
    dbAssert(l_i != m_Lights.end());
    if (l_i == m_Lights.end())
        return;
    if (l_i->second.affectsSurfaces)
    {
        auto i = std::find(m_SurfaceLights.begin(), m_SurfaceLights.end(), handle);
        dbAssert(i != m_SurfaceLights.end());
        if (i != m_SurfaceLights.end())
            m_SurfaceLights.erase(i);
    }
    m_Lights.erase(l_i);
    auto ordered = std::find_if(m_LightOrder.begin(), m_LightOrder.end(),
                                [handle](const OrderEntry& e) { return e.handle == handle; });
    if (ordered != m_LightOrder.end())
        m_LightOrder.erase(ordered);
}

// Loads list entry i into device slot i and sets bit i of the mask. An unknown receiver returns
// early and leaves the renderer's mask as it was, while one without lights sets the mask to 0.
void LightManager::Activate(u32 receiver)
{
    PROFILE_SCOPE("ra::LightManager::Activate");
    auto r_i = m_Receivers.find(receiver);
    dbAssert(m_Receivers.find(receiver) != m_Receivers.end());
    if (r_i == m_Receivers.end())
        return;
    const ReceiverInfo& info = r_i->second;
    // A limit lowered since the last update must not reach past the list or the device's slots.
    const u32 count = std::min({info.lightCount, u32(info.lights.size()), sp::MaxLights});
    u32 mask = 0;
    for (u32 i = 0; i < count; ++i)
    {
        auto l_i = m_Lights.find(info.lights[i]);
        dbAssert(l_i != m_Lights.end());
        // A missing light leaves its slot's bit clear: if the second of three is gone, bits 0 and
        // 2 give mask 5.
        if (l_i == m_Lights.end())
            continue;
        sp::Interface::SetLightTransformed(l_i->second.light, i);
        mask |= 1u << i;
    }
    sp::Interface::SetLightMask(mask & 0xFF);
}

// Prefers the first shadow caster in the receiver's list, which has the highest priority there.
// INVALID_RECEIVER is an accepted input and returns without an assertion.
u32 LightManager::GetShadowLight(u32 receiver) const
{
    PROFILE_SCOPE("ra::LightManager::GetShadowLight");
    if (receiver == INVALID_RECEIVER)
        return INVALID_LIGHT;
    auto r_i = m_Receivers.find(receiver);
    dbAssert(r_i != m_Receivers.end());
    if (r_i == m_Receivers.end())
        return INVALID_LIGHT;
    const ReceiverInfo& info = r_i->second;
    const u32 count = std::min(info.lightCount, u32(info.lights.size()));
    for (u32 i = 0; i < count; ++i)
    {
        auto l_i = m_Lights.find(info.lights[i]);
        dbAssert(l_i != m_Lights.end());
        if (l_i != m_Lights.end() && l_i->second.castsShadow)
            return info.lights[i];
    }
    // With no caster in the list, takes the first one met in the map, whether or not it is
    // enabled, visible or within reach of the receiver.
    for (const auto& [handle, light] : m_Lights)
        if (light.castsShadow)
            return handle;
    return INVALID_LIGHT;
}
} // namespace ra
