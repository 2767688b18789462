#pragma once
// The one entry point of the effects library: the registry of effect types (loaded by name on
// first use), the shared particle motion models, the blocks of live effect objects and their
// cache. Effects are created by type name and steered by FXHandle; every operation on a stale
// handle does nothing. Single-threaded: everything runs on the thread that drives the manager.
#include "core/Types.h"
#include "fx/FXHandle.h"
#include "fx/FXMemory.h"
#include "fx/FXProperty.h"
#include "math/Matrix43f.h"
#include "math/Vector3f.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

class Camera;
class Frustumf;
class PseudoDesRandom;
class FXLogger;
namespace ra
{
class LightManager;
}

class FXManager
{
public:
    class Type;
    class Dynamics;

    static const FXHandle InvalidHandle;

    // The base of every effect object kind; lives in place inside an effect block.
    class Object
    {
    public:
        Object(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);
        virtual ~Object();
        Object(const Object&) = delete;
        Object& operator=(const Object&) = delete;

        virtual void SetTransform(const Math::Matrix43f& mtx);
        virtual void SetVelocity(const Math::Vector3f& v) { m_velocity = v; }
        virtual void SetScale(float s) { m_scale = s < 0.0f ? 0.0f : s; }
        virtual void SetLength(float l) { m_length = l < 0.0f ? 0.0f : l; }
        virtual void SetVisible(bool v) { m_visible = v; }
        virtual void Stop() { m_stopped = true; }
        virtual void Kill() { m_killed = true; }
        virtual float QueryFloat() { return 0.0f; }
        virtual bool QueryPoint(Math::Vector3f* /*out*/) { return false; }
        // True when the effect has finished and may be removed.
        virtual bool Update(float elapsedSeconds) = 0;
        virtual void Render(float value) = 0;
        virtual void SetCullRadius(float r);
        virtual void SetRadius2(float r);
        virtual void SetRadius1(float r);

        const Math::Matrix43f& GetTransform() const { return m_transform; }
        const Math::Vector3f& GetVelocity() const { return m_velocity; }
        float GetScale() const { return m_scale; }
        float GetLength() const { return m_length; }
        float GetCullRadius() const { return m_cullRadius; }
        float GetRadius1() const { return m_radius1; }
        float GetRadius2() const { return m_radius2; }
        bool IsVisible() const { return m_visible; }
        bool IsStopped() const { return m_stopped; }
        bool IsKilled() const { return m_killed; }
        const FXHandle& GetSelf() const { return m_self; }
        const FXHandle& GetParent() const { return m_parent; }
        Type* GetType() const { return m_type; }
        void GetChildren(std::vector<FXHandle>& out) const;

    protected:
        Type* m_type;
        FXHandle m_self;
        FXHandle m_parent;
        Math::Matrix43f m_transform;
        Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
        float m_scale = 1.0f;
        float m_length = 1.0f;
        float m_cullRadius = 0.1f;
        float m_radius2 = 0.1f;
        float m_radius1 = 0.1f;
        bool m_visible = true;
        bool m_stopped = false;
        bool m_killed = false;
    };

    enum Style : u32
    {
        STYLE_SPRAY = 0,
        STYLE_RING = 1,
        STYLE_BEAM = 2,
        STYLE_TRAIL = 3,
        STYLE_COMBO = 4,
        STYLE_LIGHT = 5,
        STYLE_WEATHER = 6,
        STYLE_NONE = 7,
    };

    // One sub-effect property of a type with the type it names (null when none).
    using SubTypeList = std::list<std::pair<FXPropertyRecord, Type*>>;

    // The base of every effect type: the shared definition of a kind's objects. Allocated from
    // the pool "FXTypes"; names are lower case.
    class Type
    {
    public:
        Type(const char* nameOfType, Type* parent);
        virtual ~Type();
        Type(const Type&) = delete;
        Type& operator=(const Type&) = delete;

