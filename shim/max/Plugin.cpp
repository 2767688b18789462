/*
 * Gathers linked plug-in libraries in a process-wide list, attaches and checks them, and runs the
 * scene exporter that matches a file's extension. Registrars fill the list, and a host works on
 * the copy it was given. LoadAll turns that copy into class descriptors and records refusals as
 * notes. RunSceneExport calls it first, then picks among the descriptors, and the destructor
 * detaches what was attached.
 */
#include "max/Plugin.h"

#include "core/NameShown.h"

#include <cstdio>
#include <strings.h>

namespace
{
std::vector<PluginLibrary>& Libraries()
{
    // Built on first use, so a registrar of static storage in another source file can add to it
    // whatever the initialization order.
    static std::vector<PluginLibrary> s_libraries;
    return s_libraries;
}

std::string Name(const PluginLibrary& lib)
{
    return lib.fileName && *lib.fileName ? lib.fileName : "(unnamed library)";
}

// The extension of a file name's last component, without the dot; empty when it has none.
std::string Extension(const char* fileName)
{
    const std::string name = fileName ? fileName : "";
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "v1.2/scene" gives nothing, while
    // "v1.2/scene.tar.gz" gives "gz". A trailing dot also gives an empty extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot + 1);
}
} // namespace

PluginRegistrar::PluginRegistrar(const PluginLibrary& library)
{
    Libraries().push_back(library);
}

const std::vector<PluginLibrary>& RegisteredPluginLibraries()
{
    return Libraries();
}

PluginHost::PluginHost(std::vector<PluginLibrary> libraries) : m_libraries(std::move(libraries))
{
    // Each module points into m_libraries, and its own address later serves as the library's
    // handle, so neither vector may reallocate once loading has begun.
    m_modules.reserve(m_libraries.size());
    for (const PluginLibrary& lib : m_libraries)
        m_modules.push_back(Module{&lib, false, false, {}});
}

PluginHost::~PluginHost()
{
    // Detaches in reverse order of attaching, with the same handle. This includes libraries
    // refused for their version, since their entry function had already succeeded.
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
        if (it->attached)
            it->library->entry(reinterpret_cast<HINSTANCE>(&*it), DLL_PROCESS_DETACH, nullptr);
}

void PluginHost::LoadAll()
{
    for (Module& module : m_modules)
    {
        if (module.loaded)
            continue;
        // Set before the checks, so a refused library is neither retried nor noted twice when
        // LoadAll runs again.
        module.loaded = true;
        const PluginLibrary& lib = *module.library;
        const std::string name = Name(lib);
        if (!lib.entry || !lib.libDescription || !lib.libNumberClasses || !lib.libClassDesc ||
            !lib.libVersion)
        {
            m_notes.push_back(name + ": a discovery function is missing; not loaded");
            continue;
        }
        const auto handle = reinterpret_cast<HINSTANCE>(&module);
        if (!lib.entry(handle, DLL_PROCESS_ATTACH, nullptr))
        {
            m_notes.push_back(name + ": its entry function failed; not loaded");
            continue;
        }
        module.attached = true;
        const u32 version = lib.libVersion();
        // Only bits 8 to 15 are compared: 0x11223344 yields 0x33. A library that differs elsewhere
        // in the number is still accepted.
        if (((version >> 8) & 0xFF) != MAX_API_NUM)
        {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": built for another SDK (version 0x%08X, this host is 0x%08X); not loaded",
                          version, VERSION_3DSMAX);
            m_notes.push_back(name + text);
            continue;
        }
        const char* description = lib.libDescription();
        module.description = description ? description : "";
        const int count = lib.libNumberClasses();
        for (int i = 0; i < count; ++i)
        {
            ClassDesc* desc = lib.libClassDesc(i);
            if (!desc)
            {
                // One missing descriptor costs only that class; the remaining indices are still
                // read.
                m_notes.push_back(name + ": class " + std::to_string(i) + " has no descriptor");
                continue;
            }
            m_classes.push_back({&lib, handle, desc});
        }
    }
}

std::string PluginHost::LibraryDescription(int i) const
{
    return i >= 0 && i < int(m_modules.size()) ? m_modules[size_t(i)].description : std::string();
}

std::vector<ClassDesc*> PluginHost::ClassesOf(SClass_ID superClass) const
{
    // Keeps loading order, which decides the exporter chosen when several accept the same
    // extension.
    std::vector<ClassDesc*> out;
    for (const LoadedClass& c : m_classes)
        if (c.desc->SuperClassID() == superClass)
            out.push_back(c.desc);
    return out;
}

PluginHost::ExportResult PluginHost::RunSceneExport(Interface& host, const char* fileName,
                                                    BOOL suppressPrompts, std::string& error)
{
    LoadAll();
    const std::vector<ClassDesc*> exporters = ClassesOf(SuperClass::SceneExport);
    if (exporters.empty())
    {
        error = "no exporter plug-in is linked";
        return ExportResult::NoExporter;
    }
    const std::string ext = Extension(fileName);
    if (ext.empty())
    {
        error = "the file name '" + NameWithEscapes(fileName ? fileName : "") + "' has no extension";
        return ExportResult::NoExporter;
    }
    for (ClassDesc* desc : exporters)
    {
        // An exporter must be created before it can be asked for its extensions, so each candidate
        // is made in turn and deleted again if it does not match.
        auto* exporter = static_cast<SceneExport*>(desc->Create(FALSE));
        if (!exporter)
            continue;
        bool handles = false;
        for (int i = 0; i < exporter->ExtCount() && !handles; ++i)
        {
            const char* e = exporter->Ext(i);
            // Letter case is ignored, so "scene.ABC" matches an exporter that lists "abc".
            handles = e && strcasecmp(e, ext.c_str()) == 0;
        }
        if (!handles)
        {
            delete exporter;
            continue;
        }
        host.MakeCurrent();
        ExpInterface ei;
        const int result = exporter->DoExport(fileName, &ei, &host, suppressPrompts, 0);
        delete exporter;
        // The first match settles the outcome: a failed export does not fall through to a later
        // exporter, and error is left untouched.
        return result ? ExportResult::Succeeded : ExportResult::Failed;
    }
    error = "no exporter plug-in writes '." + NameWithEscapes(ext) + "' files";
    return ExportResult::NoExporter;
}
