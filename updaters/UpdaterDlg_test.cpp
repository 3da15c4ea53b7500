#include "updaters/UpdaterDlg.h"

#include "platform/Power.h"
#include "platform/Session.h"
#include "platform/Sync.h"
#include "testing/UpdaterTest.h"
#include "ui/KeyDlg.h"

#include <optional>

namespace {

// The name ends in a lower-case "m.dat" while the probe searches for "M.DAT", so a match also
// needs a search that ignores case.
constexpr const char* kDefaultPackage = "card/private/zuriviv/QXTM5/TM5_m.dat";

struct StepCall {
    int32_t step;
    uint64_t time;
    // Lets a whole vector of steps be compared in one assertion.
    bool operator==(const StepCall&) const = default;
};

// An updater of the MCU package name whose update only records what it saw and returns a set result.
class ProbeUpdaterDlg : public CUpdaterDlg {
public:
    explicit ProbeUpdaterDlg(CStringView title = u"Update Test") : CUpdaterDlg(title, nullptr) {
        // The timers, not keys, then move the dialog from step to step.
        m_dwState = STATE_AUTO_ADVANCE;
    }
    BOOL FindFirstPackage(CStringView dir) override { return FindPackageFile(dir, u"M.DAT"); }
    int32_t DoStep(int32_t step, LPARAM lParam) override {
        // The window exists by the time the first step runs, and its position is stored for use
        // after the run.
        if (steps.empty()) {
            GetWindowRect(&window);
            client = platform::Session::Current().Windows().ClientRect(m_hWnd);
        }
        // Recorded before the base class acts, so time spent inside a step shows up in the next
        // step's entry: a card wait in step 1 delays step 2.
        steps.push_back({step, GetTickCount()});
        return CUpdaterDlg::DoStep(step, lParam);
    }
    int32_t DoUpdate() override {
        ++updates;
        // Read here to prove that the finder already stands on the package when the update starts.
        packagePath = m_finder.GetFilePath();
        // 0 means that no retry is shown.
        if (retryAttempt != 0) {
            ShowRetry(retryAttempt);
        }
        return result;
    }

    int32_t result = StepPass;
    int retryAttempt = 0;
    int updates = 0;
    CString packagePath;
    std::vector<StepCall> steps;
    RECT window{};
    RECT client{};
};

class UpdaterDlgTest : public qxtest::UpdaterTest {
protected:
    COLORREF PixelOf(const sim::Frame& frame, int x, int y) {
        // Pixels are stored row by row, so the index is y * screen width + x.
        return frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(Dev().Settings().screenWidth) +
                            static_cast<size_t>(x)];
    }
    // The client area of the dialog is light red, the X mark's background, in this frame.
    bool ShowsXMark(const sim::Frame& frame, const RECT& client) {
        // The frame holds colours as a 16-bit display shows them, so the expected colour gets the
        // same rounding first.
        const COLORREF red = As565(kFailBackColor);
        // The right and bottom edges lie just outside the rectangle, hence the - 1 for the far
        // corner.
        for (POINT p : {POINT{client.left, client.top}, POINT{client.right - 1, client.bottom - 1},
                        POINT{(client.left + client.right) / 2, (client.top + client.bottom) / 2}}) {
            if (PixelOf(frame, p.x, p.y) != red) {
                return false;
            }
        }
        return true;
    }
    // Looks through all frames, because a run that ended may no longer show the mark in its last
    // one.
    bool AnyFrameShowsXMark(const RECT& client) {
        for (const sim::Frame& f : Dev().Screens().Frames()) {
            if (ShowsXMark(f, client)) {
                return true;
            }
        }
        return false;
    }
    // The window's pixels in the last frame.
    std::vector<COLORREF> WindowPixels(const RECT& window) {
        const sim::Frame* last = Dev().Screens().Last();
        std::vector<COLORREF> out;
        // With no frame the result is empty; a caller must rule that out, as two empty results
        // would compare equal.
        if (last == nullptr) {
            return out;
        }
        for (int y = window.top; y < window.bottom; ++y) {
            for (int x = window.left; x < window.right; ++x) {
                out.push_back(PixelOf(*last, x, y));
            }
        }
        return out;
    }
    // Keeps 5, 6 and 5 bits of the channels and fills the low bits from the high ones. A red of
    // 200 gives 25, then 200 | 6 = 206; a green of 200 gives 50, then 200 | 3 = 203; 255 stays
    // 255.
    static constexpr COLORREF As565(COLORREF c) {
        auto r5 = GetRValue(c) >> 3, g6 = GetGValue(c) >> 2, b5 = GetBValue(c) >> 3;
        return RGB(static_cast<BYTE>((r5 << 3) | (r5 >> 2)), static_cast<BYTE>((g6 << 2) | (g6 >> 4)),
                   static_cast<BYTE>((b5 << 3) | (b5 >> 2)));
    }
};

