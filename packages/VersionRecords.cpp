/*
 * Reads version numbers from the MCU, the NAND image headers, the dictionary's version file and
 * the package files, and turns them into text. Installed versions go to g_devCtx, package versions
 * to the members of CUpdatePackages. The readers store an "unread" text first and replace it only
 * on success, so a failure leaves a defined value. Image headers and version records count only if
 * their model field matches g_devCtx.strModel, which must therefore be set beforehand.
 */
#include "packages/VersionRecords.h"

#include "device/DeviceContext.h"
#include "device/McuLink.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "packages/UpdatePackages.h"
#include "platform/File.h"
#include "platform/Format.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>

namespace {

constexpr BYTE kMcuStatus = 0;
constexpr BYTE kMcuStatusUpdateMode = 0x80;
constexpr BYTE kMcuVersionHigh = 0x40;
constexpr BYTE kMcuVersionLow = 0x41;

// A character format stops at a NUL byte, as the device's C strings do.
CString UpToNul(CString text) {
    // Without a NUL find returns npos, the largest size_t, and min keeps the full length.
    text.resize(std::min(text.size(), text.find(u'\0')));
    return text;
}

// One character per byte, at the field's full width; an embedded NUL ends the text.
CString ByteField(std::span<const BYTE> bytes) {
    CString text;
    for (BYTE b : bytes) {
        if (b == 0) {
            break;
        }
        text += static_cast<char16_t>(b);
    }
    TrimRight(text);
    return text;
}

void ReadImageVersion(int region, CString& target) {
    target = kInstalledVersionUnread;
    SetNandAccess(true);
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, region));
    // The sector size is a divisor below, so zero must not get past this test.
    if (store && info.dwBytesPerSector != 0) {
        platform::LocalBuffer sector(ImageHeader::kSize);
        if (sector.IsValid()) {
            request.sr_num_sg = 1;
            // The request counts in sectors: the header's byte offset is converted and added to
            // the start already in the request.
            request.sr_start += ImageHeader::kOffsetInImage / info.dwBytesPerSector;
            request.sb_buf = sector.Address();
            request.sb_len = ImageHeader::kSize;
            request.sr_num_sec = ImageHeader::kSize / info.dwBytesPerSector;
            if (DiskTransfer(store.Get(), IOCTL_DISK_READ, request) && CheckImageHeader(sector.Span())) {
                const BYTE* v = sector.Data() + ImageHeader::kVersion;
                // The dot is not stored: the bytes 105000 become 1.05000. A NUL byte ends the text
                // early.
                target = UpToNul(platform::Format(u"%c.%c%c%c%c%c", v[0], v[1], v[2], v[3], v[4], v[5]));
            }
        }
    }
    // Closed by hand because the destructor would run only after NAND access has been switched
    // off.
    store.Close();
    SetNandAccess(false);
}

struct PackageVersionField {
    uint64_t offset;
    UINT size;
};
// Indexed by PKG_MCU, PKG_DIAG and PKG_OS. The dictionary has no entry, so ReadPackageVersion
// answers "unread" for it. A size may not exceed that function's 4-byte buffer.
constexpr std::array<PackageVersionField, 3> kPackageVersionFields = {{
    {0x37F0, 2},  // M.DAT: two bytes, four nibbles
    {0x1010, 4},  // B.DAT: the image header's bytes 16..19
    {0x7CFF4, 4}, // O.DAT: inside the boot block, 12 to 9 bytes before its end
}};

} // namespace

void TrimRight(CString& text) {
    constexpr CStringView kWhite = u" \t\r\n\v\f";
    size_t end = text.find_last_not_of(kWhite);
    // Text of nothing but white space gives npos and becomes empty.
    text.resize(end == CString::npos ? 0 : end + 1);
}

// Accepts two spellings of a model. Byte 4 is not compared in the plain one, while the other has
// RW8 in bytes 3 to 5. For the model ABCDEFG both "ABCDxFG " and "ABCRW8G " match; byte 7 must be
// a blank or NUL.
BOOL MatchModelField(std::span<const BYTE> f, CStringView m) {
    if (f.size() < kModelFieldSize || m.size() < kModelChars) {
        return FALSE;
    }
    auto same = [&](size_t i) { return f[i] == m[i]; };
    bool endOk = f[7] == ' ' || f[7] == 0;
    bool plain = same(0) && same(1) && same(2) && same(3) && same(5) && same(6);
    bool rw8 = same(0) && same(1) && same(2) && f[3] == 'R' && f[4] == 'W' && f[5] == '8' && same(6);
    return endOk && (plain || rw8);
}

BOOL CheckImageHeader(std::span<const BYTE> sector) {
    if (sector.size() < ImageHeader::kModel + kModelFieldSize ||
        !std::equal(sector.begin(), sector.begin() + ImageHeader::kSignatureSize, kImageSignature)) {
        return FALSE;
    }
    return MatchModelField(sector.subspan(ImageHeader::kModel, kModelFieldSize), g_devCtx.strModel);
}

BOOL CheckVersionRecord(std::span<const BYTE> record) {
    if (record.size() < VersionRecord::kName + kModelFieldSize) {
        return FALSE;
    }
    return MatchModelField(record.subspan(VersionRecord::kName, kModelFieldSize), g_devCtx.strModel);
}

BOOL ReadsAsVersionRecord(std::span<const BYTE> firstBytes) {
    // A record that ends before its last field is not accepted: no byte that was not read is used.
    return firstBytes.size() >= VersionRecord::kFieldsEnd && CheckVersionRecord(firstBytes);
}

