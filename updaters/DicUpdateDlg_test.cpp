#include "updaters/DicUpdateDlg.h"

#include "testing/PatchPackages.h"
#include "testing/UpdaterTest.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <tuple>

namespace fs = std::filesystem;
using pkgtest::Bytes;
using pkgtest::Delete;
using pkgtest::Filled;
using pkgtest::MakePatch;
using pkgtest::Patch;
using pkgtest::PatchFile;
using pkgtest::Write;

namespace {

constexpr char kPackage[] = "card/TM5_d.dat";
constexpr char16_t kPackagePath[] = u"\\Storage Card\\TM5_d.dat";
constexpr int64_t kModified = 1700000000; // what pkgtest::Write gives every file
// The maker's dictionary files (seed 1) and their sizes.
constexpr char kEiwa[] = "nand/DIC/EIWA.DIC";     // 6144 bytes
constexpr char kWaei[] = "nand/DIC/WAEI.DIC";     // 4608 bytes
constexpr char kKokugo[] = "nand/DIC/KOKUGO.DIC"; // 5300 bytes
constexpr char kVersion[] = "nand/version.txt";
constexpr char kBackup[] = "nand/version_.txt";

PatchFile NewVersion() {
    return qxpkg::VersionFileEntry("1.05000", "TM5_", "QXTM5", kModified);
}

// The owner's progress bar: every call, and what the test does when one comes.
class RecordingOwner : public IUpdateProgress {
public:
    struct Call {
        BOOL visible;
        int32_t value;
        BOOL absolute;
    };
    void ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) override {
        calls.push_back({bVisible, nValue, bAbsolute});
        if (onCall) {
            onCall();
        }
    }
    int32_t GetProgressSpan() const override { return 0; }
    std::vector<int32_t> Values() const {
        std::vector<int32_t> v;
        for (const Call& c : calls) {
            v.push_back(c.value);
        }
        return v;
    }

    std::vector<Call> calls;
    std::function<void()> onCall;
};

// What a folder of the device holds: every entry with its kind, bytes, write permission and time.
using Snapshot = std::map<std::string, std::tuple<bool, Bytes, bool, int64_t>>;

class DicUpdateDlgTest : public qxtest::UpdaterTest {
protected:
    // The maker's device at dictionary version 1.00000 with `package` on the card, booted.
    void Start(const Bytes& package, std::string_view settings = {}) {
        Make({}, settings);
        Put(kPackage, package);
        BootAsStepZero();
    }
    // A boot, then the installed versions as the update sequence's first step leaves them.
    void BootAsStepZero() {
        Boot();
        for (CString* s : {&g_devCtx.strDicName, &g_devCtx.strDicVersion, &g_devCtx.strPkgPrefix,
                           &g_devCtx.strPkgFolder}) {
            TrimRight(*s);
        }
    }
    static Bytes Package(const std::vector<Patch>& patches) {
        std::string error;
        std::optional<Bytes> d = qxpkg::BuildDicPackage(patches, &error);
        EXPECT_TRUE(d) << error;
        return d.value_or(Bytes{});
    }
    // Runs the updater as the main update sequence does: package path, automatic advance, owner.
    qxtest::UpdaterRun RunUpdate(CDicUpdateDlg& dlg) {
        dlg.m_strPackagePath = kPackagePath;
        dlg.m_dwState = STATE_AUTO_ADVANCE;
        dlg.m_pOwner = &owner;
        return Run(dlg);
    }
    qxtest::UpdaterRun RunUpdate() {
        CDicUpdateDlg dlg(kDicUpdateTitle, nullptr);
        qxtest::UpdaterRun run = RunUpdate(dlg);
        workTotal = dlg.m_nWorkTotal;
        return run;
    }

