#pragma once
// The export changelist that the animation merge opens its shared shaders and team-colour
// patterns in, and the burn that follows each save.
#include "core/Types.h"

#include <string>

inline constexpr const char* kMergeChangelist = "SGM Export Changes";

// Opens the file for edit or add in the export changelist; false when the server is unknown or
// refuses, after revision control's reason on the listener. A file open in another changelist
// counts as opened.
bool MergeOpenForEdit(s32& changelist, const char* fileName);
// Burns the file through the burner named in the pipeline; the burner's messages reach the
// listener when the burn fails. The final file it puts in place is noted as it is (MergeBurnPlaced),
// named should the merge be ended.
bool MergeBurn(const char* fileName, s32 changelist);
// Why a file is not opened by being writable, as files are where no server keeps them: the reason
// its write would be refused ("File is read-only", "Permission denied", that it is a folder); empty
// when it can be.
std::string WhyNotWritable(const std::string& file);
// The message of a file (what: "shared texture") that MergeOpenForEdit did not open: with a server
// that keeps the files, the request to check that no one else has it checked out; otherwise the
// file's own cause.
std::string OpenFailure(const char* what, const std::string& file);
// How the message of a failed burn ends: with a server that keeps the files, the request to check
// that no one else has the file checked out; without one revision control is not to blame: "!".
const char* BurnFailureEnd();
