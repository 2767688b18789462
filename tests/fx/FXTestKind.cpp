/*
 * Supplies an effect kind whose behaviour a test can read back. A registered style number leads to
 * a factory that builds a TestType, and that type constructs TestObjects in memory given by its
 * caller. Updates, draws and precaching add lines to one log shared by all of them, which lasts
 * for the whole program, so the fixture clears it before a test.
 */
#include "FXTestKind.h"

namespace fxtest
{
std::vector<std::string>& Log()
{
    static std::vector<std::string> s_log;
    return s_log;
}

void Note(const std::string& line)
{
    Log().push_back(line);
}

FX_OBJECT_FITS(TestObject);

void TestType::CreateObject(void* memory, const FXHandle& self, const FXHandle& parent, u32 flags)
{
    new (memory) TestObject(this, self, parent, flags);
}

void TestType::GetSubTypes(FXManager::SubTypeList& out)
{
    out.clear();
    FXPropertyRecord record;
    if (FXProp* p = FindProperty("Sub"))
    {
        record.name = p->GetName();
        p->Get(record.value);
    }
    // An entry goes out even when no sub-effect is set; its type pointer is then null.
    out.emplace_back(record, m_sub.get());
}

void TestType::RegisterProperties()
{
    m_properties.Add(FXMakeProp("Duration", "", &m_duration, 0.1f, 30.0f));
    m_properties.Add(FXMakeProp("Count", "", &m_count, 0, 100));
    m_properties.Add(FXMakeProp("Loop", "", &m_loop));
    m_properties.Add(FXMakeProp("Size", "", &m_size));
    m_properties.Add(FXMakeProp("Texture", "", &m_texture));
    m_properties.Add(FXMakeProp("Tint", "", &m_tint));
    m_properties.Add(FXMakeProp("Curve", "", &m_curve, 0.0f, 100.0f));
    m_properties.Add(FXMakePropVolume("Volume", "", &m_volume));
    m_properties.Add(FXMakeProp("Path", "", &m_path));
    m_properties.Add(FXMakeProp("Colours", "", &m_colours));
    m_properties.Add(FXMakeProp("SortOrder", "", &m_sortOrder, 0, 100));
    m_properties.Add(new FXPropSubFX("Sub", "", this, m_sub));
    Type::RegisterProperties();
}

bool TestObject::Update(float elapsed)
{
    m_updates.push_back(elapsed);
    // The step is added before the end is tested: with a duration of 0.3, a second step of 0.2
    // gives 0.4 and returns true, which means finished.
    m_time += elapsed;
    Note(std::string("update ") + GetType()->GetName());
    if (m_killed || m_stopped)
        return true;
    return m_time >= GetType()->GetDuration();
}

namespace
{
FXManager::Type* MakeTest(const char* name, FXManager::Type* parent, u32 style)
{
    return new TestType(name, parent, style);
}
// The style number is a template argument, so each registered function keeps the plain
// two-argument signature and still builds its own style.
template <u32 S> FXManager::Type* MakeStyle(const char* name, FXManager::Type* parent)
{
    return MakeTest(name, parent, S);
}
} // namespace

void RegisterTestKind()
{
    FXLoad::RegisterStyle(0, &MakeStyle<0>);
    FXLoad::RegisterStyle(1, &MakeStyle<1>);
    FXLoad::RegisterStyle(2, &MakeStyle<2>);
    FXLoad::RegisterStyle(3, &MakeStyle<3>);
    FXLoad::RegisterStyle(4, &MakeStyle<4>);
    FXLoad::RegisterStyle(5, &MakeStyle<5>);
    FXLoad::RegisterStyle(6, &MakeStyle<6>);
}

void UnregisterTestKind()
{
    // Covers styles 0 to 6, as registered above; a style added there needs this bound raised too.
    for (u32 s = 0; s < 7; ++s)
        FXLoad::RegisterStyle(s, nullptr);
}

} // namespace fxtest
