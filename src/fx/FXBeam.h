#pragma once
// A textured band from the effect's position along an axis (laser, lightning, tether): length,
// width, colour, texture scroll and jitter follow time arrays; with noise the band is split into
// segments whose joints are displaced by midpoint subdivision. All beams of a type go into one
// shared vertex buffer as one strip.
#include "core/Inventory.h"
#include "core/PseudoDesRandom.h"
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"
#include "fx/FXProperty.h"
#include "fx/FXRibbon.h"
#include "renderer/RenderState.h"

#include <string>

class Texture;
namespace sp
{
class Shader;
}

// Draws the three axes of a transform as lines of the given length.
void FXDrawAxes(const Math::Matrix43f& transform, float length);

namespace FXBeam
{
class Type;

// What one beam is drawn with.
struct Shape
{
    u32 colour;
    float width;
    float lengthFactor;
    float noise; // amplitude in world units
    float segments;
    float uOffset;
    float uRepeat;
    Math::Vector3f arc;
    Math::Vector3f offset;
    Math::Vector3f axis;
    u32 seed;
};

class Renderer
{
public:
    static constexpr u32 k_BufferVertices = 2048;

    explicit Renderer(Type* type);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Begin();
    void FlushVertexBuffer();
    void Flush() { FlushVertexBuffer(); }
    void DrawBeam(const FXManager::Object& object, const Shape& shape);
    static void EndFrame();
    u32 GetWaiting() const { return m_waiting; }

private:
    // Writes one beam of n segments from s to e at the end of the waiting vertices; the count
    // written.
    u32 WriteBeam(u32 n, const Math::Vector3f& s, const Math::Vector3f& e, const Math::Vector3f& side,
                  const Shape& shape);
    void Subdivide(sp::SimpleVertex* pairs, u32 lo, u32 hi, const Math::Vector3f& first,
                   const Math::Vector3f& last, float amplitude, float t, float dt, const Math::Vector3f& side,
                   const Shape& shape);

    Type* m_type;
    u32 m_waiting = 0;
    Inventory::Ref<Texture> m_texture;
    sp::Shader* m_shader = nullptr;
    Math::Vector3f m_cameraPosition{0.0f, 0.0f, 0.0f};
    PseudoDesRandom m_random{4};
    bool m_reportedSegments = false;
};

class Type : public FXRenderedType<Type, Renderer>
{
public:
    Type(const char* name, FXManager::Type* parent) : FXRenderedType(name, parent) {}
    ~Type() override;

    u32 GetStyle() const override { return FXManager::STYLE_BEAM; }
    float GetDuration() const override { return m_duration; }
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void RegisterProperties() override;

    float m_duration = 5.0f;
    bool m_loop = false;
    int m_blending = 1;
    std::string m_texture = "texture.tga";
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayFloat m_length{{0.0f, 0.0f}, {1.0f, 1.0f}};
    FXTimeArrayFloat m_noise{{0.0f, 0.0f}, {1.0f, 0.5f}};
    FXTimeArrayFloat m_segments{{0.0f, 1.0f}, {1.0f, 10.0f}};
    FXTimeArrayFloat m_uOffset{{0.0f, 0.0f}, {1.0f, 5.0f}};
    FXTimeArrayFloat m_uRepeat{{0.0f, 1.0f}, {1.0f, 5.0f}};
    FXTimeArrayFloat m_width{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayColour m_colour{{0.0f, MathPrim::Colour(0xFFFF0000)}, {1.0f, MathPrim::Colour(0xFF00FF00)}};
    FXTimeArrayVector3 m_arc{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    float m_lengthEpsilon = 0.0f;
    float m_widthEpsilon = 0.0f;
    Math::Vector3f m_worldAlignAxis{0.0f, 0.0f, 0.0f};
    bool m_useDepthTest = false;
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    bool Update(float elapsed) override;
    void Render(float) override;

    float GetLengthFactor() const { return m_lengthFactor; }
    float GetNoise() const { return m_noise; }
    float GetSegments() const { return m_segments; }
    MathPrim::Colour GetColour() const { return m_colour; }

private:
    const Type& T() const { return *static_cast<const Type*>(m_type); }

    float m_time = 0.0f;
    float m_lengthJitter;
    float m_widthJitter;
    float m_lengthFactor = 0.0f;
    float m_noise = 0.0f;
    float m_segments = 1.0f;
    float m_uOffset = 0.0f;
    float m_uRepeat = 1.0f;
    float m_width = 1.0f;
    MathPrim::Colour m_colour{0};
    Math::Vector3f m_arc{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_offset{0.0f, 0.0f, 0.0f};
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXBeam
