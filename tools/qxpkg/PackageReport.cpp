#include "tools/qxpkg/PackageReport.h"

#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qxpkg {

namespace img = sim::image;
using platform::ReadLe16;
using platform::ReadLe32;

namespace {

// `digits` is a minimum width, not a limit: 5 with four digits gives 0x0005, and 0x1E00000 with
// one digit is shown in full. The longest result is ten characters, well within the buffer.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Gives one character per byte, with '?' for anything outside printable ASCII, so the text keeps
// the field's width and positions.
std::string Shown(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    }
    return text;
}

bool AllDigits(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= '0' && b <= '9'; });
}

// The device's model designation test of an 8-byte field against "QX-TM5 ".
bool ModelFieldMatches(std::span<const uint8_t> f) {
    constexpr std::string_view m = img::kModel;
    // The span must hold at least eight bytes, as nothing here checks its size.
    auto eq = [&](size_t i, char c) { return f[i] == static_cast<uint8_t>(c); };
    bool end = f[7] == ' ' || f[7] == 0;
    // Position 4 is deliberately absent from the comparison, so "QX-TB5 " is accepted as well as
    // "QX-TM5 ". The other accepted form is "QX-RW8 ", and both need a space or a zero as the
    // eighth byte.
    bool plain = eq(0, m[0]) && eq(1, m[1]) && eq(2, m[2]) && eq(3, m[3]) && eq(5, m[5]) && eq(6, m[6]);
    bool rw8 =
        eq(0, m[0]) && eq(1, m[1]) && eq(2, m[2]) && eq(3, 'R') && eq(4, 'W') && eq(5, '8') && eq(6, m[6]);
    return end && (plain || rw8);
}

class Report {
public:
    explicit Report(PackageKind kind) { m_result.kind = kind; }
    void Line(const std::string& name, const std::string& value) {
        std::string padded = name;
        padded.resize(std::max<size_t>(padded.size() + 1, 18), ' ');
        m_result.lines.push_back(padded + value);
        m_result.fields.emplace_back(name.substr(std::min(name.find_first_not_of(' '), name.size())), value);
    }
    void SetVersion(const std::string& version) { m_result.version = version; }
    void SetSize(uint64_t size) { m_result.size = size; }
    std::vector<PatchReport>& Patches() { return m_result.patches; }
    void Problem(const std::string& text) { m_result.problems.push_back(text); }
    void Warning(const std::string& text) { m_result.warnings.push_back(text); }
    // A stored sum beside the sum computed over what it covers.
    void Sum(const std::string& name, uint32_t computed, uint32_t stored, int digits,
             const std::string& where) {
        bool holds = computed == stored;
        m_result.sums.push_back({name, stored, computed, where});
        Line(name, "stored " + Hex(stored, digits) + " " + where + ", computed " + Hex(computed, digits) +
                       (holds ? ": holds" : ": DOES NOT HOLD"));
        if (!holds) {
            Problem(name + " does not hold (stored " + Hex(stored, digits) + ", computed " +
                    Hex(computed, digits) + ")");
        }
    }
    // An image header: signature, model and version.
    void Header(std::span<const uint8_t> bytes, size_t at) {
        std::span<const uint8_t> h = bytes.subspan(at, img::kSectorSize);
        std::span<const uint8_t> sig = h.subspan(img::kHeaderSignature, img::kImageSignature.size());
        bool signature = Shown(sig) == img::kImageSignature;
        Line("signature", "\"" + Shown(sig) + "\" at " + Hex(static_cast<uint32_t>(at), 5) +
                              (signature ? "" : ": NOT \"TALVO\""));
        if (!signature) {
            Problem("the image header at " + Hex(static_cast<uint32_t>(at), 5) +
                    " lacks the signature \"TALVO\"");
        }
        std::span<const uint8_t> model = h.subspan(img::kHeaderModel, img::kModelFieldSize);
        bool matches = ModelFieldMatches(model);
        Line("model", "\"" + Shown(model) + "\"" + (matches ? "" : ": NOT this device's (\"QX-TM5 \")"));
        if (!matches) {
            Problem("the image header names the model \"" + Shown(model) + "\", not \"QX-TM5 \"");
        }
        Version("image version", h.subspan(img::kHeaderVersion, img::kImageVersionSize), "as installed");
    }
    // Returns the version as shown.
    std::string Version(const std::string& name, std::span<const uint8_t> chars, const std::string& what) {
        std::string text = Shown(chars.first(1)) + "." + Shown(chars.subspan(1));
        Line(name, text + " (" + what + ")");
        if (!AllDigits(chars)) {
            Problem(name + " \"" + text + "\" is not all digits");
        }
        return text;
    }
    Inspection Take() { return std::move(m_result); }

private:
    Inspection m_result;
};

std::string Size(size_t n) {
    return std::to_string(n) + " bytes (" + Hex(static_cast<uint32_t>(n), 1) + ")";
}

void InspectMcu(std::span<const uint8_t> bytes, Report& r) {
    if (bytes.size() < kMcuPackageSize) {
        r.Problem("m.dat is " + std::to_string(bytes.size()) + " bytes; the device reads 16384");
        return;
    }
    if (bytes.size() > kMcuPackageSize) {
        r.Warning("the " + std::to_string(bytes.size() - kMcuPackageSize) +
                  " bytes after the first 16384 are ignored by the device");
    }
    uint8_t a = bytes[kMcuVersionOffset];
    uint8_t b = bytes[kMcuVersionOffset + 1];
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d%d%d", a >> 4, a & 15, b >> 4, b & 15);
    r.SetVersion(version);
    r.Line("version", std::string(version) + " (bytes " + Hex(a, 2) + " " + Hex(b, 2) + " at 0x37F0)");
    size_t erased = 0;
    for (size_t at = 0; at < kMcuFirmwareSize; at += 64) {
        auto block = bytes.subspan(at, 64);
        erased += std::all_of(block.begin(), block.end(), [](uint8_t x) { return x == 0xFF; }) ? 1 : 0;
    }
    r.Line("firmware",
           "14336 bytes to MCU 0xC000..0xF7FF, " + std::to_string(224 - erased) + " of 224 blocks sent");
    r.Sum("package sum", img::Sum16(bytes.first(kMcuPackageSize)), ReadLe16(bytes, kMcuSumOffset), 4,
          "at 0x37FA");
}

void InspectDiag(std::span<const uint8_t> bytes, Report& r) {
    if (bytes.size() != kDiagPackageSize) {
        r.Problem("b.dat is " + std::to_string(bytes.size()) + " bytes, not exactly 12582912 (0xC00000)");
    }
    if (bytes.size() < kHeaderOffset + img::kSectorSize) {
        return;
    }
    r.Header(bytes, kHeaderOffset);
    r.SetVersion(r.Version("package version", bytes.subspan(kDiagVersionOffset, 3), "as the package"));
    uint32_t length = ReadLe32(bytes, kDiagImageLengthOffset);
    bool inRange = length >= kDiagMinLength && length <= kDiagPackageSize;
    r.Line("image length", Size(length) + (inRange ? "" : ": NOT 262144 to 12582912"));
    if (!inRange) {
        r.Problem("the DIAG image states the length " + std::to_string(length) + ", not 262144 to 12582912");
    }
    uint16_t stored = ReadLe16(bytes, kDiagImageSumOffset);
    if (bytes.size() == kDiagPackageSize) {
        r.Sum("package sum", img::Sum16(bytes), stored, 4, "in dwImageSum at 0x1034");
    }
    if (inRange) {
        size_t readBack = std::min(bytes.size(), (size_t{length} + 511) / 512 * 512);
        r.Sum("read-back sum", img::Sum16(bytes.first(readBack)), stored, 4,
              "in dwImageSum, over the stated length");
    }
}

