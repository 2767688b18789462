// Animation export: bone, camera, material and visibility tracks sampled over the host's range.
#include "exporter/AnimationExport.h"

#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "exporter/ConvertMatrix.h"
#include "exporter/DODOvozud.h"
#include "exporter/SGMErrors.h"
#include "math/Quatf.h"
#include "max/Interface.h"
#include "model/ShaderImp.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// The map ids of shader channels 0 to 5: diffuse, specular, reflection, self-illumination,
// opacity and shininess strength.
constexpr int kChannelMapIds[6] = {StdMapID::Diffuse,   StdMapID::Specular, StdMapID::Reflection,
                                   StdMapID::SelfIllum, StdMapID::Opacity,  StdMapID::ShinStrength};

// The op a channel takes when an animated map amount, rather than the material's colour, decides
// how much of the map shows.
constexpr u32 kModulateByAmountOp = 3;

float Limit01(float v)
{
    // A NaN fails both comparisons and comes out unchanged.
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The cast checks nothing, so the pointer must have become void* from a StdMat*, as
// BuildAnimations passes it; one made from a base class pointer could have another address.
StdMat* AsStdMat(void* object)
{
    return static_cast<StdMat*>(object);
}

StdUVGen* AsUVGen(void* object)
{
    return static_cast<StdUVGen*>(object);
}

// A change of tiling relative to time 0; a tiling of 0 at time 0 has no ratio and counts as none.
float ScaleChange(float atTime, float atStart)
{
    // A tiling of 2 at time 0 that reads 3 at the sampled time gives 3 / 2 - 1 = 0.5.
    return atStart != 0.0f ? atTime / atStart - 1.0f : 0.0f;
}

// The host whose scene is exported: the one the export was started with, else the current one.
Interface& ExportHost(Interface* host)
{
    if (!host)
        host = GetCOREInterface();
    if (!host)
        throw std::runtime_error("No host scene to sample the animation from");
    return *host;
}

// Turns m, the node's frame at t, toward the node's look-at target, keeping m's up row as the up
// direction. False when the node has no target.
bool AimAtTarget(INode* pNode, TimeValue t, bool targetScaled, Math::Matrix43f& m)
{
    Matrix3 targetTM;
    if (!pNode->GetTarget() || !pNode->GetTargetTM(t, targetTM))
        return false;
    Math::Matrix43f target;
    // Only the translation row of target is read below, as the point to look at.
    if (targetScaled)
        ConvertMatrix(target, targetTM);
    else
        ConvertMatrixNoScale(target, targetTM);
    // Copied out first, because m supplies both vectors and also receives the result.
    const Math::Vector3f eye = m.row[3], up = m.row[1];
    Math::Matrix43f::LookAt(m, eye, target.row[3], up);
    return true;
}

StdMat* StandardMaterial(const MaterialEntry& entry)
{
    if (!entry.pMtl || !(entry.pMtl->ClassID() == ClassIDs::StandardMaterial))
        return nullptr;
    return dynamic_cast<StdMat*>(entry.pMtl);
}

// The coordinate generator of the bitmap in a map slot that is enabled, or null.
StdUVGen* BitmapUVGen(StdMat& mtl, int mapId)
{
    if (!mtl.MapEnabled(mapId))
        return nullptr;
    Texmap* map = mtl.GetSubTexmap(mapId);
    if (!map || !(map->ClassID() == ClassIDs::BitmapTexture))
        return nullptr;
    auto* bitmap = dynamic_cast<BitmapTex*>(map);
    if (!bitmap)
        return nullptr;
    UVGen* uvGen = bitmap->GetTheUVGen();
    // Another kind of generator gives null, so the unchecked cast in AsUVGen meets only the type
    // it expects.
    return uvGen ? dynamic_cast<StdUVGen*>(uvGen) : nullptr;
}
} // namespace

