#pragma once
// The export changelist that the animation merge opens its shared shaders and team-colour
// patterns in, and the burn that follows each save.
#include "core/Types.h"

inline constexpr const char* kMergeChangelist = "SGM Export Changes";

// Opens the file for edit or add in the export changelist; false when the server is unknown or
// refuses, after revision control's reason on the listener. A file open in another changelist
// counts as opened.
bool MergeOpenForEdit(s32& changelist, const char* fileName);
// Burns the file through the burner named in the pipeline; the burner's messages reach the
// listener when the burn fails.
bool MergeBurn(const char* fileName, s32 changelist);
// How the message of a failed burn ends: with a server named, the request to check that no one
// else has the file checked out; without one revision control is not to blame: "!".
const char* BurnFailureEnd();
