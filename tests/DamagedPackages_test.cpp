// Damaged packages of every kind on an otherwise sound card, run through the whole program with the
// user answering Y. Each case starts from the sound set of four packages (every component one step
// newer than the device) and makes one change to one of them: cut at a field boundary, a wrong
// stored sum, a wrong size, a foreign model (of an image, a patch or the version record a patch
// writes), a path outside "\Nand", a record of unknown type.
// Where a case needs a field that is wrong under a sum that is right, the package is sealed again.
//
// Every case ends on the damaged-data screen (158, nothing written), on its updater's refusal (3,
// then 157; the components updated before it stay updated), or, where the device does not take
// the package at all (a version it cannot read, a d.dat that does not load), on the screen of an
// update without that component. The device folder then differs from the made device in exactly
// the parts the case names, and the card is as it was put in.
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/CardSet.h"
#include "testing/DeviceParts.h"
#include "testing/DeviceRun.h"
#include "testing/PatchPackages.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace img = sim::image;
using qxtest::Bytes;
using namespace qxtest::parts;

enum Package : size_t { kMcu = 0, kDiag = 1, kOs = 2, kDic = 3 };

// The sound card, built once for the whole test program.
const qxtest::CardPackages& SoundPackages() {
    static const qxtest::CardPackages packages = [] {
        std::string error;
        std::optional<qxtest::CardPackages> p = qxtest::BuildCardPackages(qxtest::CardSet{}, &error);
        if (!p) {
            ADD_FAILURE() << error;
            return qxtest::CardPackages{};
        }
        return *p;
    }();
    return packages;
}

// ---- the changes

using Change = std::function<void(Bytes&)>;

Change CutTo(size_t size) {
    return [size](Bytes& p) { p.resize(size); };
}
Change CutBy(size_t bytes) {
    return [bytes](Bytes& p) { p.resize(p.size() - bytes); };
}
Change Flip(size_t at, uint8_t mask) {
    return [at, mask](Bytes& p) { p[at] ^= mask; };
}
void WriteText(Bytes& p, size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
}

// m.dat, b.dat and o.dat carry sums that count their own bytes: flipping the low byte of a stored
// sum moves the byte sum with it and leaves the package sound. The high byte of the low half does
// not: the byte sum moves by one, the stored sum by 256.
constexpr size_t kMcuSumHigh = qxpkg::kMcuSumOffset + 1;
constexpr size_t kDiagSumHigh = qxpkg::kDiagImageSumOffset + 1;
constexpr size_t kBootSumHigh = qxpkg::kBootSumOffset + 1;
constexpr size_t kOsSumHigh = qxpkg::kOsImageSumOffset + 1;

// b.dat and o.dat's OS image: a header that names another model (the sixth character differs; the
// fifth is never compared), sealed again.
constexpr std::string_view kForeignModel = "QX-TM6 ";

// o.dat: a boot block byte changed, and the whole-file sum closed again through the high half of
// the file's last word (which the file sum counts and no stored value holds), so that the package
// passes its check while the boot block does not match its own sum.
void DamageBootBlockUnderSoundFileSum(Bytes& p) {
    p[0x100] ^= 0x01;
    std::span<uint8_t> boot = std::span(p).first(qxpkg::kBootBlockSize);
    uint16_t bootOff =
        static_cast<uint16_t>(img::Sum16(boot) - platform::ReadLe16(boot, qxpkg::kBootSumOffset));
    std::span<uint8_t> tail = std::span(p).subspan(qxpkg::kBootBlockSize + qxpkg::kOsStatedLength);
    img::SealSelfSum32(tail, tail.size() - 4, static_cast<uint16_t>(-bootOff));
}

// o.dat with an OS image longer than an OS copy (32 MB): zeros appended, the file's last word moved
// to the new end, so that every stored value and the file sum stay as they were.
void OsImagePastItsCopy(Bytes& p) {
    Bytes last(p.end() - 4, p.end());
    std::fill(p.end() - 4, p.end(), 0);
    p.resize(qxpkg::kBootBlockSize + size_t{img::kOsCopySectors} * img::kSectorSize + img::kSectorSize);
    std::copy(last.begin(), last.end(), p.end() - 4);
}

