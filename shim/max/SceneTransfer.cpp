/*
 * Packs a host's scene and its import report into one versioned binary chunk, and rebuilds a host
 * from such bytes. Entities and nodes refer to each other by number, index + 1 with 0 for none, in
 * place of pointers. Write numbers the nodes and owned entities, then puts out report, settings,
 * entities and nodes through Writer. Read takes them back in the same order through Reader, checks
 * that the nodes form one tree, and joins the entities last. The two sides share no description of
 * the layout, so a field added, moved or resized in one must change in the other too.
 */
#include "max/SceneTransfer.h"

#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "max/Skin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>

namespace
{
// Arrays of these go into the form as their bytes.
static_assert(sizeof(Point3) == 12 && sizeof(UVVert) == 12 && sizeof(Face) == 20 && sizeof(TVFace) == 12);
// SkinWeight is written field by field, but its size serves as the least size of a weight when
// Reader checks counts, so it has to match the 4 + 4 bytes written.
static_assert(sizeof(Quat) == 16 && sizeof(Color) == 12 && sizeof(SkinWeight) == 8);

// Read opens the chunk by this id and version, so a changed layout needs a new version number.
constexpr u32 SceneChunk = 'HSCN';
constexpr u32 SceneVersion = 1;

// What each owned entity is in the form.
enum Kind : u32
{
    // The kind goes out as a u32 ahead of an entity's fields and selects the branch that reads
    // them. Values of multi-character literals are up to the compiler, so writer and reader have
    // to be built with ones that agree.
    Kind_Mesh = 'MESH',
    Kind_Helper = 'HELP',
    Kind_Camera = 'CAMR',
    Kind_Light = 'LITE',
    Kind_Skin = 'SKIN',
    Kind_Derived = 'DERV',
    Kind_StdMtl = 'SMTL',
    Kind_MultiMtl = 'MMTL',
    Kind_Bitmap = 'BMAP',
};

// Guards the casts to Object* in Reader. Derived objects count as objects here; MakeLinks turns
// them away itself where a plain base is needed.
bool IsObjectKind(u32 kind)
{
    return kind == Kind_Mesh || kind == Kind_Helper || kind == Kind_Camera || kind == Kind_Light ||
           kind == Kind_Derived;
}

// The fewest bytes a node takes in the form: its name's length, four references, the controller
// flag, the object offset, an empty visibility track, flags, colour, user properties, children.
constexpr u32 MinNodeBytes = 4 + 4 * 3 + 4 + 40 + 8 + 2 + 4 + 4 + 4;

// A write-only stream into a file descriptor from its start, buffered; seeks back for the chunk
// sizes that are patched after their contents.
class DescriptorStream : public ByteStream
{
public:
    // A failed allocation doesn't throw: it leaves a null buffer, which makes Write return 0 and
    // Failed return true.
    explicit DescriptorStream(int fd) : m_fd(fd), m_buffer(new (std::nothrow) u8[BufferBytes])
    {
        m_mode = m_buffer ? Mode_Write : Mode_None;
    }
    // Does not write out what is still buffered, so Flush has to come first. The descriptor stays
    // open and remains the caller's.
    ~DescriptorStream() override { delete[] m_buffer; }

    u32 Read(void*, u32) override { return 0; }
    u32 Write(const void* src, u32 size) override
    {
        if (!m_buffer || m_failed)
            return 0;
        // Added in 64 bits, since a 32-bit sum would wrap: position 4294967290 plus 10 bytes is
        // refused rather than landing at 4. The failure is permanent for this stream.
        if (u64(m_position) + size > std::numeric_limits<u32>::max())
        {
            m_failed = true;
            return 0;
        }
        const auto* bytes = static_cast<const u8*>(src);
        u32 left = size;
        while (left > 0)
        {
            // A full buffer is drained only when more bytes arrive. If that fails, the bytes
            // already taken from this call are reported and the position stays where it was.
            if (m_used == BufferBytes && !Drain())
                return size - left;
            const u32 piece = std::min(left, BufferBytes - m_used);
            std::memcpy(m_buffer + m_used, bytes, piece);
            m_used += piece;
            bytes += piece;
            left -= piece;
        }
        m_position += size;
        // The highest position reached, so going back to patch a chunk's size does not shrink the
        // stream.
        m_size = std::max(m_size, m_position);
        return size;
    }
    void Flush() override { Drain(); }
    bool Seek(u32 position) override
    {
        // The buffer stands for one unbroken run of bytes from m_start, so it has to be emptied
        // before the position jumps.
        if (!Drain())
            return false;
        m_position = m_start = position;
        return true;
    }
    u32 GetPos() const override { return m_position; }
    u32 GetSize() const override { return m_size; }
    bool Failed() const { return m_failed || !m_buffer; }

private:
    static constexpr u32 BufferBytes = 1u << 20;