// With 160 ticks per frame, 30 frames per second and a range of 0 to 16000 ticks, the frames run
// from 0 to 100: 101 keys, a duration of 101 / 30 = 3.37 s and a key step of 1 / 100. Every
// sampler calls this for itself, so their tracks share the same key times.
AnimFrameRange AnimFrameRange::FromHost(const Interface& host)
{
    AnimFrameRange range;
    const Interval animRange = host.GetAnimRange();
    // Both rates are divisors below; one that is zero or negative counts as 1.
    const int ticksPerFrame = host.GetTicksPerFrame() > 0 ? host.GetTicksPerFrame() : 1;
    const int frameRate = host.GetFrameRate() > 0 ? host.GetFrameRate() : 1;
    range.ticksPerFrame = f32(ticksPerFrame);
    range.startTick = f32(animRange.Start());
    // Frames are the range's ends in frames, each truncated toward zero.
    const double first = std::trunc(f32(animRange.Start()) / f32(ticksPerFrame));
    // Truncation can join ends on both sides of zero: -100 and 100 at 160 ticks per frame both
    // give frame 0, so one frame is left.
    const double last = std::trunc(f32(animRange.End()) / f32(ticksPerFrame));
    // A range that ends before it starts still has its first frame; a stream holds at most
    // MaxKeys keys.
    const double frames = last - first + 1.0;
    // Kept as a double until it has been compared with the limits, since converting a negative or
    // too large value to u32 is undefined.
    range.hostFrames = frames;
    range.frameCount =
        frames < 1.0 ? 1u
                     : (frames > ra::AnimStreamFloat::MaxKeys ? ra::AnimStreamFloat::MaxKeys : u32(frames));
    // Taken from the count after the cut, so a shortened clip also lasts less time.
    range.duration = f32(range.frameCount) / f32(frameRate);
    range.keyStep = range.frameCount > 1 ? 1.0f / f32(range.frameCount - 1) : 0.0f;
    return range;
}

TimeValue SampleTick(f32 tick)
{
    // Written as a negated comparison so that a NaN also ends here; converting it to an integer
    // would be undefined.
    if (!(tick > f32(std::numeric_limits<TimeValue>::min())))
        return std::numeric_limits<TimeValue>::min();
    // The largest TimeValue can round up as a float (2147483647 becomes 2147483648), so a tick
    // equal to the limit must not reach the cast.
    if (!(tick < f32(std::numeric_limits<TimeValue>::max())))
        return std::numeric_limits<TimeValue>::max();
    return TimeValue(tick);
}

// Values 0, 1, 2, 3, 4 at even times shrink to 0, 2, 4 in the first pass and to 0, 4 in the
// second; the third removes nothing and ends the loop. Each pass measures against the keys that
// survived the one before, not against the original samples.
void ReduceKeys(ra::AnimStreamFloat& stream, f32 tolerance)
{
    // One pass compacts the keys in place: when key i is tested, the stream the description
    // speaks of is the kept keys before i followed by keys i onwards, so the neighbours of i are
    // the last key kept and key i + 1, and the next key tested is i + 2 either way.
    std::vector<ra::AnimStreamFloat::Key> keys(stream.GetKeyData(),
                                               stream.GetKeyData() + stream.GetKeyCount());
    bool removed = true;
    while (removed && keys.size() > 1)
    {
        removed = false;
        // kept is the place of the next write and i the key being read. Each round writes at most
        // two keys and moves i on by two, so kept never passes i and no unread key is overwritten.
        size_t kept = 1;
        size_t i = 1;
        const size_t count = keys.size();
        while (i < count)
        {
            // With more than one key before it, the last key ends the pass untested.
            if (kept > 1 && i == count - 1)
                break;
            const ra::AnimStreamFloat::Key key = keys[i];
            const ra::AnimStreamFloat::Key& left = keys[kept - 1];
            // Key i has no right neighbour only when the pass began with two keys; it then goes if
            // it lies within tolerance of the first, leaving a constant of one key.
            const f32 value = i + 1 < count
                                  ? ra::AnimStreamFloat::InterpolateKeys(left, keys[i + 1], key.time)
                                  : left.value;
            if (std::fabs(value - key.value) > tolerance)
            {
                keys[kept++] = key;
                if (i + 1 < count)
                    keys[kept++] = keys[i + 1];
            }
            else
            {
                removed = true;
                if (i + 1 < count)
                    keys[kept++] = keys[i + 1];
            }
            i += 2;
        }
        // Copies the last key where the loop stopped before testing it.
        for (; i < count; ++i)
            keys[kept++] = keys[i];
        keys.resize(kept);
    }
    if (keys.size() == stream.GetKeyCount())
        return;
    stream.ReadKeys(u32(keys.size()),
                    [&](ra::AnimStreamFloat::Key* out) { std::copy(keys.begin(), keys.end(), out); });
}

float GetSelfIllumAmount(void* object, TimeValue time)
{
    return Limit01(AsStdMat(object)->GetSelfIllum(time));
}

float GetOpacityAmount(void* object, TimeValue time)
{
    return Limit01(AsStdMat(object)->GetOpacity(time));
}