// ---- d.dat: the sound package is a header (1.00000 -> 1.05000) followed by the write of
// "\Nand\DIC\NEW.DIC" (3000 bytes of data), the write of "\Nand\DIC\EIWA.DIC" (700 bytes), the
// delete of "\Nand\DIC\KOKUGO.DIC" and the write of "\Nand\version.txt" (64 bytes), in this order.
enum DicRecord : size_t { kHeaderRec, kNewRec, kEiwaRec, kKokugoRec, kVersionRec };

size_t RecordAt(const Bytes& d, DicRecord r) {
    return qxpkg::WalkRecords(d).records.at(r).offset;
}

Change SetField(DicRecord r, size_t field, uint32_t value) {
    return [r, field, value](Bytes& p) { pkgtest::SetRecordField(p, RecordAt(p, r), field, value); };
}

Change SetPath(DicRecord r, std::u16string path) {
    return [r, path](Bytes& p) {
        std::span<uint8_t> rec = std::span(p).subspan(RecordAt(p, r), qxpkg::kRecordSize);
        std::fill_n(rec.begin() + qxpkg::kFilePath, qxpkg::kFilePathBytes, 0);
        for (size_t i = 0; i < path.size(); ++i) {
            platform::WriteLe16(rec, qxpkg::kFilePath + 2 * i, path[i]);
        }
        qxpkg::SealRecord(rec);
    };
}

Change SetModel(std::string_view model) {
    return [model](Bytes& p) {
        std::span<uint8_t> rec = std::span(p).subspan(RecordAt(p, kHeaderRec), qxpkg::kRecordSize);
        std::fill_n(rec.begin() + qxpkg::kHeaderModel, qxpkg::kHeaderTextSize, 0);
        std::copy(model.begin(), model.end(), rec.begin() + qxpkg::kHeaderModel);
        qxpkg::SealRecord(rec);
    };
}

// A record of type 3, sound in size and sum, put in before record r.
Change InsertUnknownRecordBefore(DicRecord r) {
    return [r](Bytes& p) {
        std::array<uint8_t, qxpkg::kRecordSize> rec{};
        platform::WriteLe32(rec, qxpkg::kRecSize, qxpkg::kRecordSize);
        platform::WriteLe32(rec, qxpkg::kRecType, 3);
        qxpkg::SealRecord(rec);
        p.insert(p.begin() + static_cast<std::ptrdiff_t>(RecordAt(p, r)), rec.begin(), rec.end());
    };
}

// The record sum and its complement both one higher and one lower: they still complement each
// other, but the sum no longer matches the record's bytes.
Change WrongRecordSum(DicRecord r) {
    return [r](Bytes& p) {
        std::span<uint8_t> rec = std::span(p).subspan(RecordAt(p, r), qxpkg::kRecordSize);
        platform::WriteLe16(rec, qxpkg::kRecSum,
                            static_cast<uint16_t>(platform::ReadLe16(rec, qxpkg::kRecSum) + 1));
        platform::WriteLe16(rec, qxpkg::kRecSumInv,
                            static_cast<uint16_t>(platform::ReadLe16(rec, qxpkg::kRecSumInv) - 1));
    };
}

Change CutInto(DicRecord r, size_t bytes) {
    return [r, bytes](Bytes& p) { p.resize(RecordAt(p, r) + bytes); };
}

// d.dat: the data of the version record (64 bytes in a block of 512) rewritten by `edit`, within
// its block, with the record's sizes and sums made to match and the record sealed again.
Change EditVersionRecord(std::function<void(Bytes&)> edit) {
    return [edit](Bytes& p) {
        const size_t rec = RecordAt(p, kVersionRec);
        const auto data = p.begin() + static_cast<std::ptrdiff_t>(rec + qxpkg::kRecordSize);
        Bytes record(data, data + platform::ReadLe32(p, rec + qxpkg::kFileDataSize));
        edit(record);
        ASSERT_LE(record.size(), qxpkg::kDataBlock);
        std::fill_n(data, qxpkg::kDataBlock, 0);
        std::copy(record.begin(), record.end(), data);
        const uint32_t size = static_cast<uint32_t>(record.size());
        const uint32_t sum = img::Sum32(record);
        std::span<uint8_t> r = std::span(p).subspan(rec, qxpkg::kRecordSize);
        platform::WriteLe32(r, qxpkg::kFileSize, size);
        platform::WriteLe32(r, qxpkg::kFileSum, sum);
        platform::WriteLe32(r, qxpkg::kFileDataSize, size);
        platform::WriteLe32(r, qxpkg::kFileDataSum, sum);
        qxpkg::SealRecord(r);
    };
}

