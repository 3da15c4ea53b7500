// The package tool's inspector on any bytes. The input's first byte picks the kind (its value
// modulo 8: 0 and 4 m.dat, 1 and 5 b.dat, 2 and 6 o.dat, 3 d.dat, 7 d.dat with its record and data
// sums made right); the rest is the package, except for o.dat, whose 31 MB
// cannot be fuzzed whole: there the rest follows the first bytes of a sound boot block, from a
// little before the boot block's version and sum on, so that it covers them and the OS image
// header. Where the inspector calls an m.dat or d.dat sound, the device's own check must pass it.
#include "fuzz/FuzzHarness.h"
#include "fuzz/SealedInputs.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/PackageReport.h"

#include <string_view>
#include <vector>

namespace {

using qxfuzz::Require;
using qxpkg::PackageKind;

// Where the input starts in an o.dat: 0xF5 bytes before the boot block's version characters.
constexpr size_t kOsWindow = 0x7CF00;

const std::vector<uint8_t>& OsPrefix() {
    static const std::vector<uint8_t> prefix = [] {
        std::vector<uint8_t> boot = sim::image::BuildBootBlock("100000", 1);
        boot.resize(kOsWindow);
        return boot;
    }();
    return prefix;
}

// The device's check of the same bytes as a package on the card.
int32_t DeviceCheck(PackageKind kind, qxfuzz::Input package) {
    qxfuzz::BareDevice& device = qxfuzz::BareDevice::Get();
    if (kind == PackageKind::Mcu) {
        qxfuzz::PutFile(device.Dir() / "card" / "TM5_m.dat", package);
        return CUpdatePackages::CheckMcuPackage(u"\\Storage Card\\TM5_m.dat");
    }
    qxfuzz::PutFile(device.Dir() / "card" / "TM5_d.dat", package);
    // One for the process: a new patch list's 256 KB buffer is costly under AddressSanitizer, and
    // Load starts every package afresh.
    static CUpdatePackages packages;
    packages.m_astrPkgPath = {u"\\Storage Card\\TM5_m.dat", u"\\Storage Card\\TM5_b.dat",
                              u"\\Storage Card\\TM5_o.dat", u"\\Storage Card\\TM5_d.dat"};
    if (packages.DecideDicUpdate() < 0 || packages.m_patchList.Records().empty()) {
        packages.m_patchList.Close();
        return PACKAGE_FAIL;
    }
    // From the base version of the first patch: the install list then holds its files.
    g_devCtx.strDicVersion = packages.m_patchList.Records().front()->szBaseVersion;
    int32_t result = packages.CheckDicPackage(u"\\Storage Card\\TM5_d.dat");
    packages.m_patchList.Close();
    return result;
}

void Inspect(PackageKind kind, qxfuzz::Input package) {
    qxpkg::Inspection inspection = qxpkg::InspectPackage(package, kind);
    Require(inspection.kind == kind && !inspection.lines.empty(), "the report names the kind");
    if ((kind == PackageKind::Mcu || kind == PackageKind::Dic) && inspection.Sound()) {
        Require(DeviceCheck(kind, package) == PACKAGE_OK,
                "a package the inspector calls sound passes on the device");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    qxfuzz::Input rest(data + 1, size - 1);
    qxpkg::KindFromContent(rest);
    qxpkg::KindFromName(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    switch (data[0] % 8) {
    case 0:
    case 4:
        Inspect(PackageKind::Mcu, rest);
        break;
    case 1:
    case 5:
        Inspect(PackageKind::Diag, rest);
        break;
    case 2:
    case 6: {
        std::vector<uint8_t> package = OsPrefix();
        package.insert(package.end(), rest.begin(), rest.end());
        Inspect(PackageKind::Os, package);
        break;
    }
    case 3:
        Inspect(PackageKind::Dic, rest);
        break;
    default:
        Inspect(PackageKind::Dic, qxfuzz::SealedPatchList(rest));
        break;
    }
    return 0;
}