        virtual bool Rename(const char* newname);
        virtual u32 GetStyle() const = 0;
        virtual bool IsRendered() const { return true; }
        virtual float GetDuration() const = 0;
        virtual void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) = 0;
        virtual void Precache(const char* context) = 0;
        virtual void ReleasePrecache() = 0;
        virtual void BeginRender() = 0;
        virtual void EndRender(const Camera* camera, int a, float b, float c) = 0;
        virtual void EndFrame() {}
        virtual void GetSubTypes(SubTypeList& out) = 0;
        virtual int AddRef();
        virtual int Release();
        virtual int GetRefCount() const { return m_refcount; }
        // Kinds add their descriptors first, then call this, so the base's four close the list.
        virtual void RegisterProperties();

        const char* GetName() const { return m_name.c_str(); }
        Type* GetParent() const { return m_parent; }
        void SetParent(Type* parent) { m_parent = parent; }
        int GetSortOrder() const { return m_sortOrder; }
        bool IsInDetailRange() const;
        // Within the detail range, or the manager culls by detail: what precaching asks.
        bool IsPrecacheWanted() const;
        float GetDetailFrom() const { return m_detailFrom; }
        float GetDetailTo() const { return m_detailTo; }
        void SetDetailFrom(float v);
        void SetDetailTo(float v);
        bool GetFactionFlag() const { return m_faction; }
        bool GetNoRotate() const { return m_noRotate; }

        FXProperties& GetProperties() { return m_properties; }
        const FXProperties& GetProperties() const { return m_properties; }
        FXProp* FindProperty(const char* name) const { return m_properties.Find(name); }
        bool GetValue(const char* name, VarMulti& out) const { return m_properties.GetValue(name, out); }
        bool SetValue(const char* name, const VarMulti& v) { return m_properties.SetValue(name, v); }

        static u32 GetLiveCount();
        static void* operator new(size_t size);
        static void operator delete(void* p);

