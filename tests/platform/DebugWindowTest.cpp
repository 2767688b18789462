/*
 * Drives the debug window through a Win32 layer whose scroll state, painted text and paint counts
 * can be read back. Most tests open the window, print or post messages to it, then poll with
 * WaitFor, because output and scrolling take effect some time after the call returns. Once the
 * awaited state shows, the scroll bar and painted lines are compared with values worked out from
 * the page height and the 1024-line limit. The open window is global state shared by the fixture's
 * tests, so each must leave none behind. The last test exercises the text store alone, with no
 * window.
 */
#include "platform/DebugWindow.h"
#include "PrintRace.h"

#include "platform/Window.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"
#include "win32/Gdi.h"
#include "win32/MessageQueue.h"
#include "win32/System.h"
#include "win32/Window.h"

#include <atomic>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Plat;

namespace
{
// The default window's client is 452 pixels high (480 less frame and caption): 41 lines a page.
constexpr s32 kPage = 41;

// The result has no line end; the window adds one, which is why expected painted texts end in
// "\n".
std::string Numbered(const char* prefix, u32 n)
{
    char text[64];
    snprintf(text, sizeof text, "%s %u", prefix, n);
    return text;
}

class DebugWindowTest : public ::testing::Test
{
protected:
    // A main window a test made goes too, however the test ended: the next one's would be refused.
    void TearDown() override
    {
        // Shutting down with no window open counts as misuse and raises an assertion, so tests
        // that already closed theirs must skip this.
        if (GetDebugWindowHandle())
            ShutdownDebugWindow();
        if (Win32::hWnd)
            Plat::ShutdownWindow();
        // Set last, so a main window destroyed just above still goes with the setting its test
        // chose.
        Plat::SetQuitOnDestroy(true);
    }

    Win32::HWND Window() const { return GetDebugWindowHandle(); }
    s32 Position() const { return Win32::GetScrollPos(Window(), Win32::SB_VERT); }
    // The largest top position, which is the lines held less one page: 110 lines give 110 - 41 =
    // 69.
    s32 RangeMax() const
    {
        s32 min = 0, max = 0;
        Win32::GetScrollRange(Window(), Win32::SB_VERT, &min, &max);
        return max;
    }
    // One entry per painted text in paint order. A print of several lines is one text, so it gives
    // one entry.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> lines;
        for (const Win32::PaintedText& t : Win32::GetPaintedText(Window()))
            lines.push_back(t.text);
        return lines;
    }
    // Gives an empty string before anything is painted, so a poll simply fails to match instead of
    // reading the front of an empty vector.
    std::string FirstShown() const
    {
        auto lines = Shown();
        return lines.empty() ? std::string() : lines.front();
    }
    std::string LastShown() const
    {
        auto lines = Shown();
        return lines.empty() ? std::string() : lines.back();
    }
    // Both ends are included, so 111 to 111 prints one line.
    void PrintNumbered(const char* prefix, u32 from, u32 to)
    {
        for (u32 i = from; i <= to; ++i)
            DebugWindowPrint(Numbered(prefix, i).c_str());
    }
    // WM_VSCROLL carries the request in the low word and the thumb position in the high word, so
    // the thumb must fit 16 bits. The message is only posted; callers must wait for its effect
    // before checking anything.
    void Scroll(u32 request, u32 thumb = 0)
    {
        Win32::PostMessage(Window(), Win32::WM_VSCROLL, Win32::WPARAM(request | (thumb << 16)), 0);
    }
};
} // namespace

TEST_F(DebugWindowTest, KeepsTheLast1024LinesAndShowsThemFromTheTop)
{
    ASSERT_TRUE(InitDebugWindow(0, 0, 640, 480));
    PrintNumbered("line", 1, 1500);
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "line 1500\n"; }));
    EXPECT_EQ(RangeMax(), 1024 - kPage);
    EXPECT_EQ(Position(), 1024 - kPage);
    EXPECT_EQ(Shown().size(), size_t(kPage));
    EXPECT_TRUE(Win32::IsScrollBarEnabled(Window(), Win32::SB_VERT));

    Scroll(Win32::SB_TOP);
    // Of 1500 lines the last 1024 remain, so the oldest is 1500 - 1024 + 1 = 477, and a page of 41
    // ends at 517.
    ASSERT_TRUE(test::WaitFor([&] { return FirstShown() == "line 477\n"; }));
    EXPECT_EQ(Position(), 0);
    auto shown = Shown();
    ASSERT_EQ(shown.size(), size_t(kPage));
    EXPECT_EQ(shown.back(), "line 517\n");
    auto painted = Win32::GetPaintedText(Window());
    // Rows are 11 pixels apart, which is how a 452-pixel client holds 41 whole lines.
    EXPECT_EQ(painted[1].y, 11);
    EXPECT_EQ(painted[1].x, 0);
}

