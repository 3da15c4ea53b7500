#include "Commands.h"
#include "DeviceLock.h"
#include "DryBoot.h"

#include "device/DeviceContext.h"
#include "packages/PackageDiscovery.h"
#include "packages/PatchList.h"
#include "packages/UpdatePackages.h"
#include "packages/VersionRecords.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/PackageReport.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace qxsim {

namespace {

using platform::WideToUtf8;

constexpr std::array<const char*, kPackageCount> kKinds = {"mcu", "diag", "os", "dic"};
constexpr std::array<const char*, kPackageCount> kTitles = {"MCU firmware", "DIAG image", "OS image",
                                                            "dictionary data"};
constexpr std::array<qxpkg::PackageKind, kPackageCount> kPackageKinds = {
    qxpkg::PackageKind::Mcu, qxpkg::PackageKind::Diag, qxpkg::PackageKind::Os, qxpkg::PackageKind::Dic};
// The order in which the device updates the components.
constexpr std::array<size_t, kPackageCount> kUpdateOrder = {PKG_DIAG, PKG_OS, PKG_DIC, PKG_MCU};

enum class Check { NotChecked, Passed, Failed };

struct PackagePlan {
    std::string path; // as the device records it: the file found, or the path it looked for
    bool found = false;
    std::string version = "-.-";
    bool update = false;
    Check check = Check::NotChecked;
};

struct PatchPlan {
    std::string version;
    std::string base;
    bool applies = false;
};

struct FilePlan {
    std::string path;
    bool write = true;
    uint32_t size = 0;
};

// What the device would end on. UpdateFails: every check passes, and an updater would refuse its
// package once the update has begun.
enum class Outcome { NotTarget, Damaged, UpToDate, Update, UpdateFails };

struct Plan {
    InstalledVersions installed;
    bool card = false;
    std::array<PackagePlan, kPackageCount> packages;
    bool dicLoaded = false;
    std::vector<PatchPlan> patches;
    std::vector<FilePlan> files;
    uint32_t installBytes = 0;
    Outcome outcome = Outcome::NotTarget;
    std::vector<std::string> problems;
};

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

// What the package tool's inspection finds wrong in the package file behind `path`.
std::string WhatIsWrong(DryBoot& boot, const std::string& path, size_t component) {
    std::string error;
    auto bytes = qxpkg::ReadWholeFile(boot.HostPath(platform::Utf8ToWide(path)), &error);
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

std::string FileName(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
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
// order, each path once; and what would make it refuse the package.
void PlanDictionaryFiles(Plan& plan, CStringView path) {
    CPatchList list;
    if (!list.Load(path)) {
        return;
    }
    std::string series = SeriesName(plan.installed.dicName);
    if (!list.MatchModel(platform::Utf8ToWide(series))) {
        plan.problems.push_back("d.dat is not for the series " + series +
                                ": the dictionary updater would refuse it");
        return;
    }
    int32_t newer = list.FindNewerVersion(g_devCtx.strDicVersion);
    if (newer == -1) {
        plan.problems.push_back("every patch of d.dat brings a version older than the installed " +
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
            plan.problems.push_back("d.dat: the entry of " + WideToUtf8(r.wszPath) +
                                    " has flags set: the dictionary updater would refuse to write it");
        }
    }
    plan.installBytes = list.dwInstallBytes;
}

// The device's start-up and the first steps of its update sequence, up to the package checks, on
// the booted copy.
Plan MakePlan(DryBoot& boot) {
    Plan plan;
    plan.installed = ReadInstalledVersions();
    plan.card = GetFileAttributesW(kCardRoot) != INVALID_FILE_ATTRIBUTES;

    CUpdatePackages packages;
    std::array<WCHAR, MAX_PATH> module{};
    GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    CString appDir(module.data());
    packages.m_strAppDir = appDir.substr(0, std::min(appDir.rfind(u'\\'), appDir.size()));

    int32_t found = packages.FindPackages();
    for (size_t i = 0; i < kPackageCount; ++i) {
        plan.packages[i].path = WideToUtf8(packages.m_astrPkgPath[i]);
        plan.packages[i].found = packages.m_abPkgFound[i] != 0;
    }
    if (found == 0) {
        plan.outcome = Outcome::NotTarget;
        std::string where = plan.packages[PKG_MCU].path;
        where = where.substr(0, where.rfind('\\') + 1);
        plan.problems.push_back(plan.card ? "no update packages on the card in " + where
                                          : std::string("no card inserted (the device folder has no card/)"));
        return plan;
    }

    int32_t decision = packages.DecideUpdates();
    plan.packages[PKG_MCU].version = WideToUtf8(packages.m_strPkgMcuVersion);
    plan.packages[PKG_DIAG].version = WideToUtf8(packages.m_strPkgDiagVersion);
    plan.packages[PKG_OS].version = WideToUtf8(packages.m_strPkgOsVersion);
    CPatchList& dic = packages.m_patchList;
    plan.dicLoaded = plan.packages[PKG_DIC].found && dic.nLoadError == PATCH_LOAD_OK;
    if (plan.dicLoaded) {
        plan.patches = WalkPatches(dic, g_devCtx.strDicVersion);
        if (!plan.patches.empty()) {
            plan.packages[PKG_DIC].version = plan.patches.back().version;
        }
    } else if (plan.packages[PKG_DIC].found) {
        plan.problems.push_back("d.dat does not load (" + LoadProblem(dic.nLoadError) + ": " +
                                WhatIsWrong(boot, plan.packages[PKG_DIC].path, PKG_DIC) +
                                "): the device would not update the dictionary data");
    }
    for (size_t i = 0; i < kPackageCount; ++i) {
        plan.packages[i].update = packages.m_abUpdate[i] != 0;
        if (!plan.packages[i].found) {
            plan.problems.push_back(FileName(plan.packages[i].path) + " is missing: the device looked for " +
                                    plan.packages[i].path);
        }
    }
    if (decision < 0) {
        plan.outcome = Outcome::Damaged;
        dic.Close();
        return plan;
    }
    if (decision == 0) {
        plan.outcome = Outcome::UpToDate;
        dic.Close();
        return plan;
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
                                    " is damaged: " + WhatIsWrong(boot, plan.packages[i].path, i));
        }
    }
    dic.Close();
    plan.outcome = damaged ? Outcome::Damaged : Outcome::Update;
    if (plan.packages[PKG_DIC].update) {
        size_t before = plan.problems.size();
        PlanDictionaryFiles(plan, packages.m_astrPkgPath[PKG_DIC]);
        if (!damaged && plan.problems.size() != before) {
            plan.outcome = Outcome::UpdateFails;
        }
    }
    return plan;
}

const char* CheckText(Check c) {
    return c == Check::Passed ? "passed" : c == Check::Failed ? "failed" : "not checked";
}

const char* OutcomeWord(Outcome o) {
    switch (o) {
    case Outcome::NotTarget:
        return "not-target";
    case Outcome::Damaged:
        return "damaged";
    case Outcome::UpToDate:
        return "up-to-date";
    case Outcome::Update:
        return "update";
    case Outcome::UpdateFails:
        return "update-fails";
    }
    return "";
}

void PrintText(const Plan& plan, const std::string& dir) {
    const InstalledVersions& in = plan.installed;
    const std::array<const std::string*, kPackageCount> installed = {&in.mcu, &in.diag, &in.os, &in.dic};
    std::printf("device %s\n", dir.c_str());
    std::printf("installed: MCU %s, DIAG %s, OS %s, dictionary %s", in.mcu.c_str(), in.diag.c_str(),
                in.os.c_str(), in.dic.c_str());
    if (in.DicRead()) {
        std::printf(" (%s, packages %s* in folder %s)", in.dicName.c_str(), in.pkgPrefix.c_str(),
                    in.pkgFolder.c_str());
    }
    std::printf("\n");
    if (in.DicPending()) {
        std::printf(
            "a dictionary data update did not complete (\\Nand\\version_.txt): the device repeats it\n");
    }
    std::printf("packages:\n");
    for (size_t i = 0; i < kPackageCount; ++i) {
        const PackagePlan& p = plan.packages[i];
        if (!p.found) {
            std::printf("  %-16s %-15s missing\n", FileName(p.path).c_str(), kTitles[i]);
            continue;
        }
        std::printf("  %-16s %-15s %-8s %s (installed %s)", FileName(p.path).c_str(), kTitles[i],
                    p.version.c_str(), p.update ? "update" : "no update", installed[i]->c_str());
        if (p.check != Check::NotChecked) {
            std::printf(", check %s", CheckText(p.check));
        }
        std::printf("\n");
    }
    if (!plan.patches.empty()) {
        std::printf("dictionary patches:\n");
        for (const PatchPlan& p : plan.patches) {
            std::printf("  %s from %s: %s\n", p.version.c_str(), p.base.c_str(),
                        p.applies ? "applies" : "does not apply");
        }
    }
    if (!plan.files.empty()) {
        std::printf("dictionary files, in the order the updater writes them:\n");
        for (const FilePlan& f : plan.files) {
            if (f.write) {
                std::printf("  write   %s (%u bytes)\n", f.path.c_str(), f.size);
            } else {
                std::printf("  delete  %s\n", f.path.c_str());
            }
        }
    }
    for (const std::string& p : plan.problems) {
        std::printf("problem: %s\n", p.c_str());
    }
    std::string updates;
    for (size_t i : kUpdateOrder) {
        if (plan.packages[i].update) {
            updates += (updates.empty() ? "" : ", ") + std::string(kTitles[i]);
        }
    }
    switch (plan.outcome) {
    case Outcome::NotTarget:
        std::printf("plan: the device shows that it is not a target of this update\n");
        break;
    case Outcome::Damaged:
        std::printf("plan: the device shows that the update data is damaged, and writes nothing\n");
        break;
    case Outcome::UpToDate:
        std::printf("plan: nothing to update; the device shows that it is up to date\n");
        break;
    case Outcome::Update:
        std::printf("plan: the device asks once, then updates %s\n", updates.c_str());
        break;
    case Outcome::UpdateFails:
        std::printf("plan: the device asks once and starts to update %s, and the dictionary data update "
                    "fails\n",
                    updates.c_str());
        break;
    }
}

// ---- JSON, written by hand: strings escaped, nothing else needs care.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* Json(bool value) {
    return value ? "true" : "false";
}

