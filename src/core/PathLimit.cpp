#include "core/PathLimit.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::string FullNameForLength(const std::string& name)
{
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path path(text);
    if (!path.is_absolute())
    {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec)
            path = here / path;
    }
    std::string full = text.empty() ? text : path.lexically_normal().generic_string();
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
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