    protected:
        int m_sortOrder = 0;
        FXProperties m_properties;
        float m_detailFrom = 0.0f;
        float m_detailTo = 1.0f;
        bool m_faction = false;
        bool m_noRotate = false;
        Type* m_parent;
        std::string m_name;
        int m_refcount = 0;
    };

    // A cloneable motion model of one particle; allocated from the pool "FXDynamics".
    class Dynamics
    {
    public:
        static constexpr u32 BH_WEATHER_DYNAMICS = 13;
        // Room for the largest motion model; each kind checks itself with FX_DYNAMICS_FITS.
        static constexpr size_t k_MaxSize = 96;

        Dynamics() = default;
        virtual ~Dynamics() = default;
        virtual Dynamics* Clone() const = 0;
        virtual void SetPosition(const Math::Vector3f& p) = 0;
        virtual void SetOrigin(const Math::Vector3f&) {}
        virtual void SetVelocity(const Math::Vector3f& v) = 0;
        virtual void SetDrag(float drag) = 0;
        virtual void SetLength(float) {}
        // True stops the particle; with kill set as well, it is killed.
        virtual bool Step(Object& particle, float seconds, bool& kill) = 0;

        static void* operator new(size_t size);
        static void operator delete(void* p);

    protected:
        Dynamics(const Dynamics&) = default;
        Dynamics& operator=(const Dynamics&) = default;
    };

    // Lifetime.
    static FXManager* s_instance;
    static FXManager* Instance() { return s_instance; }
    static bool CreateInstance(bool disabled, bool logging);
    static void DestroyInstance();

    // Types.
    Type* FindType(const char* nameOfType, const char* context = nullptr);
    Type* LoadType(const char* name, Type* parent, const char* context, bool fallback);
    // The steps the last load's searches for records took (FXLoad::Loader::LastLookupSteps).
    u64 GetLastLoadLookupSteps() const;
    void RegisterType(Type* t);
    void TypePrecache(const char* name, const char* context);
    Dynamics* GetDynamics(u32 index) const;
    void SetDynamics(Dynamics* d, u32 index);

    // Objects.
    void Create(FXHandle& out, const char* typeName, Dynamics* dynamics, u32 flags);
    void CreateChild(FXHandle& out, Type* type, Dynamics* dynamics, const FXHandle& parent, float startTime);
    bool IsDead(const FXHandle& h) const;
    void SetTransform(const FXHandle& h, const Math::Matrix43f& mtx);
    void SetVelocity(const FXHandle& h, const Math::Vector3f& v);
    void SetScale(const FXHandle& h, float s);
    void SetLength(const FXHandle& h, float l);
    void SetRadius2(const FXHandle& h, float r);
    void SetVisible(const FXHandle& h, bool v);
    void Stop(const FXHandle& h);
    void Kill(const FXHandle& h);
    bool GetTransform(const FXHandle& h, Math::Matrix43f* out) const;
    float GetScale(const FXHandle& h) const;
    float GetLength(const FXHandle& h) const;
    float GetCullRadius(const FXHandle& h) const;
    float GetRadius1(const FXHandle& h) const;
    FXHandle GetParent(const FXHandle& h) const;
    Object* GetObject(const FXHandle& h) const;
    float QueryFloat(const FXHandle& h) const;
    bool QueryPoint(const FXHandle& h, Math::Vector3f* out) const;
    void GetChildren(const FXHandle& h, std::vector<FXHandle>& out) const;

    // Per-frame passes.
    void Update(float elapsedSeconds);
    void Display(const Frustumf* frustum, const Camera* camera, int a, float b, float c,
                 bool showFactionEffects);

    // Settings and reports.
    // The longest time one Update advances by (8 s at first); only finite positive values are taken.
    void SetMaxElapsed(float seconds);
    // One Update advances in steps of 0.2 s and takes at most this many whole steps, whatever the
    // longest time is set to.
    static constexpr u32 k_MaxUpdateSteps = 3000;
    float GetDetail() const;
    void SetDetail(float d);
    bool GetDetailCulling() const;
    void SetDetailCulling(bool on);
    void GetStats(u32 out[13]) const;
    void ResetStats();
    void DumpLog();
    PseudoDesRandom& GetRandom();
    FXLogger* GetLogger() const;
    FXMemory& GetMemory() const;
    u32 GetObjectCount() const;
    // The most effect objects alive at once; creations past it are refused (the caller gets
    // InvalidHandle) with one warning per frame, so runaway emitters cannot exhaust memory.
    static constexpr u32 k_DefaultMaxObjects = 16384;
    void SetMaxObjects(u32 count);
    u32 GetMaxObjects() const;
    bool IsDisabled() const;
    static bool SaveType(Type* type);
    static bool SaveTypeAs(Type* type, const char* fileName);
    void Reset();

    // The scene's light manager for the kinds that drive lights; null when there is none, and
    // then such kinds do nothing with lights.
    void SetLightManager(ra::LightManager* lights);
    ra::LightManager* GetLightManager() const;

    // Effect files.
    static const char* GetFolder();
    static void SetFolder(const char* str);
    static const char* GetExtension() { return ".lua"; }
    // A name that can stand in an effect file path: not empty, no alias, no leading separator and
    // no ".." step out of the folder.
    static bool IsUsableTypeName(const char* name);
    // folder + name (+ ".lua"); false, with out empty, when the name is not usable or the path
    // does not fit 260 characters.
    static bool MakeEffectFileName(char* out, const char* name);
    // The longest type name whose file path fits, for the current folder.
    static size_t MaxTypeNameLength();
    // The default type that stands in for a missing one.
    static const char* GetBadFxName();
    static void SetBadFxName(const char* name);

    struct Impl;

private:
    FXManager(bool disabled, bool logging);
    ~FXManager();
    FXManager(const FXManager&) = delete;
    FXManager& operator=(const FXManager&) = delete;

    void CreateObject(FXHandle& out, Type* type, Dynamics* dynamics, const FXHandle& parent, u32 flags,
                      float startTime);
    void DestroyObject(const FXHandle& handle);
    void SortRegistry();
    bool TypeChainInDetailRange(const FXHandle& h, bool checkAncestorsAlive) const;
    void BuildUpdateList(float elapsedSeconds);
    void UpdateDynamics();
    void RemoveDead();
    void UpdateStep(float elapsedSeconds);
    void SetVisibleRecursive(const FXHandle& h, bool v);
    void StopTree(const FXHandle& h, bool kill);
    void StopRecursive(const FXHandle& h, bool kill);

    Impl* m_pimpl;
};

#define FX_DYNAMICS_FITS(T)                                                                                  \
    static_assert(sizeof(T) <= FXManager::Dynamics::k_MaxSize, #T " is larger than a dynamics block allows")
