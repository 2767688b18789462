#pragma once
// The animation resource: a named clip of fixed duration made of tracks, each a key stream. Bone
// tracks move a skeleton bone's local position and rotation, camera tracks a model camera, control
// tracks one float driving a shader's animated values or a mesh's visibility. Which bone, camera,
// shader or mesh a track drives is decided by name when the clip is bound to a model.
#include "core/Inventory.h"
#include "model/AnimStream.h"
#include "model/Name.h"

class Anim : public Inv::NamedResource
{
public:
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;
    using Hint = u16;

    // What a control track drives.
    enum ControlType : u32
    {
        Control_Shader = 0,
        Control_Mesh = 2,
    };
    // For a mesh target, the driven field 0 is its visibility.
    static constexpr u32 MeshField_Visibility = 0;

    struct ControlTarget
    {
        u32 type = 0;
        // The target's index in the exporting model; binding goes by the track's name instead.
        u32 m_index = 0;
        // Shader targets: the channel (0 to 5) and the field of its animated record (0 value, 1 u
        // offset, 2 v offset, 3 u scale, 4 v scale).
        u32 channel = 0;
        u32 field = 0;
    };

    RA_POOL_OPERATORS(ra::AnimStaticPool)

    Anim() = default;
    ~Anim() override;

    void SetName(const char* name) override;
    const ra::Name& GetName() const { return m_name; }

    void SetFrameCount(s32 frameCount);
    s32 GetFrameCount() const { return m_frameCount; }
    // Seconds; stores the factor that turns seconds into key time.
    void SetDuration(f32 time);
    f32 GetDuration() const { return m_duration; }

    // Bone tracks. Setting a stream frees the one it replaces; the clip owns its streams.
    void SetBoneCount(u32 count);
    u32 GetBoneCount() const { return u32(m_boneAnims.size()); }
    void SetBoneName(u32 boneIndex, const ra::Name& name);
    const ra::Name& GetBoneName(u32 boneIndex) const;
    void SetBoneFlag(u32 boneIndex, u8 flag);
    u8 GetBoneFlag(u32 boneIndex) const;
    void SetBonePositionStream(u32 boneIndex, ra::AnimStreamVector3f* stream);
    void SetBoneRotationStream(u32 boneIndex, ra::AnimStreamQuatf* stream);
    ra::AnimStreamVector3f* GetBonePositionStream(u32 boneIndex);
    const ra::AnimStreamVector3f* GetBonePositionStream(u32 boneIndex) const;
    ra::AnimStreamQuatf* GetBoneRotationStream(u32 boneIndex);
    const ra::AnimStreamQuatf* GetBoneRotationStream(u32 boneIndex) const;
    u32 FindBone(const ra::Name& name) const;

    // Camera tracks.
    void SetCameraCount(u32 count);
    u32 GetCameraCount() const { return u32(m_cameraAnims.size()); }
    void SetCameraName(u32 cameraIndex, const ra::Name& name);
    const ra::Name& GetCameraName(u32 cameraIndex) const;
    void SetCameraPositionStream(u32 cameraIndex, ra::AnimCameraStreamVector3f* stream);
    void SetCameraRotationStream(u32 cameraIndex, ra::AnimCameraStreamQuatf* stream);
    ra::AnimCameraStreamVector3f* GetCameraPositionStream(u32 cameraIndex);
    // Null past the end, without asserting.
    const ra::AnimCameraStreamVector3f* GetCameraPositionStream(u32 cameraIndex) const;
    ra::AnimCameraStreamQuatf* GetCameraRotationStream(u32 cameraIndex);
    const ra::AnimCameraStreamQuatf* GetCameraRotationStream(u32 cameraIndex) const;
    u32 FindCamera(const ra::Name& name) const;

    // Control tracks.
    void SetControlStreamCount(u32 count);
    u32 GetControlStreamCount() const { return u32(m_controlAnims.size()); }
    void SetControlName(u32 controlIndex, const ra::Name& name);
    const ra::Name& GetControlName(u32 controlIndex) const;
    // Copies the target; the clip takes the stream, freeing the one it replaces.
    void SetControl(u32 controlIndex, const ControlTarget& target, ra::AnimStreamFloat* stream);
    ControlTarget& GetControlInfo(u32 controlIndex);
    const ControlTarget& GetControlInfo(u32 controlIndex) const;
    const ra::AnimStreamFloat* GetControlStream(u32 controlIndex) const;
    u32 FindControl(const ra::Name& name) const;

    // Times are in seconds. An absent stream leaves its output untouched; false when the track has
    // neither stream.
    bool EvaluateBone(u32 boneIndex, f32 time, bool looping, Math::Vector3f& pos, Math::Quatf& rot,
                      Hint hints[2]) const;
    bool EvaluateCamera(u32 cameraIndex, f32 time, bool looping, Math::Vector3f& pos, Math::Quatf& rot,
                        Hint hints[2]) const;
    // 0 for a track without keys (which a well-formed clip never has).
    f32 EvaluateControl(u32 controlIndex, f32 time, bool looping, Hint& hint) const;

private:
    struct BoneAnim
    {
        ra::Name name;
        u8 flag = 0;
        ra::AnimStreamVector3f* position = nullptr;
        ra::AnimStreamQuatf* rotation = nullptr;
    };
    struct CameraAnim
    {
        ra::Name name;
        ra::AnimCameraStreamVector3f* position = nullptr;
        ra::AnimCameraStreamQuatf* rotation = nullptr;
    };
    struct ControlAnim
    {
        ra::Name name;
        ControlTarget target;
        ra::AnimStreamFloat* stream = nullptr;
    };

    bool CheckBone(u32 boneIndex) const;
    bool CheckCamera(u32 cameraIndex) const;
    bool CheckControl(u32 controlIndex) const;

    ra::Name m_name;
    s32 m_frameCount = 0;
    f32 m_duration = 0.0f;
    f32 m_invDuration = 1.0f;
    ra::AnimStaticVector<BoneAnim> m_boneAnims;
    ra::AnimStaticVector<CameraAnim> m_cameraAnims;
    ra::AnimStaticVector<ControlAnim> m_controlAnims;
};

// The exporter's intermediate clip: one matrix key stream per bone besides the tracks.
class AnimInterm : public Anim
{
public:
    RA_POOL_OPERATORS(ra::AnimStaticPool)

    AnimInterm() = default;
    ~AnimInterm() override;

    // Resizes the matrix streams with the bone tracks.
    void SetBoneCount(u32 count);
    void SetBoneMatrixStream(u32 boneIndex, ra::AnimStreamMatrix43f* stream);
    ra::AnimStreamMatrix43f* GetBoneMatrixStream(u32 boneIndex);
    const ra::AnimStreamMatrix43f* GetBoneMatrixStream(u32 boneIndex) const;

private:
    ra::AnimStaticVector<ra::AnimStreamMatrix43f*> m_BoneMatrixStream;
};

template <> struct Inventory::ResourceType<Anim>
{
    static Inv::ResourceTypeInfo* Info();
};
