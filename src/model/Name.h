#pragma once
// The identifier type of the model library: a case-insensitive string interned in one shared
// dictionary, so that names compare by a single integer key.
#include "core/Dictionary.h"

namespace ra
{
class Name : public DictionaryKey
{
public:
    // {"<uninitialized>", no dictionary, DictionaryKey::InvalidValue}; every default name equals it.
    static const Name INVALID;

    constexpr Name() = default;

    // Whether the name is set (not INVALID).
    explicit operator bool() const { return GetValue() != DictionaryKey::InvalidValue; }

    // Orders names by key, for sorted containers.
    struct KeyLess
    {
        bool operator()(const Name& a, const Name& b) const
        {
            dbAssert((a.GetDictionary() == NULL) || (b.GetDictionary() == NULL) ||
                     (a.GetDictionary() == b.GetDictionary()));
            return a.GetValue() < b.GetValue();
        }
    };
};

// The shared case-insensitive dictionary of all names, created on first use and destroyed at exit.
Dictionary& GetNameDictionary();

// The name of `text`, interning it; a null text gives Name::INVALID.
Name MakeName(const char* text);

// The name of `name` if it has been made; `out` is left unchanged otherwise.
bool FindName(const char* name, Name& out);

// The stored (lower-case) text of a name; null for Name::INVALID.
const char* GetNameString(const Name& name);
} // namespace ra
