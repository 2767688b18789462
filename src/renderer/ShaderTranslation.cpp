/*
 * Turns rule text into pattern trees and uses them to rewrite shader node trees in place. Parsing
 * stores a rule as a pattern plus a replacement whose variables point back into that pattern.
 * Matching walks a pattern alongside a shader subtree and leaves the matched nodes in the pattern
 * itself; building the replacement then copies from those nodes, so it has to run before the
 * matched subtree is destroyed. Flag objects supply the tests, edits and node creation behind the
 * keywords. A shader node box must exist both while replacements are parsed and while trees are
 * rewritten.
 */
#include "renderer/ShaderTranslation.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "renderer/ShaderNodeBox.h"

#include <new>

namespace sp
{
namespace
{
Node* NewNode(u32 type)
{
    ShaderNodeBox* box = ShaderNodeBox::Get();
    dbAssert(box);
    return box ? box->CreateNode(type) : nullptr;
}

// A null node has no type, so the flag tests can read node fields after && even when a child is
// missing.
bool IsType(const Node* pNode, u32 type)
{
    return pNode && pNode->nodeType == type;
}

// Measures what a copied subtree costs against the rewrite budget. A null child counts 0, so an op
// with a single leaf counts 2.
u32 CountNodes(const Node* pNode)
{
    if (!pNode)
        return 0;
    return 1 + (pNode->IsOp() ? CountNodes(pNode->pChild[0]) + CountNodes(pNode->pChild[1]) : 0);
}

// Recurses into child 0 and loops along child 1. Null is accepted and does nothing.
void ClearInputs(ShaderPatternNode* pNode)
{
    for (; pNode; pNode = pNode->pChild[1])
    {
        pNode->pInput = nullptr;
        ClearInputs(pNode->pChild[0]);
    }
}

// Whether every variable of the replacement refers to a pattern node that matched a node.
bool VariablesBound(const ShaderPatternNode* pNode)
{
    if (!pNode)
        return true;
    // A variable that matched a missing child also has a null pInput, so it counts as unbound:
    // there is no node to copy.
    if (pNode->variable != ':' && (!pNode->pMatch || !pNode->pMatch->pInput))
        return false;
    return VariablesBound(pNode->pChild[0]) && VariablesBound(pNode->pChild[1]);
}

// Whether building the replacement node creates a node: one of its expected flags must.
bool CreatesNode(const ShaderPatternNode* pNode)
{
    // Tries the flags for real: a node is created and destroyed at once, which is why the node box
    // has to exist during parsing. Flags written with '!' are skipped, as they are when the
    // replacement is built.
    for (const ShaderPatternNode::FlagEntry& entry : pNode->flags)
        if (entry.expected)
            if (Node* pNew = entry.pFlag->CreateNode())
            {
                ShaderNodeBox::Get()->DestroyNode(pNew);
                return true;
            }
    return false;
}
} // namespace

// ---- flags -------------------------------------------------------------------------------------

bool TransformNodeFlag::Match(const Node*)
{
    return false;
}
void TransformNodeFlag::Apply(Node*) {}
// Flags that keep this version, such as texmatrix or null, cannot by themselves make a ':' term of
// a replacement; CreatesNode then rejects the rule while it is parsed.
Node* TransformNodeFlag::CreateNode()
{
    return nullptr;
}

bool TransformFlag_SomeNode::Match(const Node* pNode)
{
    return IsType(pNode, m_type);
}
// The node is left as it is, so a replacement term such as "a:texture" yields a plain copy of what
// a matched.
void TransformFlag_SomeNode::Apply(Node*)
{
    dbTracef("Can't set node's type without reallocation.");
}
Node* TransformFlag_SomeNode::CreateNode()
{
    return NewNode(m_type);
}

bool TransformFlag_SomeOp::Match(const Node* pNode)
{
    return IsType(pNode, Shader::NT_Op) && pNode->opType == m_op;
}
void TransformFlag_SomeOp::Apply(Node* pNode)
{
    if (IsType(pNode, Shader::NT_Op))
        pNode->opType = m_op;
}
Node* TransformFlag_SomeOp::CreateNode()
{
    Node* pNode = NewNode(Shader::NT_Op);
    if (pNode)
        pNode->opType = m_op;
    return pNode;
}

bool TransformFlag_SomeColour::Match(const Node* pNode)
{
    return IsType(pNode, Shader::NT_Colour) && pNode->colourSource == m_source;
}
void TransformFlag_SomeColour::Apply(Node* pNode)
{
    if (IsType(pNode, Shader::NT_Colour))
        pNode->colourSource = m_source;
}
Node* TransformFlag_SomeColour::CreateNode()
{
    Node* pNode = NewNode(Shader::NT_Colour);
    if (pNode)
        pNode->colourSource = m_source;
    return pNode;
}

bool TransformFlag_ConstantColour::Match(const Node* pNode)
{
    return IsType(pNode, Shader::NT_Colour) && pNode->colourSource == Shader::CS_Constant &&
           pNode->colour == m_colour;
}
void TransformFlag_ConstantColour::Apply(Node* pNode)
{
    if (IsType(pNode, Shader::NT_Colour))
    {
        pNode->colourSource = Shader::CS_Constant;
        pNode->colour = m_colour;
    }
}
Node* TransformFlag_ConstantColour::CreateNode()
{
    Node* pNode = NewNode(Shader::NT_Colour);
    if (pNode)
        pNode->colour = m_colour;
    return pNode;
}

bool TransformFlag_TextureMatrix::Match(const Node* pNode)
{
    return IsType(pNode, Shader::NT_Texture) && pNode->GetMatrixDimension() != 0;
}

bool TransformFlag_TextureGen::Match(const Node* pNode)
{
    // Relies on the order of the coordinate sources: every value from TC_FirstGenerated upwards
    // counts as generated.
    return IsType(pNode, Shader::NT_Texture) && pNode->texCoordSource >= Shader::TC_FirstGenerated;
}

bool TransformFlag_Null::Match(const Node* pNode)
{
    return !pNode;
}

bool TransformFlag_Commutative::Match(const Node* pNode)
{
    return IsType(pNode, Shader::NT_Op) && Shader::IsCommutative(pNode->opType);
}

// Accepts everything, null included. m_stored is kept apart from the pointer so that a remembered
// null differs from a store that has not run since its reset.
bool TransformFlag_StoreMatch::Match(const Node* pNode)
{
    m_pNode = pNode;
    m_stored = true;
    return true;
}

// Fails when the first occurrence was skipped. In "(: (: a b) a)" a leaf as child 0 leaves the
// inner a untested, so the outer a has nothing to compare with and the pattern does not match.
bool TransformFlag_CheckMatch::Match(const Node* pNode)
{
    dbAssert(m_pMatch);
    return m_pMatch && m_pMatch->HasMatch() && Equal(m_pMatch->GetMatch(), pNode);
}

bool TransformFlag_CheckMatch::Equal(const Node* a, const Node* b)
{
    if (!a || !b)
        return a == b;
    if (a->nodeType != b->nodeType)
        return false;
    switch (a->nodeType)
    {
    case Shader::NT_Op:
        return a->opType == b->opType;
    case Shader::NT_Colour:
        // The colour value counts for constant sources alone; two diffuse nodes are equal whatever
        // their colour fields hold.
        return a->colourSource == b->colourSource &&
               (a->colourSource != Shader::CS_Constant || a->colour == b->colour);
    case Shader::NT_Texture:
        if (a->pTexture != b->pTexture || a->texCoordSource != b->texCoordSource || a->address != b->address)
            return false;
        // Matrix elements are compared exactly, with no tolerance.
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 3; ++c)
                if (a->texMatrix[r][c] != b->texMatrix[r][c])
                    return false;
        return true;
    case Shader::NT_Light:
        for (u32 i = 0; i < 4; ++i)
            for (u32 c = 0; c < 4; ++c)
                if (a->lightColour[i][c] != b->lightColour[i][c])
                    return false;
        return a->lightValue == b->lightValue && a->lightMask == b->lightMask;
    }
    return false;
}

