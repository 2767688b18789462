#pragma once
// The loaders by name of the render model, shader and texture asset types, as the model files
// provide them: while the tools switch (RenderModelLoadGeneric::SetActive) is on, the tools' forms
// (generic files, and the exporter's intermediate model files); otherwise the final forms.
class RenderModel;

namespace ModelFileLoaders
{
// Installs the loaders into the three asset types; the switch is read at each load.
void Install();
// Takes them out again: no model, shader or texture loads by name afterwards.
void Uninstall();

// A model by name in its tools form: the generic file (GENERIC:<name>.sgm, then under DATA), else
// an intermediate model file of that name under DATA. With events, a generic model also reads the
// event-blueprint file beside it. Null, with a message, when neither reads.
RenderModel* LoadToolsModel(const char* name, bool withEvents);
} // namespace ModelFileLoaders
