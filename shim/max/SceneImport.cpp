#include "max/SceneImportLoader.h"

#include "core/NameShown.h"
#include "core/PathLimit.h"

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace SceneLoad
{
void Loader::Note(const std::string& text)
{
    if (m_noted.insert(text).second)
        m_report.notes.push_back(text);
}

// The entry of a metadata key, or null.
const aiMetadataEntry* FindMeta(const aiMetadata* meta, const char* key)
{
    if (!meta)
        return nullptr;
    for (unsigned i = 0; i < meta->mNumProperties; ++i)
        if (std::strcmp(meta->mKeys[i].C_Str(), key) == 0)
            return meta->mValues[i].mData ? &meta->mValues[i] : nullptr;
    return nullptr;
}

bool Loader::MetaInt(const aiMetadata* meta, const char* key, int& value) const
{
    const aiMetadataEntry* e = FindMeta(meta, key);
    if (e && e->mType == AI_INT32)
        value = *static_cast<const int32_t*>(e->mData);
    else if (e && e->mType == AI_BOOL)
        value = *static_cast<const bool*>(e->mData) ? 1 : 0;
    else
        return false;
    return true;
}

bool Loader::MetaReal(const aiMetadata* meta, const char* key, double& value) const
{
    const aiMetadataEntry* e = FindMeta(meta, key);
    if (!e)
        return false;
    switch (e->mType)
    {
    case AI_INT32:
        value = *static_cast<const int32_t*>(e->mData);
        return true;
    case AI_UINT64:
        value = double(static_cast<int64_t>(*static_cast<const uint64_t*>(e->mData)));
        return true;
    case AI_FLOAT:
        value = *static_cast<const float*>(e->mData);
        return true;
    case AI_DOUBLE:
        value = *static_cast<const double*>(e->mData);
        return true;
    default:
        return false;
    }
}

// The turn from the file's axes into the host's Z-up axes, with a root node that only converts
// axes or units folded into it. Every node-local frame is carried over through that turn K:
// local transforms become K L K^-1, points K p.
void Loader::SetUpAxes()
{
    // The file's right and up axes: FBX names them; SMD stores Z-up, and assimp keeps the file's
    // axes; every other format comes from assimp Y-up.
    std::array<double, 3> right{1, 0, 0}, up{0, 1, 0};
    int upAxis = 0, upSign = 0, coordAxis = 0, coordSign = 0;
    if (m_extension == ".smd" || m_extension == ".vta")
        up = {0, 0, 1};
    else if (MetaInt(SceneMeta(), "UpAxis", upAxis) && MetaInt(SceneMeta(), "UpAxisSign", upSign) &&
             MetaInt(SceneMeta(), "CoordAxis", coordAxis) &&
             MetaInt(SceneMeta(), "CoordAxisSign", coordSign) && upAxis >= 0 && upAxis < 3 &&
             coordAxis >= 0 && coordAxis < 3 && upAxis != coordAxis)
    {
        right = {0, 0, 0};
        up = {0, 0, 0};
        right[size_t(coordAxis)] = coordSign < 0 ? -1.0 : 1.0;
        up[size_t(upAxis)] = upSign < 0 ? -1.0 : 1.0;
    }
    const std::array<double, 3> forward = Cross(up, right);
    Mat4d basis = Mat4d::Identity();
    for (int j = 0; j < 3; ++j)
    {
        basis.m[0][j] = right[size_t(j)];
        basis.m[1][j] = forward[size_t(j)];
        basis.m[2][j] = up[size_t(j)];
    }

    // assimp gives 3DS, FBX and Collada scenes a root of its own; glTF and X files have a file
    // node at the root unless assimp had to join several.
    const aiNode* root = m_scene->mRootNode;
    const std::string rootName = root->mName.C_Str();
    const bool fileRoot = m_extension == ".gltf" || m_extension == ".glb" || m_extension == ".x";
    // A root that the animation moves is a node of the file (a skeleton's root bone), never folded.
    bool animatedRoot = false;
    for (unsigned a = 0; a < m_scene->mNumAnimations && !animatedRoot; ++a)
        for (unsigned c = 0; c < m_scene->mAnimations[a]->mNumChannels && !animatedRoot; ++c)
            animatedRoot = m_scene->mAnimations[a]->mChannels[c]->mNodeName == root->mName;
    const bool folded = root->mNumMeshes == 0 && !animatedRoot &&
                        (!fileRoot || rootName == "ROOT" || rootName == "$dummy_root" || rootName.empty());
    m_K = basis;
    if (folded)
    {
        m_foldedRoot = root;
        // The root's turn and scale carry every local frame over; its move places the top nodes.
        m_K = basis * FromAi(root->mTransformation);
        for (int i = 0; i < 3; ++i)
        {
            m_topOffset.m[i][3] = m_K.m[i][3];
            m_K.m[i][3] = 0.0;
        }
        if (root->mMetaData && root->mMetaData->mNumProperties > 0)
            Note("the metadata of the file's root node '" + rootName + "' is not shown");
    }
    m_Kinv = AffineInverse(m_K);
    m_normalK = Mat4d::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_normalK.m[i][j] = m_Kinv.m[j][i];
    const double det = m_K.Det3();
    m_mirror = det < 0.0;
    const double scale = std::cbrt(std::fabs(det));
    bool orthogonal = scale > 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_turn[i][j] = scale > 0.0 ? m_K.m[i][j] / scale : 0.0;
    for (int i = 0; i < 3 && orthogonal; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double d = 0.0;
            for (int k = 0; k < 3; ++k)
                d += m_turn[k][i] * m_turn[k][j];
            if (std::fabs(d - (i == j ? 1.0 : 0.0)) > 1e-4)
                orthogonal = false;
        }
    if (!orthogonal)
        Note("the file's root transform is not a turn with uniform scale; animated scale is approximated");
}

void Loader::SetUpTime()
{
    // FBX time modes and their frame rates (0 where the mode names none).
    static const double kModeRates[] = {0,  120, 100,  60,     50, 48, 30, 30,    29.97, 29.97,
                                        25, 24,  1000, 23.976, 0,  96, 72, 59.94, 119.88};
    double fps = 0.0;
    int mode = -1;
    if (MetaInt(SceneMeta(), "FrameRate", mode) && mode >= 0 && mode < int(std::size(kModeRates)))
        fps = kModeRates[mode];
    double custom = 0.0;
    if (fps == 0.0 && MetaReal(SceneMeta(), "CustomFrameRate", custom) && custom > 0.0)
        fps = custom;
    if (!(fps > 0.0))
        return;
    const int rounded = std::max(1, int(std::lround(fps)));
    m_host.SetFrameRate(rounded);
    if (double(rounded) != fps || TIME_TICKSPERSEC % rounded != 0)
    {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the frame rate of %g frames per second is shown as %d (%d ticks per frame)", fps,
                      m_host.GetFrameRate(), m_host.GetTicksPerFrame());
        Note(text);
    }
}

