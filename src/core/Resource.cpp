#include "core/Resource.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "core/Memory.h"
#include "core/Warehouse.h"

#include "core/CallStack.h"
#include "core/MemSTLAllocator.h"

#include <cstring>
#include <string>
#include <vector>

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
struct LeakRecord
{
    dbCallStack stack;
    void* owner;
};

struct LeakRecords
{
    std::vector<LeakRecord, MemSTLAllocator<LeakRecord>> records;
};

namespace
{
LeakRowSink s_leakSink = nullptr;

// Frames resolved to "function : Line n, ".
std::string LeakRow(const char* name, const dbCallStack& stack)
{
    std::string row = std::string(name) + ", ";
    for (u32 i = 0; i < stack.GetCount(); ++i)
    {
        char module[MAXPATH], function[MAXPATH], file[MAXPATH];
        u32 line = 0;
        if (!dbResolveSymbol(stack.GetAddress(i), module, function, file, &line))
        {
            function[0] = 0;
            line = 0;
        }
        char frame[MAXPATH + 32];
        snprintf(frame, sizeof frame, "%s : Line %d, ", function, int(line));
        row += frame;
    }
    return row;
}
} // namespace

void SetLeakRowSink(LeakRowSink sink)
{
    s_leakSink = sink;
}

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
    else if (m_RefCount != 0)
        ReportLeaks();
    delete m_pLeakRecords;
    FreeName(m_name);
}

void Resource::AddRef(void* owner)
{
    if (Warehouse::IsLeakTrackingEnabled())
    {
        if (!m_pLeakRecords)
            m_pLeakRecords = new LeakRecords;
        m_pLeakRecords->records.push_back(LeakRecord{dbCallStack::Capture(1), owner});
    }
    ++m_RefCount;
}

void Resource::Release(void* owner)
{
    if (!dbVerify(m_RefCount != 0))
        return;
    --m_RefCount;
    if (Warehouse::IsLeakTrackingEnabled())
    {
        bool found = false;
        if (m_pLeakRecords)
        {
            auto& records = m_pLeakRecords->records;
            for (auto it = records.begin(); it != records.end(); ++it)
                if (it->owner == owner)
                {
                    records.erase(it);
                    found = true;
                    break;
                }
        }
        if (!found)
            dbBreak();
    }
    if (m_RefCount == 0 && m_state == State_Orphaned)
    {
        // The warehouse is gone and reported this entry; the asset was never handed back to its
        // type, so it is left to its owner as it was at shutdown.
        m_pData = nullptr;
        delete this;
    }
}

void Resource::ReportLeaks() const
{
    if (!Warehouse::IsLeakTrackingEnabled() || !m_pLeakRecords)
        return;
    const char* name = m_name ? m_name : (m_pData && m_pData->GetName() ? m_pData->GetName() : "");
    for (const LeakRecord& record : m_pLeakRecords->records)
    {
        const std::string row = LeakRow(name, record.stack);
        if (s_leakSink && s_leakSink(row.c_str()))
            continue;
        // No leak file: the row still reaches the debug output. A leak is a finding of the run,
        // not a fault that may end it.
        dbTracef("Inventory leak: %s\n", row.c_str());
    }
}

u32 Resource::GetTrackedCount() const
{
    return m_pLeakRecords ? u32(m_pLeakRecords->records.size()) : 0;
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
