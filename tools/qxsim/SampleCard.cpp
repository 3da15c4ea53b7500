#include "SampleCard.h"

#include "CardFolder.h"
#include "DryBoot.h"
#include "VersionText.h"

#include "device/DeviceContext.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"
#include "tools/qxpkg/PatchTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;

namespace qxsim {

namespace {

constexpr std::array<const char*, kComponents> kKinds = {"mcu", "diag", "os", "dic"};
constexpr const auto& kTitles = kPackageTitles;
constexpr size_t kMcu = 0, kDiag = 1, kOs = 2, kDic = 3;

// Where --damage flips a byte: inside what each package's sum covers and outside its version
// fields (the firmware, the DIAG image's data, the OS image's data; d.dat: a written file's data).
constexpr size_t kMcuDamageAt = 0x100;
constexpr size_t kDiagDamageAt = 0x2000;
constexpr size_t kOsDamageAt = qxpkg::kBootBlockSize + 0x2000;

// The base version of a dictionary patch whose version is not newer than the installed one: such
// a patch is built, and the device passes it over.
constexpr std::string_view kOldestDicVersion = "0.000";

std::optional<size_t> KindIndex(std::string_view kind) {
    for (size_t i = 0; i < kComponents; ++i) {
        if (kind == kKinds[i]) {
            return i;
        }
    }
    return std::nullopt;
}

// The version one step after an installed text, in hundredths: the text read as the device's
// decision reads it (its leading decimal number; an unread "0.0" is 0), cut to two decimals, plus
// 0.01. One digit before the dot is all a version holds.
std::optional<std::string> NextVersion(size_t component, const std::string& installed, std::string* error) {
    double number = std::strtod(installed.c_str(), nullptr);
    long hundredths = std::lround(std::floor(number * 100.0 + 1e-6)) + 1;
    if (!(number >= 0.0) || hundredths > 999) {
        *error = std::string("no ") + kTitles[component] + " version after the installed " + installed +
                 " (one digit before the dot); give --" + kKinds[component];
        return std::nullopt;
    }
    char text[16];
    std::snprintf(text, sizeof text, component == kDic ? "%ld.%02ld000" : "%ld.%02ld", hundredths / 100,
                  hundredths % 100);
    return std::string(text);
}

bool ValidVersion(size_t component, const std::string& version, std::string* error) {
    bool ok = component == kMcu   ? qxpkg::ParseMcuVersion(version, error).has_value()
              : component == kDic ? qxpkg::ValidDicVersion(version, error)
                                  : qxpkg::ParseImageVersion(version, error).has_value();
    if (!ok) {
        *error = std::string("--") + kKinds[component] + ": " + *error;
    }
    return ok;
}

uint32_t Seed(size_t component, const std::string& version) {
    // FNV-1a of the kind and version: a new version gets new contents, the same one the same.
    uint32_t h = 2166136261u;
    for (char c : std::string(kKinds[component]) + ":" + version) {
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return h;
}

bool EqualNoCase(const std::string& a, std::string_view b) {
    return platform::EqualNoCase(platform::Utf8ToWide(a), platform::Utf8ToWide(b));
}

// What the new version does to a file under DIC\, as a maker's new release does to some of them:
// most get new contents of the same length, some grow, some shrink, a few go.
enum class FileChange { Rewrite, Grow, Shrink, Delete };

FileChange ChangeOf(const std::string& version, const std::string& path) {
    uint32_t h = Seed(kDic, version + "?" + path) >> 8;
    switch (h % 16) {
    case 0:
        return FileChange::Delete;
    case 1:
    case 2:
    case 3:
        return FileChange::Grow;
    case 4:
    case 5:
        return FileChange::Shrink;
    default:
        return FileChange::Rewrite;
    }
}

// The dictionary data after the update, as a host tree made from the installed one: new contents
// for the files under DIC\ (some of them longer, shorter or gone, and a new file with a Japanese
// name in one folder of four), and the menu file under MENU\ replaced by one named after the version.
bool MakeNewDictionaryTree(const fs::path& installed, const fs::path& tree, const std::string& version,
                           std::string* error) {
    std::error_code ec;
    fs::copy(installed, tree, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + installed.string() + ": " + ec.message();
        return false;
    }
    fs::path menu = tree / "MENU";
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files.push_back(it->path());
        } else if (it->is_directory(ec)) {
            folders.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& f : files) {
        fs::path rel = fs::relative(f, tree, ec);
        if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) {
            continue; // the version records at the top
        }
        std::string top = rel.begin()->string();
        if (EqualNoCase(top, "DIC")) {
            const uintmax_t size = fs::file_size(f, ec);
            const FileChange change = ChangeOf(version, rel.generic_string());
            if (change == FileChange::Delete) {
                fs::remove(f, ec);
                continue;
            }
            std::vector<uint8_t> bytes(change == FileChange::Grow     ? size + size / 2 + 100
                                       : change == FileChange::Shrink ? size / 2 + 1
                                                                      : size);
            sim::image::FillSeeded(bytes, Seed(kDic, version + "/" + rel.generic_string()));
            if (!qxpkg::WriteFileAtomically(f, bytes, error)) {
                return false;
            }
        } else if (EqualNoCase(top, "MENU")) {
            menu = tree / top;
            fs::remove(f, ec);
        }
    }
    if (ec) {
        *error = "cannot read " + tree.string() + ": " + ec.message();
        return false;
    }
    for (const fs::path& folder : folders) {
        fs::path rel = fs::relative(folder, tree, ec);
        if (!EqualNoCase(rel.begin()->string(), "DIC") ||
            Seed(kDic, version + "+" + rel.generic_string()) % 4 != 0) {
            continue;
        }
        std::vector<uint8_t> bytes(1000 + Seed(kDic, version + "#" + rel.generic_string()) % 20000);
        sim::image::FillSeeded(bytes, Seed(kDic, version + "/" + rel.generic_string() + "/new"));
        std::string name = "追加" + version.substr(0, 1) + version.substr(2, 2) + ".DAT";
        if (!qxpkg::WriteFileAtomically(folder / name, bytes, error)) {
            return false;
        }
    }
    // An 8.3 name: M and the six version digits.
    std::string digits = version.substr(0, 1) + version.substr(2);
    digits.resize(6, '0');
    std::vector<uint8_t> bytes(1024);
    sim::image::FillSeeded(bytes, Seed(kDic, version + "/menu"));
    fs::create_directories(menu, ec);
    return qxpkg::WriteFileAtomically(menu / ("M" + digits + ".DAT"), bytes, error);
}

struct DicPackage {
    std::vector<uint8_t> bytes;
    std::string base;
    size_t writes = 0;
    size_t deletes = 0;
};

std::optional<DicPackage> BuildDictionary(const fs::path& installedTree, const InstalledVersions& installed,
                                          const std::string& version, std::string* error) {
    std::string current = installed.DicVersion();
    DicPackage out;
    out.base = qxpkg::CompareDicVersion(current, version) == 1 ? current : std::string(kOldestDicVersion);
    HostTempFolder temp("qxsim-card", error);
    if (temp.Path().empty()) {
        return std::nullopt;
    }
    fs::path tree = temp.Path() / "nand";
    if (!MakeNewDictionaryTree(installedTree, tree, version, error)) {
        return std::nullopt;
    }
    qxpkg::TreePatchOptions options{version, out.base, installed.pkgPrefix, installed.pkgFolder};
    auto patch = qxpkg::PatchFromTrees(installedTree, tree, options, error);
    if (!patch) {
        return std::nullopt;
    }
    // The files' times are the card's own, not the host's clock when the trees were written: the
    // same options make the same package on every host and at every hour, so sweeps on many
    // machines start from the same card. Spread over 2026, as a dictionary's files come from many
    // dates.
    constexpr int64_t kCardYear = 1767225600; // 2026-01-01 00:00 UTC
    for (qxpkg::PatchFile& f : patch->files) {
        f.modified = kCardYear + Seed(kDic, version + "@" + platform::WideToUtf8(f.path)) % (365 * 86400);
    }
    // The device's own series and model name, so that its updater accepts the package and its next
    // start accepts the new version record.
    patch->model = SeriesName(installed.dicName);
    qxpkg::PatchFile& record = patch->files.back();
    record = qxpkg::VersionFileEntry(version, installed.pkgPrefix, installed.pkgFolder, record.modified,
                                     installed.dicName);
    for (const qxpkg::PatchFile& f : patch->files) {
        ++(f.action == qxpkg::kActionWrite ? out.writes : out.deletes);
    }
    auto bytes = qxpkg::BuildDicPackage(std::span(&*patch, 1), error);
    if (!bytes) {
        return std::nullopt;
    }
    out.bytes = std::move(*bytes);
    return out;
}

// Flips a byte that the package's sum covers; false when the package has none (a d.dat that
// writes no data).
bool Damage(size_t component, std::vector<uint8_t>& package, size_t* at) {
    if (component == kDic) {
        for (const qxpkg::RecordView& r : qxpkg::WalkRecords(package).records) {
            if (platform::ReadLe32(r.record, qxpkg::kRecType) == qxpkg::kTypeFile &&
                platform::ReadLe32(r.record, qxpkg::kFileAction) == qxpkg::kActionWrite && !r.data.empty()) {
                *at = r.offset + qxpkg::kRecordSize;
                package[*at] ^= 0xFF;
                return true;
            }
        }
        return false;
    }
    *at = component == kMcu ? kMcuDamageAt : component == kDiag ? kDiagDamageAt : kOsDamageAt;
    package[*at] ^= 0xFF;
    return true;
}

} // namespace

