/*
 * Runs the step engine on a simulated device and checks what it does with a step's result: which
 * step follows and when, which mark is drawn, what is logged and how the dialog ends. A scripted
 * dialog looks up the result and next step of each step in two maps and records every call. A test
 * fills the maps and queues user input first, then opens the dialog with Run and compares the
 * record, the screen or the debug lines. A next step of STEP_NONE brings a chain to rest with the
 * dialog still open.
 */
#include "ui/StepDlg.h"

#include "platform/LittleEndian.h"
#include "platform/Sync.h"
#include "testing/UiTest.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

using uitest::UiTest;

// The time is the simulated clock in milliseconds, read as the step starts.
struct StepCall {
    int32_t step;
    uint64_t time;
};

// A step dialog whose steps return what the test says, recording when each ran.
class TestStepDlg : public CStepDlg {
public:
    TestStepDlg() : CStepDlg(u"", nullptr) {}

    std::map<int32_t, int32_t> results;   // step -> result (default StepContinue)
    std::map<int32_t, int32_t> nextSteps; // step -> m_nNextStep set by the step
    std::vector<StepCall> calls;
    // Called after the step is recorded and its next step is set, but before its result is looked
    // up, so it may still change either one for the running step.
    std::function<void(int32_t)> during; // runs inside a step

    int32_t DoStep(int32_t step, LPARAM) override {
        calls.push_back({step, platform::Session::Current().GetClock().Now()});
        // A step without an entry leaves m_nNextStep as it found it, so the last step of a chain
        // needs an entry of STEP_NONE.
        if (auto it = nextSteps.find(step); it != nextSteps.end()) {
            m_nNextStep = it->second;
        }
        if (during) {
            during(step);
        }
        auto it = results.find(step);
        return it == results.end() ? StepContinue : it->second;
    }

    // The steps in the order they ran, repeats included; the closing step shows as -2.
    std::vector<int32_t> Steps() const {
        std::vector<int32_t> s;
        for (const StepCall& c : calls) {
            s.push_back(c.step);
        }
        return s;
    }
};

using StepEngineTest = UiTest;

TEST_F(StepEngineTest, FirstStepRunsOnce100msAfterOpening) {
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = STEP_NONE;
    auto run = Run(dlg);
    EXPECT_FALSE(run.ended);
    ASSERT_EQ(dlg.calls.size(), 1u);
    EXPECT_EQ(dlg.calls[0].step, 0);
    // The clock reads 0 as the dialog opens and kStepDelayMs is 100, so the first step is due at
    // 100.
    EXPECT_EQ(dlg.calls[0].time, 100u);
}

// The mark is 0 for none, 1 for the OK mark and 2 for the X mark, as m_nMark holds it.
struct ResultCase {
    int32_t result;
    int32_t mark;
    bool ends;      // under automatic advance, without input
    bool runsFinal; // DoStep(STEP_FINAL) follows
};

class StepResultTest : public UiTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(StepResultTest, MarkNextStepAndEnd) {
    const ResultCase& c = GetParam();
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = c.result;
    dlg.nextSteps[0] = 7;
    dlg.results[7] = StepContinue;
    dlg.nextSteps[7] = STEP_NONE;
    // The closing step returns StepFail so that its result can be told from step 0's own: StepPass
    // ends the dialog with 3, while StepQuit skips the closing step and ends it with 1.
    dlg.results[STEP_FINAL] = StepFail;
    auto run = Run(dlg);
    // Read after the whole run, so a mark has to outlast later steps: the 1 of StepPassContinue
    // survives step 7, which returns StepContinue, and the 1 of StepPass survives the closing
    // step's StepFail.
    EXPECT_EQ(dlg.m_nMark, c.mark);
    EXPECT_EQ(run.ended, c.ends);
    bool ranFinal = false;
    for (const StepCall& call : dlg.calls) {
        if (call.step == STEP_FINAL) {
            ranFinal = true;
            // Step 0 runs at 100 ms and the automatic advance adds another 100.
            EXPECT_EQ(call.time, 200u) << "the closing step follows 100 ms after the step";
        }
    }
    EXPECT_EQ(ranFinal, c.runsFinal);
    if (c.ends) {
        EXPECT_EQ(run.result, c.result == StepQuit ? StepQuit : StepFail);
    }
}

