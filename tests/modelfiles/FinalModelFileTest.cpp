// The game's model files: a whole model converted from the tools' form and read back field by
// field, the chunk layouts against hand-built bytes, sharing by name between models, the refusals
// of bad records and counts, model and event files found by name, and every cut refused.
#include "ModelFileBytes.h"
#include "anim/Action.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "anim/ResourceTypes.h"
#include "anim/ShadowManager.h"
#include "filesystem/ChunkyReservedTypes.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/ImageTestSupport.h"
#include "modelfiles/AnimLoadFinal.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/ArmModelFiles.h"
#include "modelfiles/EventTreeTestSupport.h"
#include "modelfiles/MeshChunks.h"
#include "modelfiles/MeshLoadFinal.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/TextureLoadFinal.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/Texture.h"
#include "renderer/VertexSet.h"
#include "support/MathTestSupport.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Models that are not registered "load" as empty models of the name asked for.
RenderModel* LoadEmptyModel(const char* name, bool)
{
    auto* model = new RenderModel;
    model->SetName(name);
    return model;
}

// Packs the 24 bytes of a face record: the normal's three floats, then three shadow vertex
// indices. Nothing is range-checked here, which lets the refusal tests build faces that point past
// the vertices.
ra::Mesh::ShadowFace Face(Vector3f normal, u32 a, u32 b, u32 c)
{
    ra::Mesh::ShadowFace face;
    const u32 vertices[3] = {a, b, c};
    std::memcpy(face.bytes, &normal.x, 12);
    std::memcpy(face.bytes + 12, vertices, 12);
    return face;
}

// Packs the 40 bytes of an edge record: four words in 16 bytes, with the vertex first and the two
// faces third and fourth, then six floats in 24 bytes. The second word is the same in each edge
// and matters to the byte comparisons alone.
ra::Mesh::ShadowEdge Edge(u32 vertex, u32 faceA, u32 faceB)
{
    ra::Mesh::ShadowEdge edge;
    const u32 words[4] = {vertex, 0xABCDu, faceA, faceB};
    const f32 ends[6] = {0, 0, 0, 1, 1, 1};
    std::memcpy(edge.bytes, words, 16);
    std::memcpy(edge.bytes + 16, ends, 24);
    return edge;
}

ra::Mesh::ShadowVertex ShadowVertex(f32 x, f32 y, f32 z)
{
    ra::Mesh::ShadowVertex vertex;
    const f32 xyz[3] = {x, y, z};
    std::memcpy(vertex.bytes, xyz, 12);
    return vertex;
}

// Gives the mesh a reduced level of three vertices (positions and texture coordinates) drawn by its
// first shader, and shadow records: three vertices, one face, one edge.
void AddLowLevelAndShadows(ra::Mesh& mesh)
{
    // The mesh must already have its first shader, because the new index list is created for that
    // shader and stored under entry 0, level 0.
    sp::VertexSet* low = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    components.set(sp::VC_UV0);
    low->Create(components, 3, 0);
    const f32 positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const f32 uvs[6] = {0, 0, 1, 0, 0, 1};
    low->WriteArray(sp::VC_Position, positions, 0, 0xFFFF);
    low->WriteArray(sp::VC_UV0, uvs, 0, 0xFFFF);
    mesh.SetVertexSet(0, low);
    mesh.SetPolyCount(0, 1);
    // Listed backwards, unlike the 0, 1, 2 of the hand-built level 1 list, so a reader that made
    // up the order instead of reading it would be noticed.
    const u16 indices[3] = {2, 1, 0};
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    prims->Create(low, mesh.GetShader(0).Get()->GetSpShader(), 0);
    prims->SetIndexCount(3);
    prims->SetPrimitiveType(3);
    // AddRange records the span of vertices 0 to 2 in the vertex set and returns a handle; the
    // index list keeps the handle, not the span.
    prims->SetVertexRange(low->AddRange(0, 3));
    prims->WriteIndices(0, 3, indices);
    mesh.SetPrimSet(0, 0, prims);
    mesh.AddShadowVertex(ShadowVertex(0, 0, 0));
    mesh.AddShadowVertex(ShadowVertex(1, 0, 0));
    mesh.AddShadowVertex(ShadowVertex(0, 1, 0));
    mesh.AddShadowFace(Face({0, 0, 1}, 0, 1, 2));
    // The edge starts at vertex 1 and names face 0 on both sides, the one face there is, so the
    // record is within the limits the reader enforces.
    mesh.AddShadowEdge(Edge(1, 0, 0));
}

// Copies one component of the vertices into plain bytes. A component the set lacks gives zeros of
// the same length, so two sets that both lack it compare equal; the comparison of GetComponents
// covers the case where just one has it. The cast is there because ReadArray is not const.
std::vector<u8> Component(const sp::VertexSet& vertices, u32 component, u32 bytes)
{
    std::vector<u8> data(vertices.GetSize() * bytes);
    if (vertices.HasComponent(component) && !data.empty())
        const_cast<sp::VertexSet&>(vertices).ReadArray(component, data.data(), 0, 0xFFFF);
    return data;
}

