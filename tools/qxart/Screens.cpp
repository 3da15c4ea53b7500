#include "tools/qxart/Screens.h"

#include <algorithm>

namespace qxart {

namespace {

constexpr std::u16string_view kCannotUpdate = u"The software cannot be updated.";
constexpr std::u16string_view kPressReset = u"Press the reset switch.";
constexpr std::u16string_view kNoData = u"This tool holds no update data for this device.";

TextBlock Centred(int top, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), Icon::None, true, false};
}

TextBlock WithIcon(int top, Icon icon, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), icon, false, false};
}

TextBlock Boxed(int top, bool centred, std::vector<std::u16string_view> paragraphs) {
    return TextBlock{top, std::move(paragraphs), Icon::None, centred, true};
}

// Block tops are for an 800 x 480 screen; the 480 x 320 screens scale them.
const std::vector<ScreenText>& Texts() {
    static const std::vector<ScreenText> texts = {
        {151,
         {Centred(100,
                  {u"Remove the card.", u"Then press the reset switch with a ballpoint pen or the like."})}},
        {152,
         {Centred(100, {kCannotUpdate}),
          WithIcon(170, Icon::Battery,
                   {u"The battery is exhausted.",
                    u"Connect the AC adapter and do the update again from the beginning."}),
          Centred(330, {kPressReset})}},
        {153,
         {Centred(100, {kCannotUpdate}),
          WithIcon(170, Icon::Warning,
                   {u"This update tool is for another model.", kNoData,
                    u"Use the update tool that matches this device."}),
          Centred(360, {kPressReset})}},
        {154,
         {Centred(120, {u"This product already has the newest version.", u"No update is needed."}),
          Centred(300, {kPressReset})}},
        // The progress bar lies over x 90..710, y 120..190: nothing is written there.
        {155,
         {Centred(84, {u"Updating. Please wait."}),
          Boxed(222, false,
                {u"CAUTION",
                 u"Until the update is complete, do not switch the device off, do not press the reset "
                 u"switch and do not remove the card. Otherwise the device may be damaged."})}},
        {156, {Centred(150, {u"The update is complete."}), Centred(260, {kPressReset})}},
        {157,
         {Centred(150, {u"The update failed."}),
          Centred(240, {u"Press the reset switch to do the update again from the beginning."})}},
        {158,
         {Centred(100, {kCannotUpdate}),
          WithIcon(170, Icon::Warning, {u"The update data is damaged.", u"Download the update data again."}),
          Centred(330, {kPressReset})}},
        {159,
         {Centred(100, {u"This tool updates the device to the newest version."}),
          Centred(160, {u"Start the update?", u"[Y] Yes        [N] No"}),
          Centred(270, {u"Read the update instructions carefully before you start."}),
          Boxed(410, true, {u"Y key: start the update        N key: end this tool"})}},
        {160, {Centred(200, {u"Checking the software version. Please wait."})}},
        {172, {Centred(150, {u"The update was cancelled."}), Centred(260, {kPressReset})}},
        {173,
         {WithIcon(110, Icon::Warning, {u"This model is not a target of this update.", kNoData}),
          Centred(330, {kPressReset})}},
    };
    return texts;
}

} // namespace

std::span<const ScreenText> ScreenTexts() {
    return Texts();
}

const ScreenText* FindScreenText(int id) {
    const auto& texts = Texts();
    auto it = std::find_if(texts.begin(), texts.end(), [id](const ScreenText& t) { return t.id == id; });
    return it == texts.end() ? nullptr : &*it;
}

} // namespace qxart