// StepHalt and StepFail both set the X mark, but StepHalt stays open while StepFail goes on to the
// closing step. The unnamed code 42 behaves as StepContinue does: no mark and no end.
INSTANTIATE_TEST_SUITE_P(
    Results, StepResultTest,
    ::testing::Values(ResultCase{StepPass, 1, true, true}, ResultCase{StepQuit, 0, true, false},
                      ResultCase{StepHalt, 2, false, false}, ResultCase{StepFail, 2, true, true},
                      ResultCase{StepContinue, 0, false, false}, ResultCase{StepError, 0, true, true},
                      ResultCase{StepDone, 0, true, true}, ResultCase{StepPassContinue, 1, false, false},
                      ResultCase{StepPosted, 0, false, false}, ResultCase{42, 0, false, false}));

TEST_F(StepEngineTest, PassContinueAndOtherCodesRunTheNamedStep) {
    for (int32_t result : {int32_t{StepContinue}, int32_t{StepPassContinue}, int32_t{42}}) {
        // Each result starts from a new boot, since the pass before it came to rest without ending
        // its dialog.
        Boot();
        TestStepDlg dlg;
        dlg.m_dwState = STATE_AUTO_ADVANCE;
        dlg.results[0] = result;
        dlg.nextSteps[0] = 3;
        dlg.nextSteps[3] = STEP_NONE;
        Run(dlg);
        EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0, 3})) << "result " << result;
    }
}

// Expected steps of {0} mean that the input did not end the wait after step 0.
struct ConfirmCase {
    const char* name;
    std::vector<sim::UserAction> actions;
    std::vector<int32_t> steps; // the steps that ran
};

// The parameter is an index into ConfirmCases(), which builds the same list again for every test.
class ConfirmTest : public UiTest, public ::testing::WithParamInterface<int> {};

std::vector<ConfirmCase> ConfirmCases() {
    using sim::UserAction;
    UserAction penDown{UserAction::Kind::PenDown};
    penDown.pt = {400, 240};
    UserAction penUp{UserAction::Kind::PenUp};
    penUp.pt = {400, 240};
    auto key = [](UserAction::Kind kind, UINT vk) {
        UserAction a{kind};
        a.vk = vk;
        return a;
    };
    // Shift is sent as separate down and up events so that Enter can be released while it is still
    // held. Only the order differs between the two right-shift cases, and it decides whether Enter
    // confirms.
    const UserAction rightShiftDown = key(UserAction::Kind::KeyDown, VK_RSHIFT);
    const UserAction rightShiftUp = key(UserAction::Kind::KeyUp, VK_RSHIFT);
    const UserAction enter = UserAction::Press(VK_RETURN);
    const UserAction tap = UserAction::TapAt({400, 240});
    // After step 0 the key wait and the touch wait are both armed, and each posts m_nNextStep when
    // it ends. In "enter then tap", Enter ends the key wait and posts step 1, which sets the next
    // step to 2; the tap then ends the touch wait and posts step 2. In "enter twice", the second
    // Enter finds no key wait left, so step 2 never runs.
    return {
        {"enter", {enter}, {0, 1}},
        {"tap", {tap}, {0, 1}},
        {"shift held", {UserAction::ShiftPress(VK_RETURN)}, {0}},
        {"right shift held", {rightShiftDown, enter, rightShiftUp}, {0}},
        {"right shift released first", {rightShiftDown, rightShiftUp, enter}, {0, 1}},
        {"pen-up alone", {penUp}, {0}},
        {"other key", {UserAction::Press('Y')}, {0}},
        {"pen down then up", {penDown, penUp}, {0, 1}},
        // Step 1 arms no wait of its own: the wait that did not end still posts the next step.
        {"enter then tap", {enter, tap}, {0, 1, 2}},
        {"tap then enter", {tap, enter}, {0, 1, 2}},
        {"enter twice", {enter, enter}, {0, 1}},
        {"tap twice", {tap, tap}, {0, 1}},
    };
}