// Field by field: header, both levels' vertices, every entry's shader and index lists with their
// ranges, and the shadow records.
void ExpectSameMesh(const ra::Mesh& want, const ra::Mesh& got)
{
    EXPECT_EQ(want.GetName(), got.GetName());
    EXPECT_EQ(want.GetMinDetail(), got.GetMinDetail());
    EXPECT_EQ(want.GetChildSelection(), got.GetChildSelection());
    for (u32 level = 0; level < ra::Mesh::Poly_Count; ++level)
    {
        EXPECT_EQ(want.GetPolyCount(level), got.GetPolyCount(level));
        const sp::VertexSet* a = want.GetVertexSet(level);
        const sp::VertexSet* b = got.GetVertexSet(level);
        // An ASSERT leaves this helper but not the test that called it. It guards the dereferences
        // below, where both sets must be present or both absent.
        ASSERT_EQ(a == nullptr, b == nullptr) << "level " << level;
        if (!a)
            continue;
        EXPECT_EQ(a->GetSize(), b->GetSize());
        EXPECT_EQ(a->GetComponents(), b->GetComponents());
        // Pairs of component number and bytes per vertex, so that a set of 3 vertices yields 36
        // bytes for component 0.
        for (auto [component, bytes] : {std::pair{0u, 12u}, {1u, 16u}, {2u, 12u}, {5u, 8u}})
            EXPECT_EQ(Component(*a, component, bytes), Component(*b, component, bytes))
                << "level " << level << " component " << component;
    }
    ASSERT_EQ(want.GetSkinnedTransformCount(), got.GetSkinnedTransformCount());
    for (u32 t = 0; t < want.GetSkinnedTransformCount(); ++t)
    {
        EXPECT_EQ(want.GetSkinnedTransformName(t), got.GetSkinnedTransformName(t));
        EXPECT_EQ(want.GetSkinnedTransformBoneIndex(t), got.GetSkinnedTransformBoneIndex(t));
    }
    ASSERT_EQ(want.GetShaderCount(), got.GetShaderCount());
    for (u32 s = 0; s < want.GetShaderCount(); ++s)
    {
        EXPECT_EQ(want.GetShader(s).Get()->GetName(), got.GetShader(s).Get()->GetName());
        for (u32 level = 0; level < ra::Mesh::Poly_Count; ++level)
        {
            const sp::PrimSet* a = want.GetPrimSet(s, level);
            const sp::PrimSet* b = got.GetPrimSet(s, level);
            ASSERT_EQ(a == nullptr, b == nullptr) << "entry " << s << " level " << level;
            if (!a)
                continue;
            ASSERT_EQ(a->GetIndexCount(), b->GetIndexCount());
            std::vector<u16> ia(a->GetIndexCount()), ib(b->GetIndexCount());
            a->ReadIndices(0, u32(ia.size()), ia.data());
            b->ReadIndices(0, u32(ib.size()), ib.data());
            EXPECT_EQ(ia, ib);
            u16 sa = 0, ca = 0, sb = 0, cb = 0;
            // Range handles belong to their own vertex set, so they are turned into start and
            // count before the two models are compared.
            want.GetVertexSet(level)->GetRange(a->GetVertexRange(), sa, ca);
            got.GetVertexSet(level)->GetRange(b->GetVertexRange(), sb, cb);
            EXPECT_EQ(sa, sb);
            EXPECT_EQ(ca, cb);
        }
    }
    // Records are compared as raw bytes, including words the reader has no check for. An empty
    // list gives zero bytes, as sizeof does not evaluate records[0].
    const auto bytesOf = [](const auto& records)
    { return Bytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(records[0])); };
    EXPECT_EQ(bytesOf(want.GetShadowVertices()), bytesOf(got.GetShadowVertices()));
    EXPECT_EQ(bytesOf(want.GetShadowFaces()), bytesOf(got.GetShadowFaces()));
    EXPECT_EQ(bytesOf(want.GetShadowEdges()), bytesOf(got.GetShadowEdges()));
}