float GetOpacityMapAmount(void* object, TimeValue time)
{
    return Limit01(AsStdMat(object)->GetTexmapAmt(StdMapID::Opacity, time));
}

float GetDiffuseMapAmount(void* object, TimeValue time)
{
    return Limit01(AsStdMat(object)->GetTexmapAmt(StdMapID::Diffuse, time));
}

float GetUOffset(void* object, TimeValue time)
{
    return -AsUVGen(object)->GetUOffs(time);
}

float GetVOffset(void* object, TimeValue time)
{
    return -AsUVGen(object)->GetVOffs(time);
}

float GetUScaleChange(void* object, TimeValue time)
{
    // The reference is tick 0, not the start of the range, so a clip that starts elsewhere need
    // not begin with a change of 0.
    return ScaleChange(AsUVGen(object)->GetUScl(time), AsUVGen(object)->GetUScl(0));
}

float GetVScaleChange(void* object, TimeValue time)
{
    return ScaleChange(AsUVGen(object)->GetVScl(time), AsUVGen(object)->GetVScl(0));
}

float GetNodeVisibility(void* object, TimeValue time)
{
    INode* node = static_cast<INode*>(object);
    // Only the presence of the property counts, not its value. The result is then the same at
    // every sample, and the visibility track becomes a single key of 0.
    if (node->UserPropExists("ForceInvisible"))
        return 0.0f;
    return node->GetVisibility(time);
}

