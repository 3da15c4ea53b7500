// Writes the seed corpus of every fuzz target: OUTDIR/<target>/<seed>, each seed made by the package
// tool's builders and the device images' own format code, small enough to commit. A seed is what
// its target takes as input (see the target's source): a package, a version record, a settings
// file, or the sectors a NAND store is given.
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace img = sim::image;
using Bytes = std::vector<uint8_t>;

fs::path g_out;
bool g_failed = false;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        g_failed = true;
    }
}

Bytes Filled(size_t n, uint32_t seed) {
    Bytes b(n);
    img::FillSeeded(b, seed);
    return b;
}

qxpkg::PatchFile Write(std::u16string path, Bytes data) {
    qxpkg::PatchFile f;
    f.path = std::move(path);
    f.data = std::move(data);
    f.modified = 1700000000;
    return f;
}

qxpkg::PatchFile Delete(std::u16string path) {
    qxpkg::PatchFile f;
    f.path = std::move(path);
    f.action = qxpkg::kActionDelete;
    return f;
}

qxpkg::Patch MakePatch(std::string version, std::string base, std::vector<qxpkg::PatchFile> files) {
    qxpkg::Patch p;
    p.version = std::move(version);
    p.baseVersion = std::move(base);
    p.files = std::move(files);
    p.files.push_back(
        qxpkg::VersionFileEntry(p.version, qxpkg::kDefaultPrefix, qxpkg::kDefaultFolder, 1700000000));
    return p;
}

Bytes Package(const std::vector<qxpkg::Patch>& patches) {
    std::string error;
    std::optional<Bytes> built = qxpkg::BuildDicPackage(patches, &error);
    if (!built) {
        std::fprintf(stderr, "cannot build a d.dat seed: %s\n", error.c_str());
        g_failed = true;
        return {};
    }
    return *built;
}

// The records as given, without the builder's checks.
Bytes RawPackage(const std::vector<qxpkg::Patch>& patches) {
    Bytes out;
    for (const qxpkg::Patch& p : patches) {
        qxpkg::AppendPatch(out, p);
    }
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<std::pair<std::string, Bytes>> DicPackages() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("one-patch", Package({MakePatch("1.10000", "1.00000",
                                                     {Write(u"\\Nand\\DIC\\EIWA.DIC", Filled(700, 1)),
                                                      Write(u"\\Nand\\MENU\\MENU.DAT", Filled(512, 2))})}));
    out.emplace_back(
        "chain",
        Package({MakePatch("1.10000", "1.00000",
                           {Write(u"\\Nand\\DIC\\A.DIC", Filled(30, 3)),
                            Write(u"\\Nand\\DIC\\B.DIC", Filled(513, 4))}),
                 MakePatch("1.20000", "1.10000",
                           {Write(u"\\Nand\\DIC\\A.DIC", Filled(1, 5)), Delete(u"\\Nand\\DIC\\B.DIC")}),
                 MakePatch("1.30000", "1.20000", {Write(u"\\Nand\\DIC\\C.DIC", {})})}));
    out.emplace_back("full-from-base", Package({MakePatch("2.00000", "0.00000",
                                                          {Write(u"\\Nand\\DIC\\KOKUGO.DIC", Filled(2000, 6)),
                                                           Delete(u"\\Nand\\DIC\\OLD.DIC")})}));
    // Records the device must refuse or pass over: a path outside "\Nand", a record of another
    // type between two patches, a file record before any header.
    Bytes outside = RawPackage({qxpkg::Patch{"1.10000",
                                             "1.00000",
                                             std::string(qxpkg::kSeriesName),
                                             {Write(u"\\Windows\\EVIL.DLL", Filled(40, 7))}}});
    Bytes odd(qxpkg::kRecordSize);
    odd[qxpkg::kRecSize] = 0x00;
    odd[qxpkg::kRecSize + 1] = 0x04;
    odd[qxpkg::kRecType] = 7;
    qxpkg::SealRecord(odd);
    Bytes data = Filled(8, 8);
    std::array<uint8_t, qxpkg::kRecordSize> record = qxpkg::FileRecord(Write(u"\\Nand\\X.DIC", data), 1024);
    Bytes file(record.begin(), record.end());
    data.resize(512);
    out.emplace_back("refused", Join({outside, odd, file, data}));
    out.emplace_back("empty", Bytes{});
    return out;
}