// Steps of an undisturbed run that starts at `start`: step 0 after the first 100 ms timer, then one
// step every 100 ms, the closing step 100 ms after step 5.
std::vector<StepCall> PlainRun(uint64_t start, uint64_t cardWait = 0) {
    // The card is awaited inside step 1, so the wait shifts step 2 and all later steps but not
    // step 1 itself.
    return {{0, start + 100},
            {1, start + 200},
            {2, start + 300 + cardWait},
            {5, start + 400 + cardWait},
            {STEP_FINAL, start + 500 + cardWait}};
}

TEST_F(UpdaterDlgTest, AWholeRunFindsThePackageAndEndsWithTheUpdatesResult) {
    Make();
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    ProbeUpdaterDlg dlg;
    uint64_t start = Now();
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(dlg.updates, 1);
    EXPECT_EQ(dlg.steps, PlainRun(start));
    // The dialog ends in the same tick as its closing step.
    EXPECT_EQ(run.time, start + 500);
}

struct CardCase {
    const char* name;
    std::optional<uint64_t> cardIn; // ms after step 1 began; none: no card
    uint64_t waited;                // ms the card wait took
    intptr_t result;
};

void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.name;
}

class CardWaitTest : public UpdaterDlgTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardWaitTest, WaitsUpToTenSecondsForTheCard) {
    const CardCase& c = GetParam();
    Make();
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    // The card is taken out after the boot, so the dialog begins without one and only the planned
    // user action can bring it back.
    Session().Fs().SetMounted(u"\\Storage Card", false);
    uint64_t start = Now();
    // Card times are counted from here because the first look for the card happens as step 1
    // begins.
    const uint64_t step1 = start + 200;
    if (c.cardIn) {
        sim::UserAction in{sim::UserAction::Kind::CardIn};
        in.at = step1 + *c.cardIn;
        Dev().User().Add(in);
    }
    ProbeUpdaterDlg dlg;
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, c.result);
    ASSERT_GE(dlg.steps.size(), 2u);
    EXPECT_EQ(dlg.steps[1], (StepCall{1, step1}));
    if (c.result == StepPass) {
        EXPECT_EQ(dlg.steps, PlainRun(start, c.waited));
        EXPECT_EQ(dlg.packagePath, u"\\Storage Card\\private\\zuriviv\\QXTM5\\TM5_m.dat");
    } else {
        // No package: the closing step follows step 1, and no update ran.
        EXPECT_EQ(dlg.steps, (std::vector<StepCall>{
                                 {0, start + 100}, {1, step1}, {STEP_FINAL, step1 + c.waited + 100}}));
        // A search without a match ends step 1 with StepError, so step 5 is never reached.
        EXPECT_EQ(dlg.updates, 0);
    }
}

