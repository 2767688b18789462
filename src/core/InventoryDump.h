#pragma once
// What the Inventory's two debug dumps hand to debugging tools: rows made by the asset types
// (Warehouse::Enumerate), and a plain table of every bin (Warehouse::DumpInfo).
#include "core/SharedPtr.h"
#include "core/Types.h"

#include <string>
#include <vector>

namespace Inv
{
class DebugToolDumpInfo
{
public:
    // One registered asset. The asset types derive their own rows with extra columns.
    class ResourceItem
    {
    public:
        ResourceItem(const char* name, u32 refCount, u32 bytesUsed, const char* frameName)
            : m_name(name ? name : ""), m_refCount(refCount), m_bytesUsed(bytesUsed),
              m_frameName(frameName ? frameName : "")
        {
        }
        virtual ~ResourceItem() = default;
        // Appends the type's own columns; nothing by default.
        virtual void AppendExtra(std::string& /*out*/) const {}
        virtual u32 GetKind() const = 0;

        const std::string& GetName() const { return m_name; }
        u32 GetRefCount() const { return m_refCount; }
        u32 GetBytesUsed() const { return m_bytesUsed; }
        const std::string& GetFrameName() const { return m_frameName; }

    private:
        std::string m_name;
        u32 m_refCount;
        u32 m_bytesUsed;
        std::string m_frameName;
    };

    void AddItem(ResourceItem* item) { m_items.push_back(SharedPtr<ResourceItem>(item)); }
    const std::vector<SharedPtr<ResourceItem>>& GetItems() const { return m_items; }

private:
    std::vector<SharedPtr<ResourceItem>> m_items;
};

// Names are cut to 255 characters.
struct ItemDump
{
    char name[256];
    u32 refCount;
    u32 frameIndex;
    char frameName[256];
};

struct TypeDump
{
    char typeName[256];
    std::vector<ItemDump> items;
};
} // namespace Inv