void PatchListSeeds() {
    for (const auto& [name, bytes] : DicPackages()) {
        Seed("patch_list", name, bytes);
    }
    // Byte 1019 of the first record odd: the target takes the package as it is, one sum wrong.
    Bytes badSum = DicPackages().front().second;
    badSum[1019] |= 1;
    badSum[1024 + 600] ^= 0x40;
    Seed("patch_list", "bad-sum", badSum);
    // Data that run past the first 256 KB block of the reader's buffer.
    Seed("patch_list", "buffer-blocks",
         Package(
             {MakePatch("1.10000", "1.00000", {Write(u"\\Nand\\DIC\\BIG.DIC", Filled(0x40000 + 700, 9))})}));
}

void VersionRecordSeeds() {
    Seed("version_records", "record", img::BuildVersionRecord("1.00000", img::kModel, "TM5_", "QXTM5"));
    // Byte 1 (the separator, never read) picks the file the target puts the input in: '.' the
    // version file and o.dat, '/' the backup and o.dat, '0' the version file and m.dat.
    Bytes pending = img::BuildVersionRecord("1.00000", img::kModel, "TM5_", "QXTM5");
    pending[1] = '/';
    Seed("version_records", "record-pending", pending);
    Bytes mcu = img::BuildVersionRecord("1.20000", img::kModel, "TM5_", "QXTM5");
    mcu[1] = '0';
    Seed("version_records", "record-m.dat", mcu);
    Seed("version_records", "record-rw8",
         img::BuildVersionRecord("2.34567", "QX-RW85 ", "PREFIX_LONG_NAME", "F"));
    Bytes short46 = img::BuildVersionRecord("1.05000", img::kModel, "TM5_", "QXTM5");
    short46.resize(46);
    Seed("version_records", "record-46", short46);
    Bytes image(img::kImageHeaderOffset + img::kSectorSize);
    img::WriteImageHeader(image, img::kModel, "105000", 0x100000);
    Seed("version_records", "image-header", Bytes(image.begin() + img::kImageHeaderOffset, image.end()));
    // Bytes 8.. stand at a package's version field: 0x12 0x34 for m.dat, "x105" for b.dat and o.dat.
    Seed("version_records", "m.dat-field", {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34});
    Seed("version_records", "b.dat-field", {0, 2, 0, 0, 0, 0, 0, 0, 'x', '1', '0', '5'});
}

void SystemSettingsSeeds() {
    Seed("system_settings", "openning", img::BuildSystemBox(1, 3, 64, 1));
    Bytes kido = img::BuildSystemBox(0, 5, 128, 2);
    kido.back() = 120; // the display's contrast, out of range
    img::SealSystemBox(kido);
    Seed("system_settings", "kido-contrast", kido);
    Seed("system_settings", "unchanged", img::BuildSystemBox(0, 3, 53, 3));
    Bytes shortFile = img::BuildSystemBox(1, 5, 53, 4);
    shortFile.resize(40);
    img::SealSystemBox(shortFile);
    Seed("system_settings", "no-kido", shortFile);
    // Byte 1 odd: the target takes the file as it is, its inverse sum wrong.
    Bytes wrong = img::BuildSystemBox(1, 5, 64, 5);
    wrong[1] |= 1;
    img::SealSystemBox(wrong);
    wrong[4] ^= 1;
    Seed("system_settings", "wrong-inverse", wrong);
}

// The sectors that the region lookup's target puts on its store (sector 0, the two OS trailers, the
// two OS headers, the DIAG header), as the device maker lays the store out.
Bytes StoreSectors(const std::array<img::PartitionEntry, 4>& entries, bool copy1, bool copy2, size_t slots) {
    std::array<uint8_t, img::kSectorSize> mbr = img::BuildMbr(entries);
    Bytes trailer1(img::kSectorSize);
    Bytes trailer2(img::kSectorSize);
    if (copy1) {
        img::WriteOsTrailer(trailer1, img::kOsImageLength);
    }
    if (copy2) {
        img::WriteOsTrailer(trailer2, img::kOsImageLength);
    }
    auto header = [](const char* version) {
        Bytes image(img::kImageHeaderOffset + img::kSectorSize);
        img::WriteImageHeader(image, img::kModel, version, img::kOsImageLength);
        return Bytes(image.begin() + img::kImageHeaderOffset, image.end());
    };
    Bytes out = Join({Bytes(mbr.begin(), mbr.end()), trailer1, trailer2, header("100000"), header("105000"),
                      header("102000")});
    out.resize(slots * img::kSectorSize);
    return out;
}

