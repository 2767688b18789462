#pragma once
// The exporter's working record of one mesh node: positions, weights, normals, texture
// coordinates and one face record per triangle, with the mesh resource they become.
#include "core/Inventory.h"
#include "math/Vector2f.h"
#include "math/Vector3f.h"
#include "model/Mesh.h"
#include "model/VertexWeight.h"

#include <vector>

class INode;

// One triangle: until the vertex set is built the three index triples name entries of the
// position, normal and texture-coordinate arrays; afterwards all three name vertices of the set.
struct MeshFace
{
    u16 iVertex[3];
    u16 iNormal[3];
    u16 iUV[3];
    u32 smoothing;
    u16 iShader;
};

struct MeshNodeEntry
{
    INode* pNode = nullptr;
    Inventory::Ref<ra::Mesh> meshRef;
    std::vector<Math::Vector3f> cVertex;
    std::vector<VertexWeight::Packed> cWeight;
    std::vector<Math::Vector3f> cNormal;
    std::vector<Math::Vector2f> cUV;
    std::vector<MeshFace> cFace;

    // The node's name for messages; "" without a node.
    const char* GetName() const;
};
