// Reads any of the four packages and reports what the device will see in it: the kind, versions,
// sizes, every stored sum with the sum computed over the bytes it covers, and for d.dat each patch
// and entry. Problems are what makes a device check refuse the package or an update go wrong;
// warnings are what a maker of updates most likely did not mean.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxpkg {

enum class PackageKind { Mcu, Diag, Os, Dic };

// "m.dat", "b.dat", "o.dat", "d.dat".
std::string_view KindName(PackageKind kind);
// From a file name such as "TM5_m.dat" or "M.DAT" (the name ends in the package name, any case).
std::optional<PackageKind> KindFromName(std::string_view fileName);
// From the bytes: an image header at 0x1000 (b.dat) or 0x7E000 (o.dat), a first record of d.dat,
// or 16384 bytes or more without either (m.dat).
std::optional<PackageKind> KindFromContent(std::span<const uint8_t> bytes);
std::optional<PackageKind> KindFromText(std::string_view text); // "mcu", "diag", "os", "dic"

struct Inspection {
    PackageKind kind = PackageKind::Mcu;
    std::vector<std::string> lines; // the report, one item a line
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    bool Sound() const { return problems.empty(); }
};

Inspection InspectPackage(std::span<const uint8_t> bytes, PackageKind kind);

} // namespace qxpkg