TEST_F(DebugWindowTest, FollowsTheOutputAtTheEndAndHoldsStillWhenScrolledUp)
{
    ASSERT_TRUE(InitDebugWindow(0, 0, 640, 480));
    PrintNumbered("line", 1, 100);
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "line 100\n"; }));
    EXPECT_EQ(Position(), 100 - kPage);

    for (int i = 0; i < 5; ++i)
        Scroll(Win32::SB_LINEUP);
    // The end position is 100 - 41 = 59, and five lines up from there is 54.
    ASSERT_TRUE(test::WaitFor([&] { return Position() == 54; }));
    ASSERT_TRUE(test::WaitFor([&] { return FirstShown() == "line 55\n"; }));

    PrintNumbered("line", 101, 110);
    // The wait is on the range because, while scrolled up, the new lines change neither the
    // position nor the painted text.
    ASSERT_TRUE(test::WaitFor([&] { return RangeMax() == 110 - kPage; }));
    EXPECT_EQ(Position(), 54);
    EXPECT_EQ(FirstShown(), "line 55\n");

    Scroll(Win32::SB_BOTTOM);
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "line 110\n"; }));
    PrintNumbered("line", 111, 111);
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "line 111\n"; }));
    EXPECT_EQ(Position(), 111 - kPage);
}

TEST_F(DebugWindowTest, ScrollRequestsMoveByLinesPagesThumbAndWheel)
{
    ASSERT_TRUE(InitDebugWindow(0, 0, 640, 480));
    PrintNumbered("line", 1, 200);
    ASSERT_TRUE(test::WaitFor([&] { return Position() == 200 - kPage; }));
    struct Step
    {
        std::function<void()> request;
        s32 position;
    };
    // Each position builds on the one before, so the order matters. A wheel notch of 120 moves ten
    // lines: 101 goes to 91, and -240 then goes down twenty to 111. The u16 cast keeps the
    // negative delta's sign bits out of the bits above the high word. Thumb 5000 lies past the end
    // and is clamped to 200 - 41 = 159.
    const Step steps[] = {
        {[&] { Scroll(Win32::SB_THUMBPOSITION, 100); }, 100},
        {[&] { Scroll(Win32::SB_PAGEUP); }, 100 - kPage},
        {[&] { Scroll(Win32::SB_PAGEDOWN); }, 100},
        {[&] { Scroll(Win32::SB_LINEDOWN); }, 101},
        {[&] { Win32::PostMessage(Window(), Win32::WM_MOUSEWHEEL, Win32::WPARAM(120) << 16, 0); }, 91},
        {[&] { Win32::PostMessage(Window(), Win32::WM_MOUSEWHEEL, Win32::WPARAM(u16(-240)) << 16, 0); }, 111},
        {[&] { Scroll(Win32::SB_THUMBTRACK, 5000); }, 200 - kPage},
        {[&] { Scroll(Win32::SB_TOP); }, 0},
        {[&] { Scroll(Win32::SB_LINEUP); }, 0},
    };
    for (const Step& step : steps)
    {
        step.request();
        // A failed step ends the test, since the later positions would be meaningless.
        ASSERT_TRUE(test::WaitFor([&] { return Position() == step.position; })) << "wanted " << step.position;
    }
    ASSERT_TRUE(test::WaitFor([&] { return FirstShown() == "line 1\n"; }));
}

TEST_F(DebugWindowTest, APrintOfThreeLinesArrivesAsOneTextWithThreeLineEnds)
{
    // Created directly rather than through InitDebugWindow because the test needs the object for
    // Write and its text store.
    DebugWindow* window = DebugWindow::Create(10, 20, 300, 200);
    ASSERT_NE(window, nullptr);
    const char* lines[] = {"first", "second", "third"};
    window->Write(lines, 3);
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "first\nsecond\nthird\n"; }));
    EXPECT_EQ(Shown().size(), 1u);
    // The joined text stays outstanding while the window holds it for display.
    EXPECT_EQ(window->GetTextStore().Outstanding(), 1u);
    window->Close(0);
    EXPECT_EQ(GetDebugWindowHandle(), nullptr);
}