    Snapshot Take(const std::string& folder) const {
        Snapshot s;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(Host(folder))) {
            struct stat st {};
            stat(e.path().c_str(), &st);
            bool dir = e.is_directory();
            s[fs::relative(e.path(), Host(folder)).string()] = {
                dir, dir ? Bytes{} : Get(e.path().lexically_relative(Dir()).string()),
                (st.st_mode & S_IWUSR) != 0, st.st_mtime};
        }
        return s;
    }
    bool Exists(const std::string& rel) const { return fs::exists(Host(rel)); }
    bool Writable(const std::string& rel) const {
        struct stat st {};
        return stat(Host(rel).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
    }
    int64_t WriteTime(const std::string& rel) const {
        struct stat st {};
        return stat(Host(rel).c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    void MakeReadOnly(const std::string& rel) const {
        fs::permissions(Host(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    RecordingOwner owner;
    uint64_t workTotal = 0;
};

TEST(DicSeriesName, TakesTheNameBeforeTheWordSeries) {
    struct Row {
        const char16_t* name;
        const char16_t* series;
    } rows[] = {
        {u"QX-TM5", u"QX-TM5"},
        {u"ABC series", u"ABC"},
        {u"ABC  \tseries", u"ABC"},
        {u"series ABC", u"series ABC"},
        {u"ABC Series", u"ABC Series"},
        {u"ABseriesseries", u"AB"},
        {u"", u""},
    };
    for (const Row& r : rows) {
        g_devCtx.strDicName = r.name;
        EXPECT_EQ(CDicUpdateDlg::GetSeriesName(), r.series)
            << "name '" << platform::WideToUtf8(r.name) << "'";
    }
    g_devCtx = DeviceContext{};
}

// Every package that the updater must not start on: nothing in the dictionary store or elsewhere
// changes, and no backup of the version record is made.
TEST_F(DicUpdateDlgTest, RefusedPackagesChangeNothing) {
    auto withPath = [](std::vector<PatchFile> files) {
        return pkgtest::BuildPatchList({MakePatch("1.05000", "1.00000", std::move(files))});
    };
    Bytes damaged =
        Package({MakePatch("1.05000", "1.00000", {Write(u"\\Nand\\DIC\\EIWA.DIC", Filled(100, 1))})});
    damaged[100] ^= 1;
    PatchFile first = Write(u"\\Nand\\DIC\\EIWA.DIC", Filled(100, 2));
    // A sound package whose record for a new file has a flag set (the record sealed again, the
    // data and their sums as built).
    Bytes flagged = Package({MakePatch(
        "1.05000", "1.00000", {first, Write(u"\\Nand\\DIC\\NEW.DIC", Filled(10, 3)), NewVersion()})});
    const qxpkg::RecordWalk walk = qxpkg::WalkRecords(flagged);
    for (const qxpkg::RecordView& r : walk.records) {
        if (qxpkg::RecordPath(r.record) == u"\\Nand\\DIC\\NEW.DIC") {
            pkgtest::SetRecordField(flagged, r.offset, qxpkg::kFileFlags, 1);
        }
    }
    struct Row {
        const char* what;
        Bytes package;
        intptr_t result;
        std::string settings = {};
        bool onCard = true;
    } rows[] = {
        {"the installed version", Package({MakePatch("1.00000", "0.90000", {first, NewVersion()})}),
         StepDone},
        {"an older version", Package({MakePatch("0.90000", "0.50000", {first})}), StepFail},
        {"another series", Package({MakePatch("1.05000", "1.00000", {first}, "QX-TM6")}), StepFail},
        {"a damaged record", damaged, StepFail},
        {"no \\Nand", Package({MakePatch("1.05000", "1.00000", {first, NewVersion()})}), StepFail,
         "absent = DSK6:\n"},
        {"a file outside \\Nand",
         withPath({first, Write(u"\\Windows\\MCUFLASH.BIN", Filled(10, 3)), NewVersion()}), StepFail},
        {"a delete outside \\Nand", withPath({first, Delete(u"\\Windows\\MCUFLASH.BIN"), NewVersion()}),
         StepFail},
        {"a path into \\Nand2", withPath({first, Write(u"\\Nand2\\SYSTEM.BOX", Filled(10, 3))}), StepFail},
        {"a .. component", withPath({first, Write(u"\\Nand\\..\\Windows\\X.DLL", Filled(10, 3))}), StepFail},
        {"a . component", withPath({first, Write(u"\\Nand\\.\\X.DIC", Filled(10, 3))}), StepFail},
        {"an empty component", withPath({first, Write(u"\\Nand\\DIC\\\\X.DIC", Filled(10, 3))}), StepFail},
        {"the store itself", withPath({first, Delete(u"\\Nand\\")}), StepFail},
        {"a written file with flags", flagged, StepFail},
        // The card changed after the package was found: the update does not start at all.
        {"no package", {}, StepError, "", false},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        fs::remove_all(Dir());
        Start(r.package, r.settings);
        if (!r.onCard) {
            fs::remove(Host(kPackage));
        }
        Snapshot before[] = {Take("nand"), Take("nand2"), Take("windows")};
        qxtest::UpdaterRun run = RunUpdate();
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, r.result);
        EXPECT_EQ(Take("nand"), before[0]);
        EXPECT_EQ(Take("nand2"), before[1]);
        EXPECT_EQ(Take("windows"), before[2]);
        EXPECT_FALSE(Exists(kBackup));
        EXPECT_TRUE(owner.calls.empty());
    }
}

TEST_F(DicUpdateDlgTest, StepOneGoesStraightToStepFive) {
    class StepsDlg : public CDicUpdateDlg {
    public:
        StepsDlg() : CDicUpdateDlg(kDicUpdateTitle, nullptr) {}
        int32_t DoStep(int32_t step, LPARAM lParam) override {
            steps.emplace_back(step, platform::Session::Current().GetClock().Now());
            return CDicUpdateDlg::DoStep(step, lParam);
        }
        std::vector<std::pair<int32_t, uint64_t>> steps;
    };
    Start(Package({MakePatch("1.00000", "0.90000", {NewVersion()})}));
    StepsDlg dlg;
    qxtest::UpdaterRun run = RunUpdate(dlg);
    EXPECT_EQ(run.result, StepDone);
    ASSERT_EQ(dlg.steps.size(), 4u);
    EXPECT_EQ(dlg.steps[0].first, 0);
    EXPECT_EQ(dlg.steps[1].first, 1);
    EXPECT_EQ(dlg.steps[2].first, 5);
    EXPECT_EQ(dlg.steps[3].first, STEP_FINAL);
    EXPECT_EQ(dlg.steps[2].second, dlg.steps[1].second); // no 100 ms wait between them
}

TEST_F(DicUpdateDlgTest, UpdatesTheFilesAndTheVersionRecord) {
    Bytes nested = Filled(3000, 4);
    Bytes waei = Filled(4608, 5);
    Start(
        Package({MakePatch("1.05000", "1.00000",
                           {Write(u"\\Nand\\NEW\\SUB\\F.DAT", nested), Write(u"\\Nand\\DIC\\WAEI.DIC", waei),
                            Delete(u"\\Nand\\MENU\\MENU.DAT"), NewVersion()})}));
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get("nand/NEW/SUB/F.DAT"), nested);
    EXPECT_EQ(Get(kWaei), waei);
    EXPECT_FALSE(Exists("nand/MENU/MENU.DAT"));
    EXPECT_EQ(Get(kVersion), NewVersion().data);
    EXPECT_EQ(WriteTime("nand/NEW/SUB/F.DAT"), kModified);
    EXPECT_EQ(WriteTime(kVersion), kModified);
    EXPECT_FALSE(Exists(kBackup));
    // The store came back without its read-only filter.
    ASSERT_FALSE(Hw().DicStore().Activations().empty());
    EXPECT_FALSE(Hw().DicStore().Activations().back().filterPresent);

    BootAsStepZero();
    EXPECT_EQ(g_devCtx.strDicVersion, u"1.05000");
}

TEST_F(DicUpdateDlgTest, AShrinkingFileEndsAtItsNewLength) {
    Bytes shorter = Filled(1000, 6);
    Start(
        Package({MakePatch("1.05000", "1.00000", {Write(u"\\Nand\\DIC\\EIWA.DIC", shorter), NewVersion()})}));
    ASSERT_EQ(Get(kEiwa).size(), 6144u);
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get(kEiwa), shorter);
    EXPECT_FALSE(Exists(kBackup));
}

// The package is read through a buffer of 256 KB and the files written in pieces of 128 KB: data
// that run over the end of the buffer's block (the second file, from 203264 to 303264) or over
// several blocks (the third) are written whole and in order.
TEST_F(DicUpdateDlgTest, DataAcrossThePackageBuffersBlocksAreWrittenWhole) {
    Bytes first = Filled(200000, 21);
    Bytes second = Filled(100000, 22);
    Bytes third = Filled(600000, 23);
    Bytes fourth = Filled(700, 24);
    Start(Package(
        {MakePatch("1.05000", "1.00000",
                   {Write(u"\\Nand\\ONE.DAT", first), Write(u"\\Nand\\TWO.DAT", second),
                    Write(u"\\Nand\\THREE.DAT", third), Write(u"\\Nand\\FOUR.DAT", fourth), NewVersion()})}));
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get("nand/ONE.DAT"), first);
    EXPECT_EQ(Get("nand/TWO.DAT"), second);
    EXPECT_EQ(Get("nand/THREE.DAT"), third);
    EXPECT_EQ(Get("nand/FOUR.DAT"), fourth);
}

TEST_F(DicUpdateDlgTest, ReadOnlyFilesAreUpdatedAndKeepTheirAttribute) {
    Bytes eiwa = Filled(2000, 7);
    Start(Package({MakePatch(
        "1.05000", "1.00000",
        {Write(u"\\Nand\\DIC\\EIWA.DIC", eiwa), Delete(u"\\Nand\\DIC\\KOKUGO.DIC"), NewVersion()})}));
    for (const char* f : {kEiwa, kKokugo, kVersion}) {
        MakeReadOnly(f);
    }
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get(kEiwa), eiwa);
    EXPECT_FALSE(Writable(kEiwa));
    EXPECT_EQ(WriteTime(kEiwa), kModified);
    EXPECT_FALSE(Exists(kKokugo));
    EXPECT_EQ(Get(kVersion), NewVersion().data);
    EXPECT_FALSE(Writable(kVersion));
    // The backup of a read-only record is read-only too; it still goes once everything verified.
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_TRUE(Writable(kWaei));
}