// Fixture for writing models to bytes and reading them back. The Inventory shares parts by name,
// so where a model is read decides what is really read: ReadInFrame keeps the results of earlier
// reads within reach, while ReadFresh starts from an empty Inventory.
class FinalModelFileTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        RenderModelTypeInfo::Loaders loaders;
        // With the generic form off, a load by name goes to loadFinal, which here returns an empty
        // model, so a reference to another model needs no file.
        loaders.isGenericActive = [] { return false; };
        loaders.loadFinal = [](const char* name) { return LoadEmptyModel(name, false); };
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
        // Shadows need masked colour writes and a stencil buffer.
        m_device->SetCaps(sp::DeviceInfo::Cap_ColourWriteMask);
        m_device->SetDisplayModeFlags(sp::DisplayMode::Flag_Stencil);
        ra::ShadowManager::Create();
        // Checked at once because the reader leaves shadow records out when there is no manager,
        // and the shadow checks would then have nothing to look at.
        ASSERT_NE(nullptr, ra::ShadowManager::i());
    }
    void TearDown() override
    {
        ra::ShadowManager::Destroy();
        // The compression setting is static and one test turns it to 5, so it is put back for the
        // tests that follow.
        TextureLoadFinal::SetUseDXTC(0);
        RenderModelTypeInfo::Instance().SetLoaders({});
        ModelTest::TearDown();
    }

    // The arm model with its own animations "walk" and "idle", a reduced level and shadow records
    // on its body, built in a frame of its own so that the readers do not find its parts.
    static std::unique_ptr<RenderModel> MakeModel()
    {
        // Frames are kept by name: pushing "built" again later leads back to the same one, which
        // the first test uses to find "art/other".
        Inv::Warehouse::Instance()->PushFrame("built");
        struct Pop
        {
            // Pops on each way out, also when building throws, so a failed test does not leave the
            // next one working in this frame.
            ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
        } pop;
        std::unique_ptr<RenderModel> model = MakeGenericArmModel();
        // Mesh 0 is the body. It alone gets the level 0 part and the shadow records, so the second
        // mesh covers the case without them.
        ra::Mesh& body = *model->GetMeshGroup()->GetMesh(0).Get();
        AddLowLevelAndShadows(body);
        // Block compression takes whole 4 x 4 blocks: the shaders get 8 x 8 pictures.
        const Inventory::Ref<Texture> skinMap = MakeMap("skin_map"), metalMap = MakeMap("metal_map");
        // The first two shaders share the skin map, which the writer must store once: the expected
        // chunk list has two TXTR entries for three channel settings.
        static_cast<ShaderImp*>(body.GetShader(0).Get())->SetChannelTexture(0, skinMap);
        static_cast<ShaderImp*>(body.GetShader(0).Get())->SetChannelTexture(3, metalMap);
        static_cast<ShaderImp*>(body.GetShader(1).Get())->SetChannelTexture(0, skinMap);
        for (auto [name, offset] : {std::pair{"walk", 1.0f}, {"idle", 2.0f}})
        {
            // Three bones, matching the skeleton, and as many cameras as the model has. The
            // offsets 1 and 2 give the two animations different keys, so mixing them up would fail
            // the comparison.
            auto* node = new AnimListNode(3, model->GetCameraCount(), 1);
            node->SetAnim(MakeArmGenericAnim(name, offset));
            model->GetAnimList()->AddAnimNode(node, false);
        }
        return model;
    }

    static Inventory::Ref<Texture> MakeMap(const char* name)
    {
        auto image = MakeRGBA32(8, 8, [](u32 x, u32 y) { return test::Pattern(x, y); });
        Inventory::Ref<Texture> ref;
        Texture* texture = Image2Texture(Texture::RGBA, image.get(), false, true, 0);
        // Named before it is attached, since the Inventory finds its resources by name.
        texture->SetName(name);
        ref.Attach(texture);
        return ref;
    }

    static Bytes Write(const RenderModel& model)
    {
        ChunkyWriter writer;
        RenderModelLoadFinal::WriteModel(*writer, model);
        return writer.Result();
    }

    // Failure comes back in two ways: bad records throw a Chunky::Exception, while an animation
    // without a skeleton gives a null model. Callers have to expect the one that fits their case.
    static std::unique_ptr<RenderModel> Read(const Bytes& file)
    {
        ChunkyReader reader(file);
        return std::unique_ptr<RenderModel>(RenderModelLoadFinal::ReadModel(reader.Open()));
    }

    // In a frame of its own beside the built model's, with a model "art/other" of its own.
    static std::unique_ptr<RenderModel> ReadInFrame(const Bytes& file)
    {
        // The readers look for other models in the root frame.
        Inventory::Ref<RenderModel> other;
        // Looked up before "loaded" is pushed, so the model is registered in the outer frame, and
        // just once however many files a test reads.
        if (!Inventory::Find(other, "art/other"))
            RegisterOtherModel();
        Inv::Warehouse::Instance()->PushFrame("loaded");
        struct Pop
        {
            ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
        } pop;
        // The model is complete before pop's destructor runs, so its parts belong to "loaded". A
        // second call pushes the same frame and finds the parts of the first by name.
        return Read(file);
    }

    // In a new Inventory holding only "art/other"; nothing the test holds may refer to the old one.
    static std::unique_ptr<RenderModel> ReadFresh(const Bytes& file)
    {
        // Drops the parts of earlier reads. The hand-built files all name their mesh "m", and a
        // mesh still registered under that name could be shared instead of the new bytes being
        // read.
        Inv::Warehouse::Shutdown();
        Inv::Warehouse::Initialize();
        RegisterOtherModel();
        RegisterOtherModel();
        return Read(file);
    }

    // The model folder of one mesh "m" of the given data chunk body, no skeleton.
    static Bytes MeshModel(const Bytes& meshData)
    {
        const Bytes volume = Volume({Vector3f(0, 0, 0), Vector3f(1, 1, 1)});
        // One entry: the mesh name, an empty second string and the index 0xFFFFFFFF, which is -1
        // when read as signed, fitting a model that has no bones.
        const Bytes entries = Int(1) + Str("m") + Str("") + Le32(0xFFFFFFFFu);
        const Bytes group = Fold("MSGR", 1, "",
                                 Fold("MSLC", 1, "m", Data("DATA", 2, "", meshData) + volume) +
                                     Data("DATA", 1, "", entries) + volume);
        // The folder's name becomes the model's name, so messages about these files begin with
        // "hand".
        return ChunkyFileHeader() + Fold("VSGM", 3, "hand", group);
    }

    // A mesh of three positions drawn by shader "s" at level 1; the level-0 part and the shadow
    // part as given.
    static Bytes MeshData(const Bytes& levelZeroVertices, const Bytes& levelZeroIndices, const Bytes& shadows)
    {
        // Nine floats for three vertices; the vertex tests search for just these bytes to find the
        // place to damage.
        const Bytes positions = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
        // After the header fields comes the level 1 set: 3 vertices, component mask 1 for
        // positions alone, then the floats. The level 0 vertices follow, then one shader entry "s"
        // with 3 indices and the range from 0 with count 3, the level 0 list and the shadows. An
        // absent level 0 part is a zero count, not a gap, so callers pass Int(0) for it.
        return Le32(0) + Bytes(1, '\1') + Int(1) + Int(0) + Int(0) + Le32(3) + Le32(1) + positions +
               levelZeroVertices + Int(1) + Str("s") + Int(3) + U16s({0, 1, 2}) + U16s({0, 3}) +
               levelZeroIndices + shadows;
    }

    static Bytes Int(s32 value) { return Le32(u32(value)); }
    // Copies each value in the machine's own byte order, which the expected files therefore share.
    static Bytes U16s(std::initializer_list<u16> values)
    {
        Bytes out;
        for (u16 v : values)
            out += Bytes(reinterpret_cast<const char*>(&v), 2);
        return out;
    }
};
} // namespace

