#include "max/SceneImport.h"
#include "max/Skin.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>

namespace
{
// A transform of column vectors in double precision: p' = M p, translation in column 3.
struct Mat4d
{
    double m[4][4];

    static Mat4d Identity()
    {
        Mat4d r{};
        for (int i = 0; i < 4; ++i)
            r.m[i][i] = 1.0;
        return r;
    }
    Mat4d operator*(const Mat4d& b) const
    {
        Mat4d r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
    double Det3() const
    {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    std::array<double, 3> Point(const std::array<double, 3>& p) const
    {
        std::array<double, 3> r;
        for (int i = 0; i < 3; ++i)
            r[size_t(i)] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3];
        return r;
    }
    std::array<double, 3> Vector(const std::array<double, 3>& v) const
    {
        std::array<double, 3> r;
        for (int i = 0; i < 3; ++i)
            r[size_t(i)] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
        return r;
    }
};

// The inverse of an affine transform; a singular one gives the identity.
Mat4d AffineInverse(const Mat4d& a)
{
    const double det = a.Det3();
    if (det == 0.0 || !std::isfinite(det))
        return Mat4d::Identity();
    Mat4d r = Mat4d::Identity();
    const auto& m = a.m;
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    for (int i = 0; i < 3; ++i)
        r.m[i][3] = -(r.m[i][0] * m[0][3] + r.m[i][1] * m[1][3] + r.m[i][2] * m[2][3]);
    return r;
}

Mat4d FromAi(const aiMatrix4x4& a)
{
    Mat4d r;
    const double rows[4][4] = {{a.a1, a.a2, a.a3, a.a4},
                               {a.b1, a.b2, a.b3, a.b4},
                               {a.c1, a.c2, a.c3, a.c4},
                               {a.d1, a.d2, a.d3, a.d4}};
    std::memcpy(r.m, rows, sizeof rows);
    return r;
}

Mat4d FromAi(const aiMatrix3x3& a)
{
    Mat4d r = Mat4d::Identity();
    const double rows[3][3] = {{a.a1, a.a2, a.a3}, {a.b1, a.b2, a.b3}, {a.c1, a.c2, a.c3}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = rows[i][j];
    return r;
}

// The host's row-vector form: row i is the image of axis i, row 3 the translation.
Matrix3 ToMax(const Mat4d& a)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = Point3(float(a.m[0][i]), float(a.m[1][i]), float(a.m[2][i]));
    r[3] = Point3(float(a.m[0][3]), float(a.m[1][3]), float(a.m[2][3]));
    return r;
}

Point3 ToPoint3(const std::array<double, 3>& p)
{
    return Point3(float(p[0]), float(p[1]), float(p[2]));
}

std::array<double, 3> FromAi(const aiVector3D& v)
{
    return {double(v.x), double(v.y), double(v.z)};
}

std::array<double, 3> Normalised(const std::array<double, 3>& v)
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(l > 0.0) || !std::isfinite(l))
        return {0.0, 0.0, 0.0};
    return {v[0] / l, v[1] / l, v[2] / l};
}

std::array<double, 3> Cross(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(u8(c)));
    return s;
}

void AppendBytes(std::string& key, const void* data, size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

// Smoothing groups from per-corner normals. Faces joined by smooth edges form regions; every
// region of more than one face gets a group bit that no region touching it (at an edge or a
// corner) holds, so that edges between regions stay hard. A one-face region is flat (group 0).
struct Smoothing
{
    std::vector<u32> groups;
    bool overflow = false;
};

// How many corners get a normal from the smoothing groups (the sum of the normals of the faces
// around the corner that share a group with its face; the face's own for group 0) more than
// about 18 degrees away from the file's.
int CountUnshownNormals(const std::vector<Point3>& verts, const std::vector<Face>& faces,
                        const std::vector<std::array<Point3, 3>>& normals)
{
    std::vector<Point3> faceNormals(faces.size());
    std::vector<std::vector<u32>> facesAt(verts.size());
    for (size_t f = 0; f < faces.size(); ++f)
    {
        const Face& face = faces[f];
        faceNormals[f] =
            ((verts[face.v[1]] - verts[face.v[0]]) ^ (verts[face.v[2]] - verts[face.v[0]])).Normalize();
        for (int k = 0; k < 3; ++k)
            facesAt[face.v[k]].push_back(u32(f));
    }
    int unshown = 0;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const Point3& file = normals[f][size_t(k)];
            if (file.LengthSquared() == 0.0f || faceNormals[f].LengthSquared() == 0.0f)
                continue;
            Point3 sum = faceNormals[f];
            if (const u32 groups = faces[f].smGroup)
            {
                sum = Point3();
                for (u32 g : facesAt[faces[f].v[k]])
                    if (faces[g].smGroup & groups)
                        sum += faceNormals[g];
            }
            if ((sum.Normalize() % file) < 0.95f)
                ++unshown;
        }
    return unshown;
}

