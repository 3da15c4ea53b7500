// The two configuration sectors of the NAND store and their copies in the device context.
//
// ConfigRecord, sector 16 (512 bytes, little-endian):
//   0 dwSize = 320   4 dwMagic = 0x3037   24 asTouchCal, six 16-bit signed values
//   320 wSum: sum of bytes 0..319 modulo 65536   322 wSumInv = 0xFFFF - wSum
// Sector 17 is valid when its first 32-bit word is 0x3037; nothing else of it is interpreted.
#pragma once

#include "platform/Types.h"

#include <array>
#include <span>

constexpr DWORD CONFIG_SECTOR = 16;
constexpr DWORD CONFIG_SECTOR2 = 17;
constexpr size_t CONFIG_RECORD_BYTES = 512;
constexpr size_t CFG_SIZE = 0;
constexpr size_t CFG_MAGIC = 4;
constexpr size_t CFG_TOUCH_CAL = 24;
constexpr size_t CFG_TOUCH_CAL_BYTES = 12;
constexpr size_t CFG_SUM = 320;
constexpr size_t CFG_SUM_INV = 322;
constexpr DWORD CONFIG_RECORD_SIZE = 320;
constexpr DWORD CONFIG_MAGIC = 0x3037;

using ConfigSector = std::array<BYTE, CONFIG_RECORD_BYTES>;

// Fills configRecord and configRecord2 of the device context from sectors 16 and 17; both stay
// zero when the store does not open.
void LoadConfigSectors();
// Sums, size and magic of a sector 16 record.
bool IsConfigRecordValid(const ConfigSector& record);
// Sector 17's magic.
bool IsConfigRecord2Valid(const ConfigSector& record);
// The touch calibration value i (0..5) of a sector 16 record.
int16_t TouchCalibrationValue(const ConfigSector& record, size_t i);
// Rebuild one configuration sector in the context and write it back; the write's success.
BOOL ResetConfigRecord();
BOOL ResetConfigRecord2();
// Stores wSum and wSumInv in `record` and writes it to sector 16; the write's success.
BOOL WriteConfigRecord(ConfigSector& record);