TEST_F(FinalModelFileTest, ModelConvertedFromTheToolsFormReadsBackFieldByField)
{
    // Must come before the model is written, because compression happens on the way out; the DXT5
    // check further down depends on it.
    ASSERT_TRUE(TextureLoadFinal::SetUseDXTC(5));
    const std::unique_ptr<RenderModel> model = MakeModel();
    Inventory::Ref<RenderModel> other;
    // The arm model refers to "art/other", which was registered while "built" was the current
    // frame, so the lookup has to go back there.
    Inv::Warehouse::Instance()->PushFrame("built");
    Inventory::Find(other, "art/other");
    Inv::Warehouse::Instance()->PopFrame();
    ASSERT_TRUE(other.IsValid());
    other.Get()->SetAnimList(new AnimListGeneric(*other.Get()));
    auto* runNode = new AnimListNode(3, 0, 1);
    runNode->SetAnim(MakeArmGenericAnim("run", 3.0f));
    other.Get()->GetAnimList()->AddAnimNode(runNode, false);
    // A reference is a node that carries another model's name and shares that model's animation.
    // It makes three nodes in the list, of which two come back.
    auto* reference = new AnimListNode(3, model->GetCameraCount(), 1);
    reference->SetAnim(other.Get()->GetAnimList()->GetAnim(0));
    reference->SetName("art/other");
    model->GetAnimList()->AddAnimNode(reference, false);

    const Bytes file = Write(*model);
    // Textures once each, flagged shaders (the shared one by name), skeleton, group, all markers in
    // one chunk, all cameras in one, the own animations; the reference belongs to the event file.
    const std::vector<u32> expected = {'TXTR', 'TXTR', 'SHDR', 'SHDR', 'SSHR', 'SKEL',
                                       'MSGR', 'MARK', 'CAMS', 'ANIM', 'ANIM'};
    EXPECT_EQ(expected, TopLevelIds(file, 3));

    const std::unique_ptr<RenderModel> back = ReadInFrame(file);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("arm_model", back->GetName());
    ASSERT_EQ(3u, back->GetSkeleton()->GetBoneCount());
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(model->GetSkeleton()->GetBone(i).GetName(), back->GetSkeleton()->GetBone(i).GetName());
        const Bone* wantParent = model->GetSkeleton()->GetBone(i).GetParent();
        const Bone* gotParent = back->GetSkeleton()->GetBone(i).GetParent();
        // Asserted before the parent names are read, so a root bone on one side alone stops the
        // test instead of dereferencing null.
        ASSERT_EQ(wantParent == nullptr, gotParent == nullptr);
        if (wantParent)
        {
            EXPECT_EQ(wantParent->GetName(), gotParent->GetName());
        }
        EXPECT_TRUE(Near(model->GetSkeleton()->GetBone(i).GetPosition(),
                         back->GetSkeleton()->GetBone(i).GetPosition()));
    }

    const ra::MeshGroup& group = *back->GetMeshGroup();
    ASSERT_EQ(2u, group.GetMeshCount());
    EXPECT_EQ(3u, group.GetMeshSkinnedTransformCount(0));
    EXPECT_EQ(MakeName("art/other"), group.GetMeshBoneName(1));
    // The second mesh hangs on a bone: the file gives back both the bone's name and its index 1 in
    // the skeleton.
    EXPECT_EQ(1, group.GetMeshBoneIndex(1));
    EXPECT_EQ(MakeName("wheel"), group.GetMesh(1).Get()->GetName());
    const ra::Mesh& want = *model->GetMeshGroup()->GetMesh(0).Get();
    const ra::Mesh& got = *group.GetMesh(0).Get();
    // A different object proves that the mesh was read from the file and not found by name among
    // the built parts.
    EXPECT_NE(&want, &got);
    ExpectSameMesh(want, got);
    // Guards against two empty lists comparing equal: the records added to the body must really be
    // there.
    EXPECT_EQ(3u, got.GetShadowVertices().size());
    EXPECT_EQ(1u, got.GetShadowEdges().size());

    // The file's own shaders and textures, the textures block-compressed.
    EXPECT_NE(want.GetShader(0).Get(), got.GetShader(0).Get());
    EXPECT_TRUE(got.GetShader(2).Get()->IsShared());
    const Inventory::Ref<Texture>& texture = got.GetShader(0).Get()->GetChannelTexture(0);
    ASSERT_TRUE(texture.IsValid());
    EXPECT_STREQ("skin_map", texture.Get()->GetName());
    EXPECT_NE(want.GetShader(0).Get()->GetChannelTexture(0).Get(), texture.Get());
    EXPECT_EQ(u32(::Texture::DXT5), texture.Get()->GetTexture()->GetFormat());

    ASSERT_EQ(2u, back->GetOwnMarkerCount());
    for (u32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(model->GetMarker(i).name, back->GetMarker(i).name);
        EXPECT_EQ(model->GetMarker(i).parentName, back->GetMarker(i).parentName);
        EXPECT_EQ(model->GetMarker(i).parentIndex, back->GetMarker(i).parentIndex);
        // 48 bytes are the twelve floats of the matrix. They are stored as they are, so the
        // comparison is exact and not within a tolerance as for the bones.
        EXPECT_EQ(0, std::memcmp(&model->GetMarker(i).transform, &back->GetMarker(i).transform, 48));
    }
    ASSERT_EQ(2u, back->GetCameraCount());
    for (u32 i = 0; i < 2; ++i)
    {
        const RenderModel::Camera& a = model->GetCamera(i);
        const RenderModel::Camera& b = back->GetCamera(i);
        EXPECT_EQ(a.name, b.name);
        // Position, orientation and second vector take 12, 16 and 12 bytes and must match bit for
        // bit.
        EXPECT_EQ(0, std::memcmp(&a.position, &b.position, 12));
        EXPECT_EQ(0, std::memcmp(&a.orientation, &b.orientation, 16));
        EXPECT_EQ(0, std::memcmp(&a.second, &b.second, 12));
        EXPECT_EQ(a.fov, b.fov);
        EXPECT_EQ(a.nearPlane, b.nearPlane);
        EXPECT_EQ(a.farPlane, b.farPlane);
    }

    const AnimList& list = *back->GetAnimList();
    ASSERT_EQ(2u, list.GetAnimCount());
    for (u32 i = 0; i < 2; ++i)
    {
        const Anim& a = *model->GetAnimList()->GetAnim(s32(i)).Get();
        const Anim& b = *list.GetAnim(s32(i)).Get();
        EXPECT_EQ(a.GetName(), b.GetName());
        EXPECT_EQ(a.GetFrameCount(), b.GetFrameCount());
        EXPECT_EQ(a.GetDuration(), b.GetDuration());
        for (u32 bone = 0; bone < 3; ++bone)
        {
            EXPECT_EQ(a.GetBoneFlag(bone), b.GetBoneFlag(bone));
            ASSERT_NE(nullptr, b.GetBonePositionStream(bone));
            // Key 1 is compared, not the first, so a stream cut down to a single key would not
            // pass.
            EXPECT_TRUE(Near(a.GetBonePositionStream(bone)->GetKey(1).value,
                             b.GetBonePositionStream(bone)->GetKey(1).value));
        }
        ASSERT_EQ(1u, b.GetCameraCount());
        // Own animations come back as unnamed nodes; a name would mark a reference to another
        // model.
        EXPECT_EQ(nullptr, list.GetAnimNode(s32(i)).GetName());
    }
    EXPECT_TRUE(back->HasRefPose());
    // What was read writes the same file again.
    EXPECT_TRUE(Write(*back) == Write(*ReadInFrame(file)));
}