TEST_P(ConfirmTest, ConfirmsTheWait) {
    ConfirmCase c = ConfirmCases()[static_cast<size_t>(GetParam())];
    for (auto& a : c.actions) {
        m_user.Add(a);
    }
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = 1;
    // StepPosted arms no new wait. With StepContinue here, the second Enter of "enter twice" could
    // confirm step 1 and run step 2 as well.
    dlg.results[1] = StepPosted;
    dlg.nextSteps[1] = 2;
    dlg.nextSteps[2] = STEP_NONE;
    Run(dlg);
    EXPECT_EQ(dlg.Steps(), c.steps) << c.name;
    // All input must have been delivered; otherwise an expected {0} could pass merely because the
    // input never arrived.
    EXPECT_EQ(m_user.Remaining(), 0u) << c.name;
}

// The range ends at the list's size, so a case added to ConfirmCases() is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(Inputs, ConfirmTest, ::testing::Range(0, static_cast<int>(ConfirmCases().size())));

TEST_F(StepEngineTest, InputWhileAStepRunsIsDiscarded) {
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = 1;
    // Step 0 lasts from 100 to 600 ms. Input kept from that time would confirm the wait armed
    // afterwards and run step 1, giving {0, 1}.
    dlg.nextSteps[1] = STEP_NONE;
    // Enter and a tap come while step 0 runs (the step takes 500 ms).
    m_user.Add(sim::UserAction::Press(VK_RETURN, 300));
    m_user.Add(sim::UserAction::TapAt({10, 10}, 350));
    dlg.during = [](int32_t step) {
        if (step == 0) {
            Sleep(500);
        }
    };
    Run(dlg);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0}));
}

TEST_F(StepEngineTest, AutoAdvanceChainsEvery100ms) {
    TestStepDlg dlg;
    // The confirm bits are set too, yet no input is queued: automatic advance must not wait for a
    // confirmation.
    dlg.m_dwState = STATE_AUTO_ADVANCE | STATE_KEY_CONFIRM | STATE_TOUCH_CONFIRM;
    for (int32_t s = 0; s < 4; ++s) {
        dlg.nextSteps[s] = s + 1;
    }
    dlg.nextSteps[4] = STEP_NONE;
    Run(dlg);
    ASSERT_EQ(dlg.calls.size(), 5u);
    for (size_t i = 0; i < dlg.calls.size(); ++i) {
        EXPECT_EQ(dlg.calls[i].step, static_cast<int32_t>(i));
        // The steps take no simulated time themselves, so step 0 runs at 100 ms and step 4 at 500
        // ms.
        EXPECT_EQ(dlg.calls[i].time, 100u * (i + 1));
    }
}

TEST_F(StepEngineTest, PostedResultArmsNoWait) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = StepPosted;
    // StepPosted leaves it to the step to post what follows. This one posts nothing, so step 1
    // must not run, although it is named here and automatic advance is on.
    dlg.nextSteps[0] = 1;
    auto run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0}));
    EXPECT_EQ(S().Windows().TimerCount(), 0u);
}

// The dialog's own messages, WM_STEP among them, stay queued while the input that came during a step
// is drained: a step that a step posts runs after it, once its result has been acted on.
TEST_F(StepEngineTest, AStepPostedByAStepRunsAfterIt) {
    TestStepDlg dlg;
    dlg.results[0] = StepPass;
    dlg.nextSteps[1] = STEP_NONE;
    // No mark has the value -1, so it also shows whether step 1 ran at all.
    int32_t markInStep1 = -1;
    dlg.during = [&dlg, &markInStep1](int32_t step) {
        if (step == 0) {
            // The message is posted and not sent: a sent one would run step 1 inside step 0,
            // before step 0 had a result to act on.
            dlg.PostMessage(WM_STEP, 1, 0);
        } else if (step == 1) {
            markInStep1 = dlg.m_nMark;
        }
    };
    Run(dlg);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(markInStep1, 1) << "step 0's OK mark was set before step 1 ran";
}

