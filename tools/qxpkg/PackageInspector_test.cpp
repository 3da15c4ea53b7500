/*
 * Feeds one package of each kind from the builders to the inspector and expects neither problems
 * nor warnings, so builder and inspector must agree on the layouts. The packages are built on
 * first use and then shared read-only.
 */
#include "tools/qxpkg/PackageInspector.h"

#include "platform/LittleEndian.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <memory>

namespace qxpkg {
namespace {

// Gives an empty text when there are no problems; otherwise one problem per line for the failure
// message.
std::string Problems(const Inspection& inspection) {
    std::string all;
    for (const std::string& p : inspection.problems) {
        all += p + "\n";
    }
    return all;
}

// A sound package of each kind, built once: the o.dat alone is 31.5 MB.
struct Packages {
    std::vector<uint8_t> mcu;
    std::vector<uint8_t> diag;
    std::vector<uint8_t> os;
    std::vector<uint8_t> dic;
};

const Packages& Built() {
    // A static local is initialised once, on the first call, and the tests get a const reference,
    // so no test can alter the packages for another.
    static const std::unique_ptr<Packages> packages = [] {
        auto p = std::make_unique<Packages>();
        std::string error;
        std::vector<uint8_t> firmware(9000);
        sim::image::FillSeeded(firmware, 4);
        p->mcu = *BuildMcuPackage(firmware, "1.23", &error);
        p->diag = *BuildDiagPackage({"1.05", std::nullopt, 2}, &error);
        p->os = *BuildOsPackage({"1.06", std::nullopt, std::nullopt, 3}, &error);
        std::vector<uint8_t> data(700);
        sim::image::FillSeeded(data, 5);
        Patch first{"1.10000", "1.00000", "QX-TM5", {}};
        first.files.push_back({u"\\Nand\\DIC\\EIWA.DIC", kActionWrite, data, 1700000000});
        first.files.push_back({u"\\Nand\\DIC\\OLD.DIC", kActionDelete, {}, 0});
        // Without this entry the inspector would warn that the device keeps its old version, and
        // the test accepts no warnings.
        first.files.push_back(VersionFileEntry("1.10000", "TM5_", "QXTM5", 1700000000));
        // The base is the first patch's version, which makes the two a chain in the order oldest
        // first.
        Patch second{"1.20000", "1.10000", "QX-TM5", {}};
        second.files.push_back({u"\\Nand\\KOKUGO.DIC", kActionWrite, {1, 2, 3}, 1700000100});
        second.files.push_back(VersionFileEntry("1.20000", "TM5_", "QXTM5", 1700000100));
        std::vector<Patch> patches{first, second};
        p->dic = *BuildDicPackage(patches, &error);
        return p;
    }();
    return *packages;
}

TEST(PackageInspector, EveryBuiltPackagePasses) {
    struct Case {
        const std::vector<uint8_t>* bytes;
        PackageKind kind;
    } cases[] = {{&Built().mcu, PackageKind::Mcu},
                 {&Built().diag, PackageKind::Diag},
                 {&Built().os, PackageKind::Os},
                 {&Built().dic, PackageKind::Dic}};
    for (const Case& c : cases) {
        Inspection inspection = InspectPackage(*c.bytes, c.kind);
        EXPECT_TRUE(inspection.Sound()) << KindName(c.kind) << "\n" << Problems(inspection);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(inspection.warnings.empty()) << KindName(c.kind) << ": " << inspection.warnings.front();
        EXPECT_EQ(KindFromContent(*c.bytes), c.kind);
    }
}

} // namespace
} // namespace qxpkg
