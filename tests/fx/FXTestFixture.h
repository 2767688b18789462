#pragma once
// A manager with the test kind registered for every style, effect files read from a temporary
// folder under the alias "fxtest".
#include "FXTestKind.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace fxtest
{
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    void WriteFx(const std::string& name, const std::string& text) const;
    TestObject* Obj(const FXHandle& h) const;
    FXManager& M() const { return *FXManager::Instance(); }

    test::TempFolder m_folder;
};
} // namespace fxtest