// A dialog whose back buffer cannot be made (here on a screen of no pixels) ends at once with 2, which
// no creator takes for success, and runs no step.
TEST_F(StepEngineTest, NoBackBufferEndsTheDialogWithTwo) {
    // The size has to be zero before Run, because the back buffer is made while the dialog opens.
    g_devCtx.nScreenWidth = 0;
    g_devCtx.nScreenHeight = 0;
    TestStepDlg dlg;
    auto run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, 2);
    EXPECT_TRUE(dlg.calls.empty());
}

TEST_F(StepEngineTest, ClosingStepReturningContinueKeepsTheDialog) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = StepPass;
    dlg.results[STEP_FINAL] = StepContinue;
    // The closing step may name a next step like any other; returning StepContinue calls off the
    // end and the engine goes on with step 5.
    dlg.nextSteps[STEP_FINAL] = 5;
    dlg.nextSteps[5] = STEP_NONE;
    auto run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0, STEP_FINAL, 5}));
}

TEST_F(StepEngineTest, PassWaitsForConfirmationThenEndsWithTheClosingResult) {
    m_user.Add(sim::UserAction::Press(VK_RETURN));
    TestStepDlg dlg;
    // With the default confirm bits, StepPass waits for Enter before the closing step runs. The
    // dialog then returns the closing step's StepFail and not the StepPass that led there.
    dlg.results[0] = StepPass;
    dlg.results[STEP_FINAL] = StepFail;
    auto run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepFail);
}

struct MarkCase {
    int width, height;
    int32_t result;
    RECT rect; // where the mark lies on the screen, in client coordinates
};

// A 1-bit bitmap black all over, as a BMP file.
std::vector<BYTE> SolidBlackBmp(int width, int height) {
    // Rows of a BMP are padded to whole 4-byte units, and the integer division has to come before
    // the multiplication: 140 pixels give 171 / 32 = 5 units, or 20 bytes.
    const uint32_t stride = static_cast<uint32_t>((width + 31) / 32 * 4);
    // The pixels follow the 14-byte file header, the 40-byte info header and two 4-byte palette
    // entries, at offset 62.
    const uint32_t pixels = 14 + 40 + 8;
    std::vector<BYTE> file{'B', 'M'};
    // The order is fixed by the format: file size, reserved, pixel offset, info header size,
    // width, height. For 140 x 75 the file size is 62 + 20 * 75 = 1562.
    for (uint32_t field : {pixels + stride * static_cast<uint32_t>(height), 0u, pixels, 40u,
                           static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
        platform::AppendLe32(file, field);
    }
    // One plane, then one bit per pixel.
    platform::AppendLe16(file, 1);
    platform::AppendLe16(file, 1);
    // The other six info header fields may be zero: no compression, and default sizes, resolutions
    // and colour counts.
    for (int i = 0; i < 6; ++i) {
        platform::AppendLe32(file, 0);
    }
    file.insert(file.end(), {0, 0, 0, 0, 255, 255, 255, 0}); // index 0 black, 1 white
    // The added bytes are zero, so every pixel takes palette index 0.
    file.resize(pixels + stride * static_cast<uint32_t>(height), 0);
    return file;
}

// The program's resources with the marks made solid black at their own sizes (OK 140 x 75,
// X 140 x 150): every black pixel on the screen is then one the mark was drawn on.
std::span<const BYTE> SolidMarks(int id) {
    // Static, because the returned spans only point at the bytes and must stay valid after the
    // call.
    static const std::vector<BYTE> ok = SolidBlackBmp(140, 75);
    static const std::vector<BYTE> x = SolidBlackBmp(140, 150);
    return id == 132   ? std::span<const BYTE>(ok)
           : id == 133 ? std::span<const BYTE>(x)
                       : resources::BitmapResource(id);
}

class MarkTest : public UiTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkTest, MarkCoversExactlyItsBox) {
    const MarkCase& c = GetParam();
    Boot(c.width, c.height);
    platform::SetBitmapResources(&SolidMarks);
    TestStepDlg dlg;
    dlg.results[0] = c.result;
    dlg.nextSteps[0] = STEP_NONE;
    Run(dlg);
    // These are screen coordinates, as Pixel takes them; the expected box is relative to the
    // client area, so its origin is subtracted below.
    const RECT client = S().Windows().ClientRect(dlg.m_hWnd);
    // The box of the black pixels in the client area (the frame around it has black lines).
    RECT black{client.right, client.bottom, -1, -1};
    // The box starts inside out, so the first black pixel sets all four edges, and with no black
    // pixel the checks fail.
    int count = 0;
    for (int y = client.top; y < client.bottom; ++y) {
        for (int x = client.left; x < client.right; ++x) {
            if (Pixel(x, y) == RGB(0, 0, 0)) {
                // Right and bottom are exclusive, hence the + 1.
                black = {std::min<LONG>(black.left, x), std::min<LONG>(black.top, y),
                         std::max<LONG>(black.right, x + 1), std::max<LONG>(black.bottom, y + 1)};
                ++count;
            }
        }
    }
    EXPECT_EQ(black.left - client.left, c.rect.left);
    EXPECT_EQ(black.top - client.top, c.rect.top);
    EXPECT_EQ(black.right - client.left, c.rect.right);
    EXPECT_EQ(black.bottom - client.top, c.rect.bottom);
    // The edges alone would not show a hole; the count must equal the area, for example 210 * 112
    // = 23520 for the scaled OK mark.
    EXPECT_EQ(count, (c.rect.right - c.rect.left) * (c.rect.bottom - c.rect.top))
        << "the box is black all over";
}

