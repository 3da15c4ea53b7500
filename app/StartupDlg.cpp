#include "app/StartupDlg.h"

int32_t CStartupDlg::DoStep(int32_t step, LPARAM) {
    if (step == STEP_FINAL) {
        // Stay on the screen until the device is reset.
        m_nNextStep = STEP_NONE;
        return StepContinue;
    }
    return StepPass;
}
