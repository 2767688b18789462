// The bases every effect kind derives from.
#include "core/Debug.h"
#include "core/Memory.h"
#include "fx/FXManager.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Goes up in the Type constructor and down in its destructor; GetLiveCount reports it.
u32 s_liveTypes = 0;

MMPoolBase* TypePool()
{
    // A function-local static is built on the first call, so a Type allocated while other files'
    // statics are still being set up finds the pool ready.
    static MemNamedPool s_pool("FXTypes");
    return s_pool;
}

MMPoolBase* DynamicsPool()
{
    static MemNamedPool s_pool("FXDynamics");
    return s_pool;
}
} // namespace

// Object -----------------------------------------------------------------------------------------

FXManager::Object::Object(Type* type, const FXHandle& self, const FXHandle& parent, u32 /*flags*/)
    : m_type(type), m_self(self), m_parent(parent), m_transform(Math::Matrix43f::Identity())
{
    dbAssert(m_self != FXManager::InvalidHandle);
    // This reference is given back in the destructor. A null type is tolerated in both places.
    if (m_type)
        m_type->AddRef();
}

FXManager::Object::~Object()
{
    if (m_type)
        m_type->Release();
}

void FXManager::Object::SetTransform(const Math::Matrix43f& mtx)
{
    // The translation row becomes the centre of the culling sphere in UpdateDynamics, so a NaN
    // here would spoil the frustum test later.
    dbAssert(!std::isnan(mtx.row[3].x) && !std::isnan(mtx.row[3].y) && !std::isnan(mtx.row[3].z));
    m_transform = mtx;
}

void FXManager::Object::SetCullRadius(float r)
{
    dbAssert(r >= 0.0f);
    float v = r > 0.01f ? r : 0.01f;
    // The cull radius is held to at least 0.01 and to at least the m_radius2 of this moment: with
    // m_radius2 at 3, passing 2 stores 3 and passing 5 stores 5.
    m_cullRadius = v > m_radius2 ? v : m_radius2;
}

void FXManager::Object::SetRadius2(float r)
{
    dbAssert(r >= 0.0f);
    m_radius2 = r > 0.01f ? r : 0.01f;
}

void FXManager::Object::SetRadius1(float r)
{
    dbAssert(r >= 0.0f);
    m_radius1 = r > 0.01f ? r : 0.01f;
}

void FXManager::Object::GetChildren(std::vector<FXHandle>& out) const
{
    out.clear();
    if (FXManager* manager = FXManager::Instance())
        manager->GetChildren(m_self, out);
}

// Type -------------------------------------------------------------------------------------------

FXManager::Type::Type(const char* nameOfType, Type* parent) : m_parent(parent)
{
    dbAssert(nameOfType && strlen(nameOfType) > 0);
    ++s_liveTypes;
    Rename(nameOfType && *nameOfType ? nameOfType : "unnamed");
}

FXManager::Type::~Type()
{
    dbAssert(m_refcount == 0);
    --s_liveTypes;
}

bool FXManager::Type::Rename(const char* newname)
{
    dbAssert(newname != 0 && strlen(newname) > 0);
    if (!newname || !*newname)
        return false;
    m_name = newname;
    // Names are kept in lower case, so a search by name has to use lower case too. Only A to Z are
    // changed; other bytes stay as they are.
    for (char& c : m_name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return true;
}

int FXManager::Type::AddRef()
{
    // A reference to a type counts on its whole parent chain: two references to a child add two to
    // its parent. Release walks the same chain, so m_parent must not change while references are
    // held.
    if (m_parent)
        m_parent->AddRef();
    return ++m_refcount;
}

int FXManager::Type::Release()
{
    if (m_parent)
        m_parent->Release();
    // Reaching zero does not delete the type; the caller gets the count back and decides. The
    // count stops at zero.
    dbAssert(m_refcount > 0);
    if (m_refcount > 0)
        --m_refcount;
    return m_refcount;
}

void FXManager::Type::RegisterProperties()
{
    m_properties.Add(FXMakeProp(
        "Detail_From", "This effect is displayed from this detail level to the Detail_To detail level",
        &m_detailFrom, 0.0f, 1.0f));
    m_properties.Add(FXMakeProp(
        "Detail_To", "This effect is displayed to this detail level from the Detail_From detail level",
        &m_detailTo, 0.0f, 1.0f));
    // Display asks for this property by the same name to hide faction effects, so the two strings
    // must stay equal.
    m_properties.Add(FXMakeProp("Vesper_Kin", "This effect is visible only to Vesper Kin players", &m_faction,
                                0.0f, 1.0f));
    m_properties.Add(
        FXMakeProp("No_Rotate", "This effect does inherit parent's transform", &m_noRotate, 0.0f, 1.0f));
}

bool FXManager::Type::IsInDetailRange() const
{
    FXManager* manager = FXManager::Instance();
    // Without a manager the detail counts as 1, the top of the range. Both ends are inclusive: a
    // type from 0.25 to 0.5 is still shown at 0.5.
    const float detail = manager ? manager->GetDetail() : 1.0f;
    return m_detailFrom <= detail && detail <= m_detailTo;
}

bool FXManager::Type::IsPrecacheWanted() const
{
    FXManager* manager = FXManager::Instance();
    return IsInDetailRange() || (manager && manager->GetDetailCulling());
}

void FXManager::Type::SetDetailFrom(float v)
{
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
    // well.
    if (!(v >= 0.0f && v <= 1.0f))
    {
        dbBreak();
        return;
    }
    m_detailFrom = v;
}

void FXManager::Type::SetDetailTo(float v)
{
    if (!(v >= 0.0f && v <= 1.0f))
    {
        dbBreak();
        return;
    }
    m_detailTo = v;
}

u32 FXManager::Type::GetLiveCount()
{
    return s_liveTypes;
}

void* FXManager::Type::operator new(size_t size)
{
    void* p = MemPoolAlloc(TypePool(), u32(size));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FXManager::Type::operator delete(void* p)
{
    if (p)
        MemPoolFree(TypePool(), p);
}

// Dynamics ---------------------------------------------------------------------------------------

void* FXManager::Dynamics::operator new(size_t s)
{
    dbAssert(s <= k_MaxSize);
    if (s > k_MaxSize)
        throw std::bad_alloc();
    // Each kind gets a block of k_MaxSize whatever its own size; a larger kind was refused above.
    void* p = MemPoolAlloc(DynamicsPool(), u32(k_MaxSize));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FXManager::Dynamics::operator delete(void* p)
{
    if (p)
        MemPoolFree(DynamicsPool(), p);
}