void PrintJson(const Plan& plan, const std::string& dir) {
    const InstalledVersions& in = plan.installed;
    std::string out = "{\"device\":" + Json(dir);
    out += ",\"installed\":{\"mcu\":" + Json(in.mcu) + ",\"diag\":" + Json(in.diag) +
           ",\"os\":" + Json(in.os) + ",\"dic\":" + Json(in.dic) + ",\"dicName\":" + Json(in.dicName) +
           ",\"pkgPrefix\":" + Json(in.pkgPrefix) + ",\"pkgFolder\":" + Json(in.pkgFolder) +
           ",\"dicPending\":" + Json(in.DicPending()) + "}";
    out += std::string(",\"card\":") + Json(plan.card);
    out += ",\"packages\":[";
    for (size_t i = 0; i < kPackageCount; ++i) {
        const PackagePlan& p = plan.packages[i];
        out += std::string(i ? "," : "") + "{\"component\":" + Json(std::string(kKinds[i])) +
               ",\"path\":" + Json(p.path) + ",\"found\":" + Json(p.found) +
               ",\"version\":" + Json(p.version) + ",\"update\":" + Json(p.update) +
               ",\"check\":" + Json(std::string(CheckText(p.check))) + "}";
    }
    out += "],\"update\":{";
    for (size_t i = 0; i < kPackageCount; ++i) {
        out += std::string(i ? "," : "") + Json(std::string(kKinds[i])) + ":" + Json(plan.packages[i].update);
    }
    out += "},\"dictionary\":{\"loaded\":" + std::string(Json(plan.dicLoaded)) + ",\"patches\":[";
    for (size_t i = 0; i < plan.patches.size(); ++i) {
        const PatchPlan& p = plan.patches[i];
        out += std::string(i ? "," : "") + "{\"version\":" + Json(p.version) + ",\"base\":" + Json(p.base) +
               ",\"applies\":" + Json(p.applies) + "}";
    }
    out += "],\"files\":[";
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const FilePlan& f = plan.files[i];
        out += std::string(i ? "," : "") + "{\"path\":" + Json(f.path) +
               ",\"action\":" + Json(std::string(f.write ? "write" : "delete")) +
               ",\"size\":" + std::to_string(f.size) + "}";
    }
    out += "],\"installBytes\":" + std::to_string(plan.installBytes) + "}";
    out += ",\"outcome\":" + Json(std::string(OutcomeWord(plan.outcome)));
    out += ",\"problems\":[";
    for (size_t i = 0; i < plan.problems.size(); ++i) {
        out += std::string(i ? "," : "") + Json(plan.problems[i]);
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

int PlanCommand(const PlanArgs& args) {
    const std::optional<std::string>& dir = args.dir;
    const bool json = args.json;
    std::string error;
    auto lock = DeviceLock::Take(*dir, DeviceLock::Mode::Shared, &error);
    if (!lock) {
        return Fail("plan: " + error);
    }
    auto boot = DryBoot::Start(*dir, true, &error);
    if (!boot) {
        return Fail("plan: " + error);
    }
    Plan plan = MakePlan(*boot);
    g_devCtx = DeviceContext{};
    boot.reset();
    if (json) {
        PrintJson(plan, *dir);
    } else {
        PrintText(plan, *dir);
    }
    return plan.problems.empty() ? kExitOk : kExitFailure;
}

} // namespace qxsim