// A read-only target loses its attribute only while it is written: whatever stops the write, the
// phase ends with 2 and the file is read-only again.
TEST_F(DicUpdateDlgTest, AFailedWriteGivesAReadOnlyTargetItsAttributeBack) {
    using platform::FileCall;
    auto failing = [this](FileCall call, const char* file, unsigned after = 0) {
        return [=, this] { Session().Fs().AddFault({call, Host(file), after}); };
    };
    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage; // of the package
        std::function<void()> fault;        // once the device is up
    } rows[] = {
        {"the write fails", {}, failing(FileCall::Write, kEiwa)},
        {"the file cannot be cut to its length", {}, failing(FileCall::Seek, kEiwa)},
        // Held without sharing until the device ends.
        {"the file is open elsewhere",
         {},
         [] {
             ASSERT_NE(
                 CreateFileW(u"\\Nand\\DIC\\EIWA.DIC", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                 INVALID_HANDLE_VALUE);
         }},
        // The data follow the header and the file's record, the two reads of the package's load.
        {"the data's sum differs", [](Bytes& p) { p[2048 + 10] ^= 0x01; }, {}},
        {"the package's data cannot be read", {}, failing(FileCall::Read, kPackage, 2)},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        fs::remove_all(Dir());
        Bytes package =
            Package({MakePatch("1.05000", "1.00000", {Write(u"\\Nand\\DIC\\EIWA.DIC", Filled(2000, 7))})});
        if (r.damage) {
            r.damage(package);
        }
        Start(package);
        MakeReadOnly(kEiwa);
        if (r.fault) {
            r.fault();
        }
        CDicUpdateDlg dlg(kDicUpdateTitle, nullptr);
        qxtest::UpdaterRun run = RunUpdate(dlg);
        EXPECT_FALSE(run.ended);
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_FALSE(Writable(kEiwa));
    }
}

