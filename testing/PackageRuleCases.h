// For tests: the rules of d.dat that the device's reader and the package tool each implement on
// their own (the version comparison, the target path rule and the walk of the records). The two
// are kept apart so that each checks the other; both test programs run these same tables, so the
// cases cannot drift apart.
#pragma once

#include "platform/LittleEndian.h"
#include "tools/qxpkg/PatchPackage.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qxtest {

// ---- Version comparison: 1 when `other` is newer than `installed`, -1 when older, 0 when they
// count as equal (characters 0, 2, 3 and 4 only).
struct VersionOrderCase {
    const char* installed;
    const char* other;
    int result;
};

inline const std::vector<VersionOrderCase>& VersionOrderCases() {
    static const std::vector<VersionOrderCase> cases = {
        {"1.23456", "1.240", 1},    {"1.23456", "1.23", -1},  // the other's NUL at 4 counts as '0'
        {"1.23456", "1.234", 0},    {"1.23456", "1.2345", 0}, // position 5 is not compared
        {"1.00000", "2.000", 1},    {"2.00000", "1.999", -1}, {"1.10000", "1.200", 1},
        {"1.05000", "1.100", 1},    {"1.9", "1.10000", -1},   {"1.0999", "1.1", 1},
        {"1.00000*", "1.000", 0},                          // the pending marker plays no part
        {"1.10000*", "1.10000", 0}, {"1.2  ", "1.200", 0}, // installed blanks at 3 and 4 count as '0'
        {"1.2", "1.200", 1},                               // the installed NUL at 3 is compared as it is
        {"1.2", "1.2", 1},          {"1.2 ", "1.2", 0},    // an installed blank against the other's NUL at 3
        {"1.20 ", "1.2", 0},                               // blank and NUL at 4
        {"1.23", "1.230", 0},                              // an installed NUL at 4 counts as '0'
        {"1.230", "1.23 ", 0},      {"1.235", "1.234", -1},   {"1.234", "1.235", 1},
        {"-.-", "1.000", 1},                                 // an unread version is older than any
        {"1x23456", "1.234", 0},    {"1.23456", "1,234", 0}, // position 1 is not compared
    };
    return cases;
}

// ---- Target paths: a file below "\Nand\" without empty, "." or ".." components or characters a
// file name cannot hold, at most 259 characters.
struct InstallPathCase {
    std::u16string path;
    bool allowed;
};

inline const std::vector<InstallPathCase>& InstallPathCases() {
    static const std::vector<InstallPathCase> cases = {
        {u"\\Nand\\version.txt", true},
        {u"\\NAND\\DIC\\EIWA.DIC", true},
        {u"\\nand\\a", true},
        {u"\\Nand\\辞書\\a b.dic", true},
        {u"\\Nand\\a..b", true},
        {u"\\Nand\\...", true},
        {u"\\Nand\\", false},
        {u"\\Nand", false},
        {u"\\Nand2\\SYSTEM.BOX", false},
        {u"\\Nanda\\b", false},
        {u"\\Windows\\MCUFLASH.BIN", false},
        {u"Nand\\a", false},
        {u"\\\\Nand\\a", false},
        {u"\\Nand\\..\\Windows\\x", false},
        {u"\\Nand\\DIC\\..\\..\\Nand2\\SYSTEM.BOX", false},
        {u"\\Nand\\..", false},
        {u"\\Nand\\.", false},
        {u"\\Nand\\.\\a", false},
        {u"\\Nand\\a\\.", false},
        {u"\\Nand\\a\\..", false},
        {u"\\Nand\\a\\", false},
        {u"\\Nand\\\\a", false},
        {u"\\Nand\\a/../../x", false},
        {u"\\Nand\\a:b", false},
        {u"\\Nand\\*.dic", false},
        {u"\\Nand\\a?", false},
        {u"\\Nand\\a\"b", false},
        {u"\\Nand\\<a>", false},
        {u"\\Nand\\a|b", false},
        {u"\\Nand\\a\x1F", false},
        {u"\\Nand\\a\tb", false},
        {u"\\Nand\\ a", true},
        {u"\\Nand\\" + std::u16string(253, u'a'), true}, // 259 characters
        {u"\\Nand\\" + std::u16string(254, u'a'), false},
        {u"\\Nand\\d\\" + std::u16string(251, u'a'), true},
        {u"\\Nand\\d\\" + std::u16string(252, u'a'), false},
    };
    return cases;
}

