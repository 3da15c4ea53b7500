#include "PlanPrediction.h"

#include "RunDevice.h"

#include "device/DeviceContext.h"
#include "packages/PackageDiscovery.h"
#include "packages/PackageTrust.h"
#include "packages/PatchList.h"
#include "packages/VersionRecords.h"
#include "platform/Files.h"
#include "platform/HostIo.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/PackageReport.h"
#include "tools/qxpkg/SigningCommands.h"
#include "tools/qxsim/sweep/Blake2b.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim {

const std::array<const char*, kPackageCount> kComponentKinds = {"mcu", "diag", "os", "dic"};
const std::array<const char*, kPackageCount> kComponentTitles = {"MCU firmware", "DIAG image", "OS image",
                                                                 "dictionary data"};

namespace {

using platform::WideToUtf8;

constexpr std::array<qxpkg::PackageKind, kPackageCount> kPackageKinds = {
    qxpkg::PackageKind::Mcu, qxpkg::PackageKind::Diag, qxpkg::PackageKind::Os, qxpkg::PackageKind::Dic};
// Where each package reader finds the version, and how many bytes it reads there.
constexpr std::array<uint32_t, 3> kVersionOffset = {0x37F0, 0x1010, 0x7CFF4};
constexpr std::array<uint32_t, 3> kVersionBytes = {2, 4, 4};
// The updater windows' titles, in component index order.
constexpr std::array<std::u16string_view, kPackageCount> kUpdaterTitles = {
    u"Update MCU", u"Update DIAG", u"Update OS", u"Update Dic Data Patch"};
constexpr uint64_t kSector = 512;

std::string LoadProblem(int32_t error) {
    switch (error) {
    case PATCH_LOAD_OPEN:
        return "it does not open";
    case PATCH_LOAD_SHORT:
        return "a record or its data is cut short";
    default:
        return "a record has a wrong size field or sum";
    }
}

std::string FileName(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DeviceFolder(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// True when `host`, every link followed, lies inside the folder `dir`.
bool Inside(const fs::path& host, const fs::path& dir) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(host, ec);
    const fs::path base = fs::canonical(dir, ec);
    if (ec) {
        return false;
    }
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return b == base.end() && r != real.end();
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device file";
    }
    return "";
}

// What the host holds at `host` in the device folder `dir`, when it is not a plain file the device
// can read: "" for a plain readable file and for nothing at all.
std::string EntryKind(const fs::path& host, const fs::path& dir) {
    struct stat lst {};
    if (::lstat(host.c_str(), &lst) != 0) {
        return "";
    }
    if (S_ISLNK(lst.st_mode)) {
        std::error_code ec;
        const std::string target = fs::read_symlink(host, ec).string();
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) {
            return errno == ELOOP ? "a link loop (to " + target + ")"
                                  : "a link to nothing (to " + target + ")";
        }
        if (!Inside(host, dir)) {
            return "a link out of the device folder (to " + target + ")";
        }
        std::string kind = KindOf(st.st_mode);
        const std::string to =
            fs::weakly_canonical(host, ec).lexically_relative(fs::canonical(dir, ec)).string();
        return "a link to " + (kind.empty() ? to : kind + " (" + to + ")");
    }
    if (std::string kind = KindOf(lst.st_mode); !kind.empty()) {
        return kind;
    }
    if (!(lst.st_mode & S_IRUSR)) {
        return "a file that cannot be read (no read permission)";
    }
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::string("a file that cannot be read (") + std::strerror(errno) + ")";
    }
    ::close(fd);
    return "";
}

