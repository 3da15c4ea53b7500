/*
 * Tests the readers that turn raw bytes into short version texts: from the MCU over I2C, from
 * image headers in NAND, from the dictionary data's version files, and from fields inside package
 * files. The installed-version tests boot a simulated device, change its flash, NAND or faults,
 * call a reader and compare what it left in g_devCtx. The dictionary and package tests instead put
 * hand-made files into a device folder. Because g_devCtx is global, the device fixtures reset it
 * before booting and again after each test. Many tables come in pairs around a limit, such as a
 * file that just holds a field and one that is a byte short.
 */
#include "packages/VersionRecords.h"

#include "device/DeviceContext.h"
#include "device/McuLink.h"
#include "device/NandStore.h"
#include "packages/UpdatePackages.h"
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/PatchPackages.h"
#include "testing/ScratchDevice.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace pkgtest;

namespace {

// Copies by the view's length and not up to a NUL, so a field with an embedded NUL keeps its full
// eight bytes.
Bytes Field(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ---- Model designation

TEST(VersionRecordModel, MatchModelField) {
    // The fields are built with an explicit length because a plain literal would end at its first
    // NUL: "QX-TM5 \0" would become seven bytes and fail for its length instead of testing the NUL
    // at index 7.
    struct Case {
        std::string_view field;
        BOOL match;
    } cases[] = {
        {std::string_view("QX-TM5  ", 8), TRUE},
        {std::string_view("QX-TM5 \0", 8), TRUE},
        {std::string_view("QX-TX5  ", 8), TRUE}, // index 4 is never compared
        {std::string_view("QX-T?5 \0", 8), TRUE},
        {std::string_view("QX-RW8  ", 8), TRUE}, // the RW8 form
        {std::string_view("QX-RW8 \0", 8), TRUE},
        {std::string_view("QX-TM5 X", 8), FALSE}, // index 7 neither blank nor NUL
        {std::string_view("QX-RW8 X", 8), FALSE},
        {std::string_view("QX-TM6  ", 8), FALSE},
        {std::string_view("QX-TM5X ", 8), FALSE},
        {std::string_view("QX-RW8X ", 8), FALSE},
        {std::string_view("QX-RW9  ", 8), FALSE},
        {std::string_view("QX-RM8  ", 8), FALSE},
        {std::string_view("QX_TM5  ", 8), FALSE}, // each of 0..3, 5 and 6 is compared
        {std::string_view("QX-AM5  ", 8), FALSE},
        {std::string_view("QX_RW8  ", 8), FALSE},
        {std::string_view("qX-TM5  ", 8), FALSE},
        {std::string_view("QY-TM5  ", 8), FALSE},
        {std::string_view("QX-TM5 ", 7), FALSE}, // a field shorter than 8 bytes
    };
    // The model passed in has seven characters, the last a blank. "QX-TM5X " therefore fails at
    // index 6, and "QX-RM8  " fails because index 4 is skipped only against the model's own text,
    // while the RW8 form needs its W there.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchModelField(Field(c.field), u"QX-TM5 "), c.match) << c.field;
    }
    // The same field matched the seven-character model above, so here the missing blank at the end
    // of the model is what makes it fail.
    EXPECT_FALSE(MatchModelField(Field("QX-TM5  "), u"QX-TM5"))
        << "a model of six characters matches nothing";
}

// The model comes from the device context, set for this test alone and cleared on every way out.
class VersionRecordContext : public ::testing::Test {
protected:
    // The trailing blank belongs to the model: the comparison takes seven characters, and without
    // it no header or record would match.
    void SetUp() override {
        g_devCtx = DeviceContext{};
        g_devCtx.strModel = u"QX-TM5 ";
    }
    void TearDown() override { g_devCtx = DeviceContext{}; }
};

// The signature and model columns vary separately, so a row such as TALVX with the right model
// shows that the header is refused while the record, which has no signature, is accepted.
TEST_F(VersionRecordContext, HeaderNeedsTheSignatureAndTheModel) {
    struct Case {
        std::string_view signature;
        std::string_view model;
        BOOL headerOk;
        BOOL recordOk; // a version record tests only the model
    } cases[] = {
        {"TALVO", "QX-TM5 ", TRUE, TRUE},   {"TALVO", "QX-RW8 ", TRUE, TRUE},
        {"TALVX", "QX-TM5 ", FALSE, TRUE},  {"talvo", "QX-TM5 ", FALSE, TRUE},
        {"TALV", "QX-TM5 ", FALSE, TRUE},   {"TALVO", "QX-TM5 X", FALSE, FALSE},
        {"TALVO", "QX-TM7 ", FALSE, FALSE},
    };
    for (const Case& c : cases) {
        // The sector starts as zeros, so a seven-character model leaves a NUL at index 7, which is
        // accepted, and "QX-TM5 X" fills that byte and is refused. "TALV" likewise leaves a zero
        // where the O belongs.
        Bytes sector(ImageHeader::kSize, 0);
        std::copy(c.signature.begin(), c.signature.end(), sector.begin());
        std::copy(c.model.begin(), c.model.end(), sector.begin() + ImageHeader::kModel);
        EXPECT_EQ(CheckImageHeader(sector), c.headerOk) << c.signature << " " << c.model;
        EXPECT_EQ(CheckVersionRecord(sim::image::BuildVersionRecord("1.00000", c.model, "TM5_", "QXTM5")),
                  c.recordOk)
            << c.model;
    }
    // Both inputs stop one byte before the end of the model field: the header's runs to 8 + 8 = 16
    // bytes, the record's to 10 + 8 = 18.
    EXPECT_FALSE(CheckImageHeader(Bytes(15, 0)));
    EXPECT_FALSE(CheckVersionRecord(Bytes(17, ' ')));
}

// ---- Installed versions from the hardware

class InstalledVersionTest : public ::testing::Test {
protected:
    // Gives each test a device with default options; a test that needs other versions calls Boot
    // again, which replaces this one.
    void SetUp() override { Boot(); }
    // Runs even when SetUp failed, so the device may be null or not started and is tested before
    // its NAND is asked. The count must be back at 0 after readings that failed as well as after
    // good ones.
    void TearDown() override {
        if (device && device->Ok()) {
            EXPECT_EQ(device->Hw().Nand().AccessCount(), 0) << "the access switch is turned off again";
        }
        g_devCtx = DeviceContext{};
        device.reset();
    }
    // A fresh device made with `options`, started as start-up leaves it.
    void Boot(const sim::DeviceOptions& options = {}) {
        g_devCtx = DeviceContext{};
        // The old device is destroyed before the new one is built. Assigning alone would construct
        // the second while the first still existed.
        device.reset();
        device = std::make_unique<qxtest::ScratchDevice>(options);
        ASSERT_TRUE(device->Ok()) << device->Error();
        InitDevice();
    }
    // Restarts the same device instead of making a new one, so changes a test made to the files in
    // its folder are kept and seen after start-up.
    void Reboot() {
        g_devCtx = DeviceContext{};
        ASSERT_TRUE(device->Reboot());
        InitDevice();
    }
    sim::Hardware& Hw() { return device->Hw(); }

