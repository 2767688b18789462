/*
 * Runs dialog procedures and message boxes with no one at the screen. A test queues answers in the
 * UI script of its Interface, ModalDialog sends messages to the procedure and returns the value
 * given to EndDialog, and the transcript then tells what was shown and pressed. Scripts and
 * transcripts belong to an Interface, so a test that makes its own starts with empty ones. The
 * cursor and the control counters are reached without an Interface and carry over between tests.
 */
#include "max/Interface.h"

#include <gtest/gtest.h>

namespace
{
// A dialog procedure shaped like an options dialog: three check boxes toggled by their own code.
struct Options
{
    // From these values one click on 1015 clears a box, while one click on 1026 sets a box.
    bool meshes = true;
    bool xref = false;
    bool anim = true;
};

// Returns 1 for the messages it handles and 0 for the rest. The Options pointer arrives in lParam
// of MsgInitDialog and is kept in the window's user data, which is how later commands find it
// again.
intptr_t OptionsProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam)
{
    using namespace HostUI;
    // During MsgInitDialog the pointer has not been stored yet, so that case takes it from lParam
    // before using it.
    auto* options = reinterpret_cast<Options*>(GetWindowData(dialog, UserData));
    switch (message)
    {
    case MsgInitDialog:
        options = reinterpret_cast<Options*>(lParam);
        SetWindowData(dialog, UserData, lParam);
        CenterWindow(dialog, GetParent(dialog));
        CheckDlgButton(dialog, 1015, options->meshes ? BstChecked : BstUnchecked);
        CheckDlgButton(dialog, 1026, options->xref ? BstChecked : BstUnchecked);
        CheckDlgButton(dialog, 1016, options->anim ? BstChecked : BstUnchecked);
        return 1;
    case MsgCommand:
        switch (CommandId(wParam))
        {
        case IdOk:
            // The second argument becomes the result of ModalDialog: 1 for OK, 0 for Cancel.
            EndDialog(dialog, 1);
            break;
        case IdCancel:
            EndDialog(dialog, 0);
            break;
        case 1015:
            // The flag is flipped first and the box is then set from it, so the two cannot drift
            // apart.
            options->meshes = !options->meshes;
            CheckDlgButton(dialog, 1015, options->meshes ? BstChecked : BstUnchecked);
            break;
        case 1026:
            options->xref = !options->xref;
            CheckDlgButton(dialog, 1026, options->xref ? BstChecked : BstUnchecked);
            break;
        case 1016:
            options->anim = !options->anim;
            CheckDlgButton(dialog, 1016, options->anim ? BstChecked : BstUnchecked);
            break;
        }
        return 1;
    }
    return 0;
}

// Lists lines in list box 1019 and ends on OK or close.
intptr_t ErrorsProc(HWND dialog, u32 message, uintptr_t wParam, intptr_t lParam)
{
    using namespace HostUI;
    if (message == MsgInitDialog)
    {
        // The array must end with a null pointer, as that is the loop's one stopping condition.
        for (auto* line = reinterpret_cast<const char* const*>(lParam); *line; ++line)
            SendItemMessage(dialog, 1019, LbAddString, 0, reinterpret_cast<intptr_t>(*line));
        return 1;
    }
    if ((message == MsgCommand && CommandId(wParam) == IdOk) || message == MsgClose)
    {
        EndDialog(dialog, 1);
        return 1;
    }
    return 0;
}

// Handles nothing and never calls EndDialog, which leaves it to the host to end the dialog.
intptr_t StubbornProc(HWND, u32, uintptr_t, intptr_t)
{
    return 0;
}
} // namespace

TEST(HostUI, DialogIsAnsweredByScriptedClicks)
{
    Interface ip;
    // The script names the dialog, the controls to click in order and the button that ends it.
    ip.GetUIScript().AnswerDialog(103, {{1015, 1026}, HostUI::IdOk});
    Options options;
    const intptr_t result =
        HostUI::ModalDialog(nullptr, 103, ip.GetMAXHWnd(), OptionsProc, reinterpret_cast<intptr_t>(&options));
    EXPECT_EQ(result, 1);
    // 1015 went from true to false and 1026 from false to true; 1016 was not clicked and keeps its
    // true.
    EXPECT_FALSE(options.meshes);
    EXPECT_TRUE(options.xref);
    EXPECT_TRUE(options.anim);
    ASSERT_EQ(ip.GetUITranscript().dialogs.size(), 1u);
    const HostUI::ShownDialog& shown = ip.GetUITranscript().dialogs[0];
    EXPECT_EQ(shown.dialogId, 103);
    // The closing button is recorded as the last command, after the scripted clicks.
    EXPECT_EQ(shown.commands, (std::vector<int>{1015, 1026, HostUI::IdOk}));
    EXPECT_TRUE(shown.centred);
    EXPECT_TRUE(shown.endedByProcedure);
    EXPECT_EQ(shown.checks.at(1015), HostUI::BstUnchecked);
    EXPECT_EQ(shown.checks.at(1026), HostUI::BstChecked);
}

TEST(HostUI, UnscriptedDialogIsEndedWithOkAndCancelIsAnswered)
{
    Interface ip;
    Options options;
    // Nothing is scripted yet, so the host presses OK and the procedure ends with 1.
    EXPECT_EQ(
        HostUI::ModalDialog(nullptr, 103, ip.GetMAXHWnd(), OptionsProc, reinterpret_cast<intptr_t>(&options)),
        1);
    ip.GetUIScript().AnswerDialog(103, {{}, HostUI::IdCancel});
    EXPECT_EQ(
        HostUI::ModalDialog(nullptr, 103, ip.GetMAXHWnd(), OptionsProc, reinterpret_cast<intptr_t>(&options)),
        0);
    // Neither run clicked a check box, so the options still have their starting value.
    EXPECT_TRUE(options.meshes);
    EXPECT_EQ(ip.GetUITranscript().dialogs.size(), 2u);
}

TEST(HostUI, ListLinesAreCapturedInOrder)
{
    Interface ip;
    const char* lines[] = {"Warning : first", "Error   : second", "Warning : first", nullptr};
    EXPECT_EQ(
        HostUI::ModalDialog(nullptr, 105, ip.GetMAXHWnd(), ErrorsProc, reinterpret_cast<intptr_t>(lines)), 1);
    // Lines are filed under the list box's control id. The repeated first line is kept, so the
    // capture neither sorts nor merges.
    const auto& captured = ip.GetUITranscript().dialogs.at(0).listLines.at(1019);
    EXPECT_EQ(captured, (std::vector<std::string>{"Warning : first", "Error   : second", "Warning : first"}));
}

TEST(HostUI, DialogThatNeverEndsIsClosedByTheHost)
{
    Interface ip;
    // The result -1 marks a dialog the procedure did not end. It is still recorded, with
    // endedByProcedure false.
    EXPECT_EQ(HostUI::ModalDialog(nullptr, 7, ip.GetMAXHWnd(), StubbornProc, 0), -1);
    ASSERT_EQ(ip.GetUITranscript().dialogs.size(), 1u);
    EXPECT_FALSE(ip.GetUITranscript().dialogs[0].endedByProcedure);
    // A null procedure gives the same -1 instead of being called.
    EXPECT_EQ(HostUI::ModalDialog(nullptr, 7, ip.GetMAXHWnd(), nullptr, 0), -1);
}

TEST(HostUI, StaleWindowsAreRefused)
{
    Interface ip;
    HWND stale = nullptr;
    // A static member function of a local struct converts to the plain function pointer
    // ModalDialog takes. It cannot see the test's locals, so the address of stale travels in
    // lParam.
    struct Capture
    {
        static intptr_t Proc(HWND dialog, u32 message, uintptr_t, intptr_t lParam)
        {
            if (message == HostUI::MsgInitDialog)
            {
                *reinterpret_cast<HWND*>(lParam) = dialog;
                HostUI::EndDialog(dialog, 5);
                // The refused second call does not replace the result, so ModalDialog returns 5
                // and not 6.
                EXPECT_FALSE(HostUI::EndDialog(dialog, 6)); // ended once only
            }
            return 1;
        }
    };
    EXPECT_EQ(
        HostUI::ModalDialog(nullptr, 1, ip.GetMAXHWnd(), Capture::Proc, reinterpret_cast<intptr_t>(&stale)),
        5);
    // The handle is still non-null but its dialog is over. The calls below must notice that and
    // answer false, 0 or null.
    ASSERT_NE(stale, nullptr);
    EXPECT_FALSE(HostUI::EndDialog(stale, 1));
    EXPECT_FALSE(HostUI::CheckDlgButton(stale, 1, 1));
    EXPECT_EQ(HostUI::SendItemMessage(stale, 1, HostUI::LbAddString, 0, 0), 0);
    EXPECT_EQ(HostUI::GetWindowData(stale, HostUI::UserData), 0);
    EXPECT_EQ(HostUI::GetParent(stale), nullptr);
    EXPECT_EQ(HostUI::HostOf(stale), nullptr);
}

TEST(HostUI, MessageBoxesAnswerFromScriptOrFirstButton)
{
    Interface ip;
    // With no scripted answer the first button wins: Yes for MbYesNo, Retry for MbRetryCancel.
    EXPECT_EQ(HostUI::ShowMessageBox(ip.GetMAXHWnd(), "Sure?", "Question", HostUI::MbYesNo), HostUI::IdYes);
    EXPECT_EQ(HostUI::ShowMessageBox(ip.GetMAXHWnd(), "Oops", "Error", HostUI::MbRetryCancel),
              HostUI::IdRetry);
    // The answer is matched by caption, so the same question that got Yes above now gets No.
    ip.GetUIScript().AnswerMessageBox("Question", HostUI::IdNo);
    EXPECT_EQ(HostUI::ShowMessageBox(ip.GetMAXHWnd(), "Sure?", "Question", HostUI::MbYesNo), HostUI::IdNo);
    ip.GetUIScript().AnswerMessageBox("", HostUI::IdCancel);
    EXPECT_EQ(HostUI::ShowMessageBox(ip.GetMAXHWnd(), "Go on?", "Other", HostUI::MbOkCancel),
              HostUI::IdCancel);
    const auto& boxes = ip.GetUITranscript().messageBoxes;
    ASSERT_EQ(boxes.size(), 4u);
    // Index 2 is the third box shown, the one answered by the script.
    EXPECT_EQ(boxes[2].text, "Sure?");
    EXPECT_EQ(boxes[2].caption, "Question");
    EXPECT_EQ(boxes[2].answer, HostUI::IdNo);
}

TEST(HostUI, ControlInitialisationIsCounted)
{
    // The counters may already have moved before this test, so the checks use the difference and
    // not a fixed total.
    const int custom = HostUI::CustomControlsInitCount();
    const int common = HostUI::CommonControlsInitCount();
    InitCustomControls(nullptr);
    HostUI::InitCommonControls();
    EXPECT_EQ(HostUI::CustomControlsInitCount(), custom + 1);
    EXPECT_EQ(HostUI::CommonControlsInitCount(), common + 1);
    HostUI::SetCursor(HostUI::Cursor::Wait);
    EXPECT_EQ(HostUI::GetCursor(), HostUI::Cursor::Wait);
    // The cursor would otherwise stay on Wait for whatever runs next.
    HostUI::SetCursor(HostUI::Cursor::Arrow);
}
