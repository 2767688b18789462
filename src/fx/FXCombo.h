/*
 * Declares the group's type, which owns the sub-types, and its object, which holds handles to
 * children that live in the manager.
 */
#pragma once
// Up to eight effects started, moved and stopped as one; ends when all its children have ended.
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"

namespace FXCombo
{
constexpr u32 k_Slots = 8;

class Type : public FXManager::Type
{
public:
    Type(const char* name, FXManager::Type* parent) : FXManager::Type(name, parent) {}

    u32 GetStyle() const override { return FXManager::STYLE_COMBO; }
    // The group draws nothing itself, which is why the render hooks below are empty; the children
    // are separate objects of the manager.
    bool IsRendered() const override { return false; }
    float GetDuration() const override;
    void CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags) override;
    void Precache(const char* context) override;
    void ReleasePrecache() override;
    void BeginRender() override {}
    void EndRender(const Camera*, int, float, float) override {}
    void GetSubTypes(FXManager::SubTypeList& out) override;
    void RegisterProperties() override;

    // The pointer is borrowed, and null stands for both an empty slot and an index out of range.
    FXManager::Type* GetSlot(u32 i) const { return i < k_Slots ? m_slots[i].get() : nullptr; }

private:
    scoped_ptr<FXManager::Type> m_slots[k_Slots];
};

class Obj : public FXManager::Object
{
public:
    Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags);

    void SetTransform(const Math::Matrix43f& m) override;
    void SetVelocity(const Math::Vector3f& v) override;
    void SetScale(float s) override;
    void SetLength(float l) override;
    void Stop() override;
    void Kill() override;
    bool Update(float elapsed) override;
    void Render(float) override {}

    u32 GetChildCount() const { return m_count; }
    // Unlike GetSlot this does not check its index; i must be below k_Slots, and entries from
    // GetChildCount() on are invalid handles.
    const FXHandle& GetChild(u32 i) const { return m_children[i]; }

private:
    FXHandle m_children[k_Slots];
    // Children in use, packed at the front of m_children.
    u32 m_count = 0;
};

FXManager::Type* Make(const char* name, FXManager::Type* parent);
} // namespace FXCombo
