#pragma once
// The scene exporter the host drives: describes the intermediate model format and, on export,
// runs the whole road from scene to file with its log, options, problem list and services.
#include "core/Inventory.h"
#include "exporter/ExportEntries.h"
#include "exporter/MeshNodeEntry.h"
#include "math/Matrix4f.h"
#include "max/Interface.h"
#include "max/Plugin.h"
#include "model/Anim.h"
#include "model/Skeleton.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class BitmapTex;
class Face;
class Point3;
class RenderModel;
class StdMat;
class Texmap;
class Texture;

// One export's settings, carried from step to step; every export starts from these defaults.
struct ExportOptions
{
    std::string toolPath;
    bool exportMeshes = true;
    bool exportAnimKeys = true;
    bool xrefAsLocal = false;
    bool useShaders = true;
    // The file name chose meshes or animation (no dialog was shown): messages then say so.
    bool chosenByName = false;
    std::string modelName;
    TimeValue time = 0;
};

class DODOvozud : public SceneExport
{
public:
    static constexpr int AboutDialogId = 102;
    static constexpr int OptionsDialogId = 103;
    static constexpr int IdExportMeshes = 1015;
    static constexpr int IdExportAnimKeys = 1016;
    static constexpr int IdXRefAsLocal = 1026;

    DODOvozud() = default;
    ~DODOvozud() override;

