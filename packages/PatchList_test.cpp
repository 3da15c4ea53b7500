/*
 * Checks how a patch package is read, from its bytes on the card to the list of files to install.
 * Tests build a package in memory, may damage some bytes, store it on the emulated card and load
 * it through CPatchList. The load yields a chain of 1024-byte records with the positions of their
 * data; SelectPatches turns that chain into the install list, which MoveVersionFileLast and
 * RemoveDuplicates then rework in place. Reopen starts a separate phase that reads data through a
 * 256 KB buffer or straight from the file. Version comparison and the path rule are checked
 * without a package.
 */
#include "packages/PatchList.h"

#include "platform/Files.h"
#include "testing/PackageRuleCases.h"
#include "testing/PatchPackages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace pkgtest;

namespace {

// Two names of one file: this one goes to Put, Get and Host on the host side, kPkgPath to
// CPatchList on the device side. They have to change together.
constexpr char kPkg[] = "card/d.dat";
constexpr char16_t kPkgPath[] = u"\\Storage Card\\d.dat";

class PatchListTest : public DeviceFolderTest {
protected:
    // The package file closes before the boot ends.
    void TearDown() override {
        list.Close();
        DeviceFolderTest::TearDown();
    }
    // Stores the package and loads it into the shared list. A failed load is reported with its
    // error code but does not stop the test, because the ASSERT macros cannot be used in a
    // function that returns a value.
    CPatchList& LoadPackage(const std::vector<Patch>& patches) {
        Put(kPkg, BuildPatchList(patches));
        EXPECT_TRUE(list.Load(kPkgPath)) << list.nLoadError;
        return list;
    }
    // Gives the install list as text in list order. Deletes carry a suffix, so one comparison of
    // strings covers path, spelling, action and order.
    std::vector<std::u16string> Paths() const {
        std::vector<std::u16string> out;
        for (const CPatchEntry& e : list.InstallList()) {
            out.push_back(e.Record().wszPath +
                          (e.Record().dwAction == PATCH_ACTION_DELETE ? u" (delete)" : u""));
        }
        return out;
    }