// ---- parsing -----------------------------------------------------------------------------------

// Parses the pattern and replacement of one rule (or one buffer pattern) from a line; the letters
// bound by the pattern are those the replacement may use.
class ShaderTranslation::Parser
{
public:
    // One parser serves both halves of a rule, pattern first: m_bound, filled by the pattern,
    // resolves the variables of the replacement. The text must outlive the parser, which keeps a
    // pointer into it.
    Parser(ShaderTranslation& owner, const char* text, ShaderRule& rule)
        : m_owner(owner), m_rule(rule), str(text)
    {
    }

    // A tree or a term; null when it does not parse.
    ShaderPatternNode* ParseItem(bool pattern, u32 depth)
    {
        SkipBlanks();
        if (*str == '(')
            return ParseTree(pattern, depth);
        return ParseTerm(pattern);
    }

private:
    void SkipBlanks()
    {
        while (*str == ' ')
            ++str;
    }

    // Reads '(', a term for the node itself, exactly two items and ')'. Trees are accepted at
    // depths 0 to 31, which also bounds the recursion of the functions that walk a pattern. On
    // failure FreePattern takes the node together with any child already attached.
    ShaderPatternNode* ParseTree(bool pattern, u32 depth)
    {
        dbAssert(*str == '(');
        if (depth >= MaxPatternDepth)
            return nullptr;
        ++str;
        ShaderPatternNode* pNode = ParseTerm(pattern);
        if (!pNode)
            return nullptr;
        for (ShaderPatternNode*& pChild : pNode->pChild)
        {
            pChild = ParseItem(pattern, depth + 1);
            if (!pChild)
            {
                m_owner.FreePattern(pNode);
                return nullptr;
            }
        }
        SkipBlanks();
        if (*str != ')')
        {
            m_owner.FreePattern(pNode);
            return nullptr;
        }
        ++str;
        return pNode;
    }

