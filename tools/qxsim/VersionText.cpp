#include "VersionText.h"

#include "sim/ImageFormat.h"

namespace qxsim {

std::string ShownVersion(VersionKind kind, const std::string& text) {
    const size_t most = kind == VersionKind::Mcu ? 3 : 5;
    const size_t least = kind == VersionKind::Mcu ? 2 : 5;
    const size_t fewest = kind == VersionKind::Dictionary ? 3 : 1;
    if (!sim::image::IsVersionText(text, fewest, most)) {
        return text;
    }
    std::string shown = text;
    while (shown.size() < 2 + least) {
        shown += '0';
    }
    // The MCU says its version in three digits when the last of four is 0 (1.010 is 1.01).
    if (kind == VersionKind::Mcu && shown.size() == 5 && shown.back() == '0') {
        shown.pop_back();
    }
    return shown;
}

} // namespace qxsim
