#pragma once
// Shared shaders are written once into the generic folder of the project that owns the merged
// model, each after its team-colour pattern, each file opened in the changelist "SGM Export
// Changes" first and burned afterwards.
#include "core/Types.h"

class RenderModel;
class Shader;

inline constexpr const char* kMergeChangelist = "SGM Export Changes";

// mergePath: "TOOL:" and an absolute file name under a project's generic folder (a runtime error
// otherwise). Open and burn failures are raised as runtime errors.
bool ExportSharedShaders(const char* mergePath, RenderModel& model);
bool ExportSharedShader(const char* project, Shader& shader);

// Opens the file for edit or add in the export changelist; false when the server is unknown or
// refuses. A file open in another changelist counts as opened.
bool MergeOpenForEdit(s32& changelist, const char* fileName);
// Burns the file through the burner named in the pipeline; its messages are dropped.
bool MergeBurn(const char* fileName, s32 changelist);
