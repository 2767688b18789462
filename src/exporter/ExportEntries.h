#pragma once
// The exporter's records of one export besides the mesh nodes: bones in skeleton order and the
// materials made into shaders.
#include "core/Types.h"
#include "math/Matrix43f.h"

#include <string>

class INode;
class Mtl;
class ShaderImp;

struct BoneEntry
{
    static constexpr u32 NoParent = 0xFFFFFFFFu;

    INode* node = nullptr;
    // The node's name, made unique among the bones without regard to case.
    std::string name;
    // Index of the nearest ancestor that is a bone; parents always come first.
    u32 parent = NoParent;
    // False for the user properties "Stale" and "Inactive".
    bool active = true;
    // World transform at the scan time, in engine axes, without scale.
    Math::Matrix43f worldTransform;
};

struct MaterialEntry
{
    // Registered in the Inventory, which owns it.
    ShaderImp* pShader = nullptr;
    // None for a shader made from a node's wire colour.
    Mtl* pMtl = nullptr;
    // 0 opaque, 1 otherwise: a mesh's opaque shaders come first.
    u32 sortKey = 0;
};

// a's sort key below b's.
inline bool MaterialEntryLess(const MaterialEntry* a, const MaterialEntry* b)
{
    return s32(a->sortKey) < s32(b->sortKey);
}
