#include "ui/StepDlg.h"

#include "platform/Sync.h"
#include "testing/UiTest.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

using uitest::As565;
using uitest::UiTest;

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
    std::function<void(int32_t)> during; // runs inside a step

    int32_t DoStep(int32_t step, LPARAM) override {
        calls.push_back({step, platform::Session::Current().GetClock().Now()});
        if (auto it = nextSteps.find(step); it != nextSteps.end()) {
            m_nNextStep = it->second;
        }
        if (during) {
            during(step);
        }
        auto it = results.find(step);
        return it == results.end() ? StepContinue : it->second;
    }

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
    EXPECT_EQ(dlg.calls[0].time, 100u);
}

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
    dlg.results[STEP_FINAL] = StepFail;
    auto run = Run(dlg);
    EXPECT_EQ(dlg.m_nMark, c.mark);
    EXPECT_EQ(run.ended, c.ends);
    bool ranFinal = false;
    for (const StepCall& call : dlg.calls) {
        if (call.step == STEP_FINAL) {
            ranFinal = true;
            EXPECT_EQ(call.time, 200u) << "the closing step follows 100 ms after the step";
        }
    }
    EXPECT_EQ(ranFinal, c.runsFinal);
    if (c.ends) {
        EXPECT_EQ(run.result, c.result == StepQuit ? StepQuit : StepFail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, StepResultTest,
    ::testing::Values(ResultCase{StepPass, 1, true, true}, ResultCase{StepQuit, 0, true, false},
                      ResultCase{StepHalt, 2, false, false}, ResultCase{StepFail, 2, true, true},
                      ResultCase{StepContinue, 0, false, false}, ResultCase{StepError, 0, true, true},
                      ResultCase{StepDone, 0, true, true}, ResultCase{StepPassContinue, 1, false, false},
                      ResultCase{StepPosted, 0, false, false}, ResultCase{42, 0, false, false}));

TEST_F(StepEngineTest, PassContinueAndOtherCodesRunTheNamedStep) {
    for (int32_t result : {int32_t{StepContinue}, int32_t{StepPassContinue}, int32_t{42}}) {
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

struct ConfirmCase {
    const char* name;
    std::vector<sim::UserAction> actions;
    bool confirms;
};

class ConfirmTest : public UiTest, public ::testing::WithParamInterface<int> {};

std::vector<ConfirmCase> ConfirmCases() {
    using sim::UserAction;
    UserAction penDown{UserAction::Kind::PenDown};
    penDown.pt = {400, 240};
    UserAction penUp{UserAction::Kind::PenUp};
    penUp.pt = {400, 240};
    return {
        {"enter", {UserAction::Press(VK_RETURN)}, true},
        {"tap", {UserAction::TapAt({400, 240})}, true},
        {"shift held", {UserAction::ShiftPress(VK_RETURN)}, false},
        {"pen-up alone", {penUp}, false},
        {"other key", {UserAction::Press('Y')}, false},
        {"pen down then up", {penDown, penUp}, true},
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
    dlg.nextSteps[1] = STEP_NONE;
    Run(dlg);
    EXPECT_EQ(dlg.Steps().size() == 2, c.confirms) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConfirmTest, ::testing::Range(0, 6));

TEST_F(StepEngineTest, InputWhileAStepRunsIsDiscarded) {
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = 1;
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
    dlg.m_dwState = STATE_AUTO_ADVANCE | STATE_KEY_CONFIRM | STATE_TOUCH_CONFIRM;
    for (int32_t s = 0; s < 4; ++s) {
        dlg.nextSteps[s] = s + 1;
    }
    dlg.nextSteps[4] = STEP_NONE;
    Run(dlg);
    ASSERT_EQ(dlg.calls.size(), 5u);
    for (size_t i = 0; i < dlg.calls.size(); ++i) {
        EXPECT_EQ(dlg.calls[i].step, static_cast<int32_t>(i));
        EXPECT_EQ(dlg.calls[i].time, 100u * (i + 1));
    }
}

TEST_F(StepEngineTest, PostedResultArmsNoWait) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = StepPosted;
    dlg.nextSteps[0] = 1;
    auto run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0}));
    EXPECT_EQ(S().Windows().TimerCount(), 0u);
}

