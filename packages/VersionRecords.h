// Versions of the installed software and of the update packages, as short texts such as 1.05000:
// the MCU firmware asked from the MCU, the DIAG and OS images from the header of the image in NAND,
// the dictionary data from "\Nand\version.txt" (or its backup "\Nand\version_.txt" while an update
// is pending), and the MCU, DIAG and OS package files. A reader leaves "0.0" (installed) or "-.-"
// (dictionary data, packages) when it cannot read or accept its source.
#pragma once

#include "platform/Types.h"

#include <span>

// The header at byte 4096 of the OS and DIAG images; one 512-byte sector of it is read.
//   0 achSignature "TALVO" (5 bytes)   8 achModel (8 bytes)   17 achVersion (6 characters)
//   0x30 dwImageLength   0x34 dwImageSum (its low half is the image's 16-bit sum)
struct ImageHeader {
    static constexpr size_t kOffsetInImage = 4096;
    static constexpr size_t kSize = 512;
    static constexpr size_t kSignature = 0;
    static constexpr size_t kSignatureSize = 5;
    static constexpr size_t kModel = 8;
    static constexpr size_t kVersion = 17;
    static constexpr size_t kVersionSize = 6;
    static constexpr size_t kImageLength = 0x30;
    static constexpr size_t kImageSum = 0x34;
};
constexpr char kImageSignature[] = "TALVO";

// The dictionary data version file; only its first 64 bytes are read, its fields end at byte 46.
//   0 achDicVersion (byte 0 major, byte 1 separator, bytes 2..6)   10 achName (8 bytes, the model)
//   20 achPkgPrefix (16 bytes, blank-padded)   38 achPkgFolder (8 bytes, blank-padded)
struct VersionRecord {
    static constexpr size_t kSize = 64;
    static constexpr size_t kDicVersion = 0;
    static constexpr size_t kName = 10;
    static constexpr size_t kNameSize = 8;
    static constexpr size_t kPkgPrefix = 20;
    static constexpr size_t kPkgPrefixSize = 16;
    static constexpr size_t kPkgFolder = 38;
    static constexpr size_t kPkgFolderSize = 8;
    static constexpr size_t kFieldsEnd = 46;
};

constexpr char16_t kVersionFilePath[] = u"\\Nand\\version.txt";
constexpr char16_t kPendingVersionFilePath[] = u"\\Nand\\version_.txt";
// Marks a dictionary version read from the backup of an update that has not completed.
constexpr char16_t VersionPending = u'*';
constexpr char16_t kInstalledVersionUnread[] = u"0.0";
constexpr char16_t kVersionUnread[] = u"-.-";

constexpr size_t kModelFieldSize = 8;
constexpr size_t kModelChars = 7;

// The model designation test of image headers and version records: the 8-byte field against the
// first seven characters of `model`. Index 4 is never compared; "RW8" may stand at 3..5; index 7
// must be a blank or NUL.
BOOL MatchModelField(std::span<const BYTE> field, CStringView model);
// A header sector with "TALVO" and the device's model.
BOOL CheckImageHeader(std::span<const BYTE> sector);
// A version record of the device's model (no signature).
BOOL CheckVersionRecord(std::span<const BYTE> record);
// The first bytes of a version file (up to 64) as the dictionary version reader takes them: long
// enough to hold every field (46 bytes) and of the device's model.
BOOL ReadsAsVersionRecord(std::span<const BYTE> firstBytes);

// Installed versions into the device context: strMcuVersion, strDiagVersion, strOsVersion, and
// strDicVersion with strDicName, strPkgPrefix and strPkgFolder.
void ReadMcuVersion();
void ReadDiagVersion();
void ReadOsVersion();
void ReadDicVersion();
// All four as the update sequence's first step reads them: the DIAG, OS and dictionary texts
// emptied, read in the order MCU, DIAG, OS, dictionary data, then trailing white space removed.
void ReadInstalledVersions();

// The version text of package `component` (0 M.DAT, 1 B.DAT, 2 O.DAT) at `path`, or "-.-" when the
// file does not open or ends before its version field.
CString ReadPackageVersion(CStringView path, size_t component);

// Removes trailing white space.
void TrimRight(CString& text);