TEST_F(FinalModelFileTest, MarkerAndCameraChunksHoldEveryRecordInOrder)
{
    const std::unique_ptr<RenderModel> model = MakeModel();
    const Bytes file = Write(*model);
    // References into the model, so the expected bytes hold the very matrices that were written.
    const Math::Matrix43f& m0 = model->GetMarker(0).transform;
    const Math::Matrix43f& m1 = model->GetMarker(1).transform;
    const Bytes markers =
        Data("MARK", 1, "",
             Int(2) + Str("muzzle") + Str("hand") + Bytes(reinterpret_cast<const char*>(&m0), 48) +
                 Str("free") + Str("") + Bytes(reinterpret_cast<const char*>(&m1), 48));
    // One camera is 13 floats: position 1, 2, 3, the four of the orientation, then 0.9, 0.5 and
    // 500 for field of view, near and far plane, and last the second vector 4, 5, 6. Both cameras
    // hold the same numbers and differ by name.
    const Bytes camera = Floats({1, 2, 3, 0, 0.6f, 0, 0.8f, 0.9f, 0.5f, 500.0f, 4, 5, 6});
    const Bytes cameras = Data("CAMS", 1, "", Int(2) + Str("cam") + camera + Str("overview") + camera);
    // Searching for the two chunks joined together also requires the cameras to follow the markers
    // directly.
    EXPECT_NE(Bytes::npos, file.find(markers + cameras));
}

TEST_F(FinalModelFileTest, MeshDataChunkIsLaidOutAsTheGameReadsIt)
{
    // Built to match MeshData field for field: positions alone, one shader "s", no level 0. A
    // change to either side needs the same change in the other.
    ra::Mesh* mesh = new ra::Mesh;
    mesh->SetName("m");
    Inventory::Ref<ra::Mesh> meshRef;
    meshRef.Attach(mesh);
    Inventory::Ref<Shader> shader = MakeShader("s", Inventory::Ref<Texture>(), Inventory::Ref<Texture>());
    mesh->SetMinDetail(0);
    mesh->SetPolyCount(ra::Mesh::Poly_High, 1);
    sp::VertexSet* high = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    high->Create(components, 3, 0);
    const f32 positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    high->WriteArray(sp::VC_Position, positions, 0, 0xFFFF);
    mesh->SetVertexSet(ra::Mesh::Poly_High, high);
    mesh->SetShaderCount(1);
    mesh->SetShader(0, shader);
    const u16 indices[3] = {0, 1, 2};
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    prims->Create(high, shader.Get()->GetSpShader(), 0);
    prims->SetIndexCount(3);
    prims->SetPrimitiveType(3);
    prims->SetVertexRange(high->AddRange(0, 3));
    prims->WriteIndices(0, 3, indices);
    mesh->SetPrimSet(0, ra::Mesh::Poly_High, prims);
    mesh->AddShadowVertex(ShadowVertex(0, 0, 1));
    // There is one shadow vertex, so index 0 is the highest that is valid, and all three corners
    // use it.
    mesh->AddShadowFace(Face({0, 1, 0}, 0, 0, 0));
    mesh->AddShadowEdge(Edge(0, 0, 0));
    ChunkyWriter writer;
    MeshLoadFinal::saveMeshData(*writer, *mesh);
    const ra::Mesh::ShadowFace face = Face({0, 1, 0}, 0, 0, 0);
    const ra::Mesh::ShadowEdge edge = Edge(0, 0, 0);
    // Three lists, each led by its count: vertices of 12 bytes, faces of 24 and edges of 40.
    const Bytes shadows = Int(1) + Floats({0, 0, 1}) + Int(1) +
                          Bytes(reinterpret_cast<const char*>(face.bytes), 24) + Int(1) +
                          Bytes(reinterpret_cast<const char*>(edge.bytes), 40);
    // The whole output is compared, so the chunk's version 2 and its size field are checked along
    // with the body.
    EXPECT_EQ(ChunkyFileHeader() + Data("DATA", 2, "", MeshData(Int(0), Int(0), shadows)), writer.Result());
}