// True when `host`, links followed, is a regular file that the host lets us read.
bool PlainFile(const fs::path& host) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR)) {
        return false;
    }
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// The entries of the host folder `folder` whose names match `name` without regard to case, as the
// device matches them.
std::vector<fs::path> Matching(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    const std::u16string wanted = platform::Utf8ToWide(name);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (EqualNoCase(platform::Utf8ToWide(it->path().filename().string()), wanted)) {
            out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What the package tool's inspection finds wrong in the package file behind `host`.
std::string WhatIsWrong(const fs::path& host, size_t component) {
    std::string error;
    auto bytes = PlainFile(host) ? qxpkg::ReadWholeFile(host, &error) : std::nullopt;
    if (!bytes) {
        return "it cannot be read";
    }
    qxpkg::Inspection inspection = qxpkg::InspectPackage(*bytes, kPackageKinds[component]);
    if (inspection.problems.empty()) {
        return "its sums do not hold";
    }
    std::string text;
    for (const std::string& p : inspection.problems) {
        text += (text.empty() ? "" : "; ") + p;
    }
    return text;
}

// The patches of the loaded package as the device walks them from the installed version.
std::vector<PatchPlan> WalkPatches(const CPatchList& list, CStringView installed) {
    std::vector<PatchPlan> patches;
    CString current(installed);
    for (const auto& r : list.Records()) {
        if (r->dwRecType != PATCH_RECORD_HEADER) {
            continue;
        }
        PatchPlan p{WideToUtf8(r->szVersion), WideToUtf8(r->szBaseVersion), false};
        p.applies = CPatchList::CompareVersion(current, r->szBaseVersion) != 1 &&
                    CPatchList::CompareVersion(current, r->szVersion) == 1;
        if (p.applies) {
            current = r->szVersion;
        }
        patches.push_back(std::move(p));
    }
    return patches;
}

// The dictionary updater's own reading of the package: the files it would write or delete, in its
// order, each path once; and what would make it refuse the package or do nothing with it.
void PlanDictionaryFiles(Plan& plan, CStringView path, const std::string& name) {
    CPatchList list;
    if (!list.Load(path)) {
        return;
    }
    std::string series = SeriesName(plan.installed.dicName);
    if (!list.MatchModel(platform::Utf8ToWide(series))) {
        plan.problems.push_back(name + " is not for the series " + series +
                                ": the dictionary updater would refuse it");
        plan.refusalExplained[PKG_DIC] = true;
        return;
    }
    int32_t newer = list.FindNewerVersion(g_devCtx.strDicVersion);
    if (newer == -1) {
        plan.problems.push_back(
            plan.patches.empty() ? name + " holds no patch: the dictionary updater would refuse it"
                                 : "every patch of " + name + " brings a version older than the installed " +
                                       plan.installed.dic + ": the dictionary updater would refuse it");
        return;
    }
    if (newer == 0) {
        return; // the updater finds the data at the package's version and changes nothing
    }
    list.SelectPatches(g_devCtx.strDicVersion);
    list.MoveVersionFileLast();
    list.RemoveDuplicates();
    for (const CPatchEntry& e : list.InstallList()) {
        const CPatchRecord& r = e.Record();
        bool write = r.dwAction == PATCH_ACTION_WRITE;
        plan.files.push_back({WideToUtf8(r.wszPath), write, write ? r.dwFileSize : 0});
        if (write && r.dwFlags != 0) {
            plan.problems.push_back(name + ": the entry of " + WideToUtf8(r.wszPath) +
                                    " has flags set: the dictionary updater would refuse to write it");
            plan.refusalExplained[PKG_DIC] = true;
        }
    }
    plan.installBytes = list.dwInstallBytes;
    if (std::none_of(plan.patches.begin(), plan.patches.end(),
                     [](const PatchPlan& p) { return p.applies; })) {
        std::string bases;
        for (const PatchPlan& p : plan.patches) {
            bases += (bases.empty() ? "" : ", ") + p.base;
        }
        plan.problems.push_back(
            "no patch of " + name + " applies to the installed dictionary data " +
            plan.installed.DicVersion() + " (its patches start from " + bases +
            "): the dictionary updater runs and writes nothing, and the device shows the "
            "update as complete with the dictionary data left as they are, at every boot");
    }
}

// The host file behind a device path, in the device folder `dir` rather than in the boot's copy.
fs::path InFolder(DryBoot& boot, const fs::path& dir, const std::string& devicePath) {
    fs::path host = boot.HostPath(platform::Utf8ToWide(devicePath));
    return host.empty() ? host : dir / host.lexically_relative(boot.Folder());
}

// Why the device does not read the version of package `i`, which it found.
std::string UnreadableVersion(const PackagePlan& p, const fs::path& host, size_t i) {
    if (!PlainFile(host)) {
        return p.entry.empty() ? "a file whose version cannot be read" : p.entry;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(host, ec);
    if (!ec && size < kVersionOffset[i] + kVersionBytes[i]) {
        char where[16];
        std::snprintf(where, sizeof where, "0x%X", kVersionOffset[i]);
        return "only " + std::to_string(size) + " bytes long, too short to hold its version (at " + where +
               ")";
    }
    return "a file whose version cannot be read";
}

// The device's list of trusted keys, read by the device's own code on the booted copy; for a list
// it cannot use, why, in the words of its debug line.
TrustPlan ReadTrust(std::vector<signing::PublicKey>& keys) {
    platform::DebugSink& debug = platform::Session::Current().Debug();
    const size_t before = debug.Lines().size();
    CPackageTrust trust;
    trust.Load();
    TrustPlan plan;
    keys = trust.Keys();
    if (!trust.IsOn()) {
        return plan;
    }
    plan.state = keys.empty() ? TrustPlan::State::Damaged : TrustPlan::State::Keys;
    for (const signing::PublicKey& k : keys) {
        plan.keyIds.push_back(signing::KeyIdText(signing::KeyIdOf(k)));
    }
    if (plan.state == TrustPlan::State::Damaged) {
        constexpr std::string_view kRefused = "every package is refused: ";
        for (size_t i = before; i < debug.Lines().size() && plan.why.empty(); ++i) {
            const std::string line = WideToUtf8(debug.Lines()[i].text);
            if (size_t at = line.find(kRefused); at != std::string::npos) {
                plan.why = line.substr(at + kRefused.size());
            }
        }
    }
    return plan;
}

// What the device finds beside the package at `host` when it checks it against `keys`, found on
// the host with the package tool's own reading of the signature.
SignaturePlan SignatureOfPackage(const fs::path& host, const std::vector<signing::PublicKey>& keys) {
    SignaturePlan plan;
    const qxpkg::SignatureState read = qxpkg::SignatureOf(host, std::nullopt);
    if (!read.present || read.keyId.empty()) {
        plan.state = read.present ? SignatureState::NotSignature : SignatureState::None;
        plan.problem = read.problem;
        return plan;
    }
    plan.keyId = read.keyId;
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const signing::PublicKey& k) {
        return signing::KeyIdText(signing::KeyIdOf(k)) == read.keyId;
    });
    if (key == keys.end()) {
        plan.state = SignatureState::Untrusted;
        plan.problem = "signed by key " + read.keyId + ", which the device does not trust";
        return plan;
    }
    const qxpkg::SignatureState checked = qxpkg::SignatureOf(host, *key);
    plan.state = checked.holds == true ? SignatureState::Holds : SignatureState::DoesNotHold;
    plan.problem = checked.problem;
    return plan;
}

// The device's start-up and the first steps of its update sequence, up to the package checks, on
// the booted copy; and why each package that the device does not use as meant is left aside.
void Analyse(DryBoot& boot, const fs::path& dir, Plan& plan) {
    plan.installed = ReadInstalledVersions();
    plan.card = GetFileAttributesW(kCardRoot) != INVALID_FILE_ATTRIBUTES;
    std::vector<signing::PublicKey> trustedKeys;
    plan.trust = ReadTrust(trustedKeys);

    CUpdatePackages packages;
    std::array<WCHAR, MAX_PATH> module{};
    GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    CString appDir(module.data());
    packages.m_strAppDir = appDir.substr(0, std::min(appDir.rfind(u'\\'), appDir.size()));

    int32_t found = packages.FindPackages();
    std::array<fs::path, kPackageCount> hosts;
    for (size_t i = 0; i < kPackageCount; ++i) {
        PackagePlan& p = plan.packages[i];
        p.path = WideToUtf8(packages.m_astrPkgPath[i]);
        p.found = packages.m_abPkgFound[i] != 0;
        if (p.found) {
            hosts[i] = InFolder(boot, dir, p.path);
            p.entry = hosts[i].empty() ? std::string() : EntryKind(hosts[i], dir);
        }
    }
    if (found == 0) {
        std::string where = DeviceFolder(plan.packages[PKG_MCU].path) + "\\";
        plan.problems.push_back(plan.card ? "no update packages on the card in " + where
                                          : std::string("no card inserted (the device folder has no card/)"));
        return;
    }
    for (size_t i = 0; i < kPackageCount; ++i) {
        PackagePlan& p = plan.packages[i];
        if (p.found) {
            continue;
        }
        const std::string name = FileName(p.path);
        const fs::path folder = InFolder(boot, dir, DeviceFolder(p.path));
        const std::vector<fs::path> matches =
            folder.empty() ? std::vector<fs::path>{} : Matching(folder, name);
        if (matches.size() == 1) {
            p.entry = EntryKind(matches[0], dir);
        }
        if (matches.size() > 1) {
            std::string names;
            for (const fs::path& m : matches) {
                names += (names.empty() ? "" : ", ") + m.filename().string();
            }
            plan.problems.push_back(name + " is missing: " + std::to_string(matches.size()) +
                                    " names on the card match it without regard to case (" + names +
                                    "), and the device takes none of them");
        } else if (!p.entry.empty()) {
            plan.problems.push_back(name + " is missing: it is " + p.entry +
                                    ", which the device does not see; it looked for " + p.path);
        } else {
            plan.problems.push_back(name + " is missing: the device looked for " + p.path);
        }
    }

    int32_t decision = packages.DecideUpdates();
    plan.packages[PKG_MCU].version = WideToUtf8(packages.m_strPkgMcuVersion);
    plan.packages[PKG_DIAG].version = WideToUtf8(packages.m_strPkgDiagVersion);
    plan.packages[PKG_OS].version = WideToUtf8(packages.m_strPkgOsVersion);
    for (size_t i = 0; i < kPackageCount; ++i) {
        plan.packages[i].update = packages.m_abUpdate[i] != 0;
    }
    // With a package missing the device uses none of them; what else is wrong is named all the
    // same, so that one look at the plan shows all a card needs.
    const bool missing = decision < 0;
    auto without = [&](const std::string& title) {
        return missing ? std::string() : ", does not update the " + title + ", and goes on without it";
    };
    for (size_t i = PKG_MCU; i <= PKG_OS; ++i) {
        const PackagePlan& p = plan.packages[i];
        if (p.found && p.version == "-.-") {
            plan.problems.push_back(FileName(p.path) + " is " + UnreadableVersion(p, hosts[i], i) +
                                    ": the device cannot read its version" + without(kComponentTitles[i]));
        }
    }
    CPatchList& dic = packages.m_patchList;
    PackagePlan& d = plan.packages[PKG_DIC];
    const std::string dName = FileName(d.path);
    plan.dicLoaded = d.found && dic.nLoadError == PATCH_LOAD_OK;
    if (plan.dicLoaded) {
        plan.patches = WalkPatches(dic, g_devCtx.strDicVersion);
        if (!plan.patches.empty()) {
            d.version = plan.patches.back().version;
        } else if (!d.update) {
            std::error_code ec;
            plan.problems.push_back(
                dName + (fs::file_size(hosts[PKG_DIC], ec) == 0 ? " is empty" : " holds no patch") +
                ": the device finds no dictionary data in it" + without("dictionary data"));
        }
    } else if (d.found) {
        const std::string why = PlainFile(hosts[PKG_DIC]) || d.entry.empty()
                                    ? WhatIsWrong(hosts[PKG_DIC], PKG_DIC)
                                    : "it is " + d.entry;
        plan.problems.push_back(dName + " does not load (" + LoadProblem(dic.nLoadError) + ": " + why +
                                "): the device cannot use it" + without("dictionary data"));
    }
    if (decision <= 0) {
        dic.Close();
        return;
    }

    // The checks in the device's order: MCU, DIAG, OS, dictionary data; it stops at the first that
    // fails, the plan checks them all.
    bool damaged = false;
    for (size_t i = 0; i < kPackageCount; ++i) {
        if (!plan.packages[i].update) {
            continue;
        }
        const CString& path = packages.m_astrPkgPath[i];
        int32_t result = i == PKG_MCU    ? CUpdatePackages::CheckMcuPackage(path)
                         : i == PKG_DIAG ? CUpdatePackages::CheckDiagPackage(path)
                         : i == PKG_OS   ? CUpdatePackages::CheckOsPackage(path)
                                         : packages.CheckDicPackage(path);
        plan.packages[i].check = result == PACKAGE_OK ? Check::Passed : Check::Failed;
        if (result != PACKAGE_OK) {
            damaged = true;
            plan.problems.push_back(FileName(plan.packages[i].path) +
                                    " is damaged: " + WhatIsWrong(hosts[i], i));
        }
        // On a device that trusts keys the check also refuses a package whose signature does not
        // hold; the device then shows the data as damaged and writes nothing.
        if (plan.trust.state != TrustPlan::State::Off) {
            SignaturePlan& signature = plan.packages[i].signature;
            signature = SignatureOfPackage(hosts[i], trustedKeys);
            if (plan.trust.state == TrustPlan::State::Keys && signature.state != SignatureState::Holds) {
                damaged = true;
                plan.problems.push_back(FileName(plan.packages[i].path) +
                                        " is refused for its signature: " + signature.problem);
            }
        }
    }
    if (plan.trust.state == TrustPlan::State::Damaged) {
        damaged = true;
        plan.problems.push_back(
            "the trusted keys (\\Nand2\\TRUSTED.KEYS) are a list the device cannot use (" + plan.trust.why +
            "): every package is refused");
    }
    dic.Close();
    if (d.update && !damaged) {
        PlanDictionaryFiles(plan, packages.m_astrPkgPath[PKG_DIC], dName);
    }
}

// ---- the run on a copy, and what it wrote

// The regular files below `dir` by their path relative to it. Links are not followed, except that
// the simulated hardware's files (nand.img, mcu.bin, ...) are read through a link as the device
// reads them.
std::map<std::string, fs::path> RegularFiles(const fs::path& dir) {
    std::map<std::string, fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const bool hardwareFile =
            it.depth() == 0 && it->is_symlink(ec) && fs::is_regular_file(it->status(ec));
        if (it->is_symlink(ec) && !hardwareFile) {
            it.disable_recursion_pending();
        } else if (hardwareFile || it->is_regular_file(ec)) {
            out[it->path().lexically_relative(dir).generic_string()] = it->path();
        }
        ec.clear();
    }
    return out;
}

