/*
 * Builds a playable patch out of a sound name. A request enters through the resource type object,
 * whose Load resolves the name to a path and hands it to LoadPatch. That reads the parameter
 * record, gathers the sample files, loads them through the inventory, sorts them by weight, may
 * trim them and adds up the totals. The result is null or a patch with at least one sample.
 */
#include "sound/SoundPatch.h"

#include "core/Debug.h"
#include "core/InventoryDump.h"
#include "core/Profile.h"
#include "sound/SEInterface.h"
#include "sound/SoundParamManager.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace se
{
namespace
{
class PatchDumpItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    u32 GetKind() const override { return 11; }
};

// LoadPatch names the patch after its path, so the requested name is put on afterwards; with a
// null name the path stays.
Inv::NamedResource* LoadDefaultPatch(const char* name)
{
    dbChannelf('SND', "Using default patch for %s", name ? name : "");
    if (!SoundParamManager::Exists())
        return nullptr;
    std::string path = std::string(SoundParamManager::Instance().GetRootPath()) + "/_default.fda";
    SoundPatch* patch = SoundPatch::LoadPatch(path.c_str());
    if (patch && name)
        patch->SetName(name);
    return patch;
}

class SoundPatchTypeInfo : public Inv::ResourceTypeInfo
{
public:
    const char* GetTypeName() override { return "Sound Patch"; }
    void TranslateName(char* outName, const char* name) override
    {
        InvTypeNameTranslate(outName, name, true, true);
    }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char* name) override { return LoadDefaultPatch(name); }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char* name) override
    {
        // With patch loading switched off the default is given before the name is resolved, so
        // even a name with no file behind it gets a patch.
        if (!SEInterface::LoadPatchesEnabled())
            return CreateDefault(name);
        char path[260];
        if (!SoundPatch::ResolvePatchPath(name, path, sizeof path))
            return nullptr;
        return SoundPatch::LoadPatch(path);
    }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name, const char* frameName,
                     u32 refCount) override
    {
        // Reports zero bytes because the audio belongs to the samples, which list their own sizes.
        info.AddItem(new PatchDumpItem(name, refCount, 0, frameName));
    }
};

// A dot counts only after the last separator: "sounds.v2/hit" has its dot at 6 and its slash at 9,
// so it has no extension.
bool HasExtension(const std::string& path)
{
    size_t slash = path.find_last_of("/\\:");
    size_t dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// A folder yields all its sample files, while a single path yields one at most: "hit" is searched
// as "hit.*" and the first sample file listed wins.
std::vector<std::string> CollectSampleFiles(const std::string& path, bool isFolder)
{
    std::vector<std::string> result;
    if (isFolder)
    {
        FilePath::FileSet files = SoundParamManager::ListFiles((path + "/*").c_str());
        for (u32 i = 0; i < files.GetCount(); ++i)
        {
            const char* name = files.GetFileName(i);
            if (SoundParamManager::IsSampleFile(name))
                result.push_back(name);
            else if (!SoundParamManager::IsParamFile(name))
                dbTrace("%s is not a valid sound sample.\n", name);
        }
        return result;
    }
    std::string pattern = HasExtension(path) ? path : path + ".*";
    FilePath::FileSet files = SoundParamManager::ListFiles(pattern.c_str());
    for (u32 i = 0; i < files.GetCount(); ++i)
    {
        const char* name = files.GetFileName(i);
        if (SoundParamManager::IsSampleFile(name))
        {
            result.push_back(name);
            break;
        }
        dbTrace("%s is not a valid sound sample.\n", name);
    }
    return result;
}
} // namespace

Inv::ResourceTypeInfo* SoundPatch::GetResourceType()
{
    static SoundPatchTypeInfo s_info;
    return &s_info;
}

