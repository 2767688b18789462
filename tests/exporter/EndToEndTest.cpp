// Real scene files through the whole road: the host's import, the exporter with its default
// options, the intermediate model file, and that file read back by the model reader, compared
// with the host's scene.
#include "ExportedModel.h"
#include "ExporterTestSupport.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/NodeTests.h"
#include "exporter/SGMErrors.h"
#include "max/SceneImport.h"
#include "model/Anim.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "modelfiles/MarkerCameraChunks.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Math::Vector3f;

// 3ds Max's (x, y, z) is the engine's (-x, z, -y).
Vector3f EngineAxes(const Point3& p)
{
    // A host point (1, 2, 3) becomes (-1, 3, -2). The mapping mirrors space as well as turning it
    // (its determinant is -1), so a triangle's corner order seen from outside flips unless the
    // exporter reverses it; InwardTriangles below checks for that.
    return Vector3f(-p.x, p.z, -p.y);
}

// The tolerance grows with the largest component of the first argument, because float error grows
// with distance from the origin; the added 1 keeps it at 1e-4 or more close to zero. With a
// largest component of 99 the allowed difference is 0.01 on each axis.
bool Near(const Vector3f& a, const Vector3f& b)
{
    const float tolerance = 1e-4f * (1.0f + std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}));
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

