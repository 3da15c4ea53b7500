// The device context: what the whole program knows about the hardware and the installed software.
// One global record, zero at program load, filled by InitDevice at start-up and by the version
// readers at the first step of the update sequence.
#pragma once

#include "platform/Types.h"

#include <array>

struct DeviceContext {
    UINT uPowerOnOffMsg = 0;
    int32_t nScreenWidth = 0;
    int32_t nScreenHeight = 0;
    int32_t nBacklightLevel = 0;
    HANDLE hI2c1 = nullptr;
    HANDLE hI2c2 = nullptr;
    std::array<BYTE, 512> configRecord{};
    std::array<BYTE, 512> configRecord2{};
    CString strModel;
    CString strDicName;
    CString strMcuVersion;
    CString strDiagVersion;
    CString strOsVersion;
    CString strDicVersion;
    CString strPkgPrefix;
    CString strPkgFolder;
};

extern DeviceContext g_devCtx;

// Fills the hardware part of the context and puts the hardware in its start state.
void InitDevice();