// Look n comes n - 1 seconds into the step. A card put in at 2001 ms misses the third look at 2000
// and is found by the fourth at 3000. One put in at 9500 ms misses the tenth look at 9000, but the
// search at 10000, after the last pause, still finds the package.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardWaitTest,
    ::testing::Values(CardCase{"CardInAtOnce", 0, 0, StepPass},
                      // The fourth look, 3 s into the step, finds the card.
                      CardCase{"CardAfterThreeSeconds", 3000, 3000, StepPass},
                      CardCase{"CardJustAfterTheThirdLook", 2001, 3000, StepPass},
                      CardCase{"CardAtTheTenthLook", 9000, 9000, StepPass},
                      // After ten failed looks and ten pauses the search runs all the same.
                      CardCase{"CardDuringTheLastPause", 9500, 10000, StepPass},
                      CardCase{"NoCard", std::nullopt, 10000, StepError}),
    [](const auto& info) { return std::string(info.param.name); });

struct PatternCase {
    const char* name;
    sim::DeviceOptions options;
    std::vector<std::string> files; // put on the device folder
    std::u16string packagePath;     // m_strPackagePath
    // StepPass when the search should find a file, StepError when it should not.
    intptr_t result;
    std::u16string found; // the package file DoUpdate gets
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class PatternTest : public UpdaterDlgTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, SearchesThePackagePathOrThePatternOfFolderAndPrefix) {
    const PatternCase& c = GetParam();
    Make(c.options);
    for (const std::string& f : c.files) {
        Put(f, Bytes(16, 1));
    }
    // Some cases put no file on the card; its folder must exist all the same for the card to count
    // as present.
    std::filesystem::create_directories(Host("card"));
    Boot();
    ProbeUpdaterDlg dlg;
    // An empty path selects the pattern built from folder and prefix; any other replaces that
    // pattern entirely.
    dlg.m_strPackagePath = c.packagePath;
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(dlg.updates, c.result == StepPass ? 1 : 0);
    EXPECT_EQ(dlg.packagePath, c.found);
}

// A package path on the card of exactly `chars` characters, two folders deep: run from a folder
// that deep, the path reaches the device's 260-character buffer.
std::u16string DeepPackagePath(size_t chars) {
    const std::u16string head = u"\\Storage Card\\" + std::u16string(100, u'd') + u"\\";
    const std::u16string file = u"\\m.dat";
    return head + std::u16string(chars - head.size() - file.size(), u'e') + file;
}

// The device folder's file of a path on the card.
std::string CardFile(std::u16string_view path) {
    std::string rel = "card";
    for (char16_t c : path.substr(std::u16string_view(u"\\Storage Card").size())) {
        rel += c == u'\\' ? '/' : static_cast<char>(c);
    }
    return rel;
}

