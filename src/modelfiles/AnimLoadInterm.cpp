/*
 * Reads and writes animations whose bone keys are whole matrices, and the skeletons they move.
 * Load opens an animation folder and has AnimReader build an AnimInterm from its data: the frame
 * information first, then the bone, camera and control chunks in whatever order they come. Three
 * passes follow once every chunk is read: matrices become positions and rotations relative to the
 * parent, rotation signs are evened out, and meshes without a visibility track receive one. The
 * model must already hold its skeleton, cameras and meshes, because tracks are matched to them by
 * name. LoadSkeleton checks the parent links before it sets any of them, then derives each bone's
 * local rest position and rotation, which the rotation pass later starts from.
 */
#include "modelfiles/AnimLoadInterm.h"
#include "anim/AnimPose.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "modelfiles/ModelFileError.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
// Size of the stack buffer that LoadSkeleton reads each bone name into.
constexpr u32 NameBufferSize = 260;
// Four rows of three floats, the last row being the translation. Matrices are read and written as
// one run of floats starting at row[0].x.
constexpr u32 MatrixFloats = 12;

// Owns a stream while it is being filled, so that a throw on bad keys frees it. Ownership passes
// to the animation with release().
template <class Stream> using StreamPtr = std::unique_ptr<Stream>;

// Keys are {f32 time, value} of plain floats: one block in the file and in memory.
template <class Stream> void WriteKeyBlock(Chunky& chunky, const Stream* stream)
{
    using Key = typename Stream::Key;
    // Keeps the float count below exact. A key of one time and a 12-float matrix is 52 bytes, so 3
    // such keys are written as 156 / 4 = 39 floats.
    static_assert(sizeof(Key) % sizeof(f32) == 0);
    // A missing stream is written as a count of 0, which ReadKeyBlock turns back into null. What
    // follows the block in the chunk therefore stays at a place the reader can find.
    const u32 count = stream ? stream->GetKeyCount() : 0;
    chunky.Write32(count);
    if (count > 0)
        chunky.Write(reinterpret_cast<const f32*>(&stream->GetKey(0)),
                     u32(count * sizeof(Key) / sizeof(f32)));
}

// A key block into a new stream, or null for a count of 0. The count is checked against the chunk
// and the stream's limit; times must be numbers in ascending order.
template <class Stream>
StreamPtr<Stream> ReadKeyBlock(ChunkReader& reader, const char* what, const char* owner)
{
    using Key = typename Stream::Key;
    u32 count = 0;
    reader.Read(count);
    if (count == 0)
        return nullptr;
    // Both checks come before the vector is sized, so a corrupt count ends in an error and not in
    // a huge allocation.
    if (count > Stream::MaxKeys)
        ThrowModelFileError("'%s': the %s stream has %u keys, more than %u!", owner, what, count,
                            Stream::MaxKeys);
    // Dividing the remaining bytes avoids the overflow that count * sizeof(Key) could have in 32
    // bits. With 100 bytes left and 52-byte keys, a count of 1 passes and 2 throws.
    if (count > reader.Remaining() / sizeof(Key))
        ChunkReader::ThrowPastEnd();
    std::vector<Key> keys(count);
    reader.ReadArray(reinterpret_cast<f32*>(keys.data()), u32(count * sizeof(Key) / sizeof(f32)));
    StreamPtr<Stream> stream(new Stream);
    stream->Reserve(count);
    // Keys are added one by one, not copied as a block, because AddKey is what tests the order of
    // the times.
    for (const Key& key : keys)
        if (!stream->AddKey(key.time, key.value))
            ThrowModelFileError("'%s': the %s stream's key times are not in ascending order!", owner, what);
    return stream;
}

// The name's text, or "" where there is none, so that the result can go straight into a %s format
// or a chunk name.
const char* NameText(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "";
}

