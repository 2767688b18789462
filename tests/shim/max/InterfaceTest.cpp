/*
 * Checks the host object itself: file properties, time settings, scene reset and debug output. The
 * free functions for time go through whichever Interface is current, and the debug sink is set
 * outside any Interface, so both must be handled in the right order.
 */
#include "max/Interface.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Turns UTF-16 text into a string that can be compared with plain literals. Null gives an empty
// string, and units from 0x80 up become question marks.
std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += *s < 0x80 ? char(*s) : '?';
    return out;
}
} // namespace

TEST(Interface, FilePropertiesAreNamedAndReplacedByName)
{
    Interface ip;
    EXPECT_EQ(ip.GetNumProperties(PROPSET_USERDEFINED), 0);
    ASSERT_TRUE(ip.AddUserProperty("IgnoreShaders", "yes"));
    ASSERT_TRUE(ip.AddUserProperty("Build", 42));
    ASSERT_TRUE(ip.AddUserProperty("Scale", 0.5));
    ASSERT_TRUE(ip.AddUserPropertyBool("Draft", true));
    // The value is replaced in place: the property keeps index 0, takes the new spelling and the
    // count stays 4.
    ASSERT_TRUE(ip.AddUserProperty("IGNORESHADERS", "no")); // the same property, new value
    ASSERT_EQ(ip.GetNumProperties(PROPSET_USERDEFINED), 4);
    EXPECT_EQ(ip.GetNumProperties(1), 0);

    const PROPSPEC* propertySpec = ip.GetPropertySpec(PROPSET_USERDEFINED, 0);
    ASSERT_NE(propertySpec, nullptr);
    EXPECT_EQ(propertySpec->ulKind, PRSPEC_LPWSTR);
    EXPECT_EQ(Narrow(propertySpec->lpwstr), "IGNORESHADERS");
    const PROPVARIANT* value = ip.GetPropertyVariant(PROPSET_USERDEFINED, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->vt, VT_LPWSTR);
    EXPECT_EQ(Narrow(value->pwszVal), "no");
    EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 1)->lVal, 42);
    EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 2)->dblVal, 0.5);
    // A true VARIANT_BOOL is -1, not 1.
    EXPECT_EQ(ip.GetPropertyVariant(PROPSET_USERDEFINED, 3)->boolVal, -1);
    EXPECT_EQ(ip.GetPropertySpec(PROPSET_USERDEFINED, 4), nullptr);
    EXPECT_EQ(ip.GetPropertySpec(2, 0), nullptr);

    // A property named by a number is another kind of name.
    PROPSPEC byId;
    byId.ulKind = PRSPEC_PROPID;
    byId.propid = 7;
    PROPVARIANT v;
    v.vt = VT_I4;
    v.lVal = 1;
    ASSERT_TRUE(ip.AddProperty(PROPSET_USERDEFINED, &byId, &v));
    // It is appended after the four named properties, so its index is 4.
    EXPECT_EQ(ip.FindProperty(PROPSET_USERDEFINED, &byId), 4);
    PROPVARIANT empty;
    EXPECT_FALSE(ip.AddProperty(PROPSET_USERDEFINED, &byId, &empty));
    EXPECT_FALSE(ip.AddProperty(3, &byId, &v));
}

TEST(Interface, TimeSettingsFollowTheCurrentHost)
{
    Interface first;
    first.MakeCurrent();
    EXPECT_EQ(GetCOREInterface(), &first);
    // 4800 ticks per second at 30 frames give 160 per frame. The range to 16000 is then 100
    // frames, and 25 frames per second make 192 ticks.
    EXPECT_EQ(GetTicksPerFrame(), 160);
    EXPECT_EQ(GetFrameRate(), 30);
    EXPECT_EQ(first.GetAnimRange(), Interval(0, 16000));
    SetFrameRate(25);
    EXPECT_EQ(first.GetTicksPerFrame(), 192);
    {
        Interface second;
        second.MakeCurrent();
        EXPECT_EQ(GetFrameRate(), 30);
    }
    // The current host was destroyed at the end of the block. The earlier one does not come back
    // by itself, and the default of 160 applies until first is made current again.
    EXPECT_EQ(GetCOREInterface(), nullptr);
    EXPECT_EQ(GetTicksPerFrame(), 160);
    first.MakeCurrent();
    EXPECT_EQ(GetTicksPerFrame(), 192);
    EXPECT_EQ(TIME_TICKSPERSEC, 4800);
    EXPECT_EQ(SecToTicks(1.5), 7200);
}

TEST(Interface, ResetSceneStartsOver)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(ip.Create<TriObject>(), "box");
    ip.AddUserProperty("a", 1);
    ip.SetFrameRate(60);
    EXPECT_EQ(ip.GetINodeByName("box"), n);
    ip.ResetScene();
    EXPECT_EQ(ip.GetINodeByName("box"), nullptr);
    EXPECT_EQ(ip.GetRootNode()->NumberOfChildren(), 0);
    EXPECT_EQ(ip.GetNumProperties(PROPSET_USERDEFINED), 0);
    EXPECT_EQ(ip.GetFrameRate(), 30);
    // The window survives the reset and still leads to the same host.
    EXPECT_NE(ip.GetMAXHWnd(), nullptr);
    EXPECT_EQ(HostUI::HostOf(ip.GetMAXHWnd()), &ip);
}

TEST(Interface, DebugPrintGoesToTheSink)
{
    std::string seen;
    // A lambda without captures converts to a function pointer, so the string is passed as the
    // context.
    SetDebugPrintSink([](const char* text, void* context) { *static_cast<std::string*>(context) += text; },
                      &seen);
    DebugPrint("Exporting File %s...\n", "c:\\a.sgm");
    // Long enough to show that the output is not cut at a short buffer.
    const std::string longText(1000, 'x');
    DebugPrint("%s", longText.c_str());
    // The sink holds the address of seen and must be gone before that string is destroyed.
    SetDebugPrintSink(nullptr, nullptr);
    EXPECT_EQ(seen, "Exporting File c:\\a.sgm...\n" + longText);
}
