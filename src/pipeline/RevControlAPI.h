#pragma once
// The tools' revision-control service: changelists, opening files for edit, add and delete,
// reverting, syncing, integrating and asking a file's state. Create picks the implementation: a
// revision-control server (RevControlP4) or plain files on disk (RevControlLocal).
#include "core/Types.h"

#include <string>
#include <vector>

enum RevisionControlType
{
    RevisionControl_P4 = 0,
    RevisionControl_Local = 1,
    RevisionControl_P4OrLocal = 2,
};

class RevControlAPI
{
public:
    // GetFileStatus.
    enum FileStatus
    {
        Status_NotOpened = 0,
        Status_OpenedForEdit = 1,
        Status_OpenedForAdd = 2,
        Status_OpenedForDelete = 3,
        Status_LockedByOther = 4,
        Status_Unknown = 5,
    };
    // SyncFile.
    enum SyncResult
    {
        Sync_NoSuchFile = 0,
        Sync_Updated = 1,
        Sync_UpToDate = 2,
        Sync_Failed = 3,
    };
    // OpenForEditOrAdd.
    enum OpenResult
    {
        Open_Opened = 0,
        Open_InOtherChangelist = 1,
        Open_InThisChangelist = 2,
        Open_Failed = 3,
    };

    // A new, initialised instance that the caller owns, or null (with a trace message). With
    // RevisionControl_P4OrLocal, the loaded pipeline's server that does not answer is said once on
    // stderr and not asked again for the rest of the command: its files are opened by being writable.
    static RevControlAPI* Create(const char* serverPort, int type);
    // Whether a server keeps the loaded pipeline's files: one is named and it answers (asked once a
    // command). Where none does, messages do not send the artist to revision control.
    static bool ServerKeepsFiles();

    virtual ~RevControlAPI() = default;
    virtual bool Initialize(const char* serverPort) = 0;
    // The text of the last failure, once: a second call gives an empty text.
    virtual std::string GetLastError() = 0;
    virtual bool CreateChangelist(const char* description, s32& number) = 0;
    virtual bool FindPendingChangelist(const char* description, s32& number) = 0;
    virtual bool DeleteEmptyChangelist(s32 number) = 0;
    virtual bool RevertChangelist(s32 number, bool unchangedOnly) = 0;
    virtual bool EditFiles(const std::vector<std::string>& files, s32 number) = 0;
    virtual bool EditFile(const char* file, s32 number) = 0;
    virtual bool IntegrateFile(const char* source, const char* target, s32 number) = 0;
    virtual bool RenameFile(const char* source, const char* target, s32 number) = 0;
    virtual bool AddFiles(const std::vector<std::string>& files, s32 number) = 0;
    virtual bool AddFile(const char* file, s32 number) = 0;
    virtual bool DeleteFile(const char* file, s32 number) = 0;
    virtual int GetFileStatus(const char* file) = 0;
    virtual bool IsOpenedInChangelist(const char* file, s32 number) = 0;
    virtual bool GetOpenedChangelist(const char* file, s32& number) = 0;
    virtual bool RevertFile(const char* file, s32 number, bool unchangedOnly) = 0;
    // mode 1: the path is a folder, synced with everything beneath it.
    virtual int SyncFile(const char* path, int mode) = 0;
    virtual int OpenForEditOrAdd(const char* file, s32 number) = 0;
    virtual bool FindOrCreateChangelist(const char* description, s32& number) = 0;
};
