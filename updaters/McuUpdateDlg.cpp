#include "updaters/McuUpdateDlg.h"

#include "device/ByteSum.h"
#include "device/McuLink.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Sync.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr BYTE kCmdStatus = 0x00;
constexpr BYTE kCmdMode = 0x02;
constexpr BYTE kCmdBlock = 0x03;
constexpr BYTE kCmdResult = 0x0C;
constexpr BYTE kCmdBootId = 0x48;
constexpr BYTE kStatusUpdateMode = 0x80;
constexpr BYTE kStatusBusy = 0x02;
constexpr BYTE kEnterUpdateMode = 0x80;

constexpr DWORD kBlockPauseMs = 50;
// The block at 0xC000 starts the erase of the firmware area: the MCU needs longer after it.
constexpr DWORD kFirstFirmwarePauseMs = 5000;
constexpr DWORD kStatusRetryMs = 500;
constexpr int kStatusReads = 4;
constexpr DWORD kFinalResultPauseMs = 2000;

constexpr char16_t kLoaderPath[] = u"\\WINDOWS\\MCUFLASH.BIN";

// The firmware is 14336 bytes, 224 blocks of 64, so the block loop ends exactly at kMcuFirmwareEnd
// and its subspans stay inside the package buffer.
static_assert(kMcuFirmwareEnd - kMcuFirmwareFirst <= kMcuPackageRead);
static_assert((kMcuFirmwareEnd - kMcuFirmwareFirst) % kMcuBlockSize == 0);

// Reads up to `buffer.size()` bytes from the start of the file; the count read.
size_t ReadStart(CStringView path, std::span<BYTE> buffer) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) {
        // A file that does not open counts as an empty one; callers only compare the count with
        // the size they need.
        return 0;
    }
    size_t got = 0;
    while (got < buffer.size()) {
        UINT n = file.Read(buffer.data() + got, static_cast<UINT>(buffer.size() - got));
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// An empty optional means that the read failed, which keeps it apart from an answered 0, a valid
// status or result.
std::optional<BYTE> ReadMcu(BYTE command) {
    std::array<BYTE, 1> answer{};
    DWORD length = 1;
    if (!McuRead(command, answer, length)) {
        return std::nullopt;
    }
    return answer[0];
}

// Command 3's payload: the address, high byte first, and the 64 bytes for it.
std::array<BYTE, 2 + kMcuBlockSize> BlockPacket(uint32_t address, std::span<const BYTE> data) {
    // Address 0xC040 becomes 0xC0, 0x40. The copy has a fixed length, so `data` must hold at least
    // kMcuBlockSize bytes.
    std::array<BYTE, 2 + kMcuBlockSize> packet{};
    packet[0] = static_cast<BYTE>(address >> 8);
    packet[1] = static_cast<BYTE>(address & 0xFF);
    std::copy_n(data.begin(), kMcuBlockSize, packet.begin() + 2);
    return packet;
}

// Writes the error code back: the MCU keeps it until it is acknowledged.
void Acknowledge(BYTE error) {
    const BYTE payload[] = {error};
    McuWrite(kCmdResult, payload, false);
}

} // namespace

CMcuUpdateDlg::CMcuUpdateDlg(CStringView title, CWnd* parent) : CUpdaterDlg(title, parent) {}

BOOL CMcuUpdateDlg::FindFirstPackage(CStringView defaultDir) {
    return FindPackageFile(defaultDir, u"M.DAT");
}

int32_t CMcuUpdateDlg::DoUpdate() {
    std::optional<platform::LocalBuffer> package;
    package.emplace(kMcuPackageRead);
    if (!package->IsValid()) {
        return StepHalt;
    }
    int32_t result = StepHalt;
    for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
        if (attempt > 1) {
            package.reset();
            ShowRetry(attempt);
            package.emplace(kMcuPackageRead);
            if (!package->IsValid()) {
                return StepHalt;
            }
        }
        result = UpdateOnce(package->Span());
        // Only StepPass ends the loop early: StepHalt is retried just like StepFail, and the last
        // attempt's result is returned.
        if (result == StepPass) {
            break;
        }
    }
    return result;
}

