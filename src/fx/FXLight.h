/*
 * Splits the light effect into a shared description and a running instance. Type holds the
 * duration, loop flag and time arrays, and its CreateObject builds an Obj. The Obj reads them
 * through T() in each Update and keeps just its own clock, latest values and light id.
 */
#pragma once
// A dynamic point light of the scene's light manager for the life of an effect: colour, radius,
// attenuation and offset follow time arrays over the effect's age. Draws nothing itself.
#include "fx/FXManager.h"
#include "fx/FXProperty.h"

namespace FXLight
{
class Type : public FXManager::Type
{
public:
    Type(const char* name, FXManager::Type* parent);

    u32 GetStyle() const override { return FXManager::STYLE_LIGHT; }
    float GetDuration() const override { return m_duration; }
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char*) override {}
    void ReleasePrecache() override {}
    void BeginRender() override {}
    void EndRender(const Camera*, int, float, float) override {}
    void GetSubTypes(FXManager::SubTypeList& out) override { out.clear(); }
    void RegisterProperties() override;

    float m_duration = 5.0f;
    bool m_loop = false;
    // Each key pairs an age from 0 to 1 with a value. Equal keys at both ends make a constant.
    FXTimeArrayColour m_colour{{0.0f, MathPrim::Colour(0xFFFFFFFF)}, {1.0f, MathPrim::Colour(0xFFFFFFFF)}};
    FXTimeArrayFloat m_radius{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayFloat m_attenuation{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayVector3 m_offset{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);
    ~Obj() override;

    void SetVisible(bool v) override;
    bool Update(float elapsed) override;
    void Render(float) override {}

    u32 GetLightID() const { return m_lightID; }
    float GetTime() const { return m_time; }

private:
    // The cast holds because the constructor accepts no type but this namespace's own.
    const Type& T() const { return *static_cast<const Type*>(m_type); }

    float m_time = 0.0f;
    MathPrim::Colour m_colour{0};
    float m_radius = 1.0f;
    float m_attenuation = 0.1f;
    Math::Vector3f m_offset{0.0f, 0.0f, 0.0f};
    // Stays INVALID_LIGHT when construction found no light manager, and the later calls then skip
    // the light.
    u32 m_lightID;
    bool m_warned = false;
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXLight
