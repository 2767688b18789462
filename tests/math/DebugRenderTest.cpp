/*
 * Checks that shapes drawn through the DebugRender functions reach the registered proxy and are
 * dropped while none is registered. RecordingProxy turns each call into a short string and keeps
 * the last text and box for field checks. DrawOneOfEach issues the same four draws in a fixed
 * order, which the expected list and the counts of 4 rely on. The registration outlives a single
 * test, so a test that sets a local proxy clears it again before that object dies.
 */
#include "math/DebugRender.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Math::Vector3f;

namespace
{
// Records every shape it is given, with its channel.
class RecordingProxy : public DebugRenderProxy
{
public:
    void DrawText2D(const DebugRender::Text2D& text, const char* channel) override
    {
        calls.push_back("text " + std::string(text.text) + " @" + channel);
        lastText = text;
    }
    void DrawSphere(const DebugRender::Sphere& sphere, const char* channel) override
    {
        // The cast to int keeps the string short and exact: radius 4 gives "r4", where to_string
        // on the float would give "4.000000".
        calls.push_back("sphere r" + std::to_string(int(sphere.radius)) + " @" + channel);
    }
    void DrawBox(const DebugRender::Box& box, const char* channel) override
    {
        // Corner 7 is the last of the eight, so seeing its value shows that the array arrived to
        // its end.
        calls.push_back("box " + std::to_string(int(box.corner[7].z)) + " @" + channel);
        lastBox = box;
    }
    void DrawLine(const DebugRender::Line& line, const char* channel) override
    {
        calls.push_back("line " + std::to_string(int(line.to.x)) + " @" + channel);
    }

    std::vector<std::string> calls;
    DebugRender::Text2D lastText;
    DebugRender::Box lastBox;
};

void DrawOneOfEach()
{
    DebugRender::Text2D text{0.1f, 0.2f, {}, 0xFFFFFFFF};
    text.SetText("hello");
    DebugRender::DrawText2D(text, DebugRender::GetGlobalChannel());
    DebugRender::DrawSphere({{1, 2, 3}, 4, 0xFFFF0000}, "Bounds");
    DebugRender::Box box{};
    for (int i = 0; i < 8; ++i)
        box.corner[i] = Vector3f(float(i), float(i), float(i));
    box.colour = 0xFF0000FF;
    DebugRender::DrawBox(box, DebugRender::GetGlobalChannel());
    DebugRender::DrawLine({{0, 0, 0}, {9, 0, 0}, 0x80FFFFFF}, "Global");
}
} // namespace

TEST(DebugRender, ForwardsEveryShapeToTheRegisteredProxy)
{
    RecordingProxy proxy;
    DebugRender::SetProxy(&proxy);
    DrawOneOfEach();
    // The return value is the proxy that was registered, which need not be the argument, as the
    // registration mistakes below show.
    EXPECT_EQ(DebugRender::ClearProxy(&proxy), &proxy);

    const std::vector<std::string> expected = {"text hello @Global", "sphere r4 @Bounds", "box 7 @Global",
                                               "line 9 @Global"};
    EXPECT_EQ(proxy.calls, expected);
    EXPECT_EQ(proxy.lastText.x, 0.1f);
    EXPECT_EQ(proxy.lastText.colour, 0xFFFFFFFFu);
    EXPECT_EQ(proxy.lastBox.colour, 0xFF0000FFu);
    EXPECT_EQ(proxy.lastBox.corner[3], Vector3f(3, 3, 3));
}

TEST(DebugRender, WithoutAProxyDrawingIsDroppedAndAReRegisteredProxyHearsAgain)
{
    RecordingProxy proxy;
    DrawOneOfEach(); // nobody registered
    DebugRender::SetProxy(&proxy);
    DebugRender::ClearProxy(&proxy);
    DrawOneOfEach();
    EXPECT_TRUE(proxy.calls.empty());

    DebugRender::SetProxy(&proxy);
    DrawOneOfEach();
    DebugRender::ClearProxy(&proxy);
    EXPECT_EQ(proxy.calls.size(), 4u);
}

TEST(DebugRender, RegistrationMistakesAssertAndLeaveTheLastWord)
{
    test::AssertCapture capture;
    RecordingProxy first, second;
    DebugRender::SetProxy(&first);
    DebugRender::SetProxy(&second);
    // The second registration asserts but still takes effect, so the draws below reach second
    // alone.
    EXPECT_TRUE(capture.Saw("!s_pProxy"));
    DrawOneOfEach();
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls.size(), 4u);

    // Clearing the wrong proxy still clears.
    EXPECT_EQ(DebugRender::ClearProxy(&first), &second);
    EXPECT_TRUE(capture.Saw("s_pProxy == pProxy"));
    DrawOneOfEach();
    EXPECT_EQ(second.calls.size(), 4u);
}

TEST(DebugRender, ScreenTextIsCutAtFiveHundredElevenCharacters)
{
    DebugRender::Text2D text;
    const std::string longText(600, 'x');
    text.SetText(longText.c_str());
    EXPECT_EQ(std::string(text.text), longText.substr(0, 511));
    // A shorter text after the long one must end at its own length, with none of the old x's
    // showing.
    text.SetText("short");
    EXPECT_STREQ(text.text, "short");
    text.SetText(nullptr);
    EXPECT_STREQ(text.text, "");
}
