/*
 * Turns a shader tree into a list of device passes and keeps the result for later trees of the
 * same shape. Compile hashes the tree and searches the cache; on a miss it stores one copy, lets
 * the translation rules rewrite another, and builds passes from the leftmost leaf of the rewritten
 * one. Rules should be loaded before the first Compile, because loading them leaves cached entries
 * as they are. The first compiler creates the node box and destroys it after giving back its
 * cached trees.
 */
#include "renderer/ShaderCompiler.h"
#include "filesystem/OSFile.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "renderer/ShaderNodeBox.h"

#include <memory>
#include <utility>

namespace sp
{
ShaderCompiler* ShaderCompiler::s_pCompiler = nullptr;

namespace
{
// Translation files are plain files relative to the working folder, as drivers ship them.
class DiskTranslationReader : public ShaderTranslationReader
{
public:
    bool ReadText(const char* path, std::string& text) override
    {
        OSFile::Handle file = OSFile::Open(path, OSFile::Open_Read, true, false);
        if (!file)
            return false;
        text.resize(OSFile::GetSize(file));
        // A short read counts as failure, so the result is kept until the handle has been closed
        // on either outcome.
        const bool complete = OSFile::Read(file, text.data(), u32(text.size())) == text.size();
        OSFile::Close(file);
        return complete;
    }
};

DiskTranslationReader s_diskReader;
ShaderTranslationReader* s_reader = &s_diskReader;
bool s_passesSwapped = false;
} // namespace

namespace
{
// Translation patterns; created with the first compiler, kept for the next.
MMPoolBase* PatternPool()
{
    static MemNamedPool s_pool("OldShaderNodePool");
    return s_pool ? s_pool.Get() : MemGetDefaultPool();
}
} // namespace

ShaderCompiler::ShaderCompiler()
{
    dbAssert(s_pCompiler == NULL);
    m_translation.reset(new ShaderTranslation(PatternPool()));
    // A second compiler works on the first one's node box and leaves it to the first.
    if (s_pCompiler)
        return;
    s_pCompiler = this;
    ShaderNodeBox::Create();
}

ShaderCompiler::~ShaderCompiler()
{
    m_translation.reset();
    ShaderNodeBox* box = ShaderNodeBox::Get();
    // The cached trees go back while the box still exists; it is destroyed further down.
    for (auto& [key, pEntry] : m_cache)
    {
        if (box)
            box->DestroyTree(pEntry->pTree);
        delete pEntry;
    }
    m_cache.clear();
    if (s_pCompiler == this)
    {
        ShaderNodeBox::Destroy();
        s_pCompiler = nullptr;
    }
}

void ShaderCompiler::SetTranslationReader(ShaderTranslationReader* reader)
{
    // Null puts the disk reader back. The pointer is not owned, so a reader must outlive its use
    // here.
    s_reader = reader ? reader : &s_diskReader;
}

bool ShaderCompiler::LoadTranslationFile(const char* name)
{
    std::string text;
    const std::string path = std::string("drivers\\") + (name ? name : "");
    if (!name || !s_reader || !s_reader->ReadText(path.c_str(), text))
    {
        dbTracef("Unable to parse translation file.");
        return false;
    }
    // The true returned below means that the text was read; the outcome of parsing is not
    // reported.
    m_translation->Parse(text);
    return true;
}

void ShaderCompiler::LoadTranslationText(const std::string& text)
{
    m_translation->Parse(text);
}

// Folds both inputs in before their operation. With leaf keys 0x21 and 0x35 under OP_Add, h goes
// 0x21, 0x245, 0x2452. A missing input restarts h at 0, so different trees can share a key and
// SameShape has to decide.
u32 ShaderCompiler::FoldKey(const Node* pNode, u32 h)
{
    if (!pNode)
        return 0;
    if (pNode->IsOp())
    {
        h = FoldKey(pNode->pChild[0], h);
        h = FoldKey(pNode->pChild[1], h);
        h = (h << 4) + pNode->opType;
    }
    else
        h = (h << 4) + NodeKey(pNode);
    // Bits 28 to 31 are folded into bits 4 to 7 and cleared, so the next shift by 4 pushes no bits
    // out.
    if (const u32 g = h & 0xF0000000)
    {
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

u32 ShaderCompiler::TreeKey(const Node* root)
{
    return FoldKey(root, 0);
}

bool ShaderCompiler::SameShape(const Node* a, const Node* b)
{
    if (!a || !b)
        return a == b;
    if (a->IsOp() != b->IsOp())
        return false;
    if (!a->IsOp())
        return NodeKey(a) == NodeKey(b);
    // The operation decides the blend of a split, so trees that differ in one never share passes.
    return a->opType == b->opType && SameShape(a->pChild[0], b->pChild[0]) &&
           SameShape(a->pChild[1], b->pChild[1]);
}

void ShaderCompiler::Compile(Node* root, Result& result)
{
    PROFILE_SCOPE("ShaderCompiler::Compile");
    result.pEntry = nullptr;
    result.nodes.clear();

    const u32 key = TreeKey(root);
    CacheEntry* pEntry = nullptr;
    for (auto [it, end] = m_cache.equal_range(key); it != end && !pEntry; ++it)
        if (SameShape(it->second->pTree, root))
            pEntry = it->second;

    // Needed on a cache hit too: the passes are shared, but the node list must hold this caller's
    // own nodes.
    ShaderNodeBox::NumberTree(root, &result.nodes);

    ShaderNodeBox* box = ShaderNodeBox::Get();
    if (!pEntry && box)
    {
        auto entry = std::make_unique<CacheEntry>();
        entry->pTree = box->CloneTree(root);
        ShaderNodeBox::NumberTree(entry->pTree);
        // Cloning keeps the tree indices, so a copied node still names its place in result.nodes.
        // The work tree is destroyed once the passes exist, so a pass must not rely on pointers
        // into it.
        Node* pWork = m_translation->Rewrite(box->CloneTree(entry->pTree));
        Node* pLeaf = pWork;
        while (pLeaf && pLeaf->IsOp() && pLeaf->pChild[0])
            pLeaf = pLeaf->pChild[0];
        if (pLeaf)
            BuildPasses(pLeaf, result.nodes, entry->passes);
        box->DestroyTree(pWork);
        pEntry = entry.release();
        // An entry without passes is cached as well, so a shape that failed is not tried again.
        // Different shapes may share a key, which is why the map allows duplicates.
        m_cache.emplace(key, pEntry);
    }
    result.pEntry = pEntry;
}

bool ShaderCompiler::Accepts(ShaderPass& pass, Node* pNode, const std::vector<Node*>& cFixup)
{
    // An earlier try one node lower may have filled the record, so each try starts from zeros.
    pass = ShaderPass();
    return pNode && (MakePass(pass, pNode, cFixup) || m_translation->MatchesBuffer(pNode));
}

void ShaderCompiler::BuildPasses(Node* pNode, const std::vector<Node*>& cFixup,
                                 std::vector<ShaderPass>& passes)
{
    dbAssert(cFixup.size() <= 256);
    if (cFixup.size() > MaxFixupNodes)
        return;

    // Grow one pass upwards as far as the device takes it.
    ShaderPass pass;
    while (Accepts(pass, pNode, cFixup))
    {
        if (!pNode->pParent)
        {
            passes.push_back(pass);
            return;
        }
        pNode = pNode->pParent;
    }

    // Split at the refused node: each input in a pass of its own, the second blended onto the first.
    if (pNode->nodeType != Shader::NT_Op)
    {
        dbTracef("pNode->nodeType != Shader::NT_Op, things are sad... :(");
        return;
    }
    ShaderPass first;
    ShaderPass second;
    // The result is not checked: the loop climbed here from child 0 and has accepted it, unless
    // the walk began at an op without one.
    Accepts(first, pNode->pChild[0], cFixup);
    if (!Accepts(second, pNode->pChild[1], cFixup))
    {
        // The operation is dropped here and the first input is drawn alone.
        dbTracef("Attempted multi-buffer rendering rejected.");
        first.blend = PB_Replace;
        passes.push_back(first);
        return;
    }
    if (Shader::IsCommutative(pNode->opType))
    {
        if (!s_passesSwapped)
            dbTracef("Swapping passes in shader tree.");
        s_passesSwapped = true;
        std::swap(first, second);
    }
    // Blends are set after the swap because they belong to the drawing position, not to the input.
    first.blend = PB_Replace;
    switch (pNode->opType)
    {
    case Shader::OP_Add:
        second.blend = PB_Add;
        break;
    case Shader::OP_Mult:
        second.blend = PB_Multiply;
        break;
    default:
        dbFatal("Unable to decypher blend mode for this operation. pNode->opType=%d", int(pNode->opType));
        return;
    }
    passes.push_back(first);
    passes.push_back(second);
}
} // namespace sp
