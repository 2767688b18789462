#pragma once
// A standard runtime error that also carries a numeric code; the stream and chunky layers derive
// their exceptions from it. Its message is one line, shown as NameWithEscapes shows it: the names
// a reader puts in it come from the file, and whoever prints what() prints it safely.
#include "core/NameShown.h"
#include "core/Types.h"

#include <stdexcept>

class CodedException : public std::runtime_error
{
public:
    CodedException(const char* message, u32 code)
        : std::runtime_error(NameWithEscapes(message ? message : "")), m_code(code)
    {
    }
    u32 GetCode() const { return m_code; }

private:
    u32 m_code;
};
