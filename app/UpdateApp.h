// The application object: the whole run of the program happens inside InitInstance.
#pragma once

#include "platform/Dialog.h"

class CUpdateApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

// The display orientation: the current one, or -1 when the display cannot tell.
int32_t GetDisplayOrientation();
BOOL SetDisplayOrientation(int32_t orientation);

constexpr char16_t kMutexName[] = u"Selftest";
constexpr char16_t kSimulatorClass[] = u"TALVO SIM";
constexpr char16_t kSimulatorTitle[] = u"TALVO Simulator";
