#pragma once
// The typed facade over the warehouse through which asset code finds, loads and holds assets.
//
// Each asset type names its policy object once, beside its declaration:
//   template <> struct Inventory::ResourceType<ra::Mesh>
//   {
//       static Inv::ResourceTypeInfo* Info() { return &MeshTypeInfo::Instance(); }
//   };
#include "core/Debug.h"
#include "core/Warehouse.h"

namespace Inventory
{
template <class T> struct ResourceType;
template <class T> class Ref;
template <class T> bool Find(Ref<T>& ref, const char* name);
template <class T> void Load(Ref<T>& ref, const char* name);

// A counted handle to one registry entry. Copies take their own reference; the new reference is
// taken before the old one is released, so assigning a handle to itself is safe.
template <class T> class Ref
{
public:
    Ref() = default;
    Ref(const Ref& other) { Assign(other.m_pResource); }
    ~Ref() { Assign(nullptr); }
    Ref& operator=(const Ref& other)
    {
        Assign(other.m_pResource);
        return *this;
    }

    bool IsValid() const { return m_pResource != nullptr; }
    // The asset; null, with the assertion "dbBreak", on an empty handle.
    T* Get() const
    {
        if (!m_pResource)
        {
            dbBreak();
            return nullptr;
        }
        return static_cast<T*>(m_pResource->GetData());
    }
    // The registry entry held; null when empty.
    Inv::Resource* GetResource() const { return m_pResource; }
    // Releases the reference and leaves the handle empty.
    void Reset() { Assign(nullptr); }

    // Registers a new, named asset under its own name in the current frame and holds it. Readers
    // may drop the handle at once: the asset stays registered and findable.
    void Attach(T* pData)
    {
        dbAssert(pData);
        if (!pData)
            return;
        // The registry name: asset types may have a GetName of their own that hides it.
        dbAssert(static_cast<const Inv::NamedResource*>(pData)->GetName());
        if (!static_cast<const Inv::NamedResource*>(pData)->GetName())
            return;
        Inv::Warehouse* warehouse = Inv::Warehouse::Instance();
        if (!warehouse)
            return;
        Inv::Resource* pResource = new Inv::Resource;
        pResource->SetData(pData);
        warehouse->Add(pResource, ResourceType<T>::Info());
        if (!pResource->IsRegistered())
        {
            // Refused (reported by the warehouse): the asset stays with whoever holds it already.
            pResource->SetData(nullptr);
            delete pResource;
            return;
        }
        Assign(pResource);
    }

    // Both empty, or both set with entries that hold the same asset.
    bool operator==(const Ref& other) const
    {
        if (!m_pResource || !other.m_pResource)
            return m_pResource == other.m_pResource;
        return m_pResource->GetData() == other.m_pResource->GetData();
    }
    bool operator!=(const Ref& other) const { return !(*this == other); }

private:
    template <class U> friend bool Find(Ref<U>& ref, const char* name);
    template <class U> friend void Load(Ref<U>& ref, const char* name);

    void Assign(Inv::Resource* pResource)
    {
        if (pResource)
            pResource->AddRef(this);
        if (m_pResource)
            m_pResource->Release(this);
        m_pResource = pResource;
    }

    Inv::Resource* m_pResource = nullptr;
};

// On success the handle holds the registered asset of that name (current frame or its parents);
// otherwise it is left as it was. Nothing is loaded.
template <class T> bool Find(Ref<T>& ref, const char* name)
{
    dbAssert(name);
    if (!name)
        return false;
    Inv::Warehouse* warehouse = Inv::Warehouse::Instance();
    Inv::Resource* pResource = nullptr;
    if (!warehouse || !warehouse->Find(&pResource, name, ResourceType<T>::Info()))
        return false;
    ref.Assign(pResource);
    return true;
}

// The handle holds the registered asset, else the newly loaded one, else the type's default; it is
// empty only when the type has no default either.
template <class T> void Load(Ref<T>& ref, const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    Inv::Warehouse* warehouse = Inv::Warehouse::Instance();
    if (!warehouse)
        return;
    Inv::Resource* pResource = nullptr;
    warehouse->Load(&pResource, name, ResourceType<T>::Info());
    ref.Assign(pResource);
}
} // namespace Inventory
