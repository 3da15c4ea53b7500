// The dictionary data package d.dat: a gapless sequence of 1024-byte records. A patch is a header
// record (type 1: model, version, base version) followed by its file records (type 2), each written
// file's data right after its record, padded to a multiple of 512 bytes. Every record carries a
// 16-bit sum of all its 1024 bytes and the sum's complement; every file its 32-bit byte sum.
// Several patches chain in one package, oldest first.
//
// Text fields of the header are code page 932; the target path of a file record is UTF-16 and must
// lie below "\Nand\".
#pragma once

#include "sim/ImageFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxpkg {

constexpr size_t kRecordSize = 1024;
constexpr size_t kDataBlock = 512;
// Fields of both record types.
constexpr size_t kRecSize = 0;
constexpr size_t kRecType = 4;
constexpr size_t kRecSum = 1020;
constexpr size_t kRecSumInv = 1022;
constexpr uint32_t kTypeHeader = 1;
constexpr uint32_t kTypeFile = 2;
// PatchRecordHeader.
constexpr size_t kHeaderModel = 8;
constexpr size_t kHeaderVersion = 16;
constexpr size_t kHeaderBase = 24;
constexpr size_t kHeaderTextSize = 8;
// PatchRecordFile.
constexpr size_t kFilePath = 8;
constexpr size_t kFilePathBytes = 520;
constexpr size_t kMaxPathChars = kFilePathBytes / 2 - 1;
constexpr size_t kFileSize = 528;
constexpr size_t kFileSum = 532;
constexpr size_t kFileModified = 536;
constexpr size_t kFileFlags = 544;
constexpr size_t kFileDataSize = 548;
constexpr size_t kFileDataSum = 552;
constexpr size_t kFileAction = 556;
constexpr size_t kFileDataPos = 560;
constexpr uint32_t kActionWrite = 1;
constexpr uint32_t kActionDelete = 2;

// The device compares the header model with its series name, the dictionary name without its
// trailing blank; the version record names the full model.
constexpr std::string_view kSeriesName = "QX-TM5";
constexpr std::string_view kRecordModel = "QX-TM5 ";
constexpr std::u16string_view kNandPrefix = u"\\Nand\\";
constexpr std::u16string_view kVersionFilePath = u"\\Nand\\version.txt";
constexpr std::string_view kDefaultPrefix = "TM5_";
constexpr std::string_view kDefaultFolder = "QXTM5";

struct PatchFile {
    std::u16string path; // "\Nand\DIC\EIWA.DIC"
    uint32_t action = kActionWrite;
    std::vector<uint8_t> data; // the file's contents (write entries only)
    int64_t modified = 0;      // seconds since 1970-01-01 00:00 UTC
};

struct Patch {
    std::string version;     // the version the patch brings, "1.10000"
    std::string baseVersion; // the lowest installed version it applies to
    std::string model = std::string(kSeriesName);
    std::vector<PatchFile> files; // in the order the records are written
};

// A dictionary version text: a digit, a dot and three to five digits.
bool ValidDicVersion(std::string_view text, std::string* error);
using sim::image::ValidPackageName;
// Why the device must not write to `path`; empty when it is a file path below "\Nand\" without
// empty, "." or ".." components or characters a file name cannot hold, and fits the record.
std::string PathProblem(std::u16string_view path);

// The device's comparison of dictionary versions (characters 0, 2, 3, 4; a blank or NUL counts as
// '0' at 3 and 4): 1 when `other` is newer than `installed`, -1 when older, 0 when they count as equal.
int CompareDicVersion(std::string_view installed, std::string_view other);

// The write entry of "\Nand\version.txt" that names `version` (padded to seven characters).
PatchFile VersionFileEntry(std::string_view version, std::string_view prefix, std::string_view folder,
                           int64_t modified, std::string_view model = kRecordModel);

// Empty when a device at any version a patch starts from or brings, applying the patches the way
// its updater selects and merges them, ends with every file as the last of those patches leaves it;
// otherwise what goes wrong.
std::string ChainProblem(std::span<const Patch> patches);

// ---- Records, without any check (fixtures for packages the device must refuse use these).
std::array<uint8_t, kRecordSize> HeaderRecord(std::string_view model, std::string_view version,
                                              std::string_view baseVersion);
// `dataPos` is the record's offset + 1024; the device sets it itself, the value is informative.
std::array<uint8_t, kRecordSize> FileRecord(const PatchFile& file, uint32_t dataPos);
// Stores wRecSum and wRecSumInv.
void SealRecord(std::span<uint8_t> record);
bool RecordSumHolds(std::span<const uint8_t> record);
void AppendPatch(std::vector<uint8_t>& package, const Patch& patch);

// The package of `patches`, oldest first, after checking versions, model, paths and the chain.
std::optional<std::vector<uint8_t>> BuildDicPackage(std::span<const Patch> patches, std::string* error);

// ---- Reading.
struct RecordView {
    size_t offset = 0;
    std::span<const uint8_t> record;
    std::span<const uint8_t> data; // file records: the data bytes (fewer when the package is cut)
};
struct RecordWalk {
    std::vector<RecordView> records;
    std::string problem; // why the walk stopped before the end of the package; empty when it did not
};
// The records as the device's loader walks them: stops at a record that is not whole, whose size
// field is not 1024 or whose data run past the end.
RecordWalk WalkRecords(std::span<const uint8_t> package);

// A header text field (code page 932 up to its NUL, at most 32 bytes) as UTF-8.
std::string RecordText(std::span<const uint8_t> record, size_t offset);
// A file record's path up to its NUL; nullopt when the field holds no NUL.
std::optional<std::u16string> RecordPath(std::span<const uint8_t> record);

// The patches of a sound package (every record whole and summed right, the first a header).
std::optional<std::vector<Patch>> ReadPatches(std::span<const uint8_t> package, std::string* error);

} // namespace qxpkg
