#pragma once
// What the manager owns; shared by the manager's source files only.
#include "core/PseudoDesRandom.h"
#include "fx/FXLoad.h"
#include "fx/FXLogger.h"
#include "fx/FXManager.h"
#include "math/MathPrimitives.h"

#include <map>
#include <memory>
#include <vector>

struct FXManager::Impl
{
    enum : u8
    {
        FLAG_DEAD = 1 << 0,
        FLAG_UPDATE_NOW = 1 << 1,
        FLAG_VISIBLE = 1 << 2,
        FLAG_IN_VIEW = 1 << 3,
        FLAG_NOT_RENDERED = 1 << 5,
        FLAG_TOLD = 1 << 6, // stopped or killed in the Stop or Kill under way
    };

    struct CacheEntry
    {
        FXHandle hObject;
        Dynamics* dynamics = nullptr; // owned
        float elapsed = 0.0f;
        Spheref bounds{Math::Vector3f(0.0f, 0.0f, 0.0f), 0.0f};
        u8 flags = 0;
    };

    struct UpdateEntry
    {
        FXHandle handle;
        Dynamics* dynamics;
        float time;
    };

    struct RenderEntry
    {
        FXHandle handle;
        Type* type = nullptr;
        float created = 0.0f;
        float value = 1.0f;
    };

    enum Stat
    {
        STAT_TYPES,
        STAT_TYPES_PEAK,
        STAT_LIVE_TYPES,
        STAT_LIVE_TYPES_PEAK,
        STAT_OBJECTS,
        STAT_OBJECTS_PEAK,
        STAT_UPDATED,
        STAT_UPDATED_PEAK,
        STAT_RENDERED,
        STAT_RENDERED_PEAK,
        STAT_DEAD,
        STAT_DEAD_PEAK,
        STAT_DISPLAY,
        STAT_COUNT
    };

    void Count(u32 stat, u32 value)
    {
        stats[stat] = value;
        if (stat + 1 < STAT_COUNT && stats[stat + 1] < value)
            stats[stat + 1] = value;
    }

    std::vector<Type*> registry; // each holds one reference
    bool registrySorted = true;
    std::map<u32, Dynamics*> dynamics; // owned prototypes
    float maxElapsed = 8.0f;
    std::vector<CacheEntry> m_cachevector;
    u32 m_cachevectorSize = 0;
    std::vector<UpdateEntry> m_updateList;
    std::vector<FXHandle> deadList;
    std::vector<RenderEntry> renderList;
    FXMemory m_memory;
    u32 stats[STAT_COUNT] = {};
    FXLoad::Loader loader;
    bool disabled = false;
    PseudoDesRandom random{4};
    float detail = 1.0f;
    bool detailCulling = false;
    std::unique_ptr<FXLogger> logger;
    ra::LightManager* lights = nullptr;
    u32 maxObjects = FXManager::k_DefaultMaxObjects;
    bool limitReported = false;    // this frame
    u32 stopDepth = 0;             // nested Stop and Kill calls under way
    std::vector<FXHandle> stopped; // the objects they told, to clear FLAG_TOLD afterwards
};