void InspectOs(std::span<const uint8_t> bytes, Report& r) {
    if (bytes.size() != kOsPackageSize) {
        r.Problem("o.dat is " + std::to_string(bytes.size()) + " bytes, not exactly " +
                  std::to_string(kOsPackageSize) + " (boot block and a 31 MB OS image)");
    }
    if (bytes.size() < kOsHeaderOffset + img::kSectorSize) {
        return;
    }
    std::span<const uint8_t> boot = bytes.first(kBootBlockSize);
    uint16_t a = ReadLe16(bytes, kBootSumOffset);
    r.SetVersion(
        r.Version("package version", bytes.subspan(kBootVersionOffset, 3), "in the boot block at 0x7CFF5"));
    r.Sum("boot block sum", img::Sum16(boot), a, 4, "at 0x7CFFC");
    r.Header(bytes, kOsHeaderOffset);
    if (!std::equal(bytes.begin() + kBootVersionOffset, bytes.begin() + kBootVersionOffset + 3,
                    bytes.begin() + kOsVersionOffset)) {
        r.Problem("the boot block names the version " + Shown(bytes.subspan(kBootVersionOffset, 3)) +
                  " but the OS image header " + Shown(bytes.subspan(kOsVersionOffset, 3)) +
                  ": the device would update again at every start");
    }
    uint32_t length = ReadLe32(bytes, kOsImageLengthOffset);
    r.Line("image length", Size(length) + (length == kOsStatedLength ? "" : ": NOT 0x1E00000"));
    if (length != kOsStatedLength) {
        r.Problem("the OS image states the length " + Hex(length, 1) + ", not 0x1E00000");
    }
    if (bytes.size() != kOsPackageSize) {
        return;
    }
    std::span<const uint8_t> trailer = bytes.subspan(kOsTrailerOffset, img::kSectorSize);
    std::string marker = Shown(trailer.subspan(img::kTrailerMarker, img::kTrailerMarkerText.size()));
    uint32_t trailerLength = ReadLe32(trailer, img::kTrailerLength);
    bool valid = marker == img::kTrailerMarkerText && trailerLength != 0 && trailerLength <= 0x2000000;
    r.Line("trailer", "\"" + marker + "\" length " + Hex(trailerLength, 1) + " in image sector 61439" +
                          (valid ? "" : ": NOT VALID"));
    if (!valid) {
        r.Problem("the OS trailer in image sector 61439 is not valid (marker \"" + marker + "\", length " +
                  Hex(trailerLength, 1) + ")");
    }
    uint16_t h = ReadLe16(bytes, kOsImageSumOffset);
    uint16_t t = ReadLe16(bytes, kOsSecondSumOffset);
    r.Line("stored values", "A " + Hex(a, 4) + " at 0x7CFFC, B (H) " + Hex(h, 4) + " at 0x7E034, C (T) " +
                                Hex(t, 4) + " at the file's length - 4");
    r.Sum("read-back sum", img::Sum16(bytes.subspan(kBootBlockSize)), static_cast<uint16_t>(h + t), 4,
          "as H + T, over the 31 MB image");
    r.Sum("package sum", img::Sum16(bytes), static_cast<uint16_t>(a + h + t), 4,
          "as A + B + C, over the file");
}

std::string Time(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "?";
    // The time is shown in UTC, so a report does not depend on the machine's time zone. If the
    // value cannot be converted, the text stays "?".
    if (gmtime_r(&t, &tm) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    }
    return text;
}

// The version record a patch writes, checked as the device will read it after the update.
void InspectVersionRecord(std::span<const uint8_t> data, const std::string& patchVersion, Report& r) {
    if (data.size() < img::kVersionRecordSize) {
        r.Problem("patch " + patchVersion + ": its \\Nand\\version.txt is " + std::to_string(data.size()) +
                  " bytes; the device reads 64");
        return;
    }
    std::span<const uint8_t> name = data.subspan(img::kRecordName, img::kModelFieldSize);
    std::string version = Shown(data.subspan(img::kRecordDicVersion, img::kDicVersionSize));
    r.Line("    version record",
           version + " \"" + Shown(name) + "\" prefix \"" +
               Shown(data.subspan(img::kRecordPkgPrefix, img::kRecordPkgPrefixSize)) + "\" folder \"" +
               Shown(data.subspan(img::kRecordPkgFolder, img::kRecordPkgFolderSize)) + "\"");
    if (!ModelFieldMatches(name)) {
        r.Problem("patch " + patchVersion + ": its version record names the model \"" + Shown(name) +
                  "\", which the device does not take for its own");
    }
    std::string padded = patchVersion;
    padded.resize(img::kDicVersionSize, '0');
    // After the update the device reads its version from this record: one older than the patch
    // leaves the patch newer than the device, which then installs it again at every start.
    if (CompareDicVersion(version, patchVersion) == 1) {
        r.Problem("patch " + patchVersion + " writes a version record that names the older version " +
                  version + ": the device would update again at every start");
    } else if (version != padded) {
        r.Warning("patch " + patchVersion + " writes a version record that names the version " + version);
    }
}

