// What each of the device's full-screen bitmaps says, in English, for the command's report.
#pragma once

#include <string_view>

namespace qxsim {

// The message of screen bitmap `id`; "unknown screen" for an id the device does not have.
std::string_view ScreenMeaning(int id);

} // namespace qxsim
