#include "tools/qxpkg/PackageReport.h"

#include "platform/LittleEndian.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qxpkg {
namespace {

std::string Problems(const Inspection& inspection) {
    std::string all;
    for (const std::string& p : inspection.problems) {
        all += p + "\n";
    }
    return all;
}

// Looks for the text anywhere inside a problem, so a test can name the telling part and leave out
// offsets and sums. An empty text would match the first problem there is.
bool Reports(const Inspection& inspection, std::string_view text) {
    for (const std::string& p : inspection.problems) {
        if (p.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Warns(const Inspection& inspection, std::string_view text) {
    for (const std::string& w : inspection.warnings) {
        if (w.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

PatchFile Write(std::u16string path, std::vector<uint8_t> data) {
    return {std::move(path), kActionWrite, std::move(data), 1700000000};
}

// A sound package of each kind, built once: the o.dat alone is 31.5 MB. It is never changed: a test
// that breaks a package breaks its own copy.
struct Packages {
    std::vector<uint8_t> mcu;
    std::vector<uint8_t> diag;
    std::vector<uint8_t> os;
    std::vector<uint8_t> dic;
    // Offsets of the d.dat's second patch header, its first file record and that file's data.
    size_t dicHeader = 0;
    size_t dicFile = 0;
    size_t dicData = 0;
};

const Packages& Built() {
    // A function-local static runs its initializer on the first call and keeps the result until
    // the program ends, so the tests share one build and the pointers that case tables take into
    // it stay good.
    static const std::unique_ptr<Packages> packages = [] {
        auto p = std::make_unique<Packages>();
        std::string error;
        std::vector<uint8_t> firmware(9000);
        sim::image::FillSeeded(firmware, 4);
        p->mcu = *BuildMcuPackage(firmware, "1.23", &error);
        p->diag = *BuildDiagPackage({"1.05", std::nullopt, 2}, &error);
        p->os = *BuildOsPackage({"1.06", std::nullopt, std::nullopt, 3}, &error);
        // 700 is not a multiple of the 512-byte data block: the data take two blocks, 1024 bytes,
        // the last 324 of them padding, which keeps the stated size and the stored size apart.
        std::vector<uint8_t> data(700);
        sim::image::FillSeeded(data, 5);
        // The two patches form a chain: a device at 1.00000 takes both, one at 1.10000 takes the
        // second alone.
        Patch first{"1.10000", "1.00000", "QX-TM5", {}};
        first.files.push_back(Write(u"\\Nand\\DIC\\EIWA.DIC", data));
        first.files.push_back({u"\\Nand\\DIC\\OLD.DIC", kActionDelete, {}, 0});
        first.files.push_back(VersionFileEntry("1.10000", "TM5_", "QXTM5", 1700000000));
        Patch second{"1.20000", "1.10000", "QX-TM5", {}};
        second.files.push_back(Write(u"\\Nand\\KOKUGO.DIC", {1, 2, 3}));
        second.files.push_back(VersionFileEntry("1.20000", "TM5_", "QXTM5", 1700000100));
        std::vector<Patch> patches{first, second};
        p->dic = *BuildDicPackage(patches, &error);
        // header, EIWA record + 1024 data bytes, OLD record, version record + 512.
        p->dicHeader = 5 * kRecordSize + 2 * kDataBlock;
        p->dicFile = kRecordSize;
        p->dicData = 2 * kRecordSize;
        return p;
    }();
    return *packages;
}

TEST(PackageReport, EveryBuiltPackagePasses) {
    struct Case {
        const std::vector<uint8_t>* bytes;
        PackageKind kind;
    } cases[] = {{&Built().mcu, PackageKind::Mcu},
                 {&Built().diag, PackageKind::Diag},
                 {&Built().os, PackageKind::Os},
                 {&Built().dic, PackageKind::Dic}};
    for (const Case& c : cases) {
        Inspection inspection = InspectPackage(*c.bytes, c.kind);
        EXPECT_TRUE(inspection.Sound()) << KindName(c.kind) << "\n" << Problems(inspection);
        // gtest evaluates the streamed text when the expectation fails, so front() is reached with
        // at least one warning in the list.
        EXPECT_TRUE(inspection.warnings.empty()) << KindName(c.kind) << ": " << inspection.warnings.front();
        EXPECT_EQ(KindFromContent(*c.bytes), c.kind);
    }
}

// One byte changed at each offset of the table: every check that covers it must say so. The low
// byte of a sum word that the sum itself covers is left out: a change there moves the stored and
// the computed sum alike, so no check of the device can see it.
TEST(PackageReport, EveryCoveredByteChangedIsReported) {
    const Packages& p = Built();
    // T's word is the last four bytes of the o.dat, so its rows count back from the end: size - 3
    // is the second byte of that word and size - 1 the fourth.
    size_t os = p.os.size();
    struct Case {
        const std::vector<uint8_t>* bytes;
        PackageKind kind;
        size_t offset;
        const char* what;
    } cases[] = {
        {&p.mcu, PackageKind::Mcu, 0, "firmware start"},
        {&p.mcu, PackageKind::Mcu, 0x37EF, "firmware before the version"},
        {&p.mcu, PackageKind::Mcu, 0x37F0, "version high"},
        {&p.mcu, PackageKind::Mcu, 0x37F1, "version low"},
        {&p.mcu, PackageKind::Mcu, 0x37FB, "stored sum high byte"},
        {&p.mcu, PackageKind::Mcu, 0x37FF, "last firmware byte"},
        {&p.mcu, PackageKind::Mcu, 0x3800, "area not sent to the MCU"},
        {&p.mcu, PackageKind::Mcu, 0x3FFF, "sum closing byte"},
        {&p.diag, PackageKind::Diag, 0, "image start"},
        {&p.diag, PackageKind::Diag, 0x1000, "signature"},
        {&p.diag, PackageKind::Diag, 0x100C, "model"},
        {&p.diag, PackageKind::Diag, 0x1011, "package version"},
        {&p.diag, PackageKind::Diag, 0x1016, "last version character"},
        {&p.diag, PackageKind::Diag, 0x1030, "image length"},
        {&p.diag, PackageKind::Diag, 0x1035, "sum high byte"},
        {&p.diag, PackageKind::Diag, 0x1036, "sum word high half"},
        {&p.diag, PackageKind::Diag, 0xFFFFF, "last byte of the stated length"},
        {&p.diag, PackageKind::Diag, 0x100000, "first byte after the stated length"},
        {&p.diag, PackageKind::Diag, 0xBFFFFF, "last byte"},
        {&p.os, PackageKind::Os, 0, "boot block start"},
        {&p.os, PackageKind::Os, 0x7CFF5, "boot block version"},
        {&p.os, PackageKind::Os, 0x7CFFA, "last boot version character"},
        {&p.os, PackageKind::Os, 0x7CFFD, "boot sum high byte"},
        {&p.os, PackageKind::Os, 0x7CFFF, "boot sum word high half"},
        {&p.os, PackageKind::Os, 0x7D000, "image start"},
        {&p.os, PackageKind::Os, 0x7E000, "signature"},
        {&p.os, PackageKind::Os, 0x7E00F, "model terminator"},
        {&p.os, PackageKind::Os, 0x7E011, "image version"},
        {&p.os, PackageKind::Os, 0x7E032, "image length"},
        {&p.os, PackageKind::Os, 0x7E035, "H high byte"},
        {&p.os, PackageKind::Os, 0x7E037, "H word high half"},
        {&p.os, PackageKind::Os, kOsTrailerOffset + 500, "trailer marker"},
        {&p.os, PackageKind::Os, kOsTrailerOffset + 510, "trailer length"},
        {&p.os, PackageKind::Os, kBootBlockSize + kOsStatedLength, "first byte after 30 MB"},
        {&p.os, PackageKind::Os, os - 3, "T high byte"},
        {&p.os, PackageKind::Os, os - 1, "T word high half"},
        {&p.dic, PackageKind::Dic, 0, "record size"},
        {&p.dic, PackageKind::Dic, 4, "record type"},
        {&p.dic, PackageKind::Dic, kHeaderModel + 2, "model"},
        {&p.dic, PackageKind::Dic, kHeaderVersion + 4, "version"},
        {&p.dic, PackageKind::Dic, kHeaderBase, "base version"},
        {&p.dic, PackageKind::Dic, 500, "unread header byte"},
        {&p.dic, PackageKind::Dic, kRecSum, "record sum low byte"},
        {&p.dic, PackageKind::Dic, kRecSumInv + 1, "inverse high byte"},
        {&p.dic, PackageKind::Dic, p.dicHeader + kHeaderVersion, "second patch version"},
        {&p.dic, PackageKind::Dic, p.dicHeader + kRecSum + 1, "second patch sum"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFilePath + 12, "path"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileSize, "file size"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileSum + 1, "file sum"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileModified, "time"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileFlags, "flags"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileDataSize, "data size"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileDataSum + 3, "data sum"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileAction, "action"},
        {&p.dic, PackageKind::Dic, p.dicFile + kFileDataPos, "data position"},
        {&p.dic, PackageKind::Dic, p.dicData, "first data byte"},
        {&p.dic, PackageKind::Dic, p.dicData + 699, "last data byte"},
        {&p.dic, PackageKind::Dic, p.dicHeader - kDataBlock + 12, "version record model"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = *c.bytes;
        // 0x5A flips bits 6, 4, 3 and 1, so the byte moves by at least 64 - 26 = 38 and at most
        // 90, up or down. A byte sum over it must differ and cannot come back to its old value by
        // wrapping at 16 or 32 bits.
        bytes[c.offset] ^= 0x5A;
        // The kind is passed in rather than told from the bytes, because some rows break the very
        // header that KindFromContent looks for.
        Inspection inspection = InspectPackage(bytes, c.kind);
        EXPECT_FALSE(inspection.Sound()) << KindName(c.kind) << " " << c.what << " at " << c.offset;
    }
}

TEST(PackageReport, WrongSizes) {
    struct Case {
        const std::vector<uint8_t>* bytes;
        PackageKind kind;
        long delta;
        const char* problem;
    } cases[] = {{&Built().mcu, PackageKind::Mcu, -1, "the device reads 16384"},
                 {&Built().diag, PackageKind::Diag, -1, "not exactly 12582912"},
                 {&Built().diag, PackageKind::Diag, 1, "not exactly 12582912"},
                 {&Built().os, PackageKind::Os, -512, "not exactly 33017856"},
                 {&Built().os, PackageKind::Os, 512, "not exactly 33017856"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = *c.bytes;
        // Done in signed arithmetic: 16384 with a delta of -1 becomes 16383. Bytes gained by
        // growing are zero and add nothing to a byte sum, so a longer package is wrong by its
        // size.
        bytes.resize(static_cast<size_t>(static_cast<long>(bytes.size()) + c.delta));
        Inspection inspection = InspectPackage(bytes, c.kind);
        EXPECT_TRUE(Reports(inspection, c.problem)) << KindName(c.kind) << c.delta << "\n"
                                                    << Problems(inspection);
    }
    // Only the first 16384 bytes of m.dat count.
    std::vector<uint8_t> longer = Built().mcu;
    // The 3616 extra bytes are 0x33 and not zero: if they were summed they would add 3616 * 51 =
    // 184416 and upset the sum, so a sound result shows that they are left out.
    longer.resize(20000, 0x33);
    Inspection inspection = InspectPackage(longer, PackageKind::Mcu);
    EXPECT_TRUE(inspection.Sound()) << Problems(inspection);
    EXPECT_TRUE(Warns(inspection, "ignored"));
}

// The package check sums the whole o.dat against A + B + C only; the boot block and read-back
// checks see each value alone.
TEST(PackageReport, OsValuesThatAddUpOnlyTogether) {
    std::vector<uint8_t> bytes = Built().os;
    // A's high byte one up and T's one down (or the other way where a byte would wrap): A + C and
    // the file's byte sum stay, the boot block and the image alone are off.
    uint8_t& a = bytes[kBootSumOffset + 1];
    // Both references name the second byte of a little-endian word, so one step is 256 in the
    // value: A going from 0x1234 to 0x1334 is offset by T going from 0x8000 to 0x7F00. They point
    // into the vector, which must not be resized while they are in use.
    uint8_t& t = bytes[bytes.size() - 3];
    int step = a < 0xFF && t > 0 ? 1 : -1;
    a = static_cast<uint8_t>(a + step);
    t = static_cast<uint8_t>(t - step);
    Inspection inspection = InspectPackage(bytes, PackageKind::Os);
    EXPECT_TRUE(Reports(inspection, "boot block sum does not hold"));
    EXPECT_TRUE(Reports(inspection, "read-back sum does not hold"));
    EXPECT_FALSE(Reports(inspection, "package sum")) << Problems(inspection);
}

TEST(PackageReport, OsVersionsOfBootBlockAndImageMustAgree) {
    std::vector<uint8_t> bytes = Built().os;
    bytes[kBootVersionOffset + 2] = '7';
    // The seal follows the edit, so that the two differing versions are under test and not a sum
    // made before the change.
    SealOsPackage(bytes);
    Inspection inspection = InspectPackage(bytes, PackageKind::Os);
    EXPECT_TRUE(Reports(inspection, "update again at every start")) << Problems(inspection);
}

TEST(PackageReport, ModelAndSignatureAsTheDeviceTestsThem) {
    // In these rows a blank or nothing after the sixth character matches, while an X there or
    // behind the blank does not.
    struct Case {
        const char* model;
        bool matches;
    } cases[] = {{"QX-TM5 ", true},  {"QX-TX5 ", true}, {"QX-RW8 ", true}, {"QX-TM5 X", false},
                 {"QX-TM6 ", false}, {"QX-TM5", true},  {"QX-TM5X", false}};
    for (const Case& c : cases) {
        std::string error;
        DiagInput input{"1.05", std::nullopt, 1, c.model};
        auto package = BuildDiagPackage(input, &error);
        ASSERT_TRUE(package) << error;
        Inspection inspection = InspectPackage(*package, PackageKind::Diag);
        // Compared as two truth values, so a row fails both when a foreign model goes unreported
        // and when a matching one is reported.
        EXPECT_EQ(Reports(inspection, "names the model"), !c.matches) << c.model;
    }
    std::vector<uint8_t> bytes = Built().diag;
    // 0x1004 is the fifth byte of the signature that starts at 0x1000; the four before it stay
    // right, so a comparison of fewer than five bytes would miss the change.
    bytes[0x1004] = 'X';
    SealDiagPackage(bytes);
    EXPECT_TRUE(Reports(InspectPackage(bytes, PackageKind::Diag), "signature \"TALVO\""));
}

TEST(PackageReport, DicPackagesTheDeviceRefusesOrGetsWrong) {
    std::vector<uint8_t> data = {1, 2, 3};
    auto version = [](const char* v) { return VersionFileEntry(v, "TM5_", "QXTM5", 0); };
    std::vector<uint8_t> shortRecord = version("1.100").data;
    shortRecord.pop_back();
    struct Case {
        const char* name;
        std::vector<Patch> patches; // appended without the builder's checks
        const char* problem;        // empty: sound
        const char* warning;        // empty: none
    } cases[] = {
        {"outside nand",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Windows\\X", data), version("1.100")}}},
         "is not below \\Nand\\",
         ""},
        {"dot dot",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Nand\\..\\X", data), version("1.100")}}},
         "component",
         ""},
        {"foreign model", {{"1.100", "1.000", "QX-TM6", {version("1.100")}}}, "not the series", ""},
        {"model with blank", {{"1.100", "1.000", "QX-TM5 ", {version("1.100")}}}, "not the series", ""},
        {"version record of another version",
         {{"1.100", "1.000", "QX-TM5", {version("1.200")}}},
         "",
         "names the version 1.20000"},
        {"version record of an older version",
         {{"1.200", "1.100", "QX-TM5", {version("1.100")}}},
         "update again at every start",
         ""},
        {"no version record",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Nand\\X", data)}}},
         "",
         "writes no \\Nand\\version.txt"},
        {"version record deleted",
         {{"1.100", "1.000", "QX-TM5", {{u"\\Nand\\version.txt", kActionDelete, {}, 0}}}},
         "lose its version record",
         "writes no"},
        {"short version record",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Nand\\version.txt", data)}}},
         "the device reads 64",
         ""},
        {"version record one byte short",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Nand\\version.txt", shortRecord)}}},
         "the device reads 64",
         ""},
        {"not oldest first",
         {{"1.200", "1.100", "QX-TM5", {version("1.200")}}, {"1.100", "1.000", "QX-TM5", {version("1.100")}}},
         "",
         "oldest first"},
        {"merged wrongly",
         {{"1.100", "1.000", "QX-TM5", {Write(u"\\Nand\\X", {1, 2}), version("1.100")}},
          {"1.200",
           "1.100",
           "QX-TM5",
           {{u"\\Nand\\X", kActionDelete, {}, 0}, Write(u"\\Nand\\X", {1}), version("1.200")}}},
         "would find \\Nand\\X deleted",
         ""},
        {"chain",
         {{"1.100", "1.000", "QX-TM5", {version("1.100")}}, {"1.200", "1.100", "QX-TM5", {version("1.200")}}},
         "",
         ""},
        {"version record of another model",
         {{"1.100", "1.000", "QX-TM5", {VersionFileEntry("1.100", "TM5_", "QXTM5", 0, "QX-TM6 ")}}},
         "does not take for its own",
         ""},
        // The device finds its files without regard to case.
        {"version record of another model, named in capitals",
         {{"1.100",
           "1.000",
           "QX-TM5",
           {Write(u"\\NAND\\VERSION.TXT", VersionFileEntry("1.100", "TM5_", "QXTM5", 0, "QX-TM6 ").data)}}},
         "does not take for its own",
         ""},
        {"version record deleted, named in capitals",
         {{"1.100", "1.000", "QX-TM5", {{u"\\NAND\\VERSION.TXT", kActionDelete, {}, 0}}}},
         "lose its version record",
         "writes no"},
        {"version not of the form",
         {{"1.1", "1.000", "QX-TM5", {version("1.100")}}},
         "dictionary version '1.1'",
         ""},
        {"base not of the form",
         {{"1.100", "1.0a0", "QX-TM5", {version("1.100")}}},
         "dictionary version '1.0a0'",
         ""},
        {"nines", {{"1.999", "1.900", "QX-TM5", {version("1.999")}}}, "", ""},
        {"path of 259 characters",
         {{"1.100",
           "1.000",
           "QX-TM5",
           {Write(u"\\Nand\\" + std::u16string(253, u'a'), data), version("1.100")}}},
         "",
         ""},
        {"not newer than its base", {{"1.100", "1.100", "QX-TM5", {version("1.100")}}}, "", "never applies"},
        {"the same version twice",
         {{"1.100", "1.000", "QX-TM5", {version("1.100")}}, {"1.100", "1.000", "QX-TM5", {version("1.100")}}},
         "",
         "oldest first"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> package;
        for (const Patch& p : c.patches) {
            AppendPatch(package, p);
        }
        Inspection inspection = InspectPackage(package, PackageKind::Dic);
        std::string problem = c.problem;
        std::string warning = c.warning;
        EXPECT_EQ(inspection.Sound(), problem.empty()) << c.name << "\n" << Problems(inspection);
        if (!problem.empty()) {
            EXPECT_TRUE(Reports(inspection, problem)) << c.name << "\n" << Problems(inspection);
        }
        EXPECT_EQ(inspection.warnings.empty(), warning.empty())
            << c.name << ": " << (inspection.warnings.empty() ? "" : inspection.warnings.front());
        if (!warning.empty()) {
            EXPECT_TRUE(Warns(inspection, warning)) << c.name;
        }
    }
}

TEST(PackageReport, DicRecordsTheLoaderRejects) {
    const std::vector<uint8_t>& sound = Built().dic;
    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
        const char* problem;
    } cases[] = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "empty"},
        {"last data block cut", [](std::vector<uint8_t>& b) { b.pop_back(); }, "are cut off"},
        {"bytes left over", [](std::vector<uint8_t>& b) { b.resize(b.size() + 10); },
         "cut off after 10 bytes"},
        {"inverse wrong, sum right",
         [](std::vector<uint8_t>& b) {
             b[kRecSumInv] -= 1;
             b[600] += 1;
         },
         "inverse sum does not hold"},
        {"flags set",
         [](std::vector<uint8_t>& b) {
             b[kRecordSize + kFileFlags] = 1;
             SealRecord(std::span(b).subspan(kRecordSize, kRecordSize));
         },
         "dwFlags is not 0"},
        {"file record first", [](std::vector<uint8_t>& b) { b.erase(b.begin(), b.begin() + kRecordSize); },
         "starts with a file record"},
        // The data are whole and sum right, but the file the updater verifies after writing is
        // another one.
        {"file sum not the data's",
         [](std::vector<uint8_t>& b) {
             b[kRecordSize + kFileSum] ^= 1;
             SealRecord(std::span(b).subspan(kRecordSize, kRecordSize));
         },
         "are not the file"},
        {"file size not the data's",
         [](std::vector<uint8_t>& b) {
             b[kRecordSize + kFileSize] += 1;
             SealRecord(std::span(b).subspan(kRecordSize, kRecordSize));
         },
         "are not the file"},
        {"action 3",
         [](std::vector<uint8_t>& b) {
             platform::WriteLe32(std::span(b).subspan(kRecordSize, kRecordSize), kFileAction, 3);
             SealRecord(std::span(b).subspan(kRecordSize, kRecordSize));
         },
         "is neither 1 (write) nor 2 (delete)"},
        {"path without its end",
         [](std::vector<uint8_t>& b) {
             std::span<uint8_t> record = std::span(b).subspan(kRecordSize, kRecordSize);
             for (size_t i = 0; i < kFilePathBytes; i += 2) {
                 platform::WriteLe16(record, kFilePath + i, u'a');
             }
             SealRecord(record);
         },
         "has no end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = sound;
        c.change(bytes);
        Inspection inspection = InspectPackage(bytes, PackageKind::Dic);
        EXPECT_TRUE(Reports(inspection, c.problem)) << c.name << "\n" << Problems(inspection);
    }
}

// A field the device reads, changed and every sum sealed again, so that only the field's own check
// can tell: the lengths as the read-back checks take them, the trailer as the region lookup does,
// the header as the version readers test it.
TEST(PackageReport, FieldsChangedAndSealedAgain) {
    using Bytes = std::vector<uint8_t>;
    auto put = [](size_t at, std::string_view text) {
        return [at, text](Bytes& b) { std::copy(text.begin(), text.end(), b.begin() + at); };
    };
    auto diagLength = [](uint32_t length) {
        return [length](Bytes& b) {
            // Zero after the stated length, as the builder leaves an image.
            std::fill(b.begin() + std::min<size_t>(length, b.size()), b.end(), 0);
            platform::WriteLe32(b, kDiagImageLengthOffset, length);
        };
    };
    struct Case {
        const char* name;
        PackageKind kind;
        std::function<void(Bytes&)> change;
        const char* problem; // empty: sound
    } cases[] = {
        {"DIAG of the least length", PackageKind::Diag, diagLength(0x40000), ""},
        {"DIAG a byte shorter", PackageKind::Diag, diagLength(0x3FFFF), "states the length 262143"},
        {"DIAG of 12 MB", PackageKind::Diag, diagLength(0xC00000), ""},
        {"DIAG a byte longer than 12 MB", PackageKind::Diag, diagLength(0xC00001),
         "states the length 12582913"},
        // The read-back check reads whole sectors: the stated length's last one, no more.
        {"DIAG ending inside a sector", PackageKind::Diag,
         [](Bytes& b) { platform::WriteLe32(b, kDiagImageLengthOffset, 0x100000 - 100); }, ""},
        {"byte after the stated length's last sector", PackageKind::Diag,
         [](Bytes& b) {
             platform::WriteLe32(b, kDiagImageLengthOffset, 0x100000 - 100);
             b[0x100000] = 1;
         },
         "read-back sum does not hold"},
        {"byte right after a stated length of whole sectors", PackageKind::Diag,
         [](Bytes& b) { b[0x100000] = 1; }, "read-back sum does not hold"},
        {"version of nines", PackageKind::Diag, put(kDiagVersionOffset, "199999"), ""},
        {"version not all digits", PackageKind::Diag, put(kDiagVersionOffset, "10500x"), "is not all digits"},
        {"model ending in NUL", PackageKind::Diag, put(0x1008, std::string_view("QX-TM5 \0", 8)), ""},
        {"RW8 model of another seventh character", PackageKind::Diag, put(0x1008, "QX-RW8X "),
         "names the model"},
        {"model of another first character", PackageKind::Diag, put(0x1008, "XX-TM5  "), "names the model"},
        {"OS stating a sector less", PackageKind::Os,
         [](Bytes& b) { platform::WriteLe32(b, kOsImageLengthOffset, kOsStatedLength - 512); },
         "states the length"},
        {"trailer length 0", PackageKind::Os,
         [](Bytes& b) { platform::WriteLe32(b, kOsTrailerOffset + 508, 0); },
         "trailer in image sector 61439"},
        {"trailer length of a whole copy", PackageKind::Os,
         [](Bytes& b) { platform::WriteLe32(b, kOsTrailerOffset + 508, 0x2000000); }, ""},
        {"trailer length over a whole copy", PackageKind::Os,
         [](Bytes& b) { platform::WriteLe32(b, kOsTrailerOffset + 508, 0x2000001); },
         "trailer in image sector 61439"},
        {"trailer marker off by one", PackageKind::Os, put(kOsTrailerOffset + 500, "06732755"),
         "trailer in image sector 61439"},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.kind == PackageKind::Diag ? Built().diag : Built().os;
        c.change(bytes);
        if (c.kind == PackageKind::Diag) {
            SealDiagPackage(bytes);
        } else {
            SealOsPackage(bytes);
        }
        Inspection inspection = InspectPackage(bytes, c.kind);
        std::string problem = c.problem;
        EXPECT_EQ(inspection.Sound(), problem.empty()) << c.name << "\n" << Problems(inspection);
        if (!problem.empty()) {
            EXPECT_TRUE(Reports(inspection, problem)) << c.name << "\n" << Problems(inspection);
        }
    }
}

// A package cut inside its image header: the size is the problem, and nothing past the end is
// read.
TEST(PackageReport, PackagesCutInsideTheirHeader) {
    struct Case {
        const std::vector<uint8_t>* bytes;
        PackageKind kind;
        size_t size;
    } cases[] = {{&Built().diag, PackageKind::Diag, kHeaderOffset},
                 {&Built().diag, PackageKind::Diag, kHeaderOffset + 0x12},
                 {&Built().diag, PackageKind::Diag, kHeaderOffset + 511},
                 {&Built().os, PackageKind::Os, kOsHeaderOffset},
                 {&Built().os, PackageKind::Os, kOsHeaderOffset + 0x12},
                 {&Built().os, PackageKind::Os, kOsHeaderOffset + 511}};
    for (const Case& c : cases) {
        // A copy of exactly that size, so that a read past its end is one past the allocation.
        std::vector<uint8_t> bytes(c.bytes->begin(), c.bytes->begin() + static_cast<long>(c.size));
        Inspection inspection = InspectPackage(bytes, c.kind);
        EXPECT_TRUE(Reports(inspection, "not exactly")) << KindName(c.kind) << " " << c.size << "\n"
                                                        << Problems(inspection);
    }
}

TEST(PackageReport, KindsFromNamesAndContents) {
    struct Case {
        const char* name;
        std::optional<PackageKind> kind;
    } cases[] = {{"TM5_m.dat", PackageKind::Mcu}, {"M.DAT", PackageKind::Mcu}, {"b.dat", PackageKind::Diag},
                 {"xO.Dat", PackageKind::Os},     {"d.dat", PackageKind::Dic}, {"d.dat.bak", std::nullopt},
                 {"image.bin", std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(KindFromName(c.name), c.kind) << c.name;
    }
    EXPECT_EQ(KindFromContent(std::vector<uint8_t>(100)), std::nullopt);
    // A d.dat is told by its first record, a file record as well as a header.
    std::vector<uint8_t> fileFirst(Built().dic.begin() + kRecordSize, Built().dic.end());
    EXPECT_EQ(KindFromContent(fileFirst), PackageKind::Dic);
    EXPECT_EQ(KindFromText("dic"), PackageKind::Dic);
    EXPECT_EQ(KindFromText("d.dat"), std::nullopt);
}

} // namespace
} // namespace qxpkg
