/*
 * Creates, links, copies, numbers, hashes, prints and frees the nodes of shader trees. All nodes
 * come from one allocator shared by the whole process. Links run both ways, parent to child slot
 * and child to parent, and LinkNode, Unlink and the destroy functions change both ends together.
 * NumberTree gives nodes their pre-order indices, which FindNode uses to choose its way down, so a
 * tree must be numbered again after its structure changes.
 */
#include "renderer/ShaderNodeBox.h"

#include "core/CRC.h"
#include "renderer/Texture.h"

#include <cstdio>
#include <cstring>

namespace sp
{
ShaderNodeBox* ShaderNodeBox::s_pBox = nullptr;

namespace
{
using NodeAllocatorType = FixedSizeObjAllocator<Node, ShaderNodeBox::BlockNodes>;

// A function static, built on first use and not a member of the box, so deleting the box object
// does not destroy it.
NodeAllocatorType& NodeAllocator()
{
    static NodeAllocatorType s_allocator(
        MemGetDefaultPool(),
        "__thiscall FixedSizeObjAllocator<struct sp::Node,1000>::~FixedSizeObjAllocator(void)");
    return s_allocator;
}

// The name tables return null for values outside them, and a null pointer must not be appended to
// a std::string.
const char* NameOrUnknown(const char* name)
{
    return name ? name : "unknown";
}

// Collects 32-bit words and runs the CRC over them in blocks.
class WordCRC
{
public:
    void Add(u32 word)
    {
        // A full buffer is flushed only when another word arrives. With 70 words, the 65th flushes
        // the first 64 and Finish flushes the other 6.
        if (m_count == Capacity)
            Flush();
        m_words[m_count++] = word;
    }
    void AddPointer(const void* p)
    {
        // The address itself goes in, low half first, so hashes of textured trees can be compared
        // only within one run of the process.
        const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(p);
        Add(u32(value));
        if constexpr (sizeof(value) > sizeof(u32))
            Add(u32(u64(value) >> 32));
    }
    u32 Finish()
    {
        Flush();
        return m_crc;
    }

private:
    static constexpr u32 Capacity = 64;
    void Flush()
    {
        m_crc = CRC::Compute(m_count * u32(sizeof(u32)), m_crc, m_words);
        m_count = 0;
    }
    u32 m_words[Capacity];
    u32 m_count = 0;
    u32 m_crc = 0;
};

// Feeds the subtree to the CRC in pre-order. Only the listed properties count: light colours and
// texture matrix values are left out, so trees that differ in those alone hash the same. A missing
// input adds no word.
void HashNode(const Node* pNode, WordCRC& crc)
{
    if (!pNode)
        return;
    crc.Add(pNode->nodeType);
    switch (pNode->nodeType)
    {
    case Shader::NT_Op:
        crc.Add(pNode->opType);
        // Selections ignore the input they do not select; unary ops ignore their second input.
        if (pNode->opType != Shader::OP_SelectB)
            HashNode(pNode->pChild[0], crc);
        if (pNode->opType != Shader::OP_SelectA && pNode->opType != Shader::OP_Invert &&
            pNode->opType != Shader::OP_AlphaReplicate)
            HashNode(pNode->pChild[1], crc);
        break;
    case Shader::NT_Colour:
        crc.Add(pNode->colourSource);
        // Only black and white are told apart. 0xFF000000 adds 1, 0xFFFFFFFF adds 2, and other
        // constants, such as 0xFFFF00FF, add 0 and hash alike.
        if (pNode->colourSource == Shader::CS_Constant)
            crc.Add(pNode->colour == 0xFF000000 ? 1 : pNode->colour == 0xFFFFFFFF ? 2 : 0);
        break;
    case Shader::NT_Texture:
        if (pNode->pTexture)
            crc.AddPointer(pNode->pTexture);
        crc.Add(pNode->texCoordSource);
        crc.Add(pNode->filter);
        crc.Add(pNode->address);
        crc.Add(pNode->GetMatrixDimension());
        break;
    case Shader::NT_Light:
        crc.Add(pNode->lightMask);
        break;
    }
}

// Returns the subtree's nodes to the allocator, children first, without unlinking them one by one.
void FreeSubtree(Node* pNode, NodeAllocatorType& allocator)
{
    if (pNode->IsOp())
        for (Node* pChild : pNode->pChild)
            if (pChild)
                FreeSubtree(pChild, allocator);
    // The node goes last because its child pointers are read from it above.
    allocator.Free(pNode);
}

// Numbers a node before its inputs, and child 0's whole subtree before child 1. If the root's
// child 0 is an op with two leaves and its child 1 is a leaf, the root gets 0, the inner op 1, its
// leaves 2 and 3, and the last leaf 4.
void NumberNode(Node* pNode, u32& next, std::vector<Node*>* pList)
{
    if (!pNode)
        return;
    pNode->treeIndex = u16(next++);
    if (pList)
        pList->push_back(pNode);
    if (pNode->IsOp())
    {
        NumberNode(pNode->pChild[0], next, pList);
        NumberNode(pNode->pChild[1], next, pList);
    }
}

// The comparison is exact, so a column that is off by a rounding error counts as used.
bool ColumnIsIdentity(const Math::Matrix4f& m, u32 column)
{
    for (u32 r = 0; r < 4; ++r)
        if (m.row[r][column] != (r == column ? 1.0f : 0.0f))
            return false;
    return true;
}

void FormatNodeLine(char* text, size_t size, const Node* pNode)
{
    if (pNode)
        snprintf(text, size, "treeidx: %u nodetype: %u", unsigned(pNode->treeIndex),
                 unsigned(pNode->nodeType));
    else
        snprintf(text, size, "null");
}
} // namespace

// Climbs the parent links, so the cost is the node's depth. A node counts as part of its own
// subtree, and a null pNode gives false.
bool ShaderNodeBox::IsInSubtree(const Node* pNode, const Node* pAncestor)
{
    for (; pNode; pNode = pNode->pParent)
        if (pNode == pAncestor)
            return true;
    return false;
}

void ShaderNodeBox::Create()
{
    dbAssert(s_pBox == NULL);
    if (s_pBox)
        return;
    NodeAllocator();
    s_pBox = new ShaderNodeBox;
}

void ShaderNodeBox::Destroy()
{
    dbAssert(s_pBox);
    delete s_pBox;
    s_pBox = nullptr;
}

Node* ShaderNodeBox::CreateNode(u32 type)
{
    if (type >= Shader::NT_Count)
    {
        dbFatal("Invalid Shader node type.");
        return nullptr;
    }
    Node* pNode = NodeAllocator().Allocate();
    if (!pNode)
        return nullptr;
    // Zeroing clears the parent, both child slots and the texture pointer, so the cases below set
    // only what must differ from zero.
    memset(static_cast<void*>(pNode), 0, sizeof(Node));
    pNode->nodeType = u16(type);
    pNode->treeIndex = Node::Unnumbered;
    switch (type)
    {
    case Shader::NT_Op:
        // Zero would mean OP_SelectA, so an unset operation needs a value of its own.
        pNode->opType = Shader::OP_Unset;
        break;
    case Shader::NT_Colour:
        pNode->colourSource = Shader::CS_Constant;
        pNode->colour = 0xFFFF00FF;
        break;
    case Shader::NT_Texture:
        pNode->texCoordSource = Shader::TC_UV0;
        pNode->address = Shader::AM_Tile;
        pNode->filter = Shader::FM_LinearMipmapPoint;
        pNode->matrixByte = Node::MatrixByteCreated;
        pNode->SetTexMatrix(Math::Matrix43f::Identity());
        break;
    case Shader::NT_Light:
        for (u32 i = 0; i < 4; ++i)
        {
            // The first colour starts white and the other three black, all with alpha 1.
            const float rgb = i == 0 ? 1.0f : 0.0f;
            pNode->lightColour[i][0] = pNode->lightColour[i][1] = pNode->lightColour[i][2] = rgb;
            pNode->lightColour[i][3] = 1.0f;
        }
        pNode->lightValue = 0.0f;
        pNode->lightMask = 0xFF;
        break;
    }
    return pNode;
}

// Clears both ends of the link to the parent; the node's own children stay attached. A node
// without a parent is left as it is.
void ShaderNodeBox::Unlink(Node* pNode)
{
    Node* pParent = pNode->pParent;
    if (!pParent)
        return;
    dbAssert(pNode->pParent->nodeType == Shader::NT_Op);
    if (pParent->IsOp())
    {
        if (pParent->pChild[0] == pNode)
            pParent->pChild[0] = nullptr;
        else if (pParent->pChild[1] == pNode)
            pParent->pChild[1] = nullptr;
        else
            dbBreak();
    }
    pNode->pParent = nullptr;
}

// Moves pNode into the given slot, taking it out of its old parent first. A null pParent only
// detaches it. A refused call changes no links.
void ShaderNodeBox::LinkNode(Node* pParent, Node* pNode, u32 child)
{
    dbAssert(child == 0 || child == 1);
    dbAssert(pNode);
    if (child > 1 || !pNode)
        return;
    // A node linked below itself would make the tree a cycle.
    dbAssert(!IsInSubtree(pParent, pNode));
    if (IsInSubtree(pParent, pNode))
        return;
    if (pParent)
    {
        dbAssert(pParent->nodeType == Shader::NT_Op);
        if (!pParent->IsOp())
            return;
    }
    Unlink(pNode);
    if (!pParent)
        return;
    // The displaced child becomes a root of its own and stays allocated, so whoever holds its
    // address must link or destroy it. If pNode was already in this slot, Unlink has emptied it
    // and there is nothing to displace.
    if (Node* pOld = pParent->pChild[child])
        pOld->pParent = nullptr;
    pParent->pChild[child] = pNode;
    pNode->pParent = pParent;
}

// Frees this node alone. Its children lose their parent but stay allocated, each as the root of
// its own subtree; DestroyTree frees them too.
void ShaderNodeBox::DestroyNode(Node* pNode)
{
    if (!dbVerify(pNode))
        return;
    if (pNode->IsOp())
        for (Node*& pChild : pNode->pChild)
        {
            if (pChild && pChild->pParent == pNode)
                pChild->pParent = nullptr;
            pChild = nullptr;
        }
    Unlink(pNode);
    NodeAllocator().Free(pNode);
}

void ShaderNodeBox::DestroyTree(Node* pNode)
{
    if (!pNode)
        return;
    // Only the subtree's root has links outside it.
    Unlink(pNode);
    FreeSubtree(pNode, NodeAllocator());
}

// Copies the node's raw data, including its tree index, which the compiler relies on when it
// clones a numbered tree. The links are cleared because they still point into the source tree, and
// a texture pointer is copied as it stands.
Node* ShaderNodeBox::CloneNode(const Node* pNode)
{
    if (!pNode)
        return nullptr;
    if (!dbVerify(pNode->nodeType < Shader::NT_Count))
        return nullptr;
    Node* pNew = NodeAllocator().Allocate();
    if (!pNew)
        return nullptr;
    *pNew = *pNode;
    pNew->pParent = nullptr;
    if (pNew->IsOp())
        pNew->pChild[0] = pNew->pChild[1] = nullptr;
    return pNew;
}

Node* ShaderNodeBox::CloneTree(const Node* pNode)
{
    Node* pNew = CloneNode(pNode);
    // A child that cannot be allocated leaves its slot null, so the copy may be incomplete without
    // the call returning null.
    if (pNew && pNew->IsOp())
        for (u32 i = 0; i < 2; ++i)
            if (Node* pChild = CloneTree(pNode->pChild[i]))
            {
                pNew->pChild[i] = pChild;
                pChild->pParent = pNew;
            }
    return pNew;
}

void* ShaderNodeBox::GetNodeData(Node* pNode, u32 offset, u32 size)
{
    if (!pNode)
        return nullptr;
    dbAssert(pNode->nodeType == Shader::NT_Op || pNode->nodeType == Shader::NT_Colour ||
             pNode->nodeType == Shader::NT_Texture || pNode->nodeType == Shader::NT_Light);
    dbAssert(offset + size <= nodeSize);
    // Checking size first keeps the subtraction from going below zero, and subtracting avoids a
    // sum that could wrap. With a node size of 88, four bytes at offset 84 are allowed and at
    // offset 88 refused. The node's type is not matched against the field.
    if (pNode->nodeType >= Shader::NT_Count || size > nodeSize || offset > nodeSize - size)
        return nullptr;
    return reinterpret_cast<char*>(pNode) + offset;
}

// The list is appended to, not cleared. It must start empty for a node's position in it to equal
// its tree index.
void ShaderNodeBox::NumberTree(Node* root, std::vector<Node*>* pList)
{
    u32 next = 0;
    NumberNode(root, next, pList);
}

// Appends the subtree to text in prefix form, an op as its name and both inputs in brackets. A
// missing input prints as null, so the two slots can be told apart.
void ShaderNodeBox::PrintNode(const Node* pNode, std::string& text)
{
    if (!pNode)
    {
        text += "null";
        return;
    }
    switch (pNode->nodeType)
    {
    case Shader::NT_Op:
        text += '(';
        text +=
            pNode->opType == Shader::OP_Unset ? "unset" : NameOrUnknown(Shader::GetOpTypeName(pNode->opType));
        text += ' ';
        PrintNode(pNode->pChild[0], text);
        text += ' ';
        PrintNode(pNode->pChild[1], text);
        text += ')';
        break;
    case Shader::NT_Colour:
        text += "colour:";
        text += NameOrUnknown(Shader::GetColourSourceName(pNode->colourSource));
        if (pNode->colourSource == Shader::CS_Constant)
        {
            if (pNode->colour == 0xFFFFFFFF)
                text += ",white";
            else if (pNode->colour == 0xFF000000)
                text += ",black";
        }
        break;
    case Shader::NT_Texture:
        text += "texture:";
        text += pNode->pTexture ? NameOrUnknown(GetTextureFormatName(pNode->pTexture->GetFormat())) : "null";
        text += ',';
        text += NameOrUnknown(Shader::GetTexCoordSourceName(pNode->texCoordSource));
        text += ',';
        text += NameOrUnknown(Shader::GetAddressName(pNode->address));
        text += ',';
        text += NameOrUnknown(Shader::GetFilterName(pNode->filter));
        if (pNode->GetMatrixDimension() != 0)
            text += ",texmatrix";
        break;
    case Shader::NT_Light:
        text += "light:";
        break;
    default:
        text += "unknown";
        break;
    }
}

u32 ShaderNodeBox::HashTree(const Node* root)
{
    WordCRC crc;
    HashNode(root, crc);
    return crc.Finish();
}

// Follows a single path down by tree index, without searching both inputs. It returns null for an
// index that is not found; the name and key serve only the error trace.
Node* ShaderNodeBox::FindNode(Node* root, u32 index, const char* shaderName, u32 key)
{
    Node* pNode = root;
    while (pNode)
    {
        if (pNode->IsOp())
        {
            if (pNode->treeIndex == index)
                return pNode;
            if (pNode->opType == Shader::OP_Unset)
                return nullptr;
            // Child 1's subtree holds the indices from its own upwards.
            Node* pChild1 = pNode->pChild[1];
            // In the tree numbered 0 to 4 above, index 3 is below child 1's index 4, so the walk
            // takes child 0 (index 1), whose own child 1 has index 3.
            pNode = pChild1 && pChild1->treeIndex <= index ? pChild1 : pNode->pChild[0];
            continue;
        }
        // A leaf ends the path, so a different index here means that the number is not in this
        // tree.
        if (pNode->treeIndex == index)
            return pNode;

        char header[512];
        char current[64];
        char parent[64];
        snprintf(header, sizeof header, "shader name: %s key: %lu index: %u", shaderName ? shaderName : "",
                 static_cast<unsigned long>(key), unsigned(index));
        FormatNodeLine(current, sizeof current, pNode);
        FormatNodeLine(parent, sizeof parent, pNode->pParent);
        std::string tree;
        PrintNode(root, tree);
        dbTracef("Shader Error: %s", header);
        dbTracef("\tCurrent Node: %s", current);
        dbTracef("\tParent Node: %s", parent);
        dbTracef("\tShader tree: %s", tree.c_str());
        dbBreak();
        return nullptr;
    }
    return nullptr;
}

// pNode must be a texture node, because the matrix shares its memory with the other node types'
// fields. The dimension is the number of leading columns up to the last one that differs from
// identity.
void ShaderNodeBox::SetTextureMatrix(Node* pNode, const Math::Matrix4f& m)
{
    pNode->SetTexMatrix(Math::Matrix43f::FromMatrix4f(m));
    u32 dimension = 4;
    // A translation in x and y only changes row 3 of columns 0 and 1, so columns 3 and 2 are
    // skipped and the dimension is 2. The identity matrix gives 0.
    while (dimension > 0 && ColumnIsIdentity(m, dimension - 1))
        --dimension;
    if (dimension == 4)
    {
        dbTracef("4 column texture transform used, but is not supported (projected cube-map?)");
        dimension = 3;
    }
    // Only the low four bits change, so a newly created node's 0x80 becomes 0x82 for dimension 2.
    pNode->matrixByte = u8((pNode->matrixByte & ~Node::MatrixDimensionMask) | dimension);
}

void ShaderNodeBox::GetTextureMatrix(const Node* pNode, Math::Matrix4f& out)
{
    const Math::Matrix43f m = pNode->GetTexMatrix();
    out = Math::Matrix4f(Math::Matrix3f(m.row[0], m.row[1], m.row[2]), m.row[3]);
}

// Covers the whole process, including the copies that the compiler keeps in its cache.
u32 ShaderNodeBox::GetLiveNodeCount()
{
    return NodeAllocator().GetLiveCount();
}

u32 ShaderNodeBox::GetBlockCount()
{
    return NodeAllocator().GetBlockCount();
}
} // namespace sp
