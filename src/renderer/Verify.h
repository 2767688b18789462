#pragma once
// An assertion whose reported text is given separately from the checked expression, for checks made
// overflow-safe or exact while keeping the text that callers and logs know. Yields the expression.
#include "core/Debug.h"

#define spVerify(expr, text)                                                                                 \
    ((expr) ? true : (dbAssertFailed(__FILE__, __LINE__, text), dbDebugBreak(), false))