TEST_F(FinalModelFileTest, BadShadowRecordsAndLevelZeroListsAreRefused)
{
    const Bytes noShadows = Int(0) + Int(0) + Int(0);
    const Bytes goodShadows = Int(3) + Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Int(1) +
                              Bytes(reinterpret_cast<const char*>(Face({0, 0, 1}, 0, 1, 2).bytes), 24) +
                              Int(1) + Bytes(reinterpret_cast<const char*>(Edge(2, 0, 0).bytes), 40);
    const Bytes lowVertices = Int(3) + Le32(1) + Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const Bytes lowList = Int(3) + U16s({0, 1, 2}) + U16s({0, 3});
    // The sound files are read first. As the cases below change one part of these, a refusal there
    // can be put down to that part.
    ASSERT_NE(nullptr, ReadFresh(MeshModel(MeshData(Int(0), Int(0), noShadows))));
    ASSERT_NE(nullptr, ReadFresh(MeshModel(MeshData(lowVertices, lowList, goodShadows))));

    // Each index lies one past its end: vertex 3 of three, vertex 1 of one, face 1 of one. The
    // count of 1000 would need 12,000 bytes of vertices where the chunk holds 12, and -1 must not
    // be taken as a huge unsigned count.
    const struct
    {
        const char* what;
        Bytes lowVertices, lowList, shadows;
    } cases[] = {
        {"level-0 list without level-0 vertices", Int(0), lowList, noShadows},
        {"face past the shadow vertices", Int(0), Int(0),
         Int(3) + Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Int(1) +
             Bytes(reinterpret_cast<const char*>(Face({0, 0, 1}, 0, 1, 3).bytes), 24) + Int(0)},
        {"edge past the shadow vertices", Int(0), Int(0),
         Int(1) + Floats({0, 0, 0}) + Int(1) +
             Bytes(reinterpret_cast<const char*>(Face({0, 0, 1}, 0, 0, 0).bytes), 24) + Int(1) +
             Bytes(reinterpret_cast<const char*>(Edge(1, 0, 0).bytes), 40)},
        {"edge past the shadow faces", Int(0), Int(0),
         Int(1) + Floats({0, 0, 0}) + Int(1) +
             Bytes(reinterpret_cast<const char*>(Face({0, 0, 1}, 0, 0, 0).bytes), 24) + Int(1) +
             Bytes(reinterpret_cast<const char*>(Edge(0, 0, 1).bytes), 40)},
        {"shadow vertex count past the chunk", Int(0), Int(0),
         Int(1000) + Floats({0, 0, 0}) + Int(0) + Int(0)},
        {"negative face count", Int(0), Int(0), Int(0) + Int(-1) + Int(0)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(ReadFresh(MeshModel(MeshData(c.lowVertices, c.lowList, c.shadows))), Chunky::Exception)
            << c.what;
}

// Vertex values are finite numbers: a file holding another fails its load, naming mesh, chunk,
// vertex and value, and the writers refuse such a mesh in the same words.
TEST_F(FinalModelFileTest, VerticesThatAreNotFiniteNumbersAreNeitherReadNorWritten)
{
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const Bytes noShadows = Int(0) + Int(0) + Int(0);
    Bytes badHigh = MeshModel(MeshData(Int(0), Int(0), noShadows));
    const size_t positions = badHigh.find(Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    ASSERT_NE(Bytes::npos, positions);
    // Byte 16 is the fifth float, the y of vertex 1, which is the vertex the message must name.
    // The size stays the same, so the chunk headers still fit.
    badHigh.replace(positions + 4 * 4, 4, Floats({nan}));
    // The second case puts the bad value in the eighth float of the level 0 set, so in vertex 2;
    // the third in the fifth float of the shadow vertices, so in vertex 1. Together they cover the
    // three places where positions are stored.
    const struct
    {
        const char* message;
        Bytes file;
    } cases[] = {
        {"Mesh 'm': vertex 1 of chunk 'DATA' has a position value that is not a finite number (nan)!",
         badHigh},
        {"Mesh 'm': vertex 2 of chunk 'DATA' has a position value that is not a finite number (inf)!",
         MeshModel(MeshData(Int(3) + Le32(1) + Floats({0, 0, 0, 1, 0, 0, 0, inf, 0}), Int(0), noShadows))},
        {"Mesh 'm': shadow vertex 1 of chunk 'DATA' has a position value that is not a finite number (-inf)!",
         MeshModel(MeshData(Int(0), Int(0), Int(2) + Floats({0, 0, 0, 0, -inf, 0}) + Int(0) + Int(0)))},
    };
    for (const auto& c : cases)
    {
        // Caught by hand and not with EXPECT_THROW, because the wording is part of what is
        // checked; reaching ADD_FAILURE means the file was accepted.
        try
        {
            ReadFresh(c.file);
            ADD_FAILURE() << c.message << " read";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_STREQ(c.message, e.what());
        }
    }

    // The writers: a vertex set with a weight that is no number (its bone bytes are no float and
    // pass), and a shadow vertex at infinity.
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    components.set(sp::VC_Weights);
    ASSERT_TRUE(vertices->Create(components, 2, 0));
    const f32 points[6] = {0, 0, 0, 1, 0, 0};
    vertices->WriteArray(sp::VC_Position, points, 0, 0xFFFF);
    // Four words a vertex: three float weights and one word of bone bytes. Vertex 0 keeps zero
    // weights, which are finite, so the first fault is in vertex 1.
    u32 weights[8] = {};
    const f32 weight[3] = {1, 0, nan};
    std::memcpy(&weights[4], weight, sizeof weight);
    // Read as a float this word would be a NaN. Vertex 0 has it too, so a writer that checked it
    // as a number would name vertex 0 and fail the comparison below.
    weights[3] = weights[7] = 0xFFFF0100u;
    vertices->WriteArray(sp::VC_Weights, weights, 0, 0xFFFF);
    try
    {
        ChunkyWriter writer;
        MeshChunks::WriteVertexSet(*writer, *vertices, "w");
        ADD_FAILURE() << "vertices written";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ(
            "Mesh 'w': vertex 1 of chunk 'DATA' has a weight value that is not a finite number (nan)!",
            e.what());
    }
    // The vertex set was never given to a mesh, so the test releases it.
    sp::Release(vertices);
    ra::Mesh shadowed;
    shadowed.SetName("s");
    shadowed.AddShadowVertex(ShadowVertex(inf, 0, 0));
    try
    {
        ChunkyWriter writer;
        MeshLoadFinal::saveShadowVertices(*writer, shadowed);
        ADD_FAILURE() << "shadow written";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ("Mesh 's': shadow vertex 0 of chunk 'DATA' has a position value that is not a finite "
                     "number (inf)!",
                     e.what());
    }
}

TEST_F(FinalModelFileTest, ShadowRecordsAreLeftUnreadWithoutAShadowManager)
{
    // Takes away the manager that SetUp made, for the length of one read.
    ra::ShadowManager::Destroy();
    const Bytes shadows = Int(1) + Floats({0, 0, 0}) + Int(1) +
                          Bytes(reinterpret_cast<const char*>(Face({0, 0, 1}, 0, 0, 0).bytes), 24) + Int(0);
    const std::unique_ptr<RenderModel> model = ReadInFrame(MeshModel(MeshData(Int(0), Int(0), shadows)));
    // Created again before the assertions, so that TearDown finds a manager even if one of them
    // ends the test early.
    ra::ShadowManager::Create();
    ASSERT_NE(nullptr, model);
    // The file holds one shadow vertex and one face, so empty lists mean they were left out while
    // the rest of the mesh still loaded.
    EXPECT_TRUE(model->GetMeshGroup()->GetMesh(0).Get()->GetShadowVertices().empty());
    EXPECT_TRUE(model->GetMeshGroup()->GetMesh(0).Get()->GetShadowFaces().empty());
}

TEST_F(FinalModelFileTest, MarkerAndCameraCountsPastTheChunkAreRefused)
{
    const Bytes file = Write(*MakeModel());
    for (const char* id : {"MARK", "CAMS"})
    {
        Bytes bad = file;
        // A chunk header begins with its kind and its id side by side, "DATAMARK" or "DATACAMS",
        // which makes the chunk easy to find in the bytes.
        const size_t at = bad.find(Bytes("DATA") + id);
        ASSERT_NE(Bytes::npos, at);
        // The count follows the 20-byte header (no name).
        const size_t countAt = at + 20;
        // 0x10000000 is 268,435,456 records. Times the 48 bytes of a marker's matrix that is
        // exactly 3 * 2^32, which a 32-bit product would turn into 0, so a check by multiplication
        // must be wider than that.
        std::memcpy(bad.data() + countAt, Int(0x10000000).data(), 4);
        try
        {
            ReadInFrame(bad);
            ADD_FAILURE() << id << " count accepted";
        }
        catch (const Chunky::Exception& e)
        {
            // The code matters as well as the throw: the count must be recognised as bad for its
            // chunk.
            EXPECT_EQ(Chunky::Code_BadChunk, e.GetCode()) << id << ": " << e.what();
        }
    }
}

TEST_F(FinalModelFileTest, TwoModelsShareMeshesTexturesShadersAndAnimationsByName)
{
    const std::unique_ptr<RenderModel> model = MakeModel();
    Bytes file = Write(*model);
    const std::unique_ptr<RenderModel> first = ReadInFrame(file);
    // The second model of another name holds the same parts under the same names.
    const size_t nameAt = file.find("arm_model");
    ASSERT_NE(Bytes::npos, nameAt);
    // Both names have nine letters, so no size or offset in the file changes. Just the first
    // occurrence is replaced, which is the name the model reports at the end.
    file.replace(nameAt, 9, "leg_model");
    // Goes into the same "loaded" frame while the first model is still alive, so its parts are
    // there to be found.
    const std::unique_ptr<RenderModel> second = ReadInFrame(file);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    const ra::Mesh* body = first->GetMeshGroup()->GetMesh(0).Get();
    EXPECT_EQ(body, second->GetMeshGroup()->GetMesh(0).Get());
    // Shared with the first loaded model, but not with the built one, whose parts lie in a frame
    // the reader does not search.
    EXPECT_NE(model->GetMeshGroup()->GetMesh(0).Get(), body);
    EXPECT_EQ(body->GetShader(0).Get(), second->GetMeshGroup()->GetMesh(0).Get()->GetShader(0).Get());
    Inventory::Ref<Texture> a, b;
    // The frame was popped after the read, so it has to be current again for the texture to be
    // found by name.
    Inv::Warehouse::Instance()->PushFrame("loaded");
    EXPECT_TRUE(Inventory::Find(a, "skin_map"));
    Inv::Warehouse::Instance()->PopFrame();
    EXPECT_EQ(body->GetShader(0).Get()->GetChannelTexture(0).Get(), a.Get());
    EXPECT_NE(nullptr, a.Get());
    EXPECT_EQ(first->GetAnimList()->GetAnim(0).Get(), second->GetAnimList()->GetAnim(0).Get());
    EXPECT_STREQ("leg_model", second->GetName());
}

TEST_F(FinalModelFileTest, AnimationWithoutSkeletonFailsAndPartsMayBeMissing)
{
    const std::unique_ptr<RenderModel> model = MakeModel();
    // A single animation chunk, "walk", saved against the full arm model and then put into a file
    // whose model has no skeleton.
    const Bytes anim = Chunks([&](Chunky& chunky)
                              { AnimLoadFinal::Save(chunky, *model, model->GetAnimList()->GetAnimNode(0)); });
    const Bytes plainFile = MeshModel(MeshData(Int(0), Int(0), Int(0) + Int(0) + Int(0)));
    const std::unique_ptr<RenderModel> plain = ReadInFrame(plainFile);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, plain->GetSkeleton());
    EXPECT_EQ(0u, plain->GetAnimList()->GetAnimCount());
    {
        ChannelCapture channel('ANIM');
        // This failure is a null model with a message, not an exception, so no catch is needed.
        EXPECT_EQ(nullptr, ReadInFrame(AppendToModelFolder(plainFile, anim)));
        // Asserted because the next check reads the first message.
        ASSERT_EQ(1u, channel.Messages().size());
        EXPECT_NE(std::string::npos, channel.Messages()[0].lines.at(0).find(
                                         "hand: Animation 'walk' - in a model without a valid skeleton!"))
            << channel.Messages()[0].lines.at(0);
    }

    // No markers and no cameras: neither chunk, and both lists empty.
    const std::unique_ptr<RenderModel> bare = MakeModel();
    // An empty list is written as no chunk at all, so the reader has to give zero markers and
    // cameras when the chunks are missing.
    bare->SetMarkerCount(0);
    bare->SetCameraCount(0);
    const std::vector<u32> ids = TopLevelIds(Write(*bare), 3);
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 'MARK'));
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 'CAMS'));
    const std::unique_ptr<RenderModel> bareBack = ReadInFrame(Write(*bare));
    ASSERT_NE(nullptr, bareBack);
    EXPECT_EQ(0u, bareBack->GetOwnMarkerCount());
    EXPECT_EQ(0u, bareBack->GetCameraCount());
}