int32_t CMcuUpdateDlg::UpdateOnce(std::span<BYTE> package) {
    if (ReadStart(m_finder.GetFilePath(), package) < kMcuPackageRead) {
        return StepFail;
    }
    // A damaged package is refused before the MCU hears anything, and so is a signed one that is
    // not the one checked.
    if (ByteSum16(package) != platform::ReadLe16(package, kMcuPackageSumAt)) {
        return StepFail;
    }
    if (m_pSigned != nullptr) {
        signing::PackageDigest read;
        read.Add(package);
        if (!m_pSigned->HoldsPrefix(read)) {
            NKDbgPrintfW(u"MCU: the package read is not the signed package checked\r\n");
            return StepFail;
        }
    }

    std::optional<BYTE> status = ReadMcu(kCmdStatus);
    if (!status) {
        return StepFail;
    }
    // An MCU left in its update mode by an earlier attempt or run is not asked again.
    if ((*status & kStatusUpdateMode) == 0) {
        ReadMcu(kCmdBootId);
        const BYTE mode[] = {kEnterUpdateMode};
        if (!McuWrite(kCmdMode, mode, false)) {
            return StepFail;
        }
    }

    std::array<BYTE, kMcuLoaderSize> loader{};
    if (ReadStart(kLoaderPath, loader) < kMcuLoaderSize) {
        return StepHalt;
    }
    for (size_t offset = 0; offset < kMcuLoaderSize; offset += kMcuBlockSize) {
        if (WriteBlock(kMcuLoaderFirst + static_cast<uint32_t>(offset),
                       std::span(loader).subspan(offset, kMcuBlockSize), kBlockPauseMs) != StepPass) {
            return StepHalt;
        }
    }
    for (uint32_t address = kMcuFirmwareFirst; address < kMcuFirmwareEnd; address += kMcuBlockSize) {
        DWORD pause = address == kMcuFirmwareFirst ? kFirstFirmwarePauseMs : kBlockPauseMs;
        if (WriteBlock(address, package.subspan(address - kMcuFirmwareFirst, kMcuBlockSize), pause) !=
            StepPass) {
            return StepHalt;
        }
    }

    Sleep(kFinalResultPauseMs);
    std::optional<BYTE> finalResult = ReadMcu(kCmdResult);

    // The loader is cleared whatever the result; a failed clearing write changes nothing.
    const std::array<BYTE, kMcuBlockSize> zeros{};
    for (size_t offset = 0; offset < kMcuLoaderSize; offset += kMcuBlockSize) {
        McuWrite(kCmdBlock, BlockPacket(kMcuLoaderFirst + static_cast<uint32_t>(offset), zeros), true);
        Sleep(kBlockPauseMs);
    }

    if (!finalResult) {
        return StepHalt;
    }
    if (*finalResult != 0) {
        Acknowledge(*finalResult);
        return StepHalt;
    }
    return StepPass;
}

int32_t CMcuUpdateDlg::WriteBlock(uint32_t address, std::span<const BYTE> data, DWORD pauseMs) {
    if (std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0xFF; })) {
        return StepPass;
    }
    if (!McuWrite(kCmdBlock, BlockPacket(address, data), true)) {
        return StepHalt;
    }
    Sleep(pauseMs);
    if (!WaitWhileBusy()) {
        return StepHalt;
    }
    std::optional<BYTE> result = ReadMcu(kCmdResult);
    if (!result) {
        return StepHalt;
    }
    // The code is written back before halting, or the MCU would still hold it when the next
    // attempt reads a result.
    if (*result != 0) {
        Acknowledge(*result);
        return StepHalt;
    }
    return StepPass;
}

bool CMcuUpdateDlg::WaitWhileBusy() {
    std::optional<DWORD> busySince;
    int failures = 0;
    for (;;) {
        std::optional<BYTE> status = ReadMcu(kCmdStatus);
        if (!status) {
            // Failures add up over the whole wait, even with answers between them. The fourth
            // returns without sleeping, so at most three pauses are spent.
            if (++failures == kStatusReads) {
                return false;
            }
            Sleep(kStatusRetryMs);
            continue;
        }
        // For example, 0x82 is update mode and still busy, while 0x80 is update mode with the
        // write finished.
        if ((*status & kStatusBusy) == 0) {
            return true;
        }
        // An MCU that never finishes its write would hold the update here for ever.
        if (!busySince) {
            // The limit runs from the first busy answer, not from the call. The unsigned
            // difference survives a tick counter wrap: from 0xFFFFFF00 to 0x00000100 it is 512 ms.
            busySince = GetTickCount();
        } else if (GetTickCount() - *busySince >= kMcuBusyLimitMs) {
            return false;
        }
    }
}
