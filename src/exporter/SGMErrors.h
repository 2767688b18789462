/*
 * Gathers messages in a single shared instance: Create must come before Instance, and Destroy ends
 * its life. Error and Warning format their arguments through Record, which appends one line per
 * call; only Error also raises the count.
 */
#pragma once
// The problem list of one export: "Error   : " and "Warning : " lines for the artist, in the order
// recorded; one error fails the export.
#include "core/Debug.h"
#include "max/MaxTypes.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class Interface;

class SGMErrors
{
public:
    static void Create(HINSTANCE hInstance, Interface* ip)
    {
        dbAssert(s_pInstance == NULL);
        // A second Create keeps the existing instance with its lines, and ignores the new
        // arguments.
        if (!s_pInstance)
            s_pInstance = new SGMErrors(hInstance, ip);
    }
    static void Destroy()
    {
        dbAssert(s_pInstance);
        delete s_pInstance;
        s_pInstance = nullptr;
    }
    static SGMErrors& Instance()
    {
        dbAssert(s_pInstance);
        return *s_pInstance;
    }
    static bool Exists() { return s_pInstance != nullptr; }

    // In the format attribute the hidden this is argument 1, so the format string is 2 and the
    // values start at 3.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        Record("Error   : ", format, args);
        va_end(args);
        ++m_errorCount;
    }
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        Record("Warning : ", format, args);
        va_end(args);
    }
    void Clear()
    {
        m_lines.clear();
        m_errorCount = 0;
    }
    s32 GetErrorCount() const { return m_errorCount; }
    // A reference to the live list: Clear empties it and Destroy ends it, so copy lines that must
    // outlast either.
    const std::vector<std::string>& GetLines() const { return m_lines; }

private:
    SGMErrors(HINSTANCE hInstance, Interface* ip) : m_hInstance(hInstance), m_ip(ip) {}

    void Record(const char* prefix, const char* format, va_list args)
    {
        // The line is built in 260 characters and cut there, never written past.
        char line[260];
        std::snprintf(line, sizeof(line), "%s", prefix);
        // Both prefixes are 10 characters long, which leaves 250 bytes: 249 characters of message
        // and the terminator.
        const size_t used = std::char_traits<char>::length(line);
        std::vsnprintf(line + used, sizeof(line) - used, format, args);
        m_lines.emplace_back(line);
    }

    HINSTANCE m_hInstance;
    Interface* m_ip;
    std::vector<std::string> m_lines;
    s32 m_errorCount = 0;
    // Being inline, this is one variable shared by each source file that includes the header.
    static inline SGMErrors* s_pInstance = nullptr;
};
