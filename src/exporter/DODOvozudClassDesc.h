#pragma once
// The face the exporter library shows to the host: its entry function, the discovery functions,
// the one class descriptor that creates the exporter, and the module's string table.
#include "max/Plugin.h"

// The exporter's class as the host knows it.
constexpr Class_ID DODOVOZUD_CLASS_ID(0x43F317C7, 0x24937085);

class DODOvozudClassDesc : public ClassDesc2
{
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override;
    SClass_ID SuperClassID() override { return SuperClass::SceneExport; }
    Class_ID ClassID() override { return DODOVOZUD_CLASS_ID; }
    const char* Category() override;
    const char* InternalName() override { return "DODOvozud"; }
    HINSTANCE HInstance() override;
};

// Ids of the module's strings.
enum ExporterString
{
    IDS_LIBDESCRIPTION_FULL = 1,
    IDS_COPYRIGHT = 2,
    IDS_CLASS_NAME = 3,
    IDS_CATEGORY = 4,
    IDS_LIBDESCRIPTION = 5,
    IDS_AUTHOR = 6,
    IDS_LONGDESC = 7,
    IDS_SHORTDESC = 8,
};

// The library's entry function: stores the module handle on every call and prepares the host's
// controls on the first.
BOOL ExporterLibMain(HINSTANCE module, u32 reason, void* reserved);
const char* LibDescription();
int LibNumberClasses();
// The descriptor for index 0, null for any other index.
ClassDesc* LibClassDesc(int i);
u32 LibVersion();

void SetModuleInstance(HINSTANCE module);
HINSTANCE GetModuleInstance();
// The string in one shared buffer that the next call overwrites; null for an unknown id or
// before a module handle was stored.
const char* GetString(int id);
