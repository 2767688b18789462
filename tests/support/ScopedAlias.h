#pragma once
// A file-path alias of a test's own, removed however the test ends: an alias left registered would
// make the next test that adds the same one fail, in whatever order the tests run.
#include "filesystem/FilePath.h"

#include <string>

namespace test
{
class ScopedAlias
{
public:
    // Takes `source`: the table owns it once added, and a refused one is deleted here.
    ScopedAlias(const char* alias, const char* idText, s32 priority, FilePath::Source* source)
        : m_alias(alias), m_idText(idText), m_added(FilePath::AddAlias(alias, idText, priority, source))
    {
        if (!m_added)
            delete source;
    }
    ~ScopedAlias()
    {
        if (m_added)
            FilePath::RemoveAlias(m_alias.c_str(), m_idText.c_str());
    }
    ScopedAlias(const ScopedAlias&) = delete;
    ScopedAlias& operator=(const ScopedAlias&) = delete;

    bool Added() const { return m_added; }

private:
    std::string m_alias;
    std::string m_idText;
    bool m_added;
};
} // namespace test
