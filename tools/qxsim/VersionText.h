// The version texts of the four components as the qxsim commands take and show them, in the forms
// the package tool takes: a digit, a dot and digits, the MCU's 1 to 3, the DIAG and
// OS images' 1 to 5, the dictionary's 3 to 5.
#pragma once

#include <string>

namespace qxsim {

enum class VersionKind { Mcu, Image, Dictionary };

// `text` as the device's own records show it: a DIAG, OS or dictionary version with five digits
// after the dot (1.05 is 1.05000), an MCU version with at least two (1.2 is 1.20). A text that is
// not of the form is given back as it is, for its command to refuse in its own words.
std::string ShownVersion(VersionKind kind, const std::string& text);

} // namespace qxsim
