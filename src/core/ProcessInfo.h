#pragma once
// The process's full command line and the folder of its executable, with overrides for tests.
// memory.ini, bugreport.ini, runoptions.cfg and crash files are looked for in that folder.

// The full command line, arguments separated by single blanks (argv[0] first), cut at 32767
// characters. Neither function allocates.
const char* dbGetCommandLine();
// Replaces the command line seen by dbGetCommandLine; null restores the real one.
void dbSetCommandLineOverride(const char* commandLine);
// The executable's folder, without a trailing separator.
const char* dbGetExecutableFolder();
// Replaces the folder seen by dbGetExecutableFolder; null restores the real one.
void dbSetExecutableFolderOverride(const char* folder);
