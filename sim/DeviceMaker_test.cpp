/*
 * Builds device folders with MakeDevice in a temporary folder and reads the results back as raw
 * bytes. The fixture supplies the folder and the build step, and small helpers turn sectors, whole
 * files and byte ranges into values to compare. Expected positions are mostly written as plain
 * numbers, so a layout change in the maker shows up here instead of moving the expectation with
 * it. The remaining tests cover refused input, the version parsers and, where the machine allows,
 * an outside tool's reading of the partition table.
 */
#include "sim/DeviceMaker.h"

#include "platform/LittleEndian.h"
#include "platform/Registry.h"
#include "sim/HostFile.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace sim {
namespace {

namespace fs = std::filesystem;
using platform::ReadLe16;
using platform::ReadLe32;

using TempFolder = qxtest::TempDir;

// An empty result means the open or the read failed; otherwise it holds exactly count * 512 bytes.
// Callers that index the result directly rely on the image being long enough. The products are
// computed in 64 bits, because a byte offset no longer fits 32 bits from sector 8388608 on.
std::vector<uint8_t> ReadSectors(const fs::path& image, uint32_t start, uint32_t count) {
    HostFile f;
    std::vector<uint8_t> out(size_t{count} * 512);
    if (!f.Open(image) || !f.ReadAt(uint64_t{start} * 512, out)) {
        out.clear();
    }
    return out;
}

// A file that cannot be opened reads as empty, so a size check has to come before indexing when
// the file might be missing.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies the range, so the result outlives a temporary vector passed as `bytes`. There is no
// bounds check: offset + size must lie within the bytes.
std::string Text(std::span<const uint8_t> bytes, size_t offset, size_t size) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + size);
}

class DeviceMakerTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // build the path is still returned and the test goes on. A second call in one test would meet
    // the folder the first one filled, so a second device needs its own path.
    fs::path Make(const DeviceOptions& options = {}) {
        fs::path dir = m_temp.Path() / "device";
        std::string error;
        EXPECT_TRUE(MakeDevice(dir, options, &error)) << error;
        return dir;
    }
    TempFolder m_temp;
};

TEST_F(DeviceMakerTest, DefaultFolderHoldsEveryPart) {
    fs::path dir = Make();
    for (const char* part :
         {"nand.img", "mcu.bin", "display.bin", "registry", "device.ini", "nand/version.txt",
          "nand/DIC/EIWA.DIC", "nand2/SYSTEM.BOX", "windows/MCUFLASH.BIN"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / part)) << part;
    }
    EXPECT_TRUE(fs::is_directory(dir / "root"));
    EXPECT_FALSE(fs::exists(dir / "card"));
    EXPECT_FALSE(fs::exists(dir / "windows/Nand05.DLL"));
    // Nothing is left beside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 1);
}

