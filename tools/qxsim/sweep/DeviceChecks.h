// What the device's start-up needs, checked on a device folder after each run of a sweep case, and
// after the clean run that ends it:
// - it starts: a boot block copy (primary or backup) with a valid sum, the OS copy that the region
//   lookup selects passes the OS read-back check, and the MCU runs a whole firmware (the old or the
//   new one) or stays in its update mode;
// - nothing damaged reads as installed: the DIAG image passes its check or reads older than its
//   package; the dictionary files are the new ones when the version record reads the new version
//   without the pending mark; an MCU in update mode reads older than its package (so the next run
//   flashes it again); "\Nand2\SYSTEM.BOX" is the old or the new file with a valid sum (or, cut
//   between the rewrite's removal of the old file and its rename of the new one, the old or the new
//   file is whole as "\Nand2\SYSTEM.tmp" and SYSTEM.BOX is not there yet);
// - after the clean run: every component reads the package version, the MCU runs the new firmware,
//   the dictionary store and SYSTEM.BOX are exactly those of a clean update, and no SYSTEM.tmp is
//   left.
// Each image is judged on its own: every check runs on a check object of its own, so that nothing
// of one image's sums is carried into the next. The checks boot the folder itself, run InitDevice,
// the installed version readers, the region lookup and the ROM checks, as the device's own start-up
// and the tool's first step would.
#pragma once

#include "tools/qxsim/DryBoot.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qxsim::sweep {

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
    // The firmware of the card's m.dat, which the MCU runs whole after any update from that card
    // (also one the device made after misreading the package's version).
    std::vector<uint8_t> packageFirmware;
    FileTree oldStore, newStore; // nand/
    std::vector<uint8_t> oldBox, newBox;
};

// The read-back checks of the images in NAND, each on its own.
struct ImageChecks {
    bool bootPrimary = false;
    bool bootBackup = false;
    unsigned osInUse = 0; // the copy the region lookup selects; 0 when the lookup fails
    // The device starts from that copy alone: the other one may be anything (half written, old),
    // and reading it too would cost a third of the check.
    bool osInUseCheck = false;
    bool diag = false;

    bool OsInUsePasses() const { return osInUse != 0 && osInUseCheck; }
};

struct DeviceCheck {
    InstalledVersions versions;
    ImageChecks images;
    bool starts = true;
    bool damagedInstalled = false;
    bool complete = false;   // every component as after a clean update
    std::string notComplete; // what differs from a clean update, when not complete
    std::vector<std::string> problems;
};

// Runs the read-back checks on the current boot, each on a check object of its own.
ImageChecks CheckImages();

// Checks the device folder `dir` (booting it); call in a process of its own, as the device
// context is the process's.
DeviceCheck CheckDevice(const std::filesystem::path& dir, const CheckReference& ref);

// The installed versions of the device in `dir`, read on its own boot.
bool ReadVersionsOf(const std::filesystem::path& dir, InstalledVersions& versions, std::string* error);

// True when the device would not update a component that reads `installed` from a package of
// `package`: it reads a version, not pending, at least as new.
bool ReadsInstalled(const std::string& installed, const std::string& package);

} // namespace qxsim::sweep