// Faces of a file without normals are smoothed as the host's auto smooth does: two faces that
// share an edge are smooth across it when their planes meet at less than this angle.
constexpr float kAutoSmoothDegrees = 45.0f;

// autoNormals: the face's plane normal for a face without normals in the file, zero otherwise.
Smoothing DeriveSmoothing(const std::vector<Face>& faces, const std::vector<std::array<Point3, 3>>& normals,
                          const std::vector<Point3>& autoNormals, size_t vertexCount)
{
    const size_t n = faces.size();
    Smoothing out;
    out.groups.assign(n, 0);
    std::vector<u32> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = u32(i);
    auto find = [&](u32 x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    auto cornerOf = [&](size_t f, u32 v)
    {
        for (int k = 0; k < 3; ++k)
            if (faces[f].v[k] == v)
                return k;
        return 0;
    };
    const float autoCos = std::cos(kAutoSmoothDegrees * 3.14159265f / 180.0f);
    auto agree = [&](size_t fa, size_t fb, u32 v)
    {
        const bool autoA = autoNormals[fa].LengthSquared() > 0.0f,
                   autoB = autoNormals[fb].LengthSquared() > 0.0f;
        if (autoA || autoB)
            return autoA && autoB && (autoNormals[fa] % autoNormals[fb]) > autoCos;
        const Point3& a = normals[fa][size_t(cornerOf(fa, v))];
        const Point3& b = normals[fb][size_t(cornerOf(fb, v))];
        return a.LengthSquared() > 0.0f && b.LengthSquared() > 0.0f && (a % b) >= 0.9998f;
    };

    std::unordered_map<u64, std::vector<u32>> edges;
    for (size_t f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const u32 a = faces[f].v[k], b = faces[f].v[(k + 1) % 3];
            if (a == b)
                continue;
            const u64 key = (u64(std::min(a, b)) << 32) | std::max(a, b);
            edges[key].push_back(u32(f));
        }
    for (const auto& [key, list] : edges)
    {
        const u32 a = u32(key >> 32), b = u32(key);
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
            {
                if (list[i] == list[j])
                    continue;
                if (agree(list[i], list[j], a) && agree(list[i], list[j], b))
                    parent[find(list[i])] = find(list[j]);
            }
    }

    std::vector<u32> regionSize(n, 0);
    for (size_t f = 0; f < n; ++f)
        ++regionSize[find(u32(f))];
    // Regions that share a corner must not share a bit.
    std::vector<std::vector<u32>> facesAt(vertexCount);
    for (size_t f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k)
            if (faces[f].v[k] < vertexCount)
                facesAt[faces[f].v[k]].push_back(u32(f));
    std::map<u32, std::set<u32>> touching;
    for (const std::vector<u32>& list : facesAt)
    {
        std::set<u32> regions;
        for (u32 f : list)
            if (regionSize[find(f)] > 1)
                regions.insert(find(f));
        for (u32 r : regions)
            for (u32 s : regions)
                if (r != s)
                    touching[r].insert(s);
    }
    std::map<u32, u32> colour;
    for (size_t f = 0; f < n; ++f)
    {
        const u32 r = find(u32(f));
        if (regionSize[r] < 2 || colour.count(r))
            continue;
        u32 used = 0;
        for (u32 s : touching[r])
            if (auto it = colour.find(s); it != colour.end())
                used |= it->second;
        u32 bit = 0;
        for (int b = 0; b < 32 && !bit; ++b)
            if (!(used & (1u << b)))
                bit = 1u << b;
        if (!bit)
        {
            out.overflow = true;
            bit = 1u << (r % 32);
        }
        colour[r] = bit;
    }
    for (size_t f = 0; f < n; ++f)
    {
        const u32 r = find(u32(f));
        out.groups[f] = regionSize[r] > 1 ? colour[r] : 0;
    }
    return out;
}

// Scales a point's weights to sum to 1, as the Skin modifier keeps them, and makes sure that the
// float sum, added in either order a reader may use (as given, or heaviest first), is not above
// 1. True when the weights had to be scaled (their sum was not 1 to float precision).
bool NormaliseWeights(std::vector<SkinWeight>& weights)
{
    double total = 0.0;
    for (const SkinWeight& w : weights)
        total += w.weight;
    if (weights.empty() || !(total > 0.0))
        return false;
    const bool scaled = std::fabs(total - 1.0) > 1e-6;
    if (scaled)
        for (SkinWeight& w : weights)
            w.weight = float(w.weight / total);
    auto heaviest =
        std::max_element(weights.begin(), weights.end(),
                         [](const SkinWeight& a, const SkinWeight& b) { return a.weight < b.weight; });
    std::vector<float> sorted(weights.size());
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
    return scaled;
}

struct MeshBuild
{
    TriObject* tri = nullptr;
    std::vector<unsigned> materials;
    std::vector<std::string> boneNames;
    std::vector<Mat4d> offsets;
    std::vector<std::vector<SkinWeight>> weights;
};

struct PendingSkin
{
    INode* node;
    MeshBuild* build;
    Mat4d world;
};

class Loader
{
public:
    Loader(Interface& host, const aiScene* scene, const std::string& path, SceneImport::Report& report)
        : m_host(host), m_scene(scene), m_path(path), m_report(report)
    {
        m_folder = std::filesystem::path(path).parent_path().string();
        m_extension = Lower(std::filesystem::path(path).extension().string());
    }

    void Run();

private:
    void Note(const std::string& text);
    const aiMetadata* SceneMeta() const { return m_scene->mMetaData; }
    bool MetaInt(const aiMetadata* meta, const char* key, int& value) const;
    bool MetaReal(const aiMetadata* meta, const char* key, double& value) const;
    void SetUpAxes();
    void SetUpTime();
    void CollectNames();
    void BuildNode(const aiNode* n, INode* parent, const Mat4d& parentWorld);
    Object* ObjectFor(const aiNode* n, const std::string& name, bool& isBone,
                      std::vector<unsigned>& triangleMeshes);
    void PlaceCameraOrLight(INode* node, const aiVector3D& position, const aiVector3D& look,
                            const aiVector3D& up);
    MeshBuild* MeshFor(const std::vector<unsigned>& meshes);
    Mtl* MaterialFor(const std::vector<unsigned>& materials);
    StdMat2* StdMaterial(unsigned index);
    void AddMaps(StdMat2* mtl, const aiMaterial* m);
    void BuildSkins();
    void BuildAnimation();
    void SetUserProps(INode* node, const aiNode* n);
    void SetFileProperties();
    std::string ResolveMapPath(const std::string& file) const;

    Interface& m_host;
    const aiScene* m_scene;
    std::string m_path;
    std::string m_folder;
    std::string m_extension;
    SceneImport::Report& m_report;
    std::set<std::string> m_noted;

    Mat4d m_K = Mat4d::Identity();
    Mat4d m_Kinv = Mat4d::Identity();
    Mat4d m_normalK = Mat4d::Identity();
    double m_turn[3][3] = {};
    bool m_mirror = false;
    const aiNode* m_foldedRoot = nullptr;
    // Where a folded root puts the file's top nodes, in the host's axes.
    Mat4d m_topOffset = Mat4d::Identity();

    std::set<std::string> m_boneNames;
    std::map<std::string, const aiCamera*> m_cameras;
    std::map<std::string, const aiLight*> m_lights;
    std::map<std::string, INode*> m_nodeByName;
    std::map<std::vector<unsigned>, std::unique_ptr<MeshBuild>> m_meshes;
    std::map<unsigned, StdMat2*> m_materials;
    std::map<std::vector<unsigned>, MultiMtl*> m_multis;
    std::vector<PendingSkin> m_skins;
    int m_unnamed = 0;
};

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
    // The file's right and up axes: FBX names them, every other format comes from assimp Y-up.
    std::array<double, 3> right{1, 0, 0}, up{0, 1, 0};
    int upAxis = 0, upSign = 0, coordAxis = 0, coordSign = 0;
    if (MetaInt(SceneMeta(), "UpAxis", upAxis) && MetaInt(SceneMeta(), "UpAxisSign", upSign) &&
        MetaInt(SceneMeta(), "CoordAxis", coordAxis) && MetaInt(SceneMeta(), "CoordAxisSign", coordSign) &&
        upAxis >= 0 && upAxis < 3 && coordAxis >= 0 && coordAxis < 3 && upAxis != coordAxis)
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
        return MeshFor(triangleMeshes)->tri;
    if (auto it = m_cameras.find(n->mName.C_Str()); it != m_cameras.end())
        return m_host.Create<CameraObject>(ClassIDs::FreeCamera);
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

MeshBuild* Loader::MeshFor(const std::vector<unsigned>& meshes)
{
    auto& slot = m_meshes[meshes];
    if (slot)
        return slot.get();
    slot = std::make_unique<MeshBuild>();
    MeshBuild& b = *slot;
    b.tri = m_host.Create<TriObject>();

    bool anyUV = false;
    for (unsigned mi : meshes)
        anyUV = anyUV || m_scene->mMeshes[mi]->HasTextureCoords(0);

    std::vector<Point3> verts;
    std::unordered_map<std::string, u32> weld;
    std::vector<UVVert> tverts;
    std::unordered_map<std::string, u32> tweld;
    std::vector<Face> faces;
    std::vector<TVFace> tvFaces;
    std::vector<std::array<Point3, 3>> cornerNormals;
    std::vector<Point3> autoNormals;
    size_t skippedFaces = 0, badWeights = 0;

    for (unsigned mi : meshes)
    {
        const aiMesh* am = m_scene->mMeshes[mi];
        const std::string meshName = am->mName.length ? am->mName.C_Str() : "mesh " + std::to_string(mi);
        const unsigned nv = am->mNumVertices;
        if (!am->mVertices)
            continue;
        auto slotIt = std::find(b.materials.begin(), b.materials.end(), am->mMaterialIndex);
        const MtlID matID = MtlID(slotIt - b.materials.begin());
        if (slotIt == b.materials.end())
            b.materials.push_back(am->mMaterialIndex);

        std::vector<std::vector<SkinWeight>> influences(nv);
        for (unsigned bi = 0; bi < am->mNumBones; ++bi)
        {
            const aiBone* bone = am->mBones[bi];
            const std::string boneName = bone->mName.C_Str();
            auto it = std::find(b.boneNames.begin(), b.boneNames.end(), boneName);
            const int index = int(it - b.boneNames.begin());
            if (it == b.boneNames.end())
            {
                b.boneNames.push_back(boneName);
                b.offsets.push_back(FromAi(bone->mOffsetMatrix));
            }
            for (unsigned w = 0; w < bone->mNumWeights; ++w)
            {
                const aiVertexWeight& vw = bone->mWeights[w];
                if (vw.mVertexId >= nv || !std::isfinite(vw.mWeight))
                {
                    ++badWeights;
                    continue;
                }
                influences[vw.mVertexId].push_back({index, vw.mWeight});
            }
        }

        std::vector<u32> remap(nv), tremap(nv, 0);
        for (unsigned v = 0; v < nv; ++v)
        {
            std::vector<SkinWeight>& infl = influences[v];
            std::sort(infl.begin(), infl.end(),
                      [](const SkinWeight& a, const SkinWeight& c)
                      { return a.bone != c.bone ? a.bone < c.bone : a.weight < c.weight; });
            const Point3 p = ToPoint3(m_K.Point(FromAi(am->mVertices[v])));
            std::string key;
            AppendBytes(key, &p, sizeof p);
            for (const SkinWeight& w : infl)
            {
                AppendBytes(key, &w.bone, sizeof w.bone);
                AppendBytes(key, &w.weight, sizeof w.weight);
            }
            auto [it, added] = weld.emplace(std::move(key), u32(verts.size()));
            if (added)
            {
                verts.push_back(p);
                b.weights.push_back(infl);
            }
            remap[v] = it->second;
            if (anyUV)
            {
                UVVert uv;
                if (am->HasTextureCoords(0))
                    uv = UVVert(am->mTextureCoords[0][v].x, am->mTextureCoords[0][v].y, 0.0f);
                std::string tkey;
                AppendBytes(tkey, &uv, sizeof uv);
                auto [tit, tadded] = tweld.emplace(std::move(tkey), u32(tverts.size()));
                if (tadded)
                    tverts.push_back(uv);
                tremap[v] = tit->second;
            }
        }
        for (unsigned c = 1; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++c)
            if (am->HasTextureCoords(c))
                Note("'" + meshName + "': texture coordinate set " + std::to_string(c + 1) +
                     " is not kept (the host carries map channel 1)");
        if (am->HasTextureCoords(0) && am->mNumUVComponents[0] == 3)
            Note("'" + meshName + "': the W texture coordinate is not kept");
        if (am->HasVertexColors(0))
            Note("'" + meshName + "': vertex colours are not kept");
        if (am->mNumAnimMeshes > 0)
            Note("'" + meshName + "': morph targets are not shown");

        // Faces of one polygon that assimp split into triangles share their first index; an edge
        // two of them share lies inside the polygon and is hidden.
        const bool polygons = (am->mPrimitiveTypes & aiPrimitiveType_NGONEncodingFlag) != 0;
        std::map<std::pair<unsigned, unsigned>, int> runEdges;
        auto edgeKey = [](unsigned a, unsigned c) { return std::make_pair(std::min(a, c), std::max(a, c)); };
        for (unsigned f = 0; f < am->mNumFaces; ++f)
        {
            const aiFace& face = am->mFaces[f];
            if (face.mNumIndices != 3 || !face.mIndices || face.mIndices[0] >= nv || face.mIndices[1] >= nv ||
                face.mIndices[2] >= nv)
            {
                if (face.mNumIndices == 3)
                    ++skippedFaces;
                continue;
            }
            const unsigned* idx = face.mIndices;
            if (polygons &&
                (f == 0 || am->mFaces[f - 1].mNumIndices != 3 || am->mFaces[f - 1].mIndices[0] != idx[0]))
            {
                runEdges.clear();
                for (unsigned g = f; g < am->mNumFaces; ++g)
                {
                    const aiFace& h = am->mFaces[g];
                    if (h.mNumIndices != 3 || h.mIndices[0] != idx[0])
                        break;
                    for (int k = 0; k < 3; ++k)
                        ++runEdges[edgeKey(h.mIndices[k], h.mIndices[(k + 1) % 3])];
                }
            }
            static const int kOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};
            const int* order = kOrder[m_mirror ? 1 : 0];
            Face out;
            out.setVerts(remap[idx[order[0]]], remap[idx[order[1]]], remap[idx[order[2]]]);
            out.setMatID(matID);
            bool visible[3];
            for (int k = 0; k < 3; ++k)
                visible[k] = !polygons || runEdges[edgeKey(idx[order[k]], idx[order[(k + 1) % 3]])] < 2;
            out.setEdgeVisFlags(visible[0], visible[1], visible[2]);
            faces.push_back(out);
            TVFace tv;
            tv.setTVerts(tremap[idx[order[0]]], tremap[idx[order[1]]], tremap[idx[order[2]]]);
            tvFaces.push_back(tv);
            std::array<Point3, 3> normals{};
            if (am->mNormals)
                for (int k = 0; k < 3; ++k)
                    normals[size_t(k)] =
                        ToPoint3(Normalised(m_normalK.Vector(FromAi(am->mNormals[idx[order[k]]]))));
            cornerNormals.push_back(normals);
            Point3 plane;
            if (!am->mNormals)
            {
                const Point3 a = verts[out.v[0]], b = verts[out.v[1]], c = verts[out.v[2]];
                plane = (b - a) ^ (c - a);
                if (plane.LengthSquared() > 0.0f)
                    plane = plane.Normalize();
            }
            autoNormals.push_back(plane);
        }
    }
    if (skippedFaces)
        Note(std::to_string(skippedFaces) + " faces with vertex indices out of range are left out");
    if (badWeights)
        Note(std::to_string(badWeights) + " skin weights of vertices out of range are left out");

    const Smoothing smoothing = DeriveSmoothing(faces, cornerNormals, autoNormals, verts.size());
    for (size_t f = 0; f < faces.size(); ++f)
        faces[f].setSmGroup(smoothing.groups[f]);
    const std::string name = m_scene->mMeshes[meshes.front()]->mName.C_Str();
    if (smoothing.overflow)
        Note("'" + name + "': more than 32 smoothing groups would be needed; some hard edges are smoothed");
    if (const int unshown = CountUnshownNormals(verts, faces, cornerNormals))
        Note("'" + name + "': the file's normals at " + std::to_string(unshown) +
             " corners cannot be shown by smoothing groups");

    Mesh& mesh = b.tri->mesh;
    mesh.setNumVerts(int(verts.size()));
    std::copy(verts.begin(), verts.end(), mesh.verts);
    mesh.setNumFaces(int(faces.size()));
    std::copy(faces.begin(), faces.end(), mesh.faces);
    if (anyUV)
    {
        mesh.setNumTVerts(int(tverts.size()));
        std::copy(tverts.begin(), tverts.end(), mesh.tVerts);
        mesh.setNumTVFaces(int(faces.size()));
        std::copy(tvFaces.begin(), tvFaces.end(), mesh.tvFace);
    }
    return &b;
}

