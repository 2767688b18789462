#pragma once
// The shader compiler: turns a shader tree into the passes a device draws. A copy of the tree is
// rewritten by the driver's translation rules, then one pass is grown from the leftmost leaf as far
// as the driver accepts, splitting into two blended passes where it must. Results are cached by
// tree shape, so each shape is compiled once per process. One compiler exists at a time; it owns
// the node box. The device-specific steps are the virtual operations.
#include "core/Memory.h"
#include "core/ScopedPtr.h"
#include "renderer/ShaderTranslation.h"

#include <unordered_map>
#include <vector>

namespace sp
{
// One device pass: its blend with the passes before it, then the driver's own words.
struct ShaderPass
{
    u32 blend = 0;
    u32 data[11] = {};
};
static_assert(sizeof(ShaderPass) == 12 * sizeof(u32));

class ShaderCompiler
{
public:
    enum PassBlend : u32
    {
        PB_Replace = 0,
        PB_Multiply = 1,
        PB_Add = 2,
    };
    // The most nodes a compiled tree may have, so that drivers can index them with a byte.
    static constexpr u32 MaxFixupNodes = 256;

    struct CacheEntry
    {
        Node* pTree = nullptr; // a numbered copy of the compiled tree
        std::vector<ShaderPass> passes;
    };
    struct Result
    {
        const CacheEntry* pEntry = nullptr;
        std::vector<Node*> nodes; // the compiled tree's nodes in pre-order, by tree index
    };

    ShaderCompiler();
    virtual ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    // The device's own preparation, for drivers that need one.
    virtual void Reset() = 0;
    // The device's key of a leaf: leaves with the same key compile alike.
    virtual u8 NodeKey(const Node* pNode) = 0;
    // Whether the device draws the subtree under pNode in one pass; fills the pass record.
    virtual bool MakePass(ShaderPass& pass, Node* pNode, const std::vector<Node*>& cFixup) = 0;

    // The live compiler, or null.
    static ShaderCompiler* Get() { return s_pCompiler; }
    // Where LoadTranslationFile reads from; null (the default) means no file can be opened.
    static void SetTranslationReader(ShaderTranslationReader* reader);

    // Reads the rules of "drivers\<name>"; false when the file cannot be opened.
    bool LoadTranslationFile(const char* name);
    // Adds the rules of a translation file's text.
    void LoadTranslationText(const std::string& text);
    const ShaderTranslation& GetTranslation() const { return *m_translation; }

    // Numbers the tree and compiles it, or finds it compiled; `result` receives the cache entry and
    // the tree's nodes in pre-order.
    void Compile(Node* root, Result& result);
    // The ELF-style hash of the tree's shape under the device's leaf keys.
    u32 TreeKey(const Node* root);
    u32 GetCacheSize() const { return u32(m_cache.size()); }

private:
    u32 FoldKey(const Node* pNode, u32 h);
    bool SameShape(const Node* a, const Node* b);
    void BuildPasses(Node* pNode, const std::vector<Node*>& cFixup, std::vector<ShaderPass>& passes);
    bool Accepts(ShaderPass& pass, Node* pNode, const std::vector<Node*>& cFixup);

    static ShaderCompiler* s_pCompiler;

    scoped_ptr<ShaderTranslation> m_translation;
    std::unordered_multimap<u32, CacheEntry*> m_cache;
};
} // namespace sp