Change VersionRecordModel(std::string_view model) {
    return EditVersionRecord([model](Bytes& r) { WriteText(r, img::kRecordName, model); });
}

// ---- the table

struct DamageCase {
    const char* name;
    Package package;
    Change change;
    int finalScreen;      // 158: the check refuses; 157: an updater refuses; 156: completed without it
    std::string updaters; // the updater windows and their results
    Parts changes;        // the parts of the device folder that change
};

// Failures name the case.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// A package the device does not take (its version unread, or a d.dat that does not load): the
// other three components are updated and the update completes.
DamageCase NotTaken(const char* name, Package package, Change change) {
    const char* updaters[] = {"DIAG 6, OS 6, DIC 0", "OS 6, DIC 0, MCU 0", "DIAG 6, DIC 0, MCU 0",
                              "DIAG 6, OS 6, MCU 0"};
    const Parts* parts[] = {&kMcuFirmware, &kDiagImage, &kOsImage, &kDictionary};
    Parts changes;
    std::set_difference(kAllParts.begin(), kAllParts.end(), parts[package]->begin(), parts[package]->end(),
                        std::back_inserter(changes));
    return {name, package, std::move(change), 156, updaters[package], changes};
}

// The package check refuses: nothing is written.
DamageCase Refused(const char* name, Package package, Change change) {
    return {name, package, std::move(change), 158, "", kNothing};
}

class DamagedPackages : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPackages, EndOnTheirRefusalAndChangeOnlyWhatTheyMay) {
    const DamageCase& c = GetParam();
    SCOPED_TRACE(c.name);
    qxtest::TempDir temp("qxdamaged");
    const fs::path dir = temp.Path() / "device";
    std::string error;
    ASSERT_TRUE(sim::MakeDevice(dir, {}, &error)) << error;
    qxtest::CardPackages packages = SoundPackages();
    if (c.change) {
        c.change(packages[c.package]);
    }
    ASSERT_TRUE(qxtest::PutPackages(dir, qxtest::CardSet{}, packages, &error)) << error;