// Makes each key's dot product with the one before it non-negative, the first one's with start.
template <class Keys> void MakeContinuous(Keys& keys, Math::Quatf previous)
{
    // A quaternion and its negative are the same rotation, but blending between keys of opposite
    // sign would take the long way round. After (0, 0, 0, 1), a key of (0, 0, 0, -1) has the dot
    // product -1 and is turned into (0, 0, 0, 1).
    for (auto& key : keys)
    {
        if (Math::Dot(key.value, previous) < 0.0f)
            key.value = Math::Quatf(-key.value.x, -key.value.y, -key.value.z, -key.value.w);
        // Takes the value after a possible sign change, so one flip carries on through the rest of
        // the keys.
        previous = key.value;
    }
}

// Rebuilds a rotation stream with continuous keys.
template <class Stream> StreamPtr<Stream> Continuous(const Stream& stream, const Math::Quatf& start)
{
    // Works on a copy, since the source stream is const. The times are carried over unchanged, so
    // they keep the order the source stream had.
    std::vector<typename Stream::Key> keys(stream.GetKeyCount());
    for (u32 k = 0; k < keys.size(); ++k)
        keys[k] = stream.GetKey(k);
    MakeContinuous(keys, start);
    StreamPtr<Stream> out(new Stream);
    out->Reserve(u32(keys.size()));
    for (const auto& key : keys)
        out->AddKey(key.time, key.value);
    return out;
}

