#pragma once
// The single owner of the scene's dynamic lights and of the things they light (receivers). Each
// frame Update ages the lights, culls them against the view and gives every visible receiver the
// lights that reach it, best priority first; Activate loads a receiver's lights into the renderer's
// light slots when it is drawn. Handles count up from 0 and are never reused. One thread only.
#include "core/Memory.h"
#include "math/Frustumf.h"
#include "model/AnimPools.h"
#include "renderer/Light.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace ra
{
MMPoolBase* LightManagerPool();

template <class T> using LightManagerVector = std::vector<T, PoolAllocator<T, LightManagerPool>>;

class LightManager
{
public:
    static constexpr u32 INVALID_LIGHT = 0xFFFFFFFF;
    static constexpr u32 INVALID_RECEIVER = 0xFFFFFFFF;
    // Receivers get fewer lights than the renderer has slots.
    static constexpr u32 MaxLightsLimit = sp::MaxLights - 1;

    struct LightInfo
    {
        sp::Light light;
        std::string owner;
        f32 priority = 1.0f;
        f32 luminance = 0.0f;
        f32 age = 0.0f;
        f32 life = 0.0f; // 0 unlimited, -1 remove at the next update
        u8 castsShadow = 0;
        u8 affectsSurfaces = 0;
        u8 enabled = 1;
        u8 visible = 0;
    };

    struct ReceiverInfo
    {
        Math::Vector3f position;
        f32 radius = 0.0f;
        std::string owner;
        u32 lightCount = 0;
        LightManagerVector<u32> lights; // always as long as the per-receiver limit
        u8 visible = 0;
    };

    struct OrderEntry
    {
        f32 priority;
        u32 handle;
    };

    static void CreateInstance(u32 maxLightsPerReceiver);
    static void DestroyInstance();
    static LightManager* i() { return s_instance; }

    // Lights.
    u32 AddLight(const sp::Light& light, const char* owner);
    void SetLight(u32 handle, const sp::Light& light);
    const sp::Light& GetLight(u32 handle) const;
    void RemoveLight(u32 handle);
    void SetLightEnabled(u32 handle, bool enabled);
    bool GetLightEnabled(u32 handle) const;
    void SetLightCastsShadow(u32 handle, bool castsShadow);
    bool GetLightCastsShadow(u32 handle) const;
    bool IsLightVisible(u32 handle) const;
    void SetLightPriority(u32 handle, f32 priority);
    f32 GetLightPriority(u32 handle) const;
    void SetLightLife(u32 handle, f32 life);
    f32 GetLightLife(u32 handle) const;
    void SetLightAge(u32 handle, f32 age);
    f32 GetLightAge(u32 handle) const;
    void SetLightPosition(u32 handle, const Math::Vector3f& position);
    const Math::Vector3f& GetLightPosition(u32 handle) const;
    void SetLightDirection(u32 handle, const Math::Vector3f& direction);
    const Math::Vector3f& GetLightDirection(u32 handle) const;
    void SetLightRange(u32 handle, f32 range);
    f32 GetLightRange(u32 handle) const;
    // The light fades linearly: attenuation (0, a, 0), a at least 0.05.
    void SetLightAttenuation(u32 handle, f32 attenuation);
    f32 GetLightAttenuation(u32 handle) const;
    void SetLightColour(u32 handle, f32 r, f32 g, f32 b, f32 a);
    const f32* GetLightColour(u32 handle) const;
    f32 GetLightLuminance(u32 handle) const;
    void SetLightColour2(u32 handle, f32 r, f32 g, f32 b, f32 a);
    const f32* GetLightColour2(u32 handle) const;
    // Only point lights light surfaces.
    void SetSurfaceLight(u32 handle, bool affectSurfaces);
    bool IsSurfaceLight(u32 handle) const;
    const LightManagerVector<u32>& GetSurfaceLights() const { return m_SurfaceLights; }
    u32 FindLightByOwner(const char* owner) const;
    u32 GetLightCount() const { return u32(m_Lights.size()); }

    // Receivers.
    u32 AddReceiver(const Math::Vector3f& position, f32 radius, const char* owner);
    void RemoveReceiver(u32 handle);
    void SetReceiverPosition(u32 handle, const Math::Vector3f& position);
    const Math::Vector3f& GetReceiverPosition(u32 handle) const;
    void SetReceiverRadius(u32 handle, f32 radius);
    f32 GetReceiverRadius(u32 handle) const;
    void SetReceiverVisible(u32 handle, bool visible);
    u32 FindReceiverByOwner(const char* owner) const;
    u32 GetReceiverCount() const { return u32(m_Receivers.size()); }
    // The lights the last Update gave the receiver, best first.
    u32 GetReceiverLightCount(u32 handle) const;
    u32 GetReceiverLight(u32 handle, u32 index) const;

    // A limit of 8 or more asserts and is held at MaxLightsLimit.
    void SetMaxLightsPerReceiver(u32 count);
    u32 GetMaxLightsPerReceiver() const { return m_maxLightsPerReceiver; }

    // Per frame.
    void Update(f32 dt, const Frustumf& frustum);
    void Activate(u32 receiver);
    u32 GetShadowLight(u32 receiver) const;

    // All lights, best priority first (equal priorities by smaller handle).
    const LightManagerVector<OrderEntry>& GetLightOrder() const { return m_LightOrder; }

private:
    using LightMap = std::unordered_map<u32, LightInfo, std::hash<u32>, std::equal_to<u32>,
                                        PoolAllocator<std::pair<const u32, LightInfo>, LightManagerPool>>;
    using ReceiverMap =
        std::unordered_map<u32, ReceiverInfo, std::hash<u32>, std::equal_to<u32>,
                           PoolAllocator<std::pair<const u32, ReceiverInfo>, LightManagerPool>>;

    explicit LightManager(u32 maxLights);
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Null (after the assertion) for a handle that is not registered.
    LightInfo* FindLight(u32 handle);
    const LightInfo* FindLight(u32 handle) const;
    ReceiverInfo* FindReceiver(u32 handle);
    const ReceiverInfo* FindReceiver(u32 handle) const;
    void SortLightOrder();
    void internalRemoveLight(u32 handle);

    LightManagerVector<u32> m_SurfaceLights;
    u32 m_maxLightsPerReceiver = 0;
    LightMap m_Lights;
    LightManagerVector<OrderEntry> m_LightOrder;
    u32 m_nextLight = 0;
    ReceiverMap m_Receivers;
    u32 m_nextReceiver = 0;
    LightManagerVector<u32> m_deadLights;
    LightManagerVector<u32> m_visibleLights;
    // What matching receivers reads of the visible, enabled lights, packed together.
    struct Candidate
    {
        Math::Vector3f position;
        f32 range;
        u32 handle;
        u32 reachesAll; // directional
    };
    LightManagerVector<Candidate> m_candidates;
    LightManagerVector<u32> m_visibleReceivers;

    static LightManager* s_instance;
};
} // namespace ra