std::string Text(const ra::Name& name)
{
    // A name without text comes back as null, which a std::string must not be built from; the
    // empty string stands for it and also means "no parent" in the bone comparison.
    const char* text = ra::GetNameString(name);
    return text ? text : "";
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, and the bytes of non-ASCII names
    // can be negative as plain char, hence the cast.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A test calls Export first, wrapped in ASSERT_NO_FATAL_FAILURE so that a failed export ends it
// before the model is touched. The checks then walk the host's nodes at time 0 and look up what
// m_model holds for each, and finish with a count that catches anything extra in the file.
class EndToEnd : public test::SceneExportTest
{
protected:
    // The host's nodes in scan order (depth first, a node before its children).
    std::vector<INode*> Nodes() { return test::SceneNodes(m_host); }

    // Every mesh node's triangles, welded vertices and positions against the file's mesh of its
    // name; a mesh's positions are the host's vertices through the object transform, in engine axes.
    void ExpectMeshesMatchTheHost()
    {
        const ra::MeshGroup* group = m_model->GetMeshGroup();
        ASSERT_NE(group, nullptr);
        u32 meshNodes = 0;
        for (INode* node : Nodes())
        {
            if (!IsMeshNode(node, 0))
                continue;
            ++meshNodes;
            SCOPED_TRACE(node->GetName());
            // The lookup goes by name, so this check needs a scene whose mesh nodes are named
            // differently: two nodes of one name would be compared with the same mesh.
            const s32 index = group->FindMesh(ra::MakeName(node->GetName()));
            ASSERT_GE(index, 0);
            const ra::Mesh* mesh = group->GetMesh(u32(index)).Get();
            ASSERT_NE(mesh, nullptr);
            // The unchecked cast relies on IsMeshNode having accepted the node above.
            const Mesh& hostMesh = static_cast<TriObject*>(node->EvalWorldState(0).obj)->mesh;
            const Matrix3 tm = node->GetObjectTM(0);
            std::vector<Vector3f> hostPoints;
            // Vertices that no face uses are left out of the expected points, since the second
            // position check below would otherwise demand them from the exported mesh.
            std::vector<bool> used(size_t(hostMesh.numVerts), false);
            for (int f = 0; f < hostMesh.numFaces; ++f)
                for (int k = 0; k < 3; ++k)
                    used[hostMesh.faces[f].v[k]] = true;
            for (int v = 0; v < hostMesh.numVerts; ++v)
                if (used[size_t(v)])
                    hostPoints.push_back(EngineAxes(hostMesh.verts[v] * tm));

            sp::VertexSet* set = mesh->GetVertexSet(ra::Mesh::Poly_High);
            ASSERT_NE(set, nullptr);
            const u32 count = set->GetSize();
            u32 triangles = 0;
            std::vector<u16> indices;
            // A mesh keeps one index list per shader. They are joined here, each appended behind
            // the previous one, and a shader without a high-detail list is skipped. Three indices
            // make a triangle, so 36 of them count as 12.
            for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
                if (sp::PrimSet* prims = mesh->GetPrimSet(s, ra::Mesh::Poly_High))
                {
                    const u32 n = prims->GetIndexCount();
                    triangles += n / 3;
                    const size_t at = indices.size();
                    indices.resize(at + n);
                    prims->ReadIndices(0, n, indices.data() + at);
                }
            EXPECT_EQ(triangles, u32(hostMesh.numFaces));
            // Fatal, because an index at or past the vertex count would make the mesh unusable.
            for (u16 i : indices)
                ASSERT_LT(i, count);

            // Welded: no two vertices are the same in every component.
            std::set<std::string> distinct;
            // Each vertex gets one byte string, made of its components in a fixed order. The
            // component sizes are the same for all vertices of the set, so two strings are equal
            // only when every component is.
            std::vector<std::string> bytes(count);
            for (u32 c = 0; c < sp::VC_Count; ++c)
            {
                if (!set->HasComponent(c))
                    continue;
                std::vector<u8> data(size_t(count) * sp::GetComponentSize(c));
                ASSERT_TRUE(set->ReadArray(c, data.data(), 0, u16(count)));
                // The array is tightly packed: vertex v starts at v times the component's size.
                for (u32 v = 0; v < count; ++v)
                    bytes[v].append(reinterpret_cast<const char*>(data.data()) + v * sp::GetComponentSize(c),
                                    sp::GetComponentSize(c));
            }
            // Equal strings collapse in the set, so a smaller size than the vertex count means
            // that welding left duplicates. The corners of a cube pass even though they share
            // positions, because their normals differ.
            distinct.insert(bytes.begin(), bytes.end());
            EXPECT_EQ(distinct.size(), size_t(count));

            std::vector<Vector3f> positions(count);
            ASSERT_TRUE(set->ReadArray(sp::VC_Position, positions.data(), 0, u16(count)));
            // Positions are matched in both directions rather than one to one, as a host vertex
            // may be split into several exported ones by its normals or texture coordinates. This
            // loop finds exported vertices that lie nowhere on the host's mesh, the next one finds
            // host vertices that were lost.
            for (const Vector3f& p : positions)
                EXPECT_TRUE(std::any_of(hostPoints.begin(), hostPoints.end(),
                                        [&](const Vector3f& h) { return Near(p, h); }))
                    << p.x << " " << p.y << " " << p.z;
            for (const Vector3f& h : hostPoints)
                EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
                                        [&](const Vector3f& p) { return Near(p, h); }))
                    << h.x << " " << h.y << " " << h.z;
        }
        // The loop above proves that each mesh node has its mesh; the equal count proves that the
        // file holds no others.
        EXPECT_EQ(group->GetMeshCount(), meshNodes);
    }

    // Bones in scan order with the nearest bone above each as parent.
    void ExpectBonesMatchTheHost()
    {
        // Pairs of a bone's name and its parent's name, with an empty parent for a top bone. Only
        // the host's names are lowered, so the comparison also requires the file's names to come
        // back in lower case.
        std::vector<std::pair<std::string, std::string>> expected;
        for (INode* node : Nodes())
        {
            if (!IsBoneNode(node, 0))
                continue;
            std::string parent;
            // Nodes that are not bones are stepped over: with bone A, a dummy under it and bone B
            // under the dummy, B's expected parent is A.
            for (INode* p = node->GetParentNode(); p && !p->IsRootNode(); p = p->GetParentNode())
                if (IsBoneNode(p, 0))
                {
                    parent = Lower(p->GetName());
                    break;
                }
            expected.emplace_back(Lower(node->GetName()), parent);
        }
        const Skeleton* skeleton = m_model->GetSkeleton();
        // A scene without bones must give no skeleton at all, not an empty one.
        if (expected.empty())
        {
            EXPECT_EQ(skeleton, nullptr);
            return;
        }
        ASSERT_NE(skeleton, nullptr);
        std::vector<std::pair<std::string, std::string>> loaded;
        for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
        {
            const Bone& bone = skeleton->GetBone(b);
            loaded.emplace_back(Text(bone.GetName()),
                                bone.GetParent() ? Text(bone.GetParent()->GetName()) : "");
        }
        // Comparing the whole lists checks the number of bones, their order and their parents at
        // once.
        EXPECT_EQ(loaded, expected);
    }

    // Point helpers as markers at their place, cameras at their eye.
    void ExpectMarkersAndCamerasMatchTheHost()
    {
        std::vector<std::string> markers, cameras;
        for (INode* node : Nodes())
        {
            if (IsPointHelperNode(node, 0))
            {
                markers.push_back(Lower(node->GetName()));
                const u32 m = m_model->FindMarker(ra::MakeName(node->GetName()));
                // Stops before GetMarker is called with an index outside the model's own markers.
                ASSERT_LT(m, m_model->GetOwnMarkerCount()) << node->GetName();
                // A marker directly under a bone is stored relative to that bone, as
                // ExportMarkersTest shows, so its translation cannot be compared with the world
                // position. Such markers are checked here by name and count only.
                INode* parent = node->GetParentNode();
                if (parent->IsRootNode() || !IsBoneNode(parent, 0))
                {
                    EXPECT_TRUE(Near(m_model->GetMarker(m).transform.row[3],
                                     EngineAxes(node->GetNodeTM(0).GetTrans())))
                        << node->GetName();
                }
            }
            // A camera node that also counts as a bone is not expected among the cameras; if it
            // were written as one, the camera count below would not match.
            if (IsCameraNode(node, 0) && !IsBoneNode(node, 0))
            {
                cameras.push_back(Lower(node->GetName()));
                const u32 c = m_model->FindCamera(ra::MakeName(node->GetName()));
                ASSERT_LT(c, m_model->GetCameraCount()) << node->GetName();
                EXPECT_TRUE(
                    Near(m_model->GetCamera(c).position, EngineAxes(node->GetObjTMAfterWSM(0).GetTrans())))
                    << node->GetName();
            }
        }
        // With every expected name found above, equal counts rule out markers and cameras that no
        // node accounts for.
        EXPECT_EQ(m_model->GetOwnMarkerCount(), u32(markers.size()));
        EXPECT_EQ(m_model->GetCameraCount(), u32(cameras.size()));
    }

    void ExpectSceneMatches()
    {
        // A fatal failure inside one of these helpers leaves only that helper, so the other two
        // still run and report.
        ExpectMeshesMatchTheHost();
        ExpectBonesMatchTheHost();
        ExpectMarkersAndCamerasMatchTheHost();
    }
};

TEST_F(EndToEnd, TexturedGltfBoxWeldsToTwentyFourVertices)
{
    ASSERT_NO_FATAL_FAILURE(Export("glTF2/BoxTextured-glTF/BoxTextured.gltf"));
    ExpectSceneMatches();
    const ra::MeshGroup& group = *m_model->GetMeshGroup();
    ASSERT_EQ(group.GetMeshCount(), 1u);
    const ra::Mesh& box = *group.GetMesh(0).Get();
    // A box has 8 corner positions, and each belongs to three sides with different normals, so 8 x
    // 3 = 24 vertices remain. Fewer would mean that sides were merged across an edge, more that
    // equal vertices were not welded.
    EXPECT_EQ(box.GetVertexSet(ra::Mesh::Poly_High)->GetSize(), 24u);
    EXPECT_EQ(m_model->GetSkeleton(), nullptr);
}

TEST_F(EndToEnd, SkinnedFbxWithBonesAndACamera)
{
    ASSERT_NO_FATAL_FAILURE(Export("FBX/huesitos.fbx"));
    ExpectSceneMatches();
    ASSERT_NE(m_model->GetSkeleton(), nullptr);
    const ra::Mesh& cylinder = *m_model->GetMeshGroup()->GetMesh(0).Get();
    // Matching positions do not prove that the skin survived, so the mesh must also refer to
    // bones, while its own bone index stays at -1.
    EXPECT_GT(cylinder.GetSkinnedTransformCount(), 0u);
    EXPECT_EQ(m_model->GetMeshGroup()->GetMeshBoneIndex(0), -1);
    EXPECT_EQ(m_model->GetCameraCount(), 1u);
    ASSERT_EQ(m_model->GetAnimList()->GetAnimCount(), 1u);
    EXPECT_EQ(m_model->GetAnimList()->GetAnim(0).Get()->GetBoneCount(),
              m_model->GetSkeleton()->GetBoneCount());
}

