/*
 * Prints what a device would do with the packages on its card, as text for a reader or as one line
 * of JSON. PlanCommand locks the folder, has MakePlan fill a single Plan and hands it to PrintText
 * or PrintJson, which only read it. Both walk the packages with one index that also picks from
 * kComponentKinds and kComponentTitles, and the text form from kVersionKinds, so these arrays and
 * plan.packages must keep the same order.
 */
#include "Commands.h"
#include "DeviceLock.h"
#include "PlanPrediction.h"
#include "RunJson.h"
#include "ScreenNames.h"
#include "VersionText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace qxsim {

namespace {

// Used by both outputs, so a change of wording here also changes the "check" value in the JSON.
// "not checked" appears only there, as the text form leaves such a check out.
const char* CheckText(Check c) {
    return c == Check::Passed ? "passed" : c == Check::Failed ? "failed" : "not checked";
}

// These words are values in the JSON, so programs that read it depend on their spelling. The
// switch has no default, which lets a compiler warn when a new Outcome is not handled; the empty
// text is for a value outside the enumeration.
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
    case Outcome::BatteryLow:
        return "battery-low";
    case Outcome::Other:
        return "other";
    }
    return "";
}

const char* SignatureWord(SignatureState s) {
    switch (s) {
    case SignatureState::NotChecked:
        return "not-checked";
    case SignatureState::None:
        return "none";
    case SignatureState::NotSignature:
        return "not-a-signature";
    case SignatureState::Untrusted:
        return "untrusted";
    case SignatureState::Holds:
        return "holds";
    case SignatureState::DoesNotHold:
        return "does-not-hold";
    }
    return "";
}

// Any state other than Keys and Damaged reads as "off".
const char* TrustWord(TrustPlan::State s) {
    return s == TrustPlan::State::Keys ? "keys" : s == TrustPlan::State::Damaged ? "damaged" : "off";
}

// Puts the separator before each item but the first: {"a", "b"} gives "a, b", and an empty list
// gives empty text.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// With one key the line starts "trust: key A", with two "trust: keys A, B".
void PrintTrust(const TrustPlan& trust) {
    switch (trust.state) {
    case TrustPlan::State::Off:
        std::printf("trust: none (no \\Nand2\\TRUSTED.KEYS): the device checks no signature\n");
        break;
    case TrustPlan::State::Keys:
        std::printf("trust: key%s %s (\\Nand2\\TRUSTED.KEYS): every package must be signed by one of them\n",
                    trust.keyIds.size() == 1 ? "" : "s", Joined(trust.keyIds).c_str());
        break;
    case TrustPlan::State::Damaged:
        std::printf("trust: \\Nand2\\TRUSTED.KEYS is a list the device cannot use (%s): every package is "
                    "refused\n",
                    trust.why.c_str());
        break;
    }
}

// Prints an indented line below the package's own, or nothing when the signature was not checked.
// `problem` is read only for NotSignature, and `keyId` only for the states in which a key was
// named.
void PrintSignature(const SignaturePlan& s) {
    switch (s.state) {
    case SignatureState::NotChecked:
        return;
    case SignatureState::None:
        std::printf("    signature: none\n");
        return;
    case SignatureState::NotSignature:
        std::printf("    signature: not a signature (%s)\n", s.problem.c_str());
        return;
    case SignatureState::Untrusted:
        std::printf("    signature: key %s, not trusted\n", s.keyId.c_str());
        return;
    case SignatureState::Holds:
    case SignatureState::DoesNotHold:
        std::printf("    signature: key %s, trusted, %s for its bytes\n", s.keyId.c_str(),
                    s.state == SignatureState::Holds ? "holds" : "does not hold");
        return;
    }
}