    // The image header sector of region `region` as stored.
    static DWORD HeaderSector(int region) {
        // The header is 4096 / 512 = 8 sectors into the area. Any region other than DIAG is taken
        // as OS, and for OS this is the sector of copy 1, not of whichever copy is in use.
        return (region == NAND_REGION_DIAG ? sim::NandLayout::DiagArea() : sim::NandLayout::OsCopy(1)) +
               ImageHeader::kOffsetInImage / 512;
    }
    // Reads, changes and writes back the one header sector in the simulated NAND directly, so the
    // edit does not depend on the readers under test.
    void EditHeader(int region, const std::function<void(Bytes&)>& edit) {
        Bytes sector = Hw().Nand().ReadSectors(HeaderSector(region), 1);
        edit(sector);
        ASSERT_TRUE(Hw().Nand().WriteSectors(HeaderSector(region), sector));
    }

    std::unique_ptr<qxtest::ScratchDevice> device;
};

// The two bytes hold one digit per nibble, with the point after the first: 0x12 0x34 reads as
// 1.234. When the last nibble is 0 it is left out, so 0x12 0x30 reads as 1.23.
TEST_F(InstalledVersionTest, McuVersionFromTwoAnswerBytes) {
    struct Case {
        std::string version; // as the device maker takes it
        const char16_t* text;
    } cases[] = {
        {"1.00", u"1.00"}, {"1.23", u"1.23"}, {"1.234", u"1.234"}, {"2.05", u"2.05"}, {"9.999", u"9.999"}};
    for (const Case& c : cases) {
        sim::DeviceOptions options;
        options.mcuVersion = c.version;
        Boot(options);
        ReadMcuVersion();
        EXPECT_EQ(g_devCtx.strMcuVersion, c.text) << c.version;
    }
}

TEST_F(InstalledVersionTest, McuLowNibbleDecidesTheFourthDigit) {
    // Any low nibble but 0 prints a fourth digit, 8 (its highest bit alone) too.
    struct Case {
        std::string version;
        const char16_t* text;
    } cases[] = {{"1.238", u"1.238"}, {"1.230", u"1.23"}, {"1.231", u"1.231"}};
    for (const Case& c : cases) {
        sim::DeviceOptions options;
        options.mcuVersion = c.version;
        Boot(options);
        ReadMcuVersion();
        EXPECT_EQ(g_devCtx.strMcuVersion, c.text) << c.version;
    }
}

TEST_F(InstalledVersionTest, McuNibblesAboveNinePrintTwoDigits) {
    {
        // Opening for both input and output keeps the rest of the flash file, where output alone
        // would truncate it. The enclosing braces close the stream, and so flush the bytes, before
        // Reboot reads the file again.
        std::fstream flash(device->Dir() / "mcu.bin", std::ios::in | std::ios::out | std::ios::binary);
        flash.seekp(sim::McuEmulator::kVersionAddress);
        // Each nibble is printed as a decimal number: 0x1A gives "1." and "10", 0x05 gives "0" and
        // "5", together 1.1005.
        flash.put(char(0x1A)).put(char(0x05));
    }
    Reboot();
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"1.1005");
}