TEST_F(EndToEnd, ThreeDSTargetCameraLooksAtItsTarget)
{
    ASSERT_NO_FATAL_FAILURE(Export("3DS/TargetCameraAnim.3ds"));
    ExpectSceneMatches();
    ASSERT_EQ(m_model->GetCameraCount(), 1u);
    // The camera's orientation turns the engine's forward axis toward the target node.
    INode* target = m_host.GetINodeByName("Camera01.Target");
    ASSERT_NE(target, nullptr);
    const RenderModel::Camera& camera = m_model->GetCamera(0);
    // The target is an ordinary host node, so its position has to be brought into engine axes
    // before the camera's position, already in them, is subtracted.
    Vector3f toTarget = EngineAxes(target->GetNodeTM(0).GetTrans()) - camera.position;
    toTarget.Normalize();
    Math::Matrix43f frame;
    Math::Matrix43f::FromQuatf(frame, camera.orientation, camera.position);
    const Vector3f& forward = frame.row[2];
    // Both vectors have unit length, so the dot product is the cosine of the angle between them,
    // and 0.999 allows about 2.6 degrees. The absolute value accepts either sign of the axis: the
    // test fixes the line of sight, not which end of it is the front.
    EXPECT_GT(std::fabs(forward.x * toTarget.x + forward.y * toTarget.y + forward.z * toTarget.z), 0.999f);
}

TEST_F(EndToEnd, ColladaDuckWithItsCamera)
{
    ASSERT_NO_FATAL_FAILURE(Export("Collada/duck.dae"));
    ExpectSceneMatches();
    EXPECT_EQ(m_model->GetCameraCount(), 1u);
}

// The triangles of the model's first mesh that face into it: each one's normal by its corner
// order against the direction from the mesh's centre to it.
size_t InwardTriangles(const ra::Mesh& mesh)
{
    sp::VertexSet* set = mesh.GetVertexSet(ra::Mesh::Poly_High);
    // A mesh without vertices also yields 0, so a caller has to make sure by other means that
    // there are triangles to judge; the test below checks the triangle count first.
    if (!set)
        return 0;
    std::vector<Vector3f> positions(set->GetSize());
    set->ReadArray(sp::VC_Position, positions.data(), 0, set->GetSize());
    Vector3f centre(0.0f, 0.0f, 0.0f);
    for (const Vector3f& p : positions)
        centre += p;
    // The lower limit of 1 avoids a division by zero for an empty vertex set.
    centre *= 1.0f / float(std::max<size_t>(positions.size(), 1));
    size_t inward = 0;
    for (u32 s = 0; s < mesh.GetShaderCount(); ++s)
        if (sp::PrimSet* prims = mesh.GetPrimSet(s, ra::Mesh::Poly_High))
        {
            std::vector<u16> indices(prims->GetIndexCount());
            prims->ReadIndices(0, u32(indices.size()), indices.data());
            for (size_t t = 0; t + 2 < indices.size(); t += 3)
            {
                const Vector3f& a = positions[indices[t]];
                const Vector3f& b = positions[indices[t + 1]];
                const Vector3f& c = positions[indices[t + 2]];
                // The direction from the mesh's centre to the middle of the triangle serves as
                // "outward", which holds for convex shapes such as the cube tested here.
                const Vector3f out = (a + b + c) * (1.0f / 3.0f) - centre;
                // With the centre at the origin, corners (0,0,1), (1,0,1), (0,1,1) have the normal
                // (0,0,1) and a dot product of 1, so they face outward; swapping the last two
                // gives -1 and adds one to the count. A triangle without area gives 0 and is
                // counted too.
                inward += Math::Dot(Math::Cross(b - a, c - a), out) <= 0.0f;
            }
        }
    return inward;
}

