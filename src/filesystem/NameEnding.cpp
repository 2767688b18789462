/*
 * Checks names and reports by text: an empty string means accepted, anything else is the message
 * to show. The checks on a full name are layered, each running only while no earlier one has given
 * a reason, so the first reason is the one kept. The extension functions work on the text alone
 * and return views into the caller's name, which must outlive them.
 */
#include "filesystem/NameEnding.h"

#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "filesystem/OSFile.h"

#include <string_view>
#include <strings.h>

namespace
{
const char* Ending(char c)
{
    switch (c)
    {
    case '\r':
        return "a carriage return (as a line of a list saved with CR LF line ends does)";
    case '\n':
        return "a line feed";
    case '\t':
        return "a tab";
    case ' ':
        return "a space";
    default:
        return nullptr;
    }
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}
} // namespace

std::string NameEndRefused(const std::string& name)
{
    for (size_t end = 0; end < name.size(); ++end)
    {
        const bool last = end + 1 == name.size();
        // Only the last character of a part goes on. In "art /tank.sgm" these are the space at 3,
        // with a separator after it, and the 'm' at 12, the last one.
        if (IsSeparator(name[end]) || !(last || IsSeparator(name[end + 1])))
            continue;
        const char* ending = Ending(name[end]);
        if (!ending)
            continue;
        // The lookup takes the path from its start, so a folder is sought under its own parents.
        const std::string part = name.substr(0, end + 1);
        bool found = false;
        OSFile::SpeltOnDisk(part.c_str(), found);
        // A part that exists clears only itself; later parts are still checked.
        if (found)
            continue;
        if (last)
            return "the name '" + NameWithEscapes(name) + "' ends in " + ending +
                   ", and no file or folder is so named";
        return "the folder '" + NameWithEscapes(part) + "' in the name '" + NameWithEscapes(name) +
               "' ends in " + ending + ", and no folder is so named";
    }
    return std::string();
}

std::string NameRefused(const std::string& name)
{
    const std::string tooLong = NameTooLong(name);
    return tooLong.empty() ? NameEndRefused(name) : tooLong;
}

std::string UsableTakenName(const std::string& name, std::string& why)
{
    const std::string full = UsableFullName(name, why);
    if (why.empty())
        why = NameEndRefused(name);
    return full;
}

std::string UsableOneFileName(const std::string& name, std::string& why)
{
    const std::string full = UsableTakenName(name, why);
    if (why.empty())
        why = OSFile::WhyNotOneFile(full);
    return full;
}

std::string_view NameExtension(std::string_view name)
{
    // Searching for dots and separators together stops at the last part: "v1.2/tank" finds the
    // '/', so the folder's dot gives no extension.
    const size_t dot = name.find_last_of("./\\");
    return dot == name.npos || name[dot] != '.' ? std::string_view() : name.substr(dot);
}

std::string_view NameWithoutExtension(std::string_view name)
{
    return name.substr(0, name.size() - NameExtension(name).size());
}

std::string ModelNameRefused(std::string_view name, std::string_view extension)
{
    const std::string_view ending = NameExtension(name);
    const std::string_view stem = NameWithoutExtension(name);
    if (ending == ".")
        return "its name ends in a dot, where its extension '" + std::string(extension) + "' belongs";
    // Views need not end in a null, so equal sizes are required first and bound the comparison.
    if (ending.size() != extension.size() || strncasecmp(ending.data(), extension.data(), ending.size()) != 0)
        return "a model file's name ends in its extension '" + std::string(extension) + "'";
    if (stem.empty() || stem.back() == '/' || stem.back() == '\\')
        return "its name has nothing before its extension '" + std::string(ending) + "'";
    // Dots and blanks alone before the extension make a hidden or blank-named file too ("..sgm" burns
    // to "..svm", a model named ".").
    const size_t nameAt = stem.find_last_of("/\\") + 1;
    // Without a separator, npos + 1 wraps to 0 and the whole stem is tested. For "units/. .sgm"
    // the test starts at 6 and finds only ". ".
    if (stem.find_first_not_of(". \t", nameAt) == stem.npos)
        return "its name has only dots and blanks ('" + NameWithEscapes(std::string(stem.substr(nameAt))) +
               "') before its extension '" + std::string(ending) + "'";
    return std::string();
}