// Both values differ from the defaults, so a pattern that took either from the wrong place would
// miss the file.
sim::DeviceOptions OtherFolder() {
    sim::DeviceOptions o;
    o.pkgFolder = "QXB";
    o.pkgPrefix = "B7_";
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternTest,
    ::testing::Values(
        PatternCase{"DefaultFolderAndPrefix",
                    {},
                    {kDefaultPackage},
                    u"",
                    StepPass,
                    u"\\Storage Card\\private\\zuriviv\\QXTM5\\TM5_m.dat"},
        PatternCase{"OtherFolderAndPrefix",
                    OtherFolder(),
                    {kDefaultPackage, "card/private/zuriviv/QXB/B7_m.dat"},
                    u"",
                    StepPass,
                    u"\\Storage Card\\private\\zuriviv\\QXB\\B7_m.dat"},
        PatternCase{
            "OnlyTheOtherPrefixsFolderIsSearched", OtherFolder(), {kDefaultPackage}, u"", StepError, u""},
        PatternCase{"NoPackage", {}, {}, u"", StepError, u""},
        PatternCase{"SetPathIsUsedAsIs",
                    {},
                    {kDefaultPackage, "card/elsewhere/firmware.bin"},
                    u"\\Storage Card\\elsewhere\\firmware.bin",
                    StepPass,
                    u"\\Storage Card\\elsewhere\\firmware.bin"},
        PatternCase{"SetPathOffTheCard", {}, {"root/pkg/m.dat"}, u"\\pkg\\m.dat", StepPass, u"\\pkg\\m.dat"},
        PatternCase{"SetPathMissingDoesNotFallBack",
                    {},
                    {kDefaultPackage},
                    u"\\Storage Card\\elsewhere\\firmware.bin",
                    StepError,
                    u""},
        // 259 characters and the terminating zero fill the buffer.
        PatternCase{"PathOf259CharactersIsSearched",
                    {},
                    {CardFile(DeepPackagePath(259))},
                    DeepPackagePath(259),
                    StepPass,
                    DeepPackagePath(259)},
        // One more would not fit: nothing is searched, neither the path nor what a buffer cut to
        // 259 characters would hold ("m.da").
        PatternCase{"PathOf260CharactersIsRefused",
                    {},
                    {CardFile(DeepPackagePath(260)), CardFile(DeepPackagePath(260).substr(0, 259))},
                    DeepPackagePath(260),
                    StepError,
                    u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BatteryCase {
    const char* name;
    const char* settings; // device.ini
    intptr_t result;
};

void PrintTo(const BatteryCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryTest : public UpdaterDlgTest, public ::testing::WithParamInterface<BatteryCase> {};

TEST_P(BatteryTest, OnBatteryAtTwentyFivePercentOrLessTheUpdateDoesNotStart) {
    const BatteryCase& c = GetParam();
    Make({}, c.settings);
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    ProbeUpdaterDlg dlg;
    uint64_t start = Now();
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, c.result);
    // The steps are the same whether or not the update is refused: the battery is tested inside
    // step 5, and StepFail leads to the closing step just as StepPass does.
    EXPECT_EQ(dlg.steps, PlainRun(start));
    EXPECT_EQ(dlg.updates, c.result == StepPass ? 1 : 0);
    // The refusal is shown with the X mark before the dialog ends.
    EXPECT_EQ(AnyFrameShowsXMark(dlg.client), c.result == StepFail);
}

// The limit itself is refused: 25 fails and 26 passes. Only line state 0 counts as battery power,
// so 5 percent passes on mains or with the unknown state 255. An unknown charge of 255 lies above
// the limit, and without a battery driver the low charge does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTest,
    ::testing::Values(BatteryCase{"Battery25", "ac_line = 0\nbattery_percent = 25\n", StepFail},
                      BatteryCase{"Battery0", "ac_line = 0\nbattery_percent = 0\n", StepFail},
                      BatteryCase{"Battery26", "ac_line = 0\nbattery_percent = 26\n", StepPass},
                      BatteryCase{"AcAt5", "ac_line = 1\nbattery_percent = 5\n", StepPass},
                      BatteryCase{"UnknownLineAt5", "ac_line = 255\nbattery_percent = 5\n", StepPass},
                      BatteryCase{"NoEstimate", "ac_line = 0\nbattery_percent = 255\n", StepPass},
                      BatteryCase{"NoBatteryDriver", "ac_line = 0\nbattery_percent = 5\nabsent = BAT1:\n",
                                  StepPass}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterDlgTest, TheBatteryIsAskedWhenStepFiveRuns) {
    // 80 percent at the start would pass, so a test of the battery made any earlier than step 5
    // would let the update run.
    Make({}, "ac_line = 0\nbattery_percent = 80\n");
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    ProbeUpdaterDlg dlg;
    // The battery drops to 20 % just before step 5: the update does not start.
    sim::UserAction drop{sim::UserAction::Kind::Device};
    // 350 ms falls between step 2 at 300 and step 5 at 400.
    drop.at = Now() + 350;
    drop.deviceAction = [this] { Hw().Battery().Set(AC_LINE_OFFLINE, BATTERY_FLAG_LOW, 20); };
    Dev().User().Add(drop);
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_EQ(run.result, StepFail);
    EXPECT_EQ(dlg.updates, 0);
}

TEST_F(UpdaterDlgTest, KeysChangeNothingUnderAutomaticAdvance) {
    Make();
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    ProbeUpdaterDlg dlg;
    // Even a key wait left armed by the creator is not ended by Enter: only the timers advance.
    dlg.m_dwState = STATE_AUTO_ADVANCE | STATE_KEY_CONFIRM | STATE_KEY_WAIT;
    uint64_t start = Now();
    // Each press comes 50 ms before a step is due, so a key that advanced the dialog would show up
    // as a step at the wrong time.
    for (uint64_t t : {start + 50, start + 150, start + 250, start + 350, start + 450}) {
        Dev().User().Add(sim::UserAction::Press(VK_RETURN, t));
    }
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(dlg.steps, PlainRun(start));
    EXPECT_EQ(dlg.updates, 1);
    // All presses were delivered, so the unchanged steps are not due to keys that never arrived.
    EXPECT_EQ(Dev().User().Remaining(), 0u);
}

struct ScreenCase {
    const char* name;
    const char* settings;
    bool markInView; // the X mark's centre lies inside the dialog's client area
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class HaltTest : public UpdaterDlgTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(HaltTest, AHaltedUpdateStaysOnItsXMark) {
    const ScreenCase& c = GetParam();
    Make({}, c.settings);
    Put(kDefaultPackage, Bytes(16, 1));
    Boot();
    ProbeUpdaterDlg dlg;
    // The halted state is what sets this run apart: the dialog keeps its window and waits.
    dlg.result = StepHalt;
    // Enter once the dialog waits: nothing ends it.
    Dev().User().Add(sim::UserAction::Press(VK_RETURN));
    uint64_t start = Now();
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.updates, 1);
    // STEP_FINAL is missing, because a halted dialog does not go on to its closing step.
    EXPECT_EQ(dlg.steps, (std::vector<StepCall>{
                             {0, start + 100}, {1, start + 200}, {2, start + 300}, {5, start + 400}}));
    // The Enter press was consumed and still did not end the dialog.
    EXPECT_EQ(Dev().User().Remaining(), 0u);
    const sim::Frame* last = Dev().Screens().Last();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(ShowsXMark(*last, dlg.client));
    if (c.markInView) {
        // The mark is placed for the whole screen: on 480 x 320 its centre is at (370, 215) of the
        // client area; on 800 x 480 it lies right of the updater's window.
        EXPECT_EQ(PixelOf(*last, dlg.client.left + 370, dlg.client.top + 215), RGB(0, 0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HaltTest,
                         ::testing::Values(ScreenCase{"Screen800x480", "", false},
                                           ScreenCase{"Screen480x320",
                                                      "screen_width = 480\nscreen_height = 320\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterDlgTest, TheRetryCaptionNamesTheAttemptAboutToStart) {
    // The caption drawn after ShowRetry(3) is the caption of a dialog titled with the retry text.
    auto halted = [this](CStringView title, int retry) {
        // Every run gets a fresh boot, so that the three windows and end times can be compared.
        Boot();
        ProbeUpdaterDlg dlg(title);
        // A halted dialog leaves its window on the screen, where its pixels can be read after the
        // run.
        dlg.result = StepHalt;
        // 3 makes DoUpdate call ShowRetry(3); the runs with 0 keep the caption they were created
        // with.
        dlg.retryAttempt = retry;
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_FALSE(run.ended);
        return std::pair(WindowPixels(dlg.window), run.time);
    };
    Make();
    Put(kDefaultPackage, Bytes(16, 1));
    auto [retried, retriedEnd] = halted(u"Update Test", 3);
    auto [expected, expectedEnd] = halted(u"Update Test (Retry=3)", 0);
    auto [plain, plainEnd] = halted(u"Update Test", 0);
    ASSERT_FALSE(retried.empty());
    EXPECT_TRUE(retried == expected) << "the caption is the title followed by \" (Retry=3)\"";
    // Proves that the pixel comparison can tell two captions apart at all.
    EXPECT_FALSE(retried == plain);
    // The retry display pauses 1 s before the caption changes.
    EXPECT_EQ(retriedEnd, expectedEnd + 1000);
}

} // namespace