// Limits a key time to the range 0 to 1: -0.1 gives 0, 0.4 stays and 1.25 gives 1.
f32 Clamp01(f32 t)
{
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// Builds one animation from its "DATA" folder. The chunk file and the model are held by reference
// and must outlive the reader. The animation stays in m_anim while the load methods fill it, so an
// exception from any of them frees the partly built object.
class AnimReader
{
public:
    AnimReader(Chunky& chunky, RenderModel& model) : m_chunky(chunky), m_model(model) {}

    // FOLD "DATA": a new animation, or throws.
    std::unique_ptr<AnimInterm> LoadData()
    {
        const Chunky::ChunkInfo info = m_chunky.OpenFolderChunk('DATA', 1);
        if (!info.GetName()[0])
            ThrowModelFileError("An animation without a name!");
        m_anim.reset(new AnimInterm);
        m_anim->SetName(info.GetName());
        const Skeleton* skeleton = m_model.GetSkeleton();
        if (skeleton)
        {
            // Every bone is sized and named up front, not just those with a chunk, because the
            // later passes find the skeleton's bone through the name kept in the animation.
            m_anim->SetBoneCount(skeleton->GetBoneCount());
            for (u32 i = 0; i < skeleton->GetBoneCount(); ++i)
                m_anim->SetBoneName(i, skeleton->GetBone(i).GetName());
        }
        // "INFO" is opened directly and not through the loop, so it has to be the first child of
        // the folder.
        LoadInfo();
        Chunky::ChunkInfo child;
        // The order of these children does not matter, since nothing here looks at another bone's
        // keys. A child with any other ID is skipped.
        while (m_chunky.PeekNextChunk(child))
        {
            if (child.GetID() == 'BANM')
                LoadBoneStream();
            else if (child.GetID() == 'CMRA')
                LoadCameraStreams();
            else if (child.GetID() == 'CONS')
                LoadControlStream();
            else
                m_chunky.PopChunk();
        }
        m_chunky.PopChunk();
        // These passes need every chunk read: a parent's keys may come after its child's, and a
        // mesh's visibility track may be the last chunk. The conversion must run before the
        // rotation pass, which works on the streams it makes.
        ConvertBoneMatrices();
        MakeRotationsContinuous();
        AddMissingVisibilityTracks();
        return std::move(m_anim);
    }

private:
    // Reads m_anim, so it may be called only after LoadData has created the animation and before
    // it hands it over.
    const char* AnimName() const { return NameText(m_anim->GetName()); }

    void LoadInfo()
    {
        m_chunky.OpenDataChunk('INFO', 1);
        ChunkReader reader(m_chunky);
        u32 frameCount = 0;
        f32 duration = 0.0f;
        reader.Read(frameCount);
        reader.Read(duration);
        // The runtime divides by both.
        if (frameCount == 0 || frameCount > 0x7FFFFFFF || !(duration > 0.0f) || !std::isfinite(duration))
            ThrowModelFileError("Animation '%s': %u frames of %g seconds cannot be played!", AnimName(),
                                frameCount, double(duration));
        m_anim->SetFrameCount(s32(frameCount));
        m_anim->SetDuration(duration);
        m_chunky.PopChunk();
    }

    // Stores one bone's matrix keys and its flag; positions and rotations are made later by
    // ConvertBoneMatrices. A model without a skeleton is an error, while a single bone the
    // skeleton lacks is only reported and skipped.
    void LoadBoneStream()
    {
        const Skeleton* skeleton = m_model.GetSkeleton();
        if (!skeleton)
            throw std::runtime_error(
                "Trying to load bone stream, but render model doesn't have a skeleton.  Make "
                "sure you aren't trying to merge an animation with a ref file that doesn't have "
                "a skeleton");
        const Chunky::ChunkInfo info = m_chunky.OpenDataChunk('BANM', 1);
        // An empty name is not looked up but counts as not found.
        const u32 bone =
            info.GetName()[0] ? skeleton->FindBone(ra::MakeName(info.GetName())) : Bone::InvalidIndex;
        if (bone == Bone::InvalidIndex)
        {
            dbChannelf('ANIM', "Unable to find bone %s in skeleton, ignoring it!", info.GetName());
            m_chunky.PopChunk();
            return;
        }
        ChunkReader reader(m_chunky);
        m_anim->SetBoneName(bone, skeleton->GetBone(bone).GetName());
        StreamPtr<ra::AnimStreamMatrix43f> stream =
            ReadKeyBlock<ra::AnimStreamMatrix43f>(reader, "bone", info.GetName());
        if (stream)
            m_anim->SetBoneMatrixStream(bone, stream.release());
        // The flag follows the key block even when its count is 0. A flag of 0 later leaves the
        // bone without position and rotation streams.
        u8 flag = 0;
        reader.Read(flag);
        m_anim->SetBoneFlag(bone, flag);
        m_chunky.PopChunk();
    }

    // Adds a camera track for a camera the model has; for any other name the chunk is reported and
    // skipped. Position and rotation are separate key blocks with their own counts, and a count of
    // 0 leaves that stream unset while the track is still added.
    void LoadCameraStreams()
    {
        const Chunky::ChunkInfo info = m_chunky.OpenDataChunk('CMRA', 1);
        if (!info.GetName()[0] ||
            m_model.FindCamera(ra::MakeName(info.GetName())) == RenderModel::InvalidIndex)
        {
            dbChannelf('ANIM', "Could not find camera '%s' in model '%s' for animation '%s'", info.GetName(),
                       m_model.GetName() ? m_model.GetName() : "", AnimName());
            m_chunky.PopChunk();
            return;
        }
        ChunkReader reader(m_chunky);
        StreamPtr<ra::AnimCameraStreamVector3f> position =
            ReadKeyBlock<ra::AnimCameraStreamVector3f>(reader, "camera position", info.GetName());
        StreamPtr<ra::AnimCameraStreamQuatf> rotation =
            ReadKeyBlock<ra::AnimCameraStreamQuatf>(reader, "camera rotation", info.GetName());
        // A camera has no rest rotation to compare with here, so the sign of its first key is set
        // against the identity.
        if (rotation)
            rotation = Continuous(*rotation, Math::Quatf::Identity());
        // The old count is the index of the new track, so the count has to grow before the track
        // is filled.
        const u32 track = m_anim->GetCameraCount();
        m_anim->SetCameraCount(track + 1);
        m_anim->SetCameraName(track, ra::MakeName(info.GetName()));
        if (position)
            m_anim->SetCameraPositionStream(track, position.release());
        if (rotation)
            m_anim->SetCameraRotationStream(track, rotation.release());
        m_chunky.PopChunk();
    }

    // The shader's own value of an animated field, which the keys are stored relative to.
    static f32 ShaderBase(const Shader& shader, u32 channel, u32 parameter)
    {
        if (parameter == 0)
        {
            // Opacity is taken from the top byte of the colour, every other channel from bits 8 to
            // 15, and scaled to 0..1. For a channel other than opacity, 0x00008000 gives 128 /
            // 255, about 0.502.
            const u32 colour = shader.GetChannelColour2(channel);
            return f32(channel == Shader::CN_Opacity ? (colour >> 24) & 0xFF : (colour >> 8) & 0xFF) / 255.0f;
        }
        if (parameter == 1 || parameter == 2)
        {
            Math::Matrix4f m1, m2;
            shader.GetChannelMatrix1(channel, m1);
            shader.GetChannelMatrix2(channel, m2);
            // Parameters 1 and 2 are the z values of the first two rows of the combined matrix. A
            // parameter past 2 has no base, so its keys stay as they are.
            const Math::Matrix4f product = m1 * m2;
            return parameter == 1 ? product.row[0].z : product.row[1].z;
        }
        return 0.0f;
    }

    // Adds a control track if its target exists and its keys have an effect. Mesh and shader
    // targets are looked up by name and skipped with a message when missing; other target types
    // are taken without a lookup. Each early return pops the chunk first, so that the caller's
    // loop goes on with the next child.
    void LoadControlStream()
    {
        const Chunky::ChunkInfo info = m_chunky.OpenDataChunk('CONS', 1);
        ChunkReader reader(m_chunky);
        Anim::ControlTarget target;
        reader.Read(target.type);
        reader.Read(target.channel);
        reader.Read(target.field);
        target.m_index = 0;
        const char* name = info.GetName();
        const ra::MeshGroup* group = m_model.GetMeshGroup();
        const Shader* shader = nullptr;
        if (target.type == Anim::Control_Mesh || target.type == Anim::Control_Shader)
        {
            const bool mesh = target.type == Anim::Control_Mesh;
            const ra::Name key = name[0] ? ra::MakeName(name) : ra::Name::INVALID;
            // Without a mesh group or a name there is nothing to search, which gives the same -1
            // as a failed search.
            const s32 index = !group || !key ? -1 : (mesh ? group->FindMesh(key) : group->FindShader(key));
            if (index < 0)
            {
                dbChannelf('ANIM',
                           mesh ? "Could not find mesh '%s' in model '%s' for animation '%s'"
                                : "Could not find shader '%s' in model '%s' for animation '%s'",
                           name, m_model.GetName() ? m_model.GetName() : "", AnimName());
                m_chunky.PopChunk();
                return;
            }
            if (!mesh)
            {
                // A pose holds the animated values of the first six channels only, and the
                // generic reader takes no other.
                if (target.channel >= AnimPose::ShaderChannelCount)
                    ThrowModelFileError("Animation '%s': shader '%s' has no channel %u!", AnimName(), name,
                                        target.channel);
                // If the group has no valid shader at this index, shader stays null, the base
                // becomes 0 and the keys are kept as read.
                shader =
                    group->GetShader(u32(index)).IsValid() ? group->GetShader(u32(index)).Get() : nullptr;
            }
        }
        u32 count = 0;
        reader.Read(count);
        if (count == 0)
        {
            m_chunky.PopChunk();
            return;
        }
        if (count > ra::AnimStreamFloat::MaxKeys)
            ThrowModelFileError("'%s': the control stream has %u keys, more than %u!", name, count,
                                ra::AnimStreamFloat::MaxKeys);
        if (count > reader.Remaining() / sizeof(ra::AnimStreamFloat::Key))
            ChunkReader::ThrowPastEnd();
        std::vector<ra::AnimStreamFloat::Key> keys(count);
        reader.ReadArray(reinterpret_cast<f32*>(keys.data()), count * 2);
        m_chunky.PopChunk();
        const f32 base = shader ? ShaderBase(*shader, target.channel, target.field) : 0.0f;
        // A mesh visibility track is kept whatever its values are, even when all of them are 0.
        // Other tracks have to show a value outside -0.005..0.005 below.
        bool significant = target.type == Anim::Control_Mesh && target.field == Anim::MeshField_Visibility;
        for (auto& key : keys)
        {
            // With an opacity base of 1.0, keys that are all 1.0 become 0 and the track is
            // dropped, while a key of 0.5 becomes -0.5 and keeps it. A difference of one colour
            // step, 1 / 255 or about 0.0039, is still within the limit; two steps are not.
            if (base != 0.0f)
                key.value -= base;
            significant = significant || key.value < -0.005f || key.value > 0.005f;
        }
        if (!significant)
            return;
        StreamPtr<ra::AnimStreamFloat> stream(new ra::AnimStreamFloat);
        stream->Reserve(count);
        for (const auto& key : keys)
            if (!stream->AddKey(key.time, key.value))
                ThrowModelFileError("'%s': the control stream's key times are not in ascending order!", name);
        const u32 track = m_anim->GetControlStreamCount();
        m_anim->SetControlStreamCount(track + 1);
        m_anim->SetControlName(track, ra::MakeName(name));
        m_anim->SetControl(track, target, stream.release());
    }

    // Turns each bone's matrix keys into position and rotation keys relative to its parent. The
    // matrix streams themselves are left unchanged, so the bones can be handled in any order and a
    // child still finds its parent's original keys.
    void ConvertBoneMatrices()
    {
        const Skeleton* skeleton = m_model.GetSkeleton();
        if (!skeleton)
            return;
        // All matrix streams of one animation are sampled at the same times.
        u32 keyCount = 0;
        bool any = false;
        for (u32 i = 0; i < m_anim->GetBoneCount(); ++i)
            if (const ra::AnimStreamMatrix43f* s = m_anim->GetBoneMatrixStream(i))
            {
                // Key k of a bone is combined with key k of its parent below, so unequal counts
                // would pair different times or read past the parent's end. Bones with a flag of 0
                // are checked too, as they may be parents.
                if (any && s->GetKeyCount() != keyCount)
                    ThrowModelFileError("Animation '%s': bone '%s' has %u keys where the others have %u!",
                                        AnimName(), NameText(m_anim->GetBoneName(i)), s->GetKeyCount(),
                                        keyCount);
                keyCount = s->GetKeyCount();
                any = true;
            }
        for (u32 i = 0; i < m_anim->GetBoneCount(); ++i)
        {
            const u32 bone = skeleton->FindBone(m_anim->GetBoneName(i));
            if (bone == Bone::InvalidIndex)
                continue;
            const ra::AnimStreamMatrix43f* matrices = m_anim->GetBoneMatrixStream(i);
            // The bone gets no streams of its own, but its matrix keys remain for its children to
            // use.
            if (m_anim->GetBoneFlag(i) == 0)
            {
                m_anim->SetBonePositionStream(i, nullptr);
                m_anim->SetBoneRotationStream(i, nullptr);
                continue;
            }
            if (!matrices)
                ThrowModelFileError("Animation '%s': bone '%s' is animated but has no keys!", AnimName(),
                                    NameText(m_anim->GetBoneName(i)));
            const Bone* parent = skeleton->GetBone(bone).GetParent();
            // Null for a root and for a parent without keys. In the second case the mismatch is
            // reported for each key and the child's matrix is used whole.
            const ra::AnimStreamMatrix43f* parentKeys =
                parent ? m_anim->GetBoneMatrixStream(parent->GetSkeletonIndex()) : nullptr;
            StreamPtr<ra::AnimStreamVector3f> positions(new ra::AnimStreamVector3f);
            StreamPtr<ra::AnimStreamQuatf> rotations(new ra::AnimStreamQuatf);
            positions->Reserve(matrices->GetKeyCount());
            rotations->Reserve(matrices->GetKeyCount());
            for (u32 k = 0; k < matrices->GetKeyCount(); ++k)
            {
                Math::Matrix43f m = matrices->GetKey(k).value;
                if (parent && parentKeys)
                    m = m * Matrix43::GetInverse(parentKeys->GetKey(k).value);
                else if (parent)
                    dbChannelf('ANIM',
                               "'%s': The bone %s's parent bone does not have animation keys - the skeleton "
                               "hierarchy does not match the REF skeleton!",
                               AnimName(), NameText(m_anim->GetBoneName(i)));
                Math::Quatf q;
                Math::Quatf::FromMatrix43f(q, m);
                const f32 t = Clamp01(matrices->GetKey(k).time);
                positions->AddKey(t, m.row[3]);
                rotations->AddKey(t, q);
            }
            m_anim->SetBonePositionStream(i, positions.release());
            m_anim->SetBoneRotationStream(i, rotations.release());
        }
    }

    // Starts each bone from its rest rotation in the skeleton, so the first key has the same sign
    // as the rest pose and each later key that of the key before it. Bones without rotation keys
    // are passed over.
    void MakeRotationsContinuous()
    {
        const Skeleton* skeleton = m_model.GetSkeleton();
        if (!skeleton)
            return;
        for (u32 i = 0; i < m_anim->GetBoneCount(); ++i)
        {
            const u32 bone = skeleton->FindBone(m_anim->GetBoneName(i));
            const ra::AnimStreamQuatf* rotations = m_anim->GetBoneRotationStream(i);
            if (bone == Bone::InvalidIndex || !rotations)
                continue;
            m_anim->SetBoneRotationStream(
                i, Continuous(*rotations, skeleton->GetBone(bone).GetRotation()).release());
        }
    }

    // Gives each mesh that has no visibility track a stream with the single key 0 at time 0. It
    // has to run after all "CONS" chunks are read, or a mesh could end up with this track as well
    // as its own.
    void AddMissingVisibilityTracks()
    {
        const ra::MeshGroup* group = m_model.GetMeshGroup();
        if (!group)
            return;
        for (u32 m = 0; m < group->GetMeshCount(); ++m)
        {
            const ra::Name& name = group->GetMeshName(m);
            bool found = false;
            for (u32 c = 0; c < m_anim->GetControlStreamCount() && !found; ++c)
            {
                const Anim::ControlTarget& target = m_anim->GetControlInfo(c);
                found = target.type == Anim::Control_Mesh && target.field == Anim::MeshField_Visibility &&
                        m_anim->GetControlName(c) == name;
            }
            if (found)
                continue;
            StreamPtr<ra::AnimStreamFloat> hidden(new ra::AnimStreamFloat);
            hidden->AddKey(0.0f, 0.0f);
            Anim::ControlTarget target;
            target.type = Anim::Control_Mesh;
            const u32 track = m_anim->GetControlStreamCount();
            m_anim->SetControlStreamCount(track + 1);
            m_anim->SetControlName(track, name);
            m_anim->SetControl(track, target, hidden.release());
        }
    }

    Chunky& m_chunky;
    RenderModel& m_model;
    std::unique_ptr<AnimInterm> m_anim;
};
} // namespace

