#pragma once
// Turns the play states of a model instance's play list into a pose: a model-space matrix per
// bone, a camera per model camera, the animated shader values and the mesh visibility values.
// States contribute in play-list order with their blend weights: bones and cameras as rotation and
// position offsets from the model's reference values, shader and visibility controls as weighted
// sums. It also builds the instance's bound volume from the boxes of the playing animations.
#include "math/Matrix43f.h"
#include "math/Quatf.h"

#include <set>
#include <utility>
#include <vector>

class Anim;
class AnimListNode;
class AnimPose;
class Bone;
class BoundVolume;
class PlayList;
class PlayState;
class RenderModel;
namespace DebugRender
{
struct Text2D;
}

class PlayBlender
{
public:
    PlayBlender(const RenderModel& model, PlayList* pPlayList);

    // Returns whether this build made some mesh visible through a control.
    bool BuildPose(AnimPose& pose);
    void BuildBoundVolume(BoundVolume& out, const Math::Matrix43f& world);

    bool IsShaderAnimated() const { return m_shaderAnimated != 0; }
    bool AreBonesEvaluated() const { return m_bonesEvaluated != 0; }
    bool IsVisibilityAnimated() const { return m_visibilityAnimated != 0; }
    bool IsBoneAnimated(u32 boneIndex) const;
    // Whether a pose built now can show a mesh: with nothing playing the reference pose shows its
    // own; otherwise a mesh shows only where a control track of a playing animation makes it.
    bool CanShowMeshes() const;

    void SetScale(f32 scale) { m_scale = scale; }
    f32 GetScale() const { return m_scale; }

private:
    // The states that weigh in a build and the animations of their nodes, gathered once for every
    // bone: nothing they depend on changes while a pose is built.
    struct Contribution
    {
        PlayState* pState;
        f32 weight;
        bool fadingOut;
        u32 firstNode; // into m_nodes
        u32 nodeCount;
    };
    struct NodeAnim
    {
        const AnimListNode* pNode;
        const Anim* pAnim; // null when the node plays none
    };

    void gatherContributions(s32 numStates);
    void buildBones(AnimPose& pose, const AnimPose& refPose, s32 numStates);
    Math::Matrix43f buildBone(const Bone& bone, u32 boneIndex);
    void buildCameras(AnimPose& pose, s32 numStates);
    void buildCamera(u32 cameraIndex, AnimPose& pose, s32 numStates);
    void buildControls(AnimPose& pose, s32 numStates);
    // Reports a control track whose target lies outside the model, once per node and track.
    void ReportBadControl(const void* pNode, u32 track, const char* what);

    const RenderModel& m_RenderModel;
    PlayList* m_pPlayList;
    u8 m_shaderAnimated = 0;
    u8 m_bonesEvaluated = 0;
    u8 m_visibilityAnimated = 0;
    f32 m_scale = 1.0f;
    f32 m_boundsMin[3] = {0.0f, 0.0f, 0.0f};
    f32 m_boundsMax[3] = {0.0f, 0.0f, 0.0f};
    std::set<std::pair<const void*, u32>> m_reportedControls;
    std::vector<Contribution> m_contributions;
    std::vector<NodeAnim> m_nodes;
};
