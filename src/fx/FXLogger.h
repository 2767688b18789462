#pragma once
// Per effect type: objects created, updates received and the simulated time they covered, written
// on request to "fxdump.csv" in a timestamped log folder.
#include "core/Dictionary.h"
#include "fx/FXManager.h"

#include <map>
#include <memory>
#include <string>

class FXLogger
{
public:
    struct Usage
    {
        u32 NumCreated = 0;
        float TotalUpdateTime = 0.0f;
        u32 NumUpdates = 0;
    };

    FXLogger() = default;
    ~FXLogger();
    FXLogger(const FXLogger&) = delete;
    FXLogger& operator=(const FXLogger&) = delete;

    void OnCreate(const FXManager::Object* object);
    void Record(const FXManager::Object* object, float elapsedTime);
    void Dump();
    // The rows Dump writes after its header, in order.
    std::vector<std::string> Rows() const;
    // The type path: parents from the outermost down, joined by ">".
    static std::string PathName(const FXManager::Type* type);

private:
    DictionaryKey Key(const FXManager::Object* object);

    std::unique_ptr<Dictionary> m_dictionary;
    std::map<u32, std::pair<DictionaryKey, Usage>> m_dumpObjects;
};