    // Belongs to one test. Tests that loop over several packages mostly use a local list per case
    // instead, so nothing loaded or selected for one case reaches the next.
    CPatchList list;
};

// Takes a size instead of contents and lets Filled make the bytes from the seed. The qualified
// call inside picks the helper of pkgtest that takes the bytes themselves.
PatchFile Write(std::u16string path, size_t size, uint32_t seed = 1) {
    return pkgtest::Write(std::move(path), Filled(size, seed));
}

// ---- Loading

struct LoadCase {
    const char* name;
    // Edits the finished package bytes before they are stored, so offsets count from the start of
    // the package.
    std::function<void(Bytes&)> damage;
    BOOL loads;
    // Expected nLoadError after the load; 0 goes with a load that succeeds.
    int32_t error;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchListLoad : public PatchListTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PatchListLoad, ChecksEveryRecord) {
    // A header and a file record with 600 bytes of data (two blocks), then a second header.
    Bytes pkg = BuildPatchList(
        {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a.dic", 600)}), MakePatch("1.200", "1.100", {})});
    // Three records of 1024 bytes and 600 bytes of data rounded up to two blocks of 512: 3072 +
    // 1024 = 4096. The header is at 0, the file record at 1024, its data at 2048 and the second
    // header at 3072. The damage functions rely on these offsets, so the test stops if the layout
    // differs.
    ASSERT_EQ(pkg.size(), 3 * 1024 + 1024u);
    GetParam().damage(pkg);
    Put(kPkg, pkg);
    EXPECT_EQ(list.Load(kPkgPath), GetParam().loads);
    EXPECT_EQ(list.nLoadError, GetParam().error);
}

// Needed after a direct write into a record, since its stored sums no longer fit the bytes and the
// load would refuse it. The second argument is the byte offset of the record, not its index.
void Reseal(Bytes& pkg, size_t record) {
    qxpkg::SealRecord(std::span(pkg).subspan(record, PATCH_RECORD_SIZE));
}

// Flips the lowest bit of the file record's inverse high byte and undoes its change of the byte sum
// in an unread byte or a path character: the record's byte sum still equals wRecSum.
void BreakInverseKeepSum(Bytes& p) {
    // The inverse sum is stored little-endian, so its high byte is the second one.
    size_t high = 1024 + CPatchRecord::kRecSumInv + 1;
    // Taken before the flip, because it decides the direction of the repair: clearing a set bit
    // lowers the byte sum by 1, setting a clear bit raises it by 1.
    bool wasSet = (p[high] & 1) != 0;
    p[high] ^= 1;
    if (wasSet) {
        // The flip took 1 away, so 1 is added elsewhere in the same record.
        p[1024 + 900] += 1;
    } else {
        // The flip added 1, so a path character gives 1 back.
        p[1024 + CPatchRecord::kPath + 2] -= 1;
    }
    // The loop runs over the whole record, the sum fields included. In an intact record a sum byte
    // and its inverse byte total 0xFF, so these four bytes add 510 whatever the sum is.
    uint32_t sum = 0;
    for (size_t i = 0; i < PATCH_RECORD_SIZE; ++i) {
        sum += p[1024 + i];
    }
    // 1024 bytes can total up to 261120, more than 16 bits hold, hence the cut to uint16_t before
    // the comparison.
    EXPECT_EQ(static_cast<uint16_t>(sum), platform::ReadLe16(p, 1024 + CPatchRecord::kRecSum));
    // Together with the check above this shows that only the inverse is wrong, so the refusal
    // expected of this case cannot come from the plain sum.
    EXPECT_NE(platform::ReadLe16(p, 1024 + CPatchRecord::kRecSum) +
                  platform::ReadLe16(p, 1024 + CPatchRecord::kRecSumInv),
              0xFFFF);
}

// The offsets follow the layout asserted in the test. Byte 2048 + 700 lies behind the 600 data
// bytes but before the next record at 3072, so it is filler and may change; byte 1024 + 300 lies
// inside the file record and breaks its sum. The last argument turns the case name into the test
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchListLoad,
    ::testing::Values(LoadCase{"Intact", [](Bytes&) {}, TRUE, 0},
                      LoadCase{"FillerIsNotRead", [](Bytes& p) { p[2048 + 700] ^= 0xFF; }, TRUE, 0},
                      LoadCase{"RecordByteFlipped", [](Bytes& p) { p[1024 + 300] ^= 0x01; }, FALSE, 3},
                      LoadCase{"SumRightInverseWrong", BreakInverseKeepSum, FALSE, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Packages the reader cannot take: an unreadable file, data beyond a 32-bit position

TEST_F(PatchListTest, UnreadableLengthOrPositionFailsTheLoad) {
    struct Case {
        const char* name;
        platform::FileCall call;
        // Number of matching calls that fail. ~0u is large enough to hit each one of the load,
        // while 1 lets the calls after the first succeed.
        unsigned times;
    } cases[] = {
        {"LengthUnknown", platform::FileCall::Size, ~0u},
        // The first seek call of the load asks for the file record's data position; only it fails.
        {"DataPositionUnknown", platform::FileCall::Seek, 1},
    };
    Put(kPkg, BuildPatchList({MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 600)})}));
    for (const Case& c : cases) {
        CPatchList l;
        session->Fs().AddFault({c.call, Host(kPkg), 0, c.times});
        EXPECT_FALSE(l.Load(kPkgPath)) << c.name;
        EXPECT_EQ(l.nLoadError, PATCH_LOAD_SHORT) << c.name;
        // Faults stay in the session until cleared; the next case must meet only its own.
        session->Fs().ClearFaults();
    }
    // The same stored package loads once no fault is set, so the failures above came from the
    // faults and not from its bytes.
    CPatchList l;
    EXPECT_TRUE(l.Load(kPkgPath));
}

TEST_F(PatchListTest, DataPastFourGiBDoesNotLoad) {
    // A header and a file record put the first data at 2048. With a size of 4 GiB - 2048 they end
    // exactly at 4 GiB, which is accepted; one byte more is not. For two records, a size of 4 GiB
    // - 3072 puts the second record at 4 GiB - 1024 and its data position at 4 GiB, one more than
    // 32 bits hold. A size 512 bytes smaller brings that position down to 4 GiB - 512, which fits.
    constexpr uint64_t k4GiB = uint64_t{1} << 32;
    struct Case {
        const char* name;
        uint32_t firstDataSize;
        bool secondRecord; // a file record without data right after the first one's data
        BOOL loads;
    } cases[] = {
        {"FirstDataEndAt4GiB", static_cast<uint32_t>(k4GiB - 2048), false, TRUE},
        {"FirstDataEndPast4GiB", static_cast<uint32_t>(k4GiB - 2048 + 1), false, FALSE},
        // The second record ends at 4 GiB: its data position no longer fits.
        {"SecondDataAt4GiB", static_cast<uint32_t>(k4GiB - 2048 - 1024), true, FALSE},
        {"SecondDataBelow4GiB", static_cast<uint32_t>(k4GiB - 2048 - 1536), true, TRUE},
    };
    for (const Case& c : cases) {
        // Built without data, so the second record directly follows the first one at offset 2048
        // of the memory image. The huge size is only written into the field afterwards.
        std::vector<PatchFile> files = {Write(u"\\Nand\\a", 0)};
        if (c.secondRecord) {
            files.push_back(Write(u"\\Nand\\b", 0));
        }
        Bytes pkg = BuildPatchList({MakePatch("1.100", "1.000", files)});
        SetRecordField(pkg, 1024, CPatchRecord::kDataSize, c.firstDataSize);
        // Where the second record starts in the file: the data size rounded up to whole blocks,
        // behind the first 2048 bytes. It needs 64 bits: in the first case the result is exactly 4
        // GiB, which 32 bits would turn into 0.
        uint64_t second = 2048 + (uint64_t{c.firstDataSize} + 511) / 512 * 512;
        // The first record's data are a hole in the host file: nothing of them is stored.
        Put(kPkg, Bytes(pkg.begin(), pkg.begin() + 2048));
        // Growing the file makes the new range read as zeros, which is all the load needs to step
        // over it.
        std::filesystem::resize_file(Host(kPkg), second);
        if (c.secondRecord) {
            // Opening with both in and out keeps the existing contents; out alone would cut the
            // file to nothing. The stream closes at the end of this block, so the record is
            // written out before the load.
            std::ofstream out(Host(kPkg), std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(second));
            out.write(reinterpret_cast<const char*>(pkg.data() + 2048), 1024);
        }
        CPatchList l;
        EXPECT_EQ(l.Load(kPkgPath), c.loads) << c.name;
        if (c.loads) {
            // Stops the test on a wrong count, since the lines below index the chain. The count
            // includes the header.
            ASSERT_EQ(l.Records().size(), c.secondRecord ? 3u : 2u) << c.name;
            EXPECT_EQ(l.Records()[1]->dwDataPos, 2048u) << c.name;
            if (c.secondRecord) {
                EXPECT_EQ(l.Records()[2]->dwDataPos, second + 1024) << c.name;
            }
        } else {
            EXPECT_EQ(l.nLoadError, PATCH_LOAD_BAD_RECORD) << c.name;
        }
    }
}

// Only a file record has data after it: bytes where a file record keeps dwDataSize mean nothing in
// a header or a record of another type.
INSTANTIATE_TEST_SUITE_P(DataSizeOfOtherRecords, PatchListLoad,
                         ::testing::Values(LoadCase{"HeaderWithBytesAtTheDataSize",
                                                    [](Bytes& p) {
                                                        // Offset 3072 is the second header, the last record
                                                        // of the package. If its 600 counted as a data size,
                                                        // the load would look for data beyond the end and
                                                        // fail.
                                                        SetRecordField(p, 3072, CPatchRecord::kDataSize, 600);
                                                    },
                                                    TRUE, 0},
                                           LoadCase{"UnknownTypeWithBytesAtTheDataSize",
                                                    [](Bytes& p) {
                                                        // Turns the second header into a record of type 7.
                                                        // No Reseal follows although the load must succeed,
                                                        // so the SetRecordField call on the same record has
                                                        // to bring the sums up to date for both changes.
                                                        platform::WriteLe32(p, 3072 + 4, 7);
                                                        SetRecordField(p, 3072, CPatchRecord::kDataSize, 600);
                                                    },
                                                    TRUE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk of the records, as the package tool walks them (the same table runs against its walk).
class PatchListWalk : public PatchListTest, public ::testing::WithParamInterface<qxtest::RecordWalkCase> {};

TEST_P(PatchListWalk, LoadsTheUnitsOfThePackage) {
    const qxtest::RecordWalkCase& c = GetParam();
    Bytes pkg = qxtest::WalkPackage();
    // The change functions and the expected offsets of the table assume this starting size.
    ASSERT_EQ(pkg.size(), 4096u);
    c.change(pkg);
    Put(kPkg, pkg);
    EXPECT_EQ(list.Load(kPkgPath), c.whole ? TRUE : FALSE);
    EXPECT_EQ(list.nLoadError, c.loadError);
    // After a failed load the chain holds only the whole units before the failure: never a record
    // whose data the file cuts short.
    ASSERT_EQ(list.Records().size(), c.records.size());
    // Each expected entry is the byte offset of a unit in the changed package, so the loop checks
    // both which units were kept and their order.
    for (size_t i = 0; i < c.records.size(); ++i) {
        const CPatchRecord& r = *list.Records()[i];
        // The unit at that offset of the package, read by its field offsets.
        const size_t at = c.records[i];
        // The offsets here are plain numbers instead of the CPatchRecord constants, so a wrong
        // constant cannot hide by being used on both sides.
        EXPECT_EQ(r.dwRecType, platform::ReadLe32(pkg, at + 4)) << "record " << i;
        EXPECT_EQ(r.wRecSum, platform::ReadLe16(pkg, at + 1020)) << "record " << i;
        EXPECT_EQ(r.dwDataSize, platform::ReadLe32(pkg, at + 548)) << "record " << i;
        EXPECT_EQ(r.dwDataSum, platform::ReadLe32(pkg, at + 552)) << "record " << i;
        // The data position is compared only for file records, because no other type has data
        // behind it.
        if (r.dwRecType == PATCH_RECORD_FILE) {
            EXPECT_EQ(r.dwDataPos, at + PATCH_RECORD_SIZE) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchListWalk, ::testing::ValuesIn(qxtest::RecordWalkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A package that cannot be opened has its own error code, different from the one for an unreadable
// length, and leaves the list closed.
TEST_F(PatchListTest, MissingPackageDoesNotOpen) {
    EXPECT_FALSE(list.Load(kPkgPath));
    EXPECT_EQ(list.nLoadError, PATCH_LOAD_OPEN);
    EXPECT_FALSE(list.IsOpen());
}

TEST_F(PatchListTest, EmptyPackageLoadsWithNothingToDo) {
    // A file of zero bytes exists and opens, so the load succeeds with an empty chain. The later
    // calls must cope with that: no newer version, a selection that succeeds with nothing in it,
    // and no model match because there is no first record.
    Put(kPkg, {});
    ASSERT_TRUE(list.Load(kPkgPath));
    EXPECT_TRUE(list.IsOpen());
    EXPECT_TRUE(list.Records().empty());
    EXPECT_EQ(list.FindNewerVersion(u"1.00000"), -1);
    EXPECT_TRUE(list.SelectPatches(u"1.00000"));
    EXPECT_TRUE(list.InstallList().empty());
    EXPECT_EQ(list.dwInstallBytes, 0u);
    EXPECT_FALSE(list.MatchModel(u"QX-TM5"));
}

TEST_F(PatchListTest, DataTakesWholeBlocks) {
    struct Case {
        size_t dataSize;
        // Space the data take in the package. A size of 513 needs two blocks, so the second file
        // record starts at 2048 + 1024 = 3072 and its data at 4096.
        DWORD blockBytes;
    } cases[] = {{0, 0}, {1, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {1025, 1536}};
    for (const Case& c : cases) {
        CPatchList l;
        Put(kPkg, BuildPatchList({MakePatch("1.100", "1.000",
                                            {Write(u"\\Nand\\a", c.dataSize), Write(u"\\Nand\\b", 3)})}));
        ASSERT_TRUE(l.Load(kPkgPath)) << c.dataSize;
        ASSERT_EQ(l.Records().size(), 3u);
        EXPECT_EQ(l.Records()[1]->dwDataPos, 2048u) << c.dataSize;
        // The added 1024 is the second file record itself, which stands between the first file's
        // blocks and its own data.
        EXPECT_EQ(l.Records()[2]->dwDataPos, 2048u + c.blockBytes + 1024) << c.dataSize;
        // The path proves that the walk landed on the start of the record and not merely on a
        // plausible position.
        EXPECT_EQ(l.Records()[2]->wszPath, u"\\Nand\\b");
    }
}

TEST_F(PatchListTest, FieldsOfBothRecordKinds) {
    PatchFile f = Write(u"\\Nand\\辞書\\a.dic", 10);
    // The version has ten characters for a field of eight, so "1.234567" fills it and leaves no
    // room for a NUL. The base version "1.000" comes next in the record, which gives the joined
    // text expected below.
    Bytes pkg = BuildPatchList({MakePatch("1.23456789", "1.000", {f}, "QX-TM5")});
    SetRecordField(pkg, 1024, CPatchRecord::kFlags, 4);
    Put(kPkg, pkg);
    ASSERT_TRUE(list.Load(kPkgPath));
    const CPatchRecord& h = *list.Records()[0];
    EXPECT_EQ(h.szModel, u"QX-TM5");
    // An 8-character field without NUL runs on into the next field.
    EXPECT_EQ(h.szVersion, u"1.2345671.000");
    EXPECT_EQ(h.szBaseVersion, u"1.000");
    const CPatchRecord& r = *list.Records()[1];
    EXPECT_EQ(r.wszPath, u"\\Nand\\辞書\\a.dic");
    EXPECT_EQ(r.dwFileSize, 10u);
    EXPECT_EQ(r.dwFileSum, Sum32(f.data));
    EXPECT_EQ(r.dwDataSum, Sum32(f.data));
    EXPECT_EQ(r.tmModified, 1700000000);
    EXPECT_EQ(r.dwFlags, 4u);
    EXPECT_EQ(r.dwAction, PATCH_ACTION_WRITE);
    EXPECT_EQ(r.dwDataPos, 2048u);
}

// Every field comes from its own offset: values that no other field holds, a modification time past
// 32 bits among them.
TEST_F(PatchListTest, EachFileRecordFieldAtItsOffset) {
    Bytes pkg = BuildPatchList({MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 3)})});
    // The size and sum of the file may differ from those of the stored data. dwDataSize keeps its
    // 3, because the load uses it to find the end of the data.
    SetRecordField(pkg, 1024, CPatchRecord::kFileSize, 0x01020304);
    SetRecordField(pkg, 1024, CPatchRecord::kFileSum, 0x05060708);
    SetRecordField(pkg, 1024, CPatchRecord::kModified, 0x090A0B0C);
    // The upper half of the 64-bit time. With 0x090A0B0C in the lower half it gives 0x2090A0B0C,
    // which a 32-bit read would cut off.
    SetRecordField(pkg, 1024, CPatchRecord::kModified + 4, 0x00000002);
    // This sum does not fit the three data bytes, yet the load is expected to succeed: loading
    // checks the sums of the records, not those of their data.
    SetRecordField(pkg, 1024, CPatchRecord::kDataSum, 0x0D0E0F10);
    SetRecordField(pkg, 1024, CPatchRecord::kAction, PATCH_ACTION_DELETE);
    Put(kPkg, pkg);
    ASSERT_TRUE(list.Load(kPkgPath));
    const CPatchRecord& r = *list.Records()[1];
    EXPECT_EQ(r.dwFileSize, 0x01020304u);
    EXPECT_EQ(r.dwFileSum, 0x05060708u);
    EXPECT_EQ(r.tmModified, int64_t{0x2090A0B0C});
    EXPECT_EQ(r.dwDataSize, 3u);
    EXPECT_EQ(r.dwDataSum, 0x0D0E0F10u);
    EXPECT_EQ(r.dwAction, PATCH_ACTION_DELETE);
}

// ---- Version comparison

// The same table runs against the package tool's comparison.
TEST(PatchListCompare, CharactersAtPositionsZeroTwoThreeFour) {
    // The texts are UTF-8 in the shared table and are widened here, since CompareVersion takes
    // UTF-16.
    for (const qxtest::VersionOrderCase& c : qxtest::VersionOrderCases()) {
        EXPECT_EQ(
            CPatchList::CompareVersion(platform::Utf8ToWide(c.installed), platform::Utf8ToWide(c.other)),
            c.result)
            << c.installed << " vs " << c.other;
    }
}

TEST(PatchListCompare, NulAtPositionFourCountsAsZeroOnBothSides) {
    struct Case {
        std::u16string installed;
        std::u16string other;
        // 1 means that the other version is newer than the installed one, -1 that it is older, 0
        // that they count as equal. "1.20" ends before position 4, so its NUL stands for '0': it
        // equals "1.200" and is older than "1.201".
        int32_t result;
    } cases[] = {{u"1.20", u"1.200", 0}, {u"1.20", u"1.201", 1}, {u"1.201", u"1.20", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(CPatchList::CompareVersion(c.installed, c.other), c.result)
            << platform::WideToUtf8(c.installed) << " vs " << platform::WideToUtf8(c.other);
    }
}

TEST_F(PatchListTest, RecordOfUnknownTypeIsNoHeader) {
    // The last record would bring 1.900 if it were a header; of type 7 its version text counts nowhere.
    Bytes pkg = BuildPatchList({MakePatch("1.100", "1.000", {}), MakePatch("1.900", "1.000", {})});
    platform::WriteLe32(pkg, 1024 + 4, 7);
    // The type lies inside the summed bytes; without new sums the load would fail before the type
    // could matter.
    Reseal(pkg, 1024);
    Put(kPkg, pkg);
    ASSERT_TRUE(list.Load(kPkgPath));
    // Only the header with 1.100 counts. It is older than 1.200, hence -1; in the next line it
    // equals the installed version, hence 0.
    EXPECT_EQ(list.FindNewerVersion(u"1.20000"), -1);
    EXPECT_EQ(list.FindNewerVersion(u"1.10000"), 0);
}

TEST_F(PatchListTest, FindNewerVersionStopsAtTheFirstNewerPatch) {
    // The versions are deliberately out of order. For 1.200 the answer is 1, because 1.300 is met
    // before the equal last header. For 1.300 nothing is newer and the last header, 1.200, is not
    // equal, so the answer is -1 although an equal header stands in the middle.
    LoadPackage(
        {MakePatch("1.100", "1.000", {}), MakePatch("1.300", "1.200", {}), MakePatch("1.200", "1.100", {})});
    struct Case {
        const char16_t* installed;
        int32_t result;
    } cases[] = {
        {u"1.00000", 1}, {u"1.25000", 1}, {u"1.30000", -1}, {u"1.20000", 1}, {u"1.35000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.FindNewerVersion(c.installed), c.result) << platform::WideToUtf8(c.installed);
    }
    // A second list and a second file, because the first package is still open in the shared list.
    CPatchList last;
    Put("card/e.dat", BuildPatchList({MakePatch("1.100", "1.000", {}), MakePatch("1.200", "1.100", {})}));
    ASSERT_TRUE(last.Load(u"\\Storage Card\\e.dat"));
    EXPECT_EQ(last.FindNewerVersion(u"1.20000"), 0) << "equal to the last header";
}

// ---- Selection of the patches that apply

struct SelectCase {
    const char* name;
    std::vector<Patch> patches;
    std::u16string installed;
    std::vector<std::u16string> paths;
    // Sum of the data sizes of the selected writes. A write replaced by a later one no longer
    // counts, and a delete adds nothing.
    DWORD installBytes;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchListSelect : public PatchListTest, public ::testing::WithParamInterface<SelectCase> {};

// Loads and selects only, so the expected list still holds a write and a delete of the same path
// side by side; RemoveDuplicates is tested on its own.
TEST_P(PatchListSelect, BuildsTheInstallList) {
    LoadPackage(GetParam().patches);
    EXPECT_TRUE(list.SelectPatches(GetParam().installed));
    EXPECT_EQ(Paths(), GetParam().paths);
    EXPECT_EQ(list.dwInstallBytes, GetParam().installBytes);
}

// Each patch has the version of the one before as its base. The sizes 10, 20 and 30 give a
// different total for each selection, so the byte count also tells which patches were taken.
const std::vector<Patch> kChain = {
    MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10)}),
    MakePatch("1.200", "1.100", {Write(u"\\Nand\\b", 20)}),
    MakePatch("1.300", "1.200", {Write(u"\\Nand\\c", 30)}),
};

// With 1.150 installed, the patch to 1.200 applies because its base 1.100 is not newer; the one to
// 1.300 then follows from 1.200, giving 20 + 30 = 50 bytes. Selection goes through the package
// once, in stored order: in the newest-first package the patch to 1.200 is passed over while the
// version is still 1.000 and is not tried again after 1.100, so only 10 bytes remain. In the case
// of one path written twice, the later write takes the earlier one's place, and 25 + 5 = 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchListSelect,
    ::testing::Values(
        SelectCase{"WholeChain", kChain, u"1.00000", {u"\\Nand\\a", u"\\Nand\\b", u"\\Nand\\c"}, 60},
        SelectCase{"InsideTheChain", kChain, u"1.20000", {u"\\Nand\\c"}, 30},
        SelectCase{"BetweenTwoPatches", kChain, u"1.15000", {u"\\Nand\\b", u"\\Nand\\c"}, 50},
        SelectCase{"NothingNewer", kChain, u"1.30000", {}, 0},
        SelectCase{"BaseNewerThanInstalled",
                   {MakePatch("1.200", "1.100", {Write(u"\\Nand\\a", 10)})},
                   u"1.05000",
                   {},
                   0},
        SelectCase{"ChainStoredNewestFirst",
                   {MakePatch("1.200", "1.100", {Write(u"\\Nand\\b", 20)}),
                    MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10)})},
                   u"1.00000",
                   {u"\\Nand\\a"},
                   10},
        SelectCase{"SamePathTwice",
                   {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10), Write(u"\\Nand\\b", 5)}),
                    MakePatch("1.200", "1.100", {Write(u"\\NAND\\A", 25)})},
                   u"1.00000",
                   {u"\\NAND\\A", u"\\Nand\\b"},
                   30},
        SelectCase{"WriteThenDelete",
                   {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10)}),
                    MakePatch("1.200", "1.100", {Delete(u"\\Nand\\a")})},
                   u"1.00000",
                   {u"\\Nand\\a", u"\\Nand\\a (delete)"},
                   10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchListTest, RecordOfUnknownTypeEndsAPatch) {
    Bytes pkg =
        BuildPatchList({MakePatch("1.100", "1.000", {Delete(u"\\Nand\\a"), Write(u"\\Nand\\b", 10)})});
    // The first file record (no data) becomes type 9: the second no longer follows the header.
    platform::WriteLe32(pkg, 1024 + 4, 9);
    // The type change must leave a record that loads, so that the selection and not the load is
    // what reacts to type 9.
    Reseal(pkg, 1024);
    Put(kPkg, pkg);
    ASSERT_TRUE(list.Load(kPkgPath));
    // The unknown record stays in the chain along with the header and the write behind it. Only
    // the selection stops there, and the write belongs to no patch.
    ASSERT_EQ(list.Records().size(), 3u);
    list.SelectPatches(u"1.00000");
    EXPECT_TRUE(list.InstallList().empty());
}

