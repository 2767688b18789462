#pragma once
// The node box: the one place where shader nodes are created, linked, cloned, numbered, printed,
// hashed and destroyed. It exists while a shader compiler exists (the null device owns one); the
// nodes themselves come from a process-wide fixed-size allocator of 1000-node blocks.
#include "core/Debug.h"
#include "core/Memory.h"
#include "renderer/ShaderNode.h"

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ES_POISON_SLOT(p, size) ASAN_POISON_MEMORY_REGION(p, size)
#define ES_UNPOISON_SLOT(p, size) ASAN_UNPOISON_MEMORY_REGION(p, size)
#else
#define ES_POISON_SLOT(p, size) ((void)(p), (void)(size))
#define ES_UNPOISON_SLOT(p, size) ((void)(p), (void)(size))
#endif

namespace sp
{
// Storage for objects of one type in blocks of BlockSize from a memory pool, with a free list, so
// that creating and destroying objects only reaches the pool when a block is added. Free slots
// are poisoned under AddressSanitizer, so a use after destruction is caught.
template <class T, u32 BlockSize> class FixedSizeObjAllocator
{
public:
    // `signature` names the allocator in the leak warning. One block is added at once.
    FixedSizeObjAllocator(MMPoolBase* pool, const char* signature) : m_pool(pool), m_signature(signature)
    {
        AddBlock();
    }
    ~FixedSizeObjAllocator()
    {
        if (m_nrObjectsAllocated)
            dbWarningf("Leaks detected in fixed size allocator (%d, signature %s)", int(m_nrObjectsAllocated),
                       m_signature);
        for (T* block : m_blocks)
        {
            ES_UNPOISON_SLOT(block, sizeof(T) * BlockSize);
            MemPoolFree(m_pool, block);
        }
    }
    FixedSizeObjAllocator(const FixedSizeObjAllocator&) = delete;
    FixedSizeObjAllocator& operator=(const FixedSizeObjAllocator&) = delete;

    // Uninitialised storage for one object; null only when the pool is exhausted.
    T* Allocate()
    {
        if (m_freeSpots.empty())
        {
            AddBlock();
            dbAssert(!m_freeSpots.empty());
            if (m_freeSpots.empty())
                return nullptr;
        }
        T* p = m_freeSpots.back();
        m_freeSpots.pop_back();
        ++m_nrObjectsAllocated;
        ES_UNPOISON_SLOT(p, sizeof(T));
        return p;
    }
    void Free(T* p)
    {
        dbAssert(m_nrObjectsAllocated > 0);
        if (!p || m_nrObjectsAllocated == 0)
            return;
        --m_nrObjectsAllocated;
        ES_POISON_SLOT(p, sizeof(T));
        m_freeSpots.push_back(p); // never grows: capacity covers every slot of every block
    }

    u32 GetLiveCount() const { return m_nrObjectsAllocated; }
    u32 GetBlockCount() const { return u32(m_blocks.size()); }

private:
    void AddBlock()
    {
        T* newBlock = static_cast<T*>(MemPoolAlloc(m_pool, u32(sizeof(T) * BlockSize)));
        if (!dbVerify(newBlock))
            return;
        m_blocks.push_back(newBlock);
        m_freeSpots.reserve(m_blocks.size() * BlockSize);
        // Highest slot first, so that slots are handed out in address order.
        for (u32 i = BlockSize; i-- > 0;)
            m_freeSpots.push_back(newBlock + i);
        ES_POISON_SLOT(newBlock, sizeof(T) * BlockSize);
    }

    MMPoolBase* m_pool;
    const char* m_signature;
    std::vector<T*> m_blocks;
    std::vector<T*> m_freeSpots;
    u32 m_nrObjectsAllocated = 0;
};

class ShaderNodeBox
{
public:
    static constexpr u32 BlockNodes = 1000;

    // The box of the live shader compiler, or null.
    static ShaderNodeBox* Get() { return s_pBox; }
    // Called by the shader compiler's constructor and destructor.
    static void Create();
    static void Destroy();

    // A new node of the type with its defaults; an invalid type is a fatal error and gives null.
    Node* CreateNode(u32 type);
    // Drops an op node's children (they are not destroyed), unlinks the node and frees it.
    void DestroyNode(Node* pNode);
    // Moves pNode into slot `child` of pParent, detaching it from its old parent and the slot's old
    // occupant from pParent; a null parent only detaches.
    void LinkNode(Node* pParent, Node* pNode, u32 child);
    // Destroys the node and every node below it.
    void DestroyTree(Node* pNode);
    // A copy of the node data without parent and children.
    Node* CloneNode(const Node* pNode);
    // A copy of the node and everything below it.
    Node* CloneTree(const Node* pNode);

    // Whether pNode is pAncestor or lies below it.
    static bool IsInSubtree(const Node* pNode, const Node* pAncestor);
    // The address of `size` bytes at `offset` of the node; null for no node or a field outside it.
    static void* GetNodeData(Node* pNode, u32 offset, u32 size);
    // Numbers the tree in pre-order from 0 (child 0's subtree before child 1's); with a list, the
    // nodes are also appended to it in that order.
    static void NumberTree(Node* root, std::vector<Node*>* pList = nullptr);
    // Appends the node's text form: "(add colour:constant texture:null,uv0,tile,linearmipmappoint)".
    static void PrintNode(const Node* pNode, std::string& text);
    // CRC-32 over the parts of the tree that change how it renders.
    static u32 HashTree(const Node* root);
    // The node with the tree index; a leaf with another index on the way is reported as a shader error.
    static Node* FindNode(Node* root, u32 index, const char* shaderName, u32 key);

    // Stores the affine part and the dimension of the transform (0 to 3; projective ones as 3).
    static void SetTextureMatrix(Node* pNode, const Math::Matrix4f& m);
    static void GetTextureMatrix(const Node* pNode, Math::Matrix4f& out);

    // Nodes alive and blocks held by the process-wide node allocator.
    static u32 GetLiveNodeCount();
    static u32 GetBlockCount();

private:
    ShaderNodeBox() = default;
    ~ShaderNodeBox() = default;
    static void Unlink(Node* pNode);

    static ShaderNodeBox* s_pBox;
};
} // namespace sp
