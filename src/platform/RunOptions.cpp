/*
 * Gathers run options from the command line and then from runoptions.cfg into one list, and
 * answers lookups by name from it. InitRunOptions has to run first; it empties the list, fills it
 * and hands two of the lookups to the core code as hooks. Every lookup goes through FindRunOption,
 * which returns the first match, so the command line wins over the file and an earlier duplicate
 * over a later one. HasRunOption accepts an option without a value, while the typed getters fail
 * on one.
 */
#include "platform/RunOptions.h"

#include "core/Debug.h"
#include "core/DebugOutput.h"
#include "core/ProcessInfo.h"
#include "core/RunOptionHook.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <vector>

namespace Plat
{
namespace
{
// A value of the command line keeps at most this many characters.
constexpr size_t MaxValueLength = MAXPATH - 1;
// Lines of runoptions.cfg are read up to this many characters; the rest of a line is dropped.
constexpr size_t MaxLineLength = 511;

// Pointers returned by FindRunOption lead into this vector, so they must not be kept across
// another InitRunOptions.
std::vector<RunOption> s_options;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The argument vector the C runtime makes of a command line: blanks separate arguments except
// inside double quotes; backslashes are literal unless they precede a double quote.
std::vector<std::string> SplitCommandLine(const char* text)
{
    std::vector<std::string> args;
    const char* p = text;

    // The program name ends at the closing quote or the first blank.
    while (IsBlank(*p))
        ++p;
    if (*p)
    {
        std::string program;
        if (*p == '"')
        {
            for (++p; *p && *p != '"'; ++p)
                program += *p;
            if (*p == '"')
                ++p;
        }
        // Text directly after the closing quote still belongs to the program name. Backslashes
        // have no special meaning in this part.
        while (*p && !IsBlank(*p))
            program += *p++;
        args.push_back(program);
    }

    for (;;)
    {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;
        // An argument written as "" is kept as an empty string, which ReadCommandLine accepts as a
        // value.
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || !IsBlank(*p)))
        {
            if (*p == '\\')
            {
                size_t slashes = 0;
                while (*p == '\\')
                {
                    ++slashes;
                    ++p;
                }
                if (*p == '"')
                {
                    // Before a quote, each pair of backslashes gives one, and an odd one left over
                    // makes the quote literal: three and a quote give \" in the argument. With an
                    // even count the quote stays unread, and the next round treats it as opening
                    // or closing.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2)
                    {
                        arg += '"';
                        ++p;
                    }
                }
                else
                    arg.append(slashes, '\\');
            }
            else if (*p == '"')
            {
                // A doubled quote inside quotes stands for one quote and the quoted part goes on,
                // so "a""b" gives a"b.
                if (quoted && p[1] == '"')
                {
                    arg += '"';
                    p += 2;
                }
                else
                {
                    quoted = !quoted;
                    ++p;
                }
            }
            else
                arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

void ReadCommandLine(const char* commandLine)
{
    const std::vector<std::string> args = SplitCommandLine(commandLine ? commandLine : "");
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (args[i].empty() || args[i][0] != '-')
            continue;
        std::string name = args[i].substr(1);
        // An argument that starts with a dash is never taken as a value: -x -5 gives two options,
        // x and 5, both without one. In the file the same text gives x the value -5.
        if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'))
        {
            std::string value = args[++i];
            if (value.size() > MaxValueLength)
                value.resize(MaxValueLength);
            // What a quoted folder with a closing backslash leaves behind.
            if (!value.empty() && value[0] != '"' && value.back() == '"')
                value.pop_back();
            s_options.emplace_back(std::move(name), true, std::move(value));
        }
        else
            s_options.emplace_back(std::move(name), false, std::string());
    }
}

void ReadOptionLine(std::string line)
{
    if (line.size() > MaxLineLength)
        line.resize(MaxLineLength);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t p = 0;
    if (p < line.size() && IsBlank(line[p]))
        ++p;
    if (p >= line.size() || line[p] != '-')
        return;
    ++p;
    const size_t nameStart = p;
    while (p < line.size() && !IsBlank(line[p]))
        ++p;
    if (p == nameStart)
        return;
    std::string name = line.substr(nameStart, p - nameStart);
    while (p < line.size() && IsBlank(line[p]))
        ++p;
    // The value is the whole rest of the line, with inner blanks and any quotes kept: -title Big
    // Game gives Big Game, where the command line would need quotes.
    if (p < line.size())
        s_options.emplace_back(std::move(name), true, line.substr(p));
    else
        s_options.emplace_back(std::move(name), false, std::string());
}

void ReadOptionFile(const std::string& path)
{
    // When the file cannot be opened the first getline fails, and no options are added.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        ReadOptionLine(std::move(line));
}

// The option's value when it is present with one.
const char* FindValue(const char* name)
{
    const RunOption* option = FindRunOption(name);
    return option && option->HasValue() ? option->GetValue() : nullptr;
}

bool ParseInt(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 0);
    // Base 0 reads 0x10 as 16 and 010 as 8, and text after the number is ignored. The range
    // reaches up to UINT_MAX so that 32-bit masks can be written in hex: 0xFFFFFFFF is accepted
    // and stored as -1.
    if (end == text || errno == ERANGE || value < INT_MIN || value > static_cast<long long>(UINT_MAX))
        return false;
    out = value > INT_MAX ? int(u32(value)) : int(value);
    return true;
}
} // namespace