    auto before = qxtest::Snapshot(dir);
    qxtest::BootRun run = qxtest::BootDevice(dir, qxtest::Keys({"y"}));
    EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, c.finalScreen})) << c.name;
    EXPECT_EQ(run.report.finalScreen, c.finalScreen) << c.name;
    EXPECT_EQ(Updaters(run.report.modals), c.updaters) << c.name;
    EXPECT_EQ(ChangedParts(before, qxtest::Snapshot(dir)), c.changes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPackages,
    ::testing::Values(
        // The sound card: every component is updated.
        DamageCase{"sound", kMcu, nullptr, 156, kAllFour, kAllParts},

        // ---- m.dat: 16384 bytes, version nibbles at 0x37F0, stored sum at 0x37FA.
        NotTaken("mcu_cut_before_its_version", kMcu, CutTo(qxpkg::kMcuVersionOffset)),
        NotTaken("mcu_cut_inside_its_version", kMcu, CutTo(qxpkg::kMcuVersionOffset + 1)),
        Refused("mcu_cut_after_its_version", kMcu, CutTo(qxpkg::kMcuVersionOffset + 2)),
        Refused("mcu_cut_before_its_sum", kMcu, CutTo(qxpkg::kMcuSumOffset)),
        Refused("mcu_one_byte_short", kMcu, CutBy(1)),
        Refused("mcu_wrong_stored_sum", kMcu, Flip(kMcuSumHigh, 0x01)),

        // ---- b.dat: exactly 12 MB, image header at 0x1000 (version at 0x1011, length at 0x1030,
        // sum at 0x1034).
        NotTaken("diag_cut_before_its_version", kDiag, CutTo(qxpkg::kDiagVersionOffset - 1)),
        Refused("diag_cut_inside_the_header", kDiag, CutTo(qxpkg::kHeaderOffset + 0x20)),
        Refused("diag_cut_before_the_image_length", kDiag, CutTo(qxpkg::kDiagImageLengthOffset)),
        Refused("diag_one_byte_short", kDiag, CutBy(1)),
        Refused("diag_one_byte_long", kDiag, [](Bytes& p) { p.push_back(0); }),
        Refused("diag_wrong_stored_sum", kDiag, Flip(kDiagSumHigh, 0x01)),
        Refused("diag_foreign_model", kDiag,
                [](Bytes& p) {
                    WriteText(p, qxpkg::kHeaderOffset + img::kHeaderModel, kForeignModel);
                    qxpkg::SealDiagPackage(p);
                }),
        Refused("diag_states_a_length_past_12_mb", kDiag,
                [](Bytes& p) {
                    platform::WriteLe32(p, qxpkg::kDiagImageLengthOffset,
                                        img::kDiagPackageSize + img::kSectorSize);
                    qxpkg::SealDiagPackage(p);
                }),

        // ---- o.dat: boot block of 512000 bytes (OS version at 0x7CFF5, its sum at 0x7CFFC), then
        // the OS image with its header at 0x7E000 (sum at 0x7E034); the file's last word closes the
        // package sum.
        NotTaken("os_cut_inside_the_boot_block_before_the_version", kOs, CutTo(0x40000)),
        Refused("os_cut_inside_the_boot_block_after_the_version", kOs, CutTo(qxpkg::kBootSumOffset)),
        Refused("os_cut_right_after_the_boot_block", kOs, CutTo(qxpkg::kBootBlockSize)),
        Refused("os_cut_inside_the_os_header_before_its_sum", kOs, CutTo(qxpkg::kOsImageSumOffset)),
        Refused("os_cut_inside_the_os_header_after_its_sum", kOs, CutTo(qxpkg::kOsHeaderOffset + 0x100)),
        Refused("os_one_byte_short", kOs, CutBy(1)),
        Refused("os_wrong_boot_block_sum", kOs, Flip(kBootSumHigh, 0x01)),
        Refused("os_wrong_image_sum", kOs, Flip(kOsSumHigh, 0x01)),
        Refused("os_wrong_last_word", kOs, [](Bytes& p) { p[p.size() - 3] ^= 0x01; }),
        // The package sum holds, the boot block's own does not: the OS updater refuses before it
        // writes anything; the DIAG image is written before it.
        DamageCase{"os_boot_block_off_its_own_sum", kOs, DamageBootBlockUnderSoundFileSum, 157,
                   "DIAG 6, OS 3", kDiagImage},
        // An image longer than an OS copy: the boot block is written, then the OS updater refuses.
        DamageCase{"os_image_longer_than_its_copy", kOs, OsImagePastItsCopy, 157, "DIAG 6, OS 3",
                   Union({kDiagImage, kBootBlock})},
        Refused("os_states_a_length_past_the_image", kOs,
                [](Bytes& p) {
                    platform::WriteLe32(p, qxpkg::kOsImageLengthOffset,
                                        img::kOsCheckedLength + img::kSectorSize);
                    qxpkg::SealOsPackage(p);
                }),
        Refused("os_foreign_model", kOs,
                [](Bytes& p) {
                    WriteText(p, qxpkg::kOsHeaderOffset + img::kHeaderModel, kForeignModel);
                    qxpkg::SealOsPackage(p);
                }),

        // ---- d.dat: a d.dat that does not load gives no dictionary update.
        NotTaken("dic_cut_inside_the_header_record", kDic, CutTo(512)),
        NotTaken("dic_cut_inside_a_file_record", kDic, CutInto(kEiwaRec, 600)),
        NotTaken("dic_cut_inside_a_data_block", kDic, CutInto(kNewRec, qxpkg::kRecordSize + 1000)),
        NotTaken("dic_one_byte_short", kDic, CutBy(1)),
        NotTaken("dic_wrong_record_sum", kDic, WrongRecordSum(kEiwaRec)),
        NotTaken("dic_data_size_past_the_end", kDic,
                 SetField(kVersionRec, qxpkg::kFileDataSize, 64 + qxpkg::kDataBlock)),
        NotTaken("dic_data_size_near_4_gib", kDic, SetField(kNewRec, qxpkg::kFileDataSize, 0xFFFFFE01)),
        // A header of unknown type: no patch, so nothing newer.
        NotTaken("dic_header_of_unknown_type", kDic, SetField(kHeaderRec, qxpkg::kRecType, 3)),
        // A written file's record of unknown type: its data are then read as the next record.
        NotTaken("dic_file_record_of_unknown_type", kDic, SetField(kNewRec, qxpkg::kRecType, 3)),
        Refused("dic_wrong_data_sum", kDic, SetField(kNewRec, qxpkg::kFileDataSum, 0x12345678)),
        Refused("dic_write_outside_nand", kDic, SetPath(kEiwaRec, u"\\Nand2\\SYSTEM.BOX")),
        Refused("dic_delete_outside_nand", kDic, SetPath(kKokugoRec, u"\\Windows\\MCUFLASH.BIN")),
        Refused("dic_write_through_dot_dot", kDic, SetPath(kNewRec, u"\\Nand\\..\\Nand2\\SYSTEM.BOX")),
        Refused("dic_delete_through_dot_dot", kDic,
                SetPath(kKokugoRec, u"\\Nand\\DIC\\..\\..\\Windows\\X.DLL")),
        // A version record that the device would not read back (of another model or series, or cut
        // before its last field), or none at all where the package deletes it, would leave the
        // dictionary version unread after the update and this device's packages never found
        // again: the check refuses the package.
        Refused("dic_version_record_of_another_model", kDic, VersionRecordModel("QX-TM6 ")),
        Refused("dic_version_record_of_another_series", kDic, VersionRecordModel("QX-TM50")),
        Refused("dic_version_record_cut_before_its_last_field", kDic,
                EditVersionRecord([](Bytes& r) { r.resize(45); })),
        Refused("dic_version_record_deleted", kDic, SetField(kVersionRec, qxpkg::kFileAction, 2)),
        // The fifth character of a model is never compared: such a record is this device's.
        DamageCase{"dic_version_record_differing_in_the_fifth_model_character", kDic,
                   VersionRecordModel("QX-TX5 "), 156, kAllFour, kAllParts},
        // A package of another model or series: the dictionary updater refuses it before it changes
        // anything in "\Nand"; the DIAG and OS images are written before it, the MCU is not reached.
        DamageCase{"dic_foreign_model", kDic, SetModel("QX-TM6"), 157, "DIAG 6, OS 6, DIC 3",
                   Union({kDiagImage, kOsImage})},
        DamageCase{"dic_model_of_another_series", kDic, SetModel("QX-TM50"), 157, "DIAG 6, OS 6, DIC 3",
                   Union({kDiagImage, kOsImage})},
        // Cut between the header and its first file, or an unknown record right after the header:
        // the patch applies with no files; the dictionary update runs and leaves "\Nand" as it was.
        DamageCase{"dic_cut_between_the_header_and_its_files", kDic, CutInto(kNewRec, 0), 156, kAllFour,
                   Union({kDiagImage, kOsImage, kMcuFirmware, kSettings})},
        DamageCase{"dic_unknown_record_before_the_files", kDic, InsertUnknownRecordBefore(kNewRec), 156,
                   kAllFour, Union({kDiagImage, kOsImage, kMcuFirmware, kSettings})},
        // Cut between two file records, or an unknown record among them: the patch ends there. The
        // files before it are written; the delete and the version record after it are not, so the
        // dictionary still reads as 1.00000 and the next run repeats its update.
        DamageCase{
            "dic_cut_between_file_records", kDic, CutInto(kKokugoRec, 0), 156, kAllFour,
            Union(
                {kDiagImage, kOsImage, kMcuFirmware, kSettings, {"nand/DIC/EIWA.DIC", "nand/DIC/NEW.DIC"}})},
        DamageCase{
            "dic_unknown_record_among_the_files", kDic, SetField(kKokugoRec, qxpkg::kRecType, 3), 156,
            kAllFour,
            Union(
                {kDiagImage, kOsImage, kMcuFirmware, kSettings, {"nand/DIC/EIWA.DIC", "nand/DIC/NEW.DIC"}})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