    // Writes at explicit offsets, so the descriptor's own file position is neither used nor moved.
    // A short write goes on from where it stopped, and an interrupted one is repeated.
    bool Drain()
    {
        size_t done = 0;
        while (done < m_used)
        {
            const ssize_t n = ::pwrite(m_fd, m_buffer + done, m_used - done, off_t(m_start) + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes written counts as failure too; otherwise the loop could turn forever
            // without progress.
            if (n <= 0)
            {
                m_failed = true;
                return false;
            }
            done += size_t(n);
        }
        m_start += m_used;
        m_used = 0;
        return true;
    }

    int m_fd;
    u8* m_buffer;
    u32 m_used = 0;
    u32 m_start = 0; // where the buffer's first byte goes
    // Equals m_start + m_used between calls as long as no write has failed.
    u32 m_position = 0;
    u32 m_size = 0;
    bool m_failed = false;
};
} // namespace

// ---- writing ---------------------------------------------------------------------------------

struct SceneTransfer::Writer
{
    ByteStreamAdapter& out;
    // Once false it stays false. Writing carries on regardless and Write looks at it at the end,
    // so the helpers below need not report failure to their callers.
    bool ok = true;
    std::unordered_map<const void*, u32> objects; // entity -> reference (index + 1)
    std::unordered_map<const INode*, u32> nodes;  // node -> reference (index + 1)

    // A size beyond 32 bits is refused before the cast could cut it short; a short write fails as
    // well.
    void Raw(const void* data, size_t bytes)
    {
        if (bytes > std::numeric_limits<u32>::max() || out.WriteRaw(data, u32(bytes)) != bytes)
            ok = false;
    }
    // Copies the value's memory in the machine's own byte order, so T must be a plain value
    // without pointers or padding.
    template <class T> void Put(const T& value) { Raw(&value, sizeof value); }
    void Count(size_t n)
    {
        if (n > std::numeric_limits<u32>::max())
            ok = false;
        Put(u32(n));
    }
    // Length first, then the bytes without a terminator, so names with embedded zeros keep their
    // length in the form.
    void Text(const std::string& text)
    {
        Count(text.size());
        Raw(text.data(), text.size());
    }
    // The length is in 16-bit units, not bytes. Null and an empty string both become length 0, so
    // the difference is not kept.
    void WideText(const char16_t* text)
    {
        const size_t length = text ? std::char_traits<char16_t>::length(text) : 0;
        Count(length);
        Raw(text, length * sizeof(char16_t));
    }
    void Class(const Class_ID& id)
    {
        Put(id.PartA());
        Put(id.PartB());
    }
    // Default value, key count, then time and value by turns. An empty track of floats takes 4 + 4
    // = 8 bytes.
    template <class T> void Track(const KeyTrack<T>& track)
    {
        Put(track.Default());
        Count(size_t(track.NumKeys()));
        for (int k = 0; k < track.NumKeys(); ++k)
        {
            Put(track.GetKey(k).time);
            Put(track.GetKey(k).value);
        }
    }
    void Matrix(const Matrix3& m)
    {
        for (int r = 0; r < 4; ++r)
            Put(m[r]);
    }
    // Looks the entity up by address. The pointer passed in has to convert to the same void* as
    // the Animatable* that Write registered, or it counts as unknown.
    u32 ObjectRef(const void* p)
    {
        if (!p)
            return 0;
        auto it = objects.find(p);
        if (it == objects.end())
            ok = false; // an entity the scene does not own
        return it == objects.end() ? 0 : it->second;
    }
    u32 NodeRef(const INode* n)
    {
        if (!n)
            return 0;
        auto it = nodes.find(n);
        if (it == nodes.end())
            ok = false;
        return it == nodes.end() ? 0 : it->second;
    }

