#pragma once
// Shared shaders are written once into the generic folder of the project that owns the merged
// model, each after its team-colour pattern, each file opened in the changelist "SGM Export
// Changes" first and burned afterwards.
#include "core/Types.h"

#include <string>

class RenderModel;
class Shader;

// mergePath: "TOOL:" and an absolute file name under a project's generic folder (a runtime error
// otherwise). Open and burn failures are raised as runtime errors.
// The project whose generic folder holds the merge path's file; a runtime error naming the file when
// none does.
std::string SharedShaderProject(const char* mergePath);
// A runtime error naming the file and where it leads when a file of the merge's (the merge file, a
// shared shader or team pattern) may not be written at that name in the project's generic folder
// (Pipeline::RefusedWrite).
void RefuseMergeWrite(const char* project, const std::string& file);
bool ExportSharedShaders(const char* mergePath, RenderModel& model);
bool ExportSharedShader(const char* project, Shader& shader);
