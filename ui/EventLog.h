// The event log: one-byte event codes written as "LOG: " lines on the debug channel.
#pragma once

#include "platform/Types.h"

constexpr BYTE kEventPowerOn = 0x59;
constexpr BYTE kEventPowerOff = 0x5A;

// The code of a step result as the log reports it.
constexpr BYTE StepResultEvent(int32_t result) {
    return static_cast<BYTE>((result | 0x80) & 0xFF);
}

// The event's text (the device keeps none, so it is always empty).
CString EventText(BYTE code);
void ReportEvent(BYTE code);