TEST_F(DicUpdateDlgTest, EntriesForOnePathApplyInOrderAndTheLastOneIsVerified) {
    struct Row {
        const char* what;
        std::vector<PatchFile> files;
        bool present;
    } rows[] = {
        {"write, then delete",
         {Write(u"\\Nand\\TMP\\T.DAT", Filled(500, 8)), Delete(u"\\Nand\\TMP\\T.DAT")},
         false},
        {"delete, then write",
         {Delete(u"\\Nand\\TMP\\T.DAT"), Write(u"\\Nand\\TMP\\T.DAT", Filled(500, 8))},
         true},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        fs::remove_all(Dir());
        r.files.push_back(NewVersion());
        Start(Package({MakePatch("1.05000", "1.00000", r.files)}));
        qxtest::UpdaterRun run = RunUpdate();
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepPass);
        // The write made the folder, whatever came after it.
        EXPECT_TRUE(fs::is_directory(Host("nand/TMP")));
        EXPECT_EQ(Exists("nand/TMP/T.DAT"), r.present);
        if (r.present) {
            EXPECT_EQ(Get("nand/TMP/T.DAT"), Filled(500, 8));
        }
        EXPECT_FALSE(Exists(kBackup));
    }
}

// The backup is copied under a name of its own and renamed: what a power cut left of such a copy
// is never read as the backup, and the next run copies the record over it, also when the copy is
// read-only, as a copy of a read-only record is.
TEST_F(DicUpdateDlgTest, ACopyOfTheRecordCutShortIsNeverTheBackup) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only copy" : "writable copy");
        TearDown();
        fs::remove_all(Dir());
        Start(Package({MakePatch("1.05000", "1.00000", {NewVersion()})}));
        Put("nand/version_.tmp", Bytes(20, 0x31));
        if (readOnly) {
            MakeReadOnly("nand/version_.tmp");
        }
        BootAsStepZero();
        EXPECT_EQ(g_devCtx.strDicVersion, u"1.00000") << "the installed record, not the short copy";
        owner.onCall = [this] { EXPECT_TRUE(Exists(kBackup)) << "the backup while the files are written"; };
        qxtest::UpdaterRun run = RunUpdate();
        owner.onCall = nullptr;
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepPass);
        EXPECT_FALSE(owner.calls.empty());
        EXPECT_EQ(Get(kVersion), NewVersion().data);
        EXPECT_FALSE(Exists(kBackup));
        EXPECT_FALSE(Exists("nand/version_.tmp"));
    }
}