TEST_F(PatchListTest, RemoveDuplicatesKeepsTheLastEntryOfEachPath) {
    LoadPackage({MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10), Write(u"\\Nand\\b", 5)}),
                 MakePatch("1.200", "1.100", {Delete(u"\\Nand\\A"), Write(u"\\Nand\\c", 1)})});
    // Selection keeps the write and the later delete of the first path, since their actions
    // differ. RemoveDuplicates then looks at the path alone, ignoring case, drops the earlier
    // entry and leaves the order of the others as it was.
    list.SelectPatches(u"1.00000");
    ASSERT_EQ(Paths(),
              (std::vector<std::u16string>{u"\\Nand\\a", u"\\Nand\\b", u"\\Nand\\A (delete)", u"\\Nand\\c"}));
    EXPECT_TRUE(list.RemoveDuplicates());
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"\\Nand\\b", u"\\Nand\\A (delete)", u"\\Nand\\c"}));
}

TEST_F(PatchListTest, VersionFileGoesLast) {
    struct Case {
        std::vector<PatchFile> files;
        std::vector<std::u16string> order;
    } cases[] = {
        {{Write(u"\\NAND\\VERSION.TXT", 64), Write(u"\\Nand\\a", 1), Write(u"\\Nand\\b", 1)},
         {u"\\Nand\\a", u"\\Nand\\b", u"\\NAND\\VERSION.TXT"}},
        {{Write(u"\\Nand\\a", 1), Write(u"\\Nand\\version.txt", 64)}, {u"\\Nand\\a", u"\\Nand\\version.txt"}},
        {{Write(u"\\Nand\\a", 1), Write(u"\\Nand\\b", 1)}, {u"\\Nand\\a", u"\\Nand\\b"}},
    };
    for (const Case& c : cases) {
        CPatchList l;
        Put(kPkg, BuildPatchList({MakePatch("1.100", "1.000", c.files)}));
        ASSERT_TRUE(l.Load(kPkgPath));
        l.SelectPatches(u"1.00000");
        // The name is matched without regard to case, and the other entries keep their order. The
        // call also returns TRUE when the list has no version file, as in the last case.
        EXPECT_TRUE(l.MoveVersionFileLast());
        std::vector<std::u16string> order;
        for (const CPatchEntry& e : l.InstallList()) {
            order.push_back(e.Record().wszPath);
        }
        EXPECT_EQ(order, c.order);
    }
}

