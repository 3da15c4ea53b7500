#include "tools/qxpkg/PatchPackage.h"

#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "sim/ImageFormat.h"
#include "testing/PackageRuleCases.h"

#include <gtest/gtest.h>

#include <functional>

namespace qxpkg {
namespace {

using platform::ReadLe32;

PatchFile Write(std::u16string path, std::vector<uint8_t> data, int64_t modified = 1700000000) {
    return {std::move(path), kActionWrite, std::move(data), modified};
}

PatchFile Delete(std::u16string path) {
    return {std::move(path), kActionDelete, {}, 0};
}

// Puts the version file entry after the caller's files, so files.back() is that entry and a patch
// given no files still has one. The entry is built from p.version because the parameter has been
// moved from.
Patch MakePatch(std::string version, std::string base, std::vector<PatchFile> files) {
    Patch p{std::move(version), std::move(base), std::string(kSeriesName), std::move(files)};
    p.files.push_back(VersionFileEntry(p.version, "TM5_", "QXTM5", 1700000000));
    return p;
}

// The same tables run against the device's reader.
TEST(DicVersion, ComparesAsTheDeviceDoes) {
    for (const qxtest::VersionOrderCase& c : qxtest::VersionOrderCases()) {
        EXPECT_EQ(CompareDicVersion(c.installed, c.other), c.result) << c.installed << " vs " << c.other;
    }
}

// A patch header holds a digit, a dot and three digits at least; the version record holds seven
// characters, so five digits at most.
TEST(DicVersion, TextsOfTheFormAPatchHolds) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"1.100", true},  {"1.1000", true}, {"1.10000", true},   {"9.999", true},
                 {"0.000", true},  {"1.10", false},  {"1.100000", false}, {"a.100", false},
                 {"1,100", false}, {"1.a00", false}, {"1.10a", false},    {"1.1000a", false},
                 {"", false},      {"1.", false},    {"11.100", false}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ValidDicVersion(c.text, &error), c.valid) << c.text;
        EXPECT_EQ(error.empty(), c.valid) << c.text << ": " << error;
    }
}

TEST(DicPaths, OnlyWhatTheDeviceWrites) {
    for (const qxtest::InstallPathCase& c : qxtest::InstallPathCases()) {
        std::string problem = PathProblem(c.path);
        EXPECT_EQ(problem.empty(), c.allowed) << platform::WideToUtf8(c.path) << ": " << problem;
    }
}

class DicWalk : public ::testing::TestWithParam<qxtest::RecordWalkCase> {};