void Loader::CollectNames()
{
    for (unsigned i = 0; i < m_scene->mNumMeshes; ++i)
    {
        const aiMesh* mesh = m_scene->mMeshes[i];
        for (unsigned b = 0; b < mesh->mNumBones; ++b)
            m_boneNames.insert(mesh->mBones[b]->mName.C_Str());
    }
    // A file that is only a skeleton (motion capture): the nodes its animation moves are its bones.
    if (m_scene->mNumMeshes == 0 && m_scene->mNumAnimations > 0)
        for (unsigned c = 0; c < m_scene->mAnimations[0]->mNumChannels; ++c)
            m_boneNames.insert(m_scene->mAnimations[0]->mChannels[c]->mNodeName.C_Str());
    for (unsigned i = 0; i < m_scene->mNumCameras; ++i)
        m_cameras.emplace(m_scene->mCameras[i]->mName.C_Str(), m_scene->mCameras[i]);
    for (unsigned i = 0; i < m_scene->mNumLights; ++i)
        m_lights.emplace(m_scene->mLights[i]->mName.C_Str(), m_scene->mLights[i]);
}

Object* Loader::ObjectFor(const aiNode* n, const std::string& name, bool& isBone,
                          std::vector<unsigned>& triangleMeshes)
{
    isBone = m_boneNames.count(n->mName.C_Str()) > 0;
    for (unsigned i = 0; i < n->mNumMeshes; ++i)
    {
        const unsigned mi = n->mMeshes[i];
        if (mi >= m_scene->mNumMeshes)
            continue;
        const aiMesh* mesh = m_scene->mMeshes[mi];
        if (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
            triangleMeshes.push_back(mi);
        if (mesh->mPrimitiveTypes & (aiPrimitiveType_POINT | aiPrimitiveType_LINE))
            Note("'" + name + "': points and lines cannot be shown by a mesh and are left out");
    }
    if (!triangleMeshes.empty())
        return MeshFor(triangleMeshes, name)->tri;
    if (auto it = m_cameras.find(n->mName.C_Str()); it != m_cameras.end())
        return m_host.Create<CameraObject>(m_cameraTargets.count(it->first) ? ClassIDs::TargetCamera
                                                                            : ClassIDs::FreeCamera);
    if (auto it = m_lights.find(n->mName.C_Str()); it != m_lights.end())
    {
        switch (it->second->mType)
        {
        case aiLightSource_POINT:
            return m_host.Create<LightObject>(ClassIDs::OmniLight);
        case aiLightSource_SPOT:
            return m_host.Create<LightObject>(ClassIDs::FreeSpotLight);
        case aiLightSource_DIRECTIONAL:
            return m_host.Create<LightObject>(ClassIDs::DirectionalLight);
        default:
            Note("'" + name + "': an ambient or area light is not shown");
            break;
        }
    }
    int isNull = 1;
    const bool fbxLimb = MetaInt(n->mMetaData, "IsNull", isNull) && isNull == 0;
    if (isBone || fbxLimb)
    {
        isBone = true;
        return m_host.Create<HelperObject>(ClassIDs::Bone, "Bone");
    }
    if (n->mNumChildren == 0)
        return m_host.Create<HelperObject>(ClassIDs::PointHelper, "Point");
    return m_host.Create<HelperObject>(ClassIDs::Dummy, "Dummy");
}

// Cameras and lights look along their object's -z with y up; the object offset turns the file's
// look and up directions into that frame.
void Loader::PlaceCameraOrLight(INode* node, const aiVector3D& position, const aiVector3D& look,
                                const aiVector3D& up)
{
    const std::array<double, 3> z = Normalised(m_K.Vector(FromAi(look)));
    const std::array<double, 3> upTurned = Normalised(m_K.Vector(FromAi(up)));
    node->SetObjOffsetPos(ToPoint3(m_K.Vector(FromAi(position))));
    if (Dot(z, z) == 0.0)
        return;
    const std::array<double, 3> back{-z[0], -z[1], -z[2]};
    std::array<double, 3> y = Normalised(Cross(Cross(back, upTurned), back));
    if (Dot(y, y) == 0.0)
        return;
    const std::array<double, 3> x = Cross(y, back);
    const Matrix3 frame(ToPoint3(x), ToPoint3(y), ToPoint3(back), Point3());
    node->SetObjOffsetRot(Quat(frame));
}

void Loader::ReadCameraTargets()
{
    std::ifstream in(m_path, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ThreeDSCamera> cameras;
    if (!ReadThreeDSCameras(bytes.data(), bytes.size(), cameras))
    {
        Note("the file's camera targets cannot be read; its cameras are shown as free cameras");
        return;
    }
    for (ThreeDSCamera& camera : cameras)
        if (m_cameras.count(camera.name) != 0)
            m_cameraTargets.emplace(camera.name, std::move(camera));
}

// A target camera sits at its node and looks at a target node of its own, "<name>.Target" at the
// top of the scene, placed where the file puts the target relative to the eye.
void Loader::AddCameraTarget(INode* node, CameraObject* camera, const ThreeDSCamera& file)
{
    const std::array<double, 3> look = m_K.Vector({double(file.target[0]) - double(file.position[0]),
                                                   double(file.target[1]) - double(file.position[1]),
                                                   double(file.target[2]) - double(file.position[2])});
    const double distance = std::sqrt(Dot(look, look));
    if (!(distance > 0.0) || !std::isfinite(distance))
    {
        Note("'" + std::string(node->GetName()) +
             "': the camera's target is its eye; it is shown as a free camera");
        return;
    }
    Matrix3 place;
    place.IdentityMatrix();
    place.SetTrans(node->GetNodeTM(0).GetTrans() + ToPoint3(look));
    INode* target = m_host.CreateObjectNode(m_host.Create<HelperObject>(ClassIDs::Target, "Target"),
                                            (std::string(node->GetName()) + ".Target").c_str());
    target->SetNodeTM(0, place);
    node->SetTarget(target);
    camera->SetTDist(0, float(distance));
}

void Loader::SetUserProps(INode* node, const aiNode* n)
{
    const aiMetadata* meta = n->mMetaData;
    if (!meta)
        return;
    std::string buffer;
    for (unsigned i = 0; i < meta->mNumProperties; ++i)
    {
        const std::string key = meta->mKeys[i].C_Str();
        const aiMetadataEntry& e = meta->mValues[i];
        if (!e.mData || key == "IsNull")
            continue;
        if (key == "UserProperties" && e.mType == AI_AISTRING)
        {
            // The property text 3ds Max itself wrote into the file.
            std::string text = static_cast<const aiString*>(e.mData)->C_Str();
            std::string lines;
            for (size_t p = 0; p < text.size(); ++p)
                if (text[p] == '\n' && (p == 0 || text[p - 1] != '\r'))
                    lines += "\r\n";
                else
                    lines += text[p];
            if (!lines.empty() && lines.back() != '\n')
                lines += "\r\n";
            buffer += lines;
            continue;
        }
        if (key.empty() || key.find_first_of("=\r\n") != std::string::npos)
        {
            Note("'" + std::string(node->GetName()) + "': metadata '" + key +
                 "' has no name a user property can hold");
            continue;
        }
        char text[128];
        std::string value;
        switch (e.mType)
        {
        case AI_BOOL:
            value = *static_cast<const bool*>(e.mData) ? "true" : "false";
            break;
        case AI_INT32:
            value = std::to_string(*static_cast<const int32_t*>(e.mData));
            break;
        case AI_UINT64:
            value = std::to_string(*static_cast<const uint64_t*>(e.mData));
            break;
        case AI_FLOAT:
            std::snprintf(text, sizeof text, "%.9g", double(*static_cast<const float*>(e.mData)));
            value = text;
            break;
        case AI_DOUBLE:
            std::snprintf(text, sizeof text, "%.17g", *static_cast<const double*>(e.mData));
            value = text;
            break;
        case AI_AISTRING:
            value = static_cast<const aiString*>(e.mData)->C_Str();
            std::replace(value.begin(), value.end(), '\r', ' ');
            std::replace(value.begin(), value.end(), '\n', ' ');
            break;
        case AI_AIVECTOR3D:
        {
            const auto* v = static_cast<const aiVector3D*>(e.mData);
            std::snprintf(text, sizeof text, "[%.9g,%.9g,%.9g]", double(v->x), double(v->y), double(v->z));
            value = text;
            break;
        }
        default:
            Note("'" + std::string(node->GetName()) + "': metadata '" + key +
                 "' is not a value a user property can hold");
            continue;
        }
        buffer += key + " = " + value + "\r\n";
    }
    node->SetUserPropBuffer(buffer.c_str());
}

// The file's hierarchy is walked with a stack of its own, depth first with children in file order,
// so that a deep chain of nodes cannot overflow the thread's stack.
void Loader::BuildTree(const aiNode* top, INode* parent, const Mat4d& parentWorld)
{
    struct Pending
    {
        const aiNode* n;
        INode* parent;
        Mat4d parentWorld;
    };
    std::vector<Pending> pending{{top, parent, parentWorld}};
    while (!pending.empty())
    {
        const Pending next = pending.back();
        pending.pop_back();
        Mat4d world;
        INode* node = BuildNode(next.n, next.parent, next.parentWorld, world);
        for (unsigned i = next.n->mNumChildren; i-- > 0;)
            pending.push_back({next.n->mChildren[i], node, world});
    }
}

INode* Loader::BuildNode(const aiNode* n, INode* parent, const Mat4d& parentWorld, Mat4d& world)
{
    std::string name = n->mName.C_Str();
    if (name.empty())
    {
        char text[32];
        std::snprintf(text, sizeof text, "Object%02d", ++m_unnamed);
        name = text;
    }
    bool isBone = false;
    std::vector<unsigned> triangleMeshes;
    Object* obj = ObjectFor(n, name, isBone, triangleMeshes);
    INode* node = m_host.CreateObjectNode(obj, name.c_str());
    if (!parent->IsRootNode())
        parent->AttachChild(node, 0);
    Mat4d local = m_K * FromAi(n->mTransformation) * m_Kinv;
    if (parent->IsRootNode())
        local = m_topOffset * local;
    world = parentWorld * local;
    node->GetTMController()->SetLocalTM(ToMax(local));
    node->SetBoneNodeOnOff(isBone ? TRUE : FALSE);
    m_nodeByName.emplace(n->mName.C_Str(), node);

    if (!triangleMeshes.empty())
    {
        MeshBuild* build = MeshFor(triangleMeshes);
        node->SetMtl(MaterialFor(build->materials));
        if (!build->boneNames.empty())
            m_skins.push_back({node, build, world});
    }
    else if (auto c = m_cameras.find(n->mName.C_Str());
             c != m_cameras.end() && obj->SuperClassID() == SuperClass::Camera)
    {
        const aiCamera* cam = c->second;
        auto* camera = static_cast<CameraObject*>(obj);
        // assimp's readers give the full horizontal angle. A file that names no target distance
        // leaves the camera the host's default.
        camera->SetFOV(0, cam->mHorizontalFOV);
        camera->SetManualClip(1);
        camera->SetClipDist(0, CAM_HITHER_CLIP, cam->mClipPlaneNear);
        camera->SetClipDist(0, CAM_YON_CLIP, cam->mClipPlaneFar);
        if (auto t = m_cameraTargets.find(c->first); t != m_cameraTargets.end())
            AddCameraTarget(node, camera, t->second);
        else
            PlaceCameraOrLight(node, cam->mPosition, cam->mLookAt, cam->mUp);
    }
    else if (auto l = m_lights.find(n->mName.C_Str());
             l != m_lights.end() && obj->SuperClassID() == SuperClass::Light)
    {
        const aiLight* light = l->second;
        static_cast<LightObject*>(obj)->SetRGBColor(
            0, Color(light->mColorDiffuse.r, light->mColorDiffuse.g, light->mColorDiffuse.b));
        PlaceCameraOrLight(node, light->mPosition, light->mDirection, light->mUp);
    }
    SetUserProps(node, n);
    return node;
}

void Loader::SetFileProperties()
{
    static const char* const kConsumed[] = {"UpAxis",          "UpAxisSign",
                                            "FrontAxis",       "FrontAxisSign",
                                            "CoordAxis",       "CoordAxisSign",
                                            "OriginalUpAxis",  "OriginalUpAxisSign",
                                            "UnitScaleFactor", "OriginalUnitScaleFactor",
                                            "FrameRate",       "CustomFrameRate",
                                            "TimeSpanStart",   "TimeSpanStop"};
    const aiMetadata* meta = SceneMeta();
    if (!meta)
        return;
    for (unsigned i = 0; i < meta->mNumProperties; ++i)
    {
        const char* key = meta->mKeys[i].C_Str();
        const aiMetadataEntry& e = meta->mValues[i];
        if (!e.mData || !*key ||
            std::any_of(std::begin(kConsumed), std::end(kConsumed),
                        [&](const char* c) { return std::strcmp(c, key) == 0; }))
            continue;
        switch (e.mType)
        {
        case AI_BOOL:
            m_host.AddUserPropertyBool(key, *static_cast<const bool*>(e.mData));
            break;
        case AI_INT32:
            m_host.AddUserProperty(key, int(*static_cast<const int32_t*>(e.mData)));
            break;
        case AI_UINT64:
            m_host.AddUserProperty(key, std::to_string(*static_cast<const uint64_t*>(e.mData)).c_str());
            break;
        case AI_FLOAT:
            m_host.AddUserProperty(key, double(*static_cast<const float*>(e.mData)));
            break;
        case AI_DOUBLE:
            m_host.AddUserProperty(key, *static_cast<const double*>(e.mData));
            break;
        case AI_AISTRING:
            m_host.AddUserProperty(key, static_cast<const aiString*>(e.mData)->C_Str());
            break;
        case AI_AIVECTOR3D:
        {
            const auto* v = static_cast<const aiVector3D*>(e.mData);
            char text[128];
            std::snprintf(text, sizeof text, "[%.9g,%.9g,%.9g]", double(v->x), double(v->y), double(v->z));
            m_host.AddUserProperty(key, text);
            break;
        }
        default:
            Note(std::string("the scene's metadata '") + key + "' is not a value a file property can hold");
            break;
        }
    }
}

void Loader::Run()
{
    m_host.ResetScene();
    m_host.SetCurFilePath(m_path.c_str());
    SetUpAxes();
    SetUpTime();
    CollectNames();
    if (m_extension == ".3ds")
        ReadCameraTargets();
    const aiNode* root = m_scene->mRootNode;
    if (m_foldedRoot)
    {
        for (unsigned i = 0; i < root->mNumChildren; ++i)
            BuildTree(root->mChildren[i], m_host.GetRootNode(), Mat4d::Identity());
    }
    else
        BuildTree(root, m_host.GetRootNode(), Mat4d::Identity());
    BuildSkins();
    BuildAnimation();
    SetFileProperties();
}
} // namespace SceneLoad

using SceneLoad::Loader;

namespace
{
bool Read(Interface& host, const std::string& file, SceneImport::Report& report, bool keepReaderScene);
} // namespace

void SceneImport::Report::Show()
{
    error = NameWithEscapes(error);
    for (std::string& note : notes)
        note = NameWithEscapes(note);
}

bool SceneImport::Load(Interface& host, const char* path, Report& report)
{
    const bool loaded = Load(host, path, report, false);
    report.Show();
    return loaded;
}

bool SceneImport::LoadBeforeExit(Interface& host, const char* path, Report& report)
{
    const bool loaded = Load(host, path, report, true);
    report.Show();
    return loaded;
}

bool SceneImport::Load(Interface& host, const char* path, Report& report, bool keepReaderScene)
{
    report.error.clear();
    report.notes.clear();
    const std::string file = path ? path : "";
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0)
    {
        report.error = "cannot open scene '" + file + "': " + std::strerror(file.empty() ? ENOENT : errno);
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        report.error = "cannot open scene '" + file + "': it is a folder";
        return false;
    }
    // A pipe or device could block the reader for ever or feed it without end.
    if (!S_ISREG(st.st_mode))
    {
        report.error = "cannot open scene '" + file + "': it is not a regular file";
        return false;
    }
    try
    {
        return Read(host, file, report, keepReaderScene);
    }
    catch (const std::bad_alloc&)
    {
        // A count in the file asked for more memory than can or may be given.
        report.error = "cannot read scene '" + file + "': not enough memory for what it holds";
    }
    catch (const std::exception& e)
    {
        report.error = "cannot read scene '" + file + "': " + e.what();
    }
    return false;
}

