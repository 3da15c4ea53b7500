// The screen that start-up shows while the device has no update sequence of its own: one step
// that passes, leaving the OK mark on the screen.
#pragma once

#include "ui/StepDlg.h"

class CStartupDlg : public CStepDlg {
public:
    CStartupDlg() : CStepDlg(u"", nullptr) {}

protected:
    int32_t DoStep(int32_t step, LPARAM lParam) override;
};
