#pragma once
// The last steps of building one mesh node: face clean-up and corner normals, then the welded
// vertex set and one primitive set per shader, stored in the node's mesh at full detail. Problems
// for the artist go to the export's problem list.
#include "exporter/MeshNodeEntry.h"

// Drops degenerate faces, gives every corner a normal from the smoothing groups and uniques the
// normals. False when a smoothed corner has no normal, or the mesh has more corner normals than
// 16-bit indices reach.
bool BuildFaces(MeshNodeEntry& entry);

// Welds the corners into distinct {position, shader, weight, texture coordinate, normal}
// vertices and stores the vertex set; afterwards the faces' index triples name its vertices.
bool BuildVertexSets(MeshNodeEntry& entry, u32 flags);

// One primitive set of 16-bit triangle indices per shader that has faces.
bool BuildPrimSets(MeshNodeEntry& entry, u32 flags);

// Once `from`'s mesh is built its working arrays are done with: `to` takes over their storage,
// emptied, so that a model's meshes are built in one set of arrays.
void HandOverWorkingArrays(MeshNodeEntry& from, MeshNodeEntry& to);