    void Entity(Animatable* a);
    void Node(INode* n);
};

// Puts out the kind, then the fields that Reader::Entity reads for that kind. The entity must not
// be null.
void SceneTransfer::Writer::Entity(Animatable* a)
{
    // Compares exact classes: an instance of a subclass falls through to the last branch and fails
    // the write, rather than losing whatever the subclass adds.
    const std::type_info& type = typeid(*a);
    if (type == typeid(TriObject))
    {
        const Mesh& mesh = static_cast<TriObject*>(a)->mesh;
        Put(u32(Kind_Mesh));
        // All four counts precede the arrays, so that the reader can hold their total against the
        // bytes left before it allocates.
        Put(s32(mesh.numVerts));
        Put(s32(mesh.numFaces));
        Put(s32(mesh.numTVerts));
        Put(s32(mesh.getNumTVFaces()));
        Raw(mesh.verts, size_t(mesh.numVerts) * sizeof(Point3));
        Raw(mesh.faces, size_t(mesh.numFaces) * sizeof(Face));
        Raw(mesh.tVerts, size_t(mesh.numTVerts) * sizeof(UVVert));
        Raw(mesh.tvFace, size_t(mesh.getNumTVFaces()) * sizeof(TVFace));
    }
    else if (type == typeid(HelperObject))
    {
        auto* helper = static_cast<HelperObject*>(a);
        TSTR name;
        helper->GetClassName(name);
        Put(u32(Kind_Helper));
        Class(helper->ClassID());
        Text(name);
    }
    else if (type == typeid(CameraObject))
    {
        auto* camera = static_cast<CameraObject*>(a);
        Put(u32(Kind_Camera));
        Class(camera->m_classID);
        Put(camera->m_targetDistance);
        Put(camera->m_fov);
        Put(u8(camera->m_manualClip ? 1 : 0));
        Put(camera->m_nearClip);
        Put(camera->m_farClip);
    }
    else if (type == typeid(LightObject))
    {
        auto* light = static_cast<LightObject*>(a);
        Put(u32(Kind_Light));
        Class(light->ClassID());
        Put(light->GetRGBColor(0));
    }
    else if (type == typeid(SkinModifier))
    {
        auto* skin = static_cast<SkinModifier*>(a);
        Put(u32(Kind_Skin));
        Count(skin->m_bones.size());
        for (const SkinModifier::Bone& bone : skin->m_bones)
        {
            // A bone without a node is written as reference 0 and comes back as a null node.
            Put(NodeRef(bone.node));
            Matrix(bone.bindTM);
        }
        // In the nodes' order, not the map's order of addresses, so that the bytes of a scene
        // are the same however often it is handed over.
        std::vector<std::pair<u32, SkinModifier::Context*>> contexts;
        for (const auto& [node, context] : skin->m_contexts)
            contexts.emplace_back(NodeRef(node), context.get());
        std::sort(contexts.begin(), contexts.end());
        Count(contexts.size());
        for (const auto& [node, context] : contexts)
        {
            Put(node);
            // NodeRef gives 0 for a null node without failing, but weights must belong to a node,
            // and the reader refuses 0 here.
            if (!node)
                ok = false;
            Matrix(context->SkinTM());
            Count(size_t(context->GetNumPoints()));
            for (int v = 0; v < context->GetNumPoints(); ++v)
            {
                const std::vector<SkinWeight>* weights = context->Weights(v);
                // A point without a weight list is written like one with an empty list.
                const size_t count = weights ? weights->size() : 0;
                Count(count);
                for (size_t k = 0; k < count; ++k)
                {
                    Put(s32((*weights)[k].bone));
                    Put((*weights)[k].weight);
                }
            }
        }
    }
    else if (type == typeid(DerivedObject))
    {
        auto* derived = static_cast<DerivedObject*>(a);
        Put(u32(Kind_Derived));
        // The base object goes first, then the modifiers by index; MakeLinks depends on that order
        // to rebuild the stack.
        Put(ObjectRef(derived->GetObjRef()));
        Count(size_t(derived->NumModifiers()));
        for (int m = 0; m < derived->NumModifiers(); ++m)
            Put(ObjectRef(derived->GetModifier(m)));
    }
    else if (type == typeid(StdMat2))
    {
        auto* mtl = static_cast<StdMat2*>(a);
        Put(u32(Kind_StdMtl));
        Text(mtl->GetName());
        // The number of map slots is not written, so StdMapID::Count is itself part of the layout.
        for (int i = 0; i < StdMapID::Count; ++i)
        {
            Put(ObjectRef(mtl->m_maps[i]));
            Put(s32(mtl->m_enabled[i]));
            Track(mtl->m_amounts[i]);
        }
        Put(s32(mtl->m_twoSided));
        Put(s32(mtl->m_shading));
        Put(s32(mtl->m_transparencyType));
        Put(s32(mtl->m_selfIllumColourOn));
        Put(s32(mtl->m_faceMap));
        Track(mtl->m_ambient);
        Track(mtl->m_diffuse);
        Track(mtl->m_specular);
        Track(mtl->m_selfIllumColour);
        Track(mtl->m_shininess);
        Track(mtl->m_shinStr);
        Track(mtl->m_selfIllum);
        Track(mtl->m_opacity);
    }
    else if (type == typeid(MultiMtl))
    {
        auto* multi = static_cast<MultiMtl*>(a);
        Put(u32(Kind_MultiMtl));
        Text(multi->GetName());
        Count(size_t(multi->NumSubMtls()));
        for (int i = 0; i < multi->NumSubMtls(); ++i)
        {
            Mtl* sub = multi->GetSubMtl(i);
            // Only standard materials sit in the slots: a multi-material inside one could hold itself.
            if (sub && typeid(*sub) != typeid(StdMat2))
                ok = false;
            Put(ObjectRef(sub));
        }
    }
    else if (type == typeid(BitmapTex))
    {
        auto* bitmap = static_cast<BitmapTex*>(a);
        const StdUVGen& uv = *bitmap->GetUVGen();
        Put(u32(Kind_Bitmap));
        Text(bitmap->GetName());
        Text(bitmap->GetMapName());
        Put(s32(bitmap->GetFilterType()));
        Text(uv.GetName());
        Put(s32(uv.m_time));
        Put(s32(uv.m_tiling));
        Put(s32(uv.m_mapping));
        Put(s32(uv.m_mapChannel));
        Track(uv.m_uOffset);
        Track(uv.m_vOffset);
        Track(uv.m_uTiling);
        Track(uv.m_vTiling);
        Track(uv.m_wAngle);
    }
    else
        ok = false; // a class the form does not carry
}

// Puts out what Reader::Node reads. The parent is not written: the reader derives it from the
// lists of children.
void SceneTransfer::Writer::Node(INode* n)
{
    // A target that aims at a target of its own makes a chain that is followed by recursion.
    if (n->m_target && n->m_target->m_target)
        ok = false;
    Text(n->m_name);
    Put(ObjectRef(n->m_object));
    Put(ObjectRef(n->m_material));
    Put(NodeRef(n->m_target));
    // The cast also accepts subclasses of PRSControl, hence the exact comparison after it. A node
    // without a controller gets flag 0, which the reader accepts for the root alone.
    auto* prs = dynamic_cast<PRSControl*>(n->m_controller);
    if (n->m_controller && (!prs || typeid(*n->m_controller) != typeid(PRSControl)))
        ok = false;
    Put(u32(prs ? 1 : 0));
    if (prs)
    {
        Class(prs->m_classID);
        Matrix(prs->m_static);
        Track(prs->m_position);
        Track(prs->m_rotation);
        Track(prs->m_scale);
    }
    Put(n->m_offsetPos);
    Put(n->m_offsetRot);
    Put(n->m_offsetScale);
    Track(n->m_visibility);
    Put(u8(n->m_renderable ? 1 : 0));
    Put(u8(n->m_bone ? 1 : 0));
    Put(n->m_wireColour);
    Text(n->m_userProps);
    Count(n->m_children.size());
    for (INode* child : n->m_children)
        Put(NodeRef(child));
}

// Returns false if something in the scene does not fit the form or a write falls short. The stream
// may then hold part of a scene, which the caller has to discard.
bool SceneTransfer::Write(Interface& host, const SceneImport::Report& report, ByteStream& stream)
{
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        chunky.PushDataChunk(SceneChunk, SceneVersion);
        Writer w{adapter, true, {}, {}};
        w.Text(report.error);
        w.Count(report.notes.size());
        for (const std::string& note : report.notes)
            w.Text(note);

        w.Put(s32(host.m_frameRate));
        w.Put(s32(host.m_ticksPerFrame));
        w.Put(s32(host.m_animRange.Start()));
        w.Put(s32(host.m_animRange.End()));
        w.Text(host.m_filePath);
        w.Count(host.m_properties.size());
        for (const Interface::Property& p : host.m_properties)
        {
            // The kind decides whether a number or a string follows, and below it the value's type
            // tag decides the value's width. The reader makes the same choices from the same tags.
            w.Put(p.propertySpec.ulKind);
            if (p.propertySpec.ulKind == PRSPEC_PROPID)
                w.Put(p.propertySpec.propid);
            else
                w.WideText(p.propertySpec.lpwstr);
            w.Put(p.value.vt);
            switch (p.value.vt)
            {
            case VT_I4:
                w.Put(p.value.lVal);
                break;
            case VT_R8:
                w.Put(p.value.dblVal);
                break;
            case VT_BOOL:
                w.Put(p.value.boolVal);
                break;
            case VT_LPWSTR:
                w.WideText(p.value.pwszVal);
                break;
            default:
                w.ok = false;
            }
        }

        // Nodes are numbered first, so that skins can name them; the root is node 1.
        for (const auto& node : host.m_nodes)
            w.nodes.emplace(node.get(), u32(w.nodes.size() + 1));
        // The reader uses its host's existing root as node 1, so the root has to be first here
        // too.
        if (host.m_nodes.empty() || host.m_nodes.front().get() != host.m_root)
            return false;
        std::vector<Animatable*> entities;
        // Controllers are owned by the host like other entities, but each is written inside its
        // node. They are collected here to be left out of the entity list; a null controller adds
        // a key that matches nothing owned.
        std::unordered_map<const void*, bool> controllers;
        for (const auto& node : host.m_nodes)
            controllers.emplace(node->m_controller, true);
        for (const auto& owned : host.m_owned)
            if (!controllers.count(owned.get()))
            {
                entities.push_back(owned.get());
                // The size is taken after the push, so the first entity gets reference 1 and 0
                // stays free for none. All are registered before the first is written, so an
                // entity may name a later one.
                w.objects.emplace(owned.get(), u32(entities.size()));
            }
        // Both counts come before any entity, because the reader creates all nodes before it reads
        // the skins that name them.
        w.Count(host.m_nodes.size());
        w.Count(entities.size());
        for (Animatable* a : entities)
            w.Entity(a);
        for (const auto& node : host.m_nodes)
            w.Node(node.get());
        // Leaves before the chunk is closed and the stream flushed.
        if (!w.ok)
            return false;
        // Closing the chunk settles its size, so it has to come before the flush.
        chunky.PopChunk();
        stream.Flush();
        return true;
    }
    catch (const CodedException&)
    {
        return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// The descriptor must allow writing at offsets, which a pipe does not. On failure the file may
// already be partly overwritten.
bool SceneTransfer::WriteToDescriptor(Interface& host, const SceneImport::Report& report, int fd)
{
    DescriptorStream stream(fd);
    // Flush returns nothing, so a failed last write shows only in the second Failed. Truncation
    // comes last and cuts off older, longer contents: 600 bytes written over a file of 1000 leave
    // 600.
    return !stream.Failed() && Write(host, report, stream) && !stream.Failed() &&
           ::ftruncate(fd, off_t(stream.GetSize())) == 0;
}

// ---- reading ---------------------------------------------------------------------------------

struct SceneTransfer::Reader
{
    ChunkReader& in;
    Interface& host;
    std::string error;
    std::vector<Animatable*> objects; // by reference - 1
    // Runs parallel to objects. The static_casts in Node and MakeLinks rest on these values, not
    // on the objects themselves.
    std::vector<u32> kinds;
    // By reference - 1 as well, with the host's root at index 0.
    std::vector<INode*> nodes;

    // A later reference of one entity to another, set once every entity exists.
    struct Link
    {
        // An index into objects, counted from 0, unlike `to`.
        u32 from;
        // For a derived object 0 is the base and 1 + m is modifier m; for materials it is the map
        // or sub-material slot.
        u32 slot;
        // A reference: index + 1, or 0 for an empty slot.
        u32 to;
    };
    std::vector<Link> links;

    // Keeps the first reason, which later failures often merely follow from. Returns false so that
    // callers can return it directly. It does not throw, so reading goes on until someone looks at
    // error.
    bool Fail(const char* why)
    {
        if (error.empty())
            error = why;
        return false;
    }
    template <class T> T Get()
    {
        T value;
        in.ReadArray(reinterpret_cast<u8*>(&value), sizeof value);
        return value;
    }
    // A count of elements of at least `bytesEach` bytes that the chunk still holds.
    u32 Count(u32 bytesEach)
    {
        const u32 n = Get<u32>();
        // Checked before the caller allocates for n elements. Dividing avoids a product that could
        // wrap: with 100 bytes left and 8 each, 12 passes and 13 throws. A bytesEach of 0 skips
        // the check.
        if (bytesEach && n > in.Remaining() / bytesEach)
            ChunkReader::ThrowPastEnd();
        return n;
    }
    void Bytes(void* dest, u32 count, u32 bytesEach)
    {
        // bytesEach must not be 0. Passing this check also means that the product in the next step
        // fits in 32 bits.
        if (count > in.Remaining() / bytesEach)
            ChunkReader::ThrowPastEnd();
        in.ReadArray(static_cast<u8*>(dest), count * bytesEach);
    }
    std::string Text()
    {
        const u32 length = Count(1);
        std::string text(length, '\0');
        Bytes(text.data(), length, 1);
        return text;
    }
    std::u16string WideText()
    {
        const u32 length = Count(2);
        std::u16string text(length, u'\0');
        Bytes(text.data(), length, 2);
        return text;
    }
    Class_ID Class()
    {
        // Read into a local first: the order in which a call's arguments are evaluated is not
        // fixed, so two reads in one call could swap the halves.
        const u32 a = Get<u32>();
        return Class_ID(a, Get<u32>());
    }
    Matrix3 Matrix()
    {
        Matrix3 m;
        for (int r = 0; r < 4; ++r)
            m[r] = Get<Point3>();
        return m;
    }
    // Keys in strictly rising time, so that each is added at the end of the track.
    template <class T> bool Track(KeyTrack<T>& track)
    {
        track.Clear();
        track.SetDefault(Get<T>());
        const u32 count = Count(sizeof(TimeValue) + sizeof(T));
        for (u32 k = 0; k < count; ++k)
        {
            const TimeValue t = Get<TimeValue>();
            // Key k - 1 is the last one added, since the times before it rose. Times 0, 160, 160
            // fail at the third key.
            if (k > 0 && t <= track.GetKey(int(k) - 1).time)
                return Fail("key times do not rise");
            track.SetKey(t, Get<T>());
        }
        return true;
    }
    // Null means either reference 0 or a bad reference; error tells them apart.
    INode* NodeRef()
    {
        const u32 ref = Get<u32>();
        if (ref > nodes.size())
        {
            Fail("a reference to a node that does not exist");
            return nullptr;
        }
        return ref ? nodes[ref - 1] : nullptr;
    }
    // A reference checked for range now and for kind when links are made.
    u32 ObjectRef()
    {
        const u32 ref = Get<u32>();
        if (ref > objects.size())
            Fail("a reference to an entity that does not exist");
        // An out-of-range reference is still returned, so error has to be checked before it is
        // used as an index.
        return ref;
    }
    // Reference 0 passes for any kind. The reference must already be known to be in range.
    bool Is(u32 ref, bool (*kindOk)(u32)) const { return ref == 0 || kindOk(kinds[ref - 1]); }

    bool Entity(u32 index);
    bool Node(INode* n);
    bool MakeLinks();
};

// Creates one entity in the host and fills it. The nodes exist by now, so node references are
// resolved at once, while references to other entities are queued in links because their targets
// may not have been read yet.
bool SceneTransfer::Reader::Entity(u32 index)
{
    const u32 kind = Get<u32>();
    kinds[index] = kind;
    switch (kind)
    {
    case Kind_Mesh:
    {
        auto* tri = host.Create<TriObject>();
        objects[index] = tri;
        Mesh& mesh = tri->mesh;
        // Declarators are initialised from left to right, so these reads follow the written order.
        const s32 verts = Get<s32>(), faces = Get<s32>(), tverts = Get<s32>(), tvfaces = Get<s32>();
        // Texture faces are either absent or one for each face.
        if (verts < 0 || faces < 0 || tverts < 0 || (tvfaces != 0 && tvfaces != faces))
            return Fail("a mesh with bad counts");
        // Summed in 64 bits, where four non-negative 32-bit counts times these element sizes
        // cannot overflow. This precedes the setNum calls, so a false count is caught before
        // memory is taken for it.
        const u64 bytes = u64(verts) * sizeof(Point3) + u64(faces) * sizeof(Face) +
                          u64(tverts) * sizeof(UVVert) + u64(tvfaces) * sizeof(TVFace);
        if (bytes > in.Remaining())
            ChunkReader::ThrowPastEnd();
        mesh.setNumVerts(verts);
        mesh.setNumFaces(faces);
        mesh.setNumTVerts(tverts);
        mesh.setNumTVFaces(tvfaces);
        Bytes(mesh.verts, u32(verts), sizeof(Point3));
        Bytes(mesh.faces, u32(faces), sizeof(Face));
        Bytes(mesh.tVerts, u32(tverts), sizeof(UVVert));
        Bytes(mesh.tvFace, u32(tvfaces), sizeof(TVFace));
        return true;
    }
    case Kind_Helper:
    {
        const Class_ID id = Class();
        const std::string name = Text();
        objects[index] = host.Create<HelperObject>(id, name.c_str());
        return true;
    }
    case Kind_Camera:
    {
        auto* camera = host.Create<CameraObject>(Class());
        objects[index] = camera;
        camera->m_targetDistance = Get<float>();
        camera->m_fov = Get<float>();
        camera->m_manualClip = Get<u8>() != 0;
        camera->m_nearClip = Get<float>();
        camera->m_farClip = Get<float>();
        return true;
    }
    case Kind_Light:
    {
        auto* light = host.Create<LightObject>(Class());
        objects[index] = light;
        light->SetRGBColor(0, Get<Color>());
        return true;
    }
    case Kind_Skin:
    {
        auto* skin = host.Create<SkinModifier>();
        objects[index] = skin;
        const u32 bones = Count(4 + sizeof(Matrix3));
        skin->m_bones.reserve(bones);
        for (u32 b = 0; b < bones; ++b)
        {
            // A statement of its own, so that the reference is read before the matrix. A bad
            // reference does not stop the loop; the return at the end of the case reports it.
            INode* node = NodeRef();
            skin->AddBone(node, Matrix());
        }
        const u32 contexts = Count(4 + sizeof(Matrix3) + 4);
        for (u32 c = 0; c < contexts; ++c)
        {
            INode* node = NodeRef();
            if (!node)
                return Fail("skin weights of no node");
            // The contexts are keyed by node, so a node can have just one.
            if (skin->m_contexts.count(node))
                return Fail("two sets of skin weights for one node");
            const Matrix3 skinTM = Matrix();
            // Each point takes at least the 4 bytes of its weight count.
            const u32 points = Count(4);
            if (points > u32(std::numeric_limits<int>::max()))
                return Fail("too many skinned points");
            SkinModifier::Context& context = skin->Bind(node, skinTM, int(points));
            for (u32 v = 0; v < points; ++v)
            {
                std::vector<SkinWeight> weights(Count(sizeof(SkinWeight)));
                for (SkinWeight& w : weights)
                {
                    w.bone = Get<s32>();
                    w.weight = Get<float>();
                }
                context.SetWeights(int(v), std::move(weights));
            }
        }
        return error.empty();
    }
    case Kind_Derived:
    {
        const u32 base = ObjectRef();
        auto* derived = host.Create<DerivedObject>(nullptr);
        objects[index] = derived;
        // Queued even for reference 0, so that MakeLinks sets the base in every case.
        links.push_back({index, 0, base});
        const u32 modifiers = Count(4);
        for (u32 m = 0; m < modifiers; ++m)
            links.push_back({index, 1 + m, ObjectRef()});
        return error.empty();
    }
    case Kind_StdMtl:
    {
        auto* mtl = host.Create<StdMat2>();
        objects[index] = mtl;
        mtl->SetName(Text().c_str());
        for (int i = 0; i < StdMapID::Count; ++i)
        {
            // Empty slots are queued too, and MakeLinks sets them to null.
            links.push_back({index, u32(i), ObjectRef()});
            mtl->m_enabled[i] = Get<s32>();
            if (!Track(mtl->m_amounts[i]))
                return false;
        }
        mtl->m_twoSided = Get<s32>();
        mtl->m_shading = Get<s32>();
        mtl->m_transparencyType = Get<s32>();
        mtl->m_selfIllumColourOn = Get<s32>();
        mtl->m_faceMap = Get<s32>();
        // && works from left to right, so this chain is also the reading order and has to match
        // Writer::Entity. The last term catches bad map references noted in the loop above.
        return Track(mtl->m_ambient) && Track(mtl->m_diffuse) && Track(mtl->m_specular) &&
               Track(mtl->m_selfIllumColour) && Track(mtl->m_shininess) && Track(mtl->m_shinStr) &&
               Track(mtl->m_selfIllum) && Track(mtl->m_opacity) && error.empty();
    }
    case Kind_MultiMtl:
    {
        auto* multi = host.Create<MultiMtl>();
        objects[index] = multi;
        multi->SetName(Text().c_str());
        const u32 slots = Count(4);
        // The slots must exist before MakeLinks fills them by index. The cast cannot overflow: at
        // 4 bytes a slot, a 32-bit chunk size allows fewer than 2^30.
        multi->SetNumSubMtls(int(slots));
        for (u32 i = 0; i < slots; ++i)
            links.push_back({index, i, ObjectRef()});
        return error.empty();
    }
    case Kind_Bitmap:
    {
        auto* bitmap = host.Create<BitmapTex>();
        objects[index] = bitmap;
        bitmap->SetName(Text().c_str());
        bitmap->SetMapName(Text().c_str());
        bitmap->SetFilterType(Get<s32>());
        StdUVGen& uv = *bitmap->GetUVGen();
        uv.SetName(Text().c_str());
        uv.m_time = Get<s32>();
        uv.m_tiling = Get<s32>();
        uv.m_mapping = Get<s32>();
        uv.m_mapChannel = Get<s32>();
        return Track(uv.m_uOffset) && Track(uv.m_vOffset) && Track(uv.m_uTiling) && Track(uv.m_vTiling) &&
               Track(uv.m_wAngle);
    }
    default:
        return Fail("an entity of a kind the form does not carry");
    }
}

// Fills a node that already exists, so targets and children may be nodes that come later in the
// form.
bool SceneTransfer::Reader::Node(INode* n)
{
    n->m_name = Text();
    const u32 object = ObjectRef(), material = ObjectRef();
    // Has to come before the kind checks, which would index kinds out of range with a bad
    // reference.
    if (!error.empty())
        return false;
    if (!Is(object, IsObjectKind))
        return Fail("a node's object is not an object");
    if (!Is(material, [](u32 k) { return k == Kind_StdMtl || k == Kind_MultiMtl; }))
        return Fail("a node's material is not a material");
    // The casts are justified by the two kind checks above.
    n->m_object = object ? static_cast<Object*>(objects[object - 1]) : nullptr;
    n->m_material = material ? static_cast<Mtl*>(objects[material - 1]) : nullptr;
    n->SetTarget(NodeRef());
    const bool hasController = Get<u32>() != 0;
    // The root must come without a controller and every other node with one.
    if (hasController != !n->m_isRoot)
        return Fail("a node's controller does not fit it");
    // Fills the controller the node already has and creates none, so NewNode must supply a
    // PRSControl for the fields below to be consumed.
    if (auto* prs = static_cast<PRSControl*>(n->m_controller))
    {
        prs->m_classID = Class();
        prs->m_static = Matrix();
        if (!Track(prs->m_position) || !Track(prs->m_rotation) || !Track(prs->m_scale))
            return false;
    }
    n->m_offsetPos = Get<Point3>();
    n->m_offsetRot = Get<Quat>();
    n->m_offsetScale = Get<Point3>();
    if (!Track(n->m_visibility))
        return false;
    n->m_renderable = Get<u8>() != 0;
    n->m_bone = Get<u8>() != 0;
    n->m_wireColour = Get<u32>();
    n->m_userProps = Text();
    const u32 children = Count(4);
    n->m_children.reserve(children);
    for (u32 c = 0; c < children; ++c)
    {
        INode* child = NodeRef();
        // A parent already set means the child was listed before, here or under another node. A
        // node that lists itself can get through; the ring search in Read finds it.
        if (!child || child->m_isRoot || child->m_parent)
            return Fail("a node is not the child of one parent");
        child->m_parent = n;
        n->m_children.push_back(child);
    }
    return error.empty();
}

bool SceneTransfer::Reader::MakeLinks()
{
    // Backwards, so that a stack's modifiers, each put on top, end in their written order.
    for (auto it = links.rbegin(); it != links.rend(); ++it)
    {
        const Link& link = *it;
        // 0 matches none of the kinds, so an empty reference fails where a modifier is required
        // and is let through by the tests on link.to.
        const u32 kind = link.to ? kinds[link.to - 1] : 0;
        Animatable* to = link.to ? objects[link.to - 1] : nullptr;
        Animatable* from = objects[link.from];
        switch (kinds[link.from])
        {
        case Kind_Derived:
            if (link.slot == 0)
            {
                // A derived object over another could stand over itself.
                if (link.to && (!IsObjectKind(kind) || kind == Kind_Derived))
                    return Fail("a modifier stack stands on no base object");
                static_cast<DerivedObject*>(from)->SetObjRef(static_cast<Object*>(to));
            }
            else
            {
                if (kind != Kind_Skin)
                    return Fail("a modifier stack holds no modifier");
                static_cast<DerivedObject*>(from)->AddModifier(static_cast<Modifier*>(to));
            }
            break;
        case Kind_StdMtl:
            if (link.to && kind != Kind_Bitmap)
                return Fail("a material's map is not a map");
            static_cast<StdMat2*>(from)->m_maps[link.slot] = static_cast<Texmap*>(to);
            break;
        case Kind_MultiMtl:
            // Allowing standard materials alone keeps a multi-material from containing itself,
            // directly or through another.
            if (link.to && kind != Kind_StdMtl)
                return Fail("a multi-material holds what is not a standard material");
            static_cast<MultiMtl*>(from)->SetSubMtl(int(link.slot), static_cast<Mtl*>(to));
            break;
        // Entity queues links for the three kinds above and no others.
        default:
            return Fail("a reference from an entity that holds none");
        }
    }
    return true;
}

// On success the host and report hold what was read. On failure the host is reset, the report is
// empty and error gives the reason. Whatever the host held before is lost either way.
bool SceneTransfer::Read(const void* bytes, size_t size, Interface& host, SceneImport::Report& report,
                         std::string& error)
{
    host.ResetScene();
    report.error.clear();
    report.notes.clear();
    error.clear();
    if (!bytes || size == 0)
    {
        error = "no bytes";
        return false;
    }
    if (size > std::numeric_limits<u32>::max())
    {
        error = "the scene is too large to hand over";
        return false;
    }
    try
    {
        RamStream stream;
        // Attach takes a non-const pointer, hence the cast; the stream is opened for reading.
        if (!stream.Attach(const_cast<void*>(bytes), u32(size), false, ByteStream::Mode_Read))
            throw Chunky::Exception(Chunky::Error_NotChunky);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        chunky.OpenDataChunk(SceneChunk, SceneVersion);
        ChunkReader in(chunky);
        Reader r{in, host, {}, {}, {}, {}, {}};

        report.error = r.Text();
        const u32 notes = r.Count(4);
        report.notes.reserve(notes);
        for (u32 i = 0; i < notes; ++i)
            report.notes.push_back(r.Text());

        const s32 frameRate = r.Get<s32>(), ticksPerFrame = r.Get<s32>();
        const s32 animStart = r.Get<s32>(), animEnd = r.Get<s32>();
        // SceneListing::Print, for one, divides by the ticks per frame. Failing does not stop the
        // next few reads, but the values stored from them are reset at the end.
        if (frameRate < 1 || ticksPerFrame < 1)
            r.Fail("a frame rate or frame length below 1");
        host.m_frameRate = frameRate;
        host.m_ticksPerFrame = ticksPerFrame;
        host.m_animRange = Interval(animStart, animEnd);
        host.m_filePath = r.Text();
        // The smallest property is a 4-byte kind, a 4-byte id or name length, and a 2-byte value
        // type.
        const u32 properties = r.Count(4 + 4 + 2);
        for (u32 i = 0; i < properties && r.error.empty(); ++i)
        {
            PROPSPEC spec;
            spec.ulKind = r.Get<u32>();
            // Declared outside the branches because spec and value merely point into these
            // strings, which must last until AddProperty returns.
            std::u16string name, text;
            if (spec.ulKind == PRSPEC_PROPID)
                spec.propid = r.Get<u32>();
            else if (spec.ulKind == PRSPEC_LPWSTR)
                name = r.WideText(), spec.lpwstr = name.c_str();
            else
                r.Fail("a file property of no kind");
            PROPVARIANT value;
            value.vt = r.Get<u16>();
            if (value.vt == VT_I4)
                value.lVal = r.Get<s32>();
            else if (value.vt == VT_R8)
                value.dblVal = r.Get<double>();
            else if (value.vt == VT_BOOL)
                value.boolVal = r.Get<s16>();
            else if (value.vt == VT_LPWSTR)
                text = r.WideText(), value.pwszVal = text.c_str();
            // A name or value the host refuses, or one it already holds, would change what is read.
            const int before = host.GetNumProperties(PROPSET_USERDEFINED);
            if (r.error.empty() && (!host.AddProperty(PROPSET_USERDEFINED, &spec, &value) ||
                                    host.GetNumProperties(PROPSET_USERDEFINED) != before + 1))
                r.Fail("a file property the host does not hold");
        }

        // A node takes at least 82 bytes, so 820 bytes left admit no more than 10 nodes. This
        // bounds how many are created below.
        const u32 nodeCount = r.Count(MinNodeBytes);
        const u32 entityCount = r.Count(4);
        if (nodeCount == 0 && r.error.empty())
            r.Fail("a scene without its root");
        if (r.error.empty())
        {
            // Every node and every entity slot exists before the first entity is read, since
            // references are checked against the sizes of these vectors.
            r.nodes.reserve(nodeCount);
            r.nodes.push_back(host.m_root);
            for (u32 i = 1; i < nodeCount; ++i)
                r.nodes.push_back(host.NewNode(false));
            r.objects.assign(entityCount, nullptr);
            r.kinds.assign(entityCount, 0);
        }
        for (u32 i = 0; i < entityCount && r.error.empty(); ++i)
            r.Entity(i);
        for (u32 i = 0; i < nodeCount && r.error.empty(); ++i)
            r.Node(r.nodes[i]);
        if (r.error.empty())
        {
            // Every node but the root hangs under one parent; with that, every node reaches the
            // root unless some nodes form a ring of their own.
            std::vector<u8> reaches(nodeCount, 0);
            std::unordered_map<const INode*, u32> index;
            for (u32 i = 0; i < nodeCount; ++i)
                index.emplace(r.nodes[i], i);
            // In reaches, 0 is a node not visited yet, 1 one known to lead to the root, and 2 one
            // on the path being followed.
            reaches[0] = 1;
            std::vector<u32> path;
            for (u32 i = 1; i < nodeCount && r.error.empty(); ++i)
            {
                path.clear();
                // Climbs from parent to parent until it meets a node marked 1, then marks the
                // whole path 1, so no node is climbed through twice. With node 1 under 2 and 2
                // under the root, both are settled at once. With 3 under 4 and 4 under 3, the
                // third step finds 3 marked 2: a ring.
                for (u32 at = i; reaches[at] != 1;)
                {
                    INode* parent = r.nodes[at]->m_parent;
                    if (!parent || reaches[at] == 2)
                    {
                        r.Fail("a node outside the scene's tree");
                        break;
                    }
                    reaches[at] = 2;
                    path.push_back(at);
                    // Parents are set from r.nodes alone, so the lookup finds an entry and does
                    // not insert one.
                    at = index[parent];
                }
                for (u32 p : path)
                    reaches[p] = 1;
            }
        }
        // Has to wait until all nodes are read, as a target may come later in the form than the
        // node that aims at it.
        for (u32 i = 0; i < nodeCount && r.error.empty(); ++i)
            if (r.nodes[i]->m_target && r.nodes[i]->m_target->m_target)
                r.Fail("a node's target aims at a target of its own");
        // Needs the kinds and objects of all entities, so it follows the loop that reads them.
        if (r.error.empty())
            r.MakeLinks();
        // Bytes left over mean that the writer's and the reader's layouts disagree, even if every
        // field looked valid.
        if (r.error.empty() && in.Remaining() != 0)
            r.Fail("bytes after the scene");
        if (r.error.empty())
        {
            chunky.PopChunk();
            return true;
        }
        error = r.error;
    }
    catch (const CodedException& e)
    {
        error = e.what();
    }
    catch (const std::bad_alloc&)
    {
        error = "not enough memory for what it holds";
    }
    // Reached after a recorded error and after an exception alike, when the host may be half
    // filled. error is kept for the caller.
    host.ResetScene();
    report.error.clear();
    report.notes.clear();
    return false;
}