// The version record comes first in the package; a failure on a later file leaves the old record,
// and its backup makes the next run report the old version and repeat the whole update.
TEST_F(DicUpdateDlgTest, AFailedRunKeepsTheOldVersionAndTheNextRunRepeatsTheUpdate) {
    Bytes a = Filled(700, 9);
    Bytes b = Filled(800, 10);
    Start(Package(
        {MakePatch("1.05000", "1.00000",
                   {NewVersion(), Write(u"\\Nand\\DIC\\A.DIC", a), Write(u"\\Nand\\DIC\\B.DIC", b)})}));
    Bytes oldRecord = Get(kVersion);
    fs::create_directories(Host("nand/DIC/B.DIC")); // B.DIC cannot be opened as a file
    {
        CDicUpdateDlg dlg(kDicUpdateTitle, nullptr);
        qxtest::UpdaterRun run = RunUpdate(dlg);
        EXPECT_FALSE(run.ended); // left on its X mark
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_EQ(dlg.m_nMark, 2);
    }
    EXPECT_EQ(Get(kVersion), oldRecord);
    EXPECT_EQ(Get(kBackup), oldRecord);
    EXPECT_EQ(Get("nand/DIC/A.DIC"), a);

    fs::remove(Host("nand/DIC/B.DIC"));
    BootAsStepZero();
    EXPECT_EQ(g_devCtx.strDicVersion, u"1.00000*");
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get("nand/DIC/A.DIC"), a);
    EXPECT_EQ(Get("nand/DIC/B.DIC"), b);
    EXPECT_EQ(Get(kVersion), NewVersion().data);
    EXPECT_FALSE(Exists(kBackup));
    BootAsStepZero();
    EXPECT_EQ(g_devCtx.strDicVersion, u"1.05000");
}

