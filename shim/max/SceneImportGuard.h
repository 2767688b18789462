#pragma once
// Reading an untrusted scene file safely: its readers recurse over the file's hierarchy and can fail
// in ways no reader error reports, so a tool reads a scene in a child process, on a thread with a
// large stack.
#include "max/SceneImport.h"

#include <functional>
#include <string>

namespace SceneImportGuard
{
// Runs the work on a thread with a 256 MiB stack (reserved, touched only as deep as it is used);
// on the calling thread when no such thread can be started.
bool RunOnLargeStack(const std::function<bool()>& work);

// Loads the scene into the host as SceneImport::Load does, read once, in a child process: the
// child hands the scene it made back through a memory file, which is sealed and then read with
// every count and reference checked (SceneTransfer). False, with report.error set, when the load
// failed, no child could be started, the child ended without coming back or did not within the
// time limit, its scene could not be handed over (as past the file-size limit), or its bytes were
// refused; the scene is never read in the calling process. The child ends when the calling thread
// does. Call it before the program starts any thread of its own.
bool ImportIsolated(Interface& host, const char* path, int seconds, SceneImport::Report& report);
} // namespace SceneImportGuard
