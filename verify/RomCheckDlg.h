// The read-back checks of the system images in NAND: the boot block (primary or backup copy), one
// OS image copy and the DIAG image are read back through the region lookup and their 16-bit byte
// sums compared with the sums the images carry. The object keeps its step-dialog base but is never
// shown: an image writer constructs it for one attempt, runs a check or two and destroys it.
#pragma once

#include "ui/StepDlg.h"

#include <cstdint>

// The event codes a failed check reports: the image's code, then what went wrong.
constexpr BYTE kEventBootOsCheck = 92;
constexpr BYTE kEventDiagCheck = 93;
constexpr BYTE kEventCheckUnreadable = 242; // a read failed or the stated length is out of range
constexpr BYTE kEventCheckMismatch = 244;   // the sums differ

class CRomCheckDlg : public CStepDlg {
public:
    CRomCheckDlg(CStringView title, CWnd* parent);

    // `nCopy` 0: the primary copy at the boot area's start; 1: the backup copy 1024 sectors later.
    int32_t CheckBootBlock(int nCopy);
    // `nCopy` 0: the copy in use; 1 or 2: that copy. Adds its sums to those the object holds.
    int32_t CheckOsImage(int nCopy);
    int32_t CheckDiagImage();

    // The sum computed over what the last check read back, and the sum stored in the image.
    uint32_t m_nCalcSum = 0;
    uint32_t m_nTrueSum = 0;
};
