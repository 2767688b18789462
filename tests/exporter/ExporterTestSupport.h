#pragma once
// What exporter tests share: the model tests' warehouse and renderer, a host scene and the
// problem list for the length of a test, and mesh nodes read straight from host triangle meshes.
#include "exporter/MeshNodeEntry.h"
#include "exporter/SGMErrors.h"
#include "max/Interface.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace test
{
// A pipeline.ini whose one project "main" takes its sources from src/art under the ini's folder.
constexpr const char* kPipelineIni = "[project:main]\n"
                                     "DataSource=src\\art\n"
                                     "DataSourceShared=shared\n"
                                     "DataBurn=burn\n"
                                     "DataIntermediate=interm\n"
                                     "DataGeneric=generic\n"
                                     "DataFinal=final\n"
                                     "DataPreview=preview\n"
                                     "LocaleFolder=locale\n"
                                     "AttrLoc=attr\n"
                                     "Parent=\n";

class ExporterTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        SGMErrors::Create(nullptr, &m_ip);
    }
    void TearDown() override
    {
        m_entries.clear();
        SGMErrors::Destroy();
        ModelTest::TearDown();
    }
    static const std::vector<std::string>& Lines() { return SGMErrors::Instance().GetLines(); }

    // A host node holding the triangle mesh.
    INode* MakeNode(const Mesh& mesh, const char* name)
    {
        auto* tri = m_ip.Create<TriObject>();
        tri->mesh = mesh;
        return m_ip.CreateObjectNode(tri, name);
    }

    // The node's mesh as a working record: positions, faces with their material id as shader,
    // smoothing groups and texture coordinates per corner, and a mesh resource with one shader
    // per material id used.
    MeshNodeEntry& ReadNode(INode* node, u32 shaderCount = 1)
    {
        const Mesh& mesh = static_cast<TriObject*>(node->EvalWorldState(0).obj)->mesh;
        MeshNodeEntry& entry = m_entries.emplace_back();
        entry.pNode = node;
        for (int i = 0; i < mesh.numVerts; ++i)
            entry.cVertex.emplace_back(mesh.verts[i].x, mesh.verts[i].y, mesh.verts[i].z);
        for (int f = 0; f < mesh.numFaces; ++f)
        {
            MeshFace face{};
            for (int k = 0; k < 3; ++k)
            {
                face.iVertex[k] = face.iNormal[k] = u16(mesh.faces[f].v[k]);
                if (mesh.numTVerts > 0)
                {
                    const UVVert& uv = mesh.tVerts[mesh.tvFace[f].t[k]];
                    face.iUV[k] = u16(entry.cUV.size());
                    entry.cUV.emplace_back(uv.x, uv.y);
                }
            }
            face.smoothing = mesh.faces[f].getSmGroup();
            face.iShader = mesh.faces[f].getMatID();
            entry.cFace.push_back(face);
        }
        auto* resource = new ra::Mesh;
        resource->SetName(node->GetName());
        entry.meshRef.Attach(resource);
        resource->SetShaderCount(shaderCount);
        return entry;
    }

    Interface m_ip;
    std::deque<MeshNodeEntry> m_entries;
};

// One triangle in the host's xy plane, facing +z.
inline Mesh MakeTriangle()
{
    Mesh m;
    m.setNumVerts(3);
    m.verts[0] = Point3(0, 0, 0);
    m.verts[1] = Point3(1, 0, 0);
    m.verts[2] = Point3(0, 1, 0);
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 2);
    return m;
}

// A unit box of 8 corners and 12 triangles wound outwards, two per side; sides in the order
// -z, +z, -y, +x, +y, -x, each side's smoothing bits taken from sideGroups.
inline Mesh MakeBox(const u32 (&sideGroups)[6])
{
    Mesh m;
    m.setNumVerts(8);
    for (int i = 0; i < 8; ++i)
        m.verts[i] = Point3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    static const u32 quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    m.setNumFaces(12);
    for (int s = 0; s < 6; ++s)
    {
        m.faces[2 * s].setVerts(quads[s][0], quads[s][1], quads[s][2]);
        m.faces[2 * s + 1].setVerts(quads[s][0], quads[s][2], quads[s][3]);
        m.faces[2 * s].setSmGroup(sideGroups[s]);
        m.faces[2 * s + 1].setSmGroup(sideGroups[s]);
    }
    return m;
}
} // namespace test