// The power went after the new version record was written: the backup still names the old version.
TEST_F(DicUpdateDlgTest, AnUpdateCutAfterTheVersionRecordIsRepeated) {
    Bytes eiwa = Filled(6000, 11);
    Start(Package({MakePatch("1.05000", "1.00000", {Write(u"\\Nand\\DIC\\EIWA.DIC", eiwa), NewVersion()})}));
    Bytes oldRecord = Get(kVersion);
    Put(kBackup, oldRecord);
    Put(kVersion, NewVersion().data);
    Bytes half = Get(kEiwa);
    std::copy_n(eiwa.begin(), 3000, half.begin());
    Put(kEiwa, half);
    BootAsStepZero();
    EXPECT_EQ(g_devCtx.strDicVersion, u"1.00000*");

    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(Get(kEiwa), eiwa);
    EXPECT_EQ(Get(kVersion), NewVersion().data);
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_FALSE(Exists("nand/version_.tmp")) << "the backup there was kept, no copy made";
}

// Something changes a file behind the updater's back after it was written (the owner's bar moves
// right after each write), or its read fails: the verification finds it, and the backup stays.
TEST_F(DicUpdateDlgTest, TheVerificationFindsWhatIsWrongAfterTheWrites) {
    auto edited = [](std::function<void(Bytes&)> change) {
        return [change](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            Bytes b(std::istreambuf_iterator<char>(in), {});
            in.close();
            change(b);
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        };
    };
    // B.DAT: 200000 bytes, zeros after the first 128 KB, which the verification reads first.
    Bytes data = Filled(200000, 16);
    std::fill(data.begin() + kDicUpdateChunk, data.end(), uint8_t{0});
    struct Row {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> change;
    } rows[] = {
        {"zeros after the data (the same sum)", "nand/B.DAT",
         edited([](Bytes& b) { b.resize(b.size() + 10, 0); })},
        {"one byte changed", "nand/B.DAT", edited([](Bytes& b) { b[5] ^= 0x40; })},
        {"the deleted file back", "nand/MENU/MENU.DAT", edited([](Bytes& b) { b = Bytes(3, 1); })},
        // What was read sums right; the rest did not come.
        {"the second read fails", "nand/B.DAT",
         [this](const fs::path& file) {
             Session().Fs().AddFault({platform::FileCall::Read, file, 1});
         }},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        fs::remove_all(Dir());
        owner.calls.clear();
        Start(Package({MakePatch("1.05000", "1.00000",
                                 {Delete(u"\\Nand\\MENU\\MENU.DAT"), Write(u"\\Nand\\B.DAT", data)})}));
        owner.onCall = [&] {
            if (owner.calls.size() == 1) {
                r.change(Host(r.file));
            }
        };
        {
            CDicUpdateDlg dlg(kDicUpdateTitle, nullptr);
            qxtest::UpdaterRun run = RunUpdate(dlg);
            EXPECT_FALSE(run.ended);
            EXPECT_EQ(dlg.m_nResult, StepHalt);
        }
        EXPECT_EQ(owner.calls.size(), 1u); // nothing verified
        EXPECT_TRUE(Exists(kBackup));
        owner.onCall = nullptr;
    }
}

TEST_F(DicUpdateDlgTest, OnlyDeleteEntriesLeaveTheBarAlone) {
    Start(Package(
        {MakePatch("1.05000", "1.00000", {Delete(u"\\Nand\\MENU\\MENU.DAT"), Delete(u"\\Nand\\NONE.DAT")})}));
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(workTotal, 1u);
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_FALSE(Exists("nand/MENU/MENU.DAT"));
    EXPECT_FALSE(Exists(kBackup));
}

TEST_F(DicUpdateDlgTest, ANewerPackageWithoutAPatchForTheInstalledVersionChangesNoFile) {
    Start(Package({MakePatch("1.20000", "1.10000", {Write(u"\\Nand\\DIC\\EIWA.DIC", Filled(10, 12))})}));
    Snapshot before = Take("nand");
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(workTotal, 1u);
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(Take("nand"), before);
    EXPECT_FALSE(Exists(kBackup));
}