// The order matters: the animation joins the model's list before any control track is built,
// because BuildShaderControlStream finds it there as animation 0 rather than being handed it. Bone
// and camera streams are set on pAnim directly.
void DODOvozud::BuildAnimations(const ExportOptions& options, RenderModel& model)
{
    const Skeleton* skeleton = model.GetSkeleton();
    dbAssert(skeleton);
    if (!skeleton)
        return;
    const AnimFrameRange range = AnimFrameRange::FromHost(ExportHost(m_host));
    const u32 boneCount = skeleton->GetBoneCount();
    // True only when the count was cut to the stream's limit; a range that ends before it starts
    // holds fewer frames than the one exported and gives no warning.
    if (range.hostFrames > double(range.frameCount))
        SGMErrors::Instance().Warning(
            "The animation range holds %.0f frames; only the first %u are exported.", range.hostFrames,
            range.frameCount);

    auto* pAnim = new AnimInterm;
    pAnim->SetName(options.modelName.c_str());
    pAnim->SetBoneCount(boneCount);
    Inventory::Ref<Anim> animRef;
    animRef.Attach(pAnim);
    if (!animRef.IsValid())
    {
        // Not registered (no warehouse): nobody else holds it.
        delete pAnim;
        return;
    }
    model.GetAnimList()->AddAnimNode(
        [&]
        {
            auto* node = new AnimListNode(boneCount, model.GetCameraCount(), 0);
            node->SetAnim(animRef);
            return node;
        }(),
        false);
    pAnim->SetDuration(range.duration);
    pAnim->SetFrameCount(s32(range.frameCount));

    // Bone tracks beyond the skeleton's bones have nothing to drive.
    const u32 bones = std::min<u32>(boneCount, u32(m_BoneNodes.size()));
    // The streams get their full size here, because BuildMatrixStream writes keys by index and
    // does not grow them.
    for (u32 i = 0; i < bones; ++i)
    {
        pAnim->SetBoneName(i, ra::MakeName(m_BoneNodes[i].name.c_str()));
        auto* stream = new ra::AnimStreamMatrix43f;
        stream->Resize(range.frameCount);
        pAnim->SetBoneMatrixStream(i, stream);
        pAnim->SetBoneFlag(i, m_BoneNodes[i].active ? 1 : 0);
    }
    // Tick and key time advance by repeated addition, as in the other samplers, so keys of the
    // same frame carry identical times in all tracks. Three frames from tick 0 at 160 per frame
    // give ticks 0, 160, 320 and key times 0, 0.5, 1.
    f32 tick = range.startTick;
    f32 keyTime = 0.0f;
    for (u32 k = 0; k < range.frameCount; ++k)
    {
        for (u32 i = 0; i < bones; ++i)
            BuildMatrixStream(m_BoneNodes[i].node, pAnim->GetBoneMatrixStream(i), SampleTick(tick), keyTime,
                              k);
        tick += range.ticksPerFrame;
        keyTime += range.keyStep;
    }

    // i is the place in m_Materials and goes into each target as it is; a skipped material still
    // uses up its index, so later ones keep theirs.
    for (u32 i = 0; i < u32(m_Materials.size()); ++i)
    {
        MaterialEntry& entry = *m_Materials[i];
        StdMat* mtl = StandardMaterial(entry);
        if (!mtl)
            continue;
        BuildShaderControlStream(model, {Anim::Control_Shader, i, 3, 0}, &GetSelfIllumAmount, mtl, false);

        // Map amount and material opacity would drive the same target, channel 4 field 0. The map
        // amount is tried first, and the material's opacity is sampled only if that gave no track,
        // so the target never gets two.
        bool opacityMapTrack = false;
        if (mtl->MapEnabled(StdMapID::Opacity))
        {
            opacityMapTrack = BuildShaderControlStream(model, {Anim::Control_Shader, i, 4, 0},
                                                       &GetOpacityMapAmount, mtl, false);
            if (opacityMapTrack)
            {
                if (options.exportMeshes && mtl->GetOpacity(0) != 0.0f)
                    SGMErrors::Instance().Warning(
                        "Material [%s]: Material opacity not set to zero when animating "
                        "texture opacity - exported file may not look the same.",
                        mtl->GetName());
                // The op changes only once a track exists; a constant map amount leaves the
                // channel as it was.
                if (entry.pShader)
                    entry.pShader->SetChannelOp(4, kModulateByAmountOp);
            }
        }
        if (!opacityMapTrack)
            BuildShaderControlStream(model, {Anim::Control_Shader, i, 4, 0}, &GetOpacityAmount, mtl, false);

        // The map test comes first, so a disabled map is never sampled. Unlike opacity, there is
        // no second source to fall back on when the amount is constant.
        if (mtl->MapEnabled(StdMapID::Diffuse) &&
            BuildShaderControlStream(model, {Anim::Control_Shader, i, 0, 0}, &GetDiffuseMapAmount, mtl,
                                     false))
        {
            const Color diffuse = mtl->GetDiffuse(0);
            if (options.exportMeshes && (diffuse.r != 0.0f || diffuse.g != 0.0f || diffuse.b != 0.0f))
                SGMErrors::Instance().Warning(
                    "Material [%s]: Material diffuse not set to black when animating "
                    "texture diffuse amount - exported file may not look the same.",
                    mtl->GetName());
            if (entry.pShader)
                entry.pShader->SetChannelOp(0, kModulateByAmountOp);
        }

        // c serves both as the channel in the target and as the index of its map id. Fields 1 to 4
        // hold the U and V offsets, then the U and V tiling changes; each is dropped on its own if
        // it stays constant.
        for (u32 c = 0; c < 6; ++c)
        {
            StdUVGen* uvGen = BitmapUVGen(*mtl, kChannelMapIds[c]);
            if (!uvGen)
                continue;
            BuildShaderControlStream(model, {Anim::Control_Shader, i, c, 1}, &GetUOffset, uvGen, false);
            BuildShaderControlStream(model, {Anim::Control_Shader, i, c, 2}, &GetVOffset, uvGen, false);
            BuildShaderControlStream(model, {Anim::Control_Shader, i, c, 3}, &GetUScaleChange, uvGen, false);
            BuildShaderControlStream(model, {Anim::Control_Shader, i, c, 4}, &GetVScaleChange, uvGen, false);
        }
    }

    for (INode* camera : m_CameraNodes)
    {
        if (!camera)
            continue;
        // Both streams must start empty, or SampleNodeTransforms returns without sampling.
        auto* positions = new ra::AnimCameraStreamVector3f;
        auto* rotations = new ra::AnimCameraStreamQuatf;
        SampleNodeTransforms(camera, *positions, *rotations);
        if (positions->IsEmpty())
        {
            delete positions;
            positions = nullptr;
        }
        if (rotations->IsEmpty())
        {
            delete rotations;
            rotations = nullptr;
        }
        if (!positions && !rotations)
            continue;
        // Counts only cameras that received a stream, so this index can fall behind the position
        // in m_CameraNodes when entries are skipped.
        const u32 index = pAnim->GetCameraCount();
        pAnim->SetCameraCount(index + 1);
        pAnim->SetCameraName(index, ra::MakeName(camera->GetName()));
        pAnim->SetCameraPositionStream(index, positions);
        pAnim->SetCameraRotationStream(index, rotations);
    }

    // i is the place in m_MeshNodes after RunExport has sorted it by render priority, so sorting
    // again later would point tracks at other meshes. Constant visibility is kept, so a mesh
    // hidden throughout still has its 0 recorded.
    for (u32 i = 0; i < u32(m_MeshNodes.size()); ++i)
        if (m_MeshNodes[i].pNode)
            BuildShaderControlStream(model, {Anim::Control_Mesh, i, 0, Anim::MeshField_Visibility},
                                     &GetNodeVisibility, m_MeshNodes[i].pNode, true);
}

