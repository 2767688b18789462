/*
 * Loads one sample: its parameters first, then its audio data. The inventory comes in through the
 * type object, whose Load and CreateDefault both make a sample, call LoadSample and delete the
 * sample again if that fails. Neither hands out a half-loaded one.
 */
#include "sound/SoundSample.h"

#include "core/Debug.h"
#include "core/InventoryDump.h"
#include "core/Profile.h"
#include "sound/FDASndSampleIO.h"
#include "sound/SoundParamManager.h"

#include <cstdio>
#include <string>

namespace se
{
namespace
{
class SampleDumpItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    SampleDumpItem(const char* name, u32 refCount, u32 bytes, const char* frame, bool streaming)
        : ResourceItem(name, refCount, bytes, frame), m_streaming(streaming)
    {
    }
    u32 GetKind() const override { return 12; }
    // Adds the streaming flag as "0" or "1" to the text of the dump.
    void AppendExtra(std::string& out) const override
    {
        char text[16];
        snprintf(text, sizeof text, "%d", int(m_streaming));
        out += text;
    }

private:
    bool m_streaming;
};

class SoundSampleTypeInfo : public Inv::ResourceTypeInfo
{
public:
    const char* GetTypeName() override { return "Sound Sample"; }
    void TranslateName(char* outName, const char* name) override
    {
        InvTypeNameTranslate(outName, name, true, true);
    }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char* name) override
    {
        dbChannelf('SND', "Using default sample for %s", name ? name : "");
        if (!SoundParamManager::Exists())
            return nullptr;
        std::string path = std::string(SoundParamManager::Instance().GetRootPath()) + "/_default.fda";
        SoundSample* sample = new SoundSample;
        if (!sample->LoadSample(path.c_str()))
        {
            delete sample;
            return nullptr;
        }
        // Only the resource name changes. The file name stays that of the default file, which is
        // the one the streamer opens through GetFileName.
        sample->SetName(name);
        return sample;
    }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char* name) override
    {
        SoundSample* sample = new SoundSample;
        if (!sample->LoadSample(name))
        {
            delete sample;
            return nullptr;
        }
        return sample;
    }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override
    {
        const SoundSample* sample =
            pResource ? static_cast<const SoundSample*>(pResource->GetData()) : nullptr;
        // A resource without a sample, or a sample without data, is listed with zero bytes.
        u32 bytes = sample && sample->GetData() ? sample->GetData()->GetDataSize() : 0;
        info.AddItem(new SampleDumpItem(name, refCount, bytes, frameName, sample && sample->IsStreaming()));
    }
};
} // namespace

Inv::ResourceTypeInfo* SoundSample::GetResourceType()
{
    static SoundSampleTypeInfo s_info;
    return &s_info;
}

bool SoundSample::LoadSample(const char* name)
{
    PROFILE_SCOPE("se::SoundSample::LoadSample");
    SoundParamEntry entry;
    // The order of the tests matters: the name and the manager are checked before Instance is
    // used. The false argument asks for the parameters of a file, not of a folder.
    if (!name || !SoundParamManager::Exists() || !SoundParamManager::Instance().GetParams(name, false, entry))
    {
        dbChannelf('SND', "Correspoining sound parameter file cannot be found for file %s", name ? name : "");
        return false;
    }
    m_fileName = name;
    const SoundParamRecord& r = entry.record;
    m_sourceType = r.source;
    m_loopCount = r.loopCount;
    m_loopCountRand = r.loopCountRand;
    m_loopStart = r.loopStart;
    m_loopEnd = r.loopEnd;
    m_startOffset = r.startOffset;
    m_weight = r.weight;
    // IsStreaming reads m_sourceType, so the record has to be copied before this call; earlier it
    // would answer from the default, 0, and never stream.
    FDASndSample* data = LoadFDA(name, IsStreaming());
    if (!data)
    {
        dbChannelf('SND', "Cannot load sound sample file %s", m_fileName.c_str());
        return false;
    }
    // From here the sample owns the data and frees it with itself. On the failure paths above
    // m_data is left as it was.
    m_data.reset(data);
    return true;
}
} // namespace se
