#pragma once
// An OSFile handle a test holds: discarded (what an Open_Write wrote is not kept) when the test leaves
// its scope however it leaves it, so that a failed assertion or expectation leaks no handle and
// leaves no temporary behind. Close takes it, for a test that sees the file take its name.
#include "filesystem/OSFile.h"

#include <memory>

namespace test
{
struct DiscardFile
{
    void operator()(OSFile::Handle file) const { OSFile::Discard(file); }
};
using HeldFile = std::unique_ptr<OSFile::HandleData, DiscardFile>;

inline HeldFile OpenFile(const std::string& name, u32 openMode, bool share = false, bool randomAccess = false)
{
    return HeldFile(OSFile::Open(name.c_str(), openMode, share, randomAccess));
}

// False for no handle, as for one that could not take its name.
inline bool Close(HeldFile& file)
{
    return file && OSFile::Close(file.release());
}
} // namespace test
