#include "support/TestSupport.h"

namespace test
{
namespace
{
std::vector<RecordedAssert> s_asserts;

void Record(const char* file, u32 line, const char* expression)
{
    s_asserts.push_back({file ? file : "", line, expression ? expression : ""});
}
} // namespace

AssertCapture::AssertCapture() : m_previous(dbSetAssertHook(&Record)) { s_asserts.clear(); }
AssertCapture::~AssertCapture()
{
    dbSetAssertHook(m_previous);
    s_asserts.clear();
}
const std::vector<RecordedAssert>& AssertCapture::Asserts() const { return s_asserts; }
bool AssertCapture::Saw(const std::string& expression) const
{
    for (const auto& a : s_asserts)
        if (a.expression == expression)
            return true;
    return false;
}
void AssertCapture::Clear() { s_asserts.clear(); }
} // namespace test