// Device paths are separated by backslashes, so std::filesystem on the host would not split them.
// "\A\B.dat" gives "B.dat"; a path without a backslash is returned whole.
std::string FileName(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Turns a component's word, as UpdaterRun carries it, into the title shown to the user. An unknown
// word is returned as it is, so it still shows up in the output.
std::string Title(const std::string& component) {
    for (size_t i = 0; i < kPackageCount; ++i) {
        if (component == kComponentKinds[i]) {
            return kComponentTitles[i];
        }
    }
    return component;
}

// The part of the text that comes from the predicted run: screens in order, how each updater
// ended, files changed, and the versions installed afterwards.
void PrintRun(const RunPrediction& run) {
    std::printf("the run, with the user answering Y:\n  screens");
    for (int id : run.screens) {
        std::printf(" %d", id);
    }
    std::printf("\n");
    for (const UpdaterRun& u : run.updaters) {
        // `result` is printed only for an updater that ended; for one that stays open there is no
        // exit value to show.
        if (u.ended) {
            std::printf("  updater \"%s\" ends with %lld\n", u.caption.c_str(),
                        static_cast<long long>(u.result));
        } else {
            std::printf("  updater \"%s\" stays open on its result mark\n", u.caption.c_str());
        }
    }
    for (const WrittenFile& w : run.written) {
        // Some files have no device path; they are shown by `path` instead.
        const std::string& name = w.devicePath.empty() ? w.path : w.devicePath;
        if (w.removed) {
            std::printf("  deletes %s\n", name.c_str());
        } else if (w.path == "nand.img") {
            // For the image, the sectors written are shown rather than the file size, which would
            // not tell how much changed. Ranges with counts 4 and 2 print as "6 sectors in 2
            // runs".
            uint64_t sectors = 0;
            for (const SectorRange& r : run.nandSectors) {
                sectors += r.count;
            }
            std::printf("  writes  nand.img (%llu sectors in %zu runs)\n",
                        static_cast<unsigned long long>(sectors), run.nandSectors.size());
        } else {
            std::printf("  writes  %s (%llu bytes)\n", name.c_str(), static_cast<unsigned long long>(w.size));
        }
    }
    const InstalledVersions& a = run.after;
    std::printf("  installed after it: MCU %s, DIAG %s, OS %s, dictionary %s\n", a.mcu.c_str(),
                a.diag.c_str(), a.os.c_str(), a.dic.c_str());
    const std::string_view meaning = ScreenMeaning(run.finalScreen);
    // A string_view need not end in a zero byte, so its length is passed as the precision, which
    // printf requires to be an int.
    std::printf("  final screen %d  %.*s\n", run.finalScreen, static_cast<int>(meaning.size()),
                meaning.data());
}

void PrintText(const Plan& plan, const std::string& dir) {
    const InstalledVersions& in = plan.installed;
    // In the order of plan.packages, so that installed[i] is the version the package at i would
    // replace.
    const std::array<const std::string*, kPackageCount> installed = {&in.mcu, &in.diag, &in.os, &in.dic};
    std::printf("device %s\n", dir.c_str());
    std::printf("installed: MCU %s, DIAG %s, OS %s, dictionary %s", in.mcu.c_str(), in.diag.c_str(),
                in.os.c_str(), in.dic.c_str());
    // The name, prefix and folder describe the dictionary data, so they are left out when its
    // version could not be read ("-.-").
    if (in.DicRead()) {
        std::printf(" (%s, packages %s* in folder %s)", in.dicName.c_str(), in.pkgPrefix.c_str(),
                    in.pkgFolder.c_str());
    }
    std::printf("\n");
    if (in.DicPending()) {
        std::printf(
            "a dictionary data update did not complete (\\Nand\\version_.txt): the device repeats it\n");
    }
    PrintTrust(plan.trust);
    std::printf("packages:\n");
    for (size_t i = 0; i < kPackageCount; ++i) {
        const PackagePlan& p = plan.packages[i];
        // The wording depends on where it lands: a package that was found gets ", it is X" at the
        // end of its line, a missing one gets "missing: X". An empty entry adds nothing.
        const std::string entry = p.entry.empty() ? "" : (p.found ? ", it is " : ": ") + p.entry;
        if (!p.found) {
            std::printf("  %-16s %-15s missing%s\n", FileName(p.path).c_str(), kComponentTitles[i],
                        entry.c_str());
            // A missing package has no version, check or signature to print.
            continue;
        }
        // The package's version in the form of the installed one, so that the two read alike.
        std::printf("  %-16s %-15s %-8s %s (installed %s)", FileName(p.path).c_str(), kComponentTitles[i],
                    ShownVersion(kVersionKinds[i], p.version).c_str(), p.update ? "update" : "no update",
                    installed[i]->c_str());
        if (p.check != Check::NotChecked) {
            std::printf(", check %s", CheckText(p.check));
        }
        std::printf("%s\n", entry.c_str());
        PrintSignature(p.signature);
    }
    if (!plan.patches.empty()) {
        std::printf("dictionary patches:\n");
        for (const PatchPlan& p : plan.patches) {
            std::printf("  %s from %s: %s\n", p.version.c_str(), p.base.c_str(),
                        p.applies ? "applies" : "does not apply");
        }
    }
    // The order of plan.files is part of what is reported, so the list must not be sorted or
    // grouped by action here.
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
    PrintRun(plan.run);
    for (const std::string& p : plan.problems) {
        std::printf("problem: %s\n", p.c_str());
    }
    std::string updates;
    std::string failed;
    // Gathers the titles of all updaters that ran, and of the last one that did not succeed. One
    // that stays open counts as failed, because only an updater that ended with 0 or 6 is ok. With
    // two updaters A and B of which B stays open, `updates` is "A, B" and `failed` is "B".
    for (const UpdaterRun& u : plan.run.updaters) {
        // The dictionary updater can run, succeed and write nothing (no patch applies).
        const bool ok = u.ended && (u.result == 0 || u.result == 6);
        // The note needs all three conditions: a dictionary updater that failed is named as failed
        // below and must not also be said to have written nothing.
        const bool idle = u.component == "dic" && ok && plan.files.empty();
        updates += (updates.empty() ? "" : ", ") + Title(u.component) + (idle ? " (writing no file)" : "");
        if (!ok) {
            failed = Title(u.component);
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
        // The update can fail although no updater did. If none ran, the line says the device
        // "checks the packages"; otherwise it names those that ran, without blaming one of them.
        if (failed.empty()) {
            std::printf("plan: the device asks once and %s, and the update fails\n",
                        updates.empty() ? "checks the packages" : ("updates " + updates).c_str());
        } else {
            std::printf("plan: the device asks once and starts to update %s, and the %s update fails\n",
                        updates.c_str(), failed.c_str());
        }
        break;
    case Outcome::BatteryLow:
        std::printf("plan: the device shows that the battery is too low, and writes nothing\n");
        break;
    // For endings without a sentence of their own, the final screen and its meaning are shown.
    case Outcome::Other: {
        const std::string_view meaning = ScreenMeaning(plan.run.finalScreen);
        std::printf("plan: the run ends on screen %d (%.*s)\n", plan.run.finalScreen,
                    static_cast<int>(meaning.size()), meaning.data());
        break;
    }
    }
}

// One JSON object on one line (docs/json/qxsim-plan.md); the keys in the order shown there.
void PrintJson(const Plan& plan, const std::string& dir) {
    using Json = nlohmann::ordered_json;
    // An ordered_json keeps keys in the order they are added, where the plain json type would sort
    // them. The order of the statements below is therefore the order of the output.
    Json out;
    out["device"] = dir;
    out["installed"] = InstalledJson<Json>(plan.installed);
    out["card"] = plan.card;
    // The library turns a braced list into an object when every element is a pair that starts with
    // a string; otherwise it becomes an array. Keep that shape when adding keys.
    out["trust"] = {
        {"state", TrustWord(plan.trust.state)}, {"keys", plan.trust.keyIds}, {"why", plan.trust.why}};
    // Made as an array explicitly: a default value that nothing is added to would print as null
    // instead of [].
    Json packages = Json::array();
    Json update = Json::object();
    for (size_t i = 0; i < kPackageCount; ++i) {
        const PackagePlan& p = plan.packages[i];
        packages.push_back({{"component", kComponentKinds[i]},
                            {"path", p.path},
                            {"found", p.found},
                            {"entry", p.entry},
                            {"version", p.version},
                            {"update", p.update},
                            {"check", CheckText(p.check)}});
        // A device without a list checks no signature: its packages say nothing of one.
        if (plan.trust.state != TrustPlan::State::Off) {
            // Without a list the key is absent, not null or empty, so a reader has to test for it.
            packages.back()["signature"] = {{"state", SignatureWord(p.signature.state)},
                                            {"keyId", p.signature.keyId},
                                            {"problem", p.signature.problem}};
        }
        // The same flag as in the package's own entry, keyed by component so that a reader can
        // look it up without searching the array.
        update[kComponentKinds[i]] = p.update;
    }
    out["packages"] = std::move(packages);
    out["update"] = std::move(update);
    Json patches = Json::array();
    for (const PatchPlan& p : plan.patches) {
        patches.push_back({{"version", p.version}, {"base", p.base}, {"applies", p.applies}});
    }
    Json files = Json::array();
    for (const FilePlan& f : plan.files) {
        files.push_back({{"path", f.path}, {"action", f.write ? "write" : "delete"}, {"size", f.size}});
    }
    out["dictionary"] = {{"loaded", plan.dicLoaded},
                         {"patches", std::move(patches)},
                         {"files", std::move(files)},
                         {"installBytes", plan.installBytes}};
    const RunPrediction& run = plan.run;
    Json updaters = Json::array();
    for (const UpdaterRun& u : run.updaters) {
        // `result` is written even when `ended` is false, so a reader must look at `ended` first.
        updaters.push_back(
            {{"component", u.component}, {"caption", u.caption}, {"ended", u.ended}, {"result", u.result}});
    }
    Json written = Json::array();
    // Unlike the text form, this gives both paths, the size and the digest for each file, nand.img
    // included; the image's changed sectors follow in a list of their own.
    for (const WrittenFile& w : run.written) {
        written.push_back({{"path", w.path},
                           {"devicePath", w.devicePath},
                           {"action", w.removed ? "delete" : "write"},
                           {"size", w.size},
                           {"blake2b", w.digest}});
    }
    Json sectors = Json::array();
    for (const SectorRange& r : run.nandSectors) {
        sectors.push_back({{"first", r.first}, {"count", r.count}});
    }
    out["run"] = {
        {"screens", run.screens},
        {"updaters", std::move(updaters)},
        {"written", std::move(written)},
        {"nandSectors", std::move(sectors)},
        {"after",
         {{"mcu", run.after.mcu}, {"diag", run.after.diag}, {"os", run.after.os}, {"dic", run.after.dic}}},
        {"finalScreen", run.finalScreen}};
    out["outcome"] = OutcomeWord(plan.outcome);
    out["problems"] = plan.problems;
    // Names on the host need not be UTF-8: such bytes show as U+FFFD rather than end the command.
    std::puts(out.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

} // namespace

// `args.dir` must hold a value: it is used without a test. The command prints a plan only after
// MakePlan has succeeded, so a failure leaves no partial output from the two printers.
int PlanCommand(const PlanArgs& args) {
    const std::optional<std::string>& dir = args.dir;
    const bool json = args.json;
    std::string error;
    // Shared, because planning leaves the device folder as it is, where init takes the lock as
    // Exclusive. It is held until the function returns.
    auto lock = DeviceLock::Take(*dir, DeviceLock::Mode::Shared, &error);
    if (!lock) {
        return Fail("plan: " + error);
    }
    Plan plan;
    if (!MakePlan(*dir, plan, &error)) {
        return Fail("plan: " + error);
    }
    if (json) {
        PrintJson(plan, *dir);
    } else {
        PrintText(plan, *dir);
    }
    // The exit status follows the list of problems alone. A plan whose outcome is "damaged" or
    // "update-fails" still returns kExitOk when that list is empty, so a script that wants the
    // outcome must read the output.
    return plan.problems.empty() ? kExitOk : kExitFailure;
}

} // namespace qxsim
