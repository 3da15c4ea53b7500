// The MCU firmware updater: checks the sum of M.DAT, brings the MCU into its update mode, loads the
// flash loader of "\WINDOWS\MCUFLASH.BIN" into the MCU, writes the firmware in 64-byte blocks over
// the MCU link, reads the MCU's result and clears the loader again; up to ten attempts.
#pragma once

#include "platform/Memory.h"
#include "updaters/UpdaterDlg.h"

#include <memory>
#include <span>

// M.DAT: 16384 bytes are read and summed; the first 14336 are the firmware for 0xC000..0xF7FF, its
// 16-bit sum is stored at 0x37FA.
constexpr size_t kMcuPackageRead = 16384;
constexpr size_t kMcuPackageSumAt = 0x37FA;
constexpr uint32_t kMcuFirmwareFirst = 0xC000;
// The first address above the firmware: the MCU's own area 0xF800..0xFFFF is never written.
constexpr uint32_t kMcuFirmwareEnd = 0xF800;
// The flash loader's first 256 bytes go to 0x0380..0x047F.
constexpr uint32_t kMcuLoaderFirst = 0x0380;
constexpr size_t kMcuLoaderSize = 256;
constexpr size_t kMcuBlockSize = 64;
// How long an MCU may report busy after a block write before the attempt is given up.
constexpr DWORD kMcuBusyLimitMs = 2000;

class CMcuUpdateDlg : public CUpdaterDlg {
public:
    CMcuUpdateDlg(CStringView title, CWnd* parent);

    BOOL FindFirstPackage(CStringView defaultDir) override;
    int32_t DoUpdate() override;

private:
    // One attempt of the whole sequence; a StepResult.
    int32_t UpdateOnce(std::span<BYTE> package);
    // Writes one 64-byte block at `address` and waits for the MCU's result; a block of 0xFF (erased
    // flash) is not sent. StepPass or StepHalt.
    int32_t WriteBlock(uint32_t address, std::span<const BYTE> data, DWORD pauseMs);
    // Polls the status after a block write until the MCU is no longer busy.
    bool WaitWhileBusy();
};