bool MakeCardRequest(const CardArgs& args, CardRequest& request, std::string* error) {
    const std::array<const Text*, kComponents> versions = {&args.mcu, &args.diag, &args.os, &args.dic};
    for (size_t i = 0; i < kComponents; ++i) {
        request.versions[i] = *versions[i];
    }
    if (args.only) {
        request.write = {};
        std::string_view rest = *args.only;
        while (true) {
            size_t comma = rest.find(',');
            std::string_view kind = rest.substr(0, comma);
            auto index = KindIndex(kind);
            if (!index) {
                *error =
                    "--only takes mcu, diag, os and dic separated by commas, not '" + std::string(kind) + "'";
                return false;
            }
            request.write[*index] = true;
            if (comma == std::string_view::npos) {
                break;
            }
            rest = rest.substr(comma + 1);
        }
    }
    if (args.damage) {
        request.damage = KindIndex(*args.damage);
        if (!request.damage) {
            *error = "--damage takes mcu, diag, os or dic, not '" + *args.damage + "'";
            return false;
        }
    }
    if (request.damage && !request.write[*request.damage]) {
        *error =
            std::string("--damage ") + kKinds[*request.damage] + " names a package that --only leaves out";
        return false;
    }
    for (size_t i = 0; i < kComponents; ++i) {
        if (request.versions[i] && !ValidVersion(i, *request.versions[i], error)) {
            return false;
        }
    }
    return true;
}

