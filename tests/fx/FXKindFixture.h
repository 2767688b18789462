#pragma once
// A manager with the built effect kinds and a scene light manager; definition files are written
// into the fixture's temporary effect folder.
#include "FXTestFixture.h"

#include <string>

namespace fxtest
{
class KindFixture : public Fixture
{
protected:
    void SetUp() override;
    void TearDown() override;
    FXHandle Start(const char* type);
    template <class T> T* As(const FXHandle& h) const { return static_cast<T*>(M().GetObject(h)); }
};

// Text of one property record and of a single-type definition file.
std::string Prop(const char* name, const char* type, const std::string& value);
std::string Fx(const char* style, const std::string& properties);
} // namespace fxtest