// The searches of the install list over paths that differ in case, repeated writes and deletes,
// and the reorderings in the updater's order: each step's list, entry by entry.
struct ReorderCase {
    const char* name;
    std::vector<Patch> patches;
    std::vector<std::u16string> selected; // after SelectPatches
    // Compared right after the selection. Three writes of one path with 10, 20 and 30 bytes count
    // only the last, so with the 1 byte of the other file the total is 31.
    DWORD installBytes;
    std::vector<std::u16string> versionLast;  // then after MoveVersionFileLast
    std::vector<std::u16string> deduplicated; // then after RemoveDuplicates
};

void PrintTo(const ReorderCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchListReorder : public PatchListTest, public ::testing::WithParamInterface<ReorderCase> {};

TEST_P(PatchListReorder, KeepsTheListsOrderAndEntries) {
    LoadPackage(GetParam().patches);
    list.SelectPatches(u"1.00000");
    EXPECT_EQ(Paths(), GetParam().selected);
    EXPECT_EQ(list.dwInstallBytes, GetParam().installBytes);
    // Runs before RemoveDuplicates, and the order matters. With a write of the version file
    // followed by its delete, removing duplicates first would keep the delete; moving the write to
    // the end first makes it the last entry of its path, so the write survives.
    list.MoveVersionFileLast();
    EXPECT_EQ(Paths(), GetParam().versionLast);
    list.RemoveDuplicates();
    EXPECT_EQ(Paths(), GetParam().deduplicated);
}

// Selection replaces an entry only by a later one with the same path and the same action, and the
// new entry takes the old position with its own spelling. This holds within one patch as well as
// across patches, and for deletes: the second delete of b stands where the first one was. In the
// write, delete, write case the last write therefore lands before the delete, and the total is 7 +
// 1 = 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchListReorder,
    ::testing::Values(
        ReorderCase{"ThreeSpellingsOfOnePath",
                    {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10), Write(u"\\Nand\\b", 1)}),
                     MakePatch("1.200", "1.100", {Write(u"\\NAND\\A", 20)}),
                     MakePatch("1.300", "1.200", {Write(u"\\nand\\A", 30)})},
                    {u"\\nand\\A", u"\\Nand\\b"},
                    31,
                    {u"\\nand\\A", u"\\Nand\\b"},
                    {u"\\nand\\A", u"\\Nand\\b"}},
        ReorderCase{"SamePathTwiceInOnePatch",
                    {MakePatch("1.100", "1.000",
                               {Write(u"\\Nand\\a", 10), Write(u"\\Nand\\b", 1), Write(u"\\Nand\\A", 4)})},
                    {u"\\Nand\\A", u"\\Nand\\b"},
                    5,
                    {u"\\Nand\\A", u"\\Nand\\b"},
                    {u"\\Nand\\A", u"\\Nand\\b"}},
        // The later write takes the place of the first; the delete stays after it and is the last
        // entry of the path, so it is the one kept.
        ReorderCase{"WriteDeleteWrite",
                    {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 10)}),
                     MakePatch("1.200", "1.100", {Delete(u"\\Nand\\A"), Write(u"\\Nand\\c", 1)}),
                     MakePatch("1.300", "1.200", {Write(u"\\NAND\\a", 7)})},
                    {u"\\NAND\\a", u"\\Nand\\A (delete)", u"\\Nand\\c"},
                    8,
                    {u"\\NAND\\a", u"\\Nand\\A (delete)", u"\\Nand\\c"},
                    {u"\\Nand\\A (delete)", u"\\Nand\\c"}},
        // The version file's first entry goes last and so becomes the path's last entry: the
        // delete before it is the one that goes.
        ReorderCase{"VersionFileWrittenDeletedWritten",
                    {MakePatch("1.100", "1.000", {Write(u"\\NAND\\VERSION.TXT", 64), Write(u"\\Nand\\a", 1)}),
                     MakePatch("1.200", "1.100", {Delete(u"\\Nand\\version.txt"), Write(u"\\Nand\\b", 2)}),
                     MakePatch("1.300", "1.200", {Write(u"\\Nand\\Version.Txt", 64)})},
                    {u"\\Nand\\Version.Txt", u"\\Nand\\a", u"\\Nand\\version.txt (delete)", u"\\Nand\\b"},
                    67,
                    {u"\\Nand\\a", u"\\Nand\\version.txt (delete)", u"\\Nand\\b", u"\\Nand\\Version.Txt"},
                    {u"\\Nand\\a", u"\\Nand\\b", u"\\Nand\\Version.Txt"}},
        ReorderCase{"DeletesOnly",
                    {MakePatch("1.100", "1.000", {Delete(u"\\Nand\\a"), Delete(u"\\Nand\\b")}),
                     MakePatch("1.200", "1.100", {Delete(u"\\NAND\\B")})},
                    {u"\\Nand\\a (delete)", u"\\NAND\\B (delete)"},
                    0,
                    {u"\\Nand\\a (delete)", u"\\NAND\\B (delete)"},
                    {u"\\Nand\\a (delete)", u"\\NAND\\B (delete)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchListTest, FindEntryMatchesPathWithoutCaseAndActionExactly) {
    LoadPackage({MakePatch("1.100", "1.000",
                           {Write(u"\\Nand\\a", 10), Delete(u"\\Nand\\b"), Write(u"\\Nand\\b", 3)})});
    list.SelectPatches(u"1.00000");
    ASSERT_EQ(Paths(), (std::vector<std::u16string>{u"\\Nand\\a", u"\\Nand\\b (delete)", u"\\Nand\\b"}));
    const std::list<CPatchEntry>& entries = list.InstallList();
    // Addresses are compared, not contents, to tell the two entries of the same path apart. A
    // std::list keeps its remaining elements in place when others are erased, so the third address
    // is still usable after RemoveDuplicates; the second belongs to the entry that goes and is not
    // used again.
    const CPatchEntry* second = &*std::next(entries.begin());
    const CPatchEntry* third = &*std::next(entries.begin(), 2);
    EXPECT_EQ(list.FindEntry(u"\\NAND\\A", PATCH_ACTION_WRITE), &entries.front());
    EXPECT_EQ(list.FindEntry(u"\\nand\\B", PATCH_ACTION_DELETE), second);
    EXPECT_EQ(list.FindEntry(u"\\Nand\\b", PATCH_ACTION_WRITE), third);
    EXPECT_EQ(list.FindEntry(u"\\Nand\\a", PATCH_ACTION_DELETE), nullptr);
    EXPECT_EQ(list.FindEntry(u"\\Nand\\c", PATCH_ACTION_WRITE), nullptr);
    // A trailing backslash makes it a different path; nothing is trimmed before the comparison.
    EXPECT_EQ(list.FindEntry(u"\\Nand\\a\\", PATCH_ACTION_WRITE), nullptr);
    // After the duplicates go, the delete entry of b is gone with them.
    list.RemoveDuplicates();
    EXPECT_EQ(list.FindEntry(u"\\Nand\\b", PATCH_ACTION_DELETE), nullptr);
    EXPECT_EQ(list.FindEntry(u"\\Nand\\B", PATCH_ACTION_WRITE), third);
}

TEST_F(PatchListTest, MatchModelUsesTheFirstRecord) {
    // The file's path repeats the model name, so the package cut from this one has that text in
    // its first record and still must not match.
    Bytes withHeader = BuildPatchList({MakePatch("1.100", "1.000", {Write(u"QX-TM5", 1)})});
    // Leaving out the header gives a package that starts with a file record. It still loads,
    // because the order of record types is not checked there.
    Bytes fileFirst(withHeader.begin() + PATCH_RECORD_SIZE, withHeader.end());
    struct Case {
        const char* name;
        Bytes pkg;
        // Seven characters are compared. "QX-TM5 X" and "QX-TM5 Y" agree in the first seven and
        // differ only in the eighth, so they match. "QX-TM5 " has a blank in the seventh place
        // where the header's name has already ended, so it does not.
        const char16_t* model;
        BOOL match;
    } cases[] = {
        {"SeriesName", BuildPatchList({MakePatch("1.100", "1.000", {}, "QX-TM5")}), u"QX-TM5", TRUE},
        {"SevenCharactersCount", BuildPatchList({MakePatch("1.100", "1.000", {}, "QX-TM5 X")}), u"QX-TM5 Y",
         TRUE},
        {"OtherSeries", BuildPatchList({MakePatch("1.100", "1.000", {}, "QX-TM6")}), u"QX-TM5", FALSE},
        {"ModelWithBlank", BuildPatchList({MakePatch("1.100", "1.000", {}, "QX-TM5")}), u"QX-TM5 ", FALSE},
        {"FirstRecordIsAFile", fileFirst, u"QX-TM5", FALSE},
    };
    for (const Case& c : cases) {
        CPatchList l;
        Put(kPkg, c.pkg);
        ASSERT_TRUE(l.Load(kPkgPath)) << c.name;
        EXPECT_EQ(l.MatchModel(c.model), c.match) << c.name;
    }
}

// ---- Buffered reading

class PatchListRead : public PatchListTest {
protected:
    void SetUp() override {
        // Must come first: storing the package needs the device folder that the base class sets
        // up.
        PatchListTest::SetUp();
        // Data of 600000 bytes: the buffer holds 256 KB aligned to 256 KB file offsets.
        LoadPackage({MakePatch("1.100", "1.000", {Write(u"\\Nand\\big", 600000, 7)})});
        // Loading and data reading are separate phases. Reopen keeps the records and opens the
        // same package again, here with the buffer.
        ASSERT_TRUE(list.Reopen(CFile::modeRead | PATCH_BUFFERED));
        file = Get(kPkg);
    }
    // Ignores the result of the seek on purpose: after a failed one the read has to give nothing,
    // which shows as an empty result. The vector shrinks to the count that was really read.
    Bytes Read(DWORD offset, size_t n) {
        list.SeekData(offset);
        Bytes out(n);
        out.resize(list.ReadData(out));
        return out;
    }
    Bytes FromFile(size_t offset, size_t n) const {
        // Cuts the count at the end of the file. The inner minimum keeps the unsigned subtraction
        // from wrapping; the offset itself has to lie within the file, as the iterators use it
        // unchanged.
        n = std::min(n, file.size() - std::min(offset, file.size()));
        return Bytes(file.begin() + static_cast<ptrdiff_t>(offset),
                     file.begin() + static_cast<ptrdiff_t>(offset + n));
    }

    // Copy of the package as first stored. Tests that overwrite the package still compare against
    // it to recognize bytes served from the buffer.
    Bytes file;
};

TEST_F(PatchListRead, ReadsAcrossBufferBoundaries) {
    // The cases share one list, so each starts with the buffer the previous one left. The first
    // runs through three 256 KB blocks; 0x3FFF0 takes 16 bytes from either side of a border;
    // 0x40000 starts on one; the next goes back to the first block; 0x7FFFF takes one byte before
    // a border and two after it; the last asks for nothing.
    struct Case {
        DWORD offset;
        size_t n;
    } cases[] = {{2048, 600000}, {0x3FFF0, 0x20}, {0x40000, 10}, {2048, 0x20000}, {0x7FFFF, 3}, {5, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.offset, c.n), FromFile(c.offset, c.n)) << c.offset;
    }
}

