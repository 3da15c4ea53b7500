// The device maker: a complete, consistent device folder, as the factory leaves a device.
//
//   nand.img       the NAND store (sparse): partition table in sector 0 with
//                    entry 0: type 0x53 from sector 64, 2048 sectors (boot area from 68:
//                             flag sector 64, boot block 68..1067, backup 1092..2091)
//                    entry 2: type 0x21 from sector 4096, 155648 sectors (OS copy 1 at 4096,
//                             OS copy 2 at 69632, DIAG area at 135168 with 24576 sectors)
//                  configuration sectors 16 and 17 (with the touch calibration), the boot block and
//                  its backup, the OS image in copy 1 (copy 2 empty), the DIAG image
//   mcu.bin        the MCU flash with the firmware of the MCU version, not in update mode
//   display.bin    the display controller's setting (contrast from the options)
//   nand/          version.txt and a few dictionary files
//   nand2/         SYSTEM.BOX with a valid sum
//   windows/       MCUFLASH.BIN (the MCU flash loader) and, when asked, Nand05.DLL
//   root/          empty
//   registry       "Drivers\Builtin\NandDic" (DLL "NandDic.DLL") and the storage manager's profile
//                  "NandDic" with its filter key "...\Filters\RoFilter"
//   device.ini     the default hardware settings, as comments
// No card/ folder: no card is inserted.
//
// Defaults: every installed version 1.00 (MCU) or 1.00000, package prefix "TM5_", package folder
// "QXTM5", model "QX-TM5 ", seed 1. Image contents come from the seed, so the same options always
// make the same folder.
#pragma once

#include "sim/ImageFormat.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The dictionary data the device holds: the few files of the sample, or one as large and as varied
// as a real one.
enum class DictionaryData { Sample, Large };

// The partition tables the maker writes: the standard one (NandLayout below), or one with its
// partitions moved: a FAT partition in the first entry, the type 0x53 partition in the second from
// sector 256 (boot area from 260), the image partition from sector 8192 with room after the DIAG
// area.
enum class NandPartitions { Standard, Moved };

struct DeviceOptions {
    std::string mcuVersion = "1.00";     // "%d.%d%d%d": "1.23" is the version bytes 0x12 0x30
    std::string diagVersion = "1.00000"; // one digit, a dot, five digits
    std::string osVersion = "1.00000";
    std::string dicVersion = "1.00000";
    std::string pkgPrefix = "TM5_";  // at most 16 characters
    std::string pkgFolder = "QXTM5"; // at most 8 characters
    std::string model = std::string(image::kModel);
    image::TouchCalibration touchCalibration = {2660, 18, -243, 3, 1988, 320};
    uint32_t seed = 1;
    bool nand05Dll = false; // "\Windows\Nand05.DLL" present
    uint8_t openning = 1;   // SYSTEM.BOX byte 0
    uint8_t kido = 3;       // SYSTEM.BOX byte 52
    uint8_t contrast = 50;  // display setting byte 4
    DictionaryData dictionary = DictionaryData::Sample;
    NandPartitions partitions = NandPartitions::Standard;
    // The device's list of trusted package keys ("\Nand2\TRUSTED.KEYS") as its bytes; none when
    // empty, a device that checks no signature.
    std::vector<uint8_t> trustedKeys = {};
};

// The store layout the maker writes.
struct NandLayout {
    static constexpr uint32_t kBootPartitionFirst = 64;
    static constexpr uint32_t kBootPartitionCount = 2048;
    static constexpr uint8_t kImagePartitionType = 0x21;
    static constexpr uint32_t kImagePartitionFirst = 4096;
    static constexpr uint32_t kImagePartitionCount = image::kDiagDistance + image::kDiagSectors;
    static constexpr uint32_t kSectors = kImagePartitionFirst + kImagePartitionCount;

    static constexpr uint32_t BootArea() { return image::BootAreaStart(kBootPartitionFirst); }
    static constexpr uint32_t OsCopy(uint32_t copy) {
        return kImagePartitionFirst + (copy - 1) * image::kOsCopySectors;
    }
    static constexpr uint32_t DiagArea() { return kImagePartitionFirst + image::kDiagDistance; }
};

// Where a partition table puts the boot area and the images.
struct PartitionPlan {
    size_t bootEntry = 0; // the table entry of the type 0x53 partition
    uint32_t bootFirst = 0;
    uint32_t bootCount = 0;
    uint32_t imageFirst = 0;
    uint32_t imageCount = 0;

    uint32_t BootArea() const { return image::BootAreaStart(bootFirst); }
    uint32_t OsCopy(uint32_t copy) const { return imageFirst + (copy - 1) * image::kOsCopySectors; }
    uint32_t DiagArea() const { return imageFirst + image::kDiagDistance; }
    uint32_t Sectors() const { return imageFirst + imageCount; }
};
PartitionPlan PlanOf(NandPartitions partitions);

// A dictionary file of the default data, by its path below "\Nand" ("DIC\EIWA.DIC").
struct DictionaryFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
std::vector<DictionaryFile> DefaultDictionaryFiles(uint32_t seed);
// A large dictionary: twelve titles under DIC\, each with folders of body, index and picture files
// of many sizes and Japanese names (about 400 files, 8 MB), and the menu file.
std::vector<DictionaryFile> LargeDictionaryFiles(uint32_t seed);

// The six version characters of "1.05000"; nullopt with `error` set when the text is not of that form.
std::optional<std::string> ParseImageVersion(std::string_view text, std::string* error);

// Makes the device folder `dir`, which must not exist or be empty. The folder is built beside it
// under a temporary name and renamed at the end, so a failure leaves nothing behind. False with
// `error` set on failure.
bool MakeDevice(const std::filesystem::path& dir, const DeviceOptions& options, std::string* error);

} // namespace sim