namespace AnimLoadInterm
{
// Writes the node's animation as "ANIM" holding "DATA", with "INFO" first because the reader opens
// it before anything else. A node without a valid animation writes nothing.
void Save(Chunky& chunky, const RenderModel& model, const AnimListNode& node)
{
    dbAssert(node.GetAnim().IsValid());
    const Anim* anim = node.GetAnim().IsValid() ? node.GetAnim().Get() : nullptr;
    if (!anim)
        return;
    // Only AnimInterm has matrix streams. The other values written here come through the Anim base
    // class.
    const AnimInterm* interm = dynamic_cast<const AnimInterm*>(anim);
    dbAssert(interm);
    const char* name = NameText(anim->GetName());
    chunky.PushFolderChunk('ANIM', 1, name);
    chunky.PushFolderChunk('DATA', 1, name);

    chunky.PushDataChunk('INFO', 1);
    chunky.Write32(u32(anim->GetFrameCount()));
    const f32 duration = anim->GetDuration();
    chunky.Write(&duration, 1);
    chunky.PopChunk();

    // Bone chunks are left out for a model without a skeleton, since reading one without a
    // skeleton is an error.
    if (model.GetSkeleton())
        for (u32 i = 0; i < anim->GetBoneCount(); ++i)
        {
            chunky.PushDataChunk('BANM', 1, NameText(anim->GetBoneName(i)));
            WriteKeyBlock(chunky, interm ? interm->GetBoneMatrixStream(i) : nullptr);
            const u8 flag = anim->GetBoneFlag(i);
            chunky.Write(&flag, 1);
            chunky.PopChunk();
        }
    for (u32 i = 0; i < anim->GetControlStreamCount(); ++i)
    {
        const Anim::ControlTarget& target = anim->GetControlInfo(i);
        chunky.PushDataChunk('CONS', 1, NameText(anim->GetControlName(i)));
        chunky.Write32(target.type);
        chunky.Write32(target.channel);
        chunky.Write32(target.field);
        WriteKeyBlock(chunky, anim->GetControlStream(i));
        chunky.PopChunk();
    }
    for (u32 i = 0; i < anim->GetCameraCount(); ++i)
    {
        chunky.PushDataChunk('CMRA', 1, NameText(anim->GetCameraName(i)));
        WriteKeyBlock(chunky, anim->GetCameraPositionStream(i));
        WriteKeyBlock(chunky, anim->GetCameraRotationStream(i));
        chunky.PopChunk();
    }
    chunky.PopChunk();
    chunky.PopChunk();
}

// Returns a new node that the caller owns, or null if the folder has no "DATA" child. With several
// of them each is read in full, and the last one is the one returned.
AnimListNode* Load(Chunky& chunky, RenderModel& model)
{
    chunky.OpenFolderChunk('ANIM', 1);
    std::unique_ptr<AnimListNode> node;
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (child.GetID() != 'DATA')
        {
            chunky.PopChunk();
            continue;
        }
        std::unique_ptr<AnimInterm> anim = AnimReader(chunky, model).LoadData();
        Inventory::Ref<Anim> ref;
        // The unique_ptr keeps the animation until the reference is known to be valid, so a failed
        // Attach still frees it and its name can be used in the message. After that release()
        // leaves the reference as the only owner.
        ref.Attach(anim.get());
        if (!ref.IsValid())
            ThrowModelFileError("Animation '%s' could not be registered!", NameText(anim->GetName()));
        // Counted after LoadData, so the visibility tracks it adds are included in the size given
        // to the node.
        const u32 controls = anim.release()->GetControlStreamCount();
        const Skeleton* skeleton = model.GetSkeleton();
        node.reset(
            new AnimListNode(skeleton ? skeleton->GetBoneCount() : 0, model.GetCameraCount(), controls));
        node->SetAnim(ref);
    }
    chunky.PopChunk();
    return node.release();
}