// At (500, 210) on 800 x 480, scaled 150 %: OK 210 x 112, X 210 x 225. At (300, 140) on a
// 480-wide screen at the marks' own sizes.
INSTANTIATE_TEST_SUITE_P(Screens, MarkTest,
                         ::testing::Values(MarkCase{800, 480, StepPass, {500, 210, 710, 322}},
                                           MarkCase{800, 480, StepHalt, {500, 210, 710, 435}},
                                           MarkCase{480, 320, StepPass, {300, 140, 440, 215}},
                                           MarkCase{480, 320, StepHalt, {300, 140, 440, 290}}));

TEST_F(StepEngineTest, FailedStepTurnsTheScreenLightRed) {
    TestStepDlg dlg;
    dlg.results[0] = StepHalt;
    Run(dlg);
    // Green 100 keeps 6 bits, 25 of 63, which expands to 101; blue 100 keeps 5 bits, 12 of 31,
    // which expands to 99.
    const COLORREF red = RGB(255, 101, 99); // 0x006464FF as the 16-bit back buffer holds it
    const RECT client = S().Windows().ClientRect(dlg.m_hWnd);
    // Two opposite corners, a point well away from the mark, and the pixel just left of the mark's
    // edge at 500.
    for (POINT p : {POINT{client.left, client.top}, POINT{client.right - 1, client.bottom - 1},
                    POINT{100, 400}, POINT{client.left + 499, client.top + 300}}) {
        EXPECT_EQ(Pixel(p.x, p.y), red) << p.x << "," << p.y;
    }
    EXPECT_EQ(Pixel(client.left + 600, client.top + 320), RGB(0, 0, 0)) << "the X mark's centre";
}

TEST_F(StepEngineTest, PassMarkLeavesTheBackgroundWhite) {
    TestStepDlg dlg;
    dlg.results[0] = StepPass;
    Run(dlg);
    EXPECT_EQ(Pixel(10, 400), RGB(255, 255, 255));
}

