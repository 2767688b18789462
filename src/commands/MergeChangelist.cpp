#include "commands/MergeChangelist.h"

#include "max/MaxScript.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"

#include <memory>

bool MergeOpenForEdit(s32& changelist, const char* fileName)
{
    changelist = 0;
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    char port[260] = "";
    if (!pipeline || !pipeline->GetValue("p4", "RevControlPort", port, sizeof(port)))
        return false;
    std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(port, RevisionControl_P4OrLocal));
    if (!rc || !rc->FindOrCreateChangelist(kMergeChangelist, changelist))
        return false;
    (void)rc->SyncFile(fileName, 0);
    switch (rc->OpenForEditOrAdd(fileName, changelist))
    {
    case RevControlAPI::Open_InOtherChangelist:
        rc->DeleteEmptyChangelist(changelist);
        return true;
    case RevControlAPI::Open_Failed:
        rc->DeleteEmptyChangelist(changelist);
        return false;
    default:
        return true;
    }
}

bool MergeBurn(const char* fileName, s32 changelist)
{
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    char folder[260] = "";
    if (!pipeline || !pipeline->GetPath("burner", "burnerPath", folder, sizeof(folder)))
    {
        mputs("Merge: 'burnerPath' not listed under [burner] in pipeline.ini\n");
        return false;
    }
    if (!Burner::Create(folder))
        return false;
    u32 result = 0;
    BurnMessageList messages;
    const bool burned =
        Burner::Instance()->BurnFile(u32(changelist), fileName, false, false, result, messages);
    Burner::Destroy();
    // The caller's failure text says what was not burned; the burner's own messages say why.
    if (!burned)
        for (const BurnMessage& message : messages)
            mprintf("%s\n", message.text.c_str());
    return burned;
}
