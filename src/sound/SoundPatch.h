/*
 * Describes a resource that LoadPatch builds whole and that is then read through const accessors.
 * Most of them pass on a field of the parameter record, while the sample list and its two totals
 * are worked out during loading. The specialization at the end ties the class to its type object
 * for the inventory.
 */
#pragma once
// What game code plays: one sample file, or a container folder of them, with the full parameter
// record that says how.
#include "sound/SoundParams.h"
#include "sound/SoundSample.h"

#include <vector>

namespace se
{
class SoundPatch : public Inv::NamedResource
{
public:
    using SampleRef = Inventory::Ref<SoundSample>;

    // Returns a new patch that the caller owns, or null when parameters or samples are lacking.
    static SoundPatch* LoadPatch(const char* path);
    // The file or folder a patch name stands for; false when neither exists.
    static bool ResolvePatchPath(const char* name, char* out, u32 size);

    SampleRef GetSample(u32 index) const;
    SampleRef GetNextSample(const SampleRef& current) const;
    u32 GetNumSamples() const { return u32(m_samples.size()); }
    // The reference points into the patch and must not outlive it.
    const std::vector<SampleRef>& GetSamples() const { return m_samples; }
    s32 GetTotalWeight() const { return m_totalWeight; }
    s32 GetNumStreamingSamples() const { return m_numStreaming; }

    const SoundParamRecord& GetParams() const { return m_params; }
    s32 GetPriority() const { return m_params.priority; }
    f32 GetVolume() const { return m_params.volume; }
    f32 GetVolumeRand() const { return m_params.volumeRand; }
    f32 GetPitch() const { return m_params.pitch; }
    f32 GetPitchRand() const { return m_params.pitchRand; }
    s32 GetPatchType() const { return m_params.patch; }
    s32 GetMaxPolyphony() const { return m_params.maxPolyphony; }
    s32 GetType3D() const { return m_params.type3D; }
    bool Is3D() const { return m_params.type3D != 0; }
    f32 GetDoppler() const { return m_params.doppler; }
    f32 GetCardiodScale() const { return m_params.cardiodScale; }
    s32 GetCardiodLowFreq() const { return m_params.cardiodLowFreq; }
    s32 GetCardiodHighFreq() const { return m_params.cardiodHighFreq; }
    s32 GetContainerType() const { return m_params.containerType; }
    bool IsLoopingContainer() const { return m_params.loopingContainer != 0; }
    bool IsContainer() const { return m_params.containerType != 0; }
    f32 GetSilenceBreak() const { return m_params.silenceBreak; }
    f32 GetSilenceRandom() const { return m_params.silenceRandom; }
    // Points at the first element of an array inside the record, valid as long as the patch;
    // GetMaxDistanceSq reads index 4 of it.
    const SoundEnvelopePoint* GetEnvelope() const { return m_params.envelope; }
    const SoundEffects& GetEffects() const { return m_params.effects; }
    f32 GetMaxDistanceSq() const;
    bool IsLooping() const;

    static Inv::ResourceTypeInfo* GetResourceType();

private:
    SoundParamRecord m_params;
    // Sorted by falling weight and not empty once LoadPatch has returned the patch.
    std::vector<SampleRef> m_samples;
    // Sum of the weights of the samples kept after trimming.
    s32 m_totalWeight = 0;
    s32 m_numStreaming = 0;
};
} // namespace se

// Must be seen by the compiler before the first use that would instantiate the general template
// for this class.
template <> struct Inventory::ResourceType<se::SoundPatch>
{
    static Inv::ResourceTypeInfo* Info() { return se::SoundPatch::GetResourceType(); }
};