namespace
{
// Scene files name their maps as written on a system whose file names ignore letter case: each
// part of the path that is not on disk as written takes the spelling of the one entry that
// differs from it only in case.
std::filesystem::path FindIgnoringCase(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return path;
    std::filesystem::path found;
    for (const std::filesystem::path& part : path)
    {
        const std::filesystem::path next = found / part;
        if (found.empty() || std::filesystem::exists(next, ec))
        {
            found = next;
            continue;
        }
        std::filesystem::path match;
        for (const auto& entry : std::filesystem::directory_iterator(found, ec))
            if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0)
            {
                match = entry.path();
                break;
            }
        if (match.empty())
            return path;
        found = match;
    }
    return found;
}
} // namespace

std::string Loader::ResolveMapPath(const std::string& file) const
{
    std::string p = file;
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool driveLetter = p.size() > 1 && p[1] == ':';
    if (driveLetter || (!p.empty() && p[0] == '/'))
        return FindIgnoringCase(std::filesystem::path(p).lexically_normal()).string();
    return FindIgnoringCase((std::filesystem::path(m_folder) / p).lexically_normal()).string();
}

void Loader::AddMaps(StdMat2* mtl, const aiMaterial* m)
{
    struct Slot
    {
        aiTextureType type;
        int id;
        const char* role;
    };
    static const Slot kSlots[] = {
        {aiTextureType_DIFFUSE, StdMapID::Diffuse, "diffuse"},
        {aiTextureType_BASE_COLOR, StdMapID::Diffuse, "base colour"},
        {aiTextureType_AMBIENT, StdMapID::Ambient, "ambient"},
        {aiTextureType_SPECULAR, StdMapID::Specular, "specular"},
        {aiTextureType_SHININESS, StdMapID::Shininess, "glossiness"},
        {aiTextureType_EMISSIVE, StdMapID::SelfIllum, "emissive"},
        {aiTextureType_EMISSION_COLOR, StdMapID::SelfIllum, "emission colour"},
        {aiTextureType_OPACITY, StdMapID::Opacity, "opacity"},
        {aiTextureType_NORMALS, StdMapID::Bump, "normal"},
        {aiTextureType_HEIGHT, StdMapID::Bump, "height"},
        {aiTextureType_REFLECTION, StdMapID::Reflection, "reflection"},
        {aiTextureType_DISPLACEMENT, StdMapID::Displacement, "displacement"},
        {aiTextureType_LIGHTMAP, -1, "light"},
        {aiTextureType_AMBIENT_OCCLUSION, -1, "ambient occlusion"},
        {aiTextureType_METALNESS, -1, "metalness"},
        {aiTextureType_DIFFUSE_ROUGHNESS, -1, "roughness"},
        {aiTextureType_SHEEN, -1, "sheen"},
        {aiTextureType_CLEARCOAT, -1, "clear coat"},
        {aiTextureType_TRANSMISSION, -1, "transmission"},
        {aiTextureType_NORMAL_CAMERA, -1, "camera normal"},
        {aiTextureType_UNKNOWN, -1, "unknown"},
    };
    const std::string mtlName = mtl->GetName();
    for (const Slot& slot : kSlots)
    {
        const unsigned count = m->GetTextureCount(slot.type);
        if (count == 0)
            continue;
        aiString file;
        aiTextureMapping mapping = aiTextureMapping_UV;
        unsigned uvIndex = 0;
        ai_real blend = 1.0;
        aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
        if (m->GetTexture(slot.type, 0, &file, &mapping, &uvIndex, &blend, nullptr, modes) != AI_SUCCESS)
            continue;
        const std::string fileName = file.C_Str();
        if (slot.id < 0)
        {
            Note("material '" + mtlName + "': its " + slot.role + " map '" + fileName +
                 "' is not shown by a standard material");
            continue;
        }
        if (count > 1)
            Note("material '" + mtlName + "': only the first of its " + std::to_string(count) + " " +
                 slot.role + " maps is shown");
        if (mtl->GetSubTexmap(slot.id))
        {
            auto* held = static_cast<BitmapTex*>(mtl->GetSubTexmap(slot.id));
            if (ResolveMapPath(fileName) != held->GetMapName())
                Note("material '" + mtlName + "': its " + slot.role + " map '" + fileName +
                     "' shares a slot with another map and is not shown");
            continue;
        }
        if (fileName.empty() || fileName[0] == '*')
        {
            Note("material '" + mtlName + "': its " + slot.role +
                 " map is an image inside the scene file, which a bitmap cannot show");
            continue;
        }
        auto* bitmap = m_host.Create<BitmapTex>();
        const std::string path = ResolveMapPath(fileName);
        bitmap->SetMapName(path.c_str());
        bitmap->SetName(std::filesystem::path(path).filename().string().c_str());
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            Note("material '" + mtlName + "': its " + slot.role + " map '" + path + "' is not on disk");
        StdUVGen* uv = bitmap->GetUVGen();
        uv->SetMapChannel(int(uvIndex) + 1);
        int tiling = 0;
        const int wrap[2] = {U_WRAP, V_WRAP}, mirror[2] = {U_MIRROR, V_MIRROR};
        for (int i = 0; i < 2; ++i)
        {
            if (modes[i] == aiTextureMapMode_Wrap)
                tiling |= wrap[i];
            else if (modes[i] == aiTextureMapMode_Mirror)
                tiling |= mirror[i];
        }
        uv->SetTextureTiling(tiling);
        aiUVTransform transform;
        if (m->Get(AI_MATKEY_UVTRANSFORM(slot.type, 0), transform) == AI_SUCCESS)
        {
            uv->SetUScl(transform.mScaling.x, 0);
            uv->SetVScl(transform.mScaling.y, 0);
            uv->SetWAng(transform.mRotation, 0);
            // The file moves coordinates by its translation; the host's offsets move them back.
            uv->SetUOffs(-transform.mTranslation.x, 0);
            uv->SetVOffs(-transform.mTranslation.y, 0);
        }
        if (mapping != aiTextureMapping_UV)
            Note("material '" + mtlName + "': its " + slot.role +
                 " map is projected, which the host does not show; it takes the mesh's texture coordinates");
        mtl->SetSubTexmap(slot.id, bitmap);
        mtl->SetTexmapAmt(slot.id, std::clamp(float(blend), 0.0f, 1.0f), 0);
    }
}

