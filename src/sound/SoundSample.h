/*
 * Holds the audio data of one file and the values copied from its parameter record. LoadSample
 * fills both, and the accessors then answer from the copies without going back to the parameter
 * manager.
 */
#pragma once
// One .fda audio file with the few playback parameters that belong to the file itself.
#include "core/FixedString.h"
#include "core/Inventory.h"
#include "core/Resource.h"
#include "sound/FDASndSample.h"

#include <memory>

namespace se
{
class SoundSample : public Inv::NamedResource
{
public:
    SoundSample() = default;
    ~SoundSample() override = default;

    bool LoadSample(const char* name);

    // Still owned by the sample; null until LoadSample has succeeded.
    FDASndSample* GetData() const { return m_data.get(); }
    bool IsStreaming() const { return m_sourceType == 1; }
    // A count of 1 plays once; other values, 0 included, count as looping.
    bool IsLooping() const { return m_loopCount != 1; }
    s32 GetLoopCount() const { return m_loopCount; }
    s32 GetLoopCountRand() const { return m_loopCountRand; }
    s32 GetLoopStart() const { return m_loopStart; }
    s32 GetLoopEnd() const { return m_loopEnd; }
    s32 GetStartOffset() const { return m_startOffset; }
    s32 GetWeight() const { return m_weight; }
    const char* GetFileName() const { return m_fileName.c_str(); }

    static Inv::ResourceTypeInfo* GetResourceType();

private:
    std::unique_ptr<FDASndSample> m_data;
    // The value 1 means streaming, so a sample not yet loaded reports itself as not streaming.
    s32 m_sourceType = 0;
    s32 m_loopCount = 1;
    s32 m_loopCountRand = 0;
    s32 m_loopStart = 0;
    s32 m_loopEnd = -1;
    s32 m_startOffset = 0;
    s32 m_weight = 1;
    FixedString<260> m_fileName;
};

} // namespace se

template <> struct Inventory::ResourceType<se::SoundSample>
{
    static Inv::ResourceTypeInfo* Info() { return se::SoundSample::GetResourceType(); }
};
