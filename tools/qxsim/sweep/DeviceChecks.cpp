/*
 * Judges a device folder by booting it in the simulator and then reading its files from the host
 * side. CheckDevice first takes the installed versions and the image checks from the booted
 * device, ends that boot, and compares the MCU flash, the dictionary store and SYSTEM.BOX with the
 * bytes held in a CheckReference. Findings go into a list of problems, while separate flags tell
 * whether the device starts, whether something damaged reads as installed and whether all is as
 * after a clean update. The boots share the global g_devCtx, so two checks must not overlap in one
 * process.
 */
#include "tools/qxsim/sweep/DeviceChecks.h"

#include "device/DeviceContext.h"
#include "device/NandStore.h"
#include "platform/LittleEndian.h"
#include "sim/Device.h"
#include "sim/ImageFormat.h"
#include "sim/McuEmulator.h"
#include "verify/RomCheckDlg.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// A missing file and an empty one both come back as an empty vector; a caller that must tell them
// apart passes `exists`.
std::vector<uint8_t> ReadHostFile(const fs::path& path, bool* exists = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (exists != nullptr) {
        *exists = static_cast<bool>(in);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

McuState ReadMcu(const fs::path& dir) {
    using sim::McuEmulator;
    std::vector<uint8_t> flash = ReadHostFile(dir / "mcu.bin");
    McuState m;
    // A file too short to hold the flash and the state block yields no firmware and no update
    // mode.
    if (flash.size() < McuEmulator::kFlashSize + McuEmulator::kStateSize) {
        return m;
    }
    auto state = flash.begin() + McuEmulator::kStateOffset;
    // The mode flag is the byte right after the magic and counts as set at any nonzero value.
    bool mode = std::equal(McuEmulator::kStateMagic.begin(), McuEmulator::kStateMagic.end(), state) &&
                state[static_cast<ptrdiff_t>(McuEmulator::kStateMagic.size())] != 0;
    auto first = flash.begin() + McuEmulator::kLoaderStart;
    auto last = flash.begin() + McuEmulator::kLoaderEnd;
    // A loader area filled with 0x00 or with 0xFF holds no loader, so even with the mode flag set
    // the MCU is taken to run its firmware.
    bool loader = !std::all_of(first, last, [](uint8_t b) { return b == 0x00; }) &&
                  !std::all_of(first, last, [](uint8_t b) { return b == 0xFF; });
    m.updateMode = mode && loader;
    m.firmware.assign(flash.begin() + McuEmulator::kFirmwareStart, flash.begin() + McuEmulator::kFirmwareEnd);
    return m;
}

FileTree ReadTree(const fs::path& root) {
    FileTree files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            // Keys are relative to the root and use forward slashes, so the trees of different
            // folders can be compared directly.
            files[fs::relative(it->path(), root, ec).generic_string()] = ReadHostFile(it->path());
        }
    }
    return files;
}

// The MCU's firmware area as a flash of the package `name` in `folder` (found without regard to
// case, as the device finds it) leaves it; empty when there is no such package.
std::vector<uint8_t> CardFirmware(const fs::path& folder, const std::string& name) {
    using sim::McuEmulator;
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == lower(name)) {
            std::vector<uint8_t> package = ReadHostFile(it->path());
            const size_t size = McuEmulator::kFirmwareEnd - McuEmulator::kFirmwareStart;
            // A match that is too short is passed over and the search goes on; a longer one is cut
            // to the area's size, because CheckDevice compares it as a whole vector with the
            // firmware read from mcu.bin.
            if (package.size() >= size) {
                package.resize(size);
                return package;
            }
        }
    }
    return {};
}

bool SystemBoxSumValid(const std::vector<uint8_t>& file) {
    if (file.size() < sim::image::kSystemBoxSumInv + 2) {
        return false;
    }
    uint16_t sum = sim::image::Sum16(file);
    // The file carries its sum and the complement of it: a sum of 0x1234 needs 0xEDCB in the
    // second field.
    return platform::ReadLe16(file, sim::image::kSystemBoxSum) == sum &&
           platform::ReadLe16(file, sim::image::kSystemBoxSumInv) == 0xFFFF - sum;
}