TEST_F(StepEngineTest, ClosingStepReturningContinueKeepsTheDialog) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    dlg.results[0] = StepPass;
    dlg.results[STEP_FINAL] = StepContinue;
    dlg.nextSteps[STEP_FINAL] = 5;
    dlg.nextSteps[5] = STEP_NONE;
    auto run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.Steps(), (std::vector<int32_t>{0, STEP_FINAL, 5}));
}

TEST_F(StepEngineTest, PassWaitsForConfirmationThenEndsWithTheClosingResult) {
    m_user.Add(sim::UserAction::Press(VK_RETURN));
    TestStepDlg dlg;
    dlg.results[0] = StepPass;
    dlg.results[STEP_FINAL] = StepFail;
    auto run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepFail);
}

struct MarkCase {
    int width, height;
    int32_t result;
    RECT rect; // where the mark lies on the screen
};

class MarkTest : public UiTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkTest, MarkIsDrawnAtItsPlace) {
    const MarkCase& c = GetParam();
    Boot(c.width, c.height);
    TestStepDlg dlg;
    dlg.results[0] = c.result;
    dlg.nextSteps[0] = STEP_NONE;
    Run(dlg);
    // Mark positions are in client coordinates.
    const RECT client = S().Windows().ClientRect(dlg.m_hWnd);
    // The marks' artwork is black on white: some black inside the rectangle, none just outside it.
    auto blackIn = [&](RECT r) {
        for (int y = client.top + r.top; y < std::min(client.top + r.bottom, client.bottom); ++y) {
            for (int x = client.left + r.left; x < std::min(client.left + r.right, client.right); ++x) {
                if (Pixel(x, y) == RGB(0, 0, 0)) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(blackIn(c.rect));
    EXPECT_FALSE(blackIn({c.rect.left - 6, c.rect.top, c.rect.left, c.rect.bottom}));
    EXPECT_FALSE(blackIn({c.rect.right, c.rect.top, c.rect.right + 6, c.rect.bottom}));
    EXPECT_FALSE(blackIn({c.rect.left, c.rect.top - 6, c.rect.right, c.rect.top}));
    EXPECT_FALSE(blackIn({c.rect.left, c.rect.bottom, c.rect.right, c.rect.bottom + 6}));
}

INSTANTIATE_TEST_SUITE_P(Screens, MarkTest,
                         ::testing::Values(MarkCase{800, 480, StepPass, {500, 210, 710, 322}},
                                           MarkCase{800, 480, StepHalt, {500, 210, 710, 435}},
                                           MarkCase{480, 320, StepPass, {300, 140, 440, 215}},
                                           MarkCase{480, 320, StepHalt, {300, 140, 440, 290}}));

TEST_F(StepEngineTest, FailedStepTurnsTheScreenLightRed) {
    TestStepDlg dlg;
    dlg.results[0] = StepHalt;
    Run(dlg);
    const COLORREF red = As565(kFailBackColor);
    const RECT client = S().Windows().ClientRect(dlg.m_hWnd);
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
    EXPECT_EQ(S().Debug().Texts(), (std::vector<std::u16string>{u"LOG: ", u"LOG: "}));
}

TEST_F(StepEngineTest, EveryResultIsLoggedWithGateBit29) {
    TestStepDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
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
    g_devCtx.uPowerOnOffMsg = RegisterWindowMessageW(u"QxPowerOnOff");
    TestStepDlg dlg;
    dlg.results[0] = StepContinue;
    dlg.nextSteps[0] = STEP_NONE;
    LRESULT answer = -1;
    dlg.during = [&](int32_t) {
        S().Debug().Clear();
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
    dlg.m_dwState = 0;
    dlg.results[0] = StepContinue;
    auto run = Run(dlg);
    EXPECT_EQ(m_user.Remaining(), 0u);
    EXPECT_FALSE(run.ended);

    Boot();
    TestStepDlg closing;
    closing.results[0] = StepContinue;
    closing.during = [&](int32_t) { PostMessageW(closing.m_hWnd, WM_COMMAND, kCommandClose, 0); };
    run = Run(closing);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, 0);
}

} // namespace