    int ExtCount() override { return 1; }
    const char* Ext(int n) override { return n == 0 ? "SGM" : ""; }
    const char* LongDesc() override;
    const char* ShortDesc() override;
    const char* AuthorName() override;
    const char* CopyrightMessage() override;
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 2; }
    void ShowAbout(HWND parent) override;
    int DoExport(const char* name, ExpInterface* ei, Interface* i, BOOL suppressPrompts = FALSE,
                 u32 options = 0) override;

    static void MakeToolPath(ExportOptions& options, const char* name);
    void ReadIgnoreShaders(ExportOptions& options);
    bool ShowExportOptions(ExportOptions& options, BOOL suppressPrompts);
    static intptr_t ExportOptionsDlgProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam);

    // The log file beside the output: its extension (NameExtension) replaced by ".log", or ".log"
    // appended when it has none; the file name as the file stands on disk, when it does in another
    // letter case.
    static std::string LogFileName(const char* name);
    // Why no model file may be written at the name, asked before a log is made beside it so that a
    // refused command leaves nothing: the whole write's own refusal (OSFile::WhyNoWholeWrite: a
    // folder, a pipe or a socket there, a folder this user may not write or, sticky, may not replace
    // the file in, a file this user may not write or that is read-only, twins), then the name's
    // (ModelNameRefused with `extension`). Empty when it may; `error` takes the write's reason (0
    // for the name's).
    static std::string WhyNoModelFile(const char* name, std::string_view extension, int* error = nullptr);
    // "The log '<name>' could not be written: <reason>", for a command whose log the logger did
    // not open; the export and the merge say it alike.
    static std::string UnwrittenLog(const std::string& logName);

    // Scene scan: sorts the node and its descendants into the lists below.
    void ScanNodes(const ExportOptions& options, INode* node);
    void CollectMeshNode(INode* pNode, TimeValue time);
    void CollectBoneNode(INode* pNode, TimeValue time);
    void CollectMarkerNode(INode* pNode, TimeValue time);
    void CollectCameraNode(INode* pNode, TimeValue time);
    void CollectLightNode(INode* pNode, TimeValue time);
    // Index in m_BoneNodes of the node or its nearest listed ancestor; BoneEntry::NoParent if none.
    u32 FindBoneIndex(INode* node) const;

    // The model from the scanned lists; null when a step failed (its problems are listed).
    RenderModel* BuildRenderModel(const ExportOptions& options);

    // Meshes.
    bool BuildMeshes(RenderModel& model, const ExportOptions& options);
    bool BuildMesh(RenderModel& model, unsigned meshIndex, const ExportOptions& options);
    bool BuildMeshBoundVolume(unsigned meshIndex);
    static void MakeFaceMapUVs(const Face& face, Point3 uvw[3]);

    // Skeleton, mesh group and control targets.
    bool BuildSkeleton(RenderModel& model);
    bool BuildMeshGroup(RenderModel& model, const ExportOptions& options);
    bool RemapMeshIndices(RenderModel& model, const ExportOptions& options);

    // Skinning. BuildSkinning: 0 failure, 1 no skin, 2 skinned.
    bool BuildMeshSkinning(unsigned meshIndex, const ExportOptions& options);
    int BuildSkinning(unsigned meshIndex);
    bool BuildForcedSkinning(unsigned meshIndex, const ExportOptions& options);
    // False when no skin deforms the node's points; else whether the skin turns each point's
    // surroundings inside out between where the point was bound and where its bones put it.
    static bool SkinMirrorsPoints(INode* node, TimeValue time, int pointCount, std::vector<bool>& mirrored);
    // Index of the bone entry of exactly this node, or -1.
    int FindBoneEntry(INode* pBone) const;

    // Materials, shaders and textures.
    void AssignShaders(RenderModel& model, INode* pNode, std::vector<MaterialEntry*>& out,
                       const ExportOptions& options, const std::vector<bool>& usedShader);
    int FindMaterialIndex(Mtl* pMtl) const;
    MaterialEntry* ExportMaterial(RenderModel& model, Mtl* pMtl, const ExportOptions& options);
    void ExportTextureMap(ShaderImp& shader, int channel, BitmapTex* bitmap, bool uniformUV,
                          const ExportOptions& options);
    static bool HasUniformUVTransform(StdMat* mtl);
    static Math::Matrix4f MaterialUVTransform(Mtl* mtl);
    static bool BitmapUVTransform(Texmap* map, Math::Matrix4f& out);
    Inventory::Ref<Texture> LoadExportTexture(const char* mapFile, bool warn);

    // Animation: a value of the scene at a time in ticks.
    using ControlGetter = float (*)(void* object, TimeValue time);
    void BuildAnimations(const ExportOptions& options, RenderModel& model);
    void BuildMatrixStream(INode* pNode, ra::AnimStreamMatrix43f* pMatrixStream, TimeValue tick, f32 keyTime,
                           u32 frame);
    void SampleNodeTransforms(INode* pNode, ra::AnimCameraStreamVector3f& positions,
                              ra::AnimCameraStreamQuatf& rotations);
    bool BuildShaderControlStream(RenderModel& model, const Anim::ControlTarget& target, ControlGetter getter,
                                  void* object, bool keepConstant);

    // One export's lists, emptied when it ends.
    std::vector<MeshNodeEntry> m_MeshNodes;
    std::string m_unlogged;    // why the export's log is not written (UnwrittenLog), else empty
    std::string m_refused;     // why the output's name takes no model (refused, not logged), else empty
    std::string m_sceneFile;   // the host's open scene file, "" when none is open
    bool m_sceneEmpty = false; // the host's scene holds no node: refused, not logged
    std::vector<BoneEntry> m_BoneNodes;
    std::unique_ptr<Skeleton> m_pSkeleton;
    std::vector<INode*> m_MarkerNodes;
    std::vector<INode*> m_LightNodes;
    std::vector<INode*> m_CameraNodes;
    std::vector<std::unique_ptr<MaterialEntry>> m_Materials;
    // The file each texture named after its file (outside every project) was loaded from, by name.
    std::map<std::string, std::string> m_TextureFiles;
    // The same for textures named by their place in a project, and the files said to share one of
    // those names with another file.
    std::map<std::string, std::string> m_ProjectTextureFiles;
    std::set<std::string> m_SharedNameSaid;
    // Why the pipeline.ini above the output or above a named source cannot be used: the first
    // reason found, which keeps the model from being written.
    std::string m_pipelineError;
    // A file that fell outside every project may lie in a tree whose pipeline.ini cannot be read.
    void NoteUnusablePipeline(const char* file);

private:
    bool BeginExport(ExportOptions& options, const char* name, Interface* host, BOOL suppressPrompts);
    bool RunExport(ExportOptions& options);
    void EndExport();
    bool SaveRenderModel(const ExportOptions& options, RenderModel& model);

    HINSTANCE m_module = nullptr;
    Interface* m_host = nullptr;
    bool m_aliasAdded = false;
    bool m_errorsCreated = false;
    bool m_deviceCreated = false;
    bool m_inventoryStarted = false;
};

// Order of mesh nodes: ascending user property "RenderPriority" (0 when absent or unreadable).
bool RenderPriorityLess(INode* a, INode* b);

// Creates every missing folder leading to the file of a plain path.
void CreatePathForFile(const char* path);
