// The program's dialog templates: 131, the frame of the step dialogs and updaters, and 150, the
// main update screen with its progress bar.
#pragma once

#include "platform/DialogTemplate.h"

namespace resources {

using platform::DialogItem;
using platform::DialogTemplate;

constexpr int IDD_STEP = 131;
constexpr int IDD_AUTOUPDATE = 150;

// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id);

} // namespace resources
