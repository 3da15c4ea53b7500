#include "packages/UpdateDecision.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "testing/PatchPackages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>

using namespace pkgtest;

namespace {

TEST(VersionNumber, LeadingDecimalNumber) {
    struct Case {
        std::u16string text;
        double value;
    } cases[] = {{u"0.0", 0},        {u"-.-", 0},      {u"1.10", 1.1},     {u"1.1000", 1.1},
                 {u"1.05000", 1.05}, {u"1.230", 1.23}, {u"1.23", 1.23},    {u" 2.5", 2.5},
                 {u"1.2x", 1.2},     {u"", 0},         {u"1.1005", 1.1005}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VersionNumber(c.text), c.value) << platform::WideToUtf8(c.text);
    }
    EXPECT_GT(VersionNumber(u"1.9"), VersionNumber(u"1.10"));
}

// The host process's locale, switched for one test to one that writes numbers with a decimal comma.
class CommaLocale {
public:
    CommaLocale() {
        // With a null name setlocale only reports the current setting. The text is copied at once,
        // since later setlocale calls may overwrite the returned buffer.
        const char* was = std::setlocale(LC_NUMERIC, nullptr);
        m_previous = was != nullptr ? was : "C";
        for (const char* name :
             {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
            // An installed locale need not use a comma, so the decimal point is read back after
            // the switch.
            if (std::setlocale(LC_NUMERIC, name) != nullptr &&
                std::localeconv()->decimal_point == std::string(",")) {
                m_name = name;
                return;
            }
        }
        // A locale that was accepted but has no comma may still be in force here. m_name stays
        // empty, which makes the test skip.
        std::setlocale(LC_NUMERIC, m_previous.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, m_previous.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    const std::string& Name() const { return m_name; }

private:
    std::string m_previous;
    std::string m_name;
};

TEST(VersionNumber, DotWhateverTheHostLocale) {
    CommaLocale locale;
    if (locale.Name().empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed (see locale -a)";
    }
    // Proves that the switch took effect: with a decimal comma atof reads 1.5 as 1. Without this
    // the cases below could pass under a dot locale and show nothing.
    ASSERT_DOUBLE_EQ(std::atof("1.5"), 1.0) << "under " << locale.Name() << " atof stops at the dot";
    struct Case {
        std::u16string text;
        double value;
    } cases[] = {{u"1.10", 1.1}, {u"1.05000", 1.05}, {u" 2.5", 2.5},
                 {u"1.2x", 1.2}, {u"1,5", 1.0},      {u"-.-", 0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VersionNumber(c.text), c.value) << platform::WideToUtf8(c.text);
    }
    EXPECT_GT(VersionNumber(u"1.9"), VersionNumber(u"1.10"));
}

// The versions of one case: installed texts in the device context and the package files' bytes.
struct Versions {
    // The defaults are equal as numbers on both sides: bytes 0x10 0x00 read as 1.000 and the
    // characters 100 as 1.00. A case that changes nothing must therefore yield no update.
    std::u16string mcu = u"1.00";
    std::array<uint8_t, 2> pkgMcu = {0x10, 0x00};
    std::u16string diag = u"1.00000";
    std::string pkgDiag = "100";
    std::u16string os = u"1.00000";
    std::string pkgOs = "100";
    std::u16string dic = u"1.00000";
    std::vector<Patch> dicPatches = {MakePatch("1.000", "0.000", {Write(u"\\Nand\\a", {1, 2, 3})})};
};

// `change` edits the versions before the files are written, `arrange` the written files. `update`
// and `found` follow the PKG_ index order: MCU, DIAG, OS, dictionary.
struct DecisionCase {
    const char* name;
    std::function<void(Versions&)> change;
    int32_t result;
    std::array<BOOL, 4> update;
    std::function<void(DeviceFolderTest&)> arrange = {}; // further changes to the device folder
    std::array<BOOL, 4> found = {TRUE, TRUE, TRUE, TRUE};
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class Decision : public DeviceFolderTest, public ::testing::WithParamInterface<DecisionCase> {
protected:
    void TearDown() override {
        packages.m_patchList.Close();
        DeviceFolderTest::TearDown();
    }
    // Package files that hold their version fields and nothing else (the decision reads no sums).
    void PutPackages(const Versions& v) {
        Bytes m(16384, 0);
        m[0x37F0] = v.pkgMcu[0];
        m[0x37F1] = v.pkgMcu[1];
        Bytes b(0x1100, 0);
        // The field starts at 0x1010, but its first byte is not part of the version text, so the
        // digits go one byte further; the OS field below is laid out alike. With "19" the last
        // byte stays 0 and the version reads as 1.9.
        std::copy(v.pkgDiag.begin(), v.pkgDiag.end(), b.begin() + 0x1011);
        Bytes o(0x7D000, 0);
        std::copy(v.pkgOs.begin(), v.pkgOs.end(), o.begin() + 0x7CFF5);
        Put("card/m.dat", m);
        Put("card/b.dat", b);
        Put("card/o.dat", o);
        Put("card/d.dat", BuildPatchList(v.dicPatches));
        g_devCtx.strMcuVersion = v.mcu;
        g_devCtx.strDiagVersion = v.diag;
        g_devCtx.strOsVersion = v.os;
        g_devCtx.strDicVersion = v.dic;
        packages.m_astrPkgPath = {u"\\Storage Card\\m.dat", u"\\Storage Card\\b.dat",
                                  u"\\Storage Card\\o.dat", u"\\Storage Card\\d.dat"};
    }

    CUpdatePackages packages;
};

TEST_P(Decision, ComparesInstalledAndPackagedVersions) {
    const DecisionCase& c = GetParam();
    Versions v;
    c.change(v);
    PutPackages(v);
    // Must follow PutPackages, which would otherwise write over the damage.
    if (c.arrange) {
        c.arrange(*this);
    }
    // DecideUpdates takes these flags as they stand and does not look for the files itself, so a
    // case can report a package missing while its file is present.
    packages.m_abPkgFound = c.found;
    EXPECT_EQ(packages.DecideUpdates(), c.result);
    EXPECT_EQ(packages.m_abUpdate, c.update);
}

auto NoChange = [](Versions&) {};
constexpr std::array<BOOL, 4> kNone = {FALSE, FALSE, FALSE, FALSE};

INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(
        DecisionCase{"AllEqual", NoChange, 0, kNone},
        DecisionCase{"McuThreeNibblesEqualsFour",
                     [](Versions& v) {
                         v.mcu = u"1.23";
                         v.pkgMcu = {0x12, 0x30};
                     },
                     0, kNone},
        DecisionCase{"McuNewer",
                     [](Versions& v) {
                         v.mcu = u"1.23";
                         v.pkgMcu = {0x12, 0x31};
                     },
                     1,
                     {TRUE, FALSE, FALSE, FALSE}},
        DecisionCase{"McuInstalledNewer",
                     [](Versions& v) {
                         v.mcu = u"1.234";
                         v.pkgMcu = {0x12, 0x30};
                     },
                     0, kNone},
        DecisionCase{"McuNibbleTenIsATwoDigitFraction",
                     [](Versions& v) {
                         v.mcu = u"1.2";
                         v.pkgMcu = {0x1A, 0x05};
                     },
                     0, kNone},
        DecisionCase{"DiagTwoFractionDigitsEqual",
                     [](Versions& v) {
                         v.diag = u"1.05000";
                         v.pkgDiag = "105";
                     },
                     0, kNone},
        DecisionCase{"DiagInstalledJustOlder",
                     [](Versions& v) {
                         v.diag = u"1.04999";
                         v.pkgDiag = "105";
                     },
                     1,
                     {FALSE, TRUE, FALSE, FALSE}},
        DecisionCase{"DiagInstalledJustNewer",
                     [](Versions& v) {
                         v.diag = u"1.05001";
                         v.pkgDiag = "105";
                     },
                     0, kNone},
        DecisionCase{"OsNineAboveTen",
                     [](Versions& v) {
                         v.os = u"1.10000";
                         v.pkgOs = "19";
                     },
                     1,
                     {FALSE, FALSE, TRUE, FALSE}},
        DecisionCase{"EachPackageAgainstItsOwnComponent",
                     [](Versions& v) {
                         v.mcu = u"3.00";
                         v.pkgMcu = {0x30, 0x00};
                         v.diag = u"2.00000";
                         v.pkgDiag = "200";
                         v.pkgOs = "150";
                     },
                     1,
                     {FALSE, FALSE, TRUE, FALSE}},
        DecisionCase{"InstalledUnreadable",
                     [](Versions& v) {
                         v.mcu = u"0.0";
                         v.diag = u"0.0";
                         v.os = u"0.0";
                     },
                     1,
                     {TRUE, TRUE, TRUE, FALSE}},
        DecisionCase{"PackageVersionsUnreadable", NoChange, 0, kNone,
                     [](DeviceFolderTest& t) {
                         std::filesystem::resize_file(t.Host("card/m.dat"), 0x37F1);
                         std::filesystem::resize_file(t.Host("card/o.dat"), 0x100);
                     }},
        DecisionCase{"DictionaryNewer",
                     [](Versions& v) {
                         v.dicPatches.push_back(MakePatch("1.100", "1.000", {Write(u"\\Nand\\b", {4})}));
                     },
                     1,
                     {FALSE, FALSE, FALSE, TRUE}},
        DecisionCase{"PendingUpdateForcesTheDictionary",
                     NoChange,
                     1,
                     {FALSE, FALSE, FALSE, TRUE},
                     [](DeviceFolderTest& t) { t.Put("nand/version_.txt", Bytes(64, ' ')); }},
        DecisionCase{"DamagedDictionaryPackage",
                     [](Versions& v) {
                         v.dicPatches.push_back(MakePatch("1.100", "1.000", {Write(u"\\Nand\\b", {4})}));
                     },
                     0, kNone,
                     [](DeviceFolderTest& t) {
                         Bytes d = t.Get("card/d.dat");
                         d[100] ^= 1;
                         t.Put("card/d.dat", d);
                         t.Put("nand/version_.txt", Bytes(64, ' '));
                     }},
        DecisionCase{"ThreePackagesFound",
                     [](Versions& v) { v.mcu = u"0.0"; },
                     -1,
                     kNone,
                     {},
                     {TRUE, TRUE, TRUE, FALSE}},
        DecisionCase{"McuPackageMissing",
                     [](Versions& v) {
                         v.dicPatches.push_back(MakePatch("1.100", "1.000", {Write(u"\\Nand\\b", {4})}));
                     },
                     -1,
                     kNone,
                     {},
                     {FALSE, TRUE, TRUE, TRUE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFolderTest, DecisionLeavesTheDictionaryPackageLoaded) {
    Put("card/d.dat", BuildPatchList({MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", {1})})}));
    CUpdatePackages packages;
    // DecideDicUpdate opens only the dictionary entry, so the other three can be dummies; they
    // must be there because it first tests the vector's size.
    packages.m_astrPkgPath = {u"\\x", u"\\y", u"\\z", u"\\Storage Card\\d.dat"};
    g_devCtx.strDicVersion = u"1.00000";
    EXPECT_EQ(packages.DecideDicUpdate(), 1);
    EXPECT_TRUE(packages.m_patchList.IsOpen());
    EXPECT_EQ(packages.m_patchList.Records().size(), 2u);
    packages.m_patchList.Close();

    CUpdatePackages none;
    EXPECT_EQ(none.DecideDicUpdate(), -1) << "no package paths";
    none.m_astrPkgPath = {u"\\x", u"\\y", u"\\z", u"\\Storage Card\\missing.dat"};
    EXPECT_EQ(none.DecideDicUpdate(), -1);
}

} // namespace