// The moved partition table: a FAT partition first, the type 0x53 partition in the second entry,
// the images where the table puts them (literal sectors, as a maker would set the table up).
TEST_F(DeviceMakerTest, TheMovedPartitionTablePutsEveryImageWhereItSays) {
    // Partition entries are 16 bytes from byte 446 on, so 462 and 478 are the second and third.
    // Within an entry, byte 4 is the type, byte 8 the first sector and byte 12 the sector count,
    // both little-endian.
    fs::path image = Make({.osVersion = "1.06000", .partitions = NandPartitions::Moved}) / "nand.img";
    std::vector<uint8_t> mbr = ReadSectors(image, 0, 1);
    EXPECT_EQ(mbr[446 + 4], 0x0B);
    EXPECT_EQ(mbr[462 + 4], 0x53);
    EXPECT_EQ(ReadLe32(mbr, 462 + 8), 256u);
    EXPECT_EQ(ReadLe32(mbr, 478 + 8), 8192u);
    EXPECT_EQ(fs::file_size(image), (8192u + 131072 + 24576 + 4096) * uint64_t{512});
    EXPECT_EQ(ReadSectors(image, 256, 1)[49], 5) << "the flag sector before the boot area at 260";
    // The boot image has two copies, 1024 sectors apart. Each is 1000 sectors, or 512000 bytes, so
    // its checksum at 511996 sits in the last four bytes.
    for (uint32_t start : {260u, 260u + 1024}) {
        std::vector<uint8_t> boot = ReadSectors(image, start, 1000);
        EXPECT_EQ(image::Sum16(boot), ReadLe16(boot, 511996)) << start;
    }
    // Sector numbers inside the third partition are added to its start, 8192. Sector 8 of an image
    // is byte 4096, where its header begins, and the version there is the option without its dot:
    // "1.06000" becomes "106000".
    EXPECT_EQ(Text(ReadSectors(image, 8192 + 61439, 1), 500, 8), "06732754");
    EXPECT_EQ(Text(ReadSectors(image, 8192 + 8, 1), 17, 6), "106000");
    EXPECT_EQ(Text(ReadSectors(image, 8192 + 131072 + 8, 1), 0, 5), "TALVO");
    EXPECT_TRUE(image::IsZeroSector(ReadSectors(image, 68, 1))) << "nothing where the standard table puts it";
}

TEST_F(DeviceMakerTest, NandImageLayout) {
    // The two versions differ so that the header checks below can tell the OS image from the DIAG
    // image.
    fs::path image = Make({.diagVersion = "1.04000", .osVersion = "1.06000"}) / "nand.img";
    EXPECT_EQ(fs::file_size(image), uint64_t{NandLayout::kSectors} * 512);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The images fill OS copy 1, the boot area and the DIAG image's megabyte; copy 2 and the rest of
    // the DIAG area stay unwritten.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, fs::file_size(image) / 2) << "nand.img is not sparse";

    std::vector<uint8_t> mbr = ReadSectors(image, 0, 1);
    EXPECT_EQ(mbr[446 + 4], 0x53);
    EXPECT_EQ(ReadLe32(mbr, 446 + 8), 64u);
    // The second boot copy ends before sector 68 + 1024 + 1000 = 2092, which is 2028 sectors into
    // a partition starting at 64, so 2048 sectors hold both.
    EXPECT_GE(ReadLe32(mbr, 446 + 12), 2048u);
    // Every OS and DIAG position below is relative to this start, taken from the table itself, so
    // the table and the placed images are checked against each other.
    uint32_t p = ReadLe32(mbr, 478 + 8);
    EXPECT_GE(ReadLe32(mbr, 478 + 12), 131072u + 24576u);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);

    std::vector<uint8_t> config = ReadSectors(image, 16, 1);
    EXPECT_EQ(ReadLe32(config, 4), 0x3037u);
    EXPECT_NE(ReadLe16(config, 24), 0);
    EXPECT_NE(ReadLe16(config, 30), 0);
    EXPECT_EQ(ReadLe32(ReadSectors(image, 17, 1), 0), 0x3037u);
    EXPECT_EQ(ReadSectors(image, 64, 1)[49], 5);

    for (uint32_t start : {68u, 68u + 1024}) {
        std::vector<uint8_t> boot = ReadSectors(image, start, 1000);
        EXPECT_EQ(image::Sum16(boot), ReadLe16(boot, 511996)) << start;
        // These are the first three digits of the OS version, not of the DIAG version, which would
        // give "104".
        EXPECT_EQ(Text(boot, 0x7CFF5, 3), "106");
    }
    std::vector<uint8_t> trailer = ReadSectors(image, p + 61439, 1);
    EXPECT_EQ(Text(trailer, 500, 8), "06732754");
    // 63488 sectors are 0x1F00000 bytes, so 0x1EFFFFC below addresses the last four bytes of the
    // image. Offset 4148 is 0x34 into the header at 4096, the same field the DIAG check reads.
    std::vector<uint8_t> os = ReadSectors(image, p, 63488);
    EXPECT_EQ(Text(os, 4096, 5), "TALVO");
    EXPECT_EQ(Text(os, 4096 + 17, 6), "106000");
    EXPECT_EQ(image::Sum16(os), static_cast<uint16_t>(ReadLe16(os, 4148) + ReadLe16(os, 0x1EFFFFC)));
    EXPECT_EQ(Text(ReadSectors(image, p + 65536 + 61439, 1), 500, 8), std::string(8, '\0'))
        << "copy 2 is empty";

    std::vector<uint8_t> diagHeader = ReadSectors(image, p + 131072 + 8, 1);
    EXPECT_EQ(Text(diagHeader, 17, 6), "104000");
    uint32_t length = ReadLe32(diagHeader, 0x30);
    // The header gives the length in bytes, so it is rounded up to whole sectors: 513 bytes would
    // need (513 + 511) / 512 = 2.
    std::vector<uint8_t> diag = ReadSectors(image, p + 131072, (length + 511) / 512);
    EXPECT_EQ(image::Sum16(diag), ReadLe16(diagHeader, 0x34));
}

TEST_F(DeviceMakerTest, OptionsSetEveryInstalledVersion) {
    DeviceOptions options;
    options.mcuVersion = "1.23";
    options.dicVersion = "2.01000";
    options.pkgPrefix = "ABC";
    options.pkgFolder = "FOLDER";
    options.nand05Dll = true;
    options.openning = 0;
    options.kido = 5;
    options.contrast = 120;
    fs::path dir = Make(options);
    std::vector<uint8_t> mcu = ReadAll(dir / "mcu.bin");
    // Stops the test here if the file is short, because the lines below index up to 0xF7F1.
    ASSERT_GE(mcu.size(), 0x10000u);
    EXPECT_EQ(mcu[0xF7F0], 0x12);
    EXPECT_EQ(mcu[0xF7F1], 0x30);
    std::vector<uint8_t> record = ReadAll(dir / "nand/version.txt");
    EXPECT_EQ(Text(record, 0, 7), "2.01000");
    // Text fields are padded with spaces to a fixed width, 16 for the prefix and 8 for the folder.
    EXPECT_EQ(Text(record, 20, 16), "ABC             ");
    EXPECT_EQ(Text(record, 38, 8), "FOLDER  ");
    std::vector<uint8_t> box = ReadAll(dir / "nand2/SYSTEM.BOX");
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[52], 5);
    EXPECT_EQ(image::Sum16(box), ReadLe16(box, 2));
    EXPECT_EQ(ReadAll(dir / "display.bin")[4], 120);
    EXPECT_TRUE(fs::exists(dir / "windows/Nand05.DLL"));
}

TEST_F(DeviceMakerTest, RegistryHoldsTheStoreDriverAndItsFilter) {
    // These are the keys DicStoreDevice names as kDicStoreKey and kDicStoreFilterKey; a device
    // made without the first could not activate its store.
    platform::Registry reg(Make() / "registry");
    EXPECT_EQ(reg.GetString(u"Drivers\\Builtin\\NandDic", u"DLL"), u"NandDic.DLL");
    EXPECT_TRUE(reg.KeyExists(u"System\\StorageManager\\Profiles\\NandDic\\Filters\\RoFilter"));
}

TEST_F(DeviceMakerTest, SameOptionsMakeTheSameDevice) {
    fs::path a = Make();
    fs::path b = m_temp.Path() / "other";
    std::string error;
    ASSERT_TRUE(MakeDevice(b, {}, &error)) << error;
    EXPECT_EQ(ReadAll(a / "mcu.bin"), ReadAll(b / "mcu.bin"));
    // 2200 sectors reach past the second boot copy, which ends before sector 2092. The OS and DIAG
    // images lie further on and are not compared.
    EXPECT_EQ(ReadSectors(a / "nand.img", 0, 2200), ReadSectors(b / "nand.img", 0, 2200));
}

