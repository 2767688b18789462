#pragma once
// Loads a scene file into the host through assimp (FBX, glTF 2, 3DS, Collada, X and the other
// formats assimp reads), as 3ds Max would show it to a plug-in:
// - a Z-up right-handed node tree with the file's names; every node's transform is the file's
//   transform turned into the host's axes (a root node that only holds the file's axis or unit
//   conversion is folded into that turn);
// - meshes with welded positions, texture vertices with their own texture faces, a material id
//   per face and smoothing groups derived from the file's normals (an edge whose two faces
//   agree on the normal at both of its ends is smooth, all others hard; corners whose normal the
//   groups cannot give are counted in the notes); edges inside a polygon that was split into
//   triangles are hidden;
// - standard materials with bitmap maps, multi/sub-object materials where a node's faces use
//   several materials;
// - Skin modifiers with bones and per-vertex weights (bones bound where the file binds them);
// - cameras (target cameras with a target node "<name>.Target" at the file's distance where the
//   file keeps a target point, as 3DS files do; free cameras otherwise), lights, bones, point
//   helpers (empty leaf nodes) and dummies (empty inner nodes);
// - the first animation as keys of the nodes' position, rotation and scale tracks;
// - node metadata as user properties, scene metadata as user-defined file properties.
// What the file holds that the host cannot show is listed in the report's notes.
#include "max/Interface.h"

#include <string>
#include <vector>

class SceneImport
{
public:
    struct Report
    {
        // Why the load failed; empty after a successful load.
        std::string error;
        // What the file holds that the host does not show, one line each.
        std::vector<std::string> notes;
        // Every line shown escaped (NameWithEscapes): the names in them come from the scene file or
        // the command line. The loads hand their report over so.
        void Show();
    };

    // Replaces the host's scene with the file's. False, with report.error set and the host's
    // scene left as it was, when the file is missing or cannot be read.
    static bool Load(Interface& host, const char* path, Report& report);
    // The same for a process that ends soon after: the reader's own copy of the scene is left to
    // the end of the process instead of being taken apart.
    static bool LoadBeforeExit(Interface& host, const char* path, Report& report);

private:
    static bool Load(Interface& host, const char* path, Report& report, bool keepReaderScene);
};