TEST_P(DicWalk, StopsWhereTheDeviceLoaderStops) {
    const qxtest::RecordWalkCase& c = GetParam();
    std::vector<uint8_t> package = qxtest::WalkPackage();
    // The change must come before the walk: it may resize the vector, and the views in the walk
    // point into the vector's own buffer.
    c.change(package);
    RecordWalk walk = WalkRecords(package);
    EXPECT_EQ(walk.problem.empty(), c.whole) << walk.problem;
    // The walk also shows a file record whose data are cut, after the whole units.
    size_t shown = walk.records.size();
    // One extra record is tolerated only if it is a file record of a package that is not whole.
    // With expected offsets {0} and a walk showing {0, 1024}, the count drops from 2 to 1 and the
    // cut record is left out of the comparison.
    if (!c.whole && shown == c.records.size() + 1 &&
        platform::ReadLe32(walk.records.back().record, kRecType) == kTypeFile) {
        --shown;
    }
    ASSERT_EQ(shown, c.records.size());
    for (size_t i = 0; i < c.records.size(); ++i) {
        EXPECT_EQ(walk.records[i].offset, c.records[i]) << i;
        EXPECT_EQ(walk.records[i].record.data(), package.data() + c.records[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DicWalk, ::testing::ValuesIn(qxtest::RecordWalkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchRecords, HeaderAndFileFieldsAndSums) {
    auto header = HeaderRecord("QX-TM5", "1.10000", "1.00000");
    EXPECT_TRUE(RecordSumHolds(header));
    EXPECT_EQ(RecordText(header, kHeaderModel), "QX-TM5");
    EXPECT_EQ(RecordText(header, kHeaderVersion), "1.10000");
    EXPECT_EQ(RecordText(header, kHeaderBase), "1.00000");
    EXPECT_EQ(header[kHeaderModel + 6], 0); // NUL-padded series name

    // The sum 10 + 20 + 250 = 280 does not fit one byte, and the time 0x123456789 does not fit 32
    // bits, so truncation in either field would show.
    std::vector<uint8_t> data = {10, 20, 250};
    auto file = FileRecord(Write(u"\\Nand\\DIC\\辞書.DIC", data, 0x123456789), 2048);
    EXPECT_TRUE(RecordSumHolds(file));
    EXPECT_EQ(RecordPath(file), u"\\Nand\\DIC\\辞書.DIC");
    EXPECT_EQ(ReadLe32(file, kFileSize), 3u);
    EXPECT_EQ(ReadLe32(file, kFileSum), 280u);
    EXPECT_EQ(ReadLe32(file, kFileDataSize), 3u);
    EXPECT_EQ(ReadLe32(file, kFileDataSum), 280u);
    EXPECT_EQ(ReadLe32(file, kFileModified), 0x23456789u);
    EXPECT_EQ(ReadLe32(file, kFileModified + 4), 1u);
    EXPECT_EQ(ReadLe32(file, kFileFlags), 0u);
    EXPECT_EQ(ReadLe32(file, kFileAction), kActionWrite);
    EXPECT_EQ(ReadLe32(file, kFileDataPos), 2048u);

    // The inverse must be the complement even when the 16-bit sum still comes out right.
    ASSERT_GT(file[kRecSumInv], 0);
    // Taking 1 from the complement's low byte and adding 1 at offset 600, behind the data position
    // field that ends at 564, leaves the byte total unchanged. A low byte of 0 would wrap to 255
    // and spoil that, hence the assertion before.
    file[kRecSumInv] -= 1;
    file[600] += 1;
    EXPECT_EQ(sim::image::Sum16(file), platform::ReadLe16(file, kRecSum));
    EXPECT_FALSE(RecordSumHolds(file));
}

// The seal holds whatever the record's bytes add up to, a sum that wraps past 65535 once the two
// fields are added included.
TEST(PatchRecords, SealHoldsForEverySumOfTheRecord) {
    struct Case {
        const char* name;
        size_t fullBytes; // bytes 0xFF from the start (the rest zero)
        uint8_t last;     // byte 1019, the last one before the sum fields
    } cases[] = {{"all zero", 0, 0}, {"all 0xFF", 1020, 0xFF}, {"sum just below the wrap", 255, 75}};
    for (const Case& c : cases) {
        std::array<uint8_t, kRecordSize> record{};
        std::fill_n(record.begin(), c.fullBytes, 0xFF);
        record[1019] = c.last;
        SealRecord(record);
        uint16_t sum = platform::ReadLe16(record, kRecSum);
        EXPECT_EQ(sim::image::Sum16(record), sum) << c.name;
        EXPECT_EQ(sum + platform::ReadLe16(record, kRecSumInv), 0xFFFF) << c.name;
        EXPECT_TRUE(RecordSumHolds(record)) << c.name;
    }
}

TEST(PatchRecords, DataArePaddedToWholeBlocks) {
    struct Case {
        size_t dataSize;
        size_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {512, 1}, {513, 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> package;
        AppendPatch(
            package,
            {"1.10000", "1.00000", "QX-TM5", {Write(u"\\Nand\\A", std::vector<uint8_t>(c.dataSize, 7))}});
        // The 2 records are the header and the one file: 513 data bytes take 2 blocks, giving 2048
        // + 1024 = 3072 bytes, while an empty file adds nothing after its record.
        EXPECT_EQ(package.size(), 2 * kRecordSize + c.blocks * kDataBlock) << c.dataSize;
        RecordWalk walk = WalkRecords(package);
        EXPECT_TRUE(walk.problem.empty()) << walk.problem;
        ASSERT_EQ(walk.records.size(), 2u);
        EXPECT_EQ(walk.records[1].data.size(), c.dataSize);
    }
}

TEST(DicPackage, ReadsBackWhatItWasBuiltFrom) {
    // The input covers a delete, a time before 1970 and 1000 data bytes, which are padded to 1024
    // in the package but must come back as 1000.
    std::vector<Patch> patches = {
        MakePatch("1.100", "1.000", {Write(u"\\Nand\\A.DIC", {1, 2, 3}), Delete(u"\\Nand\\B.DIC")}),
        MakePatch("1.20000", "1.100", {Write(u"\\Nand\\SUB\\C.DIC", std::vector<uint8_t>(1000, 9), -5)})};
    std::string error;
    auto package = BuildDicPackage(patches, &error);
    ASSERT_TRUE(package) << error;
    auto read = ReadPatches(*package, &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->size(), 2u);
    for (size_t i = 0; i < patches.size(); ++i) {
        EXPECT_EQ((*read)[i].version, patches[i].version);
        EXPECT_EQ((*read)[i].baseVersion, patches[i].baseVersion);
        EXPECT_EQ((*read)[i].model, patches[i].model);
        ASSERT_EQ((*read)[i].files.size(), patches[i].files.size());
        for (size_t f = 0; f < patches[i].files.size(); ++f) {
            EXPECT_EQ((*read)[i].files[f].path, patches[i].files[f].path);
            EXPECT_EQ((*read)[i].files[f].action, patches[i].files[f].action);
            EXPECT_EQ((*read)[i].files[f].data, patches[i].files[f].data);
            EXPECT_EQ((*read)[i].files[f].modified, patches[i].files[f].modified);
        }
    }
    // The version record names the patch's version, padded to seven characters.
    const std::vector<uint8_t>& record = (*read)[0].files.back().data;
    EXPECT_EQ(std::string(record.begin(), record.begin() + 7), "1.10000");
    // The model starts at byte 10; it has seven characters with its own trailing blank, and one
    // more blank fills the eighth.
    EXPECT_EQ(std::string(record.begin() + 10, record.begin() + 18), "QX-TM5  ");
}

TEST(DicPackage, RefusesPatchesTheDeviceMustNotApply) {
    std::u16string longName(kMaxPathChars - kNandPrefix.size() + 1, u'x');
    struct Case {
        const char* name;
        std::vector<Patch> patches;
        const char* error;
    } cases[] = {
        {"outside", {MakePatch("1.100", "1.000", {Write(u"\\Windows\\A", {1})})}, "is not below \\Nand\\"},
        {"nand2", {MakePatch("1.100", "1.000", {Write(u"\\Nand2\\SYSTEM.BOX", {1})})}, "is not below"},
        {"dot dot",
         {MakePatch("1.100", "1.000", {Write(u"\\Nand\\..\\Windows\\A", {1})})},
         "\"..\" component"},
        {"dot", {MakePatch("1.100", "1.000", {Delete(u"\\Nand\\A\\.\\B")})}, "component"},
        {"empty part", {MakePatch("1.100", "1.000", {Write(u"\\Nand\\A\\\\B", {1})})}, "component"},
        {"folder only", {MakePatch("1.100", "1.000", {Write(u"\\Nand\\", {1})})}, "component"},
        {"too long", {MakePatch("1.100", "1.000", {Write(u"\\Nand\\" + longName, {1})})}, "longer than 259"},
        {"wildcard", {MakePatch("1.100", "1.000", {Write(u"\\Nand\\A*.DIC", {1})})}, "cannot hold"},
        {"version", {MakePatch("1.1", "1.000", {})}, "dictionary version '1.1'"},
        {"base", {MakePatch("1.100", "1.100", {})}, "not newer than its base"},
        {"order", {MakePatch("1.200", "1.100", {}), MakePatch("1.100", "1.000", {})}, "oldest first"},
        {"twice",
         {MakePatch("1.100", "1.000", {Write(u"\\Nand\\A", {1}), Write(u"\\Nand\\a", {2})})},
         "twice"},
        {"action", {MakePatch("1.100", "1.000", {{u"\\Nand\\A", 3, {}, 0}})}, "action 3"},
        {"action 0", {MakePatch("1.100", "1.000", {{u"\\Nand\\A", 0, {}, 0}})}, "action 0"},
        {"same version twice",
         {MakePatch("1.100", "1.000", {}), MakePatch("1.100", "1.000", {})},
         "oldest first"},
        {"model", {Patch{"1.100", "1.000", "QX-TM5XX", {}}}, "model"},
        {"none", {}, "at least one patch"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(BuildDicPackage(c.patches, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    std::u16string longest = u"\\Nand\\" + longName.substr(1);
    EXPECT_TRUE(BuildDicPackage(std::vector{MakePatch("1.100", "1.000", {Write(longest, {1})})}, &error))
        << error;
}

// The updater keeps one entry per path and action in the place of the first; a chain whose merged
// entries end in another action than its last patch would leave the file wrong.
TEST(DicPackage, ChainsThatTheUpdaterWouldMergeWrongly) {
    struct Case {
        const char* name;
        std::vector<std::vector<PatchFile>> files; // per patch 1.100, 1.200, 1.300
        bool sound;
        // Per patch its version and base, where the chain is not 1.000 -> 1.100 -> 1.200 -> 1.300.
        std::vector<std::pair<const char*, const char*>> chain = {};
    } cases[] = {
        {"written twice", {{Write(u"\\Nand\\X", {1})}, {Write(u"\\Nand\\X", {2})}}, true},
        {"written then deleted", {{Write(u"\\Nand\\X", {1})}, {Delete(u"\\Nand\\X")}}, true},
        {"deleted then written", {{Delete(u"\\Nand\\X")}, {Write(u"\\Nand\\x", {2})}}, true},
        {"written then shrunk",
         {{Write(u"\\Nand\\X", {1, 2})}, {Delete(u"\\Nand\\X"), Write(u"\\Nand\\X", {1})}},
         false},
        {"deleted, written, deleted",
         {{Delete(u"\\Nand\\X")}, {Write(u"\\Nand\\X", {1})}, {Delete(u"\\Nand\\X")}},
         false},
        // The device's paths ignore case, and so does its merging.
        {"written then shrunk, in another case",
         {{Write(u"\\Nand\\X", {1, 2})}, {Delete(u"\\Nand\\x"), Write(u"\\Nand\\x", {1})}},
         false},
        // A device at 1.100 gets nothing; one at 1.000 only the first patch, one at 1.200 only the
        // second: none of them applies both.
        {"a gap in the chain",
         {{Write(u"\\Nand\\X", {1, 2})}, {Delete(u"\\Nand\\X"), Write(u"\\Nand\\X", {1})}},
         true,
         {{"1.100", "1.000"}, {"1.300", "1.200"}}},
        // Only a device at 1.100 applies the second and third patches without the first: their
        // write and shrink of X merge into a delete.
        {"overlapping bases, seen from a patch's version",
         {{Delete(u"\\Nand\\X")},
          {Write(u"\\Nand\\X", {1, 2})},
          {Delete(u"\\Nand\\X"), Write(u"\\Nand\\X", {1})}},
         false,
         {{"1.100", "1.000"}, {"1.200", "1.050"}, {"1.300", "1.200"}}},
    };
    const char* versions[] = {"1.000", "1.100", "1.200", "1.300"};
    for (const Case& c : cases) {
        std::vector<Patch> patches;
        for (size_t i = 0; i < c.files.size(); ++i) {
            bool own = !c.chain.empty();
            patches.push_back(MakePatch(own ? c.chain[i].first : versions[i + 1],
                                        own ? c.chain[i].second : versions[i], c.files[i]));
        }
        EXPECT_EQ(ChainProblem(patches).empty(), c.sound) << c.name << ": " << ChainProblem(patches);
        std::string error;
        EXPECT_EQ(BuildDicPackage(patches, &error).has_value(), c.sound) << c.name;
    }
}

TEST(DicPackage, WalkSaysWhereItStopped) {
    std::vector<uint8_t> package = qxtest::WalkPackage();
    // The sound package is 4096 bytes long, with a file record at 1024 whose data start at 2048.
    // Cut to 3071 bytes it keeps all 600 data bytes and lacks just the last filler byte, 3071 -
    // 2048 = 1023, which is already enough to stop the walk.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* problem;
    } cases[] = {
        {"filler cut", [](std::vector<uint8_t>& b) { b.resize(3071); },
         "the data of the record at offset 1024 are cut off (600 bytes stated, padded to 1024, 1023 left)"},
        {"data cut", [](std::vector<uint8_t>& b) { b.resize(2048); }, "are cut off"},
        {"record cut", [](std::vector<uint8_t>& b) { b.resize(b.size() + 100); },
         "the record at offset 4096 is cut off after 100 bytes"},
        {"size", [](std::vector<uint8_t>& b) { platform::WriteLe32(b, kRecordSize, 1023); },
         "the record at offset 1024 states the size 1023, not 1024"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = package;
        c.change(bytes);
        RecordWalk walk = WalkRecords(bytes);
        EXPECT_NE(walk.problem.find(c.problem), std::string::npos) << c.name << ": " << walk.problem;
    }
}

} // namespace
} // namespace qxpkg