// ---- The walk of the records. The package: a header (at 0), a file record (at 1024) with 600
// bytes of data in two 512-byte blocks (2048..3071), and a second header (at 3072).
inline std::vector<uint8_t> WalkPackage() {
    qxpkg::Patch first{"1.100", "1.000", std::string(qxpkg::kSeriesName), {}};
    first.files.push_back({u"\\Nand\\a.dic", qxpkg::kActionWrite, std::vector<uint8_t>(600, 0x3C), 0});
    qxpkg::Patch second{"1.200", "1.100", std::string(qxpkg::kSeriesName), {}};
    std::vector<uint8_t> package;
    qxpkg::AppendPatch(package, first);
    qxpkg::AppendPatch(package, second);
    return package;
}

struct RecordWalkCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change; // of WalkPackage()
    bool whole;                                        // every unit is there: the device loads it
    int32_t loadError; // the device's nLoadError: 2 a record or data cut, 3 a wrong size field
    // The offsets of the whole units before the walk stops (all of them when whole), in file order.
    std::vector<size_t> records;
};

inline void PrintTo(const RecordWalkCase& c, std::ostream* os) {
    *os << c.name;
}

inline void SetWalkField(std::vector<uint8_t>& package, size_t record, size_t field, uint32_t value) {
    std::span<uint8_t> r = std::span(package).subspan(record, qxpkg::kRecordSize);
    platform::WriteLe32(r, field, value);
    qxpkg::SealRecord(r);
}

inline const std::vector<RecordWalkCase>& RecordWalkCases() {
    using Bytes = std::vector<uint8_t>;
    static const std::vector<RecordWalkCase> cases = {
        {"Intact", [](Bytes&) {}, true, 0, {0, 1024, 3072}},
        {"Empty", [](Bytes& p) { p.clear(); }, true, 0, {}},
        {"DataBlockEndsTheFile", [](Bytes& p) { p.resize(3072); }, true, 0, {0, 1024}},
        {"LastDataBlockCutByOne", [](Bytes& p) { p.resize(3071); }, false, 2, {0}},
        {"LastDataBlockCut", [](Bytes& p) { p.resize(2048 + 1000); }, false, 2, {0}},
        {"DataThemselvesCut", [](Bytes& p) { p.resize(2048 + 599); }, false, 2, {0}},
        {"OnlyTheDataLeft", [](Bytes& p) { p.resize(2048 + 600); }, false, 2, {0}},
        {"NoDataAfterTheFileRecord", [](Bytes& p) { p.resize(2048); }, false, 2, {0}},
        {"LastRecordCut", [](Bytes& p) { p.resize(p.size() - 1); }, false, 2, {0, 1024}},
        {"FirstRecordCut", [](Bytes& p) { p.resize(1023); }, false, 2, {}},
        {"BytesLeftOver", [](Bytes& p) { p.resize(p.size() + 100, 0); }, false, 2, {0, 1024, 3072}},
        {"OneByteLeftOver", [](Bytes& p) { p.push_back(0); }, false, 2, {0, 1024, 3072}},
        {"WholeRecordLeftOverIsARecord",
         [](Bytes& p) {
             Bytes extra = p;
             p.insert(p.end(), extra.begin(), extra.begin() + 1024);
         },
         true,
         0,
         {0, 1024, 3072, 4096}},
        {"SizeFieldWrong", [](Bytes& p) { SetWalkField(p, 0, qxpkg::kRecSize, 1000); }, false, 3, {}},
        {"SizeFieldOneMore", [](Bytes& p) { SetWalkField(p, 1024, qxpkg::kRecSize, 1025); }, false, 3, {0}},
        {"SizeFieldOneLess",
         [](Bytes& p) { SetWalkField(p, 3072, qxpkg::kRecSize, 1023); },
         false,
         3,
         {0, 1024}},
        // A record of another type loads and is passed over.
        {"UnknownRecordTypeLoads",
         [](Bytes& p) { SetWalkField(p, 3072, qxpkg::kRecType, 7); },
         true,
         0,
         {0, 1024, 3072}},
        // Only a file record has data after it, whatever a header's data size field says.
        {"HeaderDataSizeIsNotSkipped",
         [](Bytes& p) { SetWalkField(p, 3072, qxpkg::kFileDataSize, 512); },
         true,
         0,
         {0, 1024, 3072}},
        // 1024 bytes of data: the data end exactly where the next record starts.
        {"DataSizeOfWholeBlocks",
         [](Bytes& p) { SetWalkField(p, 1024, qxpkg::kFileDataSize, 1024); },
         true,
         0,
         {0, 1024, 3072}},
        {"DataSizeOneBlockMore",
         [](Bytes& p) { SetWalkField(p, 1024, qxpkg::kFileDataSize, 1025); },
         false,
         2,
         {0, 1024}},
        // The next record would start inside the data.
        {"DataSizeOneBlockLess",
         [](Bytes& p) { SetWalkField(p, 1024, qxpkg::kFileDataSize, 512); },
         false,
         3,
         {0, 1024}},
    };
    return cases;
}

} // namespace qxtest