TEST_F(FinalModelFileTest, UnnamedMarkersAndCamerasAreNeitherWrittenNorRead)
{
    const std::unique_ptr<RenderModel> marked = MakeModel();
    // Changed as a copy and set back, leaving the other fields valid, so the missing name is the
    // one reason for the refusal.
    RenderModel::Marker marker = marked->GetMarker(0);
    marker.name = ra::Name();
    marked->SetMarker(0, marker);
    EXPECT_THROW(Write(*marked), std::exception);
    const std::unique_ptr<RenderModel> filmed = MakeModel();
    RenderModel::Camera camera = filmed->GetCamera(0);
    camera.name = ra::Name();
    filmed->SetCamera(0, camera);
    EXPECT_THROW(Write(*filmed), std::exception);
    // A file that holds one anyway is refused.
    const Bytes markers =
        Data("MARK", 1, "", Int(1) + Str("") + Str("") + Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    const Bytes file =
        AppendToModelFolder(MeshModel(MeshData(Int(0), Int(0), Int(0) + Int(0) + Int(0))), markers);
    // The hand-built marker has an identity rotation and no offset, so nothing but its name can be
    // at fault.
    EXPECT_THROW(ReadInFrame(file), std::exception);
}

// The writer checks a camera as its reader does: a camera the reader refuses fails the save, which
// names it, and the same camera in a file fails the load in the same words.
TEST_F(FinalModelFileTest, CamerasTheReaderRefusesAreNotWritten)
{
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const struct
    {
        // One fault a row: a field of view of zero, one that is NaN, a negative near plane and an
        // infinite far plane. The other values are usable, so each limit is tested alone.
        f32 fov, nearPlane, farPlane;
    } cases[] = {{0, 0.5f, 500}, {nan, 0.5f, 500}, {0.9f, -1, 500}, {0.9f, 0.5f, inf}};
    const Bytes good = Write(*MakeModel());
    for (const auto& c : cases)
    {
        const std::unique_ptr<RenderModel> model = MakeModel();
        // The second camera, "overview", is the one changed, so the message must name the camera
        // at fault and not simply the first.
        RenderModel::Camera camera = model->GetCamera(1);
        camera.fov = c.fov;
        camera.nearPlane = c.nearPlane;
        camera.farPlane = c.farPlane;
        model->SetCamera(1, camera);
        try
        {
            Write(*model);
            ADD_FAILURE() << c.fov << " " << c.nearPlane << " " << c.farPlane << " written";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_STREQ("Not a valid camera! ('overview')", e.what());
        }
        // The same camera in the file: the good file with its fields replaced.
        Bytes bad = good;
        const size_t at = bad.find(Str("overview"));
        ASSERT_NE(Bytes::npos, at);
        // After the name come 12 bytes of position and 16 of orientation, 28 in all, and then the
        // three floats to replace. Taking the size from Str keeps the offset right with whatever
        // it stores beside the text.
        std::memcpy(bad.data() + at + Str("overview").size() + 28,
                    Floats({c.fov, c.nearPlane, c.farPlane}).data(), 12);
        try
        {
            ReadInFrame(bad);
            ADD_FAILURE() << c.fov << " " << c.nearPlane << " " << c.farPlane << " read";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_STREQ("Not a valid camera! ('overview')", e.what());
        }
    }
}

TEST_F(FinalModelFileTest, ModelAndEventFilesAreFoundByNameAndReadTogether)
{
    DriveFolder drive;
    drive.MakeFolder("data/units");
    const test::ScopedAlias alias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_TRUE(alias.Added());
    RegisterOtherModel();
    std::unique_ptr<RenderModel> model = MakeModel();
    // One more than MAXPATH leaves room for the terminating zero.
    char modelPath[MAXPATH + 1], eventPath[MAXPATH + 1];
    ASSERT_TRUE(RenderModelLoadFinal::MakeModelPath(modelPath, "units\\arm"));
    // The model's extension is replaced and not added to: "units\arm.svm" gives
    // "DATA:units\arm.sve".
    ASSERT_TRUE(RenderModelLoadFinal::MakeEventPath(eventPath, "units\\arm.svm"));
    EXPECT_STRCASEEQ("DATA:units\\arm.sve", eventPath);
    FileBurnInfo burn;
    ASSERT_TRUE(RenderModelLoadFinal::Save(modelPath, *model, &burn));
    // Released before the first load, so that no part of the built model is held when the
    // Inventory is shut down below.
    model.reset();

    // Without an event file the model loads; the name with or without extension opens one file.
    for (const char* name : {"units\\arm", "units\\arm.svm"})
    {
        std::unique_ptr<RenderModel> loaded(RenderModelLoadFinal::Load(name));
        ASSERT_NE(nullptr, loaded) << name;
        EXPECT_EQ(2u, loaded->GetAnimList()->GetAnimCount());
        // The model goes before the Inventory, since its parts are references into it. The restart
        // then makes the second name read the file again instead of finding parts of the first.
        loaded.reset();
        Inv::Warehouse::Shutdown();
        Inv::Warehouse::Initialize();
        RegisterOtherModel();
    }

    // The event file adds the action tree.
    {
        // Only the action tree of this model is saved; the scope ends it before the Inventory is
        // restarted.
        const std::unique_ptr<RenderModel> withEvents = MakeModel();
        ASSERT_NE(nullptr, withEvents->GetMotionList()->FindOrAddMotion(MakeName("walk")));
        Action* action = withEvents->GetActionTree()->AddAction();
        action->SetName(MakeName("attack"));
        ASSERT_TRUE(AnimTreeLoadFinal::Save(eventPath, *withEvents, &burn));
    }
    Inv::Warehouse::Shutdown();
    Inv::Warehouse::Initialize();
    RegisterOtherModel();
    {
        std::unique_ptr<RenderModel> loaded(RenderModelLoadFinal::Load("units\\arm"));
        ASSERT_NE(nullptr, loaded);
        ASSERT_EQ(1, loaded->GetActionTree()->GetActionCount());
        EXPECT_EQ(MakeName("attack"), loaded->GetActionTree()->GetAction(0)->GetName());
        // The motion count of 1 comes from the event file, as the model file was saved from a
        // model without motions.
        EXPECT_EQ(1, loaded->GetMotionList()->GetMotionCount());
    }
    Inv::Warehouse::Shutdown();
    Inv::Warehouse::Initialize();
    RegisterOtherModel();

    // An event file that does not read fails the whole model; a missing model file is reported.
    {
        const std::unique_ptr<RenderModel> again = MakeModel();
        // Writes a model file under the event file's path: well-formed chunks with the wrong
        // content, so the failure lies in reading the events and not in the file format.
        ASSERT_TRUE(RenderModelLoadFinal::Save(eventPath, *again, nullptr));
    }
    Inv::Warehouse::Shutdown();
    Inv::Warehouse::Initialize();
    RegisterOtherModel();
    // The model file itself is unchanged and loaded before, so the null result is due to the event
    // file.
    EXPECT_EQ(nullptr, RenderModelLoadFinal::Load("units\\arm"));
    {
        DebugOutputCapture warnings;
        EXPECT_EQ(nullptr, RenderModelLoadFinal::Load("units\\none"));
        EXPECT_TRUE(warnings.Contains("RENDER ANIM -- units\\none: Unable to open file!"));
    }
}

TEST_F(FinalModelFileTest, EveryCutOfASavedModelIsRefused)
{
    // The temporary model is gone at the end of this line, before ReadFresh first shuts the
    // Inventory down.
    const Bytes file = Write(*MakeModel());
    AssertCapture asserts;
    // Each cut is read with ReadFresh, because parts kept from a longer or shorter cut could be
    // found by name and hide what the present one lacks.
    ExpectEveryCutRefused<CodedException>(file,
                                          [](const Bytes& bytes) { return ReadFresh(bytes) != nullptr; });
    // A cut file must be refused by the reader's own checks; running into an assertion on the way
    // counts as a failure.
    EXPECT_EQ(0u, asserts.Count());
}
