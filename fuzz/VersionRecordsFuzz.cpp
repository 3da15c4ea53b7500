// The version record and image header readers on any bytes: the model designation test, the image
// header and version record tests, the installed dictionary version read from the input as a
// version file, and a package version reader on a package whose version field the input covers
// from its eighth byte on. Byte 1 of a version record (the separator) is never read; its value picks
// the file: bit 0 the backup "\Nand\version_.txt" instead of "\Nand\version.txt", and the value
// shifted right by one, modulo 3, the package (m.dat, b.dat, o.dat).
#include "fuzz/FuzzHarness.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "packages/VersionRecords.h"

#include <array>
#include <system_error>

namespace {

using qxfuzz::Require;

// Where each package keeps its version field; the input is put this many bytes before it.
constexpr std::array<uint64_t, 3> kVersionFields = {0x37F0, 0x1010, 0x7CFF4};
constexpr uint64_t kLeadIn = 8;
constexpr std::array<const char*, 3> kPackageFiles = {"TM5_m.dat", "TM5_b.dat", "TM5_o.dat"};
constexpr std::array<const char16_t*, 3> kPackagePaths = {
    u"\\Storage Card\\TM5_m.dat", u"\\Storage Card\\TM5_b.dat", u"\\Storage Card\\TM5_o.dat"};

// Whether the backup version file is there, as the last input left it.
bool g_pendingThere = false;

void ReadRecord(const std::filesystem::path& nand, bool pending, qxfuzz::Input record) {
    if (g_pendingThere && !pending) {
        std::error_code ec;
        std::filesystem::remove(nand / "version_.txt", ec);
    }
    g_pendingThere = pending;
    qxfuzz::PutFile(nand / (pending ? "version_.txt" : "version.txt"), record);
    g_devCtx.strDicVersion.clear();
    g_devCtx.strDicName.clear();
    g_devCtx.strPkgPrefix.clear();
    g_devCtx.strPkgFolder.clear();
    ReadDicVersion();
    const CString& version = g_devCtx.strDicVersion;
    bool accepted = record.size() >= VersionRecord::kFieldsEnd && CheckVersionRecord(record);
    if (!accepted) {
        Require(version == kVersionUnread && g_devCtx.strDicName.empty() && g_devCtx.strPkgPrefix.empty() &&
                    g_devCtx.strPkgFolder.empty(),
                "a record that is short or of another model leaves \"-.-\" and nothing else");
        return;
    }
    Require(version.size() <= 8, "a dictionary version is at most seven characters and the marker");
    Require(g_devCtx.strDicName.size() <= VersionRecord::kNameSize &&
                g_devCtx.strPkgPrefix.size() <= VersionRecord::kPkgPrefixSize &&
                g_devCtx.strPkgFolder.size() <= VersionRecord::kPkgFolderSize,
            "the name, prefix and folder are no longer than their fields");
    if (version.size() == 8) {
        Require(version[7] == (pending ? VersionPending : u' '), "the marker tells the backup");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::Input bytes(data, size);
    qxfuzz::BareDevice& device = qxfuzz::BareDevice::Get();

    BOOL header = CheckImageHeader(bytes);
    BOOL record = CheckVersionRecord(bytes);
    BOOL model = MatchModelField(bytes, g_devCtx.strModel);
    if (header) {
        Require(bytes.size() >= 16 && std::equal(bytes.begin(), bytes.begin() + 5, "TALVO"),
                "an accepted header carries \"TALVO\"");
        Require(MatchModelField(bytes.subspan(8), g_devCtx.strModel), "an accepted header names the model");
    }
    if (record) {
        Require(bytes.size() >= VersionRecord::kName + kModelFieldSize, "an accepted record holds its name");
        Require(MatchModelField(bytes.subspan(VersionRecord::kName), g_devCtx.strModel),
                "an accepted record names the model");
    }
    if (model) {
        Require(bytes.size() >= 8 && (bytes[7] == ' ' || bytes[7] == 0),
                "a model field ends in a blank or NUL");
    }
    MatchModelField(bytes, u"QX-RW8");

    uint8_t pick = bytes.size() > 1 ? bytes[1] : 0;
    ReadRecord(device.Dir() / "nand", (pick & 1) != 0, bytes);

    size_t component = (pick >> 1) % kVersionFields.size();
    qxfuzz::PutFile(device.Dir() / "card" / kPackageFiles[component], bytes,
                    kVersionFields[component] - kLeadIn);
    CString version = ReadPackageVersion(kPackagePaths[component], component);
    if (bytes.size() < kLeadIn + (component == PKG_MCU ? 2 : 4)) {
        Require(version == kVersionUnread, "a package that ends before its version field gives \"-.-\"");
    }
    return 0;
}
