/*
 * Declares a trail effect in three cooperating parts: Type holds the tunable settings, Object owns
 * the segments of one running trail, and Renderer queues segment lists to draw with one texture
 * and shader. The queue stores addresses, not copies, so a list handed to Add has to stay alive
 * and unmoved for as long as its entry is queued. Object reaches its settings through T() and
 * keeps its own length and width beside them.
 */
#pragma once
// A ribbon behind a moving point: a segment kept every tenth of a second, segments older than the
// trail's length dropped, drawn as one strip per trail coloured from head to tail.
#include "core/Inventory.h"
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"
#include "fx/FXProperty.h"
#include "fx/FXRibbon.h"

#include <string>
#include <vector>

class Texture;
namespace sp
{
class Shader;
}

namespace FXTrail
{
struct Segment
{
    float time;
    Math::Vector3f position;
    Math::Vector3f side;
    Math::Vector3f direction;
    float halfWidth;
    float fade;
};
// Twelve floats without padding: 4 bytes for time, three vectors of 12, then 4 each for halfWidth
// and fade make 48. A field added without adjusting this number stops the build.
static_assert(sizeof(Segment) == 48);

class Type;

class Renderer
{
public:
    explicit Renderer(Type* type);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Begin();
    void Add(const std::vector<Segment>* segments, float length);
    void Flush();
    static void EndFrame();

private:
    void Draw(const std::vector<Segment>& segments, float length);

    Type* m_type;
    Inventory::Ref<Texture> m_texture;
    sp::Shader* m_shader = nullptr;
    Math::Vector3f m_viewDirection{0.0f, 0.0f, 1.0f};
    Math::Vector3f m_cameraPosition{0.0f, 0.0f, 0.0f};
    std::vector<std::pair<const std::vector<Segment>*, float>> m_drawList;
};

class Type : public FXRenderedType<Type, Renderer>
{
public:
    Type(const char* name, FXManager::Type* parent) : FXRenderedType(name, parent) {}
    ~Type() override;

    u32 GetStyle() const override { return FXManager::STYLE_TRAIL; }
    float GetDuration() const override { return 0.5f; }
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void RegisterProperties() override;

    float m_length = 1.0f;
    float m_width = 1.0f;
    int m_blending = 1;
    std::string m_texture = "texture.tga";
    MathPrim::Colour m_colourHead{0xFF0000FF};
    MathPrim::Colour m_colourTail{0xFFFF0000};
    bool m_billboard = true;
    float m_deathRate = 1.0f;
    float m_fadeOutTime = 1.0f;
    float m_duration = 100.0f;
    float m_lengthEpsilon = 0.0f;
    float m_widthEpsilon = 0.0f;
    // A curve needs at least two keys, the first at 0 and the last at 1: FindKey in FXUtil.cpp
    // asserts this shape, so a single-key default would trip it.
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    bool m_offsetLocal = false;
};

class Object : public FXManager::Object
{
public:
    Object(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    bool Update(float elapsed) override;
    void Render(float) override;
    bool QueryPoint(Math::Vector3f* out) override;

    const std::vector<Segment>& GetSegments() const { return m_segments; }
    float GetTrailLength() const { return m_length; }

private:
    const Type& T() const { return *static_cast<const Type*>(m_type); }

    float m_time = 0.0f;
    // Neither this nor m_width has a default here, so the constructor has to set both before the
    // first read.
    float m_length;
    float m_width;
    Math::Vector3f m_lastHead{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_direction{1.0f, 0.0f, 0.0f};
    std::vector<Segment> m_segments;
    Math::Vector3f m_offset{0.0f, 0.0f, 0.0f};
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXTrail
