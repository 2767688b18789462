// Real scenes from the assimp test models, checked against what assimp itself reports for them.
#include "max/SceneImport.h"
#include "HostExpect.h"
#include "core/NameShown.h"
#include "max/SceneListing.h"
#include "max/Skin.h"
#include "max/SmoothingNormals.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/WriteFaults.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const std::string& kModels = test::kSceneModels;

#define REQUIRE_MODEL(relative)                                                                              \
    const std::string modelPath = kModels + (relative);                                                      \
    ES_REQUIRE_SCENE_MODEL(modelPath)

// assimp's own reading of a file, with the same post-processing the host asks for.
struct AssimpScene
{
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    explicit AssimpScene(const std::string& path)
    {
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
        scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType |
                                            aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
    }
    const aiNode* Node(const char* name) const { return scene->mRootNode->FindNode(name); }
};

// A model read both by the host and by assimp itself.
struct Loaded
{
    AssimpScene file;
    Interface ip;
    SceneImport::Report report;
    bool ok;
    explicit Loaded(const std::string& path) : file(path), ok(SceneImport::Load(ip, path.c_str(), report)) {}
};

#define LOAD_MODEL(relative)                                                                                 \
    REQUIRE_MODEL(relative);                                                                                 \
    Loaded loaded(modelPath);                                                                                \
    ASSERT_NE(loaded.file.scene, nullptr);                                                                   \
    ASSERT_TRUE(loaded.ok) << loaded.report.error;                                                           \
    AssimpScene& file = loaded.file;                                                                         \
    Interface& ip = loaded.ip;                                                                               \
    SceneImport::Report& report = loaded.report;                                                             \
    (void)file;                                                                                              \
    (void)report

// Y-up right-handed (assimp) to Z-up right-handed: (x, y, z) -> (x, -z, y).
Point3 YupToZup(const aiVector3D& v)
{
    return Point3(float(double(v.x)), float(-double(v.z)), float(double(v.y)));
}

// A column-vector assimp transform turned into the host's row form after the axis change C:
// C M C^-1, whose rows are the images of the host's axes.
Matrix3 YupToZup(const aiMatrix4x4& m)
{
    const aiMatrix4x4 c(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
    aiMatrix4x4 ci = c;
    ci.Inverse();
    const aiMatrix4x4 t = c * m * ci;
    return Matrix3(Point3(t.a1, t.b1, t.c1), Point3(t.a2, t.b2, t.c2), Point3(t.a3, t.b3, t.c3),
                   Point3(t.a4, t.b4, t.c4));
}

// The host's row form of an assimp transform without any axis change.
Matrix3 Native(const aiMatrix4x4& t)
{
    return Matrix3(Point3(t.a1, t.b1, t.c1), Point3(t.a2, t.b2, t.c2), Point3(t.a3, t.b3, t.c3),
                   Point3(t.a4, t.b4, t.c4));
}

aiMatrix4x4 Compose(const aiVector3D& p, const aiQuaternion& q, const aiVector3D& s)
{
    return aiMatrix4x4(s, q, p);
}

aiMatrix4x4 WorldOf(const aiNode* n)
{
    aiMatrix4x4 m;
    for (; n; n = n->mParent)
        m = n->mTransformation * m;
    return m;
}

std::vector<std::string> ChildNames(INode* n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n->NumberOfChildren(); ++i)
        names.push_back(n->GetChildNode(i)->GetName());
    return names;
}

std::vector<std::string> ChildNames(const aiNode* n)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < n->mNumChildren; ++i)
        names.push_back(n->mChildren[i]->mName.C_Str());
    return names;
}

// The host's tree has the file's names in the file's order below the given nodes.
void ExpectSameTree(INode* ours, const aiNode* theirs)
{
    ASSERT_EQ(ChildNames(ours), ChildNames(theirs)) << "below " << ours->GetName();
    for (unsigned i = 0; i < theirs->mNumChildren; ++i)
        ExpectSameTree(ours->GetChildNode(int(i)), theirs->mChildren[i]);
}

Mesh& BaseMesh(INode* node)
{
    Object* obj = node->GetObjectRef();
    while (obj && obj->SuperClassID() == SuperClass::DerivedObject)
        obj = static_cast<IDerivedObject*>(obj)->GetObjRef();
    EXPECT_TRUE(obj && obj->ClassID() == ClassIDs::EditableMesh);
    return static_cast<TriObject*>(obj)->mesh;
}

// The corners at which the normals the smoothing groups give disagree with the file's.
int CornersUnlikeFileNormals(const Mesh& m, const aiMesh* am, float minDot)
{
    const auto normals = NormalsFromSmoothing(m);
    EXPECT_EQ(unsigned(m.numFaces), am->mNumFaces);
    if (unsigned(m.numFaces) != am->mNumFaces)
        return -1;
    int wrong = 0;
    for (unsigned f = 0; f < am->mNumFaces; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const Point3 file = YupToZup(am->mNormals[am->mFaces[f].mIndices[k]]).Normalize();
            if ((file % normals[f][size_t(k)]) < minDot)
                ++wrong;
        }
    return wrong;
}

// Hard edges stay hard and smooth ones smooth: the normals the groups give are the file's.
void ExpectSmoothingMatchesFileNormals(const Mesh& m, const aiMesh* am, float minDot)
{
    EXPECT_EQ(CornersUnlikeFileNormals(m, am, minDot), 0)
        << "corners whose smoothing disagrees with the file";
}

// Skin weights of every point sum to 1.
void ExpectNormalisedWeights(INode* node, int expectedBones)
{
    auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
    ASSERT_EQ(derived->SuperClassID(), SuperClass::DerivedObject);
    Modifier* mod = derived->GetModifier(0);
    ASSERT_NE(mod, nullptr);
    ASSERT_EQ(mod->ClassID(), ClassIDs::Skin);
    auto* skin = static_cast<ISkin*>(mod->GetInterface(I_SKIN));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetNumBones(), expectedBones);
    ISkinContextData* data = skin->GetContextInterface(node);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetNumPoints(), BaseMesh(node).numVerts);
    for (int v = 0; v < data->GetNumPoints(); ++v)
    {
        float sum = 0.0f;
        std::vector<float> weights;
        for (int k = 0; k < data->GetNumAssignedBones(v); ++k)
        {
            EXPECT_GE(data->GetAssignedBone(v, k), 0);
            EXPECT_LT(data->GetAssignedBone(v, k), skin->GetNumBones());
            sum += data->GetBoneWeight(v, k);
            weights.push_back(data->GetBoneWeight(v, k));
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << "point " << v;
        // Never above 1 in float, whichever order a reader adds them in.
        std::sort(weights.begin(), weights.end(), std::greater<float>());
        float heaviestFirst = 0.0f;
        for (float w : weights)
            heaviestFirst += w;
        EXPECT_LE(sum, 1.0f) << "point " << v;
        EXPECT_LE(heaviestFirst, 1.0f) << "point " << v;
    }
    for (int b = 0; b < skin->GetNumBones(); ++b)
        EXPECT_TRUE(skin->GetBone(b)->GetBoneNodeOnOff()) << skin->GetBone(b)->GetName();
}

// Every key of every channel, sampled from the host's controllers at its tick, against the key
// assimp reports, turned by convert.
void ExpectKeysMatch(Interface& ip, const aiAnimation* anim, double ticksPerSecond,
                     const std::function<Matrix3(const aiMatrix4x4&)>& convert, float tolerance)
{
    int compared = 0;
    for (unsigned c = 0; c < anim->mNumChannels; ++c)
    {
        const aiNodeAnim* ch = anim->mChannels[c];
        INode* node = ip.GetINodeByName(ch->mNodeName.C_Str());
        ASSERT_NE(node, nullptr) << ch->mNodeName.C_Str();
        std::map<double, aiVector3D> positions, scales;
        std::map<double, aiQuaternion> rotations;
        for (unsigned k = 0; k < ch->mNumPositionKeys; ++k)
            positions[ch->mPositionKeys[k].mTime] = ch->mPositionKeys[k].mValue;
        // Files may hold rotations that are not quite unit length; the rotation meant is the unit one.
        for (unsigned k = 0; k < ch->mNumRotationKeys; ++k)
            rotations[ch->mRotationKeys[k].mTime] = aiQuaternion(ch->mRotationKeys[k].mValue).Normalize();
        for (unsigned k = 0; k < ch->mNumScalingKeys; ++k)
            scales[ch->mScalingKeys[k].mTime] = ch->mScalingKeys[k].mValue;
        if (positions.empty() || scales.empty())
            continue;
        for (const auto& [time, q] : rotations)
        {
            // One key holds its value over the whole range.
            const aiVector3D p = positions.count(time) ? positions[time] : positions.begin()->second;
            const aiVector3D s = scales.count(time) ? scales[time] : scales.begin()->second;
            if (!positions.count(time) && positions.size() > 1)
                continue;
            if (!scales.count(time) && scales.size() > 1)
                continue;
            const TimeValue tick = SecToTicks(time / ticksPerSecond);
            const Matrix3 ours = node->GetTMController()->GetLocalTM(tick);
            ExpectNear(ours, convert(Compose(p, q, s)), tolerance,
                       std::string(ch->mNodeName.C_Str()) + " at " + std::to_string(time));
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}
} // namespace

TEST(SceneImport, MissingFileFailsAndKeepsTheScene)
{
    Interface ip;
    ip.CreateObjectNode(nullptr, "kept");
    SceneImport::Report report;
    EXPECT_FALSE(SceneImport::Load(ip, "/nonexistent/folder/unit.fbx", report));
    EXPECT_EQ(report.error, "cannot open scene '/nonexistent/folder/unit.fbx': No such file or directory");
    EXPECT_NE(ip.GetINodeByName("kept"), nullptr);
    EXPECT_FALSE(SceneImport::Load(ip, "/tmp", report));
    EXPECT_EQ(report.error, "cannot open scene '/tmp': it is a folder");
    EXPECT_FALSE(SceneImport::Load(ip, nullptr, report));
}

TEST(SceneImport, PipeOrDeviceIsRefusedBeforeOpening)
{
    Interface ip;
    SceneImport::Report report;
    const test::TempFolder folder;
    const std::string fifo = folder.File("unit.fbx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(SceneImport::Load(ip, fifo.c_str(), report)); // returns: nothing waits on the pipe
    EXPECT_EQ(report.error, "cannot open scene '" + NameWithEscapes(fifo) + "': it is not a regular file");
    EXPECT_FALSE(SceneImport::Load(ip, "/dev/zero", report));
    EXPECT_EQ(report.error, "cannot open scene '/dev/zero': it is not a regular file");
}

TEST(SceneImport, UnreadableFileFailsWithTheReadersReason)
{
    Interface ip;
    ip.CreateObjectNode(nullptr, "kept");
    const test::TempFolder folder;
    const std::string path = folder.File("unit.fbx");
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += char((i * 7919) & 0xFF);
    folder.Write("unit.fbx", bytes);
    SceneImport::Report report;
    EXPECT_FALSE(SceneImport::Load(ip, path.c_str(), report));
    EXPECT_EQ(report.error.rfind("cannot read scene '" + NameWithEscapes(path) + "': ", 0), 0u)
        << report.error;
    EXPECT_GT(report.error.size(), path.size() + 24);
    EXPECT_NE(ip.GetINodeByName("kept"), nullptr);
}

TEST(SceneImport, TexturedGltfBox)
{
    LOAD_MODEL("glTF2/BoxTextured-glTF/BoxTextured.gltf");
    EXPECT_STREQ(ip.GetCurFilePath(), modelPath.c_str());

    // The file's root node is a file node here: it stays, with the box below it.
    ASSERT_EQ(ChildNames(ip.GetRootNode()), std::vector<std::string>{"nodes[0]"});
    ExpectSameTree(ip.GetRootNode()->GetChildNode(0), file.scene->mRootNode);
    INode* box = ip.GetINodeByName("nodes[1]");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("nodes[0]")), "dummy");
    EXPECT_EQ(SceneListing::NodeKind(box), "mesh");

    // Z-up: every node's world transform is the file's turned into the host's axes.
    for (const char* name : {"nodes[0]", "nodes[1]"})
        ExpectNear(ip.GetINodeByName(name)->GetNodeTM(0), YupToZup(WorldOf(file.Node(name))), 1e-5f, name);

    const aiMesh* am = file.scene->mMeshes[0];
    const Mesh& m = BaseMesh(box);
    EXPECT_EQ(m.numFaces, 12);
    EXPECT_EQ(m.numVerts, 8); // the file's 24 corners weld to the cube's 8 points
    ASSERT_GT(m.numTVerts, 0);
    ASSERT_EQ(m.getNumTVFaces(), 12);
    const Matrix3 objectTM = box->GetObjectTM(0);
    const Matrix3 fileWorld = YupToZup(WorldOf(file.Node("nodes[1]")));
    for (unsigned f = 0; f < am->mNumFaces; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const unsigned v = am->mFaces[f].mIndices[k];
            ExpectNear(m.verts[m.faces[f].v[k]] * objectTM, YupToZup(am->mVertices[v]) * fileWorld, 1e-5f);
            const UVVert uv = m.tVerts[m.tvFace[f].t[k]];
            EXPECT_EQ(uv, UVVert(am->mTextureCoords[0][v].x, am->mTextureCoords[0][v].y, 0.0f));
        }
    for (int f = 0; f < m.numFaces; ++f)
        EXPECT_EQ(m.faces[f].getMatID(), 0);
    ExpectSmoothingMatchesFileNormals(m, am, 0.9999f);

    Mtl* mtl = box->GetMtl();
    ASSERT_NE(mtl, nullptr);
    ASSERT_EQ(mtl->ClassID(), ClassIDs::StandardMaterial);
    EXPECT_STREQ(mtl->GetName(), "Texture");
    auto* std = static_cast<StdMat2*>(mtl);
    ASSERT_TRUE(std->MapEnabled(StdMapID::Diffuse));
    Texmap* map = std->GetSubTexmap(StdMapID::Diffuse);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->ClassID(), ClassIDs::BitmapTexture);
    auto* bitmap = static_cast<BitmapTex*>(map);
    EXPECT_EQ(std::string(bitmap->GetMapName()), kModels + "glTF2/BoxTextured-glTF/CesiumLogoFlat.png");
    EXPECT_EQ(bitmap->GetTheUVGen()->GetMapChannel(), 1);
    // The file's sampler mirrors in U (33648) and clamps in V (33071).
    EXPECT_EQ(bitmap->GetTheUVGen()->GetTextureTiling(), U_MIRROR);

    // Scene metadata becomes user-defined file properties.
    PROPSPEC propertySpec;
    propertySpec.lpwstr = u"SourceAsset_Generator";
    const int index = ip.FindProperty(PROPSET_USERDEFINED, &propertySpec);
    ASSERT_GE(index, 0);
    EXPECT_EQ(std::u16string(ip.GetPropertyVariant(PROPSET_USERDEFINED, index)->pwszVal), u"COLLADA2GLTF");
}

TEST(SceneImport, SkinnedGltfBindsWeightsAndDeformsWithItsBones)
{
    LOAD_MODEL("glTF2/simple_skin/simple_skin.gltf");
    ASSERT_EQ(ChildNames(ip.GetRootNode()), std::vector<std::string>{"nodes[0]"});
    ExpectSameTree(ip.GetRootNode()->GetChildNode(0), file.scene->mRootNode);
    INode* mesh = ip.GetINodeByName("nodes[0]");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("nodes[1]")), "bone");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("nodes[2]")), "bone");
    EXPECT_EQ(SceneListing::TriangleCount(mesh), int(file.scene->mMeshes[0]->mNumFaces));
    ExpectNormalisedWeights(mesh, 2);

    // The rotation keys of the animated joint, sampled at their ticks.
    const aiAnimation* anim = file.scene->mAnimations[0];
    ExpectKeysMatch(
        ip, anim, anim->mTicksPerSecond, [](const aiMatrix4x4& m) { return YupToZup(m); }, 1e-5f);
    EXPECT_EQ(ip.GetAnimRange(), Interval(0, SecToTicks(5.5)));

    // At a key the mesh follows its bones as the file binds them: each point is the weighted sum
    // of bone-at-time * offset * point, computed here from assimp's data.
    const aiNodeAnim* ch = anim->mChannels[0];
    const aiQuatKey& key = ch->mRotationKeys[3];
    const TimeValue tick = SecToTicks(key.mTime / anim->mTicksPerSecond);
    const aiMesh* am = file.scene->mMeshes[0];
    std::map<std::string, aiMatrix4x4> boneWorld;
    for (unsigned b = 0; b < am->mNumBones; ++b)
    {
        const aiNode* n = file.Node(am->mBones[b]->mName.C_Str());
        aiMatrix4x4 local = n->mTransformation;
        if (ch->mNodeName == n->mName)
            local = Compose(ch->mPositionKeys[0].mValue, aiQuaternion(key.mValue).Normalize(),
                            ch->mScalingKeys[0].mValue);
        boneWorld[n->mName.C_Str()] = WorldOf(n->mParent) * local;
    }
    const Mesh& base = BaseMesh(mesh);
    const ObjectState& os = mesh->EvalWorldState(tick);
    ASSERT_NE(os.obj, nullptr);
    const Mesh& posed = static_cast<TriObject*>(os.obj)->mesh;
    const Matrix3 objectTM = mesh->GetObjectTM(tick);
    for (unsigned v = 0; v < am->mNumVertices; ++v)
    {
        aiVector3D expected(0, 0, 0);
        for (unsigned b = 0; b < am->mNumBones; ++b)
            for (unsigned w = 0; w < am->mBones[b]->mNumWeights; ++w)
                if (am->mBones[b]->mWeights[w].mVertexId == v)
                    expected += (boneWorld[am->mBones[b]->mName.C_Str()] * am->mBones[b]->mOffsetMatrix *
                                 am->mVertices[v]) *
                                am->mBones[b]->mWeights[w].mWeight;
        // Find the host's welded point for this file vertex.
        const Point3 bound = YupToZup(am->mVertices[v]);
        int ours = -1;
        for (int i = 0; i < base.numVerts && ours < 0; ++i)
            if (base.verts[i] == bound)
                ours = i;
        ASSERT_GE(ours, 0);
        ExpectNear(posed.verts[ours] * objectTM, YupToZup(expected), 1e-4f, "point " + std::to_string(v));
    }
}

TEST(SceneImport, AnimatedSkinnedFbxCharacter)
{
    LOAD_MODEL("FBX/huesitos.fbx");
    // FBX's own root is folded into the axis change; its children are the scene's top nodes.
    ExpectSameTree(ip.GetRootNode(), file.scene->mRootNode);
    EXPECT_EQ(ip.GetFrameRate(), 25);
    EXPECT_EQ(ip.GetTicksPerFrame(), 192);

    INode* body = ip.GetINodeByName("Cylinder");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(SceneListing::NodeKind(body), "mesh");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("Armature")), "dummy");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("Bone.003")), "bone");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("Camera")), "camera");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("Lamp")), "light");
    const aiMesh* am = file.scene->mMeshes[0];
    EXPECT_EQ(BaseMesh(body).numFaces, int(am->mNumFaces));
    ExpectNormalisedWeights(body, int(am->mNumBones));
    ExpectSmoothingMatchesFileNormals(BaseMesh(body), am, 0.95f);
    // The file's quads came as pairs of triangles sharing their first corner; the edge between
    // the two lies inside the quad and is hidden on both.
    ASSERT_NE(am->mPrimitiveTypes & aiPrimitiveType_NGONEncodingFlag, 0u);
    int inner = 0;
    for (unsigned f = 1; f < am->mNumFaces; ++f)
        if (am->mFaces[f].mIndices[0] == am->mFaces[f - 1].mIndices[0])
            ++inner;
    int hidden = 0;
    const Mesh& bodyMesh = BaseMesh(body);
    for (int f = 0; f < bodyMesh.numFaces; ++f)
        for (int k = 0; k < 3; ++k)
            hidden += bodyMesh.faces[f].getEdgeVis(k) ? 0 : 1;
    EXPECT_GT(inner, 0);
    EXPECT_EQ(hidden, 2 * inner);

    // Nodes without keys stand where the file puts them; every key is sampled where it lies.
    for (const char* name : {"Cylinder", "Camera", "Lamp"})
        ExpectNear(ip.GetINodeByName(name)->GetNodeTM(0), YupToZup(WorldOf(file.Node(name))), 1e-3f, name);
    const aiAnimation* anim = file.scene->mAnimations[0];
    ExpectKeysMatch(
        ip, anim, anim->mTicksPerSecond, [](const aiMatrix4x4& m) { return YupToZup(m); }, 1e-3f);

    // FBX node properties become user properties.
    int inherit = -1;
    EXPECT_TRUE(ip.GetINodeByName("Bone")->GetUserPropInt("InheritType", inherit));
    int fileInherit = -2;
    ASSERT_TRUE(file.Node("Bone")->mMetaData->Get("InheritType", fileInherit));
    EXPECT_EQ(inherit, fileInherit);
    EXPECT_FALSE(ip.GetINodeByName("Bone")->UserPropExists("IsNull"));
}

TEST(SceneImport, ThreeDSSceneKeepsItsOwnZUp)
{
    LOAD_MODEL("3DS/RotatingCube.3DS");
    // assimp's root turns 3DS's Z-up into its Y-up; folded away, the file's transforms stand as
    // they are in the file.
    ExpectSameTree(ip.GetRootNode(), file.scene->mRootNode);
    INode* cube = ip.GetINodeByName("Box01");
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(BaseMesh(cube).numFaces, 12);
    EXPECT_EQ(BaseMesh(cube).numVerts, 8);
    const aiAnimation* anim = file.scene->mAnimations[0];
    ASSERT_EQ(anim->mTicksPerSecond, 0.0); // key times are frames at the host's 30 per second
    ExpectKeysMatch(
        ip, anim, 30.0, [](const aiMatrix4x4& m) { return Native(m); }, 1e-4f);
    EXPECT_EQ(ip.GetAnimRange(), Interval(0, 181 * 160));
}

TEST(SceneImport, SmdSceneStandsOnItsOwnZUp)
{
    // The file stores Z-up (the grail's foot at z 0.1, its rim at z 23.4), as the host does.
    LOAD_MODEL("SMD/holy_grailref.smd");
    INode* grail = ip.GetINodeByName("<SMD_root>");
    ASSERT_NE(grail, nullptr);
    const Mesh& mesh = BaseMesh(grail);
    const Matrix3 tm = grail->GetObjectTM(0);
    Point3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    for (int i = 0; i < mesh.numVerts; ++i)
    {
        const Point3 p = mesh.getVert(i) * tm;
        low = Point3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Point3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    EXPECT_NEAR(low.z, 0.109f, 1e-3f);
    EXPECT_NEAR(high.z, 23.414f, 1e-3f);
    EXPECT_NEAR(high.y - low.y, 16.49f, 1e-2f);
}

TEST(SceneImport, ThreeDSCameraIsACamera)
{
    LOAD_MODEL("3DS/TargetCameraAnim.3ds");
    INode* camera = ip.GetINodeByName("Camera01");
    ASSERT_NE(camera, nullptr);
    Object* obj = camera->EvalWorldState(0).obj;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->SuperClassID(), SuperClass::Camera);
    EXPECT_NEAR(static_cast<CameraObject*>(obj)->GetFOV(0), file.scene->mCameras[0]->mHorizontalFOV, 1e-6f);
    ExpectNear(ip.GetINodeByName("Box01")->GetNodeTM(0), Native(file.Node("Box01")->mTransformation), 1e-5f);
    EXPECT_EQ(camera->GetTMController()->NumKeys(), 4);
}

TEST(SceneImport, ThreeDSCameraWithATargetIsATargetCameraAtTheFilesDistance)
{
    LOAD_MODEL("3DS/TargetCameraAnim.3ds");
    // The file's camera chunk: eye (-65.8677, 16.1213, -2.42502), target (100.41, 28.2159, 0).
    const Point3 look(100.41004943847656f + 65.86770629882812f, 28.215896606445312f - 16.121307373046875f,
                      2.425018310546875f);
    INode* camera = ip.GetINodeByName("Camera01");
    INode* target = ip.GetINodeByName("Camera01.Target");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(target, nullptr);
    auto* object = static_cast<CameraObject*>(camera->EvalWorldState(0).obj);
    EXPECT_EQ(object->ClassID(), ClassIDs::TargetCamera);
    EXPECT_EQ(target->EvalWorldState(0).obj->ClassID(), ClassIDs::Target);
    EXPECT_EQ(camera->GetTarget(), target);
    EXPECT_NEAR(object->GetTDist(0), look.Length(), 1e-3f);
    object->UpdateTargDistance(0, camera);
    EXPECT_NEAR(object->GetTDist(0), look.Length(), 1e-3f);
    // The eye is the node; it looks along its -z axis straight at the target.
    const Matrix3 tm = camera->GetObjTMAfterWSM(0);
    const Point3 toTarget = target->GetNodeTM(0).GetTrans() - tm.GetTrans();
    const Point3 forward = -tm.GetRow(2);
    EXPECT_NEAR(toTarget.x, look.x, 1e-3f);
    EXPECT_NEAR(toTarget.y, look.y, 1e-3f);
    EXPECT_NEAR(toTarget.z, look.z, 1e-3f);
    EXPECT_NEAR(forward.x * look.x + forward.y * look.y + forward.z * look.z, look.Length(), 1e-2f);
}

TEST(SceneImport, CamerasOfOtherFilesStayFreeCameras)
{
    LOAD_MODEL("Collada/cameras.dae");
    for (const char* name : {"Camera", "Camera_002", "Camera_003"})
    {
        INode* camera = ip.GetINodeByName(name);
        ASSERT_NE(camera, nullptr) << name;
        EXPECT_EQ(camera->EvalWorldState(0).obj->ClassID(), ClassIDs::FreeCamera) << name;
        EXPECT_EQ(camera->GetTarget(), nullptr) << name;
    }
}

TEST(SceneImport, ColladaModelWithUnitsMaterialCameraAndLight)
{
    LOAD_MODEL("Collada/duck.dae");
    ExpectSameTree(ip.GetRootNode(), file.scene->mRootNode);
    INode* duck = ip.GetINodeByName("LOD3sp");
    ASSERT_NE(duck, nullptr);
    const aiMesh* am = file.scene->mMeshes[0];
    const Mesh& m = BaseMesh(duck);
    EXPECT_EQ(m.numFaces, int(am->mNumFaces));
    // The file's centimetres (its root's scale) carry over: world points match assimp's.
    const aiMatrix4x4 fileWorld = WorldOf(file.Node("LOD3sp"));
    const Matrix3 objectTM = duck->GetObjectTM(0);
    for (unsigned f = 0; f < am->mNumFaces; f += 97)
        for (int k = 0; k < 3; ++k)
            ExpectNear(m.verts[m.faces[f].v[k]] * objectTM,
                       YupToZup(fileWorld * am->mVertices[am->mFaces[f].mIndices[k]]), 1e-4f);
    // Some of the file's normals are not what any smoothing of its faces gives; they are few,
    // and the notes count exactly those corners.
    const int unlike = CornersUnlikeFileNormals(m, am, 0.95f);
    EXPECT_GT(unlike, 0);
    EXPECT_LT(unlike, m.numFaces * 3 / 100);
    const std::string unshown = "'LOD3spShape-lib': the file's normals at " + std::to_string(unlike) +
                                " corners cannot be shown by smoothing groups";
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(), unshown), report.notes.end());

    auto* mtl = static_cast<StdMat2*>(duck->GetMtl());
    ASSERT_NE(mtl, nullptr);
    EXPECT_STREQ(mtl->GetName(), "blinn3");
    auto* bitmap = static_cast<BitmapTex*>(mtl->GetSubTexmap(StdMapID::Diffuse));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(std::string(bitmap->GetMapName()), kModels + "Collada/duckCM.tga");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("camera1")), "camera");
    EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName("directionalLight1")), "light");
    // The camera looks where the file's camera looks: along its node's -z, turned into Z-up.
    INode* camera = ip.GetINodeByName("camera1");
    const aiCamera* fileCamera = file.scene->mCameras[0];
    const Point3 look = -VectorTransform(camera->GetObjectTM(0), Point3(0, 0, 1)).Normalize();
    const Point3 expected = YupToZup((WorldOf(file.Node("camera1")) * fileCamera->mLookAt) -
                                     (WorldOf(file.Node("camera1")) * aiVector3D(0, 0, 0)))
                                .Normalize();
    ExpectNear(look, expected, 1e-4f);
}

TEST(SceneImport, SpecularLevelWithoutStrengthFollowsTheSpecularColour)
{
    // A black specular colour shows no highlight: level 0. A coloured one shows at full level.
    for (const auto& [relative, node, level] :
         {std::tuple{"Collada/duck.dae", "LOD3sp", 0.0f}, std::tuple{"Collada/sphere.dae", "pSphere1", 1.0f}})
    {
        LOAD_MODEL(relative);
        float strength = -1.0f;
        ASSERT_NE(file.scene->mMaterials[file.scene->mMeshes[0]->mMaterialIndex]->Get(
                      AI_MATKEY_SHININESS_STRENGTH, strength),
                  AI_SUCCESS);
        INode* n = ip.GetINodeByName(node);
        ASSERT_NE(n, nullptr) << node;
        auto* mtl = static_cast<StdMat2*>(n->GetMtl());
        ASSERT_NE(mtl, nullptr) << node;
        EXPECT_EQ(mtl->GetSpecular(0) == Color(), level == 0.0f) << relative;
        EXPECT_EQ(mtl->GetShinStr(0), level) << relative;
    }
}

TEST(SceneImport, XFileKeepsItsRootNodeAndResolvesMapPaths)
{
    LOAD_MODEL("X/test.x");
    ASSERT_EQ(ChildNames(ip.GetRootNode()), std::vector<std::string>{"pCube1"});
    INode* cube = ip.GetINodeByName("pCube1");
    EXPECT_EQ(SceneListing::TriangleCount(cube), 12);
    auto* mtl = static_cast<StdMat2*>(cube->GetMtl());
    ASSERT_NE(mtl, nullptr);
    auto* bitmap = static_cast<BitmapTex*>(mtl->GetSubTexmap(StdMapID::Diffuse));
    ASSERT_NE(bitmap, nullptr);
    // ".\test.png" in the file: a backslash path relative to the scene's folder.
    EXPECT_EQ(std::string(bitmap->GetMapName()), kModels + "X/test.png");
}

TEST(SceneImport, SeveralMaterialsOnOneNodeMakeAMultiMaterial)
{
    // A box written by 3ds Max into Collada: one node, three meshes of three materials.
    LOAD_MODEL("Collada/kwxport_test_vcolors.dae");
    INode* box = ip.GetINodeByName("Box01-node");
    ASSERT_NE(box, nullptr);
    const aiNode* fileBox = file.Node("Box01-node");
    ASSERT_EQ(fileBox->mNumMeshes, 3u);
    Mtl* mtl = box->GetMtl();
    ASSERT_NE(mtl, nullptr);
    ASSERT_EQ(mtl->ClassID(), ClassIDs::MultiMaterial);
    ASSERT_EQ(mtl->NumSubMtls(), 3);
    const Mesh& m = BaseMesh(box);
    EXPECT_EQ(m.numVerts, 8); // welded across the three meshes
    int face = 0;
    for (unsigned i = 0; i < fileBox->mNumMeshes; ++i)
    {
        const aiMesh* am = file.scene->mMeshes[fileBox->mMeshes[i]];
        aiString name;
        file.scene->mMaterials[am->mMaterialIndex]->Get(AI_MATKEY_NAME, name);
        // Slot i holds the material of the node's mesh i; its faces carry that id.
        EXPECT_STREQ(mtl->GetSubMtl(int(i))->GetName(), name.C_Str());
        for (unsigned f = 0; f < am->mNumFaces; ++f, ++face)
            EXPECT_EQ(m.faces[face].getMatID(), i);
    }
    EXPECT_EQ(face, m.numFaces);
    auto* side = static_cast<StdMat2*>(mtl->GetSubMtl(2));
    auto* bitmap = static_cast<BitmapTex*>(side->GetSubTexmap(StdMapID::Diffuse));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(std::string(bitmap->GetMapName()), kModels + "X/updown.tga");
    // Vertex colours are not carried by the host, and it says so.
    EXPECT_NE(
        std::find(report.notes.begin(), report.notes.end(), "'Box01-mesh': vertex colours are not kept"),
        report.notes.end());
    // The file is Z-up in inches: the root that assimp adds to turn and scale it folds away, and
    // the box's own transform is its Z-up one, scaled.
    const Matrix3 local = box->GetTMController()->GetLocalTM(0);
    const aiMatrix4x4& native = fileBox->mTransformation;
    ExpectNear(local.GetTrans(), Point3(native.a4, native.b4, native.c4) * 0.0254f, 1e-5f);
    ExpectNear(local.GetRow(2), Point3(0, 0, 1), 1e-6f);
}

TEST(SceneImport, ASkeletonWithoutGeometryStaysBonesAndGetsNoMadeUpMesh)
{
    const std::string bvh = kModels + "BVH/01_01.bvh";
    ES_REQUIRE_SCENE_MODEL(bvh);
    Interface ip;
    SceneImport::Report report;
    ASSERT_TRUE(SceneImport::Load(ip, bvh.c_str(), report)) << report.error;
    ASSERT_EQ(ChildNames(ip.GetRootNode()), std::vector<std::string>{"Hips"});
    for (const char* name : {"Hips", "LHipJoint", "LeftUpLeg"})
        EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName(name)), "bone") << name;
    EXPECT_EQ(SceneListing::Print(ip).find("SkeletonMaterial"), std::string::npos);

    const std::string dae = kModels + "Collada/cameras.dae";
    ES_REQUIRE_SCENE_MODEL(dae);
    ASSERT_TRUE(SceneImport::Load(ip, dae.c_str(), report)) << report.error;
    for (const char* name : {"Camera", "Camera_002", "Camera_003"})
        EXPECT_EQ(SceneListing::NodeKind(ip.GetINodeByName(name)), "camera") << name;
    EXPECT_EQ(SceneListing::Print(ip).find("mesh"), std::string::npos);
}

TEST(SceneImport, MapFilesAreFoundWithoutRegardToLetterCase)
{
    const test::TempFolder temp;
    const std::string& folder = temp.Path();
    std::filesystem::create_directories(folder + "/Maps");
    temp.Write("Maps/test.png", "png");
    temp.Write("box.mtl", "newmtl skin\nmap_Kd MAPS/TEST.PNG\n");
    temp.Write("box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                          "usemtl skin\nf 1/1 2/2 3/3\n");
    Interface ip;
    SceneImport::Report report;
    const bool loaded = SceneImport::Load(ip, (folder + "/box.obj").c_str(), report);
    std::string mapName;
    if (loaded)
        for (int i = 0; i < ip.GetRootNode()->NumberOfChildren(); ++i)
            if (Mtl* mtl = ip.GetRootNode()->GetChildNode(i)->GetMtl())
                if (Texmap* map = static_cast<StdMat2*>(mtl)->GetSubTexmap(StdMapID::Diffuse))
                    mapName = static_cast<BitmapTex*>(map)->GetMapName();
    ASSERT_TRUE(loaded) << report.error;
    EXPECT_EQ(mapName, folder + "/Maps/test.png");
}

// A map named as the artist's machine wrote it is looked for at the path as written, then by its
// file name beside the scene; where neither holds it, the note names both places.
TEST(SceneImport, MapsNamedByAnotherMachinesPathAreFoundBesideTheScene)
{
    test::TempFolder folder;
    std::filesystem::create_directories(folder.File("maps"));
    folder.Write("brick.tga", "tga");
    folder.Write("maps/stone.tga", "tga");
    struct Case
    {
        std::string map;      // as the material library names it
        std::string expected; // the map name the host gives the bitmap
        std::string note;     // the note about the map, empty for none
    };
    const Case cases[] = {
        {"C:\\art\\units\\Brick Maps\\brick.tga", folder.File("brick.tga"), ""},
        {"D:\\ART\\BRICK.TGA", folder.File("brick.tga"), ""},
        {"textures\\brick.tga", folder.File("brick.tga"), ""},
        {"maps\\stone.tga", folder.File("maps/stone.tga"), ""},
        {"C:\\art\\units\\wall.tga", "C:/art/units/wall.tga",
         "material 'skin': its diffuse map 'C:\\art\\units\\wall.tga' is neither at '/art/units/wall.tga' "
         "nor at '" +
             folder.File("wall.tga") + "'"},
        {"wall.tga", folder.File("wall.tga"),
         "material 'skin': its diffuse map '" + folder.File("wall.tga") + "' is not on disk"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.map);
        folder.Write("box.mtl", "newmtl skin\nmap_Kd " + c.map + "\n");
        folder.Write("box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                "usemtl skin\nf 1/1 2/2 3/3\n");
        Interface ip;
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(ip, folder.File("box.obj").c_str(), report)) << report.error;
        std::string mapName;
        for (int i = 0; i < ip.GetRootNode()->NumberOfChildren(); ++i)
            if (Mtl* mtl = ip.GetRootNode()->GetChildNode(i)->GetMtl())
                if (Texmap* map = static_cast<StdMat2*>(mtl)->GetSubTexmap(StdMapID::Diffuse))
                    mapName = static_cast<BitmapTex*>(map)->GetMapName();
        EXPECT_EQ(mapName, c.expected);
        std::vector<std::string> mapNotes;
        for (const std::string& note : report.notes)
            if (note.find("diffuse map") != std::string::npos)
                mapNotes.push_back(note);
        // A note shows its names as every name is shown.
        EXPECT_EQ(mapNotes, c.note.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{NameWithEscapes(c.note)});
    }
}

// A picture the scene file holds under a file name (an MDL's "Material.bmp") is said to be inside
// the scene, as one named "*0" is, not missing from the disk.
TEST(SceneImport, PicturesInsideTheSceneUnderAFileNameAreSaidToBeThere)
{
    const struct
    {
        std::string scene;
        std::vector<std::string> notes;
    } cases[] = {
        {test::kSceneModels + "MDL/MDL (HL1)/alpha_test.mdl",
         {"material 'Material #1': its diffuse map 'Material.bmp' is an image inside the scene file, which a "
          "bitmap cannot show"}},
        {test::kSceneModels + "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
         {"material 'Texture': its diffuse map is an image inside the scene file, which a bitmap cannot show",
          "material 'Texture': its base colour map is an image inside the scene file, which a bitmap cannot "
          "show"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scene);
        ES_REQUIRE_SCENE_MODEL(c.scene);
        Interface ip;
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(ip, c.scene.c_str(), report)) << report.error;
        std::vector<std::string> mapNotes;
        for (const std::string& note : report.notes)
            if (note.find(" map") != std::string::npos)
                mapNotes.push_back(note);
        EXPECT_EQ(mapNotes, c.notes);
    }
}

// A file of another format under a known extension, or under one no reader takes, is read by the
// reader its extension or its content chose: the failure, or the scene that holds nothing, names
// that reader.
TEST(SceneImport, AFileReadByAnotherFormatsReaderNamesThatReader)
{
    test::TempFolder folder;
    const std::string byContent =
        "no reader takes the extension '.m3d'; the Wavefront Object Importer took the file by its content";
    const struct
    {
        std::string source;
        const char* name;
        std::string error; // empty: the file reads
        std::string note;  // the note that names the reader
    } cases[] = {
        {test::kSceneModels + "M3D/WusonBlitz1.m3d", "wuson.m3d",
         "cannot read scene '" + folder.File("wuson.m3d") + "': " + byContent +
             " and says: OBJ: Invalid face index.",
         ""},
        {test::kSceneModels + "M3D/cube_normals.m3d", "cube.m3d", "", byContent + " and found nothing in it"},
        {test::kSceneModels + "X/test_cube_text.x", "cube.obj", "",
         "the Wavefront Object Importer found nothing in the file: it may not be a .obj file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ES_REQUIRE_SCENE_MODEL(c.source);
        std::filesystem::copy_file(c.source, folder.File(c.name));
        Interface ip;
        SceneImport::Report report;
        EXPECT_EQ(SceneImport::Load(ip, folder.File(c.name).c_str(), report), c.error.empty());
        EXPECT_EQ(report.error, NameWithEscapes(c.error));
        EXPECT_EQ(report.notes, c.note.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{NameWithEscapes(c.note)});
    }
}

// The OBJ reader goes on without a material library it cannot find; the note names it.
TEST(SceneImport, AMissingMaterialLibraryIsNotedByName)
{
    test::TempFolder folder;
    const std::string scene = folder.File("wall.obj");
    struct Case
    {
        const char* library; // the name the scene gives, empty for a library that is there
        bool fallback;       // a library named after the scene lies beside it
        std::string note;    // empty: no note about a library
    };
    const Case cases[] = {
        {"", false, ""},
        {"lost.mtl", false,
         "the material library 'lost.mtl' is not in the scene's folder; the materials it holds are left out"},
        {"lost.mtl", true,
         "the material library 'lost.mtl' is not in the scene's folder; '" + folder.File("wall.mtl") +
             "' is read in its place"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.library) + (c.fallback ? " with fallback" : ""));
        std::filesystem::remove(folder.File("wall.mtl"));
        std::filesystem::remove(folder.File("bricks.mtl"));
        folder.Write(*c.library ? "stones.mtl" : "bricks.mtl", "newmtl brick\nKd 1 0 0\n");
        if (c.fallback)
            folder.Write("wall.mtl", "newmtl brick\nKd 1 0 0\n");
        folder.Write("wall.obj", std::string("mtllib ") + (*c.library ? c.library : "bricks.mtl") +
                                     "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl brick\nf 1 2 3\n");
        Interface ip;
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(ip, scene.c_str(), report)) << report.error;
        std::vector<std::string> libraryNotes;
        for (const std::string& note : report.notes)
            if (note.find("material library") != std::string::npos)
                libraryNotes.push_back(note);
        EXPECT_EQ(libraryNotes, c.note.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{NameWithEscapes(c.note)});
    }
}

// The reader is chosen by the name's extension: a scene renamed to another format's extension is
// said not to read as that format, before the reader's own words.
TEST(SceneImport, ASceneUnderAnotherFormatsExtensionIsSaidNotToReadAsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"glTF2/simple_skin/simple_skin.gltf", ".fbx"},
        {"FBX/huesitos.fbx", ".dae"},
        {"OBJ/box.obj", ".3ds"},
        {"Collada/duck.dae", ".x"},
        {"glTF2/simple_skin/simple_skin.gltf", ".blend"},
    };
    test::TempFolder folder;
    for (const auto& [relative, extension] : cases)
    {
        SCOPED_TRACE(std::string(relative) + " as " + extension);
        const std::string source = kModels + relative;
        ES_REQUIRE_SCENE_MODEL(source);
        const std::string renamed = folder.File(std::string("unit") + extension);
        std::filesystem::copy_file(source, renamed, std::filesystem::copy_options::overwrite_existing);
        Interface ip;
        SceneImport::Report report;
        EXPECT_FALSE(SceneImport::Load(ip, renamed.c_str(), report));
        const std::string said = "cannot read scene '" + NameWithEscapes(renamed) +
                                 "': it does not read as a " + extension + " file (";
        EXPECT_EQ(report.error.rfind(said, 0), 0u) << report.error;
        EXPECT_GT(report.error.size(), said.size() + 2) << report.error;
        EXPECT_EQ(report.error.back(), ')') << report.error;
    }
}

TEST(SceneImport, AFileWithoutNormalsIsAutoSmoothed)
{
    // box.obj has no normals: each side's two triangles are smooth together, and the sides meet
    // at hard edges, as a cube that welds to 24 vertices.
    LOAD_MODEL("OBJ/box.obj");
    const Mesh& m = BaseMesh(ip.GetINodeByName("1"));
    ASSERT_EQ(m.numFaces, 12);
    std::vector<Point3> planes;
    for (int f = 0; f < m.numFaces; ++f)
    {
        const Point3 a = m.verts[m.faces[f].v[0]], b = m.verts[m.faces[f].v[1]], c = m.verts[m.faces[f].v[2]];
        planes.push_back(((b - a) ^ (c - a)).Normalize());
    }
    for (int f = 0; f < m.numFaces; ++f)
        for (int g = f + 1; g < m.numFaces; ++g)
        {
            bool touch = false;
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    touch = touch || m.faces[f].v[i] == m.faces[g].v[k];
            // Sides that do not touch may reuse a group.
            if (!touch)
                continue;
            const bool sameSide = (planes[size_t(f)] % planes[size_t(g)]) > 0.999f;
            EXPECT_EQ((m.faces[f].smGroup & m.faces[g].smGroup) != 0, sameSide) << f << " " << g;
        }
}

// A scene the reader cannot open for want of a free descriptor names that cause, not the format.
TEST(SceneImport, AFileThatCannotBeOpenedForWantOfADescriptorSaysSo)
{
    test::TempFolder folder;
    folder.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string path = folder.File("tri.obj");
    // The reader's checks of virtual calls, made here first (see RunWithoutFreeDescriptor).
    {
        Interface ip;
        SceneImport::Report report;
        ASSERT_TRUE(SceneImport::Load(ip, path.c_str(), report)) << report.error;
        EXPECT_FALSE(SceneImport::Load(ip, folder.File("missing.obj").c_str(), report));
        folder.Write("empty.obj", "");
        EXPECT_FALSE(SceneImport::Load(ip, folder.File("empty.obj").c_str(), report));
    }
    const std::string said = test::RunWithoutFreeDescriptor(
        [&]
        {
            Interface ip;
            SceneImport::Report report;
            return SceneImport::Load(ip, path.c_str(), report) ? std::string("loaded") : report.error;
        });
    EXPECT_EQ(said, "cannot open scene '" + NameWithEscapes(path) + "': Too many open files");
}
