/*
 * Runs the package search against a host folder that stands for the device, one table row at a
 * time. Each row creates files, sets the global folder and prefix, calls FindPackages and compares
 * the result, the found flags and the four paths, including those of packages that were not found.
 * A separate test checks the two path functions alone, without files.
 */
#include "packages/PackageDiscovery.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "testing/PatchPackages.h"

#include <gtest/gtest.h>

using namespace pkgtest;

namespace {

// The same folder in two notations: kCardPkg is relative to the host folder and used to create
// files, kPkgDir is the device path that the search should report.
constexpr char kCardPkg[] = "card/private/zuriviv/QXTM5/";
const std::u16string kPkgDir = u"\\Storage Card\\private\\zuriviv\\QXTM5\\";

// The found and paths arrays follow the order of kPackageNames: m, b, o, d. An empty found list
// means four times FALSE.
struct DiscoveryCase {
    const char* name;
    std::u16string appDir;
    std::u16string folder;
    std::u16string prefix;
    std::vector<std::string> files; // below the device folder
    int32_t result;
    std::array<BOOL, 4> found;
    std::array<std::u16string, 4> paths;
    // Stands last with a default, so rows that keep the card can leave it out.
    bool noCard = false;
};

// GoogleTest picks this overload by argument type and prints the case name; without it a failing
// parameter would show as raw bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> All(const std::string& dir, const std::string& prefix) {
    return {dir + prefix + "m.dat", dir + prefix + "b.dat", dir + prefix + "o.dat", dir + prefix + "d.dat"};
}

std::array<std::u16string, 4> Paths(const std::u16string& dir, const std::u16string& prefix) {
    return {dir + prefix + u"m.dat", dir + prefix + u"b.dat", dir + prefix + u"o.dat",
            dir + prefix + u"d.dat"};
}

class Discovery : public DeviceFolderTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, FindsEachPackageFile) {
    const DiscoveryCase& c = GetParam();
    for (const std::string& f : c.files) {
        Put(f, Bytes{1});
    }
    if (c.noCard) {
        // Removing the card after the files are created lets the NoCard row list the same files as
        // AllOnTheCard and differ only in the missing folder.
        std::filesystem::remove_all(Host("card"));
    }
    // These globals outlive a single case, so each row sets both before searching.
    g_devCtx.strPkgFolder = c.folder;
    g_devCtx.strPkgPrefix = c.prefix;
    CUpdatePackages packages;
    packages.m_strAppDir = c.appDir;
    EXPECT_EQ(packages.FindPackages(), c.result);
    EXPECT_EQ(packages.m_abPkgFound, c.found);
    // Must stop the test on a mismatch, because the loop below indexes four entries.
    ASSERT_EQ(packages.m_astrPkgPath.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(packages.m_astrPkgPath[i], c.paths[i]) << i;
    }
    EXPECT_EQ(session->Handles().OpenCount(), 0u) << "the search is closed";
}

const std::u16string kAppDir = u"\\Storage Card\\アプリ\\Update";
const std::u16string kAppPkgDir = kAppDir + u"\\private\\zuriviv\\QXTM5\\";

