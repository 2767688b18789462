// The burner's test build: it fails on purpose as ES_BURNER_FAIL=MODE asks (the modes are listed
// in tools/burner/main.cpp) and meets the system call faults a test asks of it
// (test::FailCallsAsAsked).
#include "../../tools/burner/BurnerFaults.h"

#include "support/ToolRun.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string s_mode;
}

bool BurnerFaults::Start()
{
    if (const char* mode = std::getenv("ES_BURNER_FAIL"))
        s_mode = mode;
    // Answers for as long as the process runs, its exit included.
    static test::CallFault* const s_callFault = new test::CallFault;
    if (test::FailCallsAsAsked(std::getenv(test::kCallFaultVariable), *s_callFault))
        return true;
    std::fprintf(stderr, "burner: cannot fail the calls %s asks\n", test::kCallFaultVariable);
    return false;
}

bool BurnerFaults::Asked(const char* mode)
{
    return s_mode == mode;
}

unsigned long BurnerFaults::AskedCount(const char* mode)
{
    const std::string prefix = std::string(mode) + ":";
    return s_mode.rfind(prefix, 0) == 0 ? std::strtoul(s_mode.c_str() + prefix.size(), nullptr, 10) : 0;
}