TEST_F(DeviceMakerTest, EmptyExistingFolderIsUsed) {
    fs::create_directory(m_temp.Path() / "device");
    // The check is the expectation inside Make, which fails if the existing folder is refused.
    Make();
}

TEST_F(DeviceMakerTest, RefusesWhatItCannotMake) {
    fs::create_directory(m_temp.Path() / "full");
    std::ofstream(m_temp.Path() / "full" / "something") << "x";
    std::ofstream(m_temp.Path() / "file") << "x";
    struct Case {
        fs::path dir;
        DeviceOptions options;
        const char* expected;
    };
    // The first three rows give an unusable folder with default options; the others spoil one
    // option each. Those share the path "d", which works because a refused build must not create
    // it.
    const Case cases[] = {
        {m_temp.Path() / "full", {}, "is not empty"},
        {m_temp.Path() / "file", {}, "is not a folder"},
        {m_temp.Path() / "missing" / "device", {}, "does not exist"},
        {m_temp.Path() / "d", {.mcuVersion = "1.2345"}, "MCU version"},
        {m_temp.Path() / "d", {.mcuVersion = "12.3"}, "MCU version"},
        {m_temp.Path() / "d", {.diagVersion = "1.0500"}, "DIAG version"},
        {m_temp.Path() / "d", {.osVersion = "1,05000"}, "OS version"},
        {m_temp.Path() / "d", {.dicVersion = "A.00000"}, "dictionary version"},
        {m_temp.Path() / "d", {.pkgPrefix = "A PREFIX"}, "package prefix"},
        {m_temp.Path() / "d", {.pkgFolder = "NINECHARS"}, "package folder"},
        {m_temp.Path() / "d", {.model = "QX-TM5"}, "model"},
        {m_temp.Path() / "d", {.touchCalibration = {0, 1, 1, 1, 1, 1}}, "touch calibration"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(MakeDevice(c.dir, c.options, &error)) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(m_temp.Path() / "d"));
    // Only "full" and "file" may remain, which also shows that neither "missing" nor a temporary
    // folder was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path() / "full"), fs::directory_iterator()), 1);
}

// Each digit takes one nibble and absent trailing digits count as zero: "1.23" packs to 0x12 0x30
// and "2.0" to 0x20 0x00.
TEST(DeviceMakerVersions, McuVersionNibbles) {
    std::string error;
    EXPECT_EQ(image::ParseMcuVersion("1.23", &error), (std::array<uint8_t, 2>{0x12, 0x30}));
    EXPECT_EQ(image::ParseMcuVersion("1.234", &error), (std::array<uint8_t, 2>{0x12, 0x34}));
    EXPECT_EQ(image::ParseMcuVersion("2.0", &error), (std::array<uint8_t, 2>{0x20, 0x00}));
    EXPECT_EQ(ParseImageVersion("1.05000", &error), "105000");
}

// The partition table reads the same with a standard tool, when the machine has one.
TEST_F(DeviceMakerTest, StandardToolReadsThePartitionTable) {
    fs::path image = Make() / "nand.img";
    std::string command = "file -b '" + image.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // popen starts a shell, so a missing tool normally shows up not here but as a non-zero status
    // from pclose below.
    if (pipe == nullptr) {
        GTEST_SKIP() << "no 'file' tool";
    }
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (::pclose(pipe) != 0 || out.find("MBR") == std::string::npos) {
        GTEST_SKIP() << "'file' does not describe partition tables here: " << out;
    }
    EXPECT_NE(out.find("partition 1 : ID=0x53"), std::string::npos) << out;
    EXPECT_NE(out.find("startsector 64, 2048 sectors"), std::string::npos) << out;
    EXPECT_NE(out.find("partition 3 : ID=0x21"), std::string::npos) << out;
    // 155648 is 131072 + 24576, the OS area plus the DIAG area.
    EXPECT_NE(out.find("startsector 4096, 155648 sectors"), std::string::npos) << out;
    EXPECT_EQ(out.find("partition 2"), std::string::npos) << out;
}

} // namespace
} // namespace sim
