#pragma once
// The animation merge: an intermediate model and the animations of other intermediate files of the
// same skeleton become one generic model file named after the merge file, and its shared shaders
// are exported beside it.
class RenderModel;
class Value;

// args: merge file, model file, then animation files or one script array of them (absolute file
// names). Prints every failure to the listener and returns false; runtime errors of the
// shared-shader export pass through.
bool RunAnimerge(Value** args, int count, bool exportModel, bool exportTextures);

// Marks every shader of the model's mesh group shared exactly when its name is a shared texture's.
void MarkSharedShaders(RenderModel& model);