void InspectDic(std::span<const uint8_t> bytes, Report& r) {
    RecordWalk walk = WalkRecords(bytes);
    if (!walk.problem.empty()) {
        r.Problem(walk.problem);
    }
    if (walk.records.empty()) {
        r.Problem(bytes.empty() ? "the package is empty: it brings no patch" : "the package holds no record");
        return;
    }
    int patchCount = 0;
    std::string version;
    bool versionFile = false;
    std::vector<std::string> versions;
    auto endPatch = [&] {
        if (patchCount > 0 && !versionFile) {
            r.Warning("patch " + version +
                      " writes no \\Nand\\version.txt: the device keeps its old version");
        }
    };
    for (const RecordView& rec : walk.records) {
        std::string at = " at " + std::to_string(rec.offset);
        uint32_t type = ReadLe32(rec.record, kRecType);
        uint16_t stored = ReadLe16(rec.record, kRecSum);
        uint16_t inverse = ReadLe16(rec.record, kRecSumInv);
        bool sumOk = img::Sum16(rec.record) == stored;
        bool inverseOk = stored + inverse == 0xFFFF;
        std::string sums = "record sum " + Hex(stored, 4) + (sumOk ? " holds" : " DOES NOT HOLD") +
                           ", inverse " + Hex(inverse, 4) + (inverseOk ? " holds" : " DOES NOT HOLD");
        if (!sumOk || !inverseOk) {
            r.Problem("the record" + at + ": its " + (sumOk ? "inverse sum" : "sum") + " does not hold");
        }
        if (type == kTypeHeader) {
            endPatch();
            ++patchCount;
            versionFile = false;
            version = RecordText(rec.record, kHeaderVersion).substr(0, kHeaderTextSize);
            std::string base = RecordText(rec.record, kHeaderBase).substr(0, kHeaderTextSize);
            std::string model = RecordText(rec.record, kHeaderModel);
            r.Line("patch " + std::to_string(patchCount),
                   version + " from base " + base + ", model \"" + model + "\"," + at + "; " + sums);
            std::string error;
            if (!ValidDicVersion(version, &error) || !ValidDicVersion(base, &error)) {
                r.Problem("patch " + std::to_string(patchCount) + ": " + error);
            } else if (CompareDicVersion(base, version) != 1) {
                r.Warning("patch " + version + " is not newer than its base " + base + ": it never applies");
            }
            if (!versions.empty() && ValidDicVersion(version, &error) &&
                CompareDicVersion(versions.back(), version) != 1) {
                r.Warning("patch " + version + " follows " + versions.back() +
                          ": patches apply in one pass only when chained oldest first");
            }
            versions.push_back(version);
            r.SetVersion(version);
            r.Patches().push_back({version, base, model, rec.offset, sumOk && inverseOk, {}});
            if (patchCount == 1 && std::string_view(model).substr(0, 7) != kSeriesName) {
                r.Problem("the first patch names the model \"" + model + "\", not the series \"QX-TM5\"");
            }
            continue;
        }
        if (type != kTypeFile) {
            r.Line("record", "type " + std::to_string(type) + at + ", ignored by the device; " + sums);
            r.Warning("the record" + at + " has the type " + std::to_string(type) +
                      ", which the device ignores");
            continue;
        }
        if (patchCount == 0) {
            r.Problem("the package starts with a file record" + at + ", not a patch header");
        }
        auto path = RecordPath(rec.record);
        std::string shown = path ? platform::WideToUtf8(*path) : "(no end)";
        uint32_t action = ReadLe32(rec.record, kFileAction);
        uint32_t fileSize = ReadLe32(rec.record, kFileSize);
        uint32_t fileSum = ReadLe32(rec.record, kFileSum);
        uint32_t dataSize = ReadLe32(rec.record, kFileDataSize);
        uint32_t dataSum = ReadLe32(rec.record, kFileDataSum);
        int64_t modified = static_cast<int64_t>(ReadLe32(rec.record, kFileModified) |
                                                (uint64_t{ReadLe32(rec.record, kFileModified + 4)} << 32));
        std::string where = "patch " + version + ": " + shown;
        std::string problem = path ? PathProblem(*path) : "path of the record" + at + " has no end";
        if (!problem.empty()) {
            r.Problem("patch " + version + ": " + problem);
        }
        EntryReport entry{action == kActionWrite    ? "write"
                          : action == kActionDelete ? "delete"
                                                    : std::to_string(action),
                          path ? shown : "",
                          rec.offset,
                          fileSize,
                          modified,
                          true};
        if (action == kActionDelete) {
            if (!r.Patches().empty()) {
                r.Patches().back().entries.push_back(entry);
            }
            r.Line("  delete", shown + at + "; " + sums);
            if (path && platform::EqualNoCase(*path, kVersionFilePath)) {
                r.Problem(where + " is deleted: the device would lose its version record");
            }
            continue;
        }
        uint32_t computed = img::Sum32(rec.data);
        bool dataOk = computed == dataSum && rec.data.size() == dataSize;
        entry.dataHolds = dataOk;
        if (!r.Patches().empty()) {
            r.Patches().back().entries.push_back(entry);
        }
        r.Line("  write", shown + ", " + std::to_string(fileSize) + " bytes, file sum " + Hex(fileSum, 8) +
                              ", data sum " + Hex(dataSum, 8) + (dataOk ? " holds" : " DOES NOT HOLD") +
                              ", " + Time(modified) + at + "; " + sums);
        if (action != kActionWrite) {
            r.Problem(where + ": action " + std::to_string(action) + " is neither 1 (write) nor 2 (delete)");
        }
        if (!dataOk) {
            r.Problem(where + ": the data sum does not hold (stored " + Hex(dataSum, 8) + ", computed " +
                      Hex(computed, 8) + ")");
        }
        if (dataSize != fileSize || dataSum != fileSum) {
            r.Problem(where + ": the data (" + std::to_string(dataSize) + " bytes, sum " + Hex(dataSum, 8) +
                      ") are not the file (" + std::to_string(fileSize) + " bytes, sum " + Hex(fileSum, 8) +
                      ")");
        }
        if (ReadLe32(rec.record, kFileFlags) != 0) {
            r.Problem(where + ": dwFlags is not 0, so the device refuses to write it");
        }
        if (path && platform::EqualNoCase(*path, kVersionFilePath)) {
            versionFile = true;
            InspectVersionRecord(rec.data, version, r);
        }
    }
    endPatch();
    std::string error;
    if (auto patches = ReadPatches(bytes, &error)) {
        std::string problem = ChainProblem(*patches);
        if (!problem.empty()) {
            r.Problem(problem);
        }
    }
}

} // namespace