TEST_F(EndToEnd, SkinnedCubeUnderAMirroringRootFacesOutwardLikeItsRigidTwin)
{
    // A cube skinned to its own node under a root that swaps y and z; the twin is the same file
    // without its skin.
    const std::string scene = test::kSceneModels + "X/test_cube_text.x";
    ES_REQUIRE_SCENE_MODEL(scene);
    std::ifstream in(scene, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cut starts at the line break before the skin header inside the cube's mesh. If one of
    // the searched texts is missing, the searches run to the end of the file and SkinWeights is
    // not found, which the assertion below reports.
    const size_t header = text.rfind('\n', text.find("XSkinMeshHeader {", text.find("Mesh Cube {")));
    const size_t weights = text.find("SkinWeights {", header);
    ASSERT_NE(weights, std::string::npos);
    const size_t end = text.find('}', weights);
    ASSERT_NE(end, std::string::npos);
    // Removes everything from that line break through the brace closing the first SkinWeights
    // block. The + 1 includes the brace itself: with header at 10 and end at 50, 41 characters go.
    text.erase(header, end + 1 - header);
    test::TempFolder twin;
    twin.Write("rigid.x", text);

    for (const std::string& file : {scene, twin.File("rigid.x")})
    {
        SCOPED_TRACE(file);
        ASSERT_NO_FATAL_FAILURE(Export(file));
        const ra::Mesh& cube = *m_model->GetMeshGroup()->GetMesh(0).Get();
        // The skinned file must keep its single bone and the twin must have none; otherwise the
        // two passes would not compare a skinned export with a rigid one.
        EXPECT_EQ(cube.GetSkinnedTransformCount(), file == scene ? 1u : 0u);
        EXPECT_EQ(cube.GetPolyCount(ra::Mesh::Poly_High), 12u);
        EXPECT_EQ(InwardTriangles(cube), 0u);
        // Both are cleared, the model before its file, so that the second pass cannot read results
        // of the first.
        m_model = nullptr;
        m_file.reset();
    }
}

TEST_F(EndToEnd, APictureNamedByAWindowsPathIsTakenFromBesideItsScene)
{
    test::TempFolder scene;
    // The folder in the path does not belong to the test, and only the part after the last
    // backslash, brick.tga, matches the picture written below. The space in "Brick Maps" also
    // requires the path to be read to the end of its line.
    scene.Write("wall.mtl", "newmtl brick\nKd 1 1 1\nmap_Kd C:\\art\\units\\Brick Maps\\brick.tga\n");
    scene.Write("wall.obj", "mtllib wall.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                            "usemtl brick\nf 1/1 2/2 3/3\n");
    // A 2 x 2 picture of 24-bit pixels.
    std::string tga(18, '\0');
    // In the 18-byte TGA header, type 2 is uncompressed true colour, bytes 12 and 14 are the low
    // bytes of width and height, and byte 16 is the bits per pixel. The pixels then take 2 x 2 x 3
    // = 12 bytes.
    tga[2] = 2;
    tga[12] = tga[14] = 2;
    tga[16] = 24;
    tga.append(12, '\x40');
    scene.Write("brick.tga", tga);
    ASSERT_NO_FATAL_FAILURE(Export(scene.File("wall.obj")));
    EXPECT_EQ(m_problems.find("Unable to load texture"), std::string::npos) << m_problems;
    const ra::Mesh& wall = *m_model->GetMeshGroup()->GetMesh(0).Get();
    ASSERT_EQ(wall.GetShaderCount(), 1u);
    const Shader* shader = wall.GetShader(0).Get();
    ASSERT_NE(shader, nullptr);
    const Inventory::Ref<Texture>& texture = shader->GetChannelTexture(Shader::CN_Diffuse);
    ASSERT_TRUE(texture.IsValid());
    // The texture's name is the file name without folder and extension.
    EXPECT_STREQ(texture.Get()->GetName(), "brick");
}

TEST_F(EndToEnd, SkinnedXFileWithItsSkeleton)
{
    ASSERT_NO_FATAL_FAILURE(Export("X/Testwuson.X"));
    ExpectSceneMatches();
    ASSERT_NE(m_model->GetSkeleton(), nullptr);
    // The position check would pass for a rigid mesh as well, so the skin is checked separately.
    EXPECT_GT(m_model->GetMeshGroup()->GetMesh(0).Get()->GetSkinnedTransformCount(), 0u);
}
} // namespace

TEST_F(EndToEnd, SameNamedMeshesEachKeepTheirOwnGeometry)
{
    // Two nodes "Куб1": a cube of 12 triangles and a rounded one of 384.
    ASSERT_NO_FATAL_FAILURE(Export("FBX/cubes_with_names.fbx"));
    const ra::MeshGroup& group = *m_model->GetMeshGroup();
    // ExpectSceneMatches is not used here because it finds meshes by name, which cannot tell these
    // nodes apart.
    ASSERT_EQ(group.GetMeshCount(), 4u);
    std::vector<u32> triangles;
    for (u32 i = 0; i < group.GetMeshCount(); ++i)
    {
        // Each mesh is compared with all earlier ones, which covers every pair once; a shared mesh
        // would mean that one node's geometry replaced another's.
        for (u32 j = 0; j < i; ++j)
            EXPECT_NE(group.GetMesh(i).Get(), group.GetMesh(j).Get()) << i << " and " << j;
        triangles.push_back(group.GetMesh(i).Get()->GetPolyCount(ra::Mesh::Poly_High));
    }
    // Sorted first, so that the test does not depend on the order of the meshes in the file.
    std::sort(triangles.begin(), triangles.end());
    EXPECT_EQ(triangles, (std::vector<u32>{12, 12, 12, 384}));
    // The second node of the same name is written under a numbered one, and the user must be told
    // of it.
    EXPECT_NE(m_problems.find("it is exported as [Куб1(2)]"), std::string::npos) << m_problems;
}

TEST_F(EndToEnd, CamerasWithoutAUsableViewAreWrittenWithOneAndAWarning)
{
    // A perspective camera and an orthographic one, which has no field of view.
    ASSERT_NO_FATAL_FAILURE(Export("glTF2/cameras/Cameras.gltf"));
    // Fatal, since the loop below reads cameras 0 and 1.
    ASSERT_EQ(m_model->GetCameraCount(), 2u);
    for (u32 i = 0; i < 2; ++i)
        EXPECT_TRUE(MarkerCameraChunks::IsUsableCamera(m_model->GetCamera(i))) << i;
    // The orthographic camera is not dropped: it is written with a default view, whose values
    // ExportMarkersTest checks, and the replacement is reported.
    EXPECT_NE(m_problems.find("has no usable field of view or clip planes"), std::string::npos) << m_problems;
}