bool SoundPatch::ResolvePatchPath(const char* name, char* out, u32 size)
{
    if (!name || !out || size == 0 || !SoundParamManager::Exists())
        return false;
    // A colon at index 2 or later, as in "game:\hit", marks a full path that is used as it stands;
    // other names go below the root.
    const char* colon = strchr(name, ':');
    std::string path = colon && colon - name >= 2
                           ? std::string(name)
                           : std::string(SoundParamManager::Instance().GetRootPath()) + "\\" + name;
    // The file is tried first, so "hit.fda" wins over a folder "hit", and the folder counts only
    // with "hit.con" beside it.
    std::string withSample = path + ".fda";
    std::string result;
    if (FilePath::GetPathType(withSample.c_str()) == 1)
        result = withSample;
    else if (FilePath::GetPathType(path.c_str()) == 2 && FilePath::GetPathType((path + ".con").c_str()) == 1)
        result = path;
    else
        return false;
    // The extra one is the terminator: 259 characters fit a 260-byte buffer. A longer path is
    // refused, not cut, and out stays untouched.
    if (result.size() + 1 > size)
        return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

SoundPatch* SoundPatch::LoadPatch(const char* pathText)
{
    PROFILE_SCOPE("se::SoundPatch::LoadPatch");
    if (!pathText || !pathText[0] || !SoundParamManager::Exists())
        return nullptr;
    const std::string path = pathText;
    const bool isFolder = FilePath::GetPathType(pathText) == 2;
    SoundParamEntry entry;
    // Parameters come first, so a path without them is turned down before a patch is allocated or
    // a sample loaded. The caller owns what is returned.
    if (!SoundParamManager::Instance().GetParams(pathText, isFolder, entry))
        return nullptr;
    if (isFolder && entry.record.containerType == 0)
    {
        dbChannelf('SND', "Trying to play non-container folder, %s", pathText);
        return nullptr;
    }
    SoundPatch* patch = new SoundPatch;
    patch->SetName(pathText);
    patch->m_params = entry.record;
    for (const std::string& file : CollectSampleFiles(path, isFolder))
    {
        SampleRef sample;
        Inventory::Load(sample, file.c_str());
        if (sample.IsValid())
            patch->m_samples.push_back(sample);
    }
    if (patch->m_samples.empty())
    {
        dbChannelf('SND', "No samples for patch, %s", pathText);
        delete patch;
        return nullptr;
    }
    // Heaviest first. The trimming below and GetNextSample depend on this order; samples of equal
    // weight may land in either order.
    std::sort(patch->m_samples.begin(), patch->m_samples.end(),
              [](const SampleRef& a, const SampleRef& b)
              { return a.Get()->GetWeight() > b.Get()->GetWeight(); });
    if (entry.record.containerType == 3 && !entry.record.loadAllContainer &&
        SEInterface::TrimContainersEnabled())
        while (patch->m_samples.size() > 1)
        {
            SampleRef last = patch->m_samples.back();
            // Both references held here, the vector's and the local copy, are dropped before the
            // warehouse is asked to remove the sample. The pointer is read before Reset, while the
            // reference still has it.
            patch->m_samples.pop_back();
            SoundSample* data = last.Get();
            last.Reset();
            if (Inv::Warehouse* warehouse = Inv::Warehouse::Instance())
                warehouse->Remove(data, SoundSample::GetResourceType());
        }
    // Counted after trimming, so weights 5, 3 and 2 total 10 when all stay and 5 when only the
    // heaviest does.
    for (const SampleRef& sample : patch->m_samples)
    {
        patch->m_totalWeight += sample.Get()->GetWeight();
        patch->m_numStreaming += sample.Get()->IsStreaming() ? 1 : 0;
    }
    return patch;
}

SoundPatch::SampleRef SoundPatch::GetSample(u32 index) const
{
    if (index >= m_samples.size())
    {
        dbBreak();
        return SampleRef();
    }
    return m_samples[index];
}

SoundPatch::SampleRef SoundPatch::GetNextSample(const SampleRef& current) const
{
    // Writing the bound as i + 1 keeps an empty list from wrapping below zero. The last sample, or
    // one not in the list, gives an empty reference.
    for (size_t i = 0; i + 1 < m_samples.size(); ++i)
        if (m_samples[i] == current)
            return m_samples[i + 1];
    return SampleRef();
}

f32 SoundPatch::GetMaxDistanceSq() const
{
    if (m_params.type3D == 0)
        return 0.0f;
    // The fifth envelope point sets the range; it is returned squared, so a distance of 30 gives
    // 900.
    f32 d = m_params.envelope[4].distance;
    return d * d;
}

bool SoundPatch::IsLooping() const
{
    if (m_params.containerType != 0)
        return m_params.loopingContainer != 0;
    // Zero alone means looping here, so a count of 3 is not looping, whereas
    // SoundSample::IsLooping says yes to it.
    return m_params.loopCount == 0;
}
} // namespace se
