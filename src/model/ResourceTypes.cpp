/*
 * Supplies the type objects that the Inventory asks for through ResourceType<T>::Info, with the
 * name handling, loading and dump rows behind them. A render model request translates the name,
 * pushes a Warehouse frame of that name and then calls whichever reader function SetLoaders
 * installed. The loaders must therefore be set before the first request. Mesh and animation
 * objects share the name copy and the dump row helper but have no loading path.
 */
#include "model/ResourceTypes.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "core/RunOptionHook.h"
#include "core/Warehouse.h"
#include "model/Anim.h"
#include "model/Mesh.h"
#include "model/RenderModel.h"

#include <cstring>

// The output must hold Inv::NAME_BUFFER_SIZE bytes: at most one less is copied, and the last is
// for the terminator.
void TranslateNameLowerCase(char* outName, const char* name)
{
    dbAssert(outName);
    dbAssert(name);
    if (!outName)
        return;
    // Written before the name is tested, so that a null name gives an empty string.
    outName[0] = 0;
    if (!name)
        return;
    // The registry's name buffers are of fixed size: a longer name is cut to fit.
    const size_t length = std::min<size_t>(strlen(name), Inv::NAME_BUFFER_SIZE - 1);
    for (size_t i = 0; i < length; ++i)
        outName[i] = FastString::ToLower(name[i]);
    outName[length] = 0;
}

namespace
{
// The Row type alone decides the kind that the dump reports; the new row is handed over to info.
template <class Row>
void AddRow(Inv::DebugToolDumpInfo& info, const char* name, const char* frameName, u32 refCount)
{
    info.AddItem(new Row(name, refCount, 0, frameName));
}

// Pushes a frame for the length of a load.
class FrameScope
{
public:
    explicit FrameScope(const char* name) { Inv::Warehouse::Instance()->PushFrame(name); }
    ~FrameScope() { Inv::Warehouse::Instance()->PopFrame(); }
    // A copy would pop the same frame a second time.
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};
} // namespace

// --- meshes and animations -----------------------------------------------------------------------

MeshTypeInfo& MeshTypeInfo::Instance()
{
    // Built on the first call, so it does not depend on the order in which files initialise their
    // statics.
    static MeshTypeInfo s_instance;
    return s_instance;
}

void MeshTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                               const char* frameName, u32 refCount)
{
    AddRow<MeshResourceItem>(info, name, frameName, refCount);
}

AnimTypeInfo& AnimTypeInfo::Instance()
{
    static AnimTypeInfo s_instance;
    return s_instance;
}

void AnimTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                               const char* frameName, u32 refCount)
{
    AddRow<AnimationResourceItem>(info, name, frameName, refCount);
}

Inv::ResourceTypeInfo* Inventory::ResourceType<ra::Mesh>::Info()
{
    return &MeshTypeInfo::Instance();
}

Inv::ResourceTypeInfo* Inventory::ResourceType<Anim>::Info()
{
    return &AnimTypeInfo::Instance();
}

// --- render models -------------------------------------------------------------------------------

RenderModelTypeInfo& RenderModelTypeInfo::Instance()
{
    static RenderModelTypeInfo s_instance;
    return s_instance;
}

Inv::ResourceTypeInfo* Inventory::ResourceType<RenderModel>::Info()
{
    return &RenderModelTypeInfo::Instance();
}

// While the generic reader is active it is the only one tried: if loadGeneric is null the result
// is null, with no fallback to the final reader.
RenderModel* RenderModelTypeInfo::LoadModel(const char* name) const
{
    if (m_loaders.isGenericActive && m_loaders.isGenericActive())
        return m_loaders.loadGeneric ? m_loaders.loadGeneric(name, true) : nullptr;
    return m_loaders.loadFinal ? m_loaders.loadFinal(name) : nullptr;
}

Inv::NamedResource* RenderModelTypeInfo::CreateDefault(const char* name)
{
    char translated[Inv::NAME_BUFFER_SIZE];
    TranslateName(translated, name);
    // Declared after the buffer, so the frame is popped while the name still exists.
    FrameScope frame(translated);
    RenderModel* pRenderModel = LoadModel(MissingModelName);
    dbAssert(pRenderModel);
    return pRenderModel;
}

void RenderModelTypeInfo::Destroy(Inv::NamedResource* pData)
{
    delete pData;
}

Inv::NamedResource* RenderModelTypeInfo::Load(const char* name)
{
    char translated[Inv::NAME_BUFFER_SIZE];
    TranslateName(translated, name);
    FrameScope frame(translated);
    // If the missing model itself cannot be loaded, the requested one is tried after all.
    if (CoreHasRunOption("nomodels"))
        if (RenderModel* missing = LoadModel(MissingModelName))
            return missing;
    return LoadModel(name);
}

void RenderModelTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                                      const char* frameName, u32 refCount)
{
    AddRow<RenderModelResourceItem>(info, name, frameName, refCount);
}
