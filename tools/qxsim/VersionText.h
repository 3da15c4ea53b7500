// The version texts of the four components as the qxsim commands take and show them, in the forms
// the package tool takes: a digit, a dot and digits, the MCU's 1 to 3, the DIAG and
// OS images' 1 to 5, the dictionary's 3 to 5.
#pragma once

#include <array>
#include <string>

namespace qxsim {

enum class VersionKind { Mcu, Image, Dictionary };

// The kinds of the four components' versions, in the device's order: MCU, DIAG, OS, dictionary.
constexpr std::array<VersionKind, 4> kVersionKinds = {VersionKind::Mcu, VersionKind::Image,
                                                      VersionKind::Image, VersionKind::Dictionary};

// `text` as the device's own records show it: a DIAG, OS or dictionary version with five digits
// after the dot (1.05 is 1.05000), an MCU version with two or three, as the MCU says it (1.2 is
// 1.20, 1.010 is 1.01). A text that is
// not of the form is given back as it is, for its command to refuse in its own words.
std::string ShownVersion(VersionKind kind, const std::string& text);

} // namespace qxsim