TEST_F(StepEngineTest, LogsStartAndFirstResultOnly) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = StepPassContinue;
    dlg.nextSteps[0] = 1;
    dlg.results[1] = StepPassContinue;
    dlg.nextSteps[1] = 2;
    dlg.nextSteps[2] = STEP_NONE;
    Run(dlg);
    // Event texts are empty, so the lines are all alike and only their number tells: one for the
    // start and one for step 0, none for step 1.
    EXPECT_EQ(S().Debug().Texts(), (std::vector<std::u16string>{u"LOG: ", u"LOG: "}));
}

TEST_F(StepEngineTest, AGateAlreadyReportedLogsNothing) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    // A gate that is already shut holds back the start line as well, while the steps run as usual.
    dlg.m_dwLogGate = LOG_GATE_REPORTED;
    dlg.results[0] = StepPassContinue;
    dlg.nextSteps[0] = STEP_NONE;
    Run(dlg);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(S().Debug().Texts().empty());
}

TEST_F(StepEngineTest, NoConfirmKeyArmsOnlyTheTapWait) {
    TestStepDlg dlg;
    // Both confirm bits are still set, but without a key there is nothing for a key wait to wait
    // for.
    dlg.m_nConfirmKey = 0;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = 1;
    Run(dlg);
    EXPECT_EQ(dlg.m_dwState & (STATE_KEY_WAIT | STATE_TOUCH_WAIT), STATE_TOUCH_WAIT);
}

TEST_F(StepEngineTest, EveryResultIsLoggedWithGateBit29) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    // With this bit the first result does not shut the gate: the start and the two
    // StepPassContinue results make three lines, and step 2's StepContinue adds none.
    dlg.m_dwLogGate = LOG_GATE_EVERY_RESULT;
    dlg.results[0] = StepPassContinue;
    dlg.nextSteps[0] = 1;
    dlg.results[1] = StepPassContinue;
    dlg.nextSteps[1] = 2;
    dlg.nextSteps[2] = STEP_NONE;
    Run(dlg);
    EXPECT_EQ(S().Debug().Texts().size(), 3u);
}

struct PowerCase {
    WPARAM wParam;
    size_t lines;
};

class PowerNotificationTest : public UiTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerNotificationTest, IsConsumedAndLogged) {
    // The message number is assigned at run time, so the dialog can recognise it only once it is
    // stored here.
    g_devCtx.uPowerOnOffMsg = RegisterWindowMessageW(u"QxPowerOnOff");
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = STEP_NONE;
    LRESULT answer = -1;
    dlg.during = [&](int32_t) {
        // Drops the start line, so that only lines caused by the notification are counted.
        S().Debug().Clear();
        // SendMessage returns the window procedure's own answer; 1 means the dialog consumed the
        // message.
        answer = dlg.SendMessage(g_devCtx.uPowerOnOffMsg, GetParam().wParam, 0);
    };
    Run(dlg);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(S().Debug().Texts().size(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Codes, PowerNotificationTest,
                         ::testing::Values(PowerCase{1, 1}, PowerCase{2, 1}, PowerCase{3, 0}));

TEST_F(StepEngineTest, EnterEscapeAndCloseCommand) {
    // Enter and Escape never close a screen; command 1000 ends it with 0.
    m_user.Add(sim::UserAction::Press(VK_ESCAPE));
    m_user.Add(sim::UserAction::Press(VK_RETURN));
    TestStepDlg dlg;
    // Without confirm bits Enter cannot post a step, so this shows only whether the keys close the
    // dialog.
    dlg.m_dwState = 0;
    dlg.results[0] = StepContinue;
    auto run = Run(dlg);
    EXPECT_EQ(m_user.Remaining(), 0u);
    EXPECT_FALSE(run.ended);

    Boot();
    TestStepDlg closing;
    closing.results[0] = StepContinue;
    // The posted command is handled after step 0 has returned, so the 0 comes from the command;
    // StepContinue by itself ends nothing.
    closing.during = [&](int32_t) { PostMessageW(closing.m_hWnd, WM_COMMAND, kCommandClose, 0); };
    run = Run(closing);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, 0);
}

} // namespace
