#pragma once
// The points at which the burner's test build fails on purpose, for tests of the client. The
// shipped burner links NoFaults.cpp, whose answers change nothing; the test build links
// tests/support/BurnerFaults.cpp in its place, which holds the failures and reads the one a test asks.
// An answer that holds a status ends the burner with it.
#include "core/Types.h"
#include "pipeline/BurnerProtocol.h"

#include <filesystem>
#include <optional>

class NamedPipe;

namespace BurnerFaults
{
// Before the pipe is opened.
std::optional<int> Start();
// Once the setup message is read, before it is answered.
std::optional<int> AfterSetup(NamedPipe& pipe);
// Once ready is sent and the request has come.
std::optional<int> AfterRequest(NamedPipe& pipe);
// Adds to the problems of a request, which is then refused.
void CheckRequest(BurnMessageList& problems);
// Before the `index`th file (from 1) of the request is burned.
std::optional<int> BeforeFile(NamedPipe& pipe, unsigned long index, const std::filesystem::path& source);
// The progress message sent for a file.
BurnerProtocol::Bytes Progress(BurnerProtocol::Bytes progress);
// Once a file's progress is sent.
void AfterProgress();
// The counts the result gives.
void Result(u32& burned, bool& succeeded);
// Once the result is sent.
void AfterResult();
} // namespace BurnerFaults