void NandRegionSeeds() {
    using Layout = sim::NandLayout;
    std::array<img::PartitionEntry, 4> made{};
    made[0] = {img::kBootPartitionType, Layout::kBootPartitionFirst, Layout::kBootPartitionCount};
    made[2] = {Layout::kImagePartitionType, Layout::kImagePartitionFirst, Layout::kImagePartitionCount};
    Seed("nand_region", "table", StoreSectors(made, true, false, 1));
    Seed("nand_region", "copy2-in-use", StoreSectors(made, false, true, 6));
    Seed("nand_region", "both-copies", StoreSectors(made, true, true, 6));
    std::array<img::PartitionEntry, 4> small{};
    small[1] = {img::kBootPartitionType, 1, 2000};
    small[2] = {0x21, 4096, 200000};
    Seed("nand_region", "boot-at-1", StoreSectors(small, true, false, 3));
    std::array<img::PartitionEntry, 4> cramped{};
    cramped[0] = {img::kBootPartitionType, 63, 4};
    cramped[2] = {0x21, 4096, 131072};
    Seed("nand_region", "cramped", StoreSectors(cramped, true, true, 1));
    Bytes unsigned0 = StoreSectors(made, true, false, 1);
    unsigned0[img::kMbrSignature] = 0;
    Seed("nand_region", "no-signature", unsigned0);
}

void PackageReportSeeds() {
    std::string error;
    std::vector<uint8_t> firmware = Filled(img::kMcuFirmwareSize, 10);
    std::optional<Bytes> mcu = qxpkg::BuildMcuPackage(firmware, "1.23", &error);
    qxpkg::DiagInput diagInput;
    diagInput.version = "1.05";
    std::optional<Bytes> diag = qxpkg::BuildDiagPackage(diagInput, &error);
    qxpkg::OsInput osInput;
    osInput.version = "1.05";
    std::optional<Bytes> os = qxpkg::BuildOsPackage(osInput, &error);
    if (!mcu || !diag || !os) {
        std::fprintf(stderr, "cannot build an image package seed: %s\n", error.c_str());
        g_failed = true;
        return;
    }
    Seed("package_report", "m.dat", Join({{0}, *mcu}));
    // The first 8 KB of b.dat: its image header and what follows it.
    Seed("package_report", "b.dat-head", Join({{1}, Bytes(diag->begin(), diag->begin() + 0x2000)}));
    // o.dat from 0x7CF00 to the end of the OS image header.
    constexpr size_t kOsWindow = 0x7CF00;
    Seed(
        "package_report", "o.dat-window",
        Join({{2}, Bytes(os->begin() + kOsWindow, os->begin() + qxpkg::kOsHeaderOffset + img::kSectorSize)}));
    for (const auto& [name, bytes] : DicPackages()) {
        Seed("package_report", "d.dat-" + name, Join({{3}, bytes}));
    }
    // Kind 7: d.dat that the target seals, here one whose second record's data sum is wrong.
    Bytes unsealed = DicPackages().front().second;
    unsealed[1024 + qxpkg::kFileDataSum] ^= 1;
    Seed("package_report", "d.dat-sealed", Join({{7}, unsealed}));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::printf("usage: %s OUTDIR\nwrites the seed corpus of every fuzz target into OUTDIR/<target>/\n",
                    argv[0]);
        return argc != 2 ? 2 : 0;
    }
    g_out = argv[1];
    PatchListSeeds();
    VersionRecordSeeds();
    SystemSettingsSeeds();
    NandRegionSeeds();
    PackageReportSeeds();
    if (g_failed) {
        return 1;
    }
    std::printf("seeds written to %s\n", g_out.c_str());
    return 0;
}