TEST_F(PatchListRead, EndOfFileGivesFewerBytes) {
    size_t end = file.size();
    // Ten bytes remain before the end, so a request for 100 returns ten and does not count as a
    // failure.
    EXPECT_EQ(Read(static_cast<DWORD>(end - 10), 100), FromFile(end - 10, 10));
    EXPECT_TRUE(Read(static_cast<DWORD>(end), 100).empty());
    // The seek alone is not refused here; the reads after it find nothing, both in the buffer and
    // by copying.
    list.SeekData(static_cast<DWORD>(end + 100));
    EXPECT_TRUE(list.ReadDataInBuffer(100).empty());
    // Past the end inside the last, partly filled 256 KB block: no byte of the buffer that the file
    // never filled comes out.
    EXPECT_TRUE(Read(static_cast<DWORD>(end + 100), 100).empty());
    EXPECT_TRUE(Read(0x7FFFFFF0, 100).empty());
}

TEST_F(PatchListRead, SeekInsideTheFilledBufferReadsNoFile) {
    ASSERT_EQ(Read(0x1000, 16), FromFile(0x1000, 16));
    // Change the package behind the reader's back: what is still in the buffer comes from the
    // buffer; the next 256 KB block is read from the file.
    Bytes changed = file;
    // XOR with a nonzero value changes each byte, so old and new contents cannot agree by chance
    // and the comparisons tell where the bytes came from.
    for (size_t i = 0; i < changed.size(); ++i) {
        changed[i] ^= 0x5A;
    }
    Put(kPkg, changed);
    EXPECT_EQ(Read(0x2000, 16), FromFile(0x2000, 16));
    // The last eight bytes of the first block, 0x3FFF8 to 0x3FFFF, still the old ones.
    EXPECT_EQ(Read(0x3FFF8, 8), FromFile(0x3FFF8, 8));
    EXPECT_EQ(Read(0x40000, 8), Bytes(changed.begin() + 0x40000, changed.begin() + 0x40008));
}

