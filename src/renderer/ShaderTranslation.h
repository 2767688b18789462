#pragma once
// A driver's translation rules: patterns over shader trees with their replacements, and patterns of
// subtrees the driver can render into a buffer of their own. Read from text, one rule per line:
//   (:+ a :black) a          a pattern and its replacement, each a tree or a single term
//   OUTPUT: (:* :texture :diffuse)   a buffer pattern after eight skipped characters
//   ; a comment
// A tree is "(node child0 child1)"; a term is ":" with comma-separated flag words (each may start
// with '!') or a variable 'a' to 'z' optionally followed by ":" and flags.
#include "core/Memory.h"
#include "renderer/ShaderNode.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace sp
{
// A test on a node, and what a replacement does with it. The base matches nothing, applies nothing
// and creates nothing.
class TransformNodeFlag
{
public:
    virtual ~TransformNodeFlag() = default;
    // pNode may be null (a missing child).
    virtual bool Match(const Node* pNode);
    virtual void Apply(Node* pNode);
    virtual Node* CreateNode();
};

class TransformFlag_SomeNode : public TransformNodeFlag
{
public:
    explicit TransformFlag_SomeNode(u32 type) : m_type(type) {}
    bool Match(const Node* pNode) override;
    void Apply(Node* pNode) override;
    Node* CreateNode() override;

private:
    u32 m_type;
};

class TransformFlag_SomeOp : public TransformNodeFlag
{
public:
    explicit TransformFlag_SomeOp(u32 op) : m_op(op) {}
    bool Match(const Node* pNode) override;
    void Apply(Node* pNode) override;
    Node* CreateNode() override;

private:
    u32 m_op;
};

class TransformFlag_SomeColour : public TransformNodeFlag
{
public:
    explicit TransformFlag_SomeColour(u32 source) : m_source(source) {}
    bool Match(const Node* pNode) override;
    void Apply(Node* pNode) override;
    Node* CreateNode() override;

private:
    u32 m_source;
};

class TransformFlag_ConstantColour : public TransformNodeFlag
{
public:
    explicit TransformFlag_ConstantColour(u32 colour) : m_colour(colour) {}
    bool Match(const Node* pNode) override;
    void Apply(Node* pNode) override;
    Node* CreateNode() override;

private:
    u32 m_colour;
};

// A texture node with a texture matrix.
class TransformFlag_TextureMatrix : public TransformNodeFlag
{
public:
    bool Match(const Node* pNode) override;
};

// A texture node with generated coordinates.
class TransformFlag_TextureGen : public TransformNodeFlag
{
public:
    bool Match(const Node* pNode) override;
};

// No node.
class TransformFlag_Null : public TransformNodeFlag
{
public:
    bool Match(const Node* pNode) override;
};

class TransformFlag_Commutative : public TransformNodeFlag
{
public:
    bool Match(const Node* pNode) override;
};

// Any node (or none), remembered for the TransformFlag_CheckMatch flags of later occurrences of the
// same variable. Reset before each pattern is tried.
class TransformFlag_StoreMatch : public TransformNodeFlag
{
public:
    bool Match(const Node* pNode) override;
    void Reset()
    {
        m_pNode = nullptr;
        m_stored = false;
    }
    bool HasMatch() const { return m_stored; }
    const Node* GetMatch() const { return m_pNode; }

private:
    const Node* m_pNode = nullptr;
    bool m_stored = false;
};

// A node equal to the one the store remembered: same type; ops by op type; colours by source and,
// when constant, colour; textures by texture, coordinates, address and matrix (not the filter);
// lights by parameters and mask.
class TransformFlag_CheckMatch : public TransformNodeFlag
{
public:
    explicit TransformFlag_CheckMatch(TransformFlag_StoreMatch* store) : m_pMatch(store) {}
    bool Match(const Node* pNode) override;
    static bool Equal(const Node* a, const Node* b);

private:
    TransformFlag_StoreMatch* m_pMatch;
};

// One node of a pattern or a replacement.
struct ShaderPatternNode
{
    struct FlagEntry
    {
        TransformNodeFlag* pFlag;
        bool expected; // false for a flag written with '!'
        bool owned;    // freed with the pattern (keyword flags are shared)
    };

    std::vector<FlagEntry> flags;
    ShaderPatternNode* pChild[2] = {nullptr, nullptr};
    // The node this pattern node matched last; null when it did not take part in the last match.
    const Node* pInput = nullptr;
    // In a replacement: the pattern node of the same variable.
    ShaderPatternNode* pMatch = nullptr;
    char variable = ':';
};

// A rule, or a buffer pattern (no replacement).
struct ShaderRule
{
    ShaderPatternNode* pPattern = nullptr;
    ShaderPatternNode* pReplacement = nullptr;
    std::string text;
    // The stores of the pattern's repeated variables, forgotten before each match.
    std::vector<TransformFlag_StoreMatch*> stores;
};

// Where the text of a translation file comes from: the file system in the running system, a table
// of texts in tests.
class ShaderTranslationReader
{
public:
    virtual ~ShaderTranslationReader() = default;
    // The whole file at the alias path ("drivers\..."), or false when it cannot be opened.
    virtual bool ReadText(const char* path, std::string& text) = 0;
};

class ShaderTranslation
{
public:
    // Limits that keep hostile rule files from exhausting the stack, memory or time.
    static constexpr u32 MaxPatternDepth = 32;
    static constexpr u32 MaxRewrites = 1024;
    static constexpr u32 MaxRewriteNodes = 2048;
    // The longest keyword ("alphacombine").
    static constexpr u32 MaxFlagWord = 12;

    // Pattern nodes come from `pool`.
    explicit ShaderTranslation(MMPoolBase* pool);
    ~ShaderTranslation();
    ShaderTranslation(const ShaderTranslation&) = delete;
    ShaderTranslation& operator=(const ShaderTranslation&) = delete;

    // Adds the rules and buffer patterns of a translation file's text.
    void Parse(const std::string& text);

    u32 GetRuleCount() const { return u32(m_rules.size()); }
    const ShaderRule& GetRule(u32 i) const { return m_rules[i]; }
    u32 GetBufferCount() const { return u32(m_buffers.size()); }
    const ShaderRule& GetBuffer(u32 i) const { return m_buffers[i]; }
    // The flag of a keyword, compared in lower case; null for a word that is no keyword.
    TransformNodeFlag* FindKeyword(const char* word, size_t length) const;

    // Rewrites the tree bottom up until no rule applies anywhere; the rewritten nodes replace the
    // old ones under their parents. Returns the root of the result.
    Node* Rewrite(Node* root);
    // Whether the subtree matches one of the buffer patterns.
    bool MatchesBuffer(const Node* pNode);
    // Whether the pattern matches the node; the pattern's nodes remember what they matched.
    static bool Match(ShaderPatternNode* pPattern, const Node* pNode);

private:
    class Parser;
    struct RewriteBudget
    {
        u32 rewrites = 0;
        u32 nodes = 0;
        bool exhausted = false;
    };

    void ParseLine(const std::string& line);
    Node* RewriteNode(Node* pNode, RewriteBudget& budget);
    ShaderRule* FindRule(const Node* pNode);
    // Forgets the last match, matches, and checks that every variable of the replacement is bound.
    static bool MatchRule(ShaderRule& rule, const Node* pNode);
    static Node* BuildReplacement(const ShaderPatternNode* pReplacement, u32& created);

    ShaderPatternNode* NewPatternNode();
    void FreePattern(ShaderPatternNode* pNode);
    void FreeRule(ShaderRule& rule);

    MMPoolBase* m_pool;
    std::vector<ShaderRule> m_rules;
    std::vector<ShaderRule> m_buffers;
    std::unordered_map<std::string, TransformNodeFlag*> m_keywords;
    std::vector<TransformNodeFlag*> m_keywordFlags;
};
} // namespace sp
