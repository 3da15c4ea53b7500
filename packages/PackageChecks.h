// Where each package keeps the sums that its check compares (all little-endian, 16-bit sums of
// unsigned bytes modulo 65536, 32-bit sums modulo 2^32):
//   M.DAT  bytes 0..16383 against the 16-bit value at 0x37FA (inside the summed bytes)
//   B.DAT  exactly 0xC00000 bytes against the low half of dwImageSum at 0x1034
//   O.DAT  the whole file against A + B + C: the boot block's sum at 0x7CFFC, the low half of the
//          OS image header's dwImageSum at 0x7E034 and the low half of the file's last word
//   D.DAT  each written file's data against its record's dwDataSum (32-bit); the data written as
//          "\Nand\version.txt" must also read as a version record of this device's model, and the
//          package must not end by deleting that file
// B.DAT's image header at 0x1000 and O.DAT's at 0x7E000 must also be the device's own ("TALVO" and
// its model) and state a length that the read-back check after writing accepts: an image that no
// check could ever pass is never written.
#pragma once

#include "platform/Types.h"

constexpr UINT kMcuPackageBytes = 16384;
constexpr size_t kMcuPackageSum = 0x37FA;
constexpr UINT kDiagPackageBytes = 0xC00000;
constexpr size_t kDiagPackageSum = 0x1034;
constexpr size_t kDiagPackageHeader = 0x1000;
constexpr uint32_t kDiagMinStatedLength = 262144;
constexpr uint32_t kDiagMaxStatedLength = 0xC00000;
constexpr UINT kBootBlockBytes = 0x7D000;
constexpr size_t kOsPackageBootSum = 0x7CFFC;
constexpr size_t kOsPackageImageSum = 0x7E034;
constexpr size_t kOsPackageHeader = 0x7E000;
constexpr uint32_t kOsStatedLength = 0x1E00000;
constexpr UINT kDicCheckChunk = 0x20000;
