#pragma once
// The places where the burner's test build fails on purpose, for tests of the client. The shipped
// burner links NoFaults.cpp, whose answers never fail; the test build links the definitions of
// tests/tools/burner/BurnerFaults.cpp, the one place that reads what a test asks.
namespace BurnerFaults
{
// Sets up the faults asked of this process; false, having said why, when that cannot be done.
bool Start();
// Whether the failure `mode` was asked.
bool Asked(const char* mode);
// N of a failure asked as "mode:N"; 0 when it was not asked so.
unsigned long AskedCount(const char* mode);
} // namespace BurnerFaults
