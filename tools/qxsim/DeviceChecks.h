// What the device's start-up needs, checked on a device folder after a fault and after the next
// normal run of the tool:
// - it starts: a boot block copy (primary or backup) with a valid sum, the OS copy that the region
//   lookup selects passes the OS read-back check, and the MCU runs a whole firmware (the old or the
//   new one) or stays in its update mode;
// - nothing damaged reads as installed: the DIAG image passes its check or reads older than its
//   package; the dictionary files are the new ones when the version record reads the new version
//   without the pending mark; an MCU in update mode reads older than its package (so the next run
//   flashes it again); "\Nand2\SYSTEM.BOX" is the old or the new file with a valid sum (or, cut
//   between the rewrite's removal of the old file and its rename of the new one, the old or the new
//   file is whole as "\Nand2\SYSTEM.tmp" and SYSTEM.BOX is not there yet);
// - after the recovery run: every component reads the package version, the MCU runs the new
//   firmware, the dictionary store and SYSTEM.BOX are exactly those of a clean update, and no
//   SYSTEM.tmp is left.
// The checks boot the folder itself, run InitDevice, the installed version readers and the ROM
// check object, as the device's own start-up and the tool's first step would.
#pragma once

#include "DryBoot.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qxsim {

// The MCU as it comes out of its next start, from DIR/mcu.bin.
struct McuState {
    bool updateMode = false; // stays in update mode: the loader runs, not the firmware
    std::vector<uint8_t> firmware;
};

// Every file of a folder tree by its path inside it.
using FileTree = std::map<std::string, std::vector<uint8_t>>;

// The two states a component may be in: the device before the update and after a clean one.
// Load() reads what the checks compare with once, so that every case does not read it again.
struct CheckReference {
    std::filesystem::path oldDir;
    std::filesystem::path newDir;
    InstalledVersions newVersions;

    void Load();
    bool loaded = false;
    McuState oldMcu, newMcu;
    FileTree oldStore, newStore; // nand/
    std::vector<uint8_t> oldBox, newBox;
};

struct DeviceCheck {
    InstalledVersions versions;
    bool starts = true;
    bool damagedInstalled = false;
    bool complete = false;   // every component as after a clean update
    std::string notComplete; // what differs from a clean update, when not complete
    std::vector<std::string> problems;
};

// Checks the device folder `dir` (booting it); call in a process of its own, as the device
// context is the process's.
DeviceCheck CheckDevice(const std::filesystem::path& dir, const CheckReference& ref);

// The installed versions of the device in `dir`, read on its own boot.
bool ReadVersionsOf(const std::filesystem::path& dir, InstalledVersions& versions, std::string* error);

// True when the device would not update a component that reads `installed` from a package of
// `package`: it reads a version, not pending, at least as new.
bool ReadsInstalled(const std::string& installed, const std::string& package);

} // namespace qxsim
