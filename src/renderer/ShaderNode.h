#pragma once
// One node of a shader tree. The fields after the parent depend on the node type; every access
// through ShaderNodeBox::GetNodeData stays within sizeof(Node).
#include "math/Matrix43f.h"
#include "renderer/Shader.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace sp
{
struct Node
{
    // Top bit of the matrix byte, set when a texture node is created; the low four bits hold the
    // texture matrix's dimension (0 to 4).
    static constexpr u8 MatrixByteCreated = 0x80;
    static constexpr u8 MatrixDimensionMask = 0x0F;
    // The tree index of a node that was never numbered.
    static constexpr u16 Unnumbered = 0xBADD;

    u16 nodeType;
    u16 treeIndex;
    Node* pParent; // an op node or null
    union
    {
        struct // NT_Op
        {
            u32 opType;
            Node* pChild[2];
        };
        struct // NT_Colour
        {
            u32 colourSource;
            u32 colour; // 0xAARRGGBB
        };
        struct // NT_Texture
        {
            Texture* pTexture;
            u8 texCoordSource;
            u8 address;
            u8 filter;
            u8 matrixByte;
            float texMatrix[4][3]; // a Math::Matrix43f: rows 0 to 2 the axes, row 3 the translation
        };
        struct // NT_Light
        {
            float lightColour[4][4];
            float lightValue;
            u32 lightMask;
        };
    };

    u32 GetMatrixDimension() const { return matrixByte & MatrixDimensionMask; }
    Math::Matrix43f GetTexMatrix() const
    {
        Math::Matrix43f m;
        memcpy(static_cast<void*>(&m), texMatrix, sizeof texMatrix);
        return m;
    }
    void SetTexMatrix(const Math::Matrix43f& m)
    {
        memcpy(texMatrix, static_cast<const void*>(&m), sizeof texMatrix);
    }
    bool IsOp() const { return nodeType == Shader::NT_Op; }
};

// The node's size is what a node box block holds and what field accesses are checked against.
static_assert(std::is_trivially_copyable_v<Node>, "nodes are copied as raw data");
static_assert(sizeof(Math::Matrix43f) == sizeof(Node::texMatrix));
static_assert(offsetof(Node, opType) == 16 && offsetof(Node, texMatrix) == 28);
static_assert(sizeof(Node) == 16 + 72, "light parameters are the largest node data");
constexpr u32 nodeSize = u32(sizeof(Node));
} // namespace sp
