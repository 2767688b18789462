#pragma once
// Run options: switches given on the command line or in "runoptions.cfg" beside the executable,
// read anywhere by name. Names match without regard to case; a leading '-' in a query is ignored.
#include "core/Types.h"

#include <string>

namespace Plat
{
class RunOption
{
public:
    RunOption(std::string name, bool hasValue, std::string value)
        : m_name(std::move(name)), m_hasValue(hasValue), m_value(std::move(value))
    {
    }
    const char* GetName() const { return m_name.c_str(); }
    bool HasValue() const { return m_hasValue; }
    const char* GetValue() const { return m_value.c_str(); }

private:
    std::string m_name;
    bool m_hasValue;
    std::string m_value;
};

// Reads the command line (dbGetCommandLine), then runoptions.cfg in the executable's folder
// (dbGetExecutableFolder); the command line wins on duplicates. Reading again starts afresh.
bool InitRunOptions();

// The first option of that name, or null.
const RunOption* FindRunOption(const char* name);
bool HasRunOption(const char* name);
// The getters give false for absent options, options without value and values that do not parse.
bool GetRunOptionString(const char* name, std::string& out);
// As GetRunOptionString into a buffer, cut at size - 1 characters.
bool GetRunOptionBuf(const char* name, char* buffer, u32 size);
// Decimal, 0x hexadecimal or 0 octal; values from INT_MIN to UINT_MAX (the top ones wrap).
bool GetRunOptionInt(const char* name, int& out);
bool GetRunOptionFloat(const char* name, float& out);
// The first word "true" or "false" in any case, else an integer (non-zero is true).
bool GetRunOptionBool(const char* name, bool& out);
// "-name value -name ..." with a blank after every option.
void FormatRunOptions(std::string& out);
} // namespace Plat