TEST_F(DebugWindowTest, FourThreadsWritingLoseNothingAndKeepTheirOrder)
{
    ASSERT_TRUE(InitDebugWindow(0, 0, 640, 480));
    constexpr u32 kPerThread = 600;
    std::vector<std::thread> writers;
    // The writer number is captured by value, as the loop variable changes while earlier threads
    // are still running.
    for (u32 t = 0; t < 4; ++t)
        writers.emplace_back(
            [t]
            {
                for (u32 i = 0; i < kPerThread; ++i)
                    dbPrintf("thread%u %u", t, i);
            });
    for (std::thread& w : writers)
        w.join();
    // Texts arrive in order: once a last line shows, all 2400 before it were taken.
    DebugWindowPrint("done");
    ASSERT_TRUE(test::WaitFor([&] { return LastShown() == "done\n"; }));
    EXPECT_EQ(RangeMax(), 1024 - kPage);

    // Page through everything held.
    std::vector<std::string> held;
    // Tops run 0, 41, up to 984, but the last position is clamped to 1024 - 41 = 983. That final
    // page repeats one row already collected, so the inner loop starts at 984 - 983 = 1 and each
    // line is held once.
    for (s32 top = 0; top < 1024; top += kPage)
    {
        s32 position = std::min(top, 1024 - kPage);
        // Read before the scroll is posted, so the wait demands a fresh paint. The position alone
        // could match while the previous page's text is still the one recorded.
        u32 paints = Win32::GetPaintCount(Window());
        Scroll(Win32::SB_THUMBPOSITION, u32(position));
        ASSERT_TRUE(
            test::WaitFor([&] { return Position() == position && Win32::GetPaintCount(Window()) > paints; }));
        auto shown = Shown();
        for (s32 i = top - position; i < kPage; ++i)
            held.push_back(shown[size_t(i)]);
    }
    ASSERT_EQ(held.size(), 1024u);
    EXPECT_EQ(held.back(), "done\n");
    // The closing line has no thread number and would fail the parse below.
    held.pop_back();
    std::map<u32, std::vector<u32>> byThread;
    for (const std::string& line : held)
    {
        u32 t = 0, i = 0;
        const char* at = strstr(line.c_str(), "thread");
        ASSERT_TRUE(at) << line;
        ASSERT_EQ(sscanf(at, "thread%u %u", &t, &i), 2) << line;
        byThread[t].push_back(i);
    }
    // Only the oldest lines are dropped, so what remains of a writer must run without gaps up to
    // 599. Where it starts depends on how the threads interleaved and is not checked; a writer
    // with no line left has no entry.
    for (auto& [t, numbers] : byThread)
    {
        // Each writer's lines are its last ones, whole and in order.
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), kPerThread - 1) << "thread " << t;
        for (size_t k = 1; k < numbers.size(); ++k)
            EXPECT_EQ(numbers[k], numbers[k - 1] + 1) << "thread " << t;
    }
}

TEST_F(DebugWindowTest, AThreadPrintingWhileTheWindowShutsDownNeverReachesAFreedWindow)
{
    // Under AddressSanitizer a print into the window that is being freed fails the run.
    for (int round = 0; round < 20; ++round)
    {
        // Every round opens a new window, which also requires the previous round's shutdown to
        // have completed.
        ASSERT_TRUE(InitDebugWindow(0, 0, 320, 200));
        test::PrintWhileShuttingDown([](const char* line) { dbTracef("%s\n", line); },
                                     [] { ShutdownDebugWindow(); });
    }
    EXPECT_EQ(GetDebugWindowHandle(), nullptr);
}