StdMat2* Loader::StdMaterial(unsigned index)
{
    if (auto it = m_materials.find(index); it != m_materials.end())
        return it->second;
    auto* mtl = m_host.Create<StdMat2>();
    m_materials[index] = mtl;
    if (index >= m_scene->mNumMaterials)
    {
        mtl->SetName(("Material #" + std::to_string(index + 1)).c_str());
        return mtl;
    }
    const aiMaterial* m = m_scene->mMaterials[index];
    aiString name;
    if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
        mtl->SetName(name.C_Str());
    else
        mtl->SetName(("Material #" + std::to_string(index + 1)).c_str());

    auto colour = [&](const char* key, unsigned type, unsigned idx, Color& out)
    {
        aiColor4D c;
        if (m->Get(key, type, idx, c) != AI_SUCCESS)
            return false;
        out = Color(c.r, c.g, c.b);
        return true;
    };
    Color c;
    if (colour(AI_MATKEY_COLOR_DIFFUSE, c) || colour(AI_MATKEY_BASE_COLOR, c))
        mtl->SetDiffuse(c, 0);
    if (colour(AI_MATKEY_COLOR_AMBIENT, c))
        mtl->SetAmbient(c, 0);
    bool hasSpecular = colour(AI_MATKEY_COLOR_SPECULAR, c);
    if (hasSpecular)
        mtl->SetSpecular(c, 0);
    if (colour(AI_MATKEY_COLOR_EMISSIVE, c) && (c.r > 0.0f || c.g > 0.0f || c.b > 0.0f))
    {
        mtl->SetSelfIllumColorOn(TRUE);
        mtl->SetSelfIllumColor(c, 0);
    }
    float f = 0.0f;
    if (m->Get(AI_MATKEY_OPACITY, f) == AI_SUCCESS)
        mtl->SetOpacity(std::clamp(f, 0.0f, 1.0f), 0);
    // Glossiness 0 to 1 stands for the specular exponent 2^(10 glossiness).
    if (m->Get(AI_MATKEY_SHININESS, f) == AI_SUCCESS && f > 0.0f)
        mtl->SetShininess(std::clamp(float(std::log2(std::max(1.0f, f)) / 10.0), 0.0f, 1.0f), 0);
    if (m->Get(AI_MATKEY_SHININESS_STRENGTH, f) == AI_SUCCESS)
        mtl->SetShinStr(std::clamp(f, 0.0f, 9.99f), 0);
    else if (hasSpecular)
        mtl->SetShinStr(1.0f, 0);
    int i = 0;
    if (m->Get(AI_MATKEY_TWOSIDED, i) == AI_SUCCESS)
        mtl->SetTwoSided(i != 0);
    if (m->Get(AI_MATKEY_SHADING_MODEL, i) == AI_SUCCESS)
    {
        if (i == aiShadingMode_Flat)
            mtl->SetShading(SHADE_CONST);
        else if (i == aiShadingMode_Gouraud || i == aiShadingMode_Phong)
            mtl->SetShading(SHADE_PHONG);
        else
            mtl->SetShading(SHADE_BLINN);
    }
    if (m->Get(AI_MATKEY_BLEND_FUNC, i) == AI_SUCCESS && i == aiBlendMode_Additive)
        mtl->SetTransparencyType(TRANSP_ADDITIVE);
    // A metal cannot be shown by a standard material; a dielectric can, roughly.
    if (m->Get(AI_MATKEY_METALLIC_FACTOR, f) == AI_SUCCESS && f > 0.0f)
        Note("material '" + std::string(mtl->GetName()) +
             "': it is metallic, which a standard material does not show");
    AddMaps(mtl, m);
    return mtl;
}