namespace
{
// What the file's reader says while it reads, for what it says no other way: the OBJ reader goes
// on without a material library it cannot find, leaving the materials out.
class ReaderLog final : public Assimp::LogStream
{
public:
    ReaderLog() : m_ownLogger(Assimp::DefaultLogger::isNullLogger())
    {
        if (m_ownLogger)
            Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(this, kSeverities);
    }
    ~ReaderLog() override
    {
        Assimp::DefaultLogger::get()->detachStream(this, kSeverities);
        if (m_ownLogger)
            Assimp::DefaultLogger::kill();
    }
    ReaderLog(const ReaderLog&) = delete;
    ReaderLog& operator=(const ReaderLog&) = delete;

    void write(const char* message) override
    {
        if (message && std::strstr(message, kObjLibrary))
            m_lines.emplace_back(message);
    }

    // A note for each material library the OBJ reader did not find.
    void NoteMissingLibraries(SceneImport::Report& report) const
    {
        for (size_t i = 0; i < m_lines.size(); ++i)
        {
            const std::string library = After(m_lines[i], "OBJ: Unable to locate material file ");
            if (library.empty())
                continue;
            // The reader then tries the library named after the scene.
            const std::string fallback =
                i + 1 < m_lines.size() ? After(m_lines[i + 1], "OBJ: Opening fallback material file ") : "";
            const bool fallbackRead =
                !fallback.empty() &&
                (i + 2 >= m_lines.size() ||
                 After(m_lines[i + 2], "OBJ: Unable to locate fallback material file ").empty());
            report.notes.push_back("the material library '" + library + "' is not in the scene's folder; " +
                                   (fallbackRead ? "'" + fallback + "' is read in its place"
                                                 : std::string("the materials it holds are left out")));
        }
    }

private:
    static constexpr unsigned kSeverities = Assimp::Logger::Info | Assimp::Logger::Err;
    static constexpr const char* kObjLibrary = "material file ";

