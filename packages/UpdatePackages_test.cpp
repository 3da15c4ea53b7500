/*
 * Runs the package classes end to end on a scratch device with built packages. Reading the
 * dictionary version also supplies the folder and prefix from which FindPackages makes the paths,
 * so it has to come first; DecideUpdates then loads the dictionary package that CheckDicPackage
 * works on. The second test sets those context fields directly and expects no update.
 */
#include "packages/UpdatePackages.h"

#include "device/DeviceContext.h"
#include "packages/VersionRecords.h"
#include "testing/PatchPackages.h"
#include "testing/ScratchDevice.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <gtest/gtest.h>

using namespace pkgtest;

namespace {

class Progress : public IUpdateProgress {
public:
    // Plays a bar whose stored position is 20: values are recorded as the position shown, and with
    // a span of 20 a finished check ends at 40.
    void ShowProgress(BOOL, int32_t nValue, BOOL) override { positions.push_back(20 + nValue); }
    int32_t GetProgressSpan() const override { return 20; }
    std::vector<int32_t> positions;
};

// A device at the maker's versions (1.00 everywhere) and a card with packages of 1.05, in the order
// the main update screen uses this class: installed versions, discovery, decision, checks.
class UpdatePackagesRun : public ::testing::Test {
protected:
    void SetUp() override {
        g_devCtx = DeviceContext{};
        device = std::make_unique<qxtest::ScratchDevice>();
        ASSERT_TRUE(device->Ok()) << device->Error();
        InitDevice();

        std::string error;
        auto m = qxpkg::BuildMcuPackage(Filled(14336, 5), "1.05", &error);
        qxpkg::DiagInput diag;
        diag.version = "1.05";
        auto b = qxpkg::BuildDiagPackage(diag, &error);
        qxpkg::OsInput os;
        os.version = "1.05";
        auto o = qxpkg::BuildOsPackage(os, &error);
        Patch patch = MakePatch("1.05000", "1.00000", {Write(u"\\Nand\\DIC\\NEW.DIC", Filled(3000, 6))});
        // The patch now carries two entries, the NEW.DIC write and the version file, which the
        // install list is expected to hold.
        patch.files.push_back(qxpkg::VersionFileEntry("1.05000", "TM5_", "QXTM5", 1700000000));
        auto d = qxpkg::BuildDicPackage(std::vector<Patch>{patch}, &error);
        ASSERT_TRUE(m && b && o && d) << error;
        std::filesystem::path folder = device->Dir() / "card" / "private" / "zuriviv" / "QXTM5";
        std::filesystem::create_directories(folder);
        for (auto [name, bytes] :
             {std::pair{"TM5_m.dat", &*m}, {"TM5_B.DAT", &*b}, {"TM5_o.dat", &*o}, {"TM5_d.dat", &*d}}) {
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size()));
        }
    }
    void TearDown() override {
        // Closed while the scratch device still exists, since the list may be loaded from its
        // card. g_devCtx is global and would carry its versions into the next test.
        packages.m_patchList.Close();
        g_devCtx = DeviceContext{};
        device.reset();
    }

    std::unique_ptr<qxtest::ScratchDevice> device;
    CUpdatePackages packages;
};

TEST_F(UpdatePackagesRun, EverythingOlderThanItsPackage) {
    ReadMcuVersion();
    ReadDiagVersion();
    ReadOsVersion();
    ReadDicVersion();
    // ReadDicVersion ends the version with a marker character, a blank when no update is pending,
    // so the text equals 1.00000 only after trimming.
    for (CString* s : {&g_devCtx.strMcuVersion, &g_devCtx.strDiagVersion, &g_devCtx.strOsVersion,
                       &g_devCtx.strDicName, &g_devCtx.strDicVersion}) {
        TrimRight(*s);
    }
    EXPECT_EQ(g_devCtx.strMcuVersion, u"1.00");
    EXPECT_EQ(g_devCtx.strDiagVersion, u"1.00000");
    EXPECT_EQ(g_devCtx.strOsVersion, u"1.00000");
    EXPECT_EQ(g_devCtx.strDicVersion, u"1.00000");
    EXPECT_EQ(g_devCtx.strDicName, u"QX-TM5");

    packages.m_strAppDir = u"\\Windows";
    ASSERT_EQ(packages.FindPackages(), 1);
    EXPECT_EQ(packages.m_astrPkgPath[PKG_DIAG], u"\\Storage Card\\private\\zuriviv\\QXTM5\\TM5_B.DAT");
    ASSERT_EQ(packages.DecideUpdates(), 1);
    EXPECT_EQ(packages.m_abUpdate, (std::array<BOOL, 4>{TRUE, TRUE, TRUE, TRUE}));
    // The MCU version has a digit for each of its four nibbles, hence the extra zero; the DIAG and
    // OS fields hold three characters.
    EXPECT_EQ(packages.m_strPkgMcuVersion, u"1.050");
    EXPECT_EQ(packages.m_strPkgDiagVersion, u"1.05");
    EXPECT_EQ(packages.m_strPkgOsVersion, u"1.05");

    EXPECT_EQ(CUpdatePackages::CheckMcuPackage(packages.m_astrPkgPath[PKG_MCU]), PACKAGE_OK);
    EXPECT_EQ(CUpdatePackages::CheckDiagPackage(packages.m_astrPkgPath[PKG_DIAG]), PACKAGE_OK);
    EXPECT_EQ(CUpdatePackages::CheckOsPackage(packages.m_astrPkgPath[PKG_OS]), PACKAGE_OK);
    Progress bar;
    packages.m_pProgress = &bar;
    EXPECT_EQ(packages.CheckDicPackage(packages.m_astrPkgPath[PKG_DIC]), PACKAGE_OK);
    EXPECT_EQ(bar.positions.back(), 40);
    EXPECT_EQ(packages.m_patchList.InstallList().size(), 2u);
    packages.m_patchList.Close();
    // ReadImageVersion switches NAND access on and off in pairs, so the count must be back at 0.
    EXPECT_EQ(device->Hw().Nand().AccessCount(), 0);
    EXPECT_TRUE(device->Hw().ProtocolFaults().empty());
}

TEST_F(UpdatePackagesRun, InstalledVersionsAsNewAsThePackages) {
    // Equal numbers are not newer, whatever their trailing zeros, and the OS is ahead of its
    // package: 1.06 against 1.05.
    g_devCtx.strMcuVersion = u"1.05";
    g_devCtx.strDiagVersion = u"1.05000";
    g_devCtx.strOsVersion = u"1.06000";
    g_devCtx.strDicVersion = u"1.05000";
    g_devCtx.strPkgFolder = u"QXTM5";
    g_devCtx.strPkgPrefix = u"TM5_";
    ASSERT_EQ(packages.FindPackages(), 1);
    EXPECT_EQ(packages.DecideUpdates(), 0);
    EXPECT_EQ(packages.m_abUpdate, (std::array<BOOL, 4>{}));
}

} // namespace
