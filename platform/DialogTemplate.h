// Dialog templates as data: the dialog's frame and its controls, in dialog units.
#pragma once

#include "platform/Types.h"

#include <string>
#include <vector>

namespace platform {

struct DialogItem {
    int id = 0;
    std::u16string className; // "BUTTON", "STATIC"
    std::u16string text;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
};

struct DialogTemplate {
    int id = 0;
    DWORD style = 0;
    std::u16string caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::u16string fontFace;
    int pointSize = 0;
    std::vector<DialogItem> items;
};

using DialogTemplateLookup = const DialogTemplate* (*)(int id);
// The program's dialog resources (per boot).
void SetDialogResources(DialogTemplateLookup lookup);
const DialogTemplate* FindDialogResource(int id);

} // namespace platform
