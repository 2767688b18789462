// Building and hashing 10 000 shader trees of the shape every model shader has (six op nodes, the
// lighting and six channels, the diffuse one a texture times a colour: 15 nodes), in the node box
// with HashTree, beside the same trees as plain vectors of structs hashed with HashBytes.
#include "core/StringHash.h"
#include "renderer/NullShaderCompiler.h"
#include "renderer/ShaderNodeBox.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace sp;

namespace
{
// The tree index goes into the low bits of a colour, so this count has to stay below 2^24 or the
// index would spill into the alpha byte.
constexpr u32 kTrees = 10000;
using S = Shader;

// A node box for the whole run.
ShaderNodeBox& Box()
{
    // Built on the first call and kept until the program ends, so the benchmarks share one
    // compiler, which exists before the box is asked for.
    static NullShaderCompiler s_compiler;
    return *ShaderNodeBox::Get();
}

// Both children must already exist, so a tree is built from the leaves up and the last call
// returns its root.
Node* MakeOp(ShaderNodeBox& box, u32 op, Node* child0, Node* child1)
{
    Node* node = box.CreateNode(S::NT_Op);
    node->opType = op;
    box.LinkNode(node, child0, 0);
    box.LinkNode(node, child1, 1);
    return node;
}

Node* MakeColour(ShaderNodeBox& box, u32 argb)
{
    Node* node = box.CreateNode(S::NT_Colour);
    node->colour = argb;
    return node;
}

// ((light selecta lightmod) + selfillum) x (diffuse alphacombine opacity) + reflection x specular
Node* BuildTree(ShaderNodeBox& box, u32 i)
{
    Node* texture = box.CreateNode(S::NT_Texture);
    texture->filter = u8(i % S::FM_Count);
    // The index gives each tree its own diffuse colour, e.g. i = 9999 gives 0xFF00270F, so the
    // trees differ in what they feed the hash.
    Node* diffuse = MakeOp(box, S::OP_Mult, texture, MakeColour(box, 0xFF000000u | i));
    Node* n3 = MakeOp(box, S::OP_SelectA, box.CreateNode(S::NT_Light), MakeColour(box, 0));
    Node* n2 = MakeOp(box, S::OP_Add, n3, MakeColour(box, 0xFF000000));
    Node* n4 = MakeOp(box, S::OP_AlphaCombine, diffuse, MakeColour(box, 0xFFFFFFFF));
    Node* n1 = MakeOp(box, S::OP_Mult, n2, n4);
    Node* n5 = MakeOp(box, S::OP_Mult, MakeColour(box, 0xFF000000), MakeColour(box, 0xFFE5E5E5));
    return MakeOp(box, S::OP_Add, n1, n5);
}

// The reference: the same nodes as plain structs, children by index.
struct PlainNode
{
    // The fields pack without padding into 72 bytes (8 of u16, 12 of u32, 4 of u8, 48 of float),
    // so hashing the raw bytes reads no indeterminate ones. A new field must keep it so.
    u16 type;
    // 0xFFFF stands for no parent. Op overwrites it in both children, so in a finished tree it
    // remains on the root alone.
    u16 parent;
    u16 child[2];
    u32 op;
    u32 colourSource;
    u32 colour;
    u8 texCoord;
    u8 address;
    u8 filter;
    u8 matrix;
    float texMatrix[12];
};

struct PlainTree
{
    std::vector<PlainNode> nodes;

    u16 Add(const PlainNode& node)
    {
        nodes.push_back(node);
        return u16(nodes.size() - 1);
    }
    u16 Op(u32 op, u16 a, u16 b)
    {
        const u16 index = Add({S::NT_Op, 0xFFFF, {a, b}, op, 0, 0, 0, 0, 0, 0, {}});
        // Both children must already be in the list. They are reached by index because the
        // push_back in Add may move the storage.
        nodes[a].parent = nodes[b].parent = index;
        return index;
    }
    u16 Colour(u32 argb)
    {
        return Add({S::NT_Colour, 0xFFFF, {0xFFFF, 0xFFFF}, 0, S::CS_Constant, argb, 0, 0, 0, 0, {}});
    }
    u16 Leaf(u32 type, u8 filter)
    {
        PlainNode node{u16(type), 0xFFFF, {0xFFFF, 0xFFFF}, 0, 0, 0, 0, S::AM_Tile, filter, 0x80, {}};
        node.texMatrix[0] = node.texMatrix[4] = node.texMatrix[8] = 1.0f;
        return Add(node);
    }
};

PlainTree BuildPlainTree(u32 i)
{
    PlainTree tree;
    // Seven op nodes, counting the diffuse product, and eight leaves make 15, so a tree costs one
    // allocation.
    tree.nodes.reserve(15);
    const u16 diffuse =
        tree.Op(S::OP_Mult, tree.Leaf(S::NT_Texture, u8(i % S::FM_Count)), tree.Colour(0xFF000000u | i));
    const u16 n3 = tree.Op(S::OP_SelectA, tree.Leaf(S::NT_Light, 0), tree.Colour(0));
    const u16 n2 = tree.Op(S::OP_Add, n3, tree.Colour(0xFF000000));
    const u16 n4 = tree.Op(S::OP_AlphaCombine, diffuse, tree.Colour(0xFFFFFFFF));
    const u16 n1 = tree.Op(S::OP_Mult, n2, n4);
    const u16 n5 = tree.Op(S::OP_Mult, tree.Colour(0xFF000000), tree.Colour(0xFFE5E5E5));
    tree.Op(S::OP_Add, n1, n5);
    return tree;
}

u32 HashAll(const std::vector<Node*>& trees)
{
    // The sum may wrap, which unsigned arithmetic allows. It makes each hash count towards a
    // result the caller passes to DoNotOptimize.
    u32 sum = 0;
    for (const Node* tree : trees)
        sum += ShaderNodeBox::HashTree(tree);
    return sum;
}

u32 HashAll(const std::vector<PlainTree>& trees)
{
    u32 sum = 0;
    for (const PlainTree& tree : trees)
        sum += HashBytes(tree.nodes.data(), u32(tree.nodes.size() * sizeof(PlainNode)), 0);
    return sum;
}

void BM_NodeBox_BuildAndHash(benchmark::State& state)
{
    ShaderNodeBox& box = Box();
    std::vector<Node*> trees(kTrees);
    for (auto _ : state)
    {
        for (u32 i = 0; i < kTrees; ++i)
            trees[i] = BuildTree(box, i);
        benchmark::DoNotOptimize(HashAll(trees));
        // Destruction is part of the timed pass: the nodes go back before the next pass builds its
        // own.
        for (Node* tree : trees)
            box.DestroyTree(tree);
    }
    state.SetItemsProcessed(state.iterations() * kTrees);
}
BENCHMARK(BM_NodeBox_BuildAndHash)->Unit(benchmark::kMillisecond);

void BM_Reference_VectorBuildAndHashBytes(benchmark::State& state)
{
    std::vector<PlainTree> trees(kTrees);
    for (auto _ : state)
    {
        // Each assignment moves in a freshly reserved vector, so each pass pays one allocation per
        // tree.
        for (u32 i = 0; i < kTrees; ++i)
            trees[i] = BuildPlainTree(i);
        benchmark::DoNotOptimize(HashAll(trees));
        for (PlainTree& tree : trees)
            tree.nodes = {};
    }
    state.SetItemsProcessed(state.iterations() * kTrees);
}
BENCHMARK(BM_Reference_VectorBuildAndHashBytes)->Unit(benchmark::kMillisecond);

void BM_NodeBox_HashOnly(benchmark::State& state)
{
    ShaderNodeBox& box = Box();
    std::vector<Node*> trees(kTrees);
    // Built before the timed loop, so only the hashing is measured.
    for (u32 i = 0; i < kTrees; ++i)
        trees[i] = BuildTree(box, i);
    for (auto _ : state)
        benchmark::DoNotOptimize(HashAll(trees));
    for (Node* tree : trees)
        box.DestroyTree(tree);
    state.SetItemsProcessed(state.iterations() * kTrees);
}
BENCHMARK(BM_NodeBox_HashOnly)->Unit(benchmark::kMillisecond);

void BM_Reference_HashBytesOnly(benchmark::State& state)
{
    std::vector<PlainTree> trees;
    trees.reserve(kTrees);
    for (u32 i = 0; i < kTrees; ++i)
        trees.push_back(BuildPlainTree(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(HashAll(trees));
    state.SetItemsProcessed(state.iterations() * kTrees);
}
BENCHMARK(BM_Reference_HashBytesOnly)->Unit(benchmark::kMillisecond);
} // namespace

