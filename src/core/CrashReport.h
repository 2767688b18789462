#pragma once
// The contents of the next crash report: attached files, messages, two free texts and the report
// information. Misuse is a breakpoint trap (dbDebugBreak) followed by the outcome stated below.
// Nothing here allocates.
#include "core/Types.h"

constexpr u32 CrashReportMaxFiles = 64;
constexpr u32 CrashReportMaxMessages = 4;

// Stores path, made absolute, with its flag (true: the report tool deletes the file after sending)
// in the first free slot and returns the slot. Too long (over 259 characters once absolute): -1,
// nothing stored. Null, empty or a full table: a trap and -1.
int CrashReportAddFile(const char* path, bool deleteAfterSend);
// Frees a slot; a slot outside 0 to 63 is a trap and nothing changes.
void CrashReportRemoveFile(int slot);
void CrashReportClearFiles();
// Copies message (cut at 1023 characters) into the first free slot unless an equal one is stored.
// Null or empty, or all 4 slots used: a trap and nothing stored.
void CrashReportAddMessage(const char* message);
// Only the first call has an effect: name (up to 63 characters), path (up to 259) and flag.
void CrashReportSetInfo(const char* name, const char* path, bool flag);

// What the report launcher reads. A free or invalid file slot gives null; a free message slot "".
const char* CrashReportGetFile(int slot, bool* deleteAfterSend);
const char* CrashReportGetMessage(u32 index);
const char* CrashReportGetString1();
const char* CrashReportGetString2();
// False until the information is set; then fills the outputs that are not null.
bool CrashReportGetInfo(const char** name, const char** path, bool* flag);

// Test seam: frees every message slot, so that a test starts from an empty list.
void CrashReportClearMessages();

// The public names of the same operations.
int dbAddReportFile(const char* path, bool deleteAfterSend);
void dbRemoveReportFile(int slot);
void dbClearReportFiles();
void dbAddReportMessage(const char* message);
void dbSetReportString1(const char* text);
void dbSetReportString2(const char* text);
void dbSetReportInfo(const char* name, const char* path, bool flag);
