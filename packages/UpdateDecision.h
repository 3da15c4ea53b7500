// The update decision: which components are older than their packages. The MCU, DIAG and OS
// versions compare as decimal numbers, the dictionary data through the patch headers of d.dat.
#pragma once

#include "platform/Types.h"

// A version text as a number: its longest leading decimal number, 0 when it has none ("0.0" and
// "-.-" both give 0). The digits after the dot are a fraction: 1.10 equals 1.1000, 1.9 > 1.10.
double VersionNumber(CStringView text);