Mtl* Loader::MaterialFor(const std::vector<unsigned>& materials)
{
    if (materials.size() == 1)
        return StdMaterial(materials.front());
    if (auto it = m_multis.find(materials); it != m_multis.end())
        return it->second;
    auto* multi = m_host.Create<MultiMtl>();
    multi->SetName(("Multimaterial #" + std::to_string(m_multis.size() + 1)).c_str());
    multi->SetNumSubMtls(int(materials.size()));
    for (size_t i = 0; i < materials.size(); ++i)
        multi->SetSubMtl(int(i), StdMaterial(materials[i]));
    m_multis[materials] = multi;
    return multi;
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

void Loader::BuildNode(const aiNode* n, INode* parent, const Mat4d& parentWorld)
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
    const Mat4d world = parentWorld * local;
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
        // assimp's readers give the full horizontal angle. A file names no target distance, so
        // the camera keeps the host's default.
        camera->SetFOV(0, cam->mHorizontalFOV);
        camera->SetManualClip(1);
        camera->SetClipDist(0, CAM_HITHER_CLIP, cam->mClipPlaneNear);
        camera->SetClipDist(0, CAM_YON_CLIP, cam->mClipPlaneFar);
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
    for (unsigned i = 0; i < n->mNumChildren; ++i)
        BuildNode(n->mChildren[i], node, world);
}