// Rows worth knowing before a change: in ProgramDirectlyInAppFolder the directory ends in アプリ
// without a backslash, so the mark is not found, the root becomes the card and the files under アプリ
// are missed. In PatternMatchingTwoFiles the prefix TM5? matches both TM5_m.dat and TM5-m.dat, so
// that path keeps its question mark, while the single match for b.dat is reported as TM5_b.dat.
// NoFolderNorPrefix expects 0 although the files exist, since the built path holds two backslashes
// in a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(DiscoveryCase{"AllOnTheCard",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"TM5_",
                                    All(kCardPkg, "TM5_"),
                                    1,
                                    {TRUE, TRUE, TRUE, TRUE},
                                    Paths(kPkgDir, u"TM5_")},
                      DiscoveryCase{"ProgramInsideAppFolder",
                                    kAppDir,
                                    u"QXTM5",
                                    u"TM5_",
                                    All("card/アプリ/Update/private/zuriviv/QXTM5/", "TM5_"),
                                    1,
                                    {TRUE, TRUE, TRUE, TRUE},
                                    Paths(kAppPkgDir, u"TM5_")},
                      DiscoveryCase{"ProgramDirectlyInAppFolder",
                                    u"\\Storage Card\\アプリ",
                                    u"QXTM5",
                                    u"TM5_",
                                    All("card/アプリ/private/zuriviv/QXTM5/", "TM5_"),
                                    0,
                                    {},
                                    Paths(kPkgDir, u"TM5_")},
                      DiscoveryCase{"AppFolderMatchIsExact",
                                    u"\\Storage Card\\アプリX\\Update",
                                    u"QXTM5",
                                    u"TM5_",
                                    All(kCardPkg, "TM5_"),
                                    1,
                                    {TRUE, TRUE, TRUE, TRUE},
                                    Paths(kPkgDir, u"TM5_")},
                      DiscoveryCase{
                          "UpperCaseNameAsStored",
                          u"\\Windows",
                          u"QXTM5",
                          u"TM5_",
                          {std::string(kCardPkg) + "TM5_M.DAT", std::string(kCardPkg) + "tm5_b.dat"},
                          1,
                          {TRUE, TRUE, FALSE, FALSE},
                          {kPkgDir + u"TM5_M.DAT", kPkgDir + u"tm5_b.dat", kPkgDir + u"TM5_o.dat",
                           kPkgDir + u"TM5_d.dat"}},
                      DiscoveryCase{"OnlyDictionaryData",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"TM5_",
                                    {std::string(kCardPkg) + "TM5_d.dat"},
                                    1,
                                    {FALSE, FALSE, FALSE, TRUE},
                                    Paths(kPkgDir, u"TM5_")},
                      DiscoveryCase{"NoneOnTheCard",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"TM5_",
                                    {"card/other.dat"},
                                    0,
                                    {},
                                    Paths(kPkgDir, u"TM5_")},
                      DiscoveryCase{"NoCard",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"TM5_",
                                    All(kCardPkg, "TM5_"),
                                    0,
                                    {},
                                    Paths(kPkgDir, u"TM5_"),
                                    true},
                      DiscoveryCase{"PatternMatchingTwoFiles",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"TM5?",
                                    {std::string(kCardPkg) + "TM5_m.dat", std::string(kCardPkg) + "TM5-m.dat",
                                     std::string(kCardPkg) + "TM5_b.dat"},
                                    1,
                                    {FALSE, TRUE, FALSE, FALSE},
                                    {kPkgDir + u"TM5?m.dat", kPkgDir + u"TM5_b.dat", kPkgDir + u"TM5?o.dat",
                                     kPkgDir + u"TM5?d.dat"}},
                      DiscoveryCase{"NoPrefix",
                                    u"\\Windows",
                                    u"QXTM5",
                                    u"",
                                    All(kCardPkg, ""),
                                    1,
                                    {TRUE, TRUE, TRUE, TRUE},
                                    Paths(kPkgDir, u"")},
                      DiscoveryCase{"NoFolderNorPrefix",
                                    u"\\Windows",
                                    u"",
                                    u"",
                                    All("card/private/zuriviv/", ""),
                                    0,
                                    {},
                                    Paths(u"\\Storage Card\\private\\zuriviv\\\\", u"")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackagePaths, NothingInsertedOrRemoved) {
    // Prefix and file name are joined with no separator: ABC and m.dat give ABCm.dat.
    EXPECT_EQ(PackagePath(u"\\Storage Card", u"F", u"ABC", u"m.dat"),
              u"\\Storage Card\\private\\zuriviv\\F\\ABCm.dat");
    // The mark may end the directory, and the trailing backslash is kept in the root.
    EXPECT_EQ(PackageRoot(u"\\Storage Card\\アプリ\\"), u"\\Storage Card\\アプリ\\");
    // The hiragana spelling differs from the katakana mark, so the root falls back to the card.
    EXPECT_EQ(PackageRoot(u"\\Storage Card\\あぷり\\x"), u"\\Storage Card");
    EXPECT_EQ(PackageRoot(u""), u"\\Storage Card");
}

} // namespace