void DODOvozud::BuildMatrixStream(INode* pNode, ra::AnimStreamMatrix43f* pMatrixStream, TimeValue tick,
                                  f32 keyTime, u32 frame)
{
    dbAssert(pNode);
    dbAssert(pMatrixStream);
    if (!pNode || !pMatrixStream)
        return;
    Math::Matrix43f m;
    ConvertMatrixNoScale(m, pNode->GetNodeTM(tick));
    // The result is not needed: without a target m is left untouched and the bone keeps its own
    // rotation.
    AimAtTarget(pNode, tick, false, m);
    pMatrixStream->SetKeyTime(frame, keyTime);
    pMatrixStream->SetKeyValue(frame, m);
}

void DODOvozud::SampleNodeTransforms(INode* pNode, ra::AnimCameraStreamVector3f& positions,
                                     ra::AnimCameraStreamQuatf& rotations)
{
    if (!pNode || !positions.IsEmpty() || !rotations.IsEmpty())
        return;
    const AnimFrameRange range = AnimFrameRange::FromHost(ExportHost(m_host));
    positions.Resize(range.frameCount);
    rotations.Resize(range.frameCount);
    f32 tick = range.startTick;
    f32 keyTime = 0.0f;
    for (u32 k = 0; k < range.frameCount; ++k)
    {
        const TimeValue t = SampleTick(tick);
        Math::Matrix43f m;
        ConvertMatrixNoScale(m, pNode->GetNodeTM(t));
        // A camera's target point is taken with its scale, unlike a bone's.
        if (!AimAtTarget(pNode, t, true, m))
        {
            // Negating two rows is a half turn about the up row and keeps the frame a rotation;
            // negating one would mirror it, which a quaternion cannot express.
            m.row[0] = -m.row[0];
            m.row[2] = -m.row[2];
        }
        Math::Quatf rotation;
        Math::Quatf::FromMatrix43f(rotation, m);
        rotations.SetKeyTime(k, keyTime);
        rotations.SetKeyValue(k, rotation);
        positions.SetKeyTime(k, keyTime);
        // The position row is the same whether the frame was aimed or turned.
        positions.SetKeyValue(k, m.row[3]);
        tick += range.ticksPerFrame;
        keyTime += range.keyStep;
    }
}

// Returns true only when a track was added, which callers use to decide on channel ops and
// fallbacks. The stream either goes to the animation or is deleted here.
bool DODOvozud::BuildShaderControlStream(RenderModel& model, const Anim::ControlTarget& target,
                                         ControlGetter getter, void* object, bool keepConstant)
{
    AnimList* list = model.GetAnimList();
    if (!list || list->GetAnimCount() == 0 || !getter)
        return false;
    Anim* anim = list->GetAnim(0).Get();
    if (!anim)
        return false;
    const AnimFrameRange range = AnimFrameRange::FromHost(ExportHost(m_host));
    auto* stream = new ra::AnimStreamFloat;
    stream->Resize(range.frameCount);
    f32 tick = range.startTick;
    f32 keyTime = 0.0f;
    bool changed = false;
    for (u32 k = 0; k < range.frameCount; ++k)
    {
        const f32 value = getter(object, SampleTick(tick));
        // The comparison is exact and made between neighbouring samples, so the smallest change
        // marks the track as animated.
        if (k > 0 && value != stream->GetKeyValue(k - 1))
            changed = true;
        stream->SetKeyTime(k, keyTime);
        stream->SetKeyValue(k, value);
        tick += range.ticksPerFrame;
        keyTime += range.keyStep;
    }
    // A change within tolerance can still shrink to one key: 0.5 then 0.501 leaves only 0.5, yet
    // the track is added and the result is true.
    if (changed)
        ReduceKeys(*stream);
    else if (keepConstant)
        stream->Resize(1);
    else
    {
        delete stream;
        return false;
    }
    // Appended after the existing tracks; nothing here looks for an earlier one with the same
    // target.
    const u32 index = anim->GetControlStreamCount();
    anim->SetControlStreamCount(index + 1);
    anim->SetControl(index, target, stream);
    return true;
}
