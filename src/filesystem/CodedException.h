#pragma once
// A standard runtime error that also carries a numeric code; the stream and chunky layers derive
// their exceptions from it.
#include "core/Types.h"

#include <stdexcept>

class CodedException : public std::runtime_error
{
public:
    CodedException(const char* message, u32 code) : std::runtime_error(message), m_code(code) {}
    u32 GetCode() const { return m_code; }

private:
    u32 m_code;
};
