// Skins and animation of the scene loader: Skin modifiers with normalised weights, and the first
// animation as keys of the nodes' transform tracks.
#include "max/SceneImportLoader.h"

#include <algorithm>

namespace SceneLoad
{
namespace
{
// Scales a point's weights to sum to 1, as the Skin modifier keeps them, and makes sure that the
// float sum, added in either order a reader may use (as given, or heaviest first), is not above
// 1. True when the weights had to be scaled (their sum was not 1 to float precision).
bool NormaliseWeights(std::vector<SkinWeight>& weights)
{
    // The sum is taken in double, so that adding many small float weights does not itself push it
    // past the tolerance below.
    double total = 0.0;
    for (const SkinWeight& w : weights)
        total += w.weight;
    // A point without weights, or with a sum that is zero, negative or not a number, has no
    // meaningful scale. Its weights are left as they are and not counted as scaled.
    if (weights.empty() || !(total > 0.0))
        return false;
    // Sums within 1e-6 of 1 count as rounding and are not scaled, but they still go through the
    // loop below.
    const bool scaled = std::fabs(total - 1.0) > 1e-6;
    if (scaled)
        for (SkinWeight& w : weights)
            w.weight = float(w.weight / total);
    // The rounding is taken off the largest weight, where a tiny change matters least. It is
    // chosen after scaling, and the iterator stays valid because weights is not resized.
    auto heaviest =
        std::max_element(weights.begin(), weights.end(),
                         [](const SkinWeight& a, const SkinWeight& b) { return a.weight < b.weight; });
    std::vector<float> sorted(weights.size());
    // Each pass adds the floats in both orders and, if either sum is above 1, lowers the heaviest
    // weight to the next smaller float. Weights 2, 1, 1 become 0.5, 0.25, 0.25, add up to exactly
    // 1 and leave on the first pass. The count of 64 bounds the loop.
    for (int guard = 0; guard < 64; ++guard)
    {
        float inOrder = 0.0f, bySize = 0.0f;
        for (size_t i = 0; i < weights.size(); ++i)
        {
            inOrder += weights[i].weight;
            sorted[i] = weights[i].weight;
        }
        std::sort(sorted.begin(), sorted.end(), std::greater<float>());
        for (float w : sorted)
            bySize += w;
        if (inOrder <= 1.0f && bySize <= 1.0f)
            break;
        heaviest->weight = std::nextafter(heaviest->weight, 0.0f);
    }
    // Lowering the heaviest weight is not reported, only the scaling.
    return scaled;
}
} // namespace

void Loader::BuildSkins()
{
    for (const PendingSkin& pending : m_skins)
    {
        MeshBuild& b = *pending.build;
        auto* skin = m_host.Create<SkinModifier>();
        // Maps a bone's position in the build to its index in the modifier; -1 marks a bone whose
        // node was not found.
        std::vector<int> skinIndex(b.boneNames.size(), -1);
        for (size_t i = 0; i < b.boneNames.size(); ++i)
        {
            auto it = m_nodeByName.find(b.boneNames[i]);
            if (it == m_nodeByName.end())
            {
                Note("'" + std::string(pending.node->GetName()) + "': skin bone '" + b.boneNames[i] +
                     "' is not a node of the scene; its weights are left out");
                continue;
            }
            // Bound where the file binds it: mesh space into the bone's space by its offset.
            const Mat4d bind = pending.world * (m_K * AffineInverse(b.offsets[i]) * m_Kinv);
            // Read from the right, the inverse offset takes bone space to mesh space, m_K and
            // m_Kinv restate that in the host's axes, and pending.world carries it into the world.
            // The bone is thus bound where the offset puts it, whatever pose its node has now.
            skinIndex[i] = skin->AddBone(it->second, ToMax(bind));
        }
        const Mesh& mesh = b.tri->mesh;
        SkinModifier::Context& context = skin->Bind(pending.node, ToMax(pending.world), mesh.numVerts);
        int normalised = 0;
        // b.weights has one entry for each welded vertex of a skinned mesh, in the order of
        // mesh.verts, so v indexes both.
        for (int v = 0; v < mesh.numVerts && size_t(v) < b.weights.size(); ++v)
        {
            // The weights are copied with the modifier's bone indices. The build itself must stay
            // unchanged, since MeshFor returns the same one for every request with the same mesh
            // list.
            std::vector<SkinWeight> weights;
            for (const SkinWeight& w : b.weights[size_t(v)])
                if (w.bone >= 0 && size_t(w.bone) < skinIndex.size() && skinIndex[size_t(w.bone)] >= 0)
                    weights.push_back({skinIndex[size_t(w.bone)], w.weight});
            // This has to follow the removal of missing bones, which can leave a sum below 1. If
            // 0.5 of a point belonged to a missing bone, the remaining 0.3 and 0.2 become 0.6 and
            // 0.4, and the point is counted.
            if (NormaliseWeights(weights))
                ++normalised;
            context.SetWeights(v, std::move(weights));
        }
        if (normalised)
            Note("'" + std::string(pending.node->GetName()) + "': the weights of " +
                 std::to_string(normalised) +
                 " points did not sum to 1 and are normalised, as the Skin modifier keeps them");
        // The derived object takes the node's present object as its base, so it must be created
        // before the node's reference is replaced by it.
        auto* derived = m_host.Create<DerivedObject>(pending.node->GetObjectRef());
        derived->AddModifier(skin);
        pending.node->SetObjectRef(derived);
    }
}

void Loader::BuildAnimation()
{
    const int tpf = m_host.GetTicksPerFrame();
    // The range starts inside out, so first <= last holds later only if at least one key was set.
    TimeValue first = TIME_PosInfinity, last = TIME_NegInfinity;
    if (m_scene->mNumAnimations > 0)
    {
        const aiAnimation* anim = m_scene->mAnimations[0];
        for (unsigned a = 1; a < m_scene->mNumAnimations; ++a)
            Note("animation '" + std::string(m_scene->mAnimations[a]->mName.C_Str()) +
                 "' is not loaded: the host holds one animation (the first)");
        if (anim->mNumMeshChannels || anim->mNumMorphMeshChannels)
            Note("animation '" + std::string(anim->mName.C_Str()) +
                 "': mesh and morph animation is not shown");
        // Without a rate, key times count frames.
        const double tps = anim->mTicksPerSecond > 0.0 ? anim->mTicksPerSecond : 0.0;
        // A key at time 48 with 24 ticks per second lies at 2 * TIME_TICKSPERSEC; without a rate
        // it lies at frame 48. The result is clamped because TimeValue cannot hold every time a
        // file may give.
        auto toTicks = [&](double time)
        {
            const double ticks = tps > 0.0 ? time / tps * TIME_TICKSPERSEC : time * tpf;
            return TimeValue(std::clamp(std::llround(ticks), -2147483647LL, 2147483647LL));
        };
        for (unsigned c = 0; c < anim->mNumChannels; ++c)
        {
            const aiNodeAnim* ch = anim->mChannels[c];
            const std::string name = ch->mNodeName.C_Str();
            auto it = m_nodeByName.find(name);
            if (it == m_nodeByName.end())
            {
                if (m_foldedRoot && name == m_foldedRoot->mName.C_Str())
                    Note("the animation of the file's root node '" + name + "' is not shown");
                else
                    Note("animated node '" + name + "' is not in the scene");
                continue;
            }
            auto* prs = dynamic_cast<PRSControl*>(it->second->GetTMController());
            // Only a PRS controller has the separate tracks filled below; a node with another kind
            // keeps its transform as it is.
            if (!prs)
                continue;
            if (ch->mPreState == aiAnimBehaviour_REPEAT || ch->mPostState == aiAnimBehaviour_REPEAT)
                Note("'" + name + "': repeated animation is shown once, holding its first and last keys");
            // Widens the range shared by all channels and tracks; each key set below has to pass
            // through it.
            auto span = [&](TimeValue t)
            {
                first = std::min(first, t);
                last = std::max(last, t);
            };
            // Nodes directly under the scene root take m_topOffset in their position keys; deeper
            // nodes are relative to their parent and must not get it again.
            const bool top = it->second->GetParentNode() && it->second->GetParentNode()->IsRootNode();
            for (unsigned k = 0; k < ch->mNumPositionKeys; ++k)
            {
                const TimeValue t = toTicks(ch->mPositionKeys[k].mTime);
                std::array<double, 3> p = m_K.Vector(FromAi(ch->mPositionKeys[k].mValue));
                if (top)
                    p = m_topOffset.Point(p);
                prs->Position().SetKey(t, ToPoint3(p));
                span(t);
            }
            for (unsigned k = 0; k < ch->mNumRotationKeys; ++k)
            {
                const TimeValue t = toTicks(ch->mRotationKeys[k].mTime);
                // A file's rotation may be a little off unit length; the unit one is meant.
                const aiQuaternion q = aiQuaternion(ch->mRotationKeys[k].mValue).Normalize();
                // m_K on the left and m_Kinv on the right express the same turn in the host's
                // axes.
                const Mat4d turned = m_K * FromAi(q.GetMatrix()) * m_Kinv;
                Matrix3 m = ToMax(turned);
                // Any scale is removed first, so that the quaternion is taken from a rotation
                // alone.
                m.NoScale();
                prs->Rotation().SetKey(t, Quat(m));
                span(t);
            }
            for (unsigned k = 0; k < ch->mNumScalingKeys; ++k)
            {
                const TimeValue t = toTicks(ch->mScalingKeys[k].mTime);
                const aiVector3D s = ch->mScalingKeys[k].mValue;
                // Scale along the file's axes, carried to the host's axes by the turn.
                double out[3] = {0, 0, 0};
                // Each host axis mixes the file's factors by the squares of its row in m_turn, so
                // the direction of an axis has no effect. A quarter turn about X swaps the factors
                // of Y and Z: (1, 2, 3) becomes (1, 3, 2). A uniform scale stays the same, as the
                // squares in a rotation's row sum to 1.
                for (int i = 0; i < 3; ++i)
                    out[i] = m_turn[i][0] * m_turn[i][0] * s.x + m_turn[i][1] * m_turn[i][1] * s.y +
                             m_turn[i][2] * m_turn[i][2] * s.z;
                prs->ScaleTrack().SetKey(t, Point3(float(out[0]), float(out[1]), float(out[2])));
                span(t);
            }
        }
    }

    // The range: the file's time span where it names one, else the keys' frames.
    double start = 0.0, stop = 0.0;
    // Both ends must be present and in order, otherwise the keys decide.
    if (MetaReal(SceneMeta(), "TimeSpanStart", start) && MetaReal(SceneMeta(), "TimeSpanStop", stop) &&
        stop > start)
    {
        // The span is divided by this to get seconds: a stop of 92372316000 is 2 seconds.
        constexpr double kFbxTicksPerSecond = 46186158000.0;
        const TimeValue s = SecToTicks(start / kFbxTicksPerSecond), e = SecToTicks(stop / kFbxTicksPerSecond);
        // A span so short that both ends round to the same tick falls through to the keys.
        if (e > s)
        {
            m_host.SetAnimRange(Interval(s, e));
            return;
        }
    }
    // With neither a span nor keys the host's range is not touched.
    if (first <= last)
    {
        // The range is widened to whole frames. With 160 ticks per frame, keys from 100 to 500
        // give 0 to 640.
        const TimeValue s = TimeValue(std::floor(double(first) / tpf) * tpf);
        TimeValue e = TimeValue(std::ceil(double(last) / tpf) * tpf);
        // When all keys lie at one time on a frame boundary both ends coincide, and the range is
        // made one frame long.
        if (e <= s)
            e = s + tpf;
        m_host.SetAnimRange(Interval(s, e));
    }
}
} // namespace SceneLoad
