#pragma once
// Point helpers become the model's markers, relative to their parent bone; camera nodes become
// its cameras. Each call exports one node and is false when the node is not of its kind.
#include "max/MaxTypes.h"

class INode;
class RenderModel;

bool ExportMarkers(RenderModel& model, INode* pNode, TimeValue time);
bool ExportCameras(RenderModel& model, INode* pNode, TimeValue time);