// 40 points of the bar, in proportion to the installed sizes: up to 20 while writing, the rest
// while verifying; a value goes to the owner only when it changed.
TEST_F(DicUpdateDlgTest, ProgressSentToTheOwner) {
    struct Row {
        const char* what;
        std::vector<PatchFile> files;
        std::vector<int32_t> values;
    } rows[] = {
        {"30 and 10 bytes",
         {Write(u"\\Nand\\A.DAT", Filled(30, 1)), Write(u"\\Nand\\B.DAT", Filled(10, 2))},
         {15, 20, 35, 40}},
        {"1000, 1 and 1 bytes",
         {Write(u"\\Nand\\A.DAT", Filled(1000, 1)), Write(u"\\Nand\\B.DAT", Filled(1, 2)),
          Write(u"\\Nand\\C.DAT", Filled(1, 3))},
         {19, 20, 39, 40}},
        {"1 and 1000 bytes: nothing for the first, each phase sends its own first value",
         {Write(u"\\Nand\\A.DAT", Filled(1, 1)), Write(u"\\Nand\\B.DAT", Filled(1000, 2))},
         {20, 20, 40}},
        {"a file written and deleted",
         {Write(u"\\Nand\\A.DAT", Filled(30, 1)), Write(u"\\Nand\\B.DAT", Filled(10, 2)),
          Delete(u"\\Nand\\A.DAT")},
         {15, 20, 25}},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        fs::remove_all(Dir());
        owner.calls.clear();
        Start(Package({MakePatch("1.05000", "1.00000", r.files)}));
        qxtest::UpdaterRun run = RunUpdate();
        EXPECT_EQ(run.result, StepPass);
        EXPECT_EQ(owner.Values(), r.values);
        for (const RecordingOwner::Call& c : owner.calls) {
            EXPECT_TRUE(c.visible);
            EXPECT_FALSE(c.absolute);
        }
    }
}

// File sizes whose 32-bit total wraps: the bar still gets no more than the update's 40 points.
TEST_F(DicUpdateDlgTest, ProgressStaysInItsShareWhenTheSizesWrap) {
    Bytes package = pkgtest::BuildPatchList(
        {MakePatch("1.05000", "1.00000",
                   {Write(u"\\Nand\\A.DAT", Filled(16, 1)), Write(u"\\Nand\\B.DAT", Filled(32, 2))})});
    pkgtest::SetRecordField(package, qxpkg::kRecordSize, qxpkg::kFileSize, 0xFFFFFFF0u);
    Start(package);
    qxtest::UpdaterRun run = RunUpdate();
    EXPECT_FALSE(run.ended); // A.DAT does not have the size its record states
    ASSERT_FALSE(owner.calls.empty());
    for (int32_t v : owner.Values()) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 40);
    }
}

// The card's package is cut while the update runs: the third file's data end early, and the phase
// stops at once instead of waiting for data that never come.
TEST_F(DicUpdateDlgTest, APackageCutShortStopsTheUpdate) {
    // Laid out so that the reads of the first two files stay inside the package's first 256 KB
    // (data at 2048 and 130048, read in pieces of 128 KB), and the third file's data start at
    // 256 KB: they are read from the card only after the first two files were written.
    Bytes first = Filled(126976, 13);
    Bytes second = Filled(131072, 14);
    Start(Package({MakePatch("1.05000", "1.00000",
                             {Write(u"\\Nand\\ONE.DAT", first), Write(u"\\Nand\\TWO.DAT", second),
                              Write(u"\\Nand\\THREE.DAT", Filled(5000, 15)), NewVersion()})}));
    Bytes oldRecord = Get(kVersion);
    owner.onCall = [&] {
        if (owner.calls.size() == 2) {
            fs::resize_file(Host(kPackage), 262144 + 100);
        }
    };
    {
        CDicUpdateDlg dlg(kDicUpdateTitle, nullptr);
        qxtest::UpdaterRun run = RunUpdate(dlg);
        EXPECT_FALSE(run.ended);
        EXPECT_EQ(dlg.m_nResult, StepHalt);
    }
    EXPECT_EQ(Get("nand/ONE.DAT"), first);
    EXPECT_EQ(Get("nand/TWO.DAT"), second);
    EXPECT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(Get(kVersion), oldRecord);
    EXPECT_EQ(Get(kBackup), oldRecord);
}

} // namespace
