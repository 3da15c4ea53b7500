// For end-to-end tests: what a run changed in a device folder, by part (the NAND store split into
// its areas, each other file by name), and the updater windows of a run with their results.
#pragma once

#include "sim/Device.h"
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/DeviceRun.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qxtest::parts {

using Bytes = std::vector<uint8_t>;
using sim::NandLayout;
namespace img = sim::image;

// The areas of the NAND store: the boot partition (flag sector, boot block and its backup), the two
// OS copies and the DIAG area. Anything else of the store is "nand.img other".
struct StoreArea {
    const char* name;
    uint32_t first;
    uint32_t count;
};
constexpr StoreArea kStoreAreas[] = {
    {"nand.img boot", NandLayout::kBootPartitionFirst, NandLayout::kBootPartitionCount},
    {"nand.img os1", NandLayout::OsCopy(1), img::kOsCopySectors},
    {"nand.img os2", NandLayout::OsCopy(2), img::kOsCopySectors},
    {"nand.img diag", NandLayout::DiagArea(), img::kDiagSectors},
};

inline bool SameRange(const Bytes& a, const Bytes& b, size_t from, size_t to) {
    to = std::min(to, a.size());
    return from >= to || std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// The changed files of the device folder, with nand.img split into its areas.
inline std::vector<std::string> ChangedParts(const std::map<std::string, Bytes>& before,
                                             const std::map<std::string, Bytes>& after) {
    std::vector<std::string> parts;
    for (const std::string& file : qxtest::Changed(before, after)) {
        if (file != "nand.img" || !after.count(file) || before.at(file).size() != after.at(file).size()) {
            parts.push_back(file);
            continue;
        }
        const Bytes& a = before.at(file);
        const Bytes& b = after.at(file);
        size_t end = 0; // of the areas so far, which lie in order
        bool otherChanged = false;
        for (const StoreArea& area : kStoreAreas) {
            size_t from = size_t{area.first} * img::kSectorSize;
            size_t to = from + size_t{area.count} * img::kSectorSize;
            otherChanged = otherChanged || !SameRange(a, b, end, from);
            if (!SameRange(a, b, from, to)) {
                parts.push_back(area.name);
            }
            end = to;
        }
        if (otherChanged || !SameRange(a, b, end, a.size())) {
            parts.push_back("nand.img other");
        }
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

using Parts = std::vector<std::string>;
inline const Parts kDiagImage = {"nand.img diag"};
inline const Parts kBootBlock = {"nand.img boot"};
// The boot block and its backup, the new copy written and the old copy's trailer cleared.
inline const Parts kOsImage = {"nand.img boot", "nand.img os1", "nand.img os2"};
inline const Parts kDictionary = {"nand/DIC/EIWA.DIC", "nand/DIC/KOKUGO.DIC (gone)", "nand/DIC/NEW.DIC",
                                  "nand/version.txt"};
inline const Parts kMcuFirmware = {"mcu.bin"};
// Repaired at the end of every completed update.
inline const Parts kSettings = {"nand2/SYSTEM.BOX"};
inline const Parts kNothing = {};

inline Parts Union(std::initializer_list<Parts> sets) {
    Parts all;
    for (const Parts& s : sets) {
        all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// The updater windows of a run with their results: "DIAG 6, OS 3"; "open" for one still on screen.
inline std::string Updaters(const std::vector<sim::ModalWindow>& modals) {
    const std::pair<std::u16string_view, const char*> names[] = {{u"Update DIAG", "DIAG"},
                                                                 {u"Update OS", "OS"},
                                                                 {u"Update Dic Data Patch", "DIC"},
                                                                 {u"Update MCU", "MCU"}};
    std::string text;
    for (const sim::ModalWindow& m : modals) {
        std::u16string_view caption = m.caption;
        caption = caption.substr(0, caption.find(u" (Retry="));
        std::string name = "?";
        for (const auto& [title, shortName] : names) {
            if (caption == title) {
                name = shortName;
            }
        }
        text += (text.empty() ? "" : ", ") + name + " " + (m.ended ? std::to_string(m.result) : "open");
    }
    return text;
}

inline const std::string kAllFour = "DIAG 6, OS 6, DIC 0, MCU 0";
inline const Parts kAllParts = Union({kDiagImage, kOsImage, kDictionary, kMcuFirmware, kSettings});

} // namespace qxtest::parts
