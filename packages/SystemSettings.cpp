#include "packages/SystemSettings.h"

#include "device/ByteSum.h"
#include "device/Power.h"
#include "packages/UpdatePackages.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "platform/Sync.h"

namespace {

// Replaces the open settings file with `bytes` so that a power loss at any point leaves the old
// file or the new one, whole: the new one is written under the temporary name, and only then does
// the old one go and the new one take its name. A rename does not replace an existing file, so for
// a moment only the temporary one exists; the next repair finishes the rename.
bool ReplaceSettingsFile(CFile& file, std::span<const BYTE> bytes) {
    file.Close();
    CFile temp;
    bool written = temp.Open(kSettingsTempPath, CFile::modeCreate | CFile::modeWrite) &&
                   temp.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    temp.Close();
    if (!written || !DeleteFileW(kSettingsFilePath)) {
        DeleteFileW(kSettingsTempPath);
        return false;
    }
    return MoveFileW(kSettingsTempPath, kSettingsFilePath);
}

} // namespace

int32_t CUpdatePackages::RepairSystemSettings() {
    CFileStatus status;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (CFile::GetStatus(kSettingsVolume, status)) {
            break;
        }
        Sleep(1000);
    }
    // What a rewrite cut short by a power loss left: the new file whole under the temporary name
    // when the old one was already gone (it takes the file's name now), else a copy that may be
    // torn and is never used.
    if (GetFileAttributesW(kSettingsTempPath) != INVALID_FILE_ATTRIBUTES) {
        if (GetFileAttributesW(kSettingsFilePath) == INVALID_FILE_ATTRIBUTES) {
            MoveFileW(kSettingsTempPath, kSettingsFilePath);
        } else {
            SetFileAttributesW(kSettingsTempPath, FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(kSettingsTempPath);
        }
    }
    CFile file;
    if (!file.Open(kSettingsFilePath, CFile::modeReadWrite)) {
        return 0;
    }
    uint64_t length = file.GetLength();
    // A file without both sum fields cannot be validated; an unknown length is no length.
    if (length == CFile::kSeekError || length < kSettingsSumInv + 2 || length > UINT32_MAX) {
        return 0;
    }
    UINT n = static_cast<UINT>(length);
    platform::LocalBuffer buffer(n);
    if (!buffer.IsValid() || file.Read(buffer.Data(), n) < n) {
        return 0;
    }
    std::span<BYTE> bytes = buffer.Span();
    NKDbgPrintfW(u"nFileSize = %d\r\n", n);

    uint16_t sum = ByteSum16(bytes);
    if (sum != platform::ReadLe16(bytes, kSettingsSum) ||
        0xFFFF - sum != platform::ReadLe16(bytes, kSettingsSumInv)) {
        return 0;
    }
    bool changed = false;
    if (bytes[kSettingsOpenning] == 1) {
        NKDbgPrintfW(u"Openning = %d\r\n", 1);
        bytes[kSettingsOpenning] = 0;
        changed = true;
    }
    // A shorter file has no Kido field; nothing beyond its bytes is touched.
    if (n > kSettingsKido && bytes[kSettingsKido] == 5) {
        NKDbgPrintfW(u"Kido = %d\r\n", 5);
        bytes[kSettingsKido] = 3;
        changed = true;
        DisplaySetting setting{};
        if (GetDisplaySetting(setting)) {
            NKDbgPrintfW(u"setting.bContrast = %d\r\n", setting[kContrastOffset]);
            if (setting[kContrastOffset] >= kContrastLimit) {
                setting[kContrastOffset] = kContrastDefault;
                NKDbgPrintfW(u"modify setting.bContrast = %d\r\n", kContrastDefault);
                SetDisplaySetting(setting);
            }
        }
    }
    if (changed) {
        // With the old, consistent sum fields still in place the whole file's sum is the new sum.
        uint16_t newSum = ByteSum16(bytes);
        platform::WriteLe16(bytes, kSettingsSum, newSum);
        platform::WriteLe16(bytes, kSettingsSumInv, static_cast<uint16_t>(0xFFFF - newSum));
        NKDbgPrintfW(u"modify checksum = %04X\r\n", newSum);
        if (!ReplaceSettingsFile(file, bytes)) {
            return 0;
        }
    }
    return 1;
}
