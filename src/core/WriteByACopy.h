#pragma once
// Writing to an output that may never answer (a regular file on a disk that stopped answering is
// always "ready", a terminal held, a pipe nobody reads), without waiting on it past a moment.
//
// Everything here is safe in a signal handler.
#include <cstddef>
#include <cstdint>

namespace WriteByACopy
{
// No moment: wait for the copy until it is done, in a wait a signal's handler cuts short only where
// it ends the process.
constexpr int64_t kUntilDone = INT64_MAX;

// Writes `size` bytes of `text` to `fd` by a copy of the process: a process of its own that shares
// this one's memory (made as cheaply as a thread) but none of its threads, with every signal
// blocked, and alone waits on the output, so that this one never waits for it past `until` (a moment
// of CLOCK_MONOTONIC, in nanoseconds), nor ends with it. The copy writes from a copy of the text
// of its own: it is ended at `until`, but a write in a call that cannot be cut short (a disk whose
// calls hold even SIGKILL) ends only when that call does. Written here, in this process, where no
// copy can be made. True where all of it was written by `until`.
bool Write(int fd, const char* text, size_t size, int64_t until);
} // namespace WriteByACopy
