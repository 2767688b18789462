#pragma once
// Shared shaders are written once into the generic folder of the project that owns the merged
// model, each after its team-colour pattern, each file opened in the changelist "SGM Export
// Changes" first and burned afterwards.
#include "core/Types.h"

class RenderModel;
class Shader;

// mergePath: "TOOL:" and an absolute file name under a project's generic folder (a runtime error
// otherwise). Open and burn failures are raised as runtime errors.
bool ExportSharedShaders(const char* mergePath, RenderModel& model);
bool ExportSharedShader(const char* project, Shader& shader);