void Loader::BuildSkins()
{
    for (const PendingSkin& pending : m_skins)
    {
        MeshBuild& b = *pending.build;
        auto* skin = m_host.Create<SkinModifier>();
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
            skinIndex[i] = skin->AddBone(it->second, ToMax(bind));
        }
        const Mesh& mesh = b.tri->mesh;
        SkinModifier::Context& context = skin->Bind(pending.node, ToMax(pending.world), mesh.numVerts);
        int normalised = 0;
        for (int v = 0; v < mesh.numVerts && size_t(v) < b.weights.size(); ++v)
        {
            std::vector<SkinWeight> weights;
            for (const SkinWeight& w : b.weights[size_t(v)])
                if (w.bone >= 0 && size_t(w.bone) < skinIndex.size() && skinIndex[size_t(w.bone)] >= 0)
                    weights.push_back({skinIndex[size_t(w.bone)], w.weight});
            if (NormaliseWeights(weights))
                ++normalised;
            context.SetWeights(v, std::move(weights));
        }
        if (normalised)
            Note("'" + std::string(pending.node->GetName()) + "': the weights of " +
                 std::to_string(normalised) +
                 " points did not sum to 1 and are normalised, as the Skin modifier keeps them");
        auto* derived = m_host.Create<DerivedObject>(pending.node->GetObjectRef());
        derived->AddModifier(skin);
        pending.node->SetObjectRef(derived);
    }
}

