/*
 * Answers revision-control calls from the disk alone and keeps no state between them. Opening a
 * file comes down to EditFile, which only asks whether a whole write could be made. Reverting and
 * syncing have nothing to do and report success, while integrating, renaming and adding report
 * failure. No failure leaves a text, so the result is all a caller gets.
 */
#include "pipeline/RevControlLocal.h"

#include "filesystem/OSFile.h"

bool RevControlLocal::Initialize(const char*)
{
    return true;
}

std::string RevControlLocal::GetLastError()
{
    return std::string();
}

bool RevControlLocal::CreateChangelist(const char*, s32& number)
{
    number = 0;
    return false;
}

bool RevControlLocal::FindPendingChangelist(const char*, s32& number)
{
    number = 0;
    return false;
}

bool RevControlLocal::DeleteEmptyChangelist(s32)
{
    return true;
}

bool RevControlLocal::RevertChangelist(s32, bool)
{
    return true;
}

bool RevControlLocal::EditFiles(const std::vector<std::string>& files, s32 number)
{
    // Stops at the first file that is refused. Nothing needs undoing for the earlier ones, since
    // EditFile changes nothing on disk.
    for (const std::string& file : files)
        if (!EditFile(file.c_str(), number))
            return false;
    return true;
}

bool RevControlLocal::EditFile(const char* file, s32)
{
    // Opened where the write that follows may be made, asked as that write will ask.
    return file && OSFile::WhyNoWholeWrite(file).empty();
}

bool RevControlLocal::IntegrateFile(const char*, const char*, s32)
{
    return false;
}

bool RevControlLocal::RenameFile(const char*, const char*, s32)
{
    return false;
}

bool RevControlLocal::AddFiles(const std::vector<std::string>&, s32)
{
    return false;
}

bool RevControlLocal::AddFile(const char*, s32)
{
    return false;
}

bool RevControlLocal::DeleteFile(const char* file, s32)
{
    return file && OSFile::Delete(file) == OSFile::Result_Done;
}

int RevControlLocal::GetFileStatus(const char* file)
{
    // A null path gets no attributes and so gives the same answer as a path that is not a file.
    const u32 attributes = file ? OSFile::GetAttributes(file) : 0;
    if (!(attributes & OSFile::Attr_File))
        return Status_OpenedForDelete;
    return (attributes & OSFile::Attr_Writable) ? Status_NotOpened : Status_OpenedForEdit;
}

bool RevControlLocal::IsOpenedInChangelist(const char* file, s32 number)
{
    return number == 0 && GetFileStatus(file) != Status_NotOpened;
}

bool RevControlLocal::GetOpenedChangelist(const char*, s32& number)
{
    number = 0;
    return true;
}

bool RevControlLocal::RevertFile(const char*, s32, bool)
{
    return true;
}

int RevControlLocal::SyncFile(const char*, int)
{
    return Sync_UpToDate;
}

int RevControlLocal::OpenForEditOrAdd(const char* file, s32 number)
{
    return EditFile(file, number) ? Open_Opened : Open_Failed;
}

bool RevControlLocal::FindOrCreateChangelist(const char*, s32& number)
{
    // Succeeds with number 0 although CreateChangelist fails, so callers that need a changelist
    // first can carry on.
    number = 0;
    return true;
}
