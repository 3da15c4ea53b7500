// The system settings file "\Nand2\SYSTEM.BOX", little-endian; the whole file is read, only these
// bytes are interpreted:
//   0 Openning (1 is cleared to 0)   2 wFileSum (16-bit sum of the whole file, both sum fields
//   included)   4 wFileSumInv (0xFFFF - wFileSum)   52 Kido (5 becomes 3)
#pragma once

#include "platform/Types.h"

constexpr char16_t kSettingsVolume[] = u"\\Nand2";
constexpr char16_t kSettingsFilePath[] = u"\\Nand2\\SYSTEM.BOX";
// Where a rewritten file is made whole before it takes the file's name; no other file of the device
// has this name.
constexpr char16_t kSettingsTempPath[] = u"\\Nand2\\SYSTEM.tmp";
constexpr size_t kSettingsOpenning = 0;
constexpr size_t kSettingsSum = 2;
constexpr size_t kSettingsSumInv = 4;
constexpr size_t kSettingsKido = 52;
constexpr BYTE kContrastLimit = 100;
constexpr BYTE kContrastDefault = 50;
