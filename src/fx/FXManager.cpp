/*
 * Keeps a registry of effect types sorted by name and a cache of live effect objects, and hands
 * callers handles instead of pointers. A name passed to Create goes through FindType, which loads
 * and registers the type on first use; CreateObject then builds the object in a memory block, adds
 * a cache entry and links it to its parent. The block's head stores the index of the cache entry
 * and the entry stores the handle, so whatever moves an entry must update the head. DestroyObject
 * undoes all this, children first. CreateInstance has to run before Instance is used, and teardown
 * removes objects before the types they came from.
 */
#include "fx/FXManager.h"

#include "core/Debug.h"
#include "core/Warehouse.h"
#include "fx/FXDynamics.h"
#include "fx/FXKinds.h"
#include "fx/FXManagerImpl.h"
#include "fx/FXUtil.h"
#include "platform/Time.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

FXManager* FXManager::s_instance = nullptr;
const FXHandle FXManager::InvalidHandle{};

namespace
{
char s_folder[260] = "DATA:ART/FX/";
std::string s_badFx = "badfx";

// Folds ASCII letters only, without regard to locale, so "Spark" and "SPARK" look up the same
// type; other bytes pass unchanged. Null gives an empty string.
std::string Lower(const char* name)
{
    std::string out(name ? name : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Plain byte order, which must stay the same as the comparison in FindType: both search the one
// sorted registry.
bool TypeNameLess(const FXManager::Type* a, const FXManager::Type* b)
{
    return strcmp(a->GetName(), b->GetName()) < 0;
}
} // namespace

bool FXManager::CreateInstance(bool disabled, bool logging)
{
    dbAssert(s_instance == 0);
    // A second call keeps the existing manager and its settings, ignores both arguments and still
    // returns true.
    if (s_instance)
        return true;
    FXRegisterBuiltKinds();
    s_instance = new FXManager(disabled, logging);
    // Installing the motion models needs the finished manager, as they are stored in it.
    FXInstallDefaultDynamics(*s_instance);
    return true;
}

void FXManager::DestroyInstance()
{
    dbAssert(s_instance != 0);
    delete s_instance;
    // Cleared only after the delete, so code that runs during teardown can still reach the manager
    // through Instance.
    s_instance = nullptr;
}

FXManager::FXManager(bool disabled, bool logging) : m_pimpl(new Impl)
{
    dbAssert(m_pimpl != NULL);
    m_pimpl->disabled = disabled;
    m_pimpl->m_cachevector.reserve(1024);
    if (logging)
        m_pimpl->logger = std::make_unique<FXLogger>();
}

// The order matters: objects go first, then precached resources, and the types only when no object
// is left. The second drain catches objects created while the precache was released or the
// warehouse purged.
FXManager::~FXManager()
{
    while (!m_pimpl->m_cachevector.empty())
        DestroyObject(m_pimpl->m_cachevector.back().hObject);
    for (Type* t : m_pimpl->registry)
        t->ReleasePrecache();
    if (Inv::Warehouse* warehouse = Inv::Warehouse::IsInitialized() ? Inv::Warehouse::Instance() : nullptr)
        warehouse->PurgeUnreferenced();
    while (!m_pimpl->m_cachevector.empty())
        DestroyObject(m_pimpl->m_cachevector.back().hObject);
    // The registry gives up its own reference; a type that is still referenced elsewhere outlives
    // the manager.
    for (Type* t : m_pimpl->registry)
        if (t->Release() == 0)
            delete t;
    m_pimpl->registry.clear();
    for (auto& entry : m_pimpl->dynamics)
        delete entry.second;
    m_pimpl->dynamics.clear();
    delete m_pimpl;
}

// Types ------------------------------------------------------------------------------------------

FXManager::Type* FXManager::FindType(const char* nameOfType, const char* context)
{
    dbAssert(nameOfType != 0);
    if (!nameOfType || !*nameOfType || m_pimpl->disabled)
        return nullptr;
    // The length is tested against the current folder, so a name that passes here also fits the
    // path buffer.
    if (strlen(nameOfType) > MaxTypeNameLength() || !IsUsableTypeName(nameOfType))
    {
        dbChannelf('ART', "FX -- type name '%.48s' (%u characters) cannot name an effect file; refused.",
                   nameOfType, u32(strlen(nameOfType)));
        return nullptr;
    }
    // The search below compares exact bytes and type names are lower case, so the request has to
    // be folded first.
    const std::string name = Lower(nameOfType);
    auto& registry = m_pimpl->registry;
    // Registering leaves the list unsorted, and a binary search over an unsorted list could miss a
    // type that is there.
    SortRegistry();
    auto it = std::lower_bound(registry.begin(), registry.end(), name,
                               [](const Type* t, const std::string& n)
                               { return strcmp(t->GetName(), n.c_str()) < 0; });
    if (it != registry.end() && name == (*it)->GetName())
        return *it;
    Type* type = LoadType(name.c_str(), nullptr, context, true);
    if (!type)
        return nullptr;
    RegisterType(type);
    return type;
}

// Returns a type that is not yet in the registry; FindType registers its result itself. The
// context text is used only in the message about a missing type.
FXManager::Type* FXManager::LoadType(const char* name, Type* parent, const char* context, bool fallback)
{
    if (!name || !*name || m_pimpl->disabled)
        return nullptr;
    Type* type = m_pimpl->loader.LoadType(name, parent);
    if (type || !fallback || m_pimpl->loader.LastRefused())
        return type;
    Type* standIn = m_pimpl->loader.LoadType(s_badFx.c_str(), parent);
    if (!standIn)
    {
        dbChannelf('ART', "FX -- Missing bad fx '%s'", s_badFx.c_str());
        return nullptr;
    }
    standIn->Rename(name);
    if (parent)
        dbChannelf('ART', "FX -- type (%s) not found. Parent (%s). Replacing it with default FX (%s).", name,
                   parent->GetName(), s_badFx.c_str());
    else if (context && *context)
        dbChannelf('ART', "FX -- type (%s) not found. Replacing it with default FX (%s).\n\t%s", name,
                   s_badFx.c_str(), context);
    else
        dbChannelf('ART', "FX -- type (%s) not found. Replacing it with default FX (%s).", name,
                   s_badFx.c_str());
    return standIn;
}

// Sorted by name; of equal names the first registered stays.
void FXManager::SortRegistry()
{
    auto& registry = m_pimpl->registry;
    if (!m_pimpl->registrySorted)
    {
        // The sort must be stable, as the pass below keeps the first of equal names and that has
        // to be the one registered first.
        std::stable_sort(registry.begin(), registry.end(), TypeNameLess);
        auto out = registry.begin();
        for (auto in = registry.begin(); in != registry.end(); ++in)
        {
            // Compares with the last type kept, not with the previous one read. With a, a, b the
            // second a is released and b moves down to slot 1, leaving a, b and one leftover slot
            // that the erase drops.
            if (out != registry.begin() && strcmp((*(out - 1))->GetName(), (*in)->GetName()) == 0)
            {
                if ((*in)->Release() == 0)
                    delete *in;
                continue;
            }
            *out++ = *in;
        }
        registry.erase(out, registry.end());
        m_pimpl->registrySorted = true;
    }
}

// Takes one reference for the registry, which Reset and the destructor give back. A name already
// present is not added and gains no reference, so that type remains the caller's.
void FXManager::RegisterType(Type* t)
{
    dbAssert(t != 0);
    if (!t)
        return;
    SortRegistry();
    auto& registry = m_pimpl->registry;
    auto it = std::lower_bound(registry.begin(), registry.end(), t, TypeNameLess);
    if (it != registry.end() && strcmp((*it)->GetName(), t->GetName()) == 0)
    {
        dbBreak();
        return;
    }
    t->AddRef();
    registry.push_back(t);
    // The new type was appended at the end, so with two or more entries the order is no longer
    // certain. The next lookup sorts once, however many types were added in between.
    m_pimpl->registrySorted = registry.size() < 2;
    m_pimpl->Count(Impl::STAT_TYPES, u32(registry.size()));
    m_pimpl->Count(Impl::STAT_LIVE_TYPES, Type::GetLiveCount());
}

void FXManager::TypePrecache(const char* name, const char* context)
{
    if (Type* t = FindType(name, context))
        t->Precache(context);
}

// The model still belongs to the manager; callers may clone it but must not delete it.
FXManager::Dynamics* FXManager::GetDynamics(u32 index) const
{
    auto it = m_pimpl->dynamics.find(index);
    return it == m_pimpl->dynamics.end() ? nullptr : it->second;
}

// Takes ownership of the model and deletes the one it replaces. Setting the same pointer again
// must not delete it, hence the comparison.
void FXManager::SetDynamics(Dynamics* d, u32 index)
{
    Dynamics*& slot = m_pimpl->dynamics[index];
    if (slot != d)
        delete slot;
    slot = d;
}

// Objects ----------------------------------------------------------------------------------------

void FXManager::Create(FXHandle& out, const char* typeName, Dynamics* dynamics, u32 flags)
{
    Type* type = typeName ? FindType(typeName) : nullptr;
    if (!type)
    {
        out = InvalidHandle;
        return;
    }
    CreateObject(out, type, dynamics, InvalidHandle, flags, 0.0f);
}

void FXManager::CreateChild(FXHandle& out, Type* type, Dynamics* dynamics, const FXHandle& parent,
                            float startTime)
{
    dbAssert(parent != InvalidHandle);
    // The parent may have ended since the caller stored its handle; a child of a stale parent is
    // not created.
    if (!m_pimpl->m_memory.HandleInUse(parent))
    {
        out = InvalidHandle;
        return;
    }
    CreateObject(out, type, dynamics, parent, 0, startTime);
}

// Each early return leaves out as InvalidHandle. Since out is written before parent is read, the
// two must be different variables.
void FXManager::CreateObject(FXHandle& out, Type* type, Dynamics* dynamics, const FXHandle& parent, u32 flags,
                             float startTime)
{
    out = InvalidHandle;
    // Written as a negated comparison so that NaN, which fails every comparison, is caught along
    // with negative times.
    if (!(startTime >= 0.0f))
    {
        dbBreak();
        startTime = 0.0f;
    }
    if (!type)
    {
        dbBreak();
        return;
    }
    if (!type->IsInDetailRange())
        return;
    // Checked before a block is allocated, so a refusal has nothing to undo. The flag keeps a
    // runaway emitter from writing one warning per refused effect.
    if (m_pimpl->m_cachevectorSize >= m_pimpl->maxObjects)
    {
        if (!m_pimpl->limitReported)
            dbWarningf("FX -- %u live effect objects: the limit is reached; '%s' and any further effect are "
                       "refused this frame.\n",
                       m_pimpl->m_cachevectorSize, type->GetName());
        m_pimpl->limitReported = true;
        return;
    }
    FXHandle handle;
    m_pimpl->m_memory.Alloc(handle);

    Impl::CacheEntry entry;
    entry.hObject = handle;
    // The entry owns a private copy that DestroyObject deletes; the caller keeps the model it
    // passed in.
    entry.dynamics = dynamics ? dynamics->Clone() : nullptr;
    entry.elapsed = startTime > 0.0f ? startTime : 0.0f;
    entry.flags = Impl::FLAG_UPDATE_NOW | Impl::FLAG_VISIBLE | Impl::FLAG_IN_VIEW;
    if (!type->IsRendered())
        entry.flags |= Impl::FLAG_NOT_RENDERED;
    m_pimpl->m_cachevector.push_back(entry);
    ++m_pimpl->m_cachevectorSize;

    // Head and object are built in place in the same block. That is why DestroyObject calls both
    // destructors by hand before it frees the block.
    FXObjectHead* head = new (m_pimpl->m_memory.Block(handle)->Head()) FXObjectHead;
    // Set before the object is constructed, so the index is already right if construction creates
    // children, whose entries then follow this one.
    head->cacheId = m_pimpl->m_cachevectorSize - 1;
    head->created = Plat::GetTimeSeconds();
    type->CreateObject(head->ObjectMemory(), handle, parent, flags);
    head->hasObject = true;

    // This link is what lets stopping, hiding and destroying a parent reach the child.
    if (parent != InvalidHandle)
        if (FXObjectHead* parentHead = FXHandle2Head(parent, m_pimpl->m_memory))
            parentHead->children.push_back(handle);
    if (m_pimpl->logger)
        m_pimpl->logger->OnCreate(head->ObjectPtr<Object>());
    m_pimpl->Count(Impl::STAT_OBJECTS, m_pimpl->m_cachevectorSize);
    out = handle;
}

// Destroys the whole subtree. The cache is reordered on the way, so indices and references into it
// that were taken before the call no longer hold.
void FXManager::DestroyObject(const FXHandle& handle)
{
    FXMemory& memory = m_pimpl->m_memory;
    FXObjectHead* head = FXHandle2Head(handle, memory);
    if (!head)
        return;
    auto& cache = m_pimpl->m_cachevector;
    dbAssert(m_pimpl->m_cachevector.size() > head->cacheId);
    dbAssert(m_pimpl->m_cachevector.size() == m_pimpl->m_cachevectorSize);

    // Each destroyed child erases itself from this list through its parent handle, so the loop
    // takes the front again each time. A stale entry cannot do that and is popped by hand, or the
    // loop would never end.
    while (!head->children.empty())
    {
        const FXHandle child = head->children.front();
        if (!dbVerify(FXHandle2Head(child, memory) != 0))
        {
            head->children.pop_front();
            continue;
        }
        DestroyObject(child);
    }

    Object* object = head->ObjectPtr<Object>();
    if (object && object->GetParent() != InvalidHandle)
    {
        if (FXObjectHead* parentHead = FXHandle2Head(object->GetParent(), memory))
        {
            auto it = std::find(parentHead->children.begin(), parentHead->children.end(), handle);
            if (it == parentHead->children.end())
                dbBreak();
            else
                parentHead->children.erase(it);
        }
    }

    // Read only now: destroying the children may have moved this object's entry to another slot.
    const u32 index = head->cacheId;
    Impl::CacheEntry& entry = cache[index];
    dbAssert(entry.hObject == handle);
    delete entry.dynamics;
    entry.dynamics = nullptr;
    if (object)
        object->~Object();
    head->hasObject = false;
    head->~FXObjectHead();
    memory.Free(handle);

    // The last entry fills the gap, so removal does not shift the rest. With five entries and
    // index 1 removed, entry 4 moves to slot 1 and its head's cacheId changes from 4 to 1.
    const u32 cacheLast = u32(cache.size() - 1);
    if (index != cacheLast)
    {
        cache[index] = cache[cacheLast];
        FXObjectHead* headLast = FXHandle2Head(cache[index].hObject, memory);
        dbAssert(headLast && headLast->cacheId == cacheLast);
        if (headLast)
            headLast->cacheId = index;
    }
    cache.pop_back();
    --m_pimpl->m_cachevectorSize;
    m_pimpl->Count(Impl::STAT_OBJECTS, m_pimpl->m_cachevectorSize);
}

bool FXManager::IsDead(const FXHandle& h) const
{
    if (h == InvalidHandle)
        return true;
    FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
    return !head || !head->hasObject;
}

FXManager::Object* FXManager::GetObject(const FXHandle& h) const
{
    FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
    return head ? head->ObjectPtr<Object>() : nullptr;
}

void FXManager::SetTransform(const FXHandle& h, const Math::Matrix43f& mtx)
{
    // What callers and emitters place effects with is checked here, so that no number that is not
    // finite reaches an effect's placement.
    if (!FXFinite(mtx))
        return;
    FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
    Object* object = head ? head->ObjectPtr<Object>() : nullptr;
    if (!object)
        return;
    object->SetTransform(mtx);
    // The centre is read back from the object and not taken from mtx, because SetTransform is
    // virtual and a kind may store something else.
    m_pimpl->m_cachevector[head->cacheId].bounds.SetCentre(object->GetTransform().GetTranslation());
}

namespace
{
// Hands the live object behind a handle to the step; nothing for a stale handle.
template <class Step> void Tell(const FXManager& manager, const FXHandle& h, Step step)
{
    if (FXManager::Object* object = manager.GetObject(h))
        step(*object);
}
} // namespace

void FXManager::SetVelocity(const FXHandle& h, const Math::Vector3f& v)
{
    if (FXFinite(v))
        Tell(*this, h, [&v](Object& o) { o.SetVelocity(v); });
}

void FXManager::SetScale(const FXHandle& h, float s)
{
    if (std::isfinite(s))
        Tell(*this, h, [s](Object& o) { o.SetScale(s); });
}

void FXManager::SetLength(const FXHandle& h, float l)
{
    if (std::isfinite(l))
        Tell(*this, h, [l](Object& o) { o.SetLength(l); });
}

// A negative radius is dropped here, unlike a negative scale or length, which is passed on and
// which the base class raises to 0.
void FXManager::SetRadius2(const FXHandle& h, float r)
{
    if (std::isfinite(r) && r >= 0.0f)
        Tell(*this, h, [r](Object& o) { o.SetRadius2(r); });
}

void FXManager::SetVisible(const FXHandle& h, bool v)
{
    if (GetObject(h))
        SetVisibleRecursive(h, v);
}

void FXManager::SetVisibleRecursive(const FXHandle& h, bool v)
{
    FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
    dbAssert(FXHandle2Head(h, m_pimpl->m_memory) != 0);
    Object* object = head ? head->ObjectPtr<Object>() : nullptr;
    if (!object)
        return;
    Impl::CacheEntry& entry = m_pimpl->m_cachevector[head->cacheId];
    // An object already in the wanted state ends the walk on its branch, so its children are not
    // visited. A child hidden on its own stays hidden when its visible parent is shown again.
    if (((entry.flags & Impl::FLAG_VISIBLE) != 0) == v)
        return;
    object->SetVisible(v);
    if (v)
        entry.flags |= Impl::FLAG_VISIBLE;
    else
        entry.flags &= u8(~Impl::FLAG_VISIBLE);
    // Slots 5, 6 and 7 only set flags: the child lists stay as they are while walked.
    for (const FXHandle& child : head->children)
        SetVisibleRecursive(child, v);
}

void FXManager::Stop(const FXHandle& h)
{
    if (GetObject(h))
        StopTree(h, false);
}

void FXManager::Kill(const FXHandle& h)
{
    if (GetObject(h))
        StopTree(h, true);
}

// A kind that passes Stop and Kill on to its children itself (the combo) reaches them again here:
// each object is told once per call, or nested combos would cost twice per level.
void FXManager::StopTree(const FXHandle& h, bool kill)
{
    // Counts nested calls, since Stop or Kill on an object may call back into the manager. Killing
    // A may kill its child B at depth 2; B's mark must survive until the walk from A reaches it,
    // so marks are cleared only back at depth 0.
    ++m_pimpl->stopDepth;
    StopRecursive(h, kill);
    if (--m_pimpl->stopDepth == 0)
    {
        // Goes by handle rather than index, as an object told earlier may have moved in the cache
        // or be gone by now.
        for (const FXHandle& told : m_pimpl->stopped)
            if (FXObjectHead* head = FXHandle2Head(told, m_pimpl->m_memory))
                m_pimpl->m_cachevector[head->cacheId].flags &= u8(~Impl::FLAG_TOLD);
        m_pimpl->stopped.clear();
    }
}

void FXManager::StopRecursive(const FXHandle& h, bool kill)
{
    FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory);
    dbAssert(FXHandle2Head(h, m_pimpl->m_memory) != 0);
    Object* object = head ? head->ObjectPtr<Object>() : nullptr;
    if (!object)
        return;
    {
        // The reference into the cache is confined to this block, because the Stop or Kill call
        // below may change the vector. Marking before that call is what makes a nested call on the
        // same object return at once.
        u8& flags = m_pimpl->m_cachevector[head->cacheId].flags;
        if (flags & Impl::FLAG_TOLD)
            return;
        flags |= Impl::FLAG_TOLD | Impl::FLAG_UPDATE_NOW;
        m_pimpl->stopped.push_back(h);
    }
    if (kill)
        object->Kill();
    else
        object->Stop();
    for (const FXHandle& child : head->children)
        StopRecursive(child, kill);
}

// Returns false for a stale handle or a null out, and leaves out untouched.
bool FXManager::GetTransform(const FXHandle& h, Math::Matrix43f* out) const
{
    Object* object = GetObject(h);
    if (!object || !out)
        return false;
    *out = object->GetTransform();
    return true;
}

namespace
{
// What the live object behind a handle answers, or the neutral value for a stale handle.
template <class R, class Read> R Ask(const FXManager& manager, const FXHandle& h, R neutral, Read read)
{
    FXManager::Object* object = manager.GetObject(h);
    return object ? read(*object) : neutral;
}
} // namespace

float FXManager::GetScale(const FXHandle& h) const
{
    return Ask(*this, h, 0.0f, [](Object& o) { return o.GetScale(); });
}

float FXManager::GetLength(const FXHandle& h) const
{
    return Ask(*this, h, 0.0f, [](Object& o) { return o.GetLength(); });
}

float FXManager::GetCullRadius(const FXHandle& h) const
{
    return Ask(*this, h, 0.0f, [](Object& o) { return o.GetCullRadius(); });
}

float FXManager::GetRadius1(const FXHandle& h) const
{
    return Ask(*this, h, 0.0f, [](Object& o) { return o.GetRadius1(); });
}

// InvalidHandle means either a stale handle or an object without a parent; IsDead tells the two
// apart.
FXHandle FXManager::GetParent(const FXHandle& h) const
{
    return Ask(*this, h, InvalidHandle, [](Object& o) { return o.GetParent(); });
}

float FXManager::QueryFloat(const FXHandle& h) const
{
    return Ask(*this, h, 0.0f, [](Object& o) { return o.QueryFloat(); });
}

// The object's answer is scaled by its length: a point (0, 0, 2) on an object of length 3 comes
// back as (0, 0, 6).
bool FXManager::QueryPoint(const FXHandle& h, Math::Vector3f* out) const
{
    Object* object = GetObject(h);
    if (!object || !out || !object->QueryPoint(out))
        return false;
    *out *= object->GetLength();
    return true;
}

// Gives a copy of the direct children only, so the caller can stop or destroy effects while going
// through it.
void FXManager::GetChildren(const FXHandle& h, std::vector<FXHandle>& out) const
{
    out.clear();
    if (FXObjectHead* head = FXHandle2Head(h, m_pimpl->m_memory))
        out.assign(head->children.begin(), head->children.end());
}

// Settings and reports ---------------------------------------------------------------------------

void FXManager::SetMaxElapsed(float seconds)
{
    if (std::isfinite(seconds) && seconds > 0.0f)
        m_pimpl->maxElapsed = seconds;
}

float FXManager::GetDetail() const
{
    return m_pimpl->detail;
}

void FXManager::SetDetail(float d)
{
    m_pimpl->detail = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
}

bool FXManager::GetDetailCulling() const
{
    return m_pimpl->detailCulling;
}

void FXManager::SetDetailCulling(bool on)
{
    m_pimpl->detailCulling = on;
}

void FXManager::GetStats(u32 out[13]) const
{
    for (u32 i = 0; i < Impl::STAT_COUNT; ++i)
        out[i] = m_pimpl->stats[i];
}

void FXManager::ResetStats()
{
    for (u32& s : m_pimpl->stats)
        s = 0;
}

void FXManager::DumpLog()
{
    if (m_pimpl->logger)
        m_pimpl->logger->Dump();
}

PseudoDesRandom& FXManager::GetRandom()
{
    return m_pimpl->random;
}

// Null unless the manager was created with logging on.
FXLogger* FXManager::GetLogger() const
{
    return m_pimpl->logger.get();
}

FXMemory& FXManager::GetMemory() const
{
    return m_pimpl->m_memory;
}

u64 FXManager::GetLastLoadLookupSteps() const
{
    return m_pimpl->loader.LastLookupSteps();
}

u32 FXManager::GetObjectCount() const
{
    return m_pimpl->m_cachevectorSize;
}

// Lowering the limit destroys nothing. With 120 objects alive and a limit of 100, creations are
// refused until 99 or fewer remain; a limit of 0 refuses them all.
void FXManager::SetMaxObjects(u32 count)
{
    m_pimpl->maxObjects = count;
}

u32 FXManager::GetMaxObjects() const
{
    return m_pimpl->maxObjects;
}

bool FXManager::IsDisabled() const
{
    return m_pimpl->disabled;
}

bool FXManager::SaveType(Type* type)
{
    return FXLoad::SaveType(type);
}

bool FXManager::SaveTypeAs(Type* type, const char* fileName)
{
    return FXLoad::SaveTypeAs(type, fileName);
}

// Objects go before types, as in the destructor, but the motion models and settings stay. Type
// pointers held without a reference are invalid afterwards.
void FXManager::Reset()
{
    while (!m_pimpl->m_cachevector.empty())
        DestroyObject(m_pimpl->m_cachevector.back().hObject);
    for (Type* t : m_pimpl->registry)
        if (t->Release() == 0)
            delete t;
    m_pimpl->registry.clear();
    m_pimpl->registrySorted = true;
}

// The manager does not own the light manager, so the caller has to clear it here before destroying
// it.
void FXManager::SetLightManager(ra::LightManager* lights)
{
    m_pimpl->lights = lights;
}

ra::LightManager* FXManager::GetLightManager() const
{
    return m_pimpl->lights;
}

const char* FXManager::GetFolder()
{
    return s_folder;
}

// Names are appended directly, so the folder must end in a separator. At most 259 characters fit;
// a longer or null folder leaves the old one in place. Types already registered are found by name
// and are not loaded again from the new folder.
void FXManager::SetFolder(const char* str)
{
    dbAssert(str && strlen(str) < sizeof(s_folder));
    if (!str || strlen(str) >= sizeof(s_folder))
        return;
    strcpy(s_folder, str);
}

size_t FXManager::MaxTypeNameLength()
{
    // The 1 is for the terminator. With the folder "DATA:ART/FX/" this is 12 + 4 + 1 = 17, which
    // leaves 243 characters for a name.
    const size_t used = strlen(s_folder) + strlen(GetExtension()) + 1;
    return used >= sizeof(s_folder) ? 0 : sizeof(s_folder) - used;
}

bool FXManager::IsUsableTypeName(const char* name)
{
    // A colon would bring in an alias of its own, and a leading separator would start a new root.
    // The loop below moves on by one character so that overlapping dots count: "a..b" passes,
    // while "..." is refused at its second dot.
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
        return false;
    // No step out of the effect folder; the disk source also refuses any name part ending in "..".
    for (const char* p = strstr(name, ".."); p; p = strstr(p + 1, ".."))
        if (p[2] == '\0' || p[2] == '/' || p[2] == '\\')
            return false;
    return true;
}

// The buffer behind out must hold 260 characters. The extension is added only when missing, in any
// letter case: "spark" becomes "DATA:ART/FX/spark.lua", and "spark.LUA" keeps its ending.
bool FXManager::MakeEffectFileName(char* out, const char* name)
{
    out[0] = '\0';
    if (!IsUsableTypeName(name))
        return false;
    const size_t folder = strlen(s_folder);
    const size_t length = name ? strlen(name) : 0;
    const size_t ext = strlen(GetExtension());
    // The length test comes first, as a name shorter than the extension would make the pointer
    // start before the name.
    const bool hasExt = length >= ext && strcasecmp(name + length - ext, GetExtension()) == 0;
    const size_t total = folder + length + (hasExt ? 0 : ext);
    if (total >= sizeof(s_folder))
        return false;
    memcpy(out, s_folder, folder);
    if (length)
        memcpy(out + folder, name, length);
    // The copies above write no terminator, and strcat needs one to find the end.
    out[folder + length] = '\0';
    if (!hasExt)
        strcat(out, GetExtension());
    return true;
}

// The pointer is good only until the next SetBadFxName.
const char* FXManager::GetBadFxName()
{
    return s_badFx.c_str();
}

void FXManager::SetBadFxName(const char* name)
{
    s_badFx = name ? name : "";
}
