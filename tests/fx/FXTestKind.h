#pragma once
// A small effect kind for the tests: its objects run for Duration seconds and write every call
// they receive into one shared log, and its type carries one property of each kind.
#include "fx/FXLoad.h"
#include "fx/FXManager.h"

#include <string>
#include <vector>

namespace fxtest
{
std::vector<std::string>& Log();
void Note(const std::string& line);
// Every style builds a TestType of that style; Unregister takes them out again.
void RegisterTestKind();
void UnregisterTestKind();

class TestType : public FXManager::Type
{
public:
    TestType(const char* name, FXManager::Type* parent, u32 style) : Type(name, parent), m_style(style) {}
    ~TestType() override = default;

    u32 GetStyle() const override { return m_style; }
    bool IsRendered() const override { return m_rendered; }
    float GetDuration() const override { return m_duration; }
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char*) override { Note(std::string("precache ") + GetName()); }
    void ReleasePrecache() override {}
    void BeginRender() override { Note(std::string("begin ") + GetName()); }
    void EndRender(const Camera*, int, float, float) override { Note(std::string("end ") + GetName()); }
    void GetSubTypes(FXManager::SubTypeList& out) override;
    void RegisterProperties() override;

    float m_duration = 1.0f;
    int m_count = 0;
    bool m_loop = false;
    Math::Vector3f m_size{1.0f, 1.0f, 1.0f};
    std::string m_texture;
    MathPrim::Colour m_tint{0xFFFFFFFF};
    FXTimeArrayFloat m_curve{{0.0f, 1.0f}, {1.0f, 1.0f}};
    FXTimeArrayVector3 m_volume{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayVector3 m_path{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}};
    FXTimeArrayColour m_colours{{0.0f, MathPrim::Colour(0xFFFFFFFF)}, {1.0f, MathPrim::Colour(0xFFFFFFFF)}};
    bool m_rendered = true;
    scoped_ptr<FXManager::Type> m_sub;
    u32 m_style;
};

class TestObject : public FXManager::Object
{
public:
    TestObject(TestType* type, const FXHandle& self, const FXHandle& parent, u32 flags)
        : Object(type, self, parent, flags)
    {
    }
    bool Update(float elapsed) override;
    void Render(float) override { Note(std::string("render ") + GetType()->GetName()); }
    void SetVisible(bool v) override
    {
        Object::SetVisible(v);
        ++m_visibleCalls;
    }

    float m_time = 0.0f;
    int m_visibleCalls = 0;
    std::vector<float> m_updates;
};

} // namespace fxtest
