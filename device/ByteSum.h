// Byte sums, as every record and image of the device carries them: the bytes added as unsigned
// 8-bit values, modulo 2^32; a 16-bit sum is the low half.
#pragma once

#include "platform/Types.h"

#include <span>

// `start` carries a sum on across several blocks of one file.
uint32_t ByteSum32(std::span<const BYTE> bytes, uint32_t start = 0);

inline uint16_t ByteSum16(std::span<const BYTE> bytes) {
    return static_cast<uint16_t>(ByteSum32(bytes));
}
