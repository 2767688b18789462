#pragma once
// A command-line tool's standard output and whether what it printed got there.
//
// Two kinds of tool meet a closed or full output differently. One whose work is files (an export, a
// merge, a burn) goes on to its end and ends with its work's status: its lines are a report, and a
// reader that has gone (`| head -3`) or a full disk under a log of them must not cut the work short.
// One whose answer is what it prints (a model's summary, a chunk tree, a converted name, a help)
// has not answered when that could not be written, and ends with an error: without a word where the
// reader has gone (EPIPE, as `cat | head` ends), else naming the cause.
//
// The C library drops a failed buffer and forgets why it failed, so stdout is taken over at the
// tool's start by a stream that writes to the same descriptor and keeps the cause of its first
// failed write. Nothing may take fileno(stdout) for the descriptor: it is STDOUT_FILENO.

// Called once by StartTool, before anything is printed: stdout becomes the stream that keeps the
// cause of a failed write, buffered as the C library buffers it (by line on a terminal).
void TakeToolOutput();

// The exit status of a tool whose answer is what it printed on stdout: `status` where all of it was
// written; else 1 (or `status` where that already says failure), with "<tool>: write error:
// <cause>" on stderr unless the reader has gone. Flushes stdout first.
[[nodiscard]] int AnswerStatus(const char* tool, int status);