TEST_F(DebugWindowTest, DefaultPlacementIsBesideTheMainWindow)
{
    // With no main window to stand beside, -1 for every value gives 640 by 480 at the origin.
    ASSERT_TRUE(InitDebugWindow(-1, -1, -1, -1));
    s32 x = 0, y = 0, width = 0, height = 0;
    GetDebugWindowRect(x, y, width, height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // A second window is refused while one is open, so each placement case closes its own first.
    ShutdownDebugWindow();

    Plat::SetQuitOnDestroy(false);
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    Plat::SetWindowed(100, 50, 800, 600);
    Win32::RECT main{};
    Win32::GetWindowRect(Win32::hWnd, &main);
    ASSERT_TRUE(InitDebugWindow(-1, -1, -1, -1));
    GetDebugWindowRect(x, y, width, height);
    EXPECT_EQ(x, main.right);
    EXPECT_EQ(y, main.top);
    EXPECT_EQ(width, Win32::GetSystemMetrics(Win32::SM_CXSCREEN) - main.right);
    EXPECT_EQ(height, main.bottom);
    ShutdownDebugWindow();

    // Near the screen's right edge the window is still 100 wide.
    Plat::SetWindowed(1850, 0, 800, 600);
    ASSERT_TRUE(InitDebugWindow(-1, -1, -1, -1));
    GetDebugWindowRect(x, y, width, height);
    EXPECT_EQ(width, 100);
    ShutdownDebugWindow();
}

TEST_F(DebugWindowTest, WindowIsShownWithoutActivationAndComesBackOnTop)
{
    // With another application active, GetActiveWindow returns null, and it must still do so after
    // the debug window appears.
    Win32::ActivateOtherApplication();
    ASSERT_TRUE(InitDebugWindow(5, 5, 200, 100));
    EXPECT_TRUE(Win32::IsWindowVisible(Window()));
    EXPECT_EQ(Win32::GetActiveWindow(), nullptr);
    char title[32];
    Win32::GetWindowText(Window(), title, sizeof title);
    EXPECT_STREQ(title, "Debug Window");
    EXPECT_TRUE(Win32::GetWindowLongPtr(Window(), Win32::GWL_STYLE) & Win32::WS_VSCROLL);

    Win32::ShowWindow(Window(), Win32::SW_HIDE);
    // Handling this message makes the hidden window visible and topmost, again without activating
    // it.
    Win32::PostMessage(Window(), 0x8001, 0, 0);
    ASSERT_TRUE(test::WaitFor([&] { return Win32::IsWindowVisible(Window()); }));
    EXPECT_EQ(Win32::GetTopWindow(nullptr), Window());
    EXPECT_EQ(Win32::GetActiveWindow(), nullptr);
}

TEST_F(DebugWindowTest, MisuseBreaks)
{
    // Counts the assertions raised below. With no window open, the print, the shutdown and the
    // rectangle query each add one.
    test::AssertCapture asserts;
    DebugWindowPrint("nowhere");
    ShutdownDebugWindow();
    s32 x = 0, y = 0, width = 0, height = 0;
    GetDebugWindowRect(x, y, width, height);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(asserts.Count(), 3u);

    // A width of -2 is refused, unlike -1, which asks for the default placement.
    EXPECT_EQ(DebugWindow::Create(0, 0, -2, 100), nullptr);
    EXPECT_EQ(asserts.Count(), 4u);
    ASSERT_TRUE(InitDebugWindow(0, 0, 300, 300));
    // While a window is open, both ways of creating another fail and add one assertion each,
    // taking the count from 4 to 6.
    EXPECT_FALSE(InitDebugWindow(0, 0, 300, 300));
    EXPECT_EQ(DebugWindow::Create(0, 0, 300, 300), nullptr);
    EXPECT_EQ(asserts.Count(), 6u);
}

TEST(DebugWindowTextStore, ReusesCachedBlocksAndKeepsTheLargerWhenFull)
{
    DebugWindow::TextStore store;
    std::vector<char*> texts;
    // Sixteen short texts and then a long one, returned in that order: the cache of 16 is already
    // full of small blocks when the long one comes back.
    for (u32 i = 0; i < 17; ++i)
    {
        std::string line(i == 16 ? 100 : 10, 'a');
        const char* lines[] = {line.c_str()};
        texts.push_back(store.Join(lines, 1));
    }
    EXPECT_EQ(store.Outstanding(), 17u);
    for (char* text : texts)
        store.Return(text);
    EXPECT_EQ(store.Outstanding(), 0u);
    EXPECT_EQ(store.CachedBlocks(), 16u);

    // The large block replaced the first small one; a long text reuses it.
    std::string longLine(90, 'b');
    const char* lines[] = {longLine.c_str()};
    // The 90 characters, line end and terminator need 92 bytes, which only the block made for the
    // 100-character text can hold.
    char* reused = store.Join(lines, 1);
    EXPECT_EQ(reused, texts[16]);
    EXPECT_EQ(std::string(reused), longLine + "\n");
    EXPECT_EQ(store.CachedBlocks(), 15u);
    store.Return(reused);

    // An empty line still gets its line end.
    const char* none[] = {""};
    char* empty = store.Join(none, 1);
    EXPECT_STREQ(empty, "\n");
    store.Return(empty);
    test::AssertCapture asserts;
    // The same text was returned just above, so this second return must raise an assertion.
    store.Return(empty);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}
