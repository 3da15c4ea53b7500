/*
 * Builds the two dialog templates in code and finds them by id. Both are made on the first lookup
 * and kept in a static array, so the returned pointers stay valid and repeated lookups give the
 * same object.
 */
#include "resources/DialogTemplates.h"

#include "platform/WindowStyles.h"

#include <array>

namespace resources {

namespace {

// Controls are hidden: the screens are bitmaps, the buttons only carry commands.
DialogItem Button(int id, std::u16string text, int x, int y) {
    return DialogItem{id, u"BUTTON", std::move(text), x, y, 50, 14, WS_CHILD | BS_PUSHBUTTON, 0};
}

// The buttons are 50 wide and start 57 apart, at 148, 205 and 262. The last one ends at 312,
// inside the width of 319.
DialogTemplate StepTemplate() {
    DialogTemplate t;
    t.id = IDD_STEP;
    t.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.caption = u"QX-TM5 Software Update";
    t.x = 0;
    t.y = 0;
    t.cx = 319;
    t.cy = 167;
    t.fontFace = u"MS Shell Dlg";
    t.pointSize = 8;
    t.items = {
        DialogItem{1027, u"STATIC", u"", 7, 7, 305, 132, WS_CHILD | SS_LEFT, 0},
        Button(1060, u"Yes", 148, 146),
        Button(1061, u"No", 205, 146),
        Button(1045, u"Cancel", 262, 146),
    };
    return t;
}

// Has a border but no caption bar, so the caption text stays empty.
DialogTemplate AutoUpdateTemplate() {
    DialogTemplate t;
    t.id = IDD_AUTOUPDATE;
    t.style = DS_SETFONT | WS_POPUP | WS_BORDER;
    t.x = 0;
    t.y = 0;
    t.cx = 320;
    t.cy = 166;
    t.fontFace = u"MS UI Gothic";
    t.pointSize = 14;
    // Becomes the progress bar.
    t.items = {DialogItem{1092, u"STATIC", u"", 41, 56, 205, 19, WS_CHILD | SS_LEFT, WS_EX_CLIENTEDGE}};
    return t;
}

} // namespace

// A new template must be added to this array, and its size raised, before it can be found.
const DialogTemplate* FindDialogTemplate(int id) {
    static const std::array<DialogTemplate, 2> templates = {StepTemplate(), AutoUpdateTemplate()};
    for (const DialogTemplate& t : templates) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace resources
