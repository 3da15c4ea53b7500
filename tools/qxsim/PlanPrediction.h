// What the plan command foresees on a device folder, without changing it. Two boots on copies of
// the folder: one reads the card as the device's update sequence does in its first steps (versions,
// the packages found, the decision, the checks, the dictionary patches), which says why; the other
// runs the update tool itself with the user answering Y, which says what happens: the screens, the
// updaters and their results, the final screen, and every file the run writes.
#pragma once

#include "DryBoot.h"

#include "packages/UpdatePackages.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qxsim {

enum class Check { NotChecked, Passed, Failed };

// What the device finds beside a package it checks, on a device that trusts keys.
enum class SignatureState {
    NotChecked,   // the device does not check this package (not found, or not updated)
    None,         // no FILE.sig
    NotSignature, // FILE.sig is there but is no signature (unreadable, another format)
    Untrusted,    // signed by a key the device does not trust
    Holds,        // signed by a trusted key, over exactly these bytes
    DoesNotHold,  // signed by a trusted key, over other bytes
};

struct SignaturePlan {
    SignatureState state = SignatureState::NotChecked;
    std::string keyId;   // the signer's, when FILE.sig reads as a signature
    std::string problem; // why the device refuses it; empty when it holds
};

// The device's list of trusted keys ("\Nand2\TRUSTED.KEYS").
struct TrustPlan {
    enum class State {
        Off,     // no list: the device checks no signature
        Keys,    // the keys it trusts
        Damaged, // a list it cannot use: every package is refused
    };
    State state = State::Off;
    std::vector<std::string> keyIds;
    std::string why; // for a damaged list, as the device says it
};

struct PackagePlan {
    std::string path; // as the device records it: the file found, or the path it looked for
    bool found = false;
    // What the card holds at that path when it is not a plain readable file ("a folder", "a FIFO",
    // "a link loop", "a link to card/x.dat", ...); empty for a plain file or nothing.
    std::string entry;
    std::string version = "-.-";
    bool update = false;
    Check check = Check::NotChecked;
    SignaturePlan signature; // on a device that trusts keys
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

// One updater window of the run.
struct UpdaterRun {
    std::string component; // "mcu", "diag", "os", "dic"
    std::string caption;   // as it was when the window closed or the run ended
    bool ended = false;    // false: left open on its result mark
    int64_t result = -1;   // what DoModal returned; 0 and 6 are success
};

// A file of the device folder that the run changes: its path below the folder ("nand.img",
// "nand/DIC/EIWA.DIC"), the device path for a file on one of the device's volumes, and what the run
// leaves there.
struct WrittenFile {
    std::string path;
    std::string devicePath; // empty for the simulated hardware's own files (nand.img, mcu.bin, ...)
    bool removed = false;
    uint64_t size = 0;
    std::string digest; // BLAKE2b-256 of the bytes left, hex; empty when removed
};

// A run of sectors of nand.img that the run rewrites with other bytes.
struct SectorRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The run of the update tool on a copy, the user answering Y at the question.
struct RunPrediction {
    std::vector<int> screens; // the screen bitmaps shown, in order
    int finalScreen = 0;
    std::vector<UpdaterRun> updaters;
    std::vector<WrittenFile> written;
    std::vector<SectorRange> nandSectors;
    InstalledVersions after; // as the device reads them at its next boot
};

// The screen the run ends on, in words.
enum class Outcome { NotTarget, Damaged, UpToDate, Update, UpdateFails, BatteryLow, Other };

struct Plan {
    InstalledVersions installed;
    bool card = false;
    TrustPlan trust;
    std::array<PackagePlan, kPackageCount> packages;
    bool dicLoaded = false;
    std::vector<PatchPlan> patches;
    std::vector<FilePlan> files;
    uint32_t installBytes = 0;
    RunPrediction run;
    Outcome outcome = Outcome::Other;
    // Every package that the device will not use as a maker means it to (missing, damaged,
    // unreadable, ignored, refused, or run without effect), and every other reason the run does not
    // end on the completed or up-to-date screen; one line each.
    std::vector<std::string> problems;
    // The components whose updater's refusal a problem already explains.
    std::array<bool, kPackageCount> refusalExplained{};
};

// The component names in index order: "mcu", "diag", "os", "dic".
extern const std::array<const char*, kPackageCount> kComponentKinds;
// "MCU firmware", "DIAG image", "OS image", "dictionary data".
extern const std::array<const char*, kPackageCount> kComponentTitles;

// The plan for the device folder `dir`. False with a one-line reason naming `dir` when it is not a
// usable device folder or a copy cannot be made.
bool MakePlan(const std::filesystem::path& dir, Plan& plan, std::string* error);

} // namespace qxsim
