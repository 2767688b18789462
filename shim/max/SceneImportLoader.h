#pragma once
// The scene loader's private parts, shared by its phases: the node tree and objects
// (SceneImport.cpp), meshes and smoothing (SceneImportMeshes.cpp), materials and maps
// (SceneImportMaterials.cpp), skins and animation (SceneImportSkins.cpp).
#include "max/SceneImport.h"
#include "max/Skin.h"
#include "max/ThreeDSCameras.h"

#include <assimp/scene.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace SceneLoad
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
inline Mat4d AffineInverse(const Mat4d& a)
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

inline Mat4d FromAi(const aiMatrix4x4& a)
{
    Mat4d r;
    const double rows[4][4] = {{a.a1, a.a2, a.a3, a.a4},
                               {a.b1, a.b2, a.b3, a.b4},
                               {a.c1, a.c2, a.c3, a.c4},
                               {a.d1, a.d2, a.d3, a.d4}};
    std::memcpy(r.m, rows, sizeof rows);
    return r;
}

inline Mat4d FromAi(const aiMatrix3x3& a)
{
    Mat4d r = Mat4d::Identity();
    const double rows[3][3] = {{a.a1, a.a2, a.a3}, {a.b1, a.b2, a.b3}, {a.c1, a.c2, a.c3}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = rows[i][j];
    return r;
}

// The host's row-vector form: row i is the image of axis i, row 3 the translation.
inline Matrix3 ToMax(const Mat4d& a)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = Point3(float(a.m[0][i]), float(a.m[1][i]), float(a.m[2][i]));
    r[3] = Point3(float(a.m[0][3]), float(a.m[1][3]), float(a.m[2][3]));
    return r;
}

inline Point3 ToPoint3(const std::array<double, 3>& p)
{
    return Point3(float(p[0]), float(p[1]), float(p[2]));
}

inline std::array<double, 3> FromAi(const aiVector3D& v)
{
    return {double(v.x), double(v.y), double(v.z)};
}

inline std::array<double, 3> Normalised(const std::array<double, 3>& v)
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(l > 0.0) || !std::isfinite(l))
        return {0.0, 0.0, 0.0};
    return {v[0] / l, v[1] / l, v[2] / l};
}

inline std::array<double, 3> Cross(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(u8(c)));
    return s;
}

inline void AppendBytes(std::string& key, const void* data, size_t size)
{
    key.append(static_cast<const char*>(data), size);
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
    // 3DS files: the target points of their cameras, which assimp does not keep.
    void ReadCameraTargets();
    void BuildTree(const aiNode* top, INode* parent, const Mat4d& parentWorld);
    // One node of the file as a host node under `parent`; `world` receives its world transform.
    INode* BuildNode(const aiNode* n, INode* parent, const Mat4d& parentWorld, Mat4d& world);
    Object* ObjectFor(const aiNode* n, const std::string& name, bool& isBone,
                      std::vector<unsigned>& triangleMeshes);
    void PlaceCameraOrLight(INode* node, const aiVector3D& position, const aiVector3D& look,
                            const aiVector3D& up);
    void AddCameraTarget(INode* node, CameraObject* camera, const ThreeDSCamera& file);
    // nodeName names the mesh in notes when the file gives the mesh no name, as the exported model
    // names it after its node.
    MeshBuild* MeshFor(const std::vector<unsigned>& meshes, const std::string& nodeName = std::string());
    Mtl* MaterialFor(const std::vector<unsigned>& materials);
    StdMat2* StdMaterial(unsigned index);
    void AddMaps(StdMat2* mtl, const aiMaterial* m);
    void BuildSkins();
    void BuildAnimation();
    void SetUserProps(INode* node, const aiNode* n);
    void SetFileProperties();
    // Where the host finds a map the file names: at the path as written (a drive path from the
    // root of this machine's disk, a relative one from the scene's folder), else by its file name
    // in the scene's folder, as scenes made on another machine need. The path as written when
    // neither holds the file; `places` then receives the places looked at.
    std::string ResolveMapPath(const std::string& file, std::vector<std::string>* places = nullptr) const;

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
    std::map<std::string, ThreeDSCamera> m_cameraTargets;
    std::map<std::string, const aiLight*> m_lights;
    std::map<std::string, INode*> m_nodeByName;
    std::map<std::vector<unsigned>, std::unique_ptr<MeshBuild>> m_meshes;
    std::map<unsigned, StdMat2*> m_materials;
    std::map<std::vector<unsigned>, MultiMtl*> m_multis;
    std::vector<PendingSkin> m_skins;
    int m_unnamed = 0;
};
} // namespace SceneLoad
