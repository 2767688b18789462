#pragma once
// The one rule for the end of a name a tool takes from outside (a command line, a script command's
// arguments, a burn list): a name, or a folder in it, that ends in a carriage return, a line feed,
// a tab or a space is a line of a list or a copied name that took its end along far more often than
// a file: it is taken only where it stands on disk so spelt (found as the disk source finds names,
// without regard to letter case), and refused before anything is made under it.
#include "core/NameShown.h"
#include <string>
#include <string_view>

// Empty when no part of `name` ends so, or each that does stands on disk; else the message that
// names the part and what ends it.
std::string NameEndRefused(const std::string& name);

// The length rule (NameTooLong), then the rule above: empty when the name is taken, else why not.
std::string NameRefused(const std::string& name);

// The full name of a name a tool takes, measured once (UsableFullName), with the rule above; why
// not empty when the name is refused.
std::string UsableTakenName(const std::string& name, std::string& why);

// UsableTakenName, and a name that two files on disk answer to (their names differ only in letter
// case) is refused too: it is not taken as either of them.
std::string UsableOneFileName(const std::string& name, std::string& why);

// A file name's extension, read one way by every tool (the kind a burn takes a file for, the final
// file it becomes, the log of a merge or an export, the reader a model is shown with): the last
// part's text from its last '.' on ("tank.sgm" and ".sgm" both end in ".sgm"), either separator
// ending a part; empty when the last part has no '.'.
std::string_view NameExtension(std::string_view name);
// The name without that extension.
std::string_view NameWithoutExtension(std::string_view name);

// Why a model file (a merge's or an export's) may not take the name, whose extension must be
// `extension` in any letter case: a name with nothing, or nothing but dots and blanks (spaces,
// tabs), before its extension makes a hidden or blank-named file, and one that ends in a dot or in
// another extension is read as another kind and shares its log with the model of its other
// spelling. Empty when taken.
std::string ModelNameRefused(std::string_view name, std::string_view extension);
