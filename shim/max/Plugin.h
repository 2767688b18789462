#pragma once
// Plug-in libraries and their discovery. A library hands the host its entry function and its
// four discovery functions through a PluginRegistrar object of static storage; the host then
// loads it as 3ds Max loads a plug-in file: the entry function with the library's module
// handle, the SDK version check, and the class descriptors it lists.
#include "max/Interface.h"

#include <string>
#include <vector>

// Reasons for calling a library's entry function.
constexpr u32 DLL_PROCESS_DETACH = 0;
constexpr u32 DLL_PROCESS_ATTACH = 1;

// The version word of the SDK this host implements: release 9000, API 21, revision 0.
constexpr u32 MAX_RELEASE = 9000;
constexpr u32 MAX_API_NUM = 21;
constexpr u32 MAX_SDK_REV = 0;
constexpr u32 VERSION_3DSMAX = (MAX_RELEASE << 16) | (MAX_API_NUM << 8) | MAX_SDK_REV;

// Describes one class of a plug-in to the host and makes its instances.
class ClassDesc
{
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    // A new instance, owned by the caller (who deletes it through its virtual destructor).
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() = 0;
    virtual const char* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
};

class ClassDesc2 : public ClassDesc
{
};

// A scene exporter: names the file extensions it writes and exports the host's scene.
class SceneExport
{
public:
    virtual ~SceneExport() = default;
    virtual int ExtCount() = 0;
    virtual const char* Ext(int n) = 0;
    virtual const char* LongDesc() = 0;
    virtual const char* ShortDesc() = 0;
    virtual const char* AuthorName() = 0;
    virtual const char* CopyrightMessage() = 0;
    virtual const char* OtherMessage1() = 0;
    virtual const char* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND parent) = 0;
    // Non-zero on success.
    virtual int DoExport(const char* name, ExpInterface* ei, Interface* i, BOOL suppressPrompts = FALSE,
                         u32 options = 0) = 0;
    virtual BOOL SupportsOptions(int ext, u32 options)
    {
        (void)ext;
        (void)options;
        return FALSE;
    }
};

// What a plug-in library exports.
struct PluginLibrary
{
    // The library's file name, as 3ds Max would list it.
    const char* fileName = nullptr;
    BOOL (*entry)(HINSTANCE module, u32 reason, void* reserved) = nullptr;
    const char* (*libDescription)() = nullptr;
    int (*libNumberClasses)() = nullptr;
    ClassDesc* (*libClassDesc)(int i) = nullptr;
    u32 (*libVersion)() = nullptr;
};

// Registers a library with the host when constructed; a library keeps one in static storage.
class PluginRegistrar
{
public:
    explicit PluginRegistrar(const PluginLibrary& library);
};

// Every library registered so far, in order of registration.
const std::vector<PluginLibrary>& RegisteredPluginLibraries();

// Loads libraries and runs their classes as 3ds Max does.
class PluginHost
{
public:
    explicit PluginHost(std::vector<PluginLibrary> libraries = RegisteredPluginLibraries());
    // Calls every loaded library's entry function with DLL_PROCESS_DETACH.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads every library not loaded yet: a library that lacks a discovery function, whose entry
    // function fails or whose version word names another API is left out with a note.
    void LoadAll();
    // What loading noticed, one line each.
    const std::vector<std::string>& Notes() const { return m_notes; }
    int LibraryCount() const { return int(m_libraries.size()); }
    // What a loaded library says of itself (empty before loading or when it says nothing).
    std::string LibraryDescription(int i) const;

    struct LoadedClass
    {
        const PluginLibrary* library;
        HINSTANCE module;
        ClassDesc* desc;
    };
    const std::vector<LoadedClass>& Classes() const { return m_classes; }
    // Every class of a super class, in load order.
    std::vector<ClassDesc*> ClassesOf(SClass_ID superClass) const;

    enum class ExportResult
    {
        Succeeded,
        Failed,
        NoExporter
    };
    // Exports the host's scene to file name as 3ds Max does: the first scene exporter whose
    // extensions include the file's (without regard to case) is created through its
    // descriptor and asked to DoExport. A failure to find one is described in error.
    ExportResult RunSceneExport(Interface& host, const char* fileName, BOOL suppressPrompts,
                                std::string& error);

private:
    struct Module
    {
        const PluginLibrary* library;
        bool loaded = false;
        bool attached = false;
        std::string description;
    };

    std::vector<PluginLibrary> m_libraries;
    std::vector<Module> m_modules;
    std::vector<LoadedClass> m_classes;
    std::vector<std::string> m_notes;
};
