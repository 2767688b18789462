#pragma once
// Revision control without a server, for machines that work on plain files: a writable or missing
// file may be edited, a read-only one may not; changelists do not exist (always number 0).
#include "pipeline/RevControlAPI.h"

class RevControlLocal : public RevControlAPI
{
public:
    bool Initialize(const char* serverPort) override;
    std::string GetLastError() override;
    bool CreateChangelist(const char* description, s32& number) override;
    bool FindPendingChangelist(const char* description, s32& number) override;
    bool DeleteEmptyChangelist(s32 number) override;
    bool RevertChangelist(s32 number, bool unchangedOnly) override;
    bool EditFiles(const std::vector<std::string>& files, s32 number) override;
    bool EditFile(const char* file, s32 number) override;
    bool IntegrateFile(const char* source, const char* target, s32 number) override;
    bool RenameFile(const char* source, const char* target, s32 number) override;
    bool AddFiles(const std::vector<std::string>& files, s32 number) override;
    bool AddFile(const char* file, s32 number) override;
    bool DeleteFile(const char* file, s32 number) override;
    int GetFileStatus(const char* file) override;
    bool IsOpenedInChangelist(const char* file, s32 number) override;
    bool GetOpenedChangelist(const char* file, s32& number) override;
    bool RevertFile(const char* file, s32 number, bool unchangedOnly) override;
    int SyncFile(const char* path, int mode) override;
    int OpenForEditOrAdd(const char* file, s32 number) override;
    bool FindOrCreateChangelist(const char* description, s32& number) override;
};
