#include "core/PathLimit.h"

#include "core/NameShown.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace
{
namespace fs = std::filesystem;

// The folder a full name leads to once ".." is taken from it, as the system takes it: from a
// link, the folder above where the link leads; from a folder, the folder above it by the text.
// False for a link that leads to no folder and, unless `byTextUnlessLink`, for a name that is no
// folder or is not there: the system finds no ".." in any of them.
bool TakeParent(std::string& full, bool byTextUnlessLink)
{
    if (full == "/")
        return true;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(full, ec);
    if (!fs::is_directory(status) && !fs::is_symlink(status) && !byTextUnlessLink)
        return false;
    if (fs::is_symlink(status))
    {
        const fs::path target = fs::canonical(full, ec);
        if (ec || !fs::is_directory(target, ec))
            return false;
        full = target.generic_string();
    }
    const size_t cut = full.find_last_of('/');
    full.erase(cut == 0 ? 1 : cut);
    return true;
}

// The name (with '/' separators) taken from the full folder `full` when relative, as
// FullNameForLength takes it; an empty `full` leaves it relative.
std::string Folded(std::string full, const std::string& text, bool byTextUnlessLink)
{
    if (!text.empty() && text[0] == '/')
        full = "/";
    // Past a ".." the system cannot take (after a link that leads to no folder, or a step that is
    // not there), the rest stays as spelt: cutting it by its text would lead where the spelling
    // does not.
    bool asSpelt = false;
    size_t at = 0;
    while (at <= text.size())
    {
        const size_t end = std::min(text.find('/', at), text.size());
        const std::string_view step = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".")
            continue;
        if (step == ".." && !asSpelt && !full.empty() && TakeParent(full, byTextUnlessLink))
            continue;
        asSpelt = asSpelt || step == "..";
        if (!full.empty() && full.back() != '/')
            full += '/';
        full += step;
    }
    return full;
}

// As FullNameForLength; `noFolder` is set when the name is relative and the working folder is gone.
std::string FullName(const std::string& name, std::error_code& noFolder)
{
    noFolder.clear();
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty())
        return text;
    std::string here;
    if (text[0] != '/')
    {
        const fs::path current = fs::current_path(noFolder);
        if (!noFolder) // without a working folder the name stays relative
            here = current.generic_string();
    }
    return Folded(here, text, false);
}
} // namespace

std::string FullNameIn(const std::string& folder, const std::string& name)
{
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    return Folded(folder.empty() ? std::string("/") : folder, text, true);
}

std::string FullNameForLength(const std::string& name)
{
    std::error_code noFolder;
    return FullName(name, noFolder);
}

std::string NoWorkingFolder(const std::string& neededFor, const std::error_code& cause)
{
    return "cannot find the working folder, " + neededFor + ": " + cause.message();
}

std::string UsableFullName(const std::string& name, std::string& why)
{
    std::error_code noFolder;
    const std::string full = FullName(name, noFolder);
    if (noFolder)
        why = NoWorkingFolder("which the name '" + NameWithEscapes(name) + "' is relative to", noFolder);
    else if (full.size() > kLongestName)
        why = "the name '" + NameWithEscapes(name) + "' is too long (" + std::to_string(full.size()) +
              " bytes as a full name, at most " + std::to_string(kLongestName) + ")";
    else
        why.clear();
    if (!why.empty())
        return std::string();
#ifdef ES_AFTER_NAME_MEASURED
    AfterNameMeasured(full);
#endif
    return full;
}

std::string NameTooLong(const std::string& name)
{
    std::string why;
    UsableFullName(name, why);
    return why;
}