TEST_F(PatchListRead, SeekToTheEdgesOfTheFilledBuffer) {
    ASSERT_EQ(Read(0x1000, 16), FromFile(0x1000, 16));
    Bytes changed = file;
    for (uint8_t& b : changed) {
        b ^= 0xA5;
    }
    Put(kPkg, changed);
    // The buffer's first byte is in the buffer; the first byte after a full buffer is not.
    EXPECT_EQ(Read(0, 8), FromFile(0, 8));
    EXPECT_EQ(Read(0x40000, 8), Bytes(changed.begin() + 0x40000, changed.begin() + 0x40008));
}

TEST_F(PatchListRead, FailedSeekServesNothing) {
    // The buffer holds the first 256 KB block; the file stands at its end.
    ASSERT_EQ(Read(0x1000, 16), FromFile(0x1000, 16));
    session->Fs().AddFault({platform::FileCall::Seek, Host(kPkg), 0, 1});
    // 0x80005 lies in the third block while the first is buffered, so the seek needs the file and
    // meets the fault.
    EXPECT_FALSE(list.SeekData(0x80005));
    Bytes out(16);
    EXPECT_EQ(list.ReadData(out), 0u) << "the bytes where the file stands are not those at 0x80005";
    EXPECT_TRUE(list.ReadDataInBuffer(16).empty());
    // The fault was set for one call and is used up, so the same seek now succeeds. The buffer
    // still has its 16 bytes, as the empty read above did not shrink it.
    EXPECT_TRUE(list.SeekData(0x80005));
    out.resize(list.ReadData(out));
    EXPECT_EQ(out, FromFile(0x80005, 16));
    // Inside the filled buffer a seek needs no file call: it succeeds while every seek would fail.
    session->Fs().AddFault({platform::FileCall::Seek, Host(kPkg)});
    EXPECT_TRUE(list.SeekData(0x80100));
    out.resize(16);
    out.resize(list.ReadData(out));
    EXPECT_EQ(out, FromFile(0x80100, 16));
    // The first block was replaced when the third was read, so going back needs the file and
    // fails.
    EXPECT_FALSE(list.SeekData(0x1000));
    // This offset was readable from the buffer a moment ago. After a failed seek the buffer is not
    // used any more, so it too needs a seek, which fails.
    EXPECT_TRUE(Read(0x80200, 16).empty()) << "no seek reaches the file: nothing comes";
    session->Fs().ClearFaults();
}

