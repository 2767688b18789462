#pragma once
// What a scene node is to the exporter, decided from its evaluated object at a time, its flags
// and its controller. Bone, camera and light exclude each other in the scan; a node may also be
// a marker and a mesh.
#include "max/MaxTypes.h"

class INode;

bool IsBoneNode(INode* pNode, TimeValue time);
bool IsMeshNode(INode* pNode, TimeValue time);
bool IsPointHelperNode(INode* pNode, TimeValue time);
bool IsCameraNode(INode* pNode, TimeValue time);
bool IsLightNode(INode* pNode, TimeValue time);
// Not used by the scan: the evaluated object is of the host's "no object" super class.
bool IsNullObjectNode(INode* pNode, TimeValue time);
// The root counts here; "ForceLocal" exports the referenced mesh as the node's own.
bool IsXRefMesh(INode* pNode);
// The node or one below it moves over time: its transform has keys at more than one time.
bool HasAnimatedTransform(INode* pNode);
