/*
 * Runs a group of child effects behind a single effect object. The Type owns the sub-types in its
 * slots, and constructing an Obj asks the manager for one child per filled slot and keeps the
 * handles. Setters, Stop and Kill then pass the same call to each stored child through the
 * manager. Update does not advance the children; it reads their state to set the group's radii and
 * to decide when the group is over.
 */
#include "fx/FXCombo.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "fx/FXLoad.h"
#include "fx/FXMemory.h"

#include <algorithm>
#include <new>

namespace FXCombo
{
FX_OBJECT_FITS(Obj);

namespace
{
// The index is the slot number. RegisterProperties and GetSubTypes both use these names, so a slot
// is known by the same name in either place.
const char* const k_SlotNames[k_Slots] = {"Fx1", "Fx2", "FX3", "FX4", "FX5", "FX6", "FX7", "FX8"};
} // namespace

float Type::GetDuration() const
{
    // The longest child sets the duration, with 0.5 as the least, which is also the answer when no
    // slot is filled.
    float d = 0.5f;
    for (const auto& s : m_slots)
        if (s)
            d = std::max(d, s->GetDuration());
    return d;
}

void Type::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) Obj(this, self, parent, flags);
}

void Type::Precache(const char* context)
{
    FXManager* manager = FXManager::Instance();
    if (!IsInDetailRange() && manager && !manager->GetDetailCulling())
        return;
    for (auto& s : m_slots)
        if (s)
            s->Precache(context);
}

void Type::ReleasePrecache()
{
    for (auto& s : m_slots)
        if (s)
            s->ReleasePrecache();
}

void Type::GetSubTypes(FXManager::SubTypeList& out)
{
    // Empty slots are listed too, with a null type, so the position in the list equals the slot
    // number. The pointers are borrowed and the slots keep ownership.
    out.clear();
    for (u32 i = 0; i < k_Slots; ++i)
        out.emplace_back(FXSubFXRecord(*this, k_SlotNames[i]), m_slots[i].get());
}

void Type::RegisterProperties()
{
    // Each property is tied to the slot itself, which is how a sub-effect gets into m_slots.
    for (u32 i = 0; i < k_Slots; ++i)
        m_properties.Add(new FXPropSubFX(k_SlotNames[i], "", this, m_slots[i]));
    FXManager::Type::RegisterProperties();
}

FXManager::Type* Make(const char* name, FXManager::Type* parent)
{
    return new Type(name, parent);
}

// A child the manager does not create (outside the detail range) leaves no gap in the handles.
Obj::Obj(Type* type, const FXHandle& self, const FXHandle& parent, u32 flags)
    : FXManager::Object(type, self, parent, flags)
{
    // Entries from m_count on stay invalid, since creation below may fill fewer than k_Slots.
    for (auto& c : m_children)
        c = FXManager::InvalidHandle;
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (!manager)
        return;
    for (u32 i = 0; i < k_Slots; ++i)
    {
        FXManager::Type* sub = type->GetSlot(i);
        if (!sub)
            continue;
        FXHandle child;
        manager->CreateChild(child, sub, nullptr, m_self, 0.0f);
        // Handles are packed, so a child's index need not be its slot number: with slots 0 and 2
        // filled and the child of slot 0 not created, the child of slot 2 is at index 0.
        if (child != FXManager::InvalidHandle)
            m_children[m_count++] = child;
    }
}

void Obj::SetTransform(const Math::Matrix43f& m)
{
    // The group stores the value for itself first and then hands the same one to the children,
    // unscaled and without an offset. SetVelocity, SetScale and SetLength follow this pattern too.
    FXManager::Object::SetTransform(m);
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->SetTransform(m_children[i], m);
}

void Obj::SetVelocity(const Math::Vector3f& v)
{
    FXManager::Object::SetVelocity(v);
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->SetVelocity(m_children[i], v);
}

void Obj::SetScale(float s)
{
    FXManager::Object::SetScale(s);
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->SetScale(m_children[i], s);
}

void Obj::SetLength(float l)
{
    FXManager::Object::SetLength(l);
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->SetLength(m_children[i], l);
}

void Obj::Stop()
{
    // Here and in Kill the children are told before the group itself. Handles are not removed when
    // a child ends, so the manager has to accept handles of ended children.
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->Stop(m_children[i]);
    FXManager::Object::Stop();
}

void Obj::Kill()
{
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    if (manager)
        for (u32 i = 0; i < m_count; ++i)
            manager->Kill(m_children[i]);
    FXManager::Object::Kill();
}

bool Obj::Update(float)
{
    PROFILE_SCOPE("FXCombo::Obj::Update");
    FXManager* manager = FXManager::Instance();
    dbAssert(manager);
    u32 alive = 0;
    float cull = 0.1f;
    float radius1 = 0.1f;
    // Dead children add nothing to the radii, which shrink back towards 0.1 as children end.
    for (u32 i = 0; i < m_count && manager; ++i)
    {
        const bool dead = manager->IsDead(m_children[i]);
        if (!dead)
            ++alive;
        cull = std::max(cull, dead ? 0.0f : manager->GetCullRadius(m_children[i]));
        radius1 = std::max(radius1, dead ? 0.0f : manager->GetRadius1(m_children[i]));
    }
    SetCullRadius(cull);
    SetRadius1(radius1);
    // True ends the group. That is also the result when no child was created or there is no
    // manager, so an empty group ends at its first update.
    return alive == 0;
}
} // namespace FXCombo