void Loader::BuildAnimation()
{
    const int tpf = m_host.GetTicksPerFrame();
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
            if (!prs)
                continue;
            if (ch->mPreState == aiAnimBehaviour_REPEAT || ch->mPostState == aiAnimBehaviour_REPEAT)
                Note("'" + name + "': repeated animation is shown once, holding its first and last keys");
            auto span = [&](TimeValue t)
            {
                first = std::min(first, t);
                last = std::max(last, t);
            };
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
                const Mat4d turned = m_K * FromAi(q.GetMatrix()) * m_Kinv;
                Matrix3 m = ToMax(turned);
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
    if (MetaReal(SceneMeta(), "TimeSpanStart", start) && MetaReal(SceneMeta(), "TimeSpanStop", stop) &&
        stop > start)
    {
        constexpr double kFbxTicksPerSecond = 46186158000.0;
        const TimeValue s = SecToTicks(start / kFbxTicksPerSecond), e = SecToTicks(stop / kFbxTicksPerSecond);
        if (e > s)
        {
            m_host.SetAnimRange(Interval(s, e));
            return;
        }
    }
    if (first <= last)
    {
        const TimeValue s = TimeValue(std::floor(double(first) / tpf) * tpf);
        TimeValue e = TimeValue(std::ceil(double(last) / tpf) * tpf);
        if (e <= s)
            e = s + tpf;
        m_host.SetAnimRange(Interval(s, e));
    }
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
    const aiNode* root = m_scene->mRootNode;
    if (m_foldedRoot)
    {
        for (unsigned i = 0; i < root->mNumChildren; ++i)
            BuildNode(root->mChildren[i], m_host.GetRootNode(), Mat4d::Identity());
    }
    else
        BuildNode(root, m_host.GetRootNode(), Mat4d::Identity());
    BuildSkins();
    BuildAnimation();
    SetFileProperties();
}
} // namespace

bool SceneImport::Load(Interface& host, const char* path, Report& report)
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
    Assimp::Importer importer;
    // One transform per node, as the host keeps it.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // A file without geometry is not given a made-up mesh over its skeleton: bones, cameras and
    // lights stay what they are.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    const aiScene* scene =
        // No made-up normals: smoothing comes from the file's own normals, or from auto smooth.
        importer.ReadFile(file, aiProcess_Triangulate | aiProcess_SortByPType);
    if (scene && scene->mNumMeshes == 0)
        // A skeleton, cameras or lights without geometry are a whole scene here, not a broken one;
        // the check below then leaves out only its mesh rules.
        const_cast<aiScene*>(scene)->mFlags |= AI_SCENE_FLAGS_INCOMPLETE;
    if (scene)
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    if (!scene)
    {
        report.error = "cannot read scene '" + file + "': " + importer.GetErrorString();
        return false;
    }
    if (!scene->mRootNode)
    {
        report.error = "cannot read scene '" + file + "': it holds no scene";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    Loader loader(host, scene, ec ? file : absolute.lexically_normal().string(), report);
    loader.Run();
    return true;
}
