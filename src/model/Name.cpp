/*
 * Turns text into names and back through one shared dictionary; MakeName adds unknown text, while
 * FindName only looks it up.
 */
#include "model/Name.h"

namespace ra
{
const Name Name::INVALID;

Dictionary& GetNameDictionary()
{
    // Being local, it is built on the first call, so static objects elsewhere can make names
    // during start-up.
    static Dictionary s_dictionary(false);
    return s_dictionary;
}

Name MakeName(const char* text)
{
    if (!text)
        return Name::INVALID;
    Name name;
    GetNameDictionary().Add(name, text);
    return name;
}

bool FindName(const char* name, Name& out)
{
    if (!dbVerify(name))
        return false;
    Name found;
    if (!GetNameDictionary().Find(name, found))
        return false;
    out = found;
    return true;
}

const char* GetNameString(const Name& name)
{
    if (name.GetValue() == Name::INVALID.GetValue())
        return nullptr;
    return GetNameDictionary().GetString(name.GetValue());
}
} // namespace ra
