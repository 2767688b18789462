#include "core/Resource.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "core/Memory.h"
#include "core/Warehouse.h"

#include <cstring>

namespace
{
MMPoolBase* NamePool()
{
    static MemNamedPool s_pool("InvNames", MemPool_Heap, 0, 1);
    return s_pool;
}

MMPoolBase* ResourcePool()
{
    static MemNamedPool s_pool("InvResources", MemPool_Small, 0, 1);
    return s_pool;
}
} // namespace

namespace Inv
{
char* CopyName(const char* name)
{
    const size_t size = strlen(name) + 1;
    char* copy = static_cast<char*>(MemPoolAlloc(NamePool(), u32(size)));
    memcpy(copy, name, size);
    return copy;
}

void FreeName(char* name)
{
    if (name)
        MemPoolFree(NamePool(), name);
}

// --- NamedResource ----------------------------------------------------------------------------------

NamedResource::~NamedResource()
{
    if (m_registered)
    {
        // The warehouse still refers to the name: leave it allocated rather than dangling.
        dbBreak();
        return;
    }
    FreeName(m_name);
}

void NamedResource::SetName(const char* name)
{
    if (!dbVerify(name))
        return;
    if (m_registered)
    {
        dbBreak();
        return;
    }
    // Copy before freeing: `name` may be the current name itself.
    char* copy = CopyName(name);
    FreeName(m_name);
    m_name = copy;
}

// --- Resource -----------------------------------------------------------------------------------------

void* Resource::operator new(size_t size)
{
    return MemPoolAlloc(ResourcePool(), u32(size));
}

void Resource::operator delete(void* p)
{
    if (p)
        MemPoolFree(ResourcePool(), p);
}

Resource::~Resource()
{
    dbAssert(m_pData == NULL);
    if (!Warehouse::IsLeakTrackingEnabled())
        dbAssert(m_RefCount == 0);
    FreeName(m_name);
}

void Resource::AddRef(void* /*owner*/)
{
    ++m_RefCount;
}

void Resource::Release(void* /*owner*/)
{
    if (!dbVerify(m_RefCount != 0))
        return;
    if (--m_RefCount == 0 && m_state == State_Orphaned)
    {
        // The warehouse is gone and reported this entry; the asset was never handed back to its
        // type, so it is left to its owner as it was at shutdown.
        m_pData = nullptr;
        delete this;
    }
}

void Resource::SetData(NamedResource* pData)
{
    if (m_state == State_InBin)
    {
        dbBreak();
        return;
    }
    m_pData = pData;
}

void Resource::SetEntryName(const char* name)
{
    char* copy = CopyName(name);
    FreeName(m_name);
    m_name = copy;
}

// --- ResourceTypeInfo --------------------------------------------------------------------------------

void ResourceTypeInfo::TranslateName(char* outName, const char* name)
{
    InvTypeNameTranslate(outName, name, true, true);
}
} // namespace Inv

void InvTypeNameTranslate(char* outName, const char* filename, bool stripAlias, bool stripExtension)
{
    dbAssert(outName);
    dbAssert(filename);
    if (!outName)
        return;
    outName[0] = 0;
    if (!filename)
        return;

    const char* begin = filename;
    if (stripAlias)
    {
        if (const char* colon = strrchr(filename, ':'))
            begin = colon + 1;
    }
    size_t length = strlen(begin);
    if (stripExtension)
    {
        // The cut is found in the whole name before it is fitted to the buffer, so a long name keeps
        // the same stem whether or not it had to be shortened.
        // Only the file part has an extension: a dot in a folder name ("Art.v2\Tank") is kept, or
        // distinct assets below that folder would all translate to the folder's stem.
        const char* file = begin;
        for (const char* c = begin; *c; ++c)
            if (*c == '\\' || *c == '/')
                file = c + 1;
        if (const void* dot = memrchr(file, '.', length - size_t(file - begin)))
            length = size_t(static_cast<const char*>(dot) - begin);
    }
    if (length > Inv::NAME_BUFFER_SIZE - 1)
        length = Inv::NAME_BUFFER_SIZE - 1;

    for (size_t i = 0; i < length; ++i)
    {
        char c = begin[i];
        if (c == '\\')
            c = '/';
        outName[i] = FastString::ToLower(c);
    }
    outName[length] = 0;
}
