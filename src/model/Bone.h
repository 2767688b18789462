#pragma once
// One joint of a skeleton: its name, its place in the skeleton, its transform relative to the
// parent bone and its model-space reference (bind) matrix with that matrix's inverse.
#include "math/Matrix43f.h"
#include "math/Matrix4f.h"
#include "model/Name.h"

class Bone
{
public:
    // No bone, wherever a bone index is stored.
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;

    // Unnamed, without index or parent; the transforms start as the identity rather than unset.
    Bone() = default;

    const ra::Name& GetName() const { return m_name; }
    void SetName(const ra::Name& name);

    u32 GetSkeletonIndex() const;
    void SetSkeletonIndex(u32 index);

    // The local transform relative to the parent bone.
    const Math::Vector3f& GetPosition() const { return m_position; }
    void SetPosition(const Math::Vector3f& position) { m_position = position; }
    const Math::Quatf& GetRotation() const { return m_rotation; }
    void SetRotation(const Math::Quatf& rotation) { m_rotation = rotation; }

    // The model-space matrix of the reference pose; setting it stores its inverse as well.
    const Math::Matrix43f& GetRefTransform() const { return m_refTransform; }
    const Math::Matrix43f& GetInverseRefTransform() const { return m_inverseRefTransform; }
    void SetRefTransform(const Math::Matrix43f& transform);

    // A record of the same skeleton's array, or null for a root; not owned.
    Bone* GetParent() const { return m_pParent; }
    void SetParent(Bone* parent) { m_pParent = parent; }

private:
    ra::Name m_name;
    u32 m_SkeletonIndex = InvalidIndex;
    Math::Vector3f m_position = Math::Vector3f::Zero();
    Math::Quatf m_rotation = Math::Quatf::Identity();
    Math::Matrix43f m_refTransform = Math::Matrix43f::Identity();
    Math::Matrix43f m_inverseRefTransform = Math::Matrix43f::Identity();
    Bone* m_pParent = nullptr;
};

namespace Matrix43
{
inline Math::Matrix43f GetInverse(const Math::Matrix43f& m)
{
    Math::Matrix43f inverse = m;
    return inverse.Invert();
}
} // namespace Matrix43

// The 4x4 form of an affine transform: column 3 is (0, 0, 0, 1).
inline Math::Matrix4f Matrix43ToMatrix44(const Math::Matrix43f& m)
{
    return Math::Matrix4f(Math::Matrix3f(m.row[0], m.row[1], m.row[2]), m.row[3]);
}
