#pragma once
// The one rule for the end of a name a tool takes from outside (a command line, a script command's
// arguments, a burn list): a name, or a folder in it, that ends in a carriage return, a line feed,
// a tab or a space is a line of a list or a copied name that took its end along far more often than
// a file: it is taken only where it stands on disk so spelt (found as the disk source finds names,
// without regard to letter case), and refused before anything is made under it.
#include <string>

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

// The name as a message shows it: the characters that end a line or jump, and a byte-order mark
// that starts a part, are written as escapes ("\r", "\uFEFF"), so that the message stays one line
// and shows where they are.
std::string NameAsShown(const std::string& name);
