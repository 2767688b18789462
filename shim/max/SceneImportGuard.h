#pragma once
// Reading an untrusted scene file safely: its readers recurse over the file's hierarchy and can fail
// in ways no reader error reports, so a tool reads a scene once in a child process first and then
// on a thread with a large stack.
#include <functional>
#include <string>

namespace SceneImportGuard
{
// Runs the work on a thread with a 256 MiB stack (reserved, touched only as deep as it is used);
// on the calling thread when no such thread can be started.
bool RunOnLargeStack(const std::function<bool()>& work);

// Reads the scene once in a child process, which says on a pipe that the read came back. False,
// with `error` set, when the child ended without coming back or did not within the time limit.
// Call it before the program starts any thread of its own, so that no lock of another thread is
// copied into the child held.
bool ReadsWithoutCrashing(const char* path, int seconds, std::string& error);
} // namespace SceneImportGuard
