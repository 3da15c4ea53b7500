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

// A stored sum beside the sum computed over the bytes it covers.
struct SumCheck {
    std::string name; // "package sum"
    uint32_t stored = 0;
    uint32_t computed = 0;
    std::string where; // where it is stored, and what it covers
    bool Holds() const { return stored == computed; }
};

// A file record of d.dat.
struct EntryReport {
    std::string action; // "write", "delete", or the number of an action the device does not know
    std::string path;   // as the record holds it, in UTF-8; "" when the field has no end
    size_t offset = 0;  // of the record in the package
    uint32_t size = 0;  // the file's bytes (write entries)
    int64_t modified = 0;
    bool dataHolds = true;   // the data are whole and their sum holds (write entries)
    bool recordHolds = true; // the record's sum and its complement hold
};

struct PatchReport {
    std::string version;
    std::string base;
    std::string model;
    size_t offset = 0; // of the header record
    bool recordHolds = true;
    std::vector<EntryReport> entries;
};

struct Inspection {
    PackageKind kind = PackageKind::Mcu;
    uint64_t size = 0;
    std::string version;            // what the device compares with the installed one ("" when unread)
    std::vector<std::string> lines; // the report, one item a line
    std::vector<std::pair<std::string, std::string>> fields; // the same items, as name and value
    std::vector<SumCheck> sums;
    std::vector<PatchReport> patches; // d.dat
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    bool Sound() const { return problems.empty(); }
};

Inspection InspectPackage(std::span<const uint8_t> bytes, PackageKind kind);

} // namespace qxpkg
