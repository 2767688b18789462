#include "core/PathLimit.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace
{
namespace fs = std::filesystem;

// The folder a full name leads to once ".." is taken from it, as the system takes it: from a
// link, the folder above where the link leads; from anything else, the folder above it by the
// text (a folder still to be made is made there). False for a link that leads to no folder.
bool TakeParent(std::string& full)
{
    if (full == "/")
        return true;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(full, ec)))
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
} // namespace

std::string FullNameForLength(const std::string& name)
{
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty())
        return text;
    std::string full = "/";
    if (text[0] != '/')
    {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        if (ec)
            full.clear(); // no working folder: the name stays relative
        else
            full = here.generic_string();
    }
    // Past a ".." the system cannot take (after a link that leads to no folder), the rest stays
    // as spelt: cutting it by its text would lead where the spelling does not.
    bool asSpelt = false;
    size_t at = 0;
    while (at <= text.size())
    {
        const size_t end = std::min(text.find('/', at), text.size());
        const std::string step = text.substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".")
            continue;
        if (step == ".." && !asSpelt && !full.empty() && TakeParent(full))
            continue;
        asSpelt = asSpelt || step == "..";
        if (!full.empty() && full.back() != '/')
            full += '/';
        full += step;
    }
    return full;
}

std::string NameTooLong(const std::string& name)
{
    const size_t length = FullNameForLength(name).size();
    if (length <= kLongestName)
        return std::string();
    return "the name '" + name + "' is too long (" + std::to_string(length) +
           " bytes as a full name, at most " + std::to_string(kLongestName) + ")";
}