bool InitRunOptions()
{
    s_options.clear();
    ReadCommandLine(dbGetCommandLine());
    ReadOptionFile(std::string(dbGetExecutableFolder()) + "/runoptions.cfg");
    // Core reads its few switches ("invleaks", the profiler viewer's) through these hooks.
    SetRunOptionQuery(&HasRunOption);
    SetRunOptionValueQuery(&GetRunOptionBuf);
    // Traces and reports are for a debugger; on a terminal they come only when asked for.
    dbShowDebugOutput(HasRunOption("debugoutput"));
    return true;
}

const RunOption* FindRunOption(const char* name)
{
    if (!name)
        return nullptr;
    // Names are stored without their first dash, so callers may ask for "-x" or "x".
    if (*name == '-')
        ++name;
    for (const RunOption& option : s_options)
        if (strcasecmp(option.GetName(), name) == 0)
            return &option;
    return nullptr;
}

bool HasRunOption(const char* name)
{
    return FindRunOption(name) != nullptr;
}

bool GetRunOptionString(const char* name, std::string& out)
{
    out.clear();
    const char* value = FindValue(name);
    if (!value)
        return false;
    out = value;
    return true;
}

bool GetRunOptionBuf(const char* name, char* buffer, u32 size)
{
    dbAssert(buffer != nullptr && size > 0);
    if (!buffer || size == 0)
        return false;
    buffer[0] = 0;
    const char* value = FindValue(name);
    if (!value)
        return false;
    // A value too long for the buffer is cut and still counts as success: with size 4, abcdef
    // gives abc and the terminator.
    const size_t n = strnlen(value, size - 1);
    memcpy(buffer, value, n);
    buffer[n] = 0;
    return true;
}

bool GetRunOptionInt(const char* name, int& out)
{
    const char* value = FindValue(name);
    // On failure out keeps its old value, so a caller can set a default beforehand; the string
    // getters empty theirs instead.
    return value && ParseInt(value, out);
}

bool GetRunOptionFloat(const char* name, float& out)
{
    const char* value = FindValue(name);
    if (!value)
        return false;
    char* end = nullptr;
    const float f = strtof(value, &end);
    if (end == value)
        return false;
    out = f;
    return true;
}

bool GetRunOptionBool(const char* name, bool& out)
{
    const char* value = FindValue(name);
    if (!value)
        return false;
    const char* word = value;
    while (*word && isspace(u8(*word)))
        ++word;
    size_t length = 0;
    while (word[length] && !isspace(u8(word[length])))
        ++length;
    // Only the first word counts, and its length must match too, so "true x" is true but "truex"
    // is not. Anything else has to parse as a number, where 0 is false and the rest true.
    if (length == 4 && strncasecmp(word, "true", 4) == 0)
    {
        out = true;
        return true;
    }
    if (length == 5 && strncasecmp(word, "false", 5) == 0)
    {
        out = false;
        return true;
    }
    int number;
    if (!ParseInt(value, number))
        return false;
    out = number != 0;
    return true;
}

void FormatRunOptions(std::string& out)
{
    out.clear();
    for (const RunOption& option : s_options)
    {
        // Each option ends with a blank, the last one too: x with value 1 and then y without one
        // give "-x 1 -y ".
        out += '-';
        out += option.GetName();
        if (option.HasValue())
        {
            out += ' ';
            out += option.GetValue();
        }
        out += ' ';
    }
}
} // namespace Plat