// Writes for each bone its name, its parent's index and its reference matrix, in the order
// LoadSkeleton reads them. A root has Bone::InvalidIndex as its parent.
void SaveSkeleton(Chunky& chunky, const Skeleton& skeleton)
{
    chunky.PushDataChunk('SKEL', 2);
    chunky.Write32(skeleton.GetBoneCount());
    for (u32 i = 0; i < skeleton.GetBoneCount(); ++i)
    {
        const Bone& bone = skeleton.GetBone(i);
        chunky.WriteString(NameText(bone.GetName()));
        chunky.Write32(bone.GetParent() ? bone.GetParent()->GetSkeletonIndex() : Bone::InvalidIndex);
        chunky.Write(&bone.GetRefTransform().row[0].x, MatrixFloats);
    }
    chunky.PopChunk();
}

// Returns a new skeleton that the caller owns; it is freed if anything throws on the way. Names,
// parents and matrices are read first, then the links are checked and set, and last the local
// transforms are worked out, which needs both the links and all the matrices.
Skeleton* LoadSkeleton(Chunky& chunky)
{
    chunky.OpenDataChunk('SKEL', 2);
    ChunkReader reader(chunky);
    u32 count = 0;
    reader.Read(count);
    // Each bone takes at least its name's length, its parent and its matrix.
    constexpr u32 MinBoneBytes = 4 + 4 + MatrixFloats * 4;
    // The minimum is 4 + 4 + 48 = 56 bytes a bone, so with 120 bytes left a count of 3 is refused
    // before anything is allocated for it.
    if (count > reader.Remaining() / MinBoneBytes)
        ChunkReader::ThrowBadCount();
    std::unique_ptr<Skeleton> skeleton(new Skeleton(count));
    std::vector<u32> parents(count);
    char name[NameBufferSize];
    for (u32 i = 0; i < count; ++i)
    {
        reader.ReadString(name, NameBufferSize);
        if (!name[0])
            ThrowModelFileError("Bone %u of the skeleton has no name!", i);
        Bone& bone = skeleton->GetBone(i);
        bone.SetName(ra::MakeName(name));
        reader.Read(parents[i]);
        // An index equal to count is already past the end, and a bone may not name itself. Longer
        // loops are found by the walk below.
        if (parents[i] != Bone::InvalidIndex && (parents[i] >= count || parents[i] == i))
            ThrowModelFileError("Bone '%s' has the parent %u in a skeleton of %u bones!", name, parents[i],
                                count);
        Math::Matrix43f matrix;
        reader.ReadArray(&matrix.row[0].x, MatrixFloats);
        bone.SetRefTransform(matrix);
    }
    chunky.PopChunk();
    // A parent may follow its child, but the chain from every bone must end at a root. Each bone is
    // walked once: a walk ends at a root, at a bone known to reach one, or at a bone of this walk.
    enum : u8
    {
        Unknown,
        OnWalk,
        ReachesRoot
    };
    std::vector<u8> state(count, Unknown);
    for (u32 i = 0; i < count; ++i)
    {
        u32 p = i;
        // With the parents 0 -> 1 -> 2 -> root, the walk from bone 0 marks all three and ends at
        // the root; the walks from 1 and 2 then stop at once. With 0 -> 1 -> 0 it comes back to
        // bone 0 while that is still OnWalk, which is the error.
        while (p != Bone::InvalidIndex && state[p] == Unknown)
        {
            state[p] = OnWalk;
            p = parents[p];
        }
        if (p != Bone::InvalidIndex && state[p] == OnWalk)
            ThrowModelFileError("Bone '%s' is its own ancestor!", NameText(skeleton->GetBone(p).GetName()));
        // Follows the same path again and clears its marks, so that OnWalk can only mean the
        // current walk when the next one starts.
        for (p = i; p != Bone::InvalidIndex && state[p] == OnWalk; p = parents[p])
            state[p] = ReachesRoot;
    }
    // Links are set only after the check for loops, because a parent may have a higher index than
    // its child and a loop shows only once all parents are known.
    for (u32 i = 0; i < count; ++i)
        if (!skeleton->SetParent(i, parents[i]))
            ThrowModelFileError("Bone '%s' cannot take the parent %u!",
                                NameText(skeleton->GetBone(i).GetName()), parents[i]);
    for (u32 i = 0; i < count; ++i)
    {
        Bone& bone = skeleton->GetBone(i);
        Math::Matrix43f local = bone.GetRefTransform();
        // The reference matrices are not relative to the parent, so the parent's is taken out in
        // the same way as for animation keys. A root's local transform is its reference matrix
        // itself.
        if (bone.GetParent())
            local = local * bone.GetParent()->GetInverseRefTransform();
        Math::Quatf rotation;
        Math::Quatf::FromMatrix43f(rotation, local);
        bone.SetPosition(local.row[3]);
        bone.SetRotation(rotation);
    }
    return skeleton.release();
}
} // namespace AnimLoadInterm
