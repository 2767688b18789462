#pragma once
// A flat textured square or a mesh whose size, colour, offset and spin follow time arrays: shock
// waves, glows, flares, spinning debris. Under a spray with local dynamics it composes its spins in
// the other order; under a weather emitter it is drawn once more at every ghost offset and never
// culled. It may start an effect when born (attached to it) and another when it dies. The squares
// of all rings of a type go into one shared buffer, optionally sorted by depth and faded by fog.
#include "core/Inventory.h"
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"
#include "fx/FXProperty.h"
#include "fx/FXRibbon.h"
#include "math/Matrix43f.h"
#include "renderer/RenderState.h"

#include <string>
#include <utility>
#include <vector>

class Texture;
class RenderModel;
namespace sp
{
class Shader;
}

namespace FXRing
{
class Type;

class Renderer
{
public:
    static constexpr u32 k_BufferVertices = 6144;

    struct Entry
    {
        Math::Matrix43f placement;
        MathPrim::Colour colour;
    };

    explicit Renderer(Type* type);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Begin();
    void Draw(const FXManager::Object& object, MathPrim::Colour colour, float radius,
              const Math::Vector3f& angles, const Math::Vector3f& offset);
    void End(const Camera* camera, int a, float b, float c);
    void Flush() { End(nullptr, 0, 0.0f, 0.0f); }
    static void EndFrame() {}

    float GetSize() const { return m_size; }
    u32 GetWaiting() const { return m_waiting; }
    bool HasMesh() const { return m_mesh.IsValid(); }

private:
    void Place(const Math::Matrix43f& placement, MathPrim::Colour colour);
    void WriteSquare(const Math::Matrix43f& placement, MathPrim::Colour colour);
    void FlushSquares();
    void FlushEndOfPass();
    void DrawMeshes(const Camera* camera, int a, float b, float c);

    Type* m_type;
    Inventory::Ref<RenderModel> m_mesh;
    Inventory::Ref<Texture> m_texture;
    sp::Shader* m_shader = nullptr;
    float m_size = 1.0f;
    sp::Fog m_fog;
    Math::Matrix43f m_billboard = Math::Matrix43f::Identity();
    Math::Vector3f m_cameraPosition{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_viewDirection{0.0f, 0.0f, 1.0f};
    std::vector<Entry> m_deferred;
    u32 m_waiting = 0;
    bool m_depthSort;
};

class Type : public FXRenderedType<Type, Renderer>
{
public:
    Type(const char* name, FXManager::Type* parent) : FXRenderedType(name, parent) {}
    ~Type() override;

    u32 GetStyle() const override { return FXManager::STYLE_RING; }
    float GetDuration() const override;
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char* context) override;
    void ReleasePrecache() override;
    void EndRender(const Camera* camera, int a, float b, float c) override;
    void GetSubTypes(FXManager::SubTypeList& out) override;
    void RegisterProperties() override;

    FXTimeArrayFloat m_radius{{0.0f, 0.0f}, {1.0f, 5.0f}};
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayFloat m_spin[3] = {
        {{0.0f, 0.0f}, {1.0f, 0.0f}}, {{0.0f, 0.0f}, {1.0f, 0.0f}}, {{0.0f, 0.0f}, {1.0f, 0.0f}}};
    FXTimeArrayColour m_colour{{0.0f, MathPrim::Colour(0xFFFF0000)}, {1.0f, MathPrim::Colour(0xFF00FF00)}};
    float m_radiusEpsilon = 0.0f;
    float m_rateEpsilon = 0.0f;
    float m_spinEpsilon[3] = {0.0f, 0.0f, 0.0f};
    bool m_spinRandom = false;
    float m_duration = 5.0f;
    bool m_useMesh = false;
    bool m_useDepthTest = false;
    bool m_useDepthSort = false;
    bool m_loop = false;
    bool m_billboard = false;
    bool m_selfIlluminated = false;
    int m_blending = 0;
    std::string m_texture = "texture.tga";
    std::string m_mesh = "model.sgm";
    scoped_ptr<FXManager::Type> m_deathSpawn;
    scoped_ptr<FXManager::Type> m_birthSpawn;
    float m_depthOffset = 0.0f;
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    bool QueryPoint(Math::Vector3f* out) override;
    bool Update(float elapsed) override;
    void Render(float value) override;

    float GetTime() const { return m_time; }
    float GetRadius() const { return m_radius; }
    MathPrim::Colour GetColour() const { return m_colour; }
    const Math::Vector3f& GetAngles() const { return m_angles; }
    float GetRateFactor() const { return m_rateFactor; }

private:
    const Type& T() const { return *static_cast<const Type*>(m_type); }
    void Spawn(FXManager::Type* type, bool birth, float startTime);

    float m_time = 0.0f;
    Math::Vector3f m_angles{0.0f, 0.0f, 0.0f};
    MathPrim::Colour m_colour{0};
    float m_radius = 1.0f;
    Math::Vector3f m_offset{0.0f, 0.0f, 0.0f};
    float m_radiusFactor;
    float m_rateFactor;
    float m_spinFactor[3];
    bool m_born = false;
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXRing
