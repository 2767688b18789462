#pragma once
// The host's view of its scene as text: the animation settings, then the node tree with each
// node's kind, triangle count, material, skin bones and key count, one node a line:
//   Box01  mesh  12 triangles  material "Red"  skin 3 bones  keys 2
#include "max/Interface.h"

#include <string>

class SceneListing
{
public:
    static std::string Print(Interface& host);
    // What a node is: "mesh", "bone", "point", "dummy", "camera", "light", "target", "xref mesh",
    // "root", or the object's class name; a bone-flagged node that is no bone adds " (bone)".
    static std::string NodeKind(INode* node);
    // The bones of the node's Skin modifier (the lowest in its stack), 0 without one.
    static int SkinBoneCount(INode* node);
    // The triangles of the node's render mesh at time 0; 0 for nodes without geometry.
    static int TriangleCount(INode* node);
};