bool WriteSampleCard(const fs::path& dir, const CardRequest& request, std::vector<std::string>& report,
                     std::string* error) {
    auto read = ReadInstalled(dir, error);
    if (!read) {
        return false;
    }
    const InstalledVersions& installed = *read;
    if (!PackageFolder(dir, installed, error)) {
        return false;
    }
    const std::array<std::string, kComponents> now = {installed.mcu, installed.diag, installed.os,
                                                      installed.DicVersion()};
    std::array<std::string, kComponents> versions;
    for (size_t i = 0; i < kComponents; ++i) {
        if (request.versions[i]) {
            versions[i] = *request.versions[i];
        } else if (auto next = NextVersion(i, now[i], error)) {
            versions[i] = *next;
        } else {
            return false;
        }
        // One form of each version (1.2 and 1.20000 are one OS version), so that one version makes
        // one package whichever way it was typed.
        versions[i] = ShownVersion(kVersionKinds[i], versions[i]);
    }

    // Every package is built before the first is written, so bad input writes nothing.
    std::array<std::vector<uint8_t>, kComponents> packages;
    std::array<std::string, kComponents> notes;
    if (request.write[kMcu]) {
        std::vector<uint8_t> firmware(qxpkg::kMcuFirmwareSize);
        sim::image::FillSeeded(firmware, Seed(kMcu, versions[kMcu]));
        auto m = qxpkg::BuildMcuPackage(firmware, versions[kMcu], error);
        if (!m) {
            return false;
        }
        packages[kMcu] = std::move(*m);
    }
    if (request.write[kDiag]) {
        qxpkg::DiagInput diag{versions[kDiag], std::nullopt, Seed(kDiag, versions[kDiag])};
        auto b = qxpkg::BuildDiagPackage(diag, error);
        if (!b) {
            return false;
        }
        packages[kDiag] = std::move(*b);
    }
    if (request.write[kOs]) {
        qxpkg::OsInput os{versions[kOs], std::nullopt, std::nullopt, Seed(kOs, versions[kOs])};
        auto o = qxpkg::BuildOsPackage(os, error);
        if (!o) {
            return false;
        }
        packages[kOs] = std::move(*o);
    }
    if (request.write[kDic]) {
        auto d = BuildDictionary(dir / "nand", installed, versions[kDic], error);
        if (!d) {
            *error = "dictionary data: " + *error;
            return false;
        }
        packages[kDic] = std::move(d->bytes);
        notes[kDic] = " from " + d->base + ": " + std::to_string(d->writes) + " files written, " +
                      std::to_string(d->deletes) + " deleted";
    }
    if (request.damage) {
        size_t at = 0;
        if (!Damage(*request.damage, packages[*request.damage], &at)) {
            *error = "--damage dic: the dictionary package writes no data to damage";
            return false;
        }
        char text[48];
        std::snprintf(text, sizeof text, ", damaged: byte 0x%zX flipped", at);
        notes[*request.damage] += text;
    }

    auto folder = MakePackageFolder(dir, installed, error);
    if (!folder) {
        return false;
    }
    report.push_back("device " + dir.string() + ": MCU " + installed.mcu + ", DIAG " + installed.diag +
                     ", OS " + installed.os + ", dictionary " + installed.dic);
    for (size_t i = 0; i < kComponents; ++i) {
        if (!request.write[i]) {
            continue;
        }
        fs::path file = CardFile(*folder, installed.pkgPrefix + kPackageFiles[i]);
        if (!qxpkg::WriteFileAtomically(file, packages[i], error)) {
            return false;
        }
        report.push_back("wrote " + file.string() + " (" + kTitles[i] + " " + versions[i] + notes[i] + ")");
    }
    return true;
}

} // namespace qxsim