// The sizes of the package's file reads, in order.
class ReadLog : public platform::FileOpObserver {
public:
    platform::FileOpVerdict Begin(platform::FileOp op, const std::filesystem::path&,
                                  const std::filesystem::path*, uint64_t bytes) override {
        if (op == platform::FileOp::Read) {
            reads.push_back(bytes);
        }
        // A default verdict lets the operation go ahead: the observer only records.
        return {};
    }
    void End(std::span<uint8_t>) override {}
    // Not expected in these tests, which only read; ending the process makes an unexpected call
    // impossible to miss.
    [[noreturn]] void Torn() override { std::abort(); }

    std::vector<uint64_t> reads;
};

// The bytes ReadData copies, served where the buffer holds them: no piece runs past the buffer's
// 256 KB block or the count asked for, and pieces taken as ReadData takes them read the file in
// the same requests, up to the read that finds the end of the file.
TEST_F(PatchListRead, InBufferPiecesAreReadDatasBytesThroughTheSameReads) {
    struct Case {
        DWORD offset;
        size_t n;
        // Bytes asked for per call. With 7 from 0x3FFF0 the third call starts at 0x3FFFE, 2 bytes
        // before the border: ReadData returns 7 bytes at once, while the pieces are 2 and 5 bytes
        // long.
        size_t request;
    } cases[] = {{2048, 600000, 0x20000}, {2048, 600000, 100000},
                 {0x3FFF0, 0x20, 0x20},   {0x3FFF0, 0x20, 7},
                 {0x40000, 10, 0x20000},  {static_cast<DWORD>(file.size() - 10), 100, 100}};
    for (const Case& c : cases) {
        auto copied = std::make_shared<ReadLog>();
        session->Fs().SetObserver(copied);
        // Reopening gives both passes the same start. Otherwise the second one could be served by
        // the buffer of the first, and the two logs would differ.
        ASSERT_TRUE(list.Reopen(CFile::modeRead | PATCH_BUFFERED));
        ASSERT_TRUE(list.SeekData(c.offset));
        Bytes viaCopy;
        while (viaCopy.size() < c.n) {
            Bytes out(std::min(c.request, c.n - viaCopy.size()));
            out.resize(list.ReadData(out));
            // An empty result is the end of the file. Without this exit the last case, which asks
            // for 100 bytes where only 10 are left, would loop forever.
            if (out.empty()) {
                break;
            }
            viaCopy.insert(viaCopy.end(), out.begin(), out.end());
        }

        auto inPlace = std::make_shared<ReadLog>();
        session->Fs().SetObserver(inPlace);
        ASSERT_TRUE(list.Reopen(CFile::modeRead | PATCH_BUFFERED));
        ASSERT_TRUE(list.SeekData(c.offset));
        Bytes pieces;
        while (pieces.size() < c.n) {
            // As one ReadData call: pieces until the count asked for or the end of the file.
            const size_t asked = std::min(c.request, c.n - pieces.size());
            size_t got = 0;
            // ReadDataInBuffer stops at the end of the block, where ReadData goes on into the next
            // one, so one request can take several pieces.
            while (got < asked) {
                std::span<const BYTE> piece = list.ReadDataInBuffer(asked - got);
                if (piece.empty()) {
                    break;
                }
                EXPECT_LE(piece.size(), asked - got);
                const size_t at = c.offset + pieces.size();
                // First and last byte must have the same block number. The - 1 lets a piece end
                // exactly at a border, and it is valid because empty pieces have left the loop
                // already.
                EXPECT_EQ(at / PATCH_BUFFER_SIZE, (at + piece.size() - 1) / PATCH_BUFFER_SIZE) << at;
                // The piece is a view into the buffer and must be copied before the next call,
                // which may fill the buffer anew.
                pieces.insert(pieces.end(), piece.begin(), piece.end());
                got += piece.size();
            }
            if (got == 0) {
                break;
            }
        }
        // Ends the recording before the comparison; both logs stay alive through the test's own
        // pointers.
        session->Fs().SetObserver(nullptr);
        EXPECT_EQ(pieces, FromFile(c.offset, c.n)) << c.offset;
        EXPECT_EQ(pieces, viaCopy) << c.offset;
        EXPECT_EQ(inPlace->reads, copied->reads) << c.offset;
        // Two empty logs would also be equal, so this makes sure that the observer saw reads at
        // all.
        EXPECT_FALSE(inPlace->reads.empty());
    }
}

