// The maxscript tool as a user runs it: its output and exit status.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
test::ToolRun MaxScript(const std::string& args)
{
    return test::RunTool(ES_MAXSCRIPT_TOOL, args);
}
} // namespace

TEST(MaxScriptTool, UnknownPrimitiveFails)
{
    const test::ToolRun run = MaxScript("no_such_command 1 2");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "maxscript: no primitive named 'no_such_command' is registered\n");
}

TEST(MaxScriptTool, WithoutNamePrintsUsage)
{
    const test::ToolRun run = MaxScript("");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.rfind("usage: maxscript NAME ARG...", 0), 0u);
}