// KindFromName matches against these texts, so they must stay in lower case.
std::string_view KindName(PackageKind kind) {
    switch (kind) {
    case PackageKind::Mcu:
        return "m.dat";
    case PackageKind::Diag:
        return "b.dat";
    case PackageKind::Os:
        return "o.dat";
    case PackageKind::Dic:
        return "d.dat";
    }
    // Reached only by a value that is not one of the enumerators.
    return "?";
}

std::optional<PackageKind> KindFromName(std::string_view fileName) {
    std::string lower(fileName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    for (PackageKind k : {PackageKind::Mcu, PackageKind::Diag, PackageKind::Os, PackageKind::Dic}) {
        // Compares the end of the name, so a path in front of it does no harm, and "DIR/O.DAT" is
        // recognised as o.dat.
        if (lower.ends_with(KindName(k))) {
            return k;
        }
    }
    return std::nullopt;
}

// The match is exact and case-sensitive: "mcu" is accepted, "MCU" is not.
std::optional<PackageKind> KindFromText(std::string_view text) {
    constexpr std::pair<std::string_view, PackageKind> kinds[] = {{"mcu", PackageKind::Mcu},
                                                                  {"diag", PackageKind::Diag},
                                                                  {"os", PackageKind::Os},
                                                                  {"dic", PackageKind::Dic}};
    for (const auto& [name, kind] : kinds) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<PackageKind> KindFromContent(std::span<const uint8_t> bytes) {
    auto signature = [&](size_t at) {
        // The size test comes first, so that a short file is never read past its end.
        return bytes.size() >= at + 5 &&
               std::equal(img::kImageSignature.begin(), img::kImageSignature.end(), bytes.begin() + at);
    };
    // The tests run from the most specific to the least. The signature behind a boot block decides
    // for o.dat before the one at 0x1000 is looked at.
    if (signature(kOsHeaderOffset)) {
        return PackageKind::Os;
    }
    if (signature(kHeaderOffset)) {
        return PackageKind::Diag;
    }
    if (bytes.size() >= 8 && ReadLe32(bytes, kRecSize) == kRecordSize &&
        (ReadLe32(bytes, kRecType) == kTypeHeader || ReadLe32(bytes, kRecType) == kTypeFile)) {
        return PackageKind::Dic;
    }
    // An m.dat has no signature to look for, so any file of sufficient size ends up here. This
    // test must stay last, or it would claim the larger packages too.
    if (bytes.size() >= kMcuPackageSize) {
        return PackageKind::Mcu;
    }
    return std::nullopt;
}

Inspection InspectPackage(std::span<const uint8_t> bytes, PackageKind kind) {
    Report r(kind);
    const char* what[] = {"MCU firmware", "DIAG image", "boot block and OS image", "dictionary data patches"};
    r.Line("kind", std::string(KindName(kind)) + " (" + what[static_cast<int>(kind)] + ")");
    r.Line("size", Size(bytes.size()));
    r.SetSize(bytes.size());
    switch (kind) {
    case PackageKind::Mcu:
        InspectMcu(bytes, r);
        break;
    case PackageKind::Diag:
        InspectDiag(bytes, r);
        break;
    case PackageKind::Os:
        InspectOs(bytes, r);
        break;
    case PackageKind::Dic:
        InspectDic(bytes, r);
        break;
    }
    return r.Take();
}

} // namespace qxpkg
