/*
 * Finds the English message for a screen number by going through a small fixed table. The returned
 * view points at a string literal and stays valid for the whole program.
 */
#include "ScreenNames.h"

#include <array>
#include <utility>

namespace qxsim {

std::string_view ScreenMeaning(int id) {
    // The count is part of the type and has to grow with the list. If it is larger than the list,
    // the spare entries become number 0 with empty text, and id 0 would match one of them.
    static constexpr std::array<std::pair<int, std::string_view>, 12> kScreens{{
        {151, "remove the card and press the reset switch"},
        {152, "cannot update: the battery is exhausted; connect the AC adapter and start over"},
        {153, "cannot update: this tool is for another model (small screen)"},
        {154, "already the newest version, no update needed"},
        {155, "updating, please wait; do not switch off, reset or remove the card"},
        {156, "the update is complete; press the reset switch"},
        {157, "the update failed; press the reset switch to start over"},
        {158, "cannot update: the update data is damaged; download it again"},
        {159, "start the update? [Y] yes, [N] no"},
        {160, "checking the software version, please wait"},
        {172, "the update was cancelled"},
        {173, "not a target model: this tool holds no update data for this device"},
    }};
    for (const auto& [screen, meaning] : kScreens) {
        if (screen == id) {
            return meaning;
        }
    }
    // Numbers between the known ones end here too, for example 161.
    return "unknown screen";
}

} // namespace qxsim
