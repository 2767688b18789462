#pragma once
// Run options read from a command line (and an executable folder) of a test's own. The process's
// own are read again when the scope ends, so what one test asks for never reaches the tests run
// after it, in whatever order they run.
#include "platform/RunOptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace test
{
class ScopedRunOptions
{
public:
    explicit ScopedRunOptions(const char* commandLine, const char* executableFolder = nullptr)
        : m_line(std::make_unique<ScopedCommandLine>(commandLine)),
          m_folder(executableFolder ? std::make_unique<ScopedExecutableFolder>(executableFolder) : nullptr)
    {
        EXPECT_TRUE(Plat::InitRunOptions());
    }
    ~ScopedRunOptions()
    {
        m_folder.reset();
        m_line.reset();
        Plat::InitRunOptions();
    }
    ScopedRunOptions(const ScopedRunOptions&) = delete;
    ScopedRunOptions& operator=(const ScopedRunOptions&) = delete;

private:
    std::unique_ptr<ScopedCommandLine> m_line;
    std::unique_ptr<ScopedExecutableFolder> m_folder;
};
} // namespace test