// The device path of a file below the device folder, or "" for the hardware's own files.
std::string DevicePathOf(const std::string& rel) {
    static const std::array<std::pair<std::string_view, std::string_view>, 5> kVolumes = {
        {{"card/", "\\Storage Card\\"},
         {"nand/", "\\Nand\\"},
         {"nand2/", "\\Nand2\\"},
         {"windows/", "\\Windows\\"},
         {"root/", "\\"}}};
    for (const auto& [folder, volume] : kVolumes) {
        if (rel.starts_with(folder)) {
            std::string path = std::string(volume) + rel.substr(folder.size());
            std::replace(path.begin(), path.end(), '/', '\\');
            return path;
        }
    }
    return "";
}

// Compares the file `before` with `after`, block by block; the 512-byte sectors that differ go
// into `sectors` when it is given. Nullopt when either cannot be read.
std::optional<bool> Differ(const fs::path& before, const fs::path& after, std::vector<SectorRange>* sectors) {
    platform::HostFd a(::open(before.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    platform::HostFd b(::open(after.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (a.Get() < 0 || b.Get() < 0) {
        return std::nullopt;
    }
    constexpr size_t kBlock = 1 << 20;
    std::vector<uint8_t> x(kBlock), y(kBlock);
    bool differ = false;
    for (uint64_t at = 0;; at += kBlock) {
        const ssize_t nx = ::pread(a.Get(), x.data(), kBlock, static_cast<off_t>(at));
        const ssize_t ny = ::pread(b.Get(), y.data(), kBlock, static_cast<off_t>(at));
        if (nx < 0 || ny < 0) {
            return std::nullopt;
        }
        if (nx == 0 && ny == 0) {
            break;
        }
        const size_t n = static_cast<size_t>(std::max(nx, ny));
        // Past the end of the shorter file its bytes count as gone.
        std::fill(x.begin() + nx, x.begin() + static_cast<ptrdiff_t>(n), 0);
        std::fill(y.begin() + ny, y.begin() + static_cast<ptrdiff_t>(n), 0);
        if (nx != ny) {
            differ = true;
        }
        if (std::memcmp(x.data(), y.data(), n) == 0) {
            continue;
        }
        differ = true;
        if (sectors == nullptr) {
            break;
        }
        for (size_t s = 0; s < n; s += kSector) {
            const size_t len = std::min<size_t>(kSector, n - s);
            if (std::memcmp(x.data() + s, y.data() + s, len) == 0) {
                continue;
            }
            const uint64_t sector = (at + s) / kSector;
            if (!sectors->empty() && sectors->back().first + sectors->back().count == sector) {
                ++sectors->back().count;
            } else {
                sectors->push_back({sector, 1});
            }
        }
    }
    return differ;
}

std::string Digest(const fs::path& file) {
    sweep::Blake2b<crypto_generichash_BYTES> digest;
    platform::HostFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::vector<uint8_t> buffer(1 << 20);
    ssize_t n = 0;
    while (fd.Get() >= 0 && (n = ::read(fd.Get(), buffer.data(), buffer.size())) > 0) {
        digest.Add(buffer.data(), static_cast<size_t>(n));
    }
    return digest.Hex();
}

// What the run changed: every regular file of `after` that differs from `before`'s, is new or gone.
void Written(const fs::path& before, const fs::path& after, RunPrediction& run) {
    const std::map<std::string, fs::path> was = RegularFiles(before);
    const std::map<std::string, fs::path> is = RegularFiles(after);
    std::map<std::string, bool> paths; // path -> present after
    for (const auto& [rel, host] : was) {
        paths.emplace(rel, is.contains(rel));
    }
    for (const auto& [rel, host] : is) {
        paths.emplace(rel, true);
    }
    for (const auto& [rel, present] : paths) {
        auto old = was.find(rel);
        if (present && old != was.end()) {
            std::optional<bool> differ =
                Differ(old->second, is.at(rel), rel == "nand.img" ? &run.nandSectors : nullptr);
            if (!differ) {
                // A file of the folder that the copy could not read either: the device did not write it.
                continue;
            }
            if (!*differ) {
                continue;
            }
        }
        WrittenFile w{rel, DevicePathOf(rel), !present, 0, ""};
        if (present) {
            std::error_code ec;
            w.size = fs::file_size(is.at(rel), ec);
            w.digest = Digest(is.at(rel));
        }
        run.written.push_back(std::move(w));
    }
}

// Runs the update tool once on a copy of `dir`, the user answering Y, and reads what it left.
bool DryRun(const fs::path& dir, RunPrediction& run, std::string* error) {
    HostTempFolder copy("qxsim-plan-run", error);
    if (copy.Path().empty() || !CopyDeviceFolder(dir, copy.Path(), CardCopy::Copy, error)) {
        return false;
    }
    RunSetup setup;
    setup.deviceDir = copy.Path();
    setup.actions.push_back(*sim::ParseKey("y"));
    RunOutcome outcome;
    g_devCtx = DeviceContext{};
    const bool ran = RunDevice(setup, outcome, error);
    g_devCtx = DeviceContext{};
    if (!ran) {
        return false;
    }
    run.screens = outcome.report.screens;
    run.finalScreen = outcome.report.finalScreen;
    for (const sim::ModalWindow& m : outcome.report.modals) {
        UpdaterRun u{"", WideToUtf8(m.caption), m.ended, static_cast<int64_t>(m.result)};
        for (size_t i = 0; i < kPackageCount; ++i) {
            if (m.caption.starts_with(kUpdaterTitles[i])) {
                u.component = kComponentKinds[i];
            }
        }
        run.updaters.push_back(std::move(u));
    }
    Written(dir, copy.Path(), run);
    // The versions the device reads at its next boot; the copy has served its purpose, so the boot
    // may write to it.
    auto next = sim::Device::Boot(copy.Path(), sim::RunOptions{}, error);
    if (!next) {
        return false;
    }
    run.after = ReadInstalledVersions();
    g_devCtx = DeviceContext{};
    return true;
}

bool Succeeded(const UpdaterRun& u) {
    return u.ended && (u.result == 0 || u.result == 6);
}

Outcome OutcomeOf(int screen) {
    switch (screen) {
    case 153:
    case 173:
        return Outcome::NotTarget;
    case 158:
        return Outcome::Damaged;
    case 154:
        return Outcome::UpToDate;
    case 156:
        return Outcome::Update;
    case 157:
        return Outcome::UpdateFails;
    case 152:
        return Outcome::BatteryLow;
    default:
        return Outcome::Other;
    }
}

// The run's own reasons for not ending on the completed or up-to-date screen.
void RunProblems(Plan& plan) {
    const RunPrediction& run = plan.run;
    for (const UpdaterRun& u : run.updaters) {
        const auto kind = std::find(kComponentKinds.begin(), kComponentKinds.end(), u.component);
        if (Succeeded(u) ||
            (kind != kComponentKinds.end() && plan.refusalExplained[kind - kComponentKinds.begin()])) {
            continue;
        }
        plan.problems.push_back("the updater \"" + u.caption + "\" " +
                                (u.ended ? "ends with " + std::to_string(u.result) +
                                               (u.result == 3   ? " (it refuses its package)"
                                                : u.result == 5 ? " (it finds no package)"
                                                                : "")
                                         : "stays on its X mark (a write or check failed on every attempt)"));
    }
    const bool updaterFailed = std::any_of(run.updaters.begin(), run.updaters.end(),
                                           [](const UpdaterRun& u) { return !Succeeded(u); });
    if (plan.outcome == Outcome::BatteryLow || (plan.outcome == Outcome::UpdateFails && !updaterFailed)) {
        plan.problems.push_back("the battery is too low for the update (as device.ini sets it)");
    }
    const bool good = plan.outcome == Outcome::Update || plan.outcome == Outcome::UpToDate;
    if (!good && plan.problems.empty()) {
        plan.problems.push_back("the run ends on screen " + std::to_string(run.finalScreen));
    }
}

} // namespace

bool MakePlan(const fs::path& dir, Plan& plan, std::string* error) {
    if (sodium_init() < 0) {
        *error = "libsodium cannot start";
        return false;
    }
    {
        auto boot = DryBoot::Start(dir, true, error);
        if (!boot) {
            return false;
        }
        Analyse(*boot, dir, plan);
        g_devCtx = DeviceContext{};
    }
    if (!DryRun(dir, plan.run, error)) {
        return false;
    }
    plan.outcome = OutcomeOf(plan.run.finalScreen);
    RunProblems(plan);
    return true;
}

} // namespace qxsim