TEST_F(PatchListRead, ReopenOfAVanishedPackageFails) {
    std::filesystem::remove(Host(kPkg));
    // Loading worked before, so a vanished package shows up only here. It reports the same code as
    // a package missing at Load, and reads give nothing afterwards.
    EXPECT_FALSE(list.Reopen(CFile::modeRead | PATCH_BUFFERED));
    EXPECT_EQ(list.nLoadError, PATCH_LOAD_OPEN);
    EXPECT_TRUE(Read(2048, 10).empty());
    EXPECT_EQ(list.Records().size(), 2u) << "the records stay";
}

TEST_F(PatchListTest, UnbufferedReadsGoStraightToTheFile) {
    LoadPackage({MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", 100, 3)})});
    ASSERT_TRUE(list.Reopen(CFile::modeRead));
    Bytes out(10);
    // No seek comes first: after Reopen reading starts at offset 0, so these are the first bytes
    // of the header and not the file's data.
    EXPECT_EQ(list.ReadData(out), 10u);
    Bytes file = Get(kPkg);
    EXPECT_EQ(out, Bytes(file.begin(), file.begin() + 10));
}

// ---- Target paths

TEST(PatchListPaths, ControlCharactersAreRefused) {
    // Tests both sides of the limit: 0x1F is the last character refused as a control character,
    // and 0x20, the blank, is allowed even at the end of a name.
    struct Case {
        std::u16string path;
        BOOL ok;
    } cases[] = {{u"\\Nand\\a\x1F", FALSE}, {u"\\Nand\\\x01", FALSE}, {u"\\Nand\\a\x20", TRUE}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsDictionaryPath(c.path), c.ok) << platform::WideToUtf8(c.path);
    }
}

// The same table runs against the package tool's path rule.
TEST(PatchListPaths, OnlyPlainPathsBelowNand) {
    for (const qxtest::InstallPathCase& c : qxtest::InstallPathCases()) {
        // BOOL is an integer type, so the table's bool is mapped to TRUE or FALSE and the result
        // must be exactly that value.
        EXPECT_EQ(IsDictionaryPath(c.path), c.allowed ? TRUE : FALSE) << platform::WideToUtf8(c.path);
    }
}

} // namespace
