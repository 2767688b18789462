// The reference of the export tool's bench: assimp's own import of a scene file in a process of
// its own, with the C runtime's allocator and the same import calls as the host's scene import.
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: ExportBenchReference SCENE\n", stderr);
        return 2;
    }
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    const aiScene* scene = importer.ReadFile(argv[1], aiProcess_Triangulate | aiProcess_SortByPType);
    if (scene)
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    if (!scene || !scene->mRootNode)
    {
        std::fprintf(stderr, "ExportBenchReference: %s\n", importer.GetErrorString());
        return 1;
    }
    return 0;
}
