/*
 * Connects the exporter to the host: a registrar built with the program's globals hands over the
 * entry and discovery functions, and through them the host reaches one shared descriptor that
 * creates exporters. ExporterLibMain has to run before any text is requested, since GetString
 * yields null until a module handle is stored.
 */
#include "exporter/DODOvozudClassDesc.h"

#include "core/Debug.h"
#include "exporter/DODOvozud.h"
#include "max/HostUI.h"

#include <cstring>

namespace
{
HINSTANCE s_module = nullptr;
bool s_controlsInit = false;
char s_stringBuffer[260];

// Indexed directly by ExporterString, whose ids start at 1, so slot 0 stays null and the order
// must match the enum.
const char* const s_strings[] = {
    nullptr,
    "Ember Siege Exporter for 3DS MAX",
    "Copyright (c) Ember Siege content pipeline team. All rights reserved.",
    "Ember Siege Exporter",
    "Scene Exporter",
    "Ember Siege Exporter - Copyright (c) Ember Siege content pipeline team. All rights reserved.",
    "Ember Siege content pipeline team",
    "Ember Siege Exporter",
    "Ember Siege Exporter",
};

DODOvozudClassDesc& Descriptor()
{
    // Constructed by the library's start-up, never destroyed before unload.
    static DODOvozudClassDesc s_desc;
    return s_desc;
}

// The library registers itself with the host when the program's globals are built.
const PluginRegistrar s_registrar(PluginLibrary{"EmberSiegeExporter.dle", &ExporterLibMain, &LibDescription,
                                                &LibNumberClasses, &LibClassDesc, &LibVersion});
// Builds the descriptor during start-up instead of at the first LibClassDesc call.
const bool s_descriptorBuilt = (Descriptor(), true);
} // namespace

void* DODOvozudClassDesc::Create(BOOL /*loading*/)
{
    // A void pointer carries no type, so the cast fixes the address as that of the SceneExport
    // base, matching SuperClassID.
    return static_cast<SceneExport*>(new DODOvozud);
}

const char* DODOvozudClassDesc::ClassName()
{
    return GetString(IDS_CLASS_NAME);
}

const char* DODOvozudClassDesc::Category()
{
    return GetString(IDS_CATEGORY);
}

HINSTANCE DODOvozudClassDesc::HInstance()
{
    return GetModuleInstance();
}

BOOL ExporterLibMain(HINSTANCE module, u32 /*reason*/, void* /*reserved*/)
{
    SetModuleInstance(module);
    if (s_controlsInit)
        return TRUE;
    // Set before the calls below, so a nested entry returns early.
    s_controlsInit = true;
    InitCustomControls(module);
    HostUI::InitCommonControls();
    return TRUE;
}

const char* LibDescription()
{
    return GetString(IDS_LIBDESCRIPTION);
}

int LibNumberClasses()
{
    return 1;
}

ClassDesc* LibClassDesc(int i)
{
    return i == 0 ? &Descriptor() : nullptr;
}

u32 LibVersion()
{
    return VERSION_3DSMAX;
}

void SetModuleInstance(HINSTANCE module)
{
    s_module = module;
}

HINSTANCE GetModuleInstance()
{
    return s_module;
}

const char* GetString(int id)
{
    dbAssert(s_module);
    if (!s_module)
        return nullptr;
    // With nine slots, ids 1 to 8 pass, while 0 and 9 give null.
    if (id < 1 || id >= int(sizeof(s_strings) / sizeof(s_strings[0])) || !s_strings[id] || !*s_strings[id])
        return nullptr;
    // strncpy adds no terminator when the text fills the count, hence the explicit one after it.
    std::strncpy(s_stringBuffer, s_strings[id], sizeof(s_stringBuffer) - 1);
    s_stringBuffer[sizeof(s_stringBuffer) - 1] = '\0';
    return s_stringBuffer;
}
