#pragma once
// The Skin modifier and the interfaces through which plug-ins read its bones and weights.
#include "max/Object.h"

#include <map>
#include <memory>
#include <vector>

// The interface id under which the Skin modifier answers GetInterface.
constexpr u32 I_SKIN = 0x00010000;

// The weights of one node's points.
class ISkinContextData
{
public:
    virtual ~ISkinContextData() = default;
    virtual int GetNumPoints() = 0;
    virtual int GetNumAssignedBones(int vertex) = 0;
    // The skin bone index of assignment k of a point (see ISkin::GetBone), or -1.
    virtual int GetAssignedBone(int vertex, int k) = 0;
    virtual float GetBoneWeight(int vertex, int k) = 0;
};

class ISkin
{
public:
    virtual ~ISkin() = default;
    virtual int GetNumBones() = 0;
    virtual INode* GetBone(int index) = 0;
    // The weights of a node that the modifier is applied to, or null.
    virtual ISkinContextData* GetContextInterface(INode* node) = 0;
    // The node's object transform when its points were bound; false for a node the skin does not
    // deform.
    virtual bool GetSkinInitTM(INode* node, Matrix3& tm) = 0;
    // The bone's world transform when the points were bound to it; false for a node that is not
    // one of the skin's bones.
    virtual bool GetBoneInitTM(INode* bone, Matrix3& tm) = 0;
};

// One bone assignment of a point.
struct SkinWeight
{
    int bone;
    float weight;
};

// The Skin modifier. Bones keep the world transform they had when the mesh was bound to them;
// evaluated at a time, the modifier moves each point with its bones from there.
class SkinModifier : public Modifier, public ISkin
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    SkinModifier() : Modifier(ClassIDs::Skin, "Skin") {}

    void* GetInterface(u32 id) override;

    int GetNumBones() override { return int(m_bones.size()); }
    INode* GetBone(int index) override;
    ISkinContextData* GetContextInterface(INode* node) override;
    bool GetSkinInitTM(INode* node, Matrix3& tm) override;
    bool GetBoneInitTM(INode* bone, Matrix3& tm) override;

    // Adds a bone with its world transform at binding time; returns its index.
    int AddBone(INode* bone, const Matrix3& bindTM);
    // The bone's world transform at binding time (identity for an index out of range).
    Matrix3 GetBoneBindTM(int index) const;
    // Binds node's points to the bones: skinTM is the node's object transform at binding time.
    // Returns the node's weights, count points without assignments.
    class Context;
    Context& Bind(INode* node, const Matrix3& skinTM, int pointCount);

    void ModifyObject(TimeValue t, ObjectState& os, INode* node) override;

    class Context : public ISkinContextData
    {
    public:
        Context(const Matrix3& skinTM, int pointCount) : m_skinTM(skinTM), m_points(size_t(pointCount)) {}
        int GetNumPoints() override { return int(m_points.size()); }
        int GetNumAssignedBones(int vertex) override;
        int GetAssignedBone(int vertex, int k) override;
        float GetBoneWeight(int vertex, int k) override;

        void SetWeights(int vertex, std::vector<SkinWeight> weights);
        const std::vector<SkinWeight>* Weights(int vertex) const;
        const Matrix3& SkinTM() const { return m_skinTM; }

    private:
        Matrix3 m_skinTM;
        std::vector<std::vector<SkinWeight>> m_points;
    };

private:
    struct Bone
    {
        INode* node;
        Matrix3 bindTM;
    };
    std::vector<Bone> m_bones;
    std::map<INode*, std::unique_ptr<Context>> m_contexts;
};