TEST_F(InstalledVersionTest, McuThatDoesNotAnswer) {
    sim::DeviceOptions options;
    options.mcuVersion = "1.234";
    Boot(options);
    // The sixth transaction is the read of the second byte (the status, then the two version
    // bytes, each read preceded by a write).
    Hw().Mcu().SetFault(sim::McuFault::EveryNth, static_cast<uint32_t>(Hw().Mcu().Transactions().size()) + 6);
    // The fault was set at the number of transactions so far plus six, so those made during
    // start-up do not shift it. The first byte, 0x12, arrives; the second counts as 0x00, whose
    // high nibble prints 0 and whose low nibble is dropped, giving 1.20.
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"1.20") << "the second byte counts as 0";

    Hw().Mcu().SetFault(sim::McuFault::Silent);
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"0.0");

    // The fault is lifted so that the closed handle is the one remaining reason for the reading to
    // fail.
    Hw().Mcu().SetFault(sim::McuFault::None);
    // Closed before the field is overwritten, since afterwards the handle's value would be lost.
    // The invalid value then keeps later code from using a closed handle.
    CloseHandle(g_devCtx.hI2c1);
    g_devCtx.hI2c1 = INVALID_HANDLE_VALUE;
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"0.0") << "no transfer without I2C1";
}

// An update cut short leaves the MCU in its update mode with its firmware area partly erased.
TEST_F(InstalledVersionTest, McuInItsUpdateModeReadsAsNotInstalled) {
    Boot();
    // A good reading first shows that the 0.0 below comes from the write in between and not from
    // the device as booted.
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"1.00");
    const BYTE enter[] = {0x80};
    ASSERT_TRUE(McuWrite(2, enter, false));
    ReadMcuVersion();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"0.0");
}

// One edit is applied to the headers of both images, and each case states what the DIAG and the OS
// reader must then return.
struct ImageCase {
    const char* name;
    std::function<void(Bytes&)> edit; // of the header sector
    const char16_t* diag;             // with DIAG 1.05001 and OS 2.34567 installed
    const char16_t* os;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledImageVersion : public InstalledVersionTest, public ::testing::WithParamInterface<ImageCase> {};

// The headers are edited after start-up, so the expected texts appear only if the readers go to
// NAND when called and do not return something kept from booting.
TEST_P(InstalledImageVersion, FromTheHeaderInNand) {
    sim::DeviceOptions options;
    options.diagVersion = "1.05001";
    options.osVersion = "2.34567";
    Boot(options);
    EditHeader(NAND_REGION_DIAG, GetParam().edit);
    EditHeader(NAND_REGION_OS, GetParam().edit);
    ReadDiagVersion();
    ReadOsVersion();
    EXPECT_EQ(g_devCtx.strDiagVersion, GetParam().diag);
    EXPECT_EQ(g_devCtx.strOsVersion, GetParam().os);
}

// The version field holds six digits without a point, which the reader inserts after the first. A
// NUL at index 3 therefore cuts 105001 to 105, read as 1.05, and 234567 to 234, read as 2.34: a
// short field still gives a text, whereas a wrong signature or model gives 0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledImageVersion,
    ::testing::Values(
        ImageCase{"AsMade", [](Bytes&) {}, u"1.05001", u"2.34567"},
        ImageCase{"ModelIndexFourDiffers", [](Bytes& s) { s[ImageHeader::kModel + 4] = 'Z'; }, u"1.05001",
                  u"2.34567"},
        ImageCase{"ModelRw8", [](Bytes& s) { std::copy_n("QX-RW8 ", 7, s.begin() + ImageHeader::kModel); },
                  u"1.05001", u"2.34567"},
        ImageCase{"ModelIndexSevenNotBlank", [](Bytes& s) { s[ImageHeader::kModel + 7] = '.'; }, u"0.0",
                  u"0.0"},
        ImageCase{"ForeignModel", [](Bytes& s) { s[ImageHeader::kModel + 5] = '7'; }, u"0.0", u"0.0"},
        ImageCase{"NoSignature", [](Bytes& s) { s[ImageHeader::kSignature] = 'X'; }, u"0.0", u"0.0"},
        ImageCase{"VersionWithNul", [](Bytes& s) { s[ImageHeader::kVersion + 3] = 0; }, u"1.05", u"2.34"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault lies on the DIAG header's sector alone, so the OS reading that follows must still
// succeed; a failed read must not affect the next one.
TEST_F(InstalledVersionTest, NandThatCannotBeRead) {
    Hw().Nand().AddFault({sim::NandFault::Op::Read, HeaderSector(NAND_REGION_DIAG), 1});
    ReadDiagVersion();
    ReadOsVersion();
    EXPECT_EQ(g_devCtx.strDiagVersion, u"0.0");
    EXPECT_EQ(g_devCtx.strOsVersion, u"1.00000");

    // With the NAND device gone, the OS version read successfully just above must be replaced by
    // 0.0 and not left standing.
    Hw().SetPresent(u"NDF1:", false);
    ReadOsVersion();
    EXPECT_EQ(g_devCtx.strOsVersion, u"0.0");
}

TEST_F(InstalledVersionTest, OsVersionOfTheCopyInUse) {
    // Copy 1 loses its trailer, copy 2 carries an image of 3.00000 with a valid one.
    sim::image::ImageParams params;
    // Given as the six digits stored in the header, without the point that the reader adds.
    params.version = "300000";
    std::vector<uint8_t> image = sim::image::BuildOsImage(params);
    DWORD copy2 = sim::NandLayout::OsCopy(2);
    // The first 0x10000 bytes cover the header at byte 4096, and the trailer is written separately
    // at its own sector. The part of the image between them is not needed to read a version.
    ASSERT_TRUE(Hw().Nand().WriteSectors(copy2, std::span(image).first(0x10000)));
    ASSERT_TRUE(
        Hw().Nand().WriteSectors(copy2 + sim::image::kOsTrailerSector,
                                 std::span(image).subspan(size_t{sim::image::kOsTrailerSector} * 512, 512)));
    // Copy 1 keeps its header with version 1.00000, so a reader that looked at headers without
    // checking the trailer would return that instead of 3.00000.
    ASSERT_TRUE(
        Hw().Nand().WriteSectors(sim::NandLayout::OsCopy(1) + sim::image::kOsTrailerSector, Bytes(512, 0)));
    ReadOsVersion();
    EXPECT_EQ(g_devCtx.strOsVersion, u"3.00000");
}

// ---- Installed dictionary data version from its version file

struct DicCase {
    const char* name;
    // No value means that the file is not created; an empty Bytes creates a file of zero length.
    // The two are separate cases.
    std::optional<Bytes> versionFile; // "\Nand\version.txt"
    std::optional<Bytes> pendingFile; // "\Nand\version_.txt"
    const char16_t* version;          // strDicVersion as read (before trailing white space goes)
    const char16_t* dicName;          // strDicName, strPkgPrefix, strPkgFolder
    const char16_t* prefix;
    const char16_t* folder;
};

void PrintTo(const DicCase& c, std::ostream* os) {
    *os << c.name;
}

// The defaults make a record that the reader accepts, so a case spells out only the field it is
// about.
Bytes Record(std::string_view version, std::string_view model = "QX-TM5 ", std::string_view prefix = "TM5_",
             std::string_view folder = "QXTM5") {
    return sim::image::BuildVersionRecord(version, model, prefix, folder);
}

// Takes the record by value, so shortening it leaves the caller's bytes alone.
Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

class DicVersion : public DeviceFolderTest, public ::testing::WithParamInterface<DicCase> {};

TEST_P(DicVersion, FromTheVersionFile) {
    const DicCase& c = GetParam();
    if (c.versionFile) {
        Put("nand/version.txt", *c.versionFile);
    }
    if (c.pendingFile) {
        Put("nand/version_.txt", *c.pendingFile);
    }
    // The version comes back with one extra character at its end, a blank from version.txt or '*'
    // from the pending file. ReadInstalledVersions later removes the blank and keeps the mark.
    ReadDicVersion();
    EXPECT_EQ(g_devCtx.strDicVersion, c.version);
    EXPECT_EQ(g_devCtx.strDicName, c.dicName);
    EXPECT_EQ(g_devCtx.strPkgPrefix, c.prefix);
    EXPECT_EQ(g_devCtx.strPkgFolder, c.folder);
    // Checked for every case, so the paths that refuse a file must close it too.
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

// The pending file decides as soon as it exists: when it is of another model the result is "-.-",
// even though version.txt beside it is good. The folder field ends at byte 38 + 8 = 46, so a file
// of 46 bytes is accepted and one of 45 is refused with all its texts left empty. The full-width
// case fills the 16-byte prefix and 8-byte folder completely, leaving no blank or NUL to mark
// their ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, DicVersion,
    ::testing::Values(
        DicCase{"OnlyVersionFile", Record("1.23456"), std::nullopt, u"1.23456 ", u"QX-TM5", u"TM5_",
                u"QXTM5"},
        DicCase{"PendingFileFirst", Record("1.23456"), Record("1.10000", "QX-TM5 ", "OLD_", "OLD"),
                u"1.10000*", u"QX-TM5", u"OLD_", u"OLD"},
        DicCase{"OnlyPendingFile", std::nullopt, Record("1.10000"), u"1.10000*", u"QX-TM5", u"TM5_",
                u"QXTM5"},
        DicCase{"PendingOfAnotherModel", Record("1.23456"), Record("1.10000", "QX-TM7 "), u"-.-", u"", u"",
                u""},
        DicCase{"AnotherModel", Record("1.23456", "QX-TM5 X"), std::nullopt, u"-.-", u"", u"", u""},
        DicCase{"Rw8Model", Record("1.23456", "QX-RW8 "), std::nullopt, u"1.23456 ", u"QX-RW8", u"TM5_",
                u"QXTM5"},
        DicCase{"SeparatorNotRead", Record("1x23456"), std::nullopt, u"1.23456 ", u"QX-TM5", u"TM5_",
                u"QXTM5"},
        DicCase{"FullWidthFields", Record("1.00000", "QX-TM5 ", "ABCDEFGHIJKLMNOP", "FOLDER12"), std::nullopt,
                u"1.00000 ", u"QX-TM5", u"ABCDEFGHIJKLMNOP", u"FOLDER12"},
        DicCase{"NulEndsAField",
                [] {
                    Bytes r = Record("1.00000", "QX-TM5 ", "AB", "QXTM5");
                    // Overwrites the B of "AB", so the prefix must end after the A and the blanks
                    // behind the NUL must not be taken in.
                    r[VersionRecord::kPkgPrefix + 1] = 0;
                    return r;
                }(),
                std::nullopt, u"1.00000 ", u"QX-TM5", u"A", u"QXTM5"},
        DicCase{"FileOfFortySixBytes", Cut(Record("1.00001"), 46), std::nullopt, u"1.00001 ", u"QX-TM5",
                u"TM5_", u"QXTM5"},
        DicCase{"FileCutInsideTheFolder", Cut(Record("1.00001"), 45), std::nullopt, u"-.-", u"", u"", u""},
        DicCase{"FileCutInsideTheModel", Cut(Record("1.00001"), 12), std::nullopt, u"-.-", u"", u"", u""},
        DicCase{"EmptyFile", Bytes{}, std::nullopt, u"-.-", u"", u"", u""},
        DicCase{"NoFile", std::nullopt, std::nullopt, u"-.-", u"", u"", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The first step reads all four into a context that may hold texts of an earlier reading: the
// texts that a reader leaves alone when it cannot read its source are emptied first.
TEST_F(DeviceFolderTest, InstalledVersionsAreReadAfreshAndTrimmed) {
    struct Case {
        const char* what;
        std::optional<Bytes> versionFile;
        std::optional<Bytes> pendingFile;
        const char16_t* version;
        const char16_t* dicName;
    };
    const Case cases[] = {
        {"version file", Record("1.23456"), std::nullopt, u"1.23456", u"QX-TM5"},
        {"pending version file", Record("1.23456"), Record("1.10000"), u"1.10000*", u"QX-TM5"},
        {"version file of another model", Record("1.23456", "QX-TM7 "), std::nullopt, u"-.-", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the previous pass must go first: the pending file of the second case would
        // otherwise win over the version.txt of the third. Removing a file that does not exist is
        // no error.
        std::filesystem::remove(Host("nand/version.txt"));
        std::filesystem::remove(Host("nand/version_.txt"));
        if (c.versionFile) {
            Put("nand/version.txt", *c.versionFile);
        }
        if (c.pendingFile) {
            Put("nand/version_.txt", *c.pendingFile);
        }
        // Stale texts stand in for an earlier reading. In the third case the record is refused,
        // and the name must come out empty rather than as OLD.
        g_devCtx.strDicName = u"OLD";
        g_devCtx.strDicVersion = u"9.99999";
        g_devCtx.strDiagVersion = u"9.99999";
        g_devCtx.strOsVersion = u"9.99999";
        ReadInstalledVersions();
        EXPECT_EQ(g_devCtx.strDicVersion, c.version);
        EXPECT_EQ(g_devCtx.strDicName, c.dicName);
        EXPECT_EQ(g_devCtx.strMcuVersion, u"0.0") << "no MCU link in this folder";
        EXPECT_EQ(g_devCtx.strDiagVersion, u"0.0");
        EXPECT_EQ(g_devCtx.strOsVersion, u"0.0");
    }
}

// Blanks, tabs and line ends at the end go, a leading blank stays, text of blanks alone becomes
// empty, and the '*' of a pending version is kept.
TEST_F(DeviceFolderTest, TrimRightRemovesTrailingWhiteSpaceOnly) {
    struct Case {
        std::u16string in, out;
    } cases[] = {{u"1.00000 ", u"1.00000"},
                 {u"1.00000*", u"1.00000*"},
                 {u" a \t\r\n", u" a"},
                 {u"   ", u""},
                 {u"", u""}};
    // Each case is copied because TrimRight changes its argument in place.
    for (Case c : cases) {
        TrimRight(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

// ---- Package versions

struct PkgCase {
    // The component selects both the place of the version field and its form: nibbles for the MCU,
    // characters for DIAG and OS.
    const char* name;
    size_t component;
    Bytes file;
    const char16_t* text;
};

void PrintTo(const PkgCase& c, std::ostream* os) {
    *os << c.name;
}

// A file of `size` bytes with `bytes` at `offset`, cut at `size` when they reach beyond it.
Bytes At(size_t size, size_t offset, Bytes bytes) {
    // The buffer is first made large enough for the whole copy and only then cut, so the copy
    // cannot run past its end. At(0x1013, 0x1010, ...) with four bytes fills 0x1014 bytes and then
    // loses the last one.
    Bytes b(std::max(size, offset + bytes.size()), 0);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(offset));
    b.resize(size);
    return b;
}

class PackageVersion : public DeviceFolderTest, public ::testing::WithParamInterface<PkgCase> {};

TEST_P(PackageVersion, FromItsField) {
    // The folder "card" on the host is what the device sees as "\Storage Card".
    Put("card/pkg.dat", GetParam().file);
    EXPECT_EQ(ReadPackageVersion(u"\\Storage Card\\pkg.dat", GetParam().component), GetParam().text);
}

// The X marks the byte just before the DIAG and OS fields and must not show up in the text. DIAG
// takes three characters from 0x1011, so X1059 gives 1.05 without the 9, and the file needs 0x1014
// bytes; OS takes three from 0x7CFF5 and needs 0x7CFF8. The MCU field is the two bytes at 0x37F0,
// so 0x37F2 bytes are enough and 0x37F1 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageVersion,
    ::testing::Values(
        PkgCase{"McuAlwaysFourNibbles", PKG_MCU, At(16384, 0x37F0, {0x10, 0x00}), u"1.000"},
        PkgCase{"McuNibbleTen", PKG_MCU, At(16384, 0x37F0, {0x1A, 0x05}), u"1.1005"},
        PkgCase{"McuEndsInsideTheField", PKG_MCU, At(0x37F1, 0x37F0, {0x12}), u"-.-"},
        PkgCase{"McuEndsAfterTheField", PKG_MCU, At(0x37F2, 0x37F0, {0x12, 0x34}), u"1.234"},
        PkgCase{"DiagThreeCharacters", PKG_DIAG, At(0x2000, 0x1010, {'X', '1', '0', '5', '9'}), u"1.05"},
        PkgCase{"DiagEndsInsideTheField", PKG_DIAG, At(0x1013, 0x1010, {'X', '1', '0', '5'}), u"-.-"},
        PkgCase{"DiagWithNul", PKG_DIAG, At(0x2000, 0x1010, {'X', '1', 0, '5'}), u"1."},
        PkgCase{"OsInTheBootBlock", PKG_OS, At(0x7D000, 0x7CFF4, {'X', '2', '3', '4'}), u"2.34"},
        PkgCase{"OsEndsInsideTheField", PKG_OS, At(0x7CFF7, 0x7CFF4, {'X', '2', '3'}), u"-.-"},
        PkgCase{"Empty", PKG_OS, Bytes{}, u"-.-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFolderTest, PackageVersionsOfBuiltPackages) {
    std::string error;
    // Each builder returns an optional, and the assertion after it stops the test with the
    // builder's message before an empty one is dereferenced.
    auto m = qxpkg::BuildMcuPackage(Filled(14336, 1), "1.23", &error);
    ASSERT_TRUE(m) << error;
    qxpkg::DiagInput diag;
    diag.version = "1.05";
    auto b = qxpkg::BuildDiagPackage(diag, &error);
    ASSERT_TRUE(b) << error;
    qxpkg::OsInput os;
    os.version = "2.1";
    auto o = qxpkg::BuildOsPackage(os, &error);
    ASSERT_TRUE(o) << error;
    Put("card/m.dat", *m);
    Put("card/b.dat", *b);
    Put("card/o.dat", *o);

    CUpdatePackages packages;
    packages.ReadPkgMcuVersion();
    EXPECT_EQ(packages.m_strPkgMcuVersion, u"-.-") << "no paths yet";
    // The readers want all four paths, though each opens just its own file: d.dat is never
    // created, and the three versions are still read.
    packages.m_astrPkgPath = {u"\\Storage Card\\m.dat", u"\\Storage Card\\b.dat", u"\\Storage Card\\o.dat",
                              u"\\Storage Card\\d.dat"};
    packages.ReadPkgMcuVersion();
    packages.ReadPkgDiagVersion();
    packages.ReadPkgOsVersion();
    // A package's MCU version prints all four nibbles, so 1.23 reads as 1.230 here, while the same
    // version installed reads as 1.23. The OS version 2.1 likewise comes back padded to two
    // decimals.
    EXPECT_EQ(packages.m_strPkgMcuVersion, u"1.230");
    EXPECT_EQ(packages.m_strPkgDiagVersion, u"1.05");
    EXPECT_EQ(packages.m_strPkgOsVersion, u"2.10");

    packages.m_astrPkgPath = {u"\\Storage Card\\x", u"\\Storage Card\\y", u"\\Storage Card\\z"};
    packages.ReadPkgOsVersion();
    EXPECT_EQ(packages.m_strPkgOsVersion, u"-.-") << "fewer than four paths";
    // The fourth path completes the list, so the DIAG reader now gets as far as opening its file.
    // Its failure must replace the 1.05 read earlier.
    packages.m_astrPkgPath.push_back(u"\\Storage Card\\w");
    packages.ReadPkgDiagVersion();
    EXPECT_EQ(packages.m_strPkgDiagVersion, u"-.-") << "no such file";
}

} // namespace