double Number(const std::string& text) {
    // The device reads versions with the C locale's rules.
    std::setlocale(LC_NUMERIC, "C");
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

// Expects oldDir, newDir and newVersions to be set. The package firmware comes from the card of
// the old device, the rest from both devices. `loaded` is set last and lets CheckDevice use this
// object without reading the folders again.
void CheckReference::Load() {
    oldMcu = ReadMcu(oldDir);
    newMcu = ReadMcu(newDir);
    packageFirmware = CardFirmware(oldDir / "card" / "private" / "zuriviv" / newVersions.pkgFolder,
                                   newVersions.pkgPrefix + "m.dat");
    oldStore = ReadTree(oldDir / "nand");
    newStore = ReadTree(newDir / "nand");
    oldBox = ReadHostFile(oldDir / "nand2" / "SYSTEM.BOX");
    newBox = ReadHostFile(newDir / "nand2" / "SYSTEM.BOX");
    loaded = true;
}

// Unusable and pending readings are sorted out before the numbers are compared: against package
// 1.01, a reading of 1.01 or 1.02 is installed, 1.00 is older, and 1.01* is refused for its mark.
// The test for empty text comes first, as back() needs a character.
bool ReadsInstalled(const std::string& installed, const std::string& package) {
    if (installed.empty() || installed == "0.0" || installed == "-.-" || installed.back() == '*') {
        return false;
    }
    return Number(installed) >= Number(package);
}

bool ReadVersionsOf(const fs::path& dir, InstalledVersions& versions, std::string* error) {
    g_devCtx = DeviceContext{};
    auto device = sim::Device::Boot(dir, sim::RunOptions{}, error);
    if (!device) {
        return false;
    }
    versions = ReadInstalledVersions();
    g_devCtx = DeviceContext{};
    return true;
}

ImageChecks CheckImages() {
    ImageChecks c;
    // A check object of its own for each image: the OS check adds its sums to what the object
    // holds, so one object would carry one image's sums into the next check.
    auto passes = [](auto check) {
        CRomCheckDlg dlg(u"", nullptr);
        return check(dlg) == StepContinue;
    };
    c.bootPrimary = passes([](CRomCheckDlg& d) { return d.CheckBootBlock(0); });
    c.bootBackup = passes([](CRomCheckDlg& d) { return d.CheckBootBlock(1); });
    c.diag = passes([](CRomCheckDlg& d) { return d.CheckDiagImage(); });
    NandRegionInfo info;
    SG_REQ request{};
    HANDLE store = OpenNandRegion(info, request, 2);
    if (store != INVALID_HANDLE_VALUE) {
        c.osInUse = info.dwCopy;
        CloseHandle(store);
    }
    // Another copy number stays in osInUse for the report, but as no check is made for it,
    // OsInUsePasses() is false.
    if (c.osInUse == 1 || c.osInUse == 2) {
        const unsigned copy = c.osInUse;
        c.osInUseCheck = passes([copy](CRomCheckDlg& d) { return d.CheckOsImage(copy); });
    }
    return c;
}

DeviceCheck CheckDevice(const fs::path& dir, const CheckReference& given) {
    CheckReference own;
    if (!given.loaded) {
        own = given;
        own.Load();
    }
    const CheckReference& ref = given.loaded ? given : own;
    DeviceCheck c;
    g_devCtx = DeviceContext{};
    std::string error;
    auto device = sim::Device::Boot(dir, sim::RunOptions{}, &error);
    // Without a boot nothing more can be judged, so versions, images and notComplete keep their
    // defaults.
    if (!device) {
        c.starts = false;
        c.problems.push_back("the device folder does not boot: " + error);
        return c;
    }
    c.versions = ReadInstalledVersions();
    c.images = CheckImages();
    // The boot is ended and the context cleared before the folder's files are read directly; the
    // versions and image results are already in `c`.
    device.reset();
    g_devCtx = DeviceContext{};
    const InstalledVersions& v = c.versions;
    const InstalledVersions& pkg = ref.newVersions;
    const ImageChecks& images = c.images;

    if (!images.bootPrimary && !images.bootBackup) {
        c.starts = false;
        c.problems.push_back("neither boot block copy has a valid sum");
    }
    if (images.osInUse == 0) {
        c.starts = false;
        c.problems.push_back("the region lookup finds no OS area");
    } else if (!images.OsInUsePasses()) {
        c.starts = false;
        c.problems.push_back("the OS copy in use (copy " + std::to_string(images.osInUse) +
                             ") fails its read-back check (OS reads " + v.os + ")");
    }
    // A failing DIAG image is tolerated while it reads older than the package: with package 1.01,
    // a broken image that reads 1.00 is still due for an update, one that reads 1.01 is not.
    if (!images.diag && ReadsInstalled(v.diag, pkg.diag)) {
        c.damagedInstalled = true;
        c.problems.push_back("the DIAG image fails its check but reads " + v.diag);
    }

    McuState mcu = ReadMcu(dir);
    const McuState& oldMcu = ref.oldMcu;
    const McuState& newMcu = ref.newMcu;
    // In update mode the firmware bytes are not compared, since the loader runs instead; what
    // matters is that the version still calls for another flash.
    if (mcu.updateMode) {
        if (ReadsInstalled(v.mcu, pkg.mcu)) {
            c.damagedInstalled = true;
            c.problems.push_back("the MCU stays in its update mode but reads " + v.mcu +
                                 ", so no run flashes it again");
        }
    } else if (mcu.firmware != oldMcu.firmware && mcu.firmware != newMcu.firmware &&
               mcu.firmware != ref.packageFirmware) {
        c.starts = false;
        c.problems.push_back("the MCU runs a firmware that is neither the old nor the new one");
    }

    // The dictionary store: when the record reads the new version as installed, every file is new.
    auto store = ReadTree(dir / "nand");
    const FileTree& newStore = ref.newStore;
    const FileTree& oldStore = ref.oldStore;
    // Both directions are needed: the first loop finds files missing or changed, the second finds
    // files that a clean update does not have.
    if (ReadsInstalled(v.dic, pkg.DicVersion())) {
        for (const auto& [path, bytes] : newStore) {
            auto it = store.find(path);
            if (it == store.end() || it->second != bytes) {
                c.damagedInstalled = true;
                c.problems.push_back("the dictionary data read " + v.dic + " but \\Nand\\" + path +
                                     (it == store.end() ? " is missing" : " is not the new file"));
            }
        }
        for (const auto& [path, bytes] : store) {
            if (newStore.count(path) == 0) {
                c.damagedInstalled = true;
                c.problems.push_back("the dictionary data read " + v.dic + " but \\Nand\\" + path +
                                     " is left");
            }
        }
    } else if (!v.DicRead() && !oldStore.empty()) {
        c.problems.push_back("the dictionary version is unreadable, so no package is found again");
    }

    bool boxExists = false;
    std::vector<uint8_t> box = ReadHostFile(dir / "nand2" / "SYSTEM.BOX", &boxExists);
    const std::vector<uint8_t>& oldBox = ref.oldBox;
    const std::vector<uint8_t>& newBox = ref.newBox;
    // A rewrite cut between removing the old file and renaming the new one: the new file is whole
    // under its temporary name, and the next repair gives it the file's name.
    bool tempExists = false;
    std::vector<uint8_t> temp = ReadHostFile(dir / "nand2" / "SYSTEM.tmp", &tempExists);
    // A torn temporary file matches neither known box, so with SYSTEM.BOX absent it falls through
    // to the damage branch below.
    bool renamePending =
        !boxExists && tempExists && (temp == oldBox || temp == newBox) && SystemBoxSumValid(temp);
    if (renamePending) {
        c.problems.push_back("SYSTEM.BOX is whole under its temporary name SYSTEM.tmp, the rename pending");
    } else if (!boxExists || (box != oldBox && box != newBox) || !SystemBoxSumValid(box)) {
        c.damagedInstalled = true;
        // The sum is named last, when the bytes match a known box, so a single changed byte is
        // reported as neither the old nor the new file.
        c.problems.push_back(!boxExists ? "SYSTEM.BOX is gone"
                             : box != oldBox && box != newBox
                                 ? "SYSTEM.BOX is neither the old nor the new file"
                                 : "SYSTEM.BOX has no valid sum");
    }

    // Stricter than the checks above: versions must equal the package's text, so a newer reading
    // fails too, and a leftover SYSTEM.tmp is enough to refuse completeness even beside the right
    // SYSTEM.BOX.
    c.complete = c.starts && !c.damagedInstalled && v.mcu == pkg.mcu && v.diag == pkg.diag &&
                 v.os == pkg.os && v.dic == pkg.dic && !mcu.updateMode &&
                 (mcu.firmware == newMcu.firmware || mcu.firmware == ref.packageFirmware) &&
                 store == newStore && box == newBox && images.diag && !tempExists;
    if (!c.complete) {
        std::string what;
        auto differs = [&](const char* name, const std::string& now, const std::string& want) {
            if (now != want) {
                what += std::string(what.empty() ? "" : ", ") + name + " " + now + " (package " + want + ")";
            }
        };
        differs("MCU", v.mcu, pkg.mcu);
        differs("DIAG", v.diag, pkg.diag);
        differs("OS", v.os, pkg.os);
        differs("dictionary", v.dic, pkg.dic);
        if (mcu.updateMode) {
            what += std::string(what.empty() ? "" : ", ") + "the MCU is in its update mode";
        }
        if (store != newStore) {
            what +=
                std::string(what.empty() ? "" : ", ") + "the dictionary store differs from a clean update's";
        }
        if (box != newBox) {
            what += std::string(what.empty() ? "" : ", ") + "SYSTEM.BOX differs from a clean update's";
        }
        if (tempExists) {
            what += std::string(what.empty() ? "" : ", ") + "SYSTEM.tmp is left";
        }
        if (!images.diag) {
            what += std::string(what.empty() ? "" : ", ") + "the DIAG image fails its check";
        }
        // A bad OS copy with matching versions and files leaves `what` empty; this text then
        // points to `problems`.
        c.notComplete = what.empty() ? "a check above failed" : what;
    }
    return c;
}

} // namespace qxsim::sweep
