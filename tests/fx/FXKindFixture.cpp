#include "FXKindFixture.h"

#include "anim/LightManager.h"
#include "fx/FXKinds.h"

namespace fxtest
{
void KindFixture::SetUp()
{
    Fixture::SetUp();
    // The fixture's manager holds the test kind for every style; the built kinds take them back.
    FXManager::DestroyInstance();
    UnregisterTestKind();
    FXRegisterBuiltKinds();
    FXManager::CreateInstance(false, true);
    ra::LightManager::CreateInstance(4);
}

void KindFixture::TearDown()
{
    FXManager::DestroyInstance();
    ra::LightManager::DestroyInstance();
    FXManager::CreateInstance(false, false);
    Fixture::TearDown();
}

FXHandle KindFixture::Start(const char* type)
{
    FXHandle h;
    M().Create(h, type, nullptr, 2);
    return h;
}

std::string Prop(const char* name, const char* type, const std::string& value)
{
    return std::string("{ name = '") + name + "', type = '" + type + "', value = " + value + " },";
}

std::string Fx(const char* style, const std::string& properties)
{
    return std::string("fx = { style = '") + style + "', properties = { " + properties + " } }";
}
} // namespace fxtest
