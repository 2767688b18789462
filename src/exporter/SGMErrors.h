#pragma once
// The problems one export found for the artist, one line each, errors and warnings in the order
// recorded; shown in a list dialog at the end of the export, which fails on any error.
#include "max/MaxTypes.h"

#include <string>
#include <vector>

class Interface;

class SGMErrors
{
public:
    static constexpr int DialogId = 105;
    static constexpr int ListId = 1019;

    static void Create(HINSTANCE module, Interface* host);
    static void Destroy();
    static SGMErrors& Instance();
    // Null between exports.
    static SGMErrors* InstanceOrNull() { return s_pInstance; }

    // Messages are formatted with printf's rules behind "Error   : " or "Warning : ".
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The list dialog, owned by the host's main window, when anything was recorded.
    void ShowErrors();
    void Clear();
    int GetErrorCount() const { return m_errorCount; }
    const std::vector<std::string>& GetLines() const { return m_lines; }

private:
    SGMErrors(HINSTANCE module, Interface* host) : m_module(module), m_host(host) {}
    void Record(const char* prefix, const char* format, va_list args);

    static SGMErrors* s_pInstance;

    HINSTANCE m_module;
    Interface* m_host;
    std::vector<std::string> m_lines;
    s32 m_errorCount = 0;
};