    // Reads ':' with flags, or a letter with optional flags. In a pattern, the first use of a
    // letter binds it and later uses add an equality check; in a replacement, the letter must
    // already be bound.
    ShaderPatternNode* ParseTerm(bool pattern)
    {
        SkipBlanks();
        const char c = *str;
        if (c != ':' && (c < 'a' || c > 'z'))
        {
            dbTracef("Variables must be in range ['a','z'].");
            return nullptr;
        }
        ShaderPatternNode* pNode = m_owner.NewPatternNode();
        if (c == ':')
        {
            ++str;
            ParseFlags(pNode);
            // Rejecting the term here drops the whole rule, so BuildReplacement can count on a ':'
            // term having a flag that creates a node.
            if (!pattern && !CreatesNode(pNode))
            {
                m_owner.FreePattern(pNode);
                return nullptr;
            }
            return pNode;
        }
        ++str;
        pNode->variable = c;
        if (*str == ':')
        {
            ++str;
            ParseFlags(pNode);
        }
        ShaderPatternNode*& bound = m_bound[c - 'a'];
        if (!pattern)
        {
            if (!bound)
            {
                m_owner.FreePattern(pNode);
                return nullptr;
            }
            // Points at the first occurrence in the pattern, whose pInput supplies the node to
            // copy.
            pNode->pMatch = bound;
        }
        else if (!bound)
            bound = pNode;
        else
        {
            // Both occurrences must match equal nodes: the first remembers, this one compares.
            TransformFlag_StoreMatch*& store = m_stores[c - 'a'];
            // A third occurrence reuses the same store. The store goes at the end of the first
            // occurrence's flags, so it runs after that node's other tests. Parsing and matching
            // both visit a node, then child 0, then child 1, so the store runs before its checks.
            // The pattern node owns the store; rule.stores just borrows it for resetting.
            if (!store)
            {
                store = new TransformFlag_StoreMatch;
                bound->flags.push_back({store, true, true});
                m_rule.stores.push_back(store);
            }
            pNode->flags.push_back({new TransformFlag_CheckMatch(store), true, true});
        }
        return pNode;
    }

    // Splits the words at commas and stops at a blank, ')' or the end. For ":!texture,white" it
    // adds texture with expected false, then white with expected true. Unknown or empty words add
    // no flag, so a pattern term left without flags matches any node or none.
    void ParseFlags(ShaderPatternNode* pNode)
    {
        for (;;)
        {
            bool expected = true;
            if (*str == '!')
            {
                expected = false;
                ++str;
            }
            const char* word = str;
            while (*str && *str != ' ' && *str != '\t' && *str != ')' && *str != ',')
                ++str;
            if (TransformNodeFlag* flag = m_owner.FindKeyword(word, size_t(str - word)))
                pNode->flags.push_back({flag, expected, false});
            if (*str != ',')
                return;
            ++str;
        }
    }

    ShaderTranslation& m_owner;
    ShaderRule& m_rule;
    const char* str;
    ShaderPatternNode* m_bound['z' - 'a' + 1] = {};
    TransformFlag_StoreMatch* m_stores['z' - 'a' + 1] = {};
};

ShaderTranslation::ShaderTranslation(MMPoolBase* pool) : m_pool(pool)
{
    // m_keywordFlags owns the flags, while the map and the patterns borrow them. Words must be in
    // lower case and at most MaxFlagWord long, or FindKeyword cannot find them.
    const auto add = [this](const char* word, TransformNodeFlag* flag)
    {
        m_keywordFlags.push_back(flag);
        m_keywords.emplace(word, flag);
    };
    add("+", new TransformFlag_SomeOp(Shader::OP_Add));
    add("*", new TransformFlag_SomeOp(Shader::OP_Mult));
    add("selecta", new TransformFlag_SomeOp(Shader::OP_SelectA));
    add("selectb", new TransformFlag_SomeOp(Shader::OP_SelectB));
    add("alphacombine", new TransformFlag_SomeOp(Shader::OP_AlphaCombine));
    add("op", new TransformFlag_SomeNode(Shader::NT_Op));
    add("colour", new TransformFlag_SomeNode(Shader::NT_Colour));
    add("texture", new TransformFlag_SomeNode(Shader::NT_Texture));
    add("light", new TransformFlag_SomeNode(Shader::NT_Light));
    add("constant", new TransformFlag_SomeColour(Shader::CS_Constant));
    add("diffuse", new TransformFlag_SomeColour(Shader::CS_Diffuse));
    add("specular", new TransformFlag_SomeColour(Shader::CS_Specular));
    add("black", new TransformFlag_ConstantColour(0xFF000000));
    add("white", new TransformFlag_ConstantColour(0xFFFFFFFF));
    add("almostblack", new TransformFlag_ConstantColour(0xFF000100));
    add("texmatrix", new TransformFlag_TextureMatrix);
    add("texgen", new TransformFlag_TextureGen);
    add("null", new TransformFlag_Null);
    add("commutative", new TransformFlag_Commutative);
}

ShaderTranslation::~ShaderTranslation()
{
    for (ShaderRule& rule : m_rules)
        FreeRule(rule);
    for (ShaderRule& buffer : m_buffers)
        FreeRule(buffer);
    for (TransformNodeFlag* flag : m_keywordFlags)
        delete flag;
}

ShaderPatternNode* ShaderTranslation::NewPatternNode()
{
    void* memory = MemPoolAlloc(m_pool, u32(sizeof(ShaderPatternNode)));
    if (!memory)
        throw std::bad_alloc();
    return new (memory) ShaderPatternNode;
}

// The node was built by placement new in pool memory, so its destructor is called by hand to
// release the flag vector before the memory goes back to the pool.
void ShaderTranslation::FreePattern(ShaderPatternNode* pNode)
{
    if (!pNode)
        return;
    FreePattern(pNode->pChild[0]);
    FreePattern(pNode->pChild[1]);
    for (const ShaderPatternNode::FlagEntry& entry : pNode->flags)
        if (entry.owned)
            delete entry.pFlag;
    pNode->~ShaderPatternNode();
    MemPoolFree(m_pool, pNode);
}

// Accepts half-parsed rules, since FreePattern ignores null. Resetting the rule also drops its
// borrowed store pointers, which died with the pattern.
void ShaderTranslation::FreeRule(ShaderRule& rule)
{
    FreePattern(rule.pPattern);
    FreePattern(rule.pReplacement);
    rule = ShaderRule();
}

TransformNodeFlag* ShaderTranslation::FindKeyword(const char* word, size_t length) const
{
    // The length test keeps the lower-case copy inside its fixed buffer; a word of 13 or more
    // letters cannot be a keyword anyway.
    if (length == 0 || length > MaxFlagWord)
        return nullptr;
    char lower[MaxFlagWord + 1];
    for (size_t i = 0; i < length; ++i)
        lower[i] = FastString::ToLower(word[i]);
    const auto found = m_keywords.find(std::string(lower, length));
    return found != m_keywords.end() ? found->second : nullptr;
}

void ShaderTranslation::Parse(const std::string& text)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The parser skips spaces but not tabs, so tabs become spaces first.
        for (char& c : line)
            if (c == '\t')
                c = ' ';
        if (!line.empty())
            ParseLine(line);
    }
}

void ShaderTranslation::ParseLine(const std::string& line)
{
    // Buffer pattern lines start with a label ("OUTPUT: ") of this length.
    constexpr size_t BufferLabel = 8;
    // The first character selects the kind of line, and Parse passes no empty lines. A rule has to
    // start with '(' or ':'; a line starting with a blank or with a bare variable other than o
    // falls to the default case and is ignored.
    switch (line[0])
    {
    case '(':
    case ':':
    {
        ShaderRule rule;
        Parser parser(*this, line.c_str(), rule);
        rule.pPattern = parser.ParseItem(true, 0);
        if (rule.pPattern)
            rule.pReplacement = parser.ParseItem(false, 0);
        // Covers both failures: a pattern that did not parse leaves the replacement null too.
        if (!rule.pReplacement)
        {
            FreeRule(rule);
            return;
        }
        rule.text = line;
        // Moving a rule copies its raw pattern pointers. ShaderRule has no destructor that frees
        // them, so the local copy going out of scope does no harm.
        m_rules.push_back(std::move(rule));
        return;
    }
    case ';':
        return;
    case 'O':
    case 'o':
    {
        ShaderRule buffer;
        if (line.size() > BufferLabel)
        {
            Parser parser(*this, line.c_str() + BufferLabel, buffer);
            buffer.pPattern = parser.ParseItem(true, 0);
        }
        if (!buffer.pPattern)
        {
            FreeRule(buffer);
            return;
        }
        buffer.text = line;
        m_buffers.push_back(std::move(buffer));
        return;
    }
    default:
        dbTracef("Ignored shader script line [%s].", line.c_str());
        return;
    }
}

// ---- matching and rewriting --------------------------------------------------------------------

bool ShaderTranslation::Match(ShaderPatternNode* pPattern, const Node* pNode)
{
    for (auto iter = pPattern->flags.begin(); iter != pPattern->flags.end(); ++iter)
    {
        dbAssert(iter->pFlag);
        if (!iter->pFlag || iter->pFlag->Match(pNode) != iter->expected)
            return false;
    }
    if (pNode && pNode->IsOp() && pPattern->pChild[0] && pPattern->pChild[1])
        if (!Match(pPattern->pChild[0], pNode->pChild[0]) || !Match(pPattern->pChild[1], pNode->pChild[1]))
            return false;
    pPattern->pInput = pNode;
    return true;
}

// Clears what an earlier attempt left behind, as stale inputs would make VariablesBound accept
// variables that did not match this time.
bool ShaderTranslation::MatchRule(ShaderRule& rule, const Node* pNode)
{
    for (TransformFlag_StoreMatch* store : rule.stores)
        store->Reset();
    ClearInputs(rule.pPattern);
    // A pattern tree also matches a leaf by its own flags; a replacement that needs the children's
    // nodes then has nothing to copy, so the rule does not apply.
    return Match(rule.pPattern, pNode) && VariablesBound(rule.pReplacement);
}

bool ShaderTranslation::MatchesBuffer(const Node* pNode)
{
    // Buffer patterns have no replacement, so VariablesBound gets null and returns true; the match
    // alone decides.
    for (ShaderRule& buffer : m_buffers)
        if (MatchRule(buffer, pNode))
            return true;
    return false;
}

// The first matching rule in parse order wins. Its pattern still holds the matched nodes, which
// BuildReplacement reads next.
ShaderRule* ShaderTranslation::FindRule(const Node* pNode)
{
    for (ShaderRule& rule : m_rules)
        if (MatchRule(rule, pNode))
            return &rule;
    return nullptr;
}

// Builds a detached tree of copies and adds its node count to `created`. For "(:+ a b)" with
// leaves matched by a and b that is 1 + 1 + 1 = 3; a variable bound to a larger subtree counts all
// of its copied nodes.
Node* ShaderTranslation::BuildReplacement(const ShaderPatternNode* pReplacement, u32& created)
{
    ShaderNodeBox* box = ShaderNodeBox::Get();
    const ShaderPatternNode* pNode = pReplacement;
    const bool hasChildren = pNode->pChild[0] && pNode->pChild[1];
    Node* pNew = nullptr;
    if (pNode->variable != ':')
    {
        dbAssert(pNode->pMatch->pInput);
        if (!pNode->pMatch || !pNode->pMatch->pInput)
            return nullptr;
        // With children of its own the copy takes the built ones, else the input's whole subtree.
        pNew = hasChildren ? box->CloneNode(pNode->pMatch->pInput) : box->CloneTree(pNode->pMatch->pInput);
        created += CountNodes(pNew);
        for (const ShaderPatternNode::FlagEntry& entry : pNode->flags)
            if (entry.expected)
                entry.pFlag->Apply(pNew);
    }
    else
    {
        // The last flag that creates a node decides it.
        for (const ShaderPatternNode::FlagEntry& entry : pNode->flags)
            if (entry.expected)
                if (Node* pCreated = entry.pFlag->CreateNode())
                {
                    if (pNew)
                        box->DestroyNode(pNew);
                    pNew = pCreated;
                }
        dbAssert(pNew);
        created += pNew ? 1 : 0;
    }
    // Children of the replacement are built just for op nodes; under any other node type they are
    // ignored.
    if (pNew && hasChildren && pNew->IsOp())
        for (u32 i = 0; i < 2; ++i)
            if (Node* pChild = BuildReplacement(pNode->pChild[i], created))
                box->LinkNode(pNew, pChild, i);
    return pNew;
}

// Callers must go on with the returned pointer, because a rule applied at the root destroys the
// old root. One budget covers the whole tree.
Node* ShaderTranslation::Rewrite(Node* root)
{
    RewriteBudget budget;
    return RewriteNode(root, budget);
}

// After a rewrite the loop starts over on the new node, children included. With the rule "(:+ a
// :black) a", add(add(tex, black), black) first turns its inner add into a copy of tex, then the
// outer add, now add(tex, black), into another copy: two rewrites, two nodes.
Node* ShaderTranslation::RewriteNode(Node* pNode, RewriteBudget& budget)
{
    ShaderNodeBox* box = ShaderNodeBox::Get();
    while (pNode && !budget.exhausted)
    {
        // Children first; each rewritten child takes its old slot.
        if (pNode->IsOp())
            for (Node* pChild : {pNode->pChild[0], pNode->pChild[1]})
                RewriteNode(pChild, budget);
        if (budget.exhausted)
            break;
        ShaderRule* rule = FindRule(pNode);
        if (!rule)
            break;
        // Catches rules that keep matching their own result. "(:+ a b) (:+ b a)" on two leaves
        // costs 3 nodes a time, so it stops after 683 rewrites, at 2049 nodes. The test comes
        // before the rewrite, so the last replacement may overshoot the node limit.
        if (budget.rewrites >= MaxRewrites || budget.nodes >= MaxRewriteNodes)
        {
            dbTracef("Shader tree rewriting stopped after %u rewrites; rule [%s] may never settle.",
                     budget.rewrites, rule->text.c_str());
            budget.exhausted = true;
            break;
        }
        ++budget.rewrites;
        // The replacement copies from the old subtree, so it must be complete before DestroyTree.
        // The inputs are cleared because they would otherwise point at destroyed nodes.
        Node* pNew = BuildReplacement(rule->pReplacement, budget.nodes);
        ClearInputs(rule->pPattern);
        // Stops here since the unchanged node would match the same rule again.
        if (!pNew)
            break;
        // Parent and slot are read while the old node still exists.
        Node* pParent = pNode->pParent;
        const u32 slot = pParent && pParent->pChild[1] == pNode ? 1 : 0;
        box->DestroyTree(pNode);
        if (pParent)
            box->LinkNode(pParent, pNew, slot);
        pNode = pNew;
    }
    return pNode;
}
} // namespace sp