void ReadMcuVersion() {
    g_devCtx.strMcuVersion = kInstalledVersionUnread;
    std::array<BYTE, 1> answer{};
    DWORD length = 1;
    // An MCU held in its update mode runs its loader, not a firmware: an update cut short leaves it
    // there with its firmware area partly erased, and the version bytes there mean nothing. It reads
    // as not installed, so the next run flashes it again.
    if (McuRead(kMcuStatus, answer, length) && (answer[0] & kMcuStatusUpdateMode) != 0) {
        return;
    }
    answer[0] = 0;
    if (!McuRead(kMcuVersionHigh, answer, length)) {
        return;
    }
    BYTE a = answer[0];
    answer[0] = 0;
    BYTE b = McuRead(kMcuVersionLow, answer, length) ? answer[0] : 0;
    // The last digit is left out when zero: bytes 0x12 0x34 give 1.234, 0x12 0x30 give 1.23. If
    // the low byte cannot be read it counts as 0, and 0x12 gives 1.20.
    if ((b & 15) != 0) {
        g_devCtx.strMcuVersion = platform::Format(u"%d.%d%d%d", a >> 4, a & 15, b >> 4, b & 15);
    } else {
        g_devCtx.strMcuVersion = platform::Format(u"%d.%d%d", a >> 4, a & 15, b >> 4);
    }
}

void ReadDiagVersion() {
    ReadImageVersion(NAND_REGION_DIAG, g_devCtx.strDiagVersion);
}

void ReadOsVersion() {
    ReadImageVersion(NAND_REGION_OS, g_devCtx.strOsVersion);
}

void ReadInstalledVersions() {
    g_devCtx.strDiagVersion.clear();
    g_devCtx.strOsVersion.clear();
    // ReadDicVersion does not touch the name when it returns early, so an old one would survive
    // without this.
    g_devCtx.strDicName.clear();
    g_devCtx.strDicVersion.clear();
    ReadMcuVersion();
    ReadDiagVersion();
    ReadOsVersion();
    ReadDicVersion();
    for (CString* text : {&g_devCtx.strMcuVersion, &g_devCtx.strDiagVersion, &g_devCtx.strOsVersion,
                          &g_devCtx.strDicName, &g_devCtx.strDicVersion}) {
        TrimRight(*text);
    }
}

void ReadDicVersion() {
    g_devCtx.strDicVersion = kVersionUnread;
    CFile file;
    char16_t marker = VersionPending;
    // The pending file takes precedence. If it opens but holds no valid record, the version stays
    // unread; the regular file is not tried.
    if (!file.Open(kPendingVersionFilePath, CFile::modeRead | CFile::shareDenyWrite)) {
        marker = u' ';
        if (!file.Open(kVersionFilePath, CFile::modeRead | CFile::shareDenyWrite)) {
            return;
        }
    }
    std::array<BYTE, VersionRecord::kSize> buffer{};
    UINT got = file.Read(buffer.data(), VersionRecord::kSize);
    std::span<const BYTE> record(buffer.data(), got);
    if (!ReadsAsVersionRecord(record)) {
        return;
    }
    // Byte 1 is skipped and a dot written in its place. The marker comes last, so a pending
    // version stays distinguishable after trimming while the blank disappears.
    g_devCtx.strDicVersion = UpToNul(platform::Format(u"%c.%c%c%c%c%c%c", record[0], record[2], record[3],
                                                      record[4], record[5], record[6], marker));
    g_devCtx.strDicName = ByteField(record.subspan(VersionRecord::kName, VersionRecord::kNameSize));
    g_devCtx.strPkgPrefix =
        ByteField(record.subspan(VersionRecord::kPkgPrefix, VersionRecord::kPkgPrefixSize));
    g_devCtx.strPkgFolder =
        ByteField(record.subspan(VersionRecord::kPkgFolder, VersionRecord::kPkgFolderSize));
}

CString ReadPackageVersion(CStringView path, size_t component) {
    if (component >= kPackageVersionFields.size()) {
        return kVersionUnread;
    }
    const PackageVersionField& field = kPackageVersionFields[component];
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) {
        return kVersionUnread;
    }
    std::array<BYTE, 4> b{};
    // A seek beyond the end may succeed, so the byte count decides: an M.DAT of 0x37F1 bytes
    // yields one byte of two and counts as unread.
    if (file.Seek(static_cast<int64_t>(field.offset), CFile::begin) == CFile::kSeekError ||
        file.Read(b.data(), field.size) < field.size) {
        return kVersionUnread;
    }
    if (component == PKG_MCU) {
        return platform::Format(u"%01d.%01d%01d%01d", b[0] >> 4, b[0] & 15, b[1] >> 4, b[1] & 15);
    }
    // b[0] is not part of the version. The characters 1, 9 and a NUL after it give 1.9.
    return UpToNul(platform::Format(u"%c.%c%c", b[1], b[2], b[3]));
}

void CUpdatePackages::ReadPkgMcuVersion() {
    m_strPkgMcuVersion = kVersionUnread;
    // The paths are indexed only once all four exist; until then the version stays unread.
    if (m_astrPkgPath.size() >= kPackageCount) {
        m_strPkgMcuVersion = ReadPackageVersion(m_astrPkgPath[PKG_MCU], PKG_MCU);
    }
}

void CUpdatePackages::ReadPkgDiagVersion() {
    m_strPkgDiagVersion = kVersionUnread;
    if (m_astrPkgPath.size() >= kPackageCount) {
        m_strPkgDiagVersion = ReadPackageVersion(m_astrPkgPath[PKG_DIAG], PKG_DIAG);
    }
}

void CUpdatePackages::ReadPkgOsVersion() {
    m_strPkgOsVersion = kVersionUnread;
    if (m_astrPkgPath.size() >= kPackageCount) {
        m_strPkgOsVersion = ReadPackageVersion(m_astrPkgPath[PKG_OS], PKG_OS);
    }
}