    // The rest of the line after the text, without its line end; empty when it lacks the text.
    static std::string After(const std::string& line, const char* text)
    {
        const size_t at = line.find(text);
        if (at == std::string::npos)
            return {};
        std::string rest = line.substr(at + std::strlen(text));
        while (!rest.empty() && rest.back() == '\n')
            rest.pop_back();
        return rest;
    }

    bool m_ownLogger;
    std::vector<std::string> m_lines;
};

// The reader that took the file ("the Wavefront Object Importer"), or empty when none did.
std::string ReaderName(const Assimp::Importer& importer)
{
    // The importer keeps the index of the reader it chose under this name.
    const int index = importer.GetPropertyInteger("importerIndex", -1);
    const aiImporterDesc* info = index >= 0 ? importer.GetImporterInfo(size_t(index)) : nullptr;
    return info && info->mName && info->mName[0] ? std::string("the ") + info->mName : std::string();
}

// Nothing the host could show: no node, mesh, camera, light or animation.
bool HoldsNothing(const aiScene& scene)
{
    return scene.mNumMeshes == 0 && scene.mNumCameras == 0 && scene.mNumLights == 0 &&
           scene.mNumAnimations == 0 && (!scene.mRootNode || scene.mRootNode->mNumChildren == 0);
}

bool Read(Interface& host, const std::string& file, SceneImport::Report& report, bool keepReaderScene)
{
    auto owned = std::make_unique<Assimp::Importer>();
    Assimp::Importer& importer = *owned;
    // One transform per node, as the host keeps it.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // A file without geometry is not given a made-up mesh over its skeleton: bones, cameras and
    // lights stay what they are.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    ReaderLog log;
    errno = 0;
    const aiScene* scene =
        // No made-up normals: smoothing comes from the file's own normals, or from auto smooth.
        importer.ReadFile(file, aiProcess_Triangulate | aiProcess_SortByPType);
    const int readerErrno = errno;
    if (scene && scene->mNumMeshes == 0)
        // A skeleton, cameras or lights without geometry are a whole scene here, not a broken one;
        // the check below then leaves out only its mesh rules.
        const_cast<aiScene*>(scene)->mFlags |= AI_SCENE_FLAGS_INCOMPLETE;
    if (scene)
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    // The reader is chosen by the name's extension, or for an extension none takes by the file's
    // content: a file of another format fails in that reader's words, or reads as nothing, which
    // says nothing of the name. The messages say which reader read it.
    const std::string extension = SceneLoad::Lower(std::filesystem::path(file).extension().string());
    const bool byExtension = !extension.empty() && importer.IsExtensionSupported(extension);
    const std::string reader = ReaderName(importer);
    const std::string byContent = (extension.empty() ? std::string("its name has no extension")
                                                     : "no reader takes the extension '" + extension + "'") +
                                  "; " + reader + " took the file by its content";
    if (!scene)
    {
        // A reader that could not open the file says only that it could not read it: the system's
        // reason (no descriptor left, say) is the cause.
        int cause = readerErrno == EMFILE || readerErrno == ENFILE ? readerErrno : 0;
        if (const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); probe < 0)
            cause = errno;
        else
            ::close(probe);
        if (cause)
        {
            report.error = "cannot open scene '" + file + "': " + std::strerror(cause);
            return false;
        }
        if (byExtension)
            report.error = "cannot read scene '" + file + "': it does not read as a " + extension +
                           " file (" + (reader.empty() ? std::string() : reader + " says: ") +
                           importer.GetErrorString() + ")";
        else if (!reader.empty())
            report.error =
                "cannot read scene '" + file + "': " + byContent + " and says: " + importer.GetErrorString();
        else
            report.error = "cannot read scene '" + file + "': " + importer.GetErrorString();
        return false;
    }
    if (!scene->mRootNode)
    {
        report.error = "cannot read scene '" + file + "': it holds no scene";
        return false;
    }
    // The scene's full name, as the tools measure it: a ".." after a link leaves where the link
    // leads, so that names the scene holds are found beside the file that was read.
    Loader loader(host, scene, FullNameForLength(file), report);
    loader.Run();
    if (HoldsNothing(*scene) && !reader.empty())
        report.notes.push_back(byExtension ? reader + " found nothing in the file: it may not be a " +
                                                 extension + " file"
                                           : byContent + " and found nothing in it");
    log.NoteMissingLibraries(report);
    if (keepReaderScene)
        (void)owned.release(); // the process ends soon: taking the reader's scene apart only delays it
    return true;
}
} // namespace
