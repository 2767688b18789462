/*
 * Lets a test run scripts in a LuaConfig and inspect the globals, printed text and alerts they
 * leave behind.
 */
#pragma once
// A configuration whose script output and alerts are recorded.
#include "luaconfig/LuaConfig.h"

#include <string>
#include <vector>

struct RecordingConfig
{
    explicit RecordingConfig(const char* name = "test") : lc(name)
    {
        // Both callbacks hold this object's address, so it must stay where it was built.
        lc.SetPrintCallback([this](const char* text) { printed += text; });
        lc.SetAlertCallback([this](const char* text) { alerts.push_back(text); });
    }
    double Number(const char* name)
    {
        double value = -12345;
        lc.GetNumber(name, value);
        return value;
    }
    std::string String(const char* name)
    {
        std::string value = "<absent>";
        lc.GetStdString(name, value);
        return value;
    }

    LuaConfig lc;
    std::string printed;
    std::vector<std::string> alerts;
};
