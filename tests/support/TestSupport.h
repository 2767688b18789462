#pragma once
// Test support shared by every test program.
#include "core/Debug.h"

#include <string>
#include <vector>

namespace test
{
struct RecordedAssert
{
    std::string file;
    u32 line;
    std::string expression;
};

// Records every failed assertion while alive; execution continues past each one.
class AssertCapture
{
public:
    AssertCapture();
    ~AssertCapture();
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    const std::vector<RecordedAssert>& Asserts() const;
    size_t Count() const { return Asserts().size(); }
    bool Saw(const std::string& expression) const;
    void Clear();

private:
    dbAssertHook m_previous;
};
} // namespace test
